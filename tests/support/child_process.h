// Child processes for tests: start a binary with an argv array and an
// environment (no shell), wait for it with a timeout, capture its output,
// and never leave it running. Started and reaped by GLib's GSubprocess;
// the output is read as it comes, on a thread of this file's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct _GSubprocess;  // NOLINT(bugprone-reserved-identifier): GSubprocess

namespace testsupport {

// How a child process ended.
struct ExitStatus {
  bool exited = false;       // ended through exit(); `code` holds its code
  int code = 0;              // 0..255
  int signal = 0;            // the signal that killed it when !exited
  bool core_dumped = false;  // only when killed by a signal

  static ExitStatus FromWaitStatus(int wait_status);
  bool Succeeded() const { return exited && code == 0; }
  std::string ToString() const;  // "exit code 0", "signal 11 (core dumped)"
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

enum class Stdio {
  kNull,     // /dev/null
  kInherit,  // the test's own descriptor
  kCapture,  // a pipe read into a string (Stdout()/Stderr())
};

struct ChildOptions {
  // argv[0] is the program; without a '/' it is looked up in PATH.
  std::vector<std::string> argv{};
  // "NAME=value" entries; nullopt passes on this process's environment.
  std::optional<std::vector<std::string>> env{};
  // Written to the child's standard input, which is then closed; without it
  // standard input is /dev/null.
  std::optional<std::string> stdin_data{};
  Stdio stdout_mode = Stdio::kNull;
  Stdio stderr_mode = Stdio::kCapture;
  // A descriptor of this process handed to the child as its descriptor 3
  // (e.g. for Xvfb -displayfd 3); -1 for none. Every other descriptor above
  // 2 is closed in the child.
  int pass_fd = -1;
  // Sent to the child when the thread that started it ends, so a crashed
  // test leaves nothing behind.
  int death_signal = SIGKILL;
};

// One child process. Starting it throws std::runtime_error when the binary
// cannot be run. The destructor ends a child that still runs (SIGTERM, then
// SIGKILL) and reaps it. Not thread-safe except Stdout()/Stderr().
// The child gets RLIMIT_CORE 0: a crash shows as a signal, without a core file.
class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // True while the child has not ended (reaps it when it has).
  bool Running();
  // The exit status once the child has ended and been reaped.
  const std::optional<ExitStatus>& status() const { return status_; }

  // Waits up to `timeout` for the child to end; nullopt if it still runs.
  // Once it has ended, Stdout() and Stderr() hold all it wrote.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);

  // SIGTERM, and SIGKILL when the child has not ended after `grace`.
  ExitStatus Terminate(
      std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // SIGKILL at once.
  ExitStatus Kill();

  // What the child wrote so far (Stdio::kCapture only).
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  class OutputPump;
  // Takes the status once GLib has reaped the child.
  void Reaped();

  _GSubprocess* process_ = nullptr;  // owned
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::unique_ptr<OutputPump> pump_;
};

// Result of RunProgram().
struct RunResult {
  std::optional<ExitStatus> status;  // nullopt: killed after the timeout
  std::string out;
  std::string err;
  bool Succeeded() const { return status && status->Succeeded(); }
};

// Runs a program to its end, capturing stdout and stderr; kills it after
// `timeout`.
RunResult RunProgram(
    std::vector<std::string> argv,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();
// `env` without the variables named in `names`.
std::vector<std::string> WithoutVariables(
    std::vector<std::string> env, const std::vector<std::string>& names);
// `env` with NAME set to `value` (replacing an earlier entry).
std::vector<std::string> WithVariable(std::vector<std::string> env,
                                      const std::string& name,
                                      const std::string& value);

}  // namespace testsupport
