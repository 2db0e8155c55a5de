/*
 * Measures time in seconds on a steady clock, which setting the system time does not disturb. One
 * class times a single stretch, one turns counted frames into a rate, and one sums up repeated
 * stretches.
 */
#include "viewer/Stopwatch.h"

#include <chrono>

double Stopwatch::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Stopwatch::start() {
  // A second start leaves the running measurement alone; restart clears the flag first to get past
  // this.
  if (running)
    return;
  startTime = now();
  running = true;
}

void Stopwatch::stop() {
  if (!running)
    return;
  stopTime = now();
  running = false;
}

double Stopwatch::elapsed() const { return (running ? now() : stopTime) - startTime; }

void Stopwatch::restart() {
  running = false;
  start();
}

void FrameRateCounter::countFrame() {
  // The first frame only starts the clock, so frames counts the gaps between frames.
  if (!stopwatch.isRunning()) {
    stopwatch.start();
    return;
  }
  ++frames;
  const double seconds = stopwatch.elapsed();
  if (seconds >= interval) {
    // Divided by the time really passed, not by interval, and rounded down: 50 frames in 0.8
    // seconds give 62.
    rate = static_cast<int>(frames / seconds);
    frames = 0;
    stopwatch.restart();
  }
}

void LoaderStopwatch::start() {
  if (running)
    return;
  startTime = Stopwatch::now();
  running = true;
}

void LoaderStopwatch::stop() {
  if (!running)
    return;
  running = false;
  lastStop = Stopwatch::now();
  ++count;
  const double interval = lastStop - startTime;
  sum += interval;
  sumOfSquares += interval * interval;
}

double LoaderStopwatch::total() const {
  return sum + (running ? Stopwatch::now() - startTime : 0.0);
}

// Covers finished stretches only, while total also includes one still running.
double LoaderStopwatch::mean() const { return sum / count; }

void LoaderStopwatch::reset() { *this = LoaderStopwatch(); }
