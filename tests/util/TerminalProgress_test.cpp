#include "libutil/TerminalProgress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

struct FakeClock {
  double now = 100;
  TerminalProgress::Clock function() {
    return [this] { return now; };
  }
};

TEST(TerminalProgress, DurationsReadLikeAClock) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},    {7.4, "0:07"},     {59.6, "1:00"},
               {754, "12:34"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (const Case& c : cases)
    EXPECT_EQ(TerminalProgress::durationText(c.seconds), c.text) << c.seconds;
}

TEST(TerminalProgress, BarShowsPercentCountAndTimeLeft) {
  FakeClock clock;
  std::ostringstream out;
  {
    TerminalProgress progress(out, TerminalProgress::Style::bar, clock.function());
    progress.beginStage("Faces", 400, "tiles");
    clock.now += 30;
    progress.advance(100);
    const std::string text = out.str();
    EXPECT_NE(text.find("25% 100/400 tiles, 1:30 left"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "a bar is redrawn in place: " << text;
    // Within a tenth of a second the bar is not redrawn, however often it advances.
    const auto length = out.str().size();
    progress.advance(1);
    EXPECT_EQ(out.str().size(), length);
    clock.now += 30;
    progress.advance(99);
    EXPECT_NE(out.str().find("50% 200/400 tiles, 1:00 left"), std::string::npos) << out.str();
    progress.endStage();
  }
  const std::string text = out.str();
  EXPECT_NE(text.find("100% 400/400 tiles, 1:00\x1b[K\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a closed stage is not closed twice";
}

TEST(TerminalProgress, LinesStyleWritesOnePlainLinePerStage) {
  FakeClock clock;
  std::ostringstream out;
  {
    TerminalProgress progress(out, TerminalProgress::Style::lines, clock.function());
    progress.beginStage("Reading", 8, "strips");
    progress.advance(8);
    clock.now += 2.5;
    progress.beginStage("Faces", 96, "tiles");
    progress.advance(10);
    // The destructor leaves an unfinished stage unreported: it did not complete.
  }
  EXPECT_EQ(out.str(), "Reading: 8 strips in 2.5 s\n");
}

TEST(TerminalProgress, QuietWritesNothing) {
  std::ostringstream out;
  {
    TerminalProgress progress(out, TerminalProgress::Style::quiet);
    progress.beginStage("Faces", 10, "tiles");
    progress.advance(10);
    progress.endStage();
  }
  EXPECT_EQ(out.str(), "");
}

TEST(TerminalProgress, CountsStepsFromManyThreads) {
  FakeClock clock;
  std::ostringstream out;
  TerminalProgress progress(out, TerminalProgress::Style::bar, clock.function());
  progress.beginStage("Faces", 4000, "tiles");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 999; ++i)
        progress.advance();
    });
  for (auto& thread : threads)
    thread.join();
  clock.now += 1;
  progress.advance(0);
  EXPECT_NE(out.str().find("3996/4000 tiles"), std::string::npos) << out.str();
}

} // namespace
