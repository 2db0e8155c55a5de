#pragma once
// The background thread that reads tile pixels while the GUI thread draws. The
// pyramid queues every tile it would like to draw but cannot; the loader picks the
// queued tile that matters most for the current view, reads it, and raises the
// refresh flag. It keeps the loaded pixels under a byte budget by evicting the least
// important tile, whose texture goes to a free list for the pyramid to recycle. It
// never calls the renderer.
//
// Locks: the list mutex guards the request, loaded and free-texture lists; the
// eviction mutex makes an eviction exclusive with drawing (the pyramid holds it
// while it draws). Order: eviction mutex before list mutex. Tile reads run outside
// every lock.

#include "libutil/Thread.h"
#include "viewer/Geometry.h"
#include "viewer/Image.h"
#include "viewer/Stopwatch.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

class DemandLoader : public IThread, public ITileLoader {
public:
  static constexpr std::int64_t defaultByteBudget = 268435456; // 256 MiB

  explicit DemandLoader(std::int64_t byteBudget = defaultByteBudget);
  ~DemandLoader() override;

  // GUI thread.
  void request(TileNode* node) override;
  RendererTexture* takeFreeTexture() override;
  CMutex& getEvictionMutex() override { return evictionMutex; }
  void setEyePosition(const pointxyz<double>& eye) { eyePosition.set(eye); }
  void setViewDirection(const pointxyz<double>& direction) { viewDirection.set(direction); }
  void setTargetLevel(int level) { targetLevel.set(level); }
  int getTargetLevel() const { return targetLevel.get(); }
  // Reads and clears the refresh flag.
  bool takeRefreshNeeded();
  bool isQueueEmpty() const;
  std::int64_t getLoadedBytes() const { return loadedBytes.load(); }
  // Requests handled per second over the last second or so; 0 before the first.
  double getLoadRate() const { return loadRate.load(); }
  std::int64_t getByteBudget() const { return byteBudget; }

  // Importance of a node for a view: higher is more important.
  static double priority(const TileNode& node, const vec3& eye, const vec3& direction,
                         int targetLevel);

protected:
  void run() override;

private:
  // Removes the queued node of highest priority; the list mutex is held.
  TileNode* takeBestRequest();
  void evictOne();

  const std::int64_t byteBudget;
  std::deque<TileNode*> requests;
  std::vector<TileNode*> loaded;
  std::deque<RendererTexture*> freeTextures;
  mutable CMutex listMutex;
  CMutex evictionMutex;
  CSemaphore work;
  std::atomic<std::int64_t> loadedBytes{0};
  std::atomic<double> loadRate{0.0};
  LoaderStopwatch stopwatch;
  CLockedValue<pointxyz<double>> viewDirection;
  CLockedValue<pointxyz<double>> eyePosition;
  CLockedValue<int> targetLevel;
  CLockedValue<bool> refreshNeeded;
};
