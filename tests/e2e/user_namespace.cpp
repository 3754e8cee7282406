// Runs a program as a user without privileges, in a user namespace of its
// own, so that the program meets what a desktop user's session gives it
// whoever runs the test:
//
//   user_namespace [--no-more-namespaces] PROGRAM [ARG...]
//
// The program keeps this process's id (it is exec'd, not forked), so a test
// finds its windows by it. Inside, its user and group are 1000, mapped to
// whoever ran this; it has no capabilities. With --no-more-namespaces the
// namespace allows no user namespace below it, as a system that refuses
// unprivileged user namespaces does; nothing outside the namespace changes.
// Exits with 125 when this machine gives it no user namespace at all.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr unsigned kInsideId = 1000;

bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

constexpr int kNoNamespace = 125;

[[noreturn]] void Fail(const char* what, int code = 126) {
  std::fprintf(stderr, "user_namespace: %s: %s\n", what, std::strerror(errno));
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool no_more = false;
  if (argc > 1 && std::string_view(argv[1]) == "--no-more-namespaces") {
    no_more = true;
    first = 2;
  }
  if (first >= argc) {
    std::fputs(
        "usage: user_namespace [--no-more-namespaces] PROGRAM [ARG...]\n",
        stderr);
    return 2;
  }
  const unsigned outer_uid = getuid();
  const unsigned outer_gid = getgid();
  if (unshare(CLONE_NEWUSER) != 0) Fail("unshare", kNoNamespace);
  // A process writes its own maps only for its own ids, which is all this
  // needs: the one id inside stands for whoever ran the test.
  const std::string self = "/proc/self/";
  if (!WriteFile(self + "setgroups", "deny")) Fail("setgroups");
  if (!WriteFile(self + "uid_map", std::to_string(kInsideId) + " " +
                                       std::to_string(outer_uid) + " 1")) {
    Fail("uid_map");
  }
  if (!WriteFile(self + "gid_map", std::to_string(kInsideId) + " " +
                                       std::to_string(outer_gid) + " 1")) {
    Fail("gid_map");
  }
  // The limit holds for every namespace below this one. Still allowed here:
  // the namespace's maker has every capability within it until exec.
  if (no_more && !WriteFile("/proc/sys/user/max_user_namespaces", "0")) {
    Fail("max_user_namespaces");
  }
  // A user other than 0 inside loses every capability at exec.
  execv(argv[first], argv + first);
  Fail("exec");
}
