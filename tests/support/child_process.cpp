#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::vector<const char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<const char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

// What GSubprocess leaves to the caller, done in the child between fork and
// exec (async-signal-safe calls only): the death signal, no core files, and
// the signal mask and SIGPIPE of a fresh process.
struct ChildSetup {
  int death_signal;
  pid_t parent;
  int pid_fd;  // where the child writes its own pid

  static void Run(gpointer data) {
    const auto* setup = static_cast<const ChildSetup*>(data);
    const pid_t self = getpid();
    if (write(setup->pid_fd, &self, sizeof self) != sizeof self) _exit(127);
    prctl(PR_SET_PDEATHSIG, setup->death_signal);
    // The parent may have gone before the death signal was armed.
    if (getppid() != setup->parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  }
};

// The launcher flag for one output stream; inheriting is the default.
int OutputFlag(Stdio mode, GSubprocessFlags null_flag,
               GSubprocessFlags pipe_flag) {
  switch (mode) {
    case Stdio::kNull:
      return null_flag;
    case Stdio::kInherit:
      return G_SUBPROCESS_FLAGS_NONE;
    case Stdio::kCapture:
      return pipe_flag;
  }
  return G_SUBPROCESS_FLAGS_NONE;
}

// The descriptor under a pipe that GSubprocess made, taken over from its
// stream (nullptr: -1).
int TakeFd(GInputStream* stream) {
  if (!stream) return -1;
  g_unix_input_stream_set_close_fd(G_UNIX_INPUT_STREAM(stream), FALSE);
  return g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream));
}
int TakeFd(GOutputStream* stream) {
  if (!stream) return -1;
  g_unix_output_stream_set_close_fd(G_UNIX_OUTPUT_STREAM(stream), FALSE);
  return g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(stream));
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ExitStatus ExitStatus::FromWaitStatus(int wait_status) {
  ExitStatus status;
  if (WIFEXITED(wait_status)) {
    status.exited = true;
    status.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    status.signal = WTERMSIG(wait_status);
    status.core_dumped = WCOREDUMP(wait_status);
  }
  return status;
}

std::string ExitStatus::ToString() const {
  std::ostringstream out;
  if (exited) {
    out << "exit code " << code;
  } else {
    out << "signal " << signal << " (" << strsignal(signal) << ")";
    if (core_dumped) out << " (core dumped)";
  }
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  return out << status.ToString();
}

// Feeds the child's stdin and reads its stdout/stderr on a thread of its
// own, so a chatty child never blocks on a full pipe.
class ChildProcess::OutputPump {
 public:
  OutputPump(int stdin_fd, std::string stdin_data, int stdout_fd, int stderr_fd)
      : stdin_fd_(stdin_fd),
        stdin_data_(std::move(stdin_data)),
        fds_{stdout_fd, stderr_fd} {
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) throw std::runtime_error(Errno("eventfd"));
    for (int fd : {stdin_fd_, fds_[0], fds_[1]}) {
      if (fd >= 0) SetNonBlocking(fd);
    }
    thread_ = std::thread([this] { Loop(); });
  }

  ~OutputPump() { Stop(); }

  // Reads what is already in the pipes, then stops. Descendants of the
  // child (a web engine's helper processes) may keep the pipes open long
  // after the child itself has gone; what they write later is not wanted.
  void Stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
    thread_.join();
    CloseFd(stdin_fd_);
    CloseFd(fds_[0]);
    CloseFd(fds_[1]);
    CloseFd(stop_fd_);
  }

  std::string Output(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_[index];
  }

 private:
  void Loop() {
    // A child that ends without reading its stdin must cost an EPIPE here,
    // not a SIGPIPE that ends the whole test process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t written = 0;
    if (stdin_fd_ >= 0 && stdin_data_.empty()) CloseFd(stdin_fd_);
    for (;;) {
      pollfd polls[4];
      int n = 0;
      polls[n++] = {stop_fd_, POLLIN, 0};
      if (stdin_fd_ >= 0) polls[n++] = {stdin_fd_, POLLOUT, 0};
      for (int i = 0; i < 2; ++i) {
        if (fds_[i] >= 0) polls[n++] = {fds_[i], POLLIN, 0};
      }
      if (n == 1) return;  // everything closed
      if (poll(polls, n, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const bool stopping = polls[0].revents != 0;
      if (stdin_fd_ >= 0 && !stopping) {
        ssize_t w = write(stdin_fd_, stdin_data_.data() + written,
                          stdin_data_.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) ||
            written == stdin_data_.size()) {
          CloseFd(stdin_fd_);
        }
      }
      for (int i = 0; i < 2; ++i) Drain(i);
      if (stopping) return;
    }
  }

  // Reads fds_[index] until it would block; closes it at end of file.
  void Drain(int index) {
    int& fd = fds_[index];
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t r = read(fd, buffer, sizeof buffer);
      if (r > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_[index].append(buffer, static_cast<std::size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return;
      CloseFd(fd);  // end of file or error
      return;
    }
  }

  int stdin_fd_;
  std::string stdin_data_;
  int fds_[2];
  int stop_fd_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string output_[2];
};

ChildProcess::ChildProcess(std::vector<std::string> argv)
    : ChildProcess(ChildOptions{.argv = std::move(argv)}) {}

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.argv.empty()) throw std::invalid_argument("empty argv");
  int flags = OutputFlag(options.stdout_mode, G_SUBPROCESS_FLAGS_STDOUT_SILENCE,
                         G_SUBPROCESS_FLAGS_STDOUT_PIPE) |
              OutputFlag(options.stderr_mode, G_SUBPROCESS_FLAGS_STDERR_SILENCE,
                         G_SUBPROCESS_FLAGS_STDERR_PIPE);
  if (options.stdin_data) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(GSubprocessFlags(flags));
  if (options.env) {
    std::vector<const char*> envp = CStrings(*options.env);
    g_subprocess_launcher_set_environ(launcher,
                                      const_cast<gchar**>(envp.data()));
  }
  if (options.pass_fd >= 0) {
    // The launcher closes what it is given; the caller keeps its own.
    const int copy = fcntl(options.pass_fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
      g_object_unref(launcher);
      throw std::runtime_error(Errno("dup"));
    }
    g_subprocess_launcher_take_fd(launcher, copy, 3);
  }
  // GSubprocess names the child only until GLib has reaped it, which for a
  // child that ends at once can be before spawnv returns; so the child
  // tells its pid itself. The write end sits above the descriptors the
  // launcher puts in place, and GLib leaves it open until the exec.
  int pid_pipe[2];
  if (pipe2(pid_pipe, O_CLOEXEC) != 0) {
    g_object_unref(launcher);
    throw std::runtime_error(Errno("pipe"));
  }
  const int pid_writer = fcntl(pid_pipe[1], F_DUPFD_CLOEXEC, 64);
  close(pid_pipe[1]);
  if (pid_writer < 0) {
    close(pid_pipe[0]);
    g_object_unref(launcher);
    throw std::runtime_error(Errno("dup"));
  }
  ChildSetup setup{options.death_signal, getpid(), pid_writer};
  g_subprocess_launcher_set_child_setup(launcher, &ChildSetup::Run, &setup,
                                        nullptr);
  std::vector<const char*> argv = CStrings(options.argv);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  close(pid_writer);
  pid_t child_pid = -1;
  const bool told =
      process_ && read(pid_pipe[0], &child_pid, sizeof child_pid) ==
                      static_cast<ssize_t>(sizeof child_pid);
  close(pid_pipe[0]);
  if (!process_) {
    const std::string message = "cannot run " + options.argv[0] + ": " +
                                (error ? error->message : "unknown error");
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  if (!told || child_pid <= 0) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
    throw std::runtime_error("cannot run " + options.argv[0] +
                             ": the child did not tell its pid");
  }
  pid_ = child_pid;

  const int in = TakeFd(g_subprocess_get_stdin_pipe(process_));
  const int out = TakeFd(g_subprocess_get_stdout_pipe(process_));
  const int err = TakeFd(g_subprocess_get_stderr_pipe(process_));
  if (in >= 0 || out >= 0 || err >= 0) {
    try {
      pump_ = std::make_unique<OutputPump>(in, options.stdin_data.value_or(""),
                                           out, err);
    } catch (...) {
      for (int fd : {in, out, err}) {
        if (fd >= 0) close(fd);
      }
      Kill();
      throw;
    }
  }
}

ChildProcess::~ChildProcess() {
  if (!status_) Terminate();
  pump_.reset();
  g_object_unref(process_);
}

void ChildProcess::Reaped() {
  // Returns at once: the child has been reaped.
  g_subprocess_wait(process_, nullptr, nullptr);
  status_ = ExitStatus::FromWaitStatus(g_subprocess_get_status(process_));
  if (pump_) pump_->Stop();
}

bool ChildProcess::Running() {
  if (status_) return false;
  // GLib reaps the child on a thread of its own and forgets its id then.
  if (g_subprocess_get_identifier(process_)) return true;
  Reaped();
  return false;
}

std::optional<ExitStatus> ChildProcess::WaitForExit(
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

ExitStatus ChildProcess::Terminate(std::chrono::milliseconds grace) {
  if (Running()) {
    g_subprocess_send_signal(process_, SIGTERM);
    if (!WaitForExit(grace)) return Kill();
  }
  return *status_;
}

ExitStatus ChildProcess::Kill() {
  if (Running()) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    Reaped();
  }
  return *status_;
}

std::string ChildProcess::Stdout() const {
  return pump_ ? pump_->Output(0) : std::string();
}

std::string ChildProcess::Stderr() const {
  return pump_ ? pump_->Output(1) : std::string();
}

RunResult RunProgram(std::vector<std::string> argv,
                     std::chrono::milliseconds timeout) {
  ChildProcess child(ChildOptions{.argv = std::move(argv),
                                  .stdout_mode = Stdio::kCapture,
                                  .stderr_mode = Stdio::kCapture});
  RunResult result;
  result.status = child.WaitForExit(timeout);
  if (!result.status) child.Kill();
  result.out = child.Stdout();
  result.err = child.Stderr();
  return result;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> WithoutVariables(
    std::vector<std::string> env, const std::vector<std::string>& names) {
  std::erase_if(env, [&](const std::string& entry) {
    for (const std::string& name : names) {
      if (entry.size() > name.size() &&
          entry.compare(0, name.size(), name) == 0 &&
          entry[name.size()] == '=') {
        return true;
      }
    }
    return false;
  });
  return env;
}

std::vector<std::string> WithVariable(std::vector<std::string> env,
                                      const std::string& name,
                                      const std::string& value) {
  env = WithoutVariables(std::move(env), {name});
  env.push_back(name + "=" + value);
  return env;
}

}  // namespace testsupport
