#include "viewer/DemandLoader.h"

#include "libutil/Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// ---------------------------------------------------------------- workers

// The worker threads and the hand-over to them: one node per job, taken in the
// order handed out. `reading` counts the bytes of the jobs not yet loaded.
class DemandLoader::Workers {
public:
  Workers(DemandLoader& loader, int count) : loader(loader), idle(count) {
    try {
      for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop(); }

  void rethrowFailure() {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure)
      std::rethrow_exception(failure);
  }

  void waitForIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return idle > 0 || failure; });
    if (failure)
      std::rethrow_exception(failure);
  }

  // The loaded bytes and those being read, taken together so that a read that
  // ends is counted once; and the number of reads ended so far.
  std::pair<std::int64_t, long> countedBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return {loader.loadedBytes.load() + reading, completions};
  }

  void waitForCompletionAfter(long seen) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return completions != seen || failure; });
    if (failure)
      std::rethrow_exception(failure);
  }

  void handOut(TileNode* node) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      --idle;
      reading += node->pixelBytes();
      jobs.push_back(node);
    }
    changed.notify_all();
  }

private:
  // Lets the reads in progress and the jobs handed out end, then joins.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (auto& thread : threads)
      thread.join();
  }

  void work() {
    for (;;) {
      TileNode* node = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty())
          return;
        node = jobs.front();
        jobs.pop_front();
      }
      try {
        node->loadTile();
      } catch (...) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!failure)
            failure = std::current_exception();
          reading -= node->pixelBytes();
        }
        changed.notify_all();
        return;
      }
      // Counted before it joins the loaded list: once there, an eviction may
      // release it at once.
      {
        std::lock_guard<std::mutex> lock(mutex);
        loader.loadedBytes += node->imageTile.pixels.size();
        reading -= node->pixelBytes();
      }
      loader.addLoaded(node);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++idle;
        ++completions;
      }
      changed.notify_all();
      loader.refreshNeeded.set(true);
    }
  }

  DemandLoader& loader;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TileNode*> jobs;
  std::int64_t reading = 0;
  int idle;
  long completions = 0;
  bool stopping = false;
  std::exception_ptr failure; // the first read failure; later ones are not reported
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

bool DemandLoader::evictOne() {
  const vec3 eye(eyePosition.get());
  const vec3 direction(viewDirection.get());
  const int target = targetLevel.get();
  CLock drawing(evictionMutex);
  TileNode* victim = nullptr;
  {
    CLock lists(listMutex);
    if (loaded.empty())
      return false;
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
  return true;
}

void DemandLoader::makeRoomForOneTile(Workers& workers) {
  for (;;) {
    const auto counted = workers.countedBytes();
    if (counted.first < byteBudget || evictOne())
      return;
    // Every byte counted is still being read: the first tile to arrive goes.
    workers.waitForCompletionAfter(counted.second);
  }
}

void DemandLoader::addLoaded(TileNode* node) {
  CLock lock(listMutex);
  loaded.push_back(node);
}

void DemandLoader::run() {
  // Destroyed last on every way out of run(): the reads in progress end first.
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
    workers.waitForIdle();

    TileNode* node = nullptr;
    {
      CLock lock(listMutex);
      KALVORA_CHECK(!requests.empty(), "DemandLoader::threadFunction");
      node = takeBestRequest();
      KALVORA_CHECK(node->imageTile.pixels.size() == 0, "DemandLoader::threadFunction");
    }

    if (node->level == targetLevel.get() &&
        dot(normalise(vec3(node->p[0])), vec3(viewDirection.get())) > 0) {
      makeRoomForOneTile(workers);
      workers.handOut(node);
    } else {
      node->imageTile.requested = false;
      if (isQueueEmpty())
        refreshNeeded.set(true);
    }
  }
}
