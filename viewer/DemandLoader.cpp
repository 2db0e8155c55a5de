#include "viewer/DemandLoader.h"

#include "libutil/Exceptions.h"

#include <cstdlib>

// ---------------------------------------------------------------- loader

DemandLoader::DemandLoader(std::int64_t byteBudget)
    : IThread(low), byteBudget(byteBudget), work(0) {
  stopwatch.start();
  resume();
}

DemandLoader::~DemandLoader() {
  // The owner terminates and waits first; this only keeps a forgotten thread from
  // running on in a destroyed object.
  terminate();
  wait(-1);
}

double DemandLoader::priority(const TileNode& node, const vec3& eye, const vec3& direction,
                              int target) {
  return dot(normalise(vec3(node.p[0]) - eye), direction) -
         2.0 * std::abs(static_cast<float>(node.level - target));
}

void DemandLoader::request(TileNode* node) {
  if (node->imageTile.requested.exchange(true))
    return;
  CLock lock(listMutex);
  requests.push_back(node);
  work.release();
}

RendererTexture* DemandLoader::takeFreeTexture() {
  CLock lock(listMutex);
  if (freeTextures.empty())
    return nullptr;
  RendererTexture* texture = freeTextures.front();
  freeTextures.pop_front();
  return texture;
}

bool DemandLoader::takeRefreshNeeded() {
  CLock lock(refreshNeeded.getMutex());
  const bool needed = refreshNeeded.get();
  refreshNeeded.set(false);
  return needed;
}

bool DemandLoader::isQueueEmpty() const {
  CLock lock(listMutex);
  return requests.empty();
}

TileNode* DemandLoader::takeBestRequest() {
  const vec3 eye(eyePosition.get());
  const vec3 direction(viewDirection.get());
  const int target = targetLevel.get();
  auto best = requests.begin();
  double bestPriority = priority(**best, eye, direction, target);
  for (auto it = std::next(best); it != requests.end(); ++it) {
    const double p = priority(**it, eye, direction, target);
    if (p > bestPriority) {
      best = it;
      bestPriority = p;
    }
  }
  TileNode* node = *best;
  requests.erase(best);
  return node;
}

void DemandLoader::evictOne() {
  const vec3 eye(eyePosition.get());
  const vec3 direction(viewDirection.get());
  const int target = targetLevel.get();
  CLock drawing(evictionMutex);
  TileNode* victim = nullptr;
  {
    CLock lists(listMutex);
    if (loaded.empty())
      return;
    auto worst = loaded.begin();
    double worstPriority = priority(**worst, eye, direction, target);
    for (auto it = std::next(worst); it != loaded.end(); ++it) {
      const double p = priority(**it, eye, direction, target);
      if (p < worstPriority) {
        worst = it;
        worstPriority = p;
      }
    }
    victim = *worst;
    loaded.erase(worst);
  }
  loadedBytes -= victim->imageTile.pixels.size();
  victim->unloadTile();
  victim->imageTile.requested = false;
  if (victim->texture) {
    CLock lists(listMutex);
    freeTextures.push_back(victim->texture);
    victim->texture = nullptr;
  }
}

void DemandLoader::run() {
  for (;;) {
    do {
      checkTerminated();
    } while (!work.wait(100));

    stopwatch.stop();
    if (stopwatch.total() > 1.0) {
      loadRate = 1.0 / stopwatch.mean();
      stopwatch.reset();
    }
    stopwatch.start();
    sleep(1);

    TileNode* node = nullptr;
    {
      CLock lock(listMutex);
      KALVORA_CHECK(!requests.empty(), "DemandLoader::threadFunction");
      node = takeBestRequest();
      KALVORA_CHECK(node->imageTile.pixels.size() == 0, "DemandLoader::threadFunction");
    }

    if (node->level == targetLevel.get() &&
        dot(normalise(vec3(node->p[0])), vec3(viewDirection.get())) > 0) {
      if (loadedBytes >= byteBudget)
        evictOne();
      node->loadTile();
      loadedBytes += node->imageTile.pixels.size();
      {
        CLock lock(listMutex);
        loaded.push_back(node);
      }
      refreshNeeded.set(true);
    } else {
      node->imageTile.requested = false;
      if (isQueueEmpty())
        refreshNeeded.set(true);
    }
  }
}
