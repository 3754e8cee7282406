/*
 * Starts real child processes, chiefly short shell scripts, and checks what ChildProcess and
 * RunProgram report about them. The usual path is to start a child, wait with a limit, assert that
 * a status came back, and then compare the exit code or signal and the captured text. The limits
 * make a hung child fail its test instead of stalling the run. The last test starts nothing and
 * checks the environment helpers on a plain vector.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/support/poll_until.h"

namespace testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Signal 0 delivers nothing and only checks the pid. A failure such as EPERM still means that the
// process exists, and an ended child that nobody has reaped counts as alive too.
bool PidAlive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

struct EndCase {
  const char* name;
  const char* script;
  bool exited;
  int code;
  int signal;
};

class ChildEnds : public testing::TestWithParam<EndCase> {};

TEST_P(ChildEnds, ReportsHowTheChildEnded) {
  ChildProcess child({"/bin/sh", "-c", GetParam().script});
  std::optional<ExitStatus> status = child.WaitForExit(seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exited, GetParam().exited) << *status;
  EXPECT_EQ(status->code, GetParam().code) << *status;
  EXPECT_EQ(status->signal, GetParam().signal) << *status;
  // Children run without core files.
  EXPECT_FALSE(status->core_dumped);
  EXPECT_EQ(child.status()->ToString(), status->ToString());
}

// $$ is the shell's own pid, so the shell itself dies of the signal. Had it merely run a program
// that was killed, it would typically exit normally with 128 plus the signal number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildEnds,
    testing::Values(EndCase{"Exit0", "exit 0", true, 0, 0},
                    EndCase{"Exit3", "exit 3", true, 3, 0},
                    EndCase{"Exit255", "exit 255", true, 255, 0},
                    EndCase{"Segv", "kill -SEGV $$", false, 0, SIGSEGV},
                    EndCase{"Abort", "kill -ABRT $$", false, 0, SIGABRT},
                    EndCase{"Term", "kill -TERM $$", false, 0, SIGTERM}),
    [](const testing::TestParamInfo<EndCase>& info) {
      return std::string(info.param.name);
    });

TEST(ChildProcess, PassesArgvAndEnvironmentExactlyAndFeedsStdin) {
  // "argv0" fills $0, so "two words" and "*" become $1 and $2. printf repeats its format for each
  // argument, giving four fields that each end in a bar; the unset HOME is the empty one after
  // "here".
  ChildProcess child(ChildOptions{
      .argv = {"sh", "-c",
               "printf '%s|' \"$1\" \"$2\" \"$ONLY\" \"$HOME\"; cat", "argv0",
               "two words", "*"},
      .env = std::vector<std::string>{"ONLY=here", "PATH=/usr/bin:/bin"},
      .stdin_data = std::string("from stdin"),
      .stdout_mode = Stdio::kCapture});
  ASSERT_TRUE(child.WaitForExit(seconds(10)));
  // No shell in between: "*" stays unexpanded, HOME is not passed on.
  EXPECT_EQ(child.Stdout(), "two words|*|here||from stdin");
}

// The passed descriptor is the child's 3 and stays the caller's too; any
// other descriptor of this process, close-on-exec or not, stays here.
TEST(ChildProcess, PassesOneDescriptorAsThreeAndNoOther) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const int leaky = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaky, 0);
  ChildProcess child(ChildOptions{
      .argv = {"sh", "-c",
               "echo to-three >&3; [ -e /proc/$$/fd/" + std::to_string(leaky) +
                   " ] && echo leaked; exit 0"},
      .stdout_mode = Stdio::kCapture,
      .pass_fd = report[1]});
  std::optional<ExitStatus> status = child.WaitForExit(seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Succeeded()) << *status << " " << child.Stderr();
  EXPECT_EQ(child.Stdout(), "");
  // Still open here: the caller's end goes only when the caller closes it.
  EXPECT_EQ(write(report[1], "+", 1), 1);
  // The read loop below ends at end of file, which comes once no write end is left. The child's
  // went with its exit; without this close the last read would block.
  close(report[1]);
  close(leaky);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  EXPECT_EQ(got, "to-three\n+");
}

TEST(ChildProcess, ChildThatIgnoresItsStdinCostsNoSignalHere) {
  // GIO ignores SIGPIPE in a GTK process; black-box tests run without it.
  struct DefaultSigpipe {
    // With the default action, a SIGPIPE raised by feeding the child would kill this test process.
    // Declared before the child, the guard is destroyed after it and so restores the old handler
    // last.
    void (*old)(int) = signal(SIGPIPE, SIG_DFL);
    ~DefaultSigpipe() { signal(SIGPIPE, old); }
  } default_sigpipe;
  // More than a pipe holds, to a child that never reads it.
  ChildProcess child(
      ChildOptions{.argv = {"true"}, .stdin_data = std::string(1 << 20, 'x')});
  std::optional<ExitStatus> status = child.WaitForExit(seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Succeeded()) << *status;
}

TEST(ChildProcess, CapturesLargeOutputWithoutBlockingTheChild) {
  // Far more than a pipe holds: a child whose stderr is not drained would
  // block and never end.
  const std::string line = "a line long enough to fill the pipe quickly\n";
  // Each line is 44 bytes with its newline, so the whole output is 4000 * 44 + 4 = 176,004 bytes,
  // against 65,536 in a default Linux pipe.
  ChildProcess child({"sh", "-c",
                      "i=0; while [ $i -lt 4000 ]; do printf '" +
                          line.substr(0, line.size() - 1) +
                          "\\n' >&2; i=$((i+1)); done; echo end >&2"});
  ASSERT_TRUE(child.WaitForExit(seconds(20)));
  std::string expected;
  for (int i = 0; i < 4000; ++i) expected += line;
  EXPECT_EQ(child.Stderr(), expected + "end\n");
}

TEST(ChildProcess, WaitForExitReturnsWhileADescendantKeepsStderrOpen) {
  // The background sleep inherits stderr and keeps it open; the child itself
  // has ended, and what it wrote must be there at once.
  ChildProcess child(
      ChildOptions{.argv = {"sh", "-c", "echo started >&2; sleep 30 & echo $!"},
                   .stdout_mode = Stdio::kCapture});
  const auto start = std::chrono::steady_clock::now();
  std::optional<ExitStatus> status = child.WaitForExit(seconds(10));
  const auto took = std::chrono::steady_clock::now() - start;
  // The shell printed the sleep's pid from $!. It is killed before the assertions, since a failing
  // ASSERT returns at once and would leave it running.
  const pid_t sleeper = std::stoi(child.Stdout());
  kill(sleeper, SIGKILL);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Succeeded());
  EXPECT_EQ(child.Stderr(), "started\n");
  EXPECT_LT(took, seconds(5));
}

TEST(ChildProcess, TimeoutLeavesItRunningAndDestructorEndsIt) {
  pid_t pid;
  {
    ChildProcess child({"sleep", "30"});
    pid = child.pid();
    EXPECT_FALSE(child.WaitForExit(milliseconds(200)));
    EXPECT_TRUE(child.Running());
    EXPECT_FALSE(child.status());
  }
  // An unreaped child would still count as alive, so the destructor must have reaped it too.
  EXPECT_FALSE(PidAlive(pid));
}

TEST(ChildProcess, TerminateFallsBackToSigkill) {
  ChildProcess child(ChildOptions{
      .argv = {"sh", "-c",
               "trap '' TERM; echo ready; while :; do sleep 1; done"},
      .stdout_mode = Stdio::kCapture});
  // Until "ready" appears the trap may not be set, and an early SIGTERM would end the shell and be
  // reported instead of SIGKILL.
  ASSERT_TRUE(
      PollUntil([&] { return child.Stdout() == "ready\n"; }, seconds(5)));
  ExitStatus status = child.Terminate(milliseconds(300));
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGKILL);
}

TEST(ChildProcess, ProgramThatCannotRunThrows) {
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
  EXPECT_THROW(ChildProcess({"no-such-program-anywhere-in-path"}),
               std::runtime_error);
}

TEST(ChildProcess, RunGivesOutputAndKillsAfterTimeout) {
  RunResult ok = RunProgram({"sh", "-c", "echo out; echo err >&2; exit 4"});
  ASSERT_TRUE(ok.status);
  EXPECT_EQ(ok.status->code, 4);
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");
  EXPECT_FALSE(ok.Succeeded());

  RunResult slow = RunProgram({"sleep", "30"}, milliseconds(200));
  EXPECT_FALSE(slow.status);
}

TEST(Environment, WithAndWithoutVariables) {
  // Names match whole: removing A drops A=1 but leaves AB=2 and A2=4. Setting B takes out B=3 and
  // puts the new entry at the end, its value keeping the second equals sign.
  std::vector<std::string> env = {"A=1", "AB=2", "B=3", "A2=4"};
  EXPECT_EQ(WithoutVariables(env, {"A"}),
            (std::vector<std::string>{"AB=2", "B=3", "A2=4"}));
  EXPECT_EQ(WithVariable(env, "B", "x=y"),
            (std::vector<std::string>{"A=1", "AB=2", "A2=4", "B=x=y"}));
}

}  // namespace
}  // namespace testsupport
