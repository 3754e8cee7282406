#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Looks a program up in PATH the way execvp would, before fork: the child
// of a threaded process should do no more than exec.
std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir;
    candidate.append("/").append(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int read = -1;
  int write = -1;
  void Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe2"));
    read = fds[0];
    write = fds[1];
  }
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Pipe() {
    Close(read);
    Close(write);
  }
};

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
    Pipe::Close(stdin_fd_);
    Pipe::Close(fds_[0]);
    Pipe::Close(fds_[1]);
    Pipe::Close(stop_fd_);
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
    if (stdin_fd_ >= 0 && stdin_data_.empty()) Pipe::Close(stdin_fd_);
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
          Pipe::Close(stdin_fd_);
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
      Pipe::Close(fd);  // end of file or error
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
  std::string program = ResolveProgram(options.argv[0]);
  std::vector<std::string> env_strings =
      options.env ? *options.env : CurrentEnvironment();
  std::vector<char*> argv = CStrings(options.argv);
  std::vector<char*> envp = CStrings(env_strings);

  Pipe in, out, err, exec_report;
  if (options.stdin_data) in.Open();
  if (options.stdout_mode == Stdio::kCapture) out.Open();
  if (options.stderr_mode == Stdio::kCapture) err.Open();
  exec_report.Open();
  const int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (dev_null < 0) throw std::runtime_error(Errno("/dev/null"));
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) {
    close(dev_null);
    throw std::runtime_error(Errno("fork"));
  }
  if (pid == 0) {
    // Child: async-signal-safe calls only, up to exec.
    prctl(PR_SET_PDEATHSIG, options.death_signal);
    if (getppid() != parent) _exit(127);
    auto place = [&](int fd, int target) {
      if (fd == target) {
        fcntl(fd, F_SETFD, 0);
      } else {
        dup2(fd, target);
      }
    };
    place(in.read >= 0 ? in.read : dev_null, 0);
    switch (options.stdout_mode) {
      case Stdio::kNull:
        place(dev_null, 1);
        break;
      case Stdio::kInherit:
        break;
      case Stdio::kCapture:
        place(out.write, 1);
        break;
    }
    switch (options.stderr_mode) {
      case Stdio::kNull:
        place(dev_null, 2);
        break;
      case Stdio::kInherit:
        break;
      case Stdio::kCapture:
        place(err.write, 2);
        break;
    }
    // Keep the exec report pipe (close-on-exec) above every other one.
    int report = fcntl(exec_report.write, F_DUPFD_CLOEXEC, 100);
    int first_closed = 3;
    if (options.pass_fd >= 0) {
      place(options.pass_fd, 3);
      first_closed = 4;
    }
    if (report < 0) _exit(127);
    close_range(first_closed, report - 1, 0);
    close_range(report + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execve(program.c_str(), argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] ssize_t n = write(report, &error, sizeof error);
    _exit(127);
  }

  close(dev_null);
  Pipe::Close(exec_report.write);
  Pipe::Close(in.read);
  Pipe::Close(out.write);
  Pipe::Close(err.write);
  pid_ = pid;

  int exec_errno = 0;
  ssize_t r;
  do {
    r = read(exec_report.read, &exec_errno, sizeof exec_errno);
  } while (r < 0 && errno == EINTR);
  if (r == static_cast<ssize_t>(sizeof exec_errno)) {
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    pid_ = -1;
    throw std::runtime_error("cannot run " + program + ": " +
                             std::strerror(exec_errno));
  }

  if (options.stdin_data || out.read >= 0 || err.read >= 0) {
    try {
      pump_ = std::make_unique<OutputPump>(
          in.write, options.stdin_data.value_or(""), out.read, err.read);
    } catch (...) {
      Kill();
      throw;
    }
    in.write = out.read = err.read = -1;  // the pump owns them now
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) Terminate();
  pump_.reset();
}

void ChildProcess::Reaped(int wait_status) {
  status_ = ExitStatus::FromWaitStatus(wait_status);
  if (pump_) pump_->Stop();
}

bool ChildProcess::Running() {
  if (status_ || pid_ <= 0) return false;
  int wait_status = 0;
  pid_t r = waitpid(pid_, &wait_status, WNOHANG);
  if (r == pid_) {
    Reaped(wait_status);
    return false;
  }
  return true;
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
    kill(pid_, SIGTERM);
    if (!WaitForExit(grace)) return Kill();
  }
  return *status_;
}

ExitStatus ChildProcess::Kill() {
  if (Running()) {
    kill(pid_, SIGKILL);
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    Reaped(wait_status);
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
