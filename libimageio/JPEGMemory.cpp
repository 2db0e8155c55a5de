// libjpeg memory source and destination.
#include "libimageio/JPEGMemory.h"

#include <jerror.h>

namespace {

struct MemoryDestination {
  jpeg_destination_mgr pub; // first, so that cinfo->dest points at the whole
  JOCTET* buffer;
  std::size_t size;
};

void initDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  if (dest->buffer == nullptr) {
    std::fprintf(stderr, "jmem_dest: init_destination: buffer not allocated\n");
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

// libjpeg calls this as soon as the last free byte has been written: the stream
// did not fit (or filled the buffer exactly, which is treated the same).
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  std::fprintf(stderr, "jmem_dest: empty_output_buffer: buffer should not ever be full\n");
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  return FALSE; // not reached: error_exit does not return
}

void termDestination(j_compress_ptr) {}

struct MemorySource {
  jpeg_source_mgr pub; // first, so that cinfo->src points at the whole
  const JOCTET* data;
  std::size_t size;
};

void initSource(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->pub.next_input_byte = src->data;
  src->pub.bytes_in_buffer = src->size;
}

// All data was there from the start; asking for more means the stream is
// truncated. Returning FALSE supplies no data and makes libjpeg suspend, which the
// caller reports as a failed decode. (Returning TRUE with no bytes would make
// libjpeg read past the buffer.)
boolean fillInputBuffer(j_decompress_ptr cinfo) {
  std::fprintf(stderr, "jmem_src: fill_input_buffer: should not be called.\n");
  WARNMS(cinfo, JWRN_JPEG_EOF);
  return FALSE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
  std::fprintf(stderr, "jmem_src: skip_input_data: %li\n", count);
  if (count <= 0)
    return;
  jpeg_source_mgr* src = cinfo->src;
  const auto skip = static_cast<std::size_t>(count);
  if (skip > src->bytes_in_buffer) {
    // Past the end: the source is left empty, the next read suspends.
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    return;
  }
  src->next_input_byte += skip;
  src->bytes_in_buffer -= skip;
}

void termSource(j_decompress_ptr) {}

} // namespace

void jpeg_memory_dest(j_compress_ptr cinfo, JOCTET* buffer, std::size_t size) {
  if (buffer == nullptr) {
    std::fprintf(stderr, "jpeg_memory_dest: memory buffer needs to be allocated\n");
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  }
  // A manager of another kind left in place by the caller is replaced, not reused.
  if (cinfo->dest == nullptr || cinfo->dest->init_destination != initDestination)
    cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDestination)));
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->pub.init_destination = initDestination;
  dest->pub.empty_output_buffer = emptyOutputBuffer;
  dest->pub.term_destination = termDestination;
  dest->pub.next_output_byte = buffer;
  dest->pub.free_in_buffer = size;
  dest->buffer = buffer;
  dest->size = size;
}

void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* data, std::size_t size) {
  if (cinfo->src == nullptr || cinfo->src->init_source != initSource)
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->pub.init_source = initSource;
  src->pub.fill_input_buffer = fillInputBuffer;
  src->pub.skip_input_data = skipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart; // libjpeg's default
  src->pub.term_source = termSource;
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = size;
  src->data = data;
  src->size = size;
}
