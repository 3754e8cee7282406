// The page runs sandboxed, as the program's processes show it in /proc:
// every page process (the main view's, a page's own window's, the one made
// after the first was killed) has a seccomp filter and a mount namespace of
// its own, and a file in the home folder is not in its view of the file
// system, while the page loads and the refresh goes on. As this test's own
// user and as a user without privileges. Where the system refuses the user
// namespaces the sandbox needs, the program says so in its error box and
// shows no page; the engine's own variable runs it knowingly unsandboxed.
// On a Wayland desktop the page processes start as quietly as the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"
#include "tests/support/process_tree.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs the program as a user without privileges in a user namespace of its
// own; with --no-more-namespaces that namespace allows none below it.
constexpr const char* kUserNamespace = USER_NAMESPACE_BINARY;
constexpr const char* kPageProcess = "WebKitWebProces";
constexpr const char* kSecret = "secret-of-the-user.txt";

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `field` in /proc/PID/status, "" when it cannot be read.
std::string StatusField(pid_t pid, const std::string& field) {
  std::istringstream status(Slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "";
}

std::string MountNamespace(pid_t pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", error)
      .string();
}

// Whether `path` is in the file system as process `pid` sees it.
bool Sees(pid_t pid, const fs::path& path) {
  std::error_code error;
  return fs::exists(
      fs::path("/proc/" + std::to_string(pid) + "/root") / path.relative_path(),
      error);
}

// Whether the helper can make a user namespace here at all (a container
// may give the test none, as it gives the program none).
bool NamespacesForTheTest() {
  const testsupport::RunResult r =
      testsupport::RunProgram({kUserNamespace, "/bin/true"});
  return !r.status || r.status->code != 125;
}

std::vector<pid_t> PageProcesses(pid_t program) {
  std::vector<pid_t> pids;
  for (const auto& p : testsupport::Named(
           testsupport::ProcessTree(program, false), kPageProcess)) {
    pids.push_back(p.pid);
  }
  return pids;
}

struct Confinement {
  std::string seccomp;
  bool own_mounts = false;
  bool sees_secret = true;
};

class Sandbox : public RunningProgram,
                public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    const std::string how = GetParam();
    if (how == "WithoutPrivileges") {
      if (!NamespacesForTheTest())
        GTEST_SKIP() << "no user namespace for the test on this machine";
      Start({}, kUserNamespace, {kProgram});
    } else {
      Start();
    }
    secret_ = program_->home() / kSecret;
    std::ofstream(secret_) << "the user's own\n";
  }

  Confinement Of(pid_t page) {
    return {StatusField(page, "Seccomp"),
            MountNamespace(page) != MountNamespace(program_->pid()) &&
                !MountNamespace(page).empty(),
            Sees(page, secret_)};
  }

  // Every page process of the program now, each confined; gives them.
  std::set<pid_t> ExpectAllConfined(const std::string& when) {
    std::set<pid_t> seen;
    for (pid_t page : PageProcesses(program_->pid())) {
      const Confinement c = Of(page);
      // Read again: a process that ended meanwhile reads as nothing.
      if (c.seccomp.empty() && kill(page, 0) != 0) continue;
      seen.insert(page);
      EXPECT_EQ(c.seccomp, "2")
          << when << ": page process " << page << " has no seccomp filter";
      EXPECT_TRUE(c.own_mounts)
          << when << ": page process " << page << " shares the program's "
          << MountNamespace(program_->pid());
      EXPECT_FALSE(c.sees_secret)
          << when << ": page process " << page << " sees " << secret_;
    }
    EXPECT_FALSE(seen.empty()) << when << ": no page process; " << Describe();
    return seen;
  }

  fs::path secret_;
};

// A page that opens a window of its own once it has loaded, once.
constexpr char kOpener[] = R"(<!doctype html><title>opener</title>
<p>opener</p><script>
if (!sessionStorage.getItem("opened")) {
  sessionStorage.setItem("opened", "1");
  window.open("/opened", "_blank", "width=300,height=200");
}
</script>)";

TEST_P(Sandbox, EveryPageProcessIsConfinedAndTheRefreshGoesOn) {
  server_.SetPage("/page", "<!doctype html><title>p</title><p>shown</p>");
  server_.SetPage("/opener", kOpener);
  server_.SetPage("/opened", "<!doctype html><title>w</title><p>window</p>");
  // The control: the file is there for the program itself.
  ASSERT_TRUE(Sees(program_->pid(), secret_)) << secret_;

  const TimePoint refreshed = steady_clock::now();
  StartRefreshing("/page", "300");
  ASSERT_GE(WaitForLoads(3, refreshed).size(), 3u) << Describe();
  const std::set<pid_t> first = ExpectAllConfined("main view");

  // A page's own window.
  const TimePoint opened_since = steady_clock::now();
  ASSERT_TRUE(Click(kAddressBox));
  ASSERT_TRUE(Paste(Address("/opener")));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        return LoadsSince(opened_since, "/opened") >= 1 &&
               x_.WindowsOfPid(program_->pid()).size() >= 2;
      },
      kWindowTimeout, milliseconds(50)))
      << "the page's window did not open; " << Describe();
  ExpectAllConfined("with a page's window");

  // The page process killed: the next one is confined too, and the refresh
  // goes on in it.
  for (pid_t page : PageProcesses(program_->pid())) kill(page, SIGKILL);
  const TimePoint killed = steady_clock::now();
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        for (pid_t page : PageProcesses(program_->pid())) {
          if (!first.contains(page) && kill(page, 0) == 0) return true;
        }
        return false;
      },
      seconds(10), milliseconds(50)))
      << "no new page process after the kill; " << Describe();
  ASSERT_GE(WaitForLoads(3, killed, seconds(10)).size(), 3u) << Describe();
  const std::set<pid_t> after = ExpectAllConfined("after the kill");
  for (pid_t page : after) EXPECT_FALSE(first.contains(page)) << page;

  ExpectEscapeEndsProgram();
}

INSTANTIATE_TEST_SUITE_P(As, Sandbox,
                         testing::Values("ThisUser", "WithoutPrivileges"),
                         [](const auto& info) { return info.param; });

class NoUserNamespaces : public RunningProgram {
 protected:
  void SetUp() override {
    if (!NamespacesForTheTest())
      GTEST_SKIP() << "no user namespace for the test on this machine";
  }
};

// The system refuses the user namespaces the sandbox needs: the error box
// says so in the window's language, with what an administrator can do; no
// page process runs and no page is asked for; OK ends the program with -1.
TEST_F(NoUserNamespaces, TheErrorBoxSaysWhyAndNoPageRuns) {
  server_.SetPage("/page", "<!doctype html><p>shown</p>");
  program_ = std::make_unique<testsupport::ProgramUnderTest>(
      kUserNamespace,
      testsupport::ProgramUnderTest::Options{
          .args = {"--no-more-namespaces", kProgram},
          .extra_env = {"http_proxy=" + server_.Origin(),
                        "HTTP_PROXY=" + server_.Origin(), "no_proxy=",
                        "NO_PROXY=", "GIO_USE_PROXY_RESOLVER=libproxy"}});
  // The error box: a window of the program captioned with its name.
  std::optional<testsupport::XWindowId> box;
  bool unconfined_page = false;
  testsupport::PollUntil(
      [&] {
        for (pid_t page : PageProcesses(program_->pid())) {
          if (StatusField(page, "Seccomp") == "0") unconfined_page = true;
        }
        for (testsupport::XWindowId w : x_.WindowsOfPid(program_->pid())) {
          if (x_.Caption(w) == "autorefresh") box = w;
        }
        return box.has_value() || !program_->process().Running();
      },
      kWindowTimeout, milliseconds(20));
  ASSERT_TRUE(box) << "no error box; " << Describe();
  const std::string said = program_->Stderr();
  EXPECT_NE(said.find("网页沙箱无法启动"), std::string::npos) << said;
  // What failed, in the sandbox's own words, and both ways out.
  EXPECT_NE(said.find("bwrap: "), std::string::npos) << said;
  EXPECT_NE(said.find("user.max_user_namespaces"), std::string::npos) << said;
  EXPECT_NE(said.find("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"),
            std::string::npos)
      << said;
  EXPECT_FALSE(unconfined_page) << "a page process ran without the sandbox";
  EXPECT_TRUE(PageProcesses(program_->pid()).empty());
  EXPECT_EQ(server_.PageRequestsSeen(), 0u) << "a page was asked for";

  x_.SetInputFocus(*box);
  ASSERT_TRUE(x_.WaitForFocusWithin(*box, seconds(5)));
  ASSERT_TRUE(testsupport::PressKey("Return"));
  const std::optional<ExitStatus> status = program_->WaitForExit(kExitTimeout);
  ASSERT_TRUE(status) << "the program did not end after the box";
  EXPECT_TRUE(status->exited) << *status;
  EXPECT_EQ(status->code, 255) << *status;
}

// The administrator's knowing way out works: with the engine's variable the
// page loads, unconfined, and the refresh goes on.
TEST_F(NoUserNamespaces, TheEnginesVariableRunsThePageUnsandboxed) {
  server_.SetPage("/page", "<!doctype html><p>shown</p>");
  Start({"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"}, kUserNamespace,
        {"--no-more-namespaces", kProgram});
  const TimePoint refreshed = steady_clock::now();
  StartRefreshing("/page", "300");
  ASSERT_GE(WaitForLoads(3, refreshed).size(), 3u) << Describe();
  const std::vector<pid_t> pages = PageProcesses(program_->pid());
  ASSERT_FALSE(pages.empty()) << Describe();
  for (pid_t page : pages) EXPECT_EQ(StatusField(page, "Seccomp"), "0");
  ExpectEscapeEndsProgram();
}

// A Wayland desktop: the program reaches it through Xwayland, and so do its
// page processes, sandboxed or not, whatever GDK_BACKEND says; none of
// them opens a Wayland connection of its own, where GDK finds no seat and
// warns at every start.
struct Desktop {
  const char* name;
  std::vector<std::string> env;
};

void PrintTo(const Desktop& d, std::ostream* out) { *out << d.name; }

class OnWayland : public testing::TestWithParam<Desktop> {};

TEST_P(OnWayland, PageProcessesStartQuietly) {
  testsupport::TempDir runtime("autorefresh-wl");
  std::filesystem::permissions(runtime.path(), fs::perms::owner_all);
  std::vector<std::string> env =
      testsupport::IsolatedEnvironment(runtime.path() / "home", std::nullopt);
  env = testsupport::WithVariable(std::move(env), "XDG_RUNTIME_DIR",
                                  runtime.path().string());
  testsupport::ChildProcess weston(testsupport::ChildOptions{
      .argv = {"weston", "--backend=headless-backend.so", "--xwayland",
               "--width=1024", "--height=768", "--idle-time=0",
               "--socket=autorefresh-test"},
      .env = env});
  const std::string mark = "xserver listening on display :";
  std::string display;
  testsupport::PollUntil(
      [&] {
        const std::string err = weston.Stderr();
        const std::size_t at = err.find(mark);
        if (at == std::string::npos) return false;
        display =
            ":" + std::to_string(std::atoi(err.c_str() + at + mark.size()));
        return true;
      },
      seconds(20));
  ASSERT_FALSE(display.empty()) << weston.Stderr();
  ASSERT_TRUE(fs::exists(runtime.path() / "autorefresh-test"))
      << "no Wayland socket; " << weston.Stderr();

  testsupport::HttpServer server;
  std::vector<std::string> extra = {
      "http_proxy=" + server.Origin(),
      "HTTP_PROXY=" + server.Origin(),
      "no_proxy=",
      "NO_PROXY=",
      "GIO_USE_PROXY_RESOLVER=libproxy",
      "XDG_RUNTIME_DIR=" + runtime.path().string(),
      "WAYLAND_DISPLAY=autorefresh-test"};
  extra.insert(extra.end(), GetParam().env.begin(), GetParam().env.end());
  testsupport::ProgramUnderTest program(
      kProgram, {.display = display, .extra_env = extra});
  // The start page is asked for through the proxy once a page process runs.
  ASSERT_TRUE(
      testsupport::PollUntil([&] { return server.PageRequestsSeen() > 0; },
                             kWindowTimeout, milliseconds(20)))
      << Describe(program);
  ASSERT_FALSE(PageProcesses(program.pid()).empty()) << Describe(program);
  // Time for a page process's late warnings.
  std::this_thread::sleep_for(seconds(1));
  const std::string said = program.Stderr();
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("gdk_seat"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OnWayland,
    testing::Values(
        Desktop{"Sandboxed", {}},
        Desktop{"SandboxedAskedForWayland", {"GDK_BACKEND=wayland"}},
        Desktop{"Unsandboxed", {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"}},
        Desktop{"UnsandboxedAskedForWayland",
                {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
                 "GDK_BACKEND=wayland"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
