// The program as a screen reader hears it. The test runs a session bus of
// its own, the program joins the accessibility bus that the bus starts
// (at-spi-bus-launcher), and the test reads the program's tree over AT-SPI
// with libatspi, the client library screen readers are built on: each
// unit's role, name and description, and what a focus event tells.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/child_process.h"
#include "tests/support/clipboard.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/main_loop.h"
#include "tests/support/program_under_test.h"
#include "tests/support/session_bus.h"
#include "tests/support/x11_query.h"
#include "units/gobject.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ProgramUnderTest;
// libatspi delivers its events on the default main context.
using testsupport::PumpUntil;
using testsupport::SessionBus;
using testsupport::XConnection;
using testsupport::XWindowId;
using units::GObjectPtr;

constexpr const char* kBinary = e2e::kProgram;
using e2e::kWindowTimeout;

constexpr const char* kAddressHint = "此处填写或粘贴预刷新网址";
constexpr const char* kIntervalHint = "此处填写刷新间隔（毫秒）";

// The program's own identifiers for its units, which no listener should hear.
constexpr const char* kRoleIdentifiers[] = {
    "mainWindow",  "refreshTimer", "stopButton",   "refreshButton",
    "intervalBox", "addressBox",   "captionTimer", "webView"};

std::string Take(gchar* text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// What a screen reader reads of one object.
struct Heard {
  std::string role;  // AT-SPI's role name: "push button", "text"...
  std::string name;
  std::string description;
  std::string parent_role;
};

std::ostream& operator<<(std::ostream& out, const Heard& h) {
  return out << "[" << h.role << "] \"" << h.name << "\" (\"" << h.description
             << "\") in [" << h.parent_role << "]";
}

Heard Read(AtspiAccessible* object, const std::string& parent_role = "") {
  return {Take(atspi_accessible_get_role_name(object, nullptr)),
          Take(atspi_accessible_get_name(object, nullptr)),
          Take(atspi_accessible_get_description(object, nullptr)), parent_role};
}

std::string TextOf(AtspiAccessible* object) {
  GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
  if (!text) return "<no text>";
  return Take(atspi_text_get_text(text.get(), 0, -1, nullptr));
}

// Every object below `object`, parents before children. The page's own
// tree is read only a few levels deep: its document is what matters here.
void Walk(AtspiAccessible* object, const std::string& parent_role, int depth,
          std::vector<Heard>& heard) {
  Heard self = Read(object, parent_role);
  heard.push_back(self);
  if (depth > 12) return;
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count && i < 50; ++i) {
    GObjectPtr<AtspiAccessible> child(
        atspi_accessible_get_child_at_index(object, i, nullptr));
    if (child) Walk(child.get(), self.role, depth + 1, heard);
  }
}

class ScreenReader : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // What this client allocates is not checked for leaks; the program it
    // reads is. A one-byte block from g_malloc was reported once in this
    // process, in a full sanitized run at -j15: its stack ends in g_malloc
    // (the libraries below keep no frame pointers), so no suppression can
    // name it, and 40 runs of the test alone with full stacks did not show
    // it again.
    __lsan_disable();
#endif
    bus_ = new SessionBus();
    if (bus_->address().empty()) return;
    // The client finds the accessibility bus through this session bus (or
    // the X root window of the test's own server).
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    atspi_init();
  }
  static void TearDownTestSuite() {
    atspi_exit();
    delete bus_;
    bus_ = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }

  void SetUp() override {
    ASSERT_FALSE(bus_->address().empty())
        << "no session bus: " << bus_->Stderr();
    program_.emplace(kBinary, ProgramUnderTest::Options{
                                  .extra_env = {"DBUS_SESSION_BUS_ADDRESS=" +
                                                    bus_->address(),
                                                "NO_AT_BRIDGE=0"}});
    std::optional<XWindowId> window =
        program_->WaitForWindow(x_, kWindowTimeout);
    ASSERT_TRUE(window) << "no window; " << program_->Stderr();
    window_ = *window;
    // The program's application object, once it holds its window's frame.
    ASSERT_TRUE(PumpUntil([&] { return FindApplication(); }, seconds(15)))
        << "the program never joined the accessibility bus; "
        << program_->Stderr();
  }

  void TearDown() override {
    app_.reset();
    if (program_) {
      testsupport::PressKey("Escape");
      program_->WaitForExit(seconds(10));
    }
  }

  bool FindApplication() {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
      GObjectPtr<AtspiAccessible> app(
          atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!app || atspi_accessible_get_process_id(app.get(), nullptr) !=
                      guint(program_->pid()))
        continue;
      if (atspi_accessible_get_child_count(app.get(), nullptr) < 1) continue;
      app_ = std::move(app);
      return true;
    }
    return false;
  }

  std::vector<Heard> Tree() {
    std::vector<Heard> heard;
    Walk(app_.get(), "", 0, heard);
    return heard;
  }

  static SessionBus* bus_;
  XConnection x_;
  std::optional<ProgramUnderTest> program_;
  XWindowId window_ = 0;
  GObjectPtr<AtspiAccessible> app_;
};

SessionBus* ScreenReader::bus_ = nullptr;

std::string Describe(const std::vector<Heard>& tree) {
  std::string out;
  for (const Heard& h : tree) out += "\n  " + testing::PrintToString(h);
  return out;
}

TEST_F(ScreenReader, HearsEachUnitInChineseWithTheBoxesHints) {
  struct Expected {
    const char* role;
    const char* name;
    const char* description;
  };
  const Expected units[] = {
      {"push button", "刷新", ""},
      {"push button", "停止", ""},
      {"text", "网址", kAddressHint},
      {"text", "刷新间隔（毫秒）", kIntervalHint},
      {"panel", "网页", ""},
  };
  std::vector<Heard> tree;
  // The tree fills in while the page loads; every unit is there at once.
  PumpUntil(
      [&] {
        tree = Tree();
        return std::any_of(tree.begin(), tree.end(), [](const Heard& h) {
          return h.role == "document web" && h.parent_role == "scroll pane";
        });
      },
      seconds(10));
  for (const Expected& e : units) {
    const auto n = std::count_if(tree.begin(), tree.end(), [&](const Heard& h) {
      return h.role == e.role && h.name == e.name &&
             h.description == e.description;
    });
    EXPECT_EQ(n, 1) << "[" << e.role << "] \"" << e.name << "\" (\""
                    << e.description << "\"), heard:" << Describe(tree);
  }
  // The frame carries the caption; the page's document sits in the view's
  // host and speaks for the page itself.
  ASSERT_FALSE(tree.size() < 2) << Describe(tree);
  EXPECT_EQ(tree[1].role, "frame") << Describe(tree);
  EXPECT_TRUE(tree[1].name == "111111" || tree[1].name.starts_with("第五课"))
      << tree[1];
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const Heard& h) {
    return h.role == "document web";
  })) << Describe(tree);
  // Internal identifiers reach nobody.
  for (const Heard& h : tree) {
    for (const char* id : kRoleIdentifiers) {
      EXPECT_EQ(h.name.find(id), std::string::npos) << h;
      EXPECT_EQ(h.description.find(id), std::string::npos) << h;
    }
  }
}

// A focus event as a screen reader takes it: read the moment it arrives.
struct FocusLog {
  std::vector<Heard> heard;
  std::vector<std::string> texts;  // each box's text at that moment
};

void OnFocus(AtspiEvent* event, void* data) {
  auto* log = static_cast<FocusLog*>(data);
  if (event->detail1 == 1 && event->source) {
    log->heard.push_back(Read(event->source));
    log->texts.push_back(TextOf(event->source));
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

TEST_F(ScreenReader, FocusOnAnEmptiedBoxStillTellsItsHint) {
  FocusLog log;
  GObjectPtr<AtspiEventListener> listener(
      atspi_event_listener_new(&OnFocus, &log, nullptr));
  ASSERT_TRUE(atspi_event_listener_register(
      listener.get(), "object:state-changed:focused", nullptr));

  const struct {
    const char* how;
    std::function<testing::AssertionResult()> act;
    const char* name;
    const char* description;
  } steps[] = {
      {"click into the address box",
       [&] { return testsupport::ClickAt(x_, window_, 200, 416); }, "网址",
       kAddressHint},
      {"Tab", [] { return testsupport::PressKey("Tab"); }, "刷新间隔（毫秒）",
       kIntervalHint},
  };
  for (const auto& step : steps) {
    log = {};
    ASSERT_TRUE(step.act()) << step.how;
    ASSERT_TRUE(PumpUntil(
        [&] {
          return std::any_of(log.heard.begin(), log.heard.end(),
                             [](const Heard& h) { return h.role == "text"; });
        },
        seconds(10)))
        << "no focus event on a box after " << step.how;
    const auto at =
        std::find_if(log.heard.begin(), log.heard.end(),
                     [](const Heard& h) { return h.role == "text"; });
    EXPECT_EQ(at->name, step.name) << step.how;
    EXPECT_EQ(at->description, step.description) << step.how;
    // The box has emptied itself by then: the hint is only in the
    // description.
    EXPECT_EQ(log.texts[at - log.heard.begin()], "") << step.how;
  }
  atspi_event_listener_deregister(listener.get(),
                                  "object:state-changed:focused", nullptr);
}

TEST_F(ScreenReader, ThePageShownNamesTheDocument) {
  testsupport::HttpServer server;
  server.SetPage("/duty", "<title>值班表</title><p>今天</p>");
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 200, 416));
  const std::string url = server.Url("/duty");
  ASSERT_TRUE(testsupport::TypeText(url.substr(url.find("127."))));
  std::vector<Heard> tree;
  EXPECT_TRUE(PumpUntil(
      [&] {
        tree = Tree();
        return std::any_of(tree.begin(), tree.end(), [](const Heard& h) {
          return h.role == "document web" && h.name == "值班表";
        });
      },
      seconds(15)))
      << Describe(tree);
}

}  // namespace

namespace {

// What a screen reader is told of the program's notice: that it is shown
// or hidden, and the names it is given, in order.
struct NoticeLog {
  std::vector<std::string> told;  // "shown NAME", "hidden NAME", "named NAME"
};

void OnNoticeEvent(AtspiEvent* event, void* data) {
  auto* log = static_cast<NoticeLog*>(data);
  if (event->source) {
    const Heard h = Read(event->source);
    if (h.role == "notification") {
      const std::string type = event->type ? event->type : "";
      if (type.find("showing") != std::string::npos)
        log->told.push_back((event->detail1 ? "shown " : "hidden ") + h.name);
      else
        log->told.push_back("named " + h.name);
    }
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

TEST_F(ScreenReader, HearsTheNoticeOnceAsItComesAndOnceAsItGoes) {
  auto server = std::make_unique<testsupport::HttpServer>();
  const std::uint16_t port = server->port();
  server->SetPage("/duty", "<title>值班表</title><p>今天</p>");
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 200, 416));
  ASSERT_TRUE(
      testsupport::TypeText("127.0.0.1:" + std::to_string(port) + "/duty"));
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<Heard> tree = Tree();
        return std::any_of(tree.begin(), tree.end(), [](const Heard& h) {
          return h.role == "document web" && h.name == "值班表";
        });
      },
      seconds(15)));
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 492, 416));
  ASSERT_TRUE(testsupport::TypeText("300"));
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 464, 452));

  NoticeLog log;
  GObjectPtr<AtspiEventListener> listener(
      atspi_event_listener_new(&OnNoticeEvent, &log, nullptr));
  const char* kEvents[] = {"object:state-changed:showing",
                           "object:property-change:accessible-name"};
  for (const char* type : kEvents)
    ASSERT_TRUE(atspi_event_listener_register(listener.get(), type, nullptr));
  const auto shown = [&] {
    return std::count_if(
        log.told.begin(), log.told.end(),
        [](const std::string& t) { return t.starts_with("shown "); });
  };

  // The server goes; ten ticks or so without an answer.
  server.reset();
  ASSERT_TRUE(PumpUntil([&] { return shown() > 0; }, seconds(10)))
      << "nothing told; " << program_->Stderr();
  testsupport::PumpFor(milliseconds(3000));
  const std::vector<std::string> outage = log.told;
  EXPECT_EQ(shown(), 1) << testing::PrintToString(outage);
  ASSERT_FALSE(outage.empty());
  EXPECT_NE(outage.back().find("服务器拒绝了连接"), std::string::npos)
      << testing::PrintToString(outage);
  for (const std::string& t : outage)
    EXPECT_EQ(t.find("刷新已恢复"), std::string::npos) << t;

  // It comes back; the notice goes, and says so once.
  log.told.clear();
  server = std::make_unique<testsupport::HttpServer>(port);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::any_of(
            log.told.begin(), log.told.end(),
            [](const std::string& t) { return t.starts_with("hidden "); });
      },
      seconds(10)));
  testsupport::PumpFor(milliseconds(2000));
  EXPECT_EQ(std::count_if(log.told.begin(), log.told.end(),
                          [](const std::string& t) {
                            return t.find("刷新已恢复") != std::string::npos &&
                                   !t.starts_with("hidden ");
                          }),
            1)
      << testing::PrintToString(log.told);
  EXPECT_EQ(shown(), 0) << testing::PrintToString(log.told);
  for (const char* type : kEvents)
    atspi_event_listener_deregister(listener.get(), type, nullptr);
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 520, 452));
}

namespace {

// Every text below `object`: a document's text lies in its paragraphs.
void Texts(AtspiAccessible* object, int depth, std::string& out) {
  const std::string text = TextOf(object);
  if (text != "<no text>") out += text + "\n";
  if (depth > 12) return;
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count && i < 200; ++i) {
    GObjectPtr<AtspiAccessible> child(
        atspi_accessible_get_child_at_index(object, i, nullptr));
    if (child) Texts(child.get(), depth + 1, out);
  }
}

// The first object below `object` with `role` and, when given, `name`.
GObjectPtr<AtspiAccessible> Find(AtspiAccessible* object,
                                 const std::string& role,
                                 const std::string& name = {}, int depth = 0) {
  const Heard heard = Read(object);
  if (heard.role == role && (name.empty() || heard.name == name))
    return GObjectPtr<AtspiAccessible>(
        static_cast<AtspiAccessible*>(g_object_ref(object)));
  if (depth > 12) return {};
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count && i < 50; ++i) {
    GObjectPtr<AtspiAccessible> child(
        atspi_accessible_get_child_at_index(object, i, nullptr));
    if (!child) continue;
    if (auto found = Find(child.get(), role, name, depth + 1)) return found;
  }
  return {};
}

}  // namespace

// A board behind a password: the screen reader hears the address in the
// notice and on the program's page with its user name and without its
// password, while the address box keeps what the reader typed.
TEST_F(ScreenReader, ThePasswordInTheAddressIsNeverSpoken) {
  auto server = std::make_unique<testsupport::HttpServer>();
  server->SetPage("/duty", "<title>值班表</title><p>今天</p>");
  const std::string port = std::to_string(server->port());
  const std::string typed = "alice:s3cret@127.0.0.1:" + port + "/duty";
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 200, 416));
  // Pasted, not typed: each key would load a part of it.
  auto clip = std::make_unique<testsupport::ClipboardText>(typed);
  ASSERT_TRUE(testsupport::PressKey("ctrl+v"));
  ASSERT_TRUE(PumpUntil(
      [&] { return bool(Find(app_.get(), "document web", "值班表")); },
      seconds(15)))
      << Describe(Tree());
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 492, 416));
  ASSERT_TRUE(testsupport::TypeText("300"));
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 464, 452));

  // The server goes: the notice names the address it failed for.
  server.reset();
  std::string notice;
  ASSERT_TRUE(PumpUntil(
      [&] {
        GObjectPtr<AtspiAccessible> found = Find(app_.get(), "notification");
        notice = found ? Read(found.get()).name : "";
        return !notice.empty();
      },
      seconds(10)))
      << Describe(Tree());
  EXPECT_NE(notice.find("http://alice@127.0.0.1:" + port + "/duty"),
            std::string::npos)
      << notice;
  EXPECT_EQ(notice.find("s3cret"), std::string::npos) << notice;
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 520, 452));

  // The address box keeps the password the reader typed.
  GObjectPtr<AtspiAccessible> box = Find(app_.get(), "text", "网址");
  ASSERT_TRUE(box) << Describe(Tree());
  EXPECT_EQ(TextOf(box.get()), typed);

  // A first load that fails: the program's page names the address alike.
  ASSERT_TRUE(testsupport::ClickAt(x_, window_, 200, 416));
  const std::string other = "bob:hunter2@127.0.0.1:" + port + "/gone";
  clip = std::make_unique<testsupport::ClipboardText>(other);
  ASSERT_TRUE(testsupport::PressKey("ctrl+v"));
  GObjectPtr<AtspiAccessible> page;
  ASSERT_TRUE(PumpUntil(
      [&] {
        page = Find(app_.get(), "document web", "无法打开这个页面");
        return bool(page);
      },
      seconds(15)))
      << Describe(Tree());
  std::string text;
  ASSERT_TRUE(PumpUntil(
      [&] {
        text.clear();
        Texts(page.get(), 0, text);
        return text.find("127.0.0.1:" + port + "/gone") != std::string::npos;
      },
      seconds(5)))
      << text;
  EXPECT_NE(text.find("http://bob@127.0.0.1:" + port + "/gone"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(TextOf(box.get()), other);
}
