// Preloaded into the program under test: the engine's page process never
// gets as far as telling the program that it runs. It ends at once, or,
// with NO_WEB_PROCESS_HANG=1, hangs until the program has gone. Every other
// process of the tree is left alone.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>  // program_invocation_short_name
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void StopThePageProcess() {
  if (std::strcmp(program_invocation_short_name, "WebKitWebProcess") != 0)
    return;
  const char* hang = std::getenv("NO_WEB_PROCESS_HANG");
  if (hang == nullptr || std::strcmp(hang, "1") != 0) _exit(127);
  // Not left behind: the engine does not end a process it never heard from.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(127);
  for (;;) pause();
}

}  // namespace
