// The tests' runner of programs: what a tool's tests rely on to see its exit code
// and messages, and never to hang on a tool that does not end.

#include "tests/support/RunningProgram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

namespace {

using testsupport::ProgramRun;
using testsupport::runProgram;

TEST(RunningProgram, CollectsStatusAndBothStreams) {
  setenv("KALVORA_CHILD_TEST", "set", 1);
  const struct {
    const char* script;
    testsupport::ProgramSettings settings;
    int status;
    const char *out, *err;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", {}, 3, "out\n", "err\n"},
      {"printf %s \"${KALVORA_CHILD_TEST-gone}\"", {}, 0, "set", ""},
      {"printf %s \"${KALVORA_CHILD_TEST-gone}\"", {{"KALVORA_CHILD_TEST"}, 0}, 0, "gone", ""},
      {"kill -TERM $$", {}, 128 + SIGTERM, "", ""},
      // A file may grow to the limit and no further: the shell's write fails.
      {"head -c 3000 /dev/zero > \"$TMPDIR_CHILD/big\" || echo refused",
       {{}, 1000},
       0,
       "refused\n",
       nullptr},
  };
  testsupport::TempFolder folder;
  setenv("TMPDIR_CHILD", folder.path().c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ProgramRun run = runProgram({"/bin/sh", "-c", c.script}, c.settings);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.err) {
      EXPECT_EQ(run.err, c.err);
    }
  }
  unsetenv("TMPDIR_CHILD");
  unsetenv("KALVORA_CHILD_TEST");
}

// A child that outlives its time is killed, and the wait ends soon after the limit.
TEST(RunningProgram, KillsAChildThatOutlivesItsTime) {
  const auto begin = std::chrono::steady_clock::now();
  const ProgramRun run = runProgram({"/bin/sleep", "60"}, {}, std::chrono::milliseconds(200));
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

// A child still running when its runner goes (a failed assertion returned early)
// is killed and collected, not left behind.
TEST(RunningProgram, ARunnerGoneTakesItsChildAlong) {
  pid_t pid = -1;
  {
    testsupport::RunningProgram child({"/bin/sleep", "60"});
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_EQ(kill(pid, 0), -1) << "the child is gone and collected";
}

TEST(RunningProgram, AProgramThatCannotStartEndsWith127) {
  const ProgramRun run = runProgram({"/nonexistent/program"});
  EXPECT_EQ(run.status, 127);
}

} // namespace
