#include "units/web/sandbox_failure.h"

#include <glib.h>

#include <cstdio>
#include <string_view>

#include "units/web/clean_text.h"

namespace units::web {
namespace {

// Where Debian's engine runs them from (its build names the paths).
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// The engine's own switch: "1" runs pages unsandboxed (any other value
// leaves the sandbox on, seen on 2.50.6).
constexpr const char* kSandboxOff = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// What the sandbox printed, made fit to show; its reason is on the last
// line it wrote.
std::string LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  if (start != std::string_view::npos) text.remove_prefix(start + 1);
  return CleanText(text, 300);
}

struct Failure {
  bool missing;      // a program of the sandbox is not installed
  std::string what;  // in the sandbox's own words
};

std::optional<Failure> TrySandbox() {
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE))
    return Failure{true, std::string(kBubblewrap) + ": not installed"};
  // The namespaces and mounts of the engine's page process that a system
  // can refuse; bubblewrap adds the user namespace itself when not root.
  const char* argv[] = {kBubblewrap,
                        "--die-with-parent",
                        "--unshare-pid",
                        "--unshare-net",
                        "--unshare-uts",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "--",
                        "true",
                        nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, &err, &status, &error);
  std::string said = err ? err : "";
  g_free(err);
  if (!ran) {
    Failure failure{
        false,
        CleanText(std::string(kBubblewrap) + ": " + error->message, 300)};
    g_error_free(error);
    return failure;
  }
  if (!g_spawn_check_wait_status(status, &error)) {
    Failure failure{
        false, said.empty() ? std::string(error->message) : LastLine(said)};
    g_error_free(error);
    return failure;
  }
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr &&
      !g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) {
    return Failure{true, std::string(kDbusProxy) + ": not installed"};
  }
  return std::nullopt;
}

std::string Report(const Failure& failure) {
  std::string text =
      "网页沙箱无法启动，所以程序不能显示网页。\n\n"
      "本程序的网页只在沙箱（bubblewrap）里运行，看不到您主目录里的文档和密钥。"
      "沙箱报告：\n" +
      failure.what + "\n\n管理员可以：\n";
  if (failure.missing) {
    text += "1. 安装沙箱的程序：sudo apt install bubblewrap xdg-dbus-proxy。\n";
  } else {
    text +=
        "1. 允许普通用户创建用户命名空间（user namespace），例如 "
        "sysctl user.max_user_namespaces=10000；"
        "在 Ubuntu 24.04 上再用 AppArmor 配置文件允许 bwrap 使用用户命名空间。"
        "容器里要允许容器创建用户命名空间。\n";
  }
  text +=
      "2. 明知风险时不用沙箱运行：启动前设置环境变量 "
      "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1。"
      "这样网页能读写您能读写的所有文件，网页引擎的一个漏洞就会把它们交给恶意网"
      "页。";
  return text;
}

}  // namespace

std::optional<std::string> SandboxFailureReport() {
  if (g_strcmp0(g_getenv(kSandboxOff), "1") == 0) return std::nullopt;
  const std::optional<Failure> failure = TrySandbox();
  if (!failure) return std::nullopt;
  std::string report = Report(*failure);
  std::fprintf(stderr, "autorefresh: %s\n", report.c_str());
  return report;
}

}  // namespace units::web
