#include "viewer/Renderer.h"

#include "libutil/Exceptions.h"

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

const std::vector<unsigned char>& IRenderer::sampleTable() {
  if (sampleTableBytes.empty() || !sameCpuMapping(sampleTableSettings, tone)) {
    if (curve.size() == 0 || curveGamma != tone.gamma) {
      curve = gammaCurve(tone.gamma);
      curveGamma = tone.gamma;
    }
    sampleTableBytes = toneMapTable(tone, curve);
    sampleTableSettings = tone;
  }
  return sampleTableBytes;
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
  if (cache.mapped && sameCpuMapping(cache.applied, tone))
    return;
  transferTexture(texture->id, toneMap(cache.source, sampleTable()));
  cache.mapped = true;
  cache.applied = tone;
}
