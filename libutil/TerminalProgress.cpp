/*
 * Keeps the count of the current stage and writes it to the stream as a redrawn bar or a summary
 * line. beginStage resets the count, advance adds to it and endStage closes the stage, each
 * holding the mutex while it changes state and draws. drawBar takes no lock itself, so call it
 * only with the mutex held.
 */
#include "libutil/TerminalProgress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {
constexpr int barWidth = 30;
constexpr double redrawInterval = 0.1;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

TerminalProgress::Style TerminalProgress::styleForStandardError(bool quiet) {
  if (quiet)
    return Style::quiet;
  return isatty(STDERR_FILENO) ? Style::bar : Style::lines;
}

// `clock` is declared before `started`, so it is ready when the start time is taken; an empty
// Clock falls back to the steady clock.
TerminalProgress::TerminalProgress(std::ostream& stream, Style s, Clock c)
    : out(stream), style(s), clock(c ? std::move(c) : Clock(steadySeconds)), started(clock()) {}

TerminalProgress::~TerminalProgress() {
  std::lock_guard<std::mutex> lock(mutex);
  if (open && style == Style::bar)
    out << "\n" << std::flush;
}

double TerminalProgress::elapsed() const { return clock() - started; }

// Negative input counts as 0 and fractions are rounded first: 59.6 gives "1:00", 3723 gives
// "1:02:03".
std::string TerminalProgress::durationText(double seconds) {
  const long long whole = std::llround(std::max(0.0, seconds));
  const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  char text[48];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
  return text;
}

void TerminalProgress::beginStage(const std::string& name, long long steps,
                                  const std::string& unitName) {
  // Must come before the lock: endStage takes the same mutex, which is not recursive.
  endStage();
  std::lock_guard<std::mutex> lock(mutex);
  stage = name;
  unit = unitName;
  total = std::max(0LL, steps);
  done = 0;
  stageStarted = clock();
  lastDrawn = -1;
  open = true;
  if (style == Style::bar)
    drawBar(false);
}

void TerminalProgress::advance(long long steps) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!open)
    return;
  // The cap keeps the bar's fraction at 1 or below; beyond that, barWidth - filled would turn
  // negative and become a huge string length.
  done = std::min(total, done + steps);
  if (style == Style::bar && clock() - lastDrawn >= redrawInterval)
    drawBar(false);
}

void TerminalProgress::endStage() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!open)
    return;
  open = false;
  done = total;
  if (style == Style::bar) {
    drawBar(true);
    out << "\n" << std::flush;
  } else if (style == Style::lines) {
    // A stream of its own, so that the fixed format does not stick to `out`.
    std::ostringstream line;
    line.setf(std::ios::fixed);
    line.precision(1);
    line << stage << ": " << total << " " << unit << " in " << clock() - stageStarted << " s\n";
    out << line.str() << std::flush;
  }
}

void TerminalProgress::drawBar(bool final) {
  const double now = clock();
  lastDrawn = now;
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1;
  const int filled = static_cast<int>(fraction * barWidth);
  std::ostringstream line;
  line << "\r" << stage << " [" << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(barWidth - filled), ' ') << "] "
       << static_cast<int>(fraction * 100) << "% " << done << "/" << total << " " << unit;
  // The time left assumes a steady pace: 50 of 200 steps in 20 s leave 20 * 150 / 50 = 60 s, "1:00
  // left".
  const double spent = now - stageStarted;
  if (final)
    line << ", " << durationText(spent);
  else if (done > 0)
    line << ", "
         << durationText(spent * static_cast<double>(total - done) / static_cast<double>(done))
         << " left";
  // Clears what a longer line drawn before left behind.
  line << "\x1b[K";
  out << line.str() << std::flush;
}
