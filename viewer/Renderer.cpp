#include "viewer/Renderer.h"

#include "libutil/Exceptions.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

TextExtent TextExtent::united(const TextExtent& other) const {
  if (empty())
    return other;
  if (other.empty())
    return *this;
  return TextExtent{std::min(left, other.left), std::min(top, other.top),
                    std::max(right, other.right), std::max(bottom, other.bottom)};
}

IRenderer::IRenderer() = default;
IRenderer::~IRenderer() = default;

const unsigned char* IRenderer::sampleTable() {
  if (sampleTableGamma == gamma && sampleTableExposure == exposure &&
      sampleTableWhiteBalance[0] == whiteBalance[0] &&
      sampleTableWhiteBalance[1] == whiteBalance[1] &&
      sampleTableWhiteBalance[2] == whiteBalance[2])
    return sampleTableBytes.data();
  KALVORA_CHECK(gammaTable.size() == gammaTableSize, "IRenderer::updateToneMappedTexture");
  // A half has 65536 values: mapping each once per channel turns the per-sample
  // multiply, conversion and lookup into a single lookup.
  sampleTableBytes.resize(3 * 65536);
  const float k = std::pow(2.0f, exposure) * 10000.0f;
  const unsigned char* curve = gammaTable.data();
  for (int c = 0; c < 3; ++c) {
    const float factor = k / whiteBalance[c];
    for (unsigned bits = 0; bits < 65536; ++bits) {
      half sample;
      sample.setBits(static_cast<unsigned short>(bits));
      const float scaled = static_cast<float>(sample) * factor;
      // The comparisons catch NaN (not >= 0) and +infinity (>= the table) before the
      // integer conversion, which is undefined for them.
      sampleTableBytes[c * 65536 + bits] = !(scaled >= 0.0f) ? 0
                                           : scaled >= static_cast<float>(gammaTableSize)
                                               ? 255
                                               : curve[static_cast<int>(scaled)];
    }
  }
  sampleTableGamma = gamma;
  sampleTableExposure = exposure;
  std::copy(whiteBalance, whiteBalance + 3, sampleTableWhiteBalance);
  return sampleTableBytes.data();
}

void IRenderer::createToneMappedTexture(RendererTexture* texture, const ImageData& image) {
  KALVORA_CHECK(texture, "IRenderer::createToneMappedTexture");
  auto cache = std::make_unique<ToneMapCache>();
  cache->source = image.copy();
  cache->pixelFormat = image.pixelFormat();
  texture->toneMapCache = std::move(cache);
  updateToneMappedTexture(texture);
}

void IRenderer::updateToneMappedTexture(RendererTexture* texture) {
  KALVORA_CHECK(texture && texture->toneMapCache, "IRenderer::updateToneMappedTexture");
  ToneMapCache& cache = *texture->toneMapCache;
  if (cache.appliedGamma == gamma && cache.appliedExposure == exposure &&
      cache.appliedWhiteBalance[0] == whiteBalance[0] &&
      cache.appliedWhiteBalance[1] == whiteBalance[1] &&
      cache.appliedWhiteBalance[2] == whiteBalance[2])
    return;

  const ImageData& source = cache.source;
  const PixelFormat& format = source.pixelFormat();
  ImageData mapped(source.width(), source.height(), PixelFormat(format.channels, 1, 1),
                   ImageData::Fill::none);
  const MemoryBlockRef<half> h = source.asMemoryBlock<half>();
  const MemoryBlockRef<unsigned char> u = mapped.asMemoryBlock<unsigned char>();
  KALVORA_CHECK(h.size() == u.size(), "IRenderer::updateToneMappedTexture");

  const unsigned char* table = sampleTable();
  const std::uint16_t* in = reinterpret_cast<const std::uint16_t*>(h.data());
  unsigned char* out = u.data();
  const int count = h.size();
  int i = 0;
  // Channels follow the sample index over the whole image, whatever the pixel size.
  for (; i + 2 < count; i += 3) {
    out[i] = table[in[i]];
    out[i + 1] = table[65536 + in[i + 1]];
    out[i + 2] = table[2 * 65536 + in[i + 2]];
  }
  for (int c = 0; i < count; ++i, ++c)
    out[i] = table[c * 65536 + in[i]];
  transferTexture(texture->id, mapped);
  cache.appliedGamma = gamma;
  cache.appliedExposure = exposure;
  cache.appliedWhiteBalance[0] = whiteBalance[0];
  cache.appliedWhiteBalance[1] = whiteBalance[1];
  cache.appliedWhiteBalance[2] = whiteBalance[2];
}
