#pragma once
// Progress of a long command-line job, shown the way its output can take it: on a
// terminal one line redrawn in place (a bar, percent, count and time left); into
// a file or pipe one plain line per stage, so logs stay readable; nothing when
// quiet. Safe to advance from several threads at once.

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

class TerminalProgress {
public:
  enum class Style { bar, lines, quiet };
  // Seconds since some fixed moment; replaceable so that tests need not wait.
  using Clock = std::function<double()>;

  // The style for standard error: bar on a terminal, lines otherwise, quiet when asked.
  static Style styleForStandardError(bool quiet);

  TerminalProgress(std::ostream& out, Style style, Clock clock = Clock());
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  // Ends an open stage's bar line, so that what is printed next starts on a line of its own.
  ~TerminalProgress();

  // Starts a stage of `total` steps counted in `unit` ("tiles"); ends the one before.
  void beginStage(const std::string& name, long long total, const std::string& unit);
  // Counts `steps` more done in the current stage; a bar is redrawn at most ten
  // times a second.
  void advance(long long steps = 1);
  // Ends the current stage: the bar at 100 %, or the stage's plain line.
  void endStage();
  // Seconds since this object was made.
  double elapsed() const;

  // "0:07", "12:34", "1:02:03": a duration as people read it on a clock.
  static std::string durationText(double seconds);

private:
  void drawBar(bool final);

  std::ostream& out;
  const Style style;
  const Clock clock;
  const double started;
  mutable std::mutex mutex;
  std::string stage;
  std::string unit;
  long long total = 0;
  long long done = 0;
  double stageStarted = 0;
  double lastDrawn = -1;
  bool open = false;
};
