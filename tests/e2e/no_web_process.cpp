// Preloaded into the program under test: the engine's page process never
// gets as far as telling the program that it runs. It ends at once, or,
// with NO_WEB_PROCESS_HANG=1, hangs until the program has gone. Every other
// process of the tree is left alone.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>  // program_invocation_short_name
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Whether process 1 of this process's namespace is bubblewrap's.
bool UnderSandbox() {
  char name[16] = {};
  const int fd = open("/proc/1/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, name, sizeof name - 1);
  close(fd);
  return n >= 5 && std::strncmp(name, "bwrap", 5) == 0;
}

__attribute__((constructor)) void StopThePageProcess() {
  if (std::strcmp(program_invocation_short_name, "WebKitWebProcess") != 0)
    return;
  const char* hang = std::getenv("NO_WEB_PROCESS_HANG");
  if (hang == nullptr || std::strcmp(hang, "1") != 0) _exit(127);
  // Not left behind: the engine does not end a process it never heard from.
  // In the sandbox the parent is the sandbox's own first process, which
  // takes every process of its namespace with it when it goes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1 && !UnderSandbox()) _exit(127);
  for (;;) pause();
}

}  // namespace
