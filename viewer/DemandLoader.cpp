#include "viewer/DemandLoader.h"

#include "libutil/DetachedWork.h"
#include "libutil/Exceptions.h"
#include "viewer/Image.h"
#include "viewer/TextureStore.h"
#include "viewer/TilePixels.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

// ---------------------------------------------------------------- workers

// One tile handed to a worker: everything its read touches.
struct DemandLoader::ReadJob {
  TileNode* node = nullptr;           // guarded by the list mutex; null once the node is withdrawn
  std::atomic<bool> withdrawn{false}; // set with node = null: the read is not needed
  std::shared_ptr<IImageTileSource> source;
  int column = 0, row = 0, level = 0, face = 0;
  std::int32_t bytes = 0;
  MemoryBlock<char> pixels; // the worker's until it hands them to the node
};

// What the loader shares with its workers; it lives as long as the last of them,
// which may be a worker whose read never ended.
struct DemandLoader::Crew {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<ReadJob>> jobs;
  std::int64_t reading = 0; // bytes of the jobs handed out and not ended
  int idle = 0;
  long completions = 0;
  bool stopping = false;
  // Null from the moment the loader stops taking results: no worker touches the
  // loader, or a node, after that.
  DemandLoader* loader = nullptr;
  std::exception_ptr failure; // the first read failure; later ones are not reported
  std::vector<char> ended;    // per worker: its thread has nothing more to do
  // Per worker left behind in a read when the loader stopped: such a thread must
  // not meet the end of the program, so it counts until it ends.
  std::vector<std::unique_ptr<DetachedWork>> detached;
};

// The worker threads and the hand-over to them: one job per worker at a time,
// taken in the order handed out. Lives inside run(): on every way out it stops
// the workers, waiting for the reads in progress at most stopGraceMs.
class DemandLoader::Workers {
public:
  struct Counted {
    std::int64_t
        bytes;        // loaded and being read, taken together so that a read that ends counts once
    bool reading;     // whether any read is in progress
    long completions; // reads ended so far
  };

  Workers(DemandLoader& loader, int count) : loader(loader), crew(std::make_shared<Crew>()) {
    crew->loader = &loader;
    crew->idle = count;
    crew->ended.assign(static_cast<std::size_t>(count), 0);
    crew->detached.resize(static_cast<std::size_t>(count));
    try {
      for (int i = 0; i < count; ++i)
        threads.emplace_back(work, crew, i);
    } catch (...) {
      stop();
      throw;
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop(); }

  void rethrowFailure() {
    std::lock_guard<std::mutex> lock(crew->mutex);
    if (crew->failure)
      std::rethrow_exception(crew->failure);
  }

  // False when no worker became free within `ms`.
  bool waitForIdle(long ms) {
    std::unique_lock<std::mutex> lock(crew->mutex);
    const bool idle = crew->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                             [&] { return crew->idle > 0 || crew->failure; });
    if (crew->failure)
      std::rethrow_exception(crew->failure);
    return idle;
  }

  Counted countedBytes() {
    std::lock_guard<std::mutex> lock(crew->mutex);
    return {crew->loader->loadedBytes.load() + crew->reading, crew->reading > 0, crew->completions};
  }

  // False when no read ended within `ms`.
  bool waitForCompletionAfter(long seen, long ms) {
    std::unique_lock<std::mutex> lock(crew->mutex);
    const bool ended = crew->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return crew->completions != seen || crew->failure;
    });
    if (crew->failure)
      std::rethrow_exception(crew->failure);
    return ended;
  }

  void handOut(std::shared_ptr<ReadJob> job) {
    {
      std::lock_guard<std::mutex> lock(crew->mutex);
      --crew->idle;
      crew->reading += job->bytes;
      crew->jobs.push_back(std::move(job));
    }
    crew->changed.notify_all();
  }

private:
  // From here on no result reaches the loader, and the loader lets go of the jobs
  // in progress. Workers that end within the grace period are joined; the others
  // are left to end on their own.
  void stop() {
    std::vector<char> ended;
    // The failure, taken under the crew's mutex, is let go on this thread: the
    // exception's reference count lives in the C++ runtime, out of ThreadSanitizer's
    // sight, so a worker that dropped the last reference after this thread had read
    // the message would be reported as a race.
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> lock(crew->mutex);
      failure = std::move(crew->failure);
      crew->stopping = true;
      crew->loader = nullptr;
      crew->changed.notify_all();
      const std::size_t started = threads.size();
      crew->changed.wait_for(lock, std::chrono::milliseconds(stopGraceMs), [&] {
        return std::all_of(crew->ended.begin(), crew->ended.begin() + started,
                           [](char e) { return e != 0; });
      });
      ended = crew->ended;
      for (std::size_t i = 0; i < started; ++i)
        if (!ended[i])
          crew->detached[i] = std::make_unique<DetachedWork>();
    }
    {
      CLock lock(loader.listMutex);
      loader.reading.clear();
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (ended[i])
        threads[i].join();
      else
        threads[i].detach();
    }
    threads.clear();
  }

  // Touches only `crew` and the jobs, which it shares, until the loader is there to
  // take a result (checked under the crew's mutex, which the loader takes to stop).
  static void work(std::shared_ptr<Crew> crew, int index) {
    for (;;) {
      std::shared_ptr<ReadJob> job;
      {
        std::unique_lock<std::mutex> lock(crew->mutex);
        crew->changed.wait(lock, [&] { return crew->stopping || !crew->jobs.empty(); });
        if (crew->stopping) {
          crew->ended[static_cast<std::size_t>(index)] = 1;
          crew->detached[static_cast<std::size_t>(index)].reset();
          crew->changed.notify_all();
          return;
        }
        job = std::move(crew->jobs.front());
        crew->jobs.pop_front();
      }
      std::exception_ptr error;
      if (!job->withdrawn.load())
        try {
          readTilePixels(*job->source, job->pixels, job->column, job->row, job->level, job->face);
        } catch (...) {
          error = std::current_exception();
        }
      // A source cancelled as the viewer closes ends its reads early: that says
      // nothing about the tile.
      const bool cancelled = job->source->isCancelled();
      bool failed = false;
      {
        std::lock_guard<std::mutex> lock(crew->mutex);
        crew->reading -= job->bytes;
        if (crew->loader) {
          failed = error && !cancelled;
          if (failed && !crew->failure)
            crew->failure = error;
          crew->loader->finishRead(*job, !error && !cancelled && !job->withdrawn.load());
          if (!failed)
            ++crew->idle;
          ++crew->completions;
        }
        if (failed)
          crew->ended[static_cast<std::size_t>(index)] = 1;
        // Let go under the mutex, so that the loader, which takes the failure under
        // it, is the thread that ends the exception's life.
        error = nullptr;
      }
      crew->changed.notify_all();
      if (failed)
        return;
    }
  }

  DemandLoader& loader;
  std::shared_ptr<Crew> crew;
  std::vector<std::thread> threads;
};

// ---------------------------------------------------------------- loader

int DemandLoader::defaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(maximumWorkers)));
}

DemandLoader::DemandLoader(std::int64_t byteBudget, int workers)
    : IThread(low), byteBudget(byteBudget), workerCount(std::max(1, workers)), work(0) {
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
  node->loader = this;
  CLock lock(listMutex);
  ++liveRequests;
  if (static_cast<std::size_t>(liveRequests) <= requests.size()) {
    // A withdrawn request's place is counted by the semaphore already: the new
    // request takes over its count, so that a loader that no longer takes requests
    // does not collect places.
    requests.erase(std::find(requests.begin(), requests.end(), nullptr));
    requests.push_back(node);
    return;
  }
  requests.push_back(node);
  work.release();
}

void DemandLoader::forget(TileNode* node) {
  CLock drawing(evictionMutex);
  CLock lists(listMutex);
  for (TileNode*& queued : requests)
    if (queued == node) {
      queued = nullptr;
      --liveRequests;
    }
  const auto found = std::find(loaded.begin(), loaded.end(), node);
  if (found != loaded.end()) {
    loaded.erase(found);
    loadedBytes -= node->imageTile.pixels.size();
  }
  for (const auto& job : reading)
    if (job->node == node) {
      job->node = nullptr;
      job->withdrawn = true;
    }
  node->imageTile.requested = false;
}

std::uint32_t DemandLoader::startFrame() {
  // 0 stands for "never drawn".
  std::uint32_t number = ++frame;
  if (number == 0)
    number = ++frame;
  return number;
}

bool DemandLoader::takeRefreshNeeded() {
  CLock lock(refreshNeeded.getMutex());
  const bool needed = refreshNeeded.get();
  refreshNeeded.set(false);
  return needed;
}

bool DemandLoader::isQueueEmpty() const {
  CLock lock(listMutex);
  return liveRequests == 0;
}

bool DemandLoader::isIdle() const {
  // A request leaves the queue and joins the reads in progress under one hold of
  // the list mutex, and a read leaves them as its node gets the pixels: no tile is
  // ever in neither.
  CLock lock(listMutex);
  return liveRequests == 0 && reading.empty();
}

TileNode* DemandLoader::takeBestRequest() {
  const vec3 eye(eyePosition.get());
  const vec3 direction(viewDirection.get());
  const int target = targetLevel.get();
  auto best = requests.end();
  double bestPriority = 0;
  for (auto it = requests.begin(); it != requests.end(); ++it) {
    if (!*it)
      continue;
    const double p = priority(**it, eye, direction, target);
    if (best == requests.end() || p > bestPriority) {
      best = it;
      bestPriority = p;
    }
  }
  if (best == requests.end()) {
    requests.pop_front(); // only withdrawn places are left
    return nullptr;
  }
  TileNode* node = *best;
  requests.erase(best);
  --liveRequests;
  return node;
}

DemandLoader::Eviction DemandLoader::evictOne() {
  const vec3 eye(eyePosition.get());
  const vec3 direction(viewDirection.get());
  const int target = targetLevel.get();
  CLock drawing(evictionMutex);
  const std::uint32_t latest = frame.load();
  TileNode* victim = nullptr;
  {
    CLock lists(listMutex);
    if (loaded.empty())
      return Eviction::nothingLoaded;
    auto worst = loaded.end();
    double worstPriority = 0;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
      // Evicting a tile on screen would only have it requested again at once.
      if (latest != 0 && (*it)->drawnFrame == latest)
        continue;
      const double p = priority(**it, eye, direction, target);
      if (worst == loaded.end() || p < worstPriority) {
        worst = it;
        worstPriority = p;
      }
    }
    if (worst == loaded.end())
      return Eviction::allOnScreen;
    victim = *worst;
    loaded.erase(worst);
  }
  loadedBytes -= victim->imageTile.pixels.size();
  victim->unloadTile();
  if (victim->texture) {
    victim->textureStore->recycle(victim->texture);
    victim->texture = nullptr;
    victim->textureStore = nullptr;
  }
  // Last: a node that is not requested may be destroyed without asking the loader.
  victim->imageTile.requested = false;
  return Eviction::evicted;
}

void DemandLoader::makeRoomForOneTile(Workers& workers, const ReadJob& job) {
  for (;;) {
    const Workers::Counted counted = workers.countedBytes();
    if (counted.bytes < byteBudget)
      return;
    switch (evictOne()) {
    case Eviction::evicted: return;
    case Eviction::allOnScreen:
      if (!budgetWarned) {
        budgetWarned = true;
        logMessage(LOG_WARNING, (std::ostringstream()
                                 << "The tile memory budget of " << (byteBudget >> 20)
                                 << " MiB holds fewer tiles of " << job.source->tileWidth << " x "
                                 << job.source->tileHeight
                                 << " pixels than the view shows; it is exceeded while they "
                                    "are shown.")
                                    .str());
      }
      return;
    case Eviction::nothingLoaded: break;
    }
    if (!counted.reading)
      return;
    // Every byte counted is still being read: the first tile to arrive goes.
    while (!workers.waitForCompletionAfter(counted.completions, 100))
      checkTerminated();
  }
}

void DemandLoader::finishRead(ReadJob& job, bool keep) {
  bool delivered = false;
  {
    CLock lock(listMutex);
    reading.erase(std::find_if(reading.begin(), reading.end(),
                               [&](const std::shared_ptr<ReadJob>& j) { return j.get() == &job; }));
    if (keep && job.node) {
      // Counted as it joins the loaded list: once there, an eviction may release it.
      loadedBytes += job.pixels.size();
      job.node->takePixels(job.pixels);
      loaded.push_back(job.node);
      delivered = true;
    }
  }
  if (delivered)
    refreshNeeded.set(true);
}

void DemandLoader::run() {
  // Destroyed on every way out of run(): afterwards no worker touches the loader.
  Workers workers(*this, workerCount);
  for (;;) {
    do {
      checkTerminated();
      workers.rethrowFailure();
    } while (!work.wait(100));

    stopwatch.stop();
    if (stopwatch.total() > 1.0) {
      loadRate = 1.0 / stopwatch.mean();
      stopwatch.reset();
    }
    stopwatch.start();
    sleep(1);
    // A request is picked only when a worker can read it at once, so that the
    // priorities of the latest view decide.
    while (!workers.waitForIdle(100))
      checkTerminated();

    std::shared_ptr<ReadJob> job;
    bool queueRanEmpty = false;
    {
      CLock lock(listMutex);
      KALVORA_CHECK(!requests.empty(), "DemandLoader::threadFunction");
      TileNode* node = takeBestRequest();
      if (!node)
        continue;
      KALVORA_CHECK(node->imageTile.pixels.size() == 0, "DemandLoader::threadFunction");
      if (node->level == targetLevel.get() &&
          dot(normalise(vec3(node->p[0])), vec3(viewDirection.get())) > 0) {
        // Copied while the node surely exists: it may be withdrawn once the lock is left.
        job = std::make_shared<ReadJob>();
        job->node = node;
        job->source = node->image->shareTileSource();
        job->column = node->column;
        job->row = node->row;
        job->level = node->level;
        job->face = node->face;
        job->bytes = node->pixelBytes();
        reading.push_back(job);
      } else {
        node->imageTile.requested = false;
        queueRanEmpty = liveRequests == 0;
      }
    }
    if (!job) {
      if (queueRanEmpty)
        refreshNeeded.set(true);
      continue;
    }
    makeRoomForOneTile(workers, *job);
    workers.handOut(std::move(job));
  }
}
