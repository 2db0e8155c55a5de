#pragma once
// Wall-clock intervals in seconds for ticks, frame rates and the loader's load rate.

class Stopwatch {
public:
  static double now();
  // Starts when stopped.
  void start();
  // Stops when running.
  void stop();
  // Stop time, or the current time while running, minus the start time.
  double elapsed() const;
  void restart();
  bool isRunning() const { return running; }

private:
  double startTime = 0;
  double stopTime = 0;
  bool running = false;
};

// Frames per second over intervals of one second: the first frame only starts the
// clock; the rate is the frame count divided by the elapsed time, truncated.
class FrameRateCounter {
public:
  void countFrame();
  int getRate() const { return rate; }

private:
  Stopwatch stopwatch;
  double interval = 1.0;
  int frames = 0;
  int rate = 0;
};

// The loader's request timing: the sum and mean of the intervals between start and
// stop, in seconds.
class LoaderStopwatch {
public:
  void start();
  void stop();
  double total() const;
  double mean() const;
  void reset();

private:
  double startTime = 0;
  double lastStop = 0;
  double sum = 0;
  double sumOfSquares = 0;
  int count = 0;
  bool running = false;
};
