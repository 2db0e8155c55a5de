#pragma once
// The background loading of tile pixels while the GUI thread draws. The pyramid
// queues every tile it would like to draw but cannot; the loader thread picks the
// queued tile that matters most for the current view and hands it to one of its
// worker threads, which reads it and raises the refresh flag. Tiles decode on as
// many cores as there are workers, and are still picked one at a time in priority
// order, at the moment a worker is free to read them. The loader keeps the loaded
// pixels under a byte budget by evicting the least important tile, one per load,
// counting the tiles the workers are reading as loaded already; the evicted tile's
// texture goes to a free list for the pyramid to recycle. It never calls the
// renderer.
//
// Threads: the GUI thread, the loader thread (run: picking, evicting) and the
// workers (reading; they inherit the loader thread's low priority). The workers
// live inside run(): run() ends only after every read in progress has ended, so
// nothing touches a node once the loader has ended. A worker's read failure ends
// the loader, once, with that failure's text.
//
// Locks: the list mutex guards the request, loaded and free-texture lists; the
// eviction mutex makes an eviction exclusive with drawing (the pyramid holds it
// while it draws); the worker mutex guards the hand-over to the workers and the
// bytes being read. Order: eviction mutex before list mutex; the worker mutex is
// never held while taking another. Tile reads run outside every lock.

#include "libutil/Thread.h"
#include "viewer/Geometry.h"
#include "viewer/Image.h"
#include "viewer/Stopwatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class DemandLoader : public IThread, public ITileLoader {
public:
  static constexpr std::int64_t defaultByteBudget = 268435456; // 256 MiB
  // More workers than this gain little: the pause per request and the picking
  // limit the rate at which tiles can be handed out.
  static constexpr int maximumWorkers = 4;
  // One worker per core, at most maximumWorkers.
  static int defaultWorkerCount();

  explicit DemandLoader(std::int64_t byteBudget = defaultByteBudget,
                        int workers = defaultWorkerCount());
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
  int getWorkerCount() const { return workerCount; }

  // Importance of a node for a view: higher is more important.
  static double priority(const TileNode& node, const vec3& eye, const vec3& direction,
                         int targetLevel);

protected:
  void run() override;

private:
  class Workers;

  // Removes the queued node of highest priority; the list mutex is held.
  TileNode* takeBestRequest();
  // False when nothing is loaded that could be evicted.
  bool evictOne();
  // Evicts one tile when the loaded bytes and those being read reach the budget;
  // when every byte counted is still being read, waits for a read to end first.
  void makeRoomForOneTile(Workers& workers);
  // On a worker, once the node's pixels and bytes are in.
  void addLoaded(TileNode* node);

  const std::int64_t byteBudget;
  const int workerCount;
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
