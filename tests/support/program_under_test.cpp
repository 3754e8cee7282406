/*
 * Starts a program in a throwaway home directory, with an environment rebuilt from this process's
 * own. The ProgramUnderTest constructor makes its TempDir first, because IsolatedEnvironment
 * creates the XDG directories inside it and points the variables at them. Extra entries from the
 * options are laid over that result before a ChildProcess gets it. WaitForWindow then polls the X
 * server for a window of that process.
 */
#include "tests/support/program_under_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With neither, the prefix "autorefresh-home" gives
  // "/tmp/autorefresh-home-XXXXXX".
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, which is why the pattern is a mutable
  // string and path_ is set only afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Helper processes of a program that just ended may still be writing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code error;
    // The error_code overloads report failure without throwing, as a destructor must not throw. A
    // file written during the walk can make the removal fail; 20 tries 50 ms apart allow about a
    // second, after which the directory is left behind.
    std::filesystem::remove_all(path_, error);
    if (!error && !std::filesystem::exists(path_, error)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> IsolatedEnvironment(
    const std::filesystem::path& home,
    const std::optional<std::string>& display) {
  // Inherited values go first, so that each name added below occurs once. Names with no
  // replacement, such as WAYLAND_DISPLAY and AT_SPI_BUS_ADDRESS, stay unset. Proxy variables are
  // removed in both spellings, since programs differ in which they read.
  std::vector<std::string> env =
      WithoutVariables(CurrentEnvironment(), {"DISPLAY",
                                              "WAYLAND_DISPLAY",
                                              "WAYLAND_SOCKET",
                                              "GDK_BACKEND",
                                              "HOME",
                                              "XDG_CACHE_HOME",
                                              "XDG_CONFIG_HOME",
                                              "XDG_DATA_HOME",
                                              "XDG_STATE_HOME",
                                              "XDG_RUNTIME_DIR",
                                              "DBUS_SESSION_BUS_ADDRESS",
                                              "AT_SPI_BUS_ADDRESS",
                                              "NO_AT_BRIDGE",
                                              "GSETTINGS_BACKEND",
                                              "GIO_USE_VFS",
                                              "GIO_USE_PROXY_RESOLVER",
                                              "http_proxy",
                                              "https_proxy",
                                              "no_proxy",
                                              "HTTP_PROXY",
                                              "HTTPS_PROXY",
                                              "NO_PROXY",
                                              "all_proxy",
                                              "ALL_PROXY"});
  const std::filesystem::path runtime = home / "runtime";
  for (const char* dir : {"cache", "config", "data", "state", "runtime"}) {
    std::filesystem::create_directories(home / dir);
  }
  // create_directories leaves the mode to the umask, while a runtime directory is expected to be
  // open to its owner only.
  chmod(runtime.c_str(), 0700);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_STATE_HOME=" + (home / "state").string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                (runtime / "no-bus").string());
  env.push_back("NO_AT_BRIDGE=1");
  // Settings live in the program's memory, so it neither reads nor changes those of the user
  // running the tests.
  env.push_back("GSETTINGS_BACKEND=memory");
  env.push_back("GIO_USE_VFS=local");
  // The built-in start page names a public host: send everything but
  // loopback to a proxy port where nothing listens, so that no name lookup
  // or connection leaves the machine.
  env.push_back("GIO_USE_PROXY_RESOLVER=libproxy");
  env.push_back("http_proxy=http://127.0.0.1:9");
  env.push_back("https_proxy=http://127.0.0.1:9");
  // Loopback is exempt from the dead proxy, so a test's own server can still be reached.
  env.push_back("no_proxy=127.0.0.1,localhost");
  if (display) env.push_back("DISPLAY=" + *display);
  return env;
}

ProgramUnderTest::ProgramUnderTest(const std::string& binary)
    : ProgramUnderTest(binary, Options()) {}

ProgramUnderTest::ProgramUnderTest(const std::string& binary, Options options)
    : home_("autorefresh-home") {
  std::optional<std::string> display;
  // An explicit display wins over $DISPLAY. If neither exists, the variable stays removed, just as
  // with without_display.
  if (!options.without_display) {
    if (options.display) {
      display = options.display;
    } else if (const char* d = std::getenv("DISPLAY")) {
      display = d;
    }
  }
  std::vector<std::string> env = IsolatedEnvironment(home_.path(), display);
  for (const std::string& entry : options.extra_env) {
    // Only the first '=' separates: "A=b=c" sets A to "b=c". Without one, substr(0, npos) takes
    // the whole entry as the name and the value is empty. Even HOME can be replaced here.
    const std::size_t eq = entry.find('=');
    env = WithVariable(std::move(env), entry.substr(0, eq),
                       eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  process_ = std::make_unique<ChildProcess>(
      ChildOptions{.argv = std::move(argv),
                   .env = std::move(env),
                   .stderr_mode = Stdio::kCapture});
}

std::optional<XWindowId> ProgramUnderTest::WaitForWindow(
    XConnection& x, std::chrono::milliseconds timeout) {
  std::optional<XWindowId> window;
  // The result of PollUntil is not needed: an empty `window` stands for a timeout and for an ended
  // program alike. Windows are looked up before the process is checked, so one found in the last
  // pass is still returned.
  PollUntil(
      [&] {
        auto windows = x.WindowsOfPid(pid());
        if (!windows.empty()) window = windows.front();
        // A program that has ended will not show a window any more.
        return window.has_value() || !process_->Running();
      },
      timeout, std::chrono::milliseconds(5));
  return window;
}

}  // namespace testsupport
