#pragma once
// Ends blocking database calls from another thread, for interfaces whose calls
// block and can only be interrupted from outside (ODBC's SQLCancel).
//
// While a call is watched, the watchdog's own thread runs the call's interrupt
// once the call's time is up or cancel() was called, and again every 100 ms for
// as long as the call still runs: an interrupt that reaches a driver just before
// the call has really started is lost, and the next one then ends it.
//
// Threads: watch() and the Watch it returns belong to the calling thread (one
// call watched at a time per watchdog); cancel() may come from any thread. The
// interrupt runs on the watchdog's thread and never after the Watch has ended.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QueryWatchdog {
public:
  QueryWatchdog();
  QueryWatchdog(const QueryWatchdog&) = delete;
  QueryWatchdog& operator=(const QueryWatchdog&) = delete;
  ~QueryWatchdog();

  // One watched call; ending it (destruction) waits for an interrupt that is
  // running, so that what the interrupt uses may be freed right afterwards.
  class Watch {
  public:
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();
    // Whether the call's time ran out and it was interrupted for that.
    bool timedOut() const;

  private:
    friend class QueryWatchdog;
    explicit Watch(QueryWatchdog& watchdog) : watchdog(watchdog) {}
    QueryWatchdog& watchdog;
  };

  // Watches the call that follows, until the Watch ends: `interrupt` runs when
  // `seconds` (0: no limit) have passed or cancel() is called.
  Watch watch(std::function<void()> interrupt, long seconds);

  // Interrupts the watched call now and every later one at once. Cannot be undone.
  void cancel();

private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> interrupt; // of the watched call; empty when none
  bool hasDeadline = false;
  Clock::time_point deadline;
  bool cancelled = false;
  bool timedOut = false;
  bool interrupting = false;
  bool stopping = false;
  std::thread thread;
};
