#pragma once
// A libjpeg destination and source over memory that the caller owns. Both write
// their complaints to standard error (fixed texts that support staff know)
// and raise errors through the object's error manager, whose error_exit must not
// return (ours longjmp back to the compression, see TileCompression.cpp).

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

// Compressed bytes go to `buffer`, at most `size` of them. The compressor's
// `dest->free_in_buffer` after jpeg_finish_compress tells how many were left free.
// Filling the buffer completely raises a libjpeg error: the stream did not fit.
void jpeg_memory_dest(j_compress_ptr cinfo, JOCTET* buffer, std::size_t size);

// The compressed stream is the `size` bytes at `data`. Reading past them makes the
// decompressor suspend (a libjpeg warning, JWRN_JPEG_EOF); the caller treats a
// suspension as a failed decode.
void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* data, std::size_t size);
