#pragma once
// The background loading of tile pixels while the GUI thread draws. The pyramid
// queues every tile it would like to draw but cannot; the loader thread picks the
// queued tile that matters most for the current view and hands it to one of its
// worker threads, which reads it into memory of its own and hands the pixels to the
// node, complete, and raises the refresh flag. Tiles decode on as many cores as
// there are workers, and are still picked one at a time in priority order, at the
// moment a worker is free to read them. The loader keeps the loaded pixels under a
// byte budget by evicting the least important tile, one per load, counting the
// tiles the workers are reading as loaded already; the evicted tile's texture goes
// to the free list of its store (TextureStore) for the pyramid to recycle. Tiles drawn in the
// latest frame are never evicted: when they alone exceed the budget (tiles too large for it) the
// loader goes over it rather than evict what is on screen, and says so once in the
// log. It never calls the renderer.
//
// Threads: the GUI thread, the loader thread (run: picking, evicting) and the
// workers (reading; they inherit the loader thread's low priority). A read may
// never return (a stalled server): the loader does not wait for it. Once told to
// stop, run() takes no more results, gives the reads in progress stopGraceMs to
// end, and leaves those that have not to end on their own. A worker owns what such
// a read touches: its job (the tile's address, the pixel memory, a share of the
// tile source) and the state shared with the loader; nothing of the loader or the
// images. A worker's read failure ends the loader, once, with that failure's text;
// a read that fails because its source was cancelled is no failure.
//
// Locks: the list mutex guards the request and loaded lists and the reads in
// progress; the eviction mutex makes an eviction or a node's withdrawal
// exclusive with drawing (the pyramid holds it while it draws); the workers' mutex
// guards the hand-over to the workers and the bytes being read. Order: eviction
// mutex before list mutex, workers' mutex before list mutex; the workers' and the
// eviction mutex are never held together; a texture store's mutex is taken under
// the eviction mutex. Tile reads run outside every lock.

#include "libutil/Thread.h"
#include "viewer/Geometry.h"
#include "viewer/ITileLoader.h"
#include "viewer/Stopwatch.h"
#include "viewer/TileNode.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class DemandLoader : public IThread, public ITileLoader {
public:
  static constexpr std::int64_t defaultByteBudget = 268435456; // 256 MiB
  // More workers than this gain little: the pause per request and the picking
  // limit the rate at which tiles can be handed out.
  static constexpr int maximumWorkers = 4;
  // How long a loader told to stop waits for its reads in progress before it
  // leaves them behind.
  static constexpr long stopGraceMs = 500;
  // One worker per core, at most maximumWorkers.
  static int defaultWorkerCount();

  explicit DemandLoader(std::int64_t byteBudget = defaultByteBudget,
                        int workers = defaultWorkerCount());
  // Ends the thread first (terminate, wait); never waits for a read in progress.
  ~DemandLoader() override;

  // GUI thread.
  void request(TileNode* node) override;
  void forget(TileNode* node) override;
  std::uint32_t startFrame() override;
  CMutex& getEvictionMutex() override { return evictionMutex; }
  void setEyePosition(const pointxyz<double>& eye) { eyePosition.set(eye); }
  void setViewDirection(const pointxyz<double>& direction) { viewDirection.set(direction); }
  void setTargetLevel(int level) { targetLevel.set(level); }
  int getTargetLevel() const { return targetLevel.get(); }
  // Reads and clears the refresh flag.
  bool takeRefreshNeeded();
  bool isQueueEmpty() const;
  // Nothing queued and no read in progress: every tile asked for so far has arrived
  // or been dropped, and a frame drawn now shows all that this loader will bring.
  bool isIdle() const;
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
  struct ReadJob;
  struct Crew;
  class Workers;
  enum class Eviction { evicted, allOnScreen, nothingLoaded };

  // Removes the queued node of highest priority, or a withdrawn request's place
  // (null) when only those are left; the list mutex is held.
  TileNode* takeBestRequest();
  Eviction evictOne();
  // Evicts one tile when the loaded bytes and those being read reach the budget;
  // when every byte counted is still being read, waits for a read to end first.
  void makeRoomForOneTile(Workers& workers, const ReadJob& job);
  // On a worker, under the workers' mutex, once a read has ended: gives the node
  // its pixels when `keep` and the node is still there; the job is no longer in
  // progress either way.
  void finishRead(ReadJob& job, bool keep);

  const std::int64_t byteBudget;
  const int workerCount;
  // A withdrawn request leaves a null in its place, so that the work semaphore
  // keeps one count per entry.
  std::deque<TileNode*> requests;
  int liveRequests = 0; // entries that are not null
  std::vector<TileNode*> loaded;
  std::vector<std::shared_ptr<ReadJob>> reading; // handed out and not ended
  mutable CMutex listMutex;
  CMutex evictionMutex;
  CSemaphore work;
  std::atomic<std::int64_t> loadedBytes{0};
  std::atomic<double> loadRate{0.0};
  std::atomic<std::uint32_t> frame{0};
  bool budgetWarned = false; // loader thread
  LoaderStopwatch stopwatch;
  CLockedValue<pointxyz<double>> viewDirection;
  CLockedValue<pointxyz<double>> eyePosition;
  CLockedValue<int> targetLevel;
  CLockedValue<bool> refreshNeeded;
};
