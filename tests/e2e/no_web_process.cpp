// Preloaded into the program under test: the engine's page process ends
// before it has told the program that it runs; every other process of the
// tree is left alone.
#include <unistd.h>

#include <cerrno>  // program_invocation_short_name
#include <cstring>

namespace {

__attribute__((constructor)) void EndThePageProcess() {
  if (std::strcmp(program_invocation_short_name, "WebKitWebProcess") == 0)
    _exit(127);
}

}  // namespace
