// Hostile pages met by the timed refresh: the program is set reloading a
// harmless page every 300 ms, then the server starts answering that address
// with a page that misbehaves. Whatever the page does, the caption keeps
// changing, the reloads keep coming, no dialog shows, the windows stay few
// and Escape ends the program with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"
#include "tests/support/process_tree.h"
#include "tests/support/x11_query.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testsupport::HttpResponse;
using testsupport::HttpServer;
using testsupport::XConnection;

// How long the reloads are watched after the hostile page came. A page that
// holds the engine's web process keeps it for two seconds, after which the
// program ends the process and loads anew: a reload every few seconds, the
// latest at most kLatest before the end of the span.
constexpr auto kHostileSpan = milliseconds(8000);
constexpr auto kLatest = milliseconds(5000);
constexpr auto kLateGrace = milliseconds(4000);
// Mapped top-level windows the program may have at any time: its own and
// the few of a page's new windows it keeps. A page that opens a hundred
// windows on every reload must not get anywhere near this.
constexpr std::size_t kMaxWindows = 12;

// The address the refresh timer reloads; its query tells the timer's loads
// from the page's own (redirects, new windows, reports).
constexpr std::string_view kTimed = "/hostile?timer";

// ---- Top-level windows on the test's X server ----

struct TopLevels {
  std::size_t count = 0;             // mapped, not override-redirect
  std::vector<std::string> dialogs;  // how each dialog-like window showed
  // Windows stacked over the main window and overlapping it.
  std::vector<std::string> covering;
  // Captions with control or bidirectional characters, or too long.
  std::vector<std::string> raw_captions;
};

// A caption as the program may show one: no control, line-break or
// bidirectional formatting characters, at most 200 characters.
bool CleanCaption(const std::string& caption) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    const auto byte = static_cast<unsigned char>(caption[i]);
    if ((byte & 0xc0) != 0x80) ++characters;
    if (byte < 0x20 || byte == 0x7f) return false;
    // U+0080..U+009F, U+061C, U+200E/F, U+2028..U+202E, U+2066..U+2069
    const std::string_view rest = std::string_view(caption).substr(i);
    for (std::string_view bad :
         {"\xc2\x80", "\xc2\x85", "\xc2\x9b", "\xd8\x9c", "\xe2\x80\x8e",
          "\xe2\x80\x8f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaa",
          "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",
          "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"})
      if (rest.starts_with(bad)) return false;
  }
  return characters <= 200;
}

// Every mapped top-level window of the display (the test's own Xvfb, where
// only the program and perhaps a window manager run): dialogs are windows
// typed as one or transient for another. `main` is the main window's
// top-level (its frame under a window manager).
TopLevels ReadTopLevels(XConnection& x, ::Window main) {
  Display* d = x.display();
  TopLevels result;
  ::Window root_return = 0;
  ::Window parent_return = 0;
  ::Window* list = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, x.root(), &root_return, &parent_return, &list, &count))
    return result;
  const Atom dialog_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XWindowAttributes main_at{};
  bool main_seen = false;
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window w = list[i];
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) continue;
    if (w == main) {
      main_seen = true;
      main_at = attributes;
      result.count += attributes.map_state == IsViewable;
      continue;
    }
    if (attributes.override_redirect || attributes.map_state != IsViewable)
      continue;
    ++result.count;
    // A frame holds its client one level down.
    std::optional<std::string> caption = x.Caption(w);
    if (!caption) {
      ::Window r = 0, p = 0, *inner = nullptr;
      unsigned int n = 0;
      if (XQueryTree(d, w, &r, &p, &inner, &n)) {
        for (unsigned int j = 0; j < n && !caption; ++j)
          caption = x.Caption(inner[j]);
        if (inner) XFree(inner);
      }
    }
    if (caption && !CleanCaption(*caption))
      result.raw_captions.push_back(caption->substr(0, 60));
    if (main_seen && attributes.x < main_at.x + main_at.width &&
        main_at.x < attributes.x + attributes.width &&
        attributes.y < main_at.y + main_at.height &&
        main_at.y < attributes.y + attributes.height) {
      result.covering.push_back("window " + std::to_string(w) + " at " +
                                std::to_string(attributes.x) + "," +
                                std::to_string(attributes.y) + " " +
                                std::to_string(attributes.width) + "x" +
                                std::to_string(attributes.height));
    }
    ::Window transient_for = 0;
    if (XGetTransientForHint(d, w, &transient_for) && transient_for != 0) {
      result.dialogs.push_back("window " + std::to_string(w) +
                               " transient for " +
                               std::to_string(transient_for));
    }
    if (auto types = x.Longs(w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
      if (std::find(types->begin(), types->end(), dialog_atom) !=
          types->end()) {
        result.dialogs.push_back("window " + std::to_string(w) +
                                 " of dialog type");
      }
    }
  }
  if (list) XFree(list);
  x.Sync();
  return result;
}

// ---- The pages ----

// A harmless page, served at the timer's address until the hostile one
// takes its place.
constexpr char kHarmless[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>harmless</title></head>
<body><p>harmless</p></body></html>
)";

// Each hostile page first reports that its script runs: a synchronous
// request, so that it goes out whatever the script does next.
constexpr char kReport[] = R"(<script>
function report(what) {
  const request = new XMLHttpRequest();
  request.open("GET", "/ran?" + what, false);
  try { request.send(); } catch (e) {}
}
</script>
)";

std::string Page(std::string_view title, std::string_view body) {
  return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">") +
         "<title>" + std::string(title) + "</title>" + kReport +
         "</head><body>" + std::string(body) + "</body></html>\n";
}

HttpResponse Redirect(std::string location) {
  HttpResponse r;
  r.status = 302;
  r.content_type = "text/plain";
  r.headers = {{"Location", std::move(location)}};
  return r;
}

struct HostileCase {
  const char* name;
  // Serves the hostile page at /hostile (and what it needs besides).
  std::function<void(HttpServer&)> serve;
  // The page did its thing: at least `count` requests of `path`.
  const char* proof_path;
  std::size_t proof_count;
  // Kill the program's web processes whenever /hostile is asked for.
  bool crash_web_process = false;
  // Clicks into the view while the page is shown: a page may ask before it
  // is left only once the user has touched it.
  bool click_view = false;
  // Under openbox, which gives the focus to windows as they map and honours
  // what a window asks of its stacking.
  bool window_manager = false;
  // Once the page's window shows, the user clicks into it, then into the
  // address box and gives the timer's address again: from then on the keys
  // are the main window's.
  bool pick_page_window = false;
  // Each page window that shows is asked for the focus once, as a task bar
  // asks the window manager for it when the user picks its entry.
  bool task_bar_asks = false;
  // How far the program's own memory may grow over its size at the start,
  // in MB; 0: a loose bound that only a gross leak crosses.
  std::uint64_t own_growth_mb = 0;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const HostileCase kCases[] = {
    {"AlertLoop",
     [](HttpServer& s) {
       // The report goes out only once the first alert has been answered:
       // an alert that the engine drew inside the view would wait for a
       // click, and no dialog window would show either.
       s.SetPage("/hostile", Page("alert", R"(<script>
alert("first");
report("alert");
for (;;) alert("again");
</script>)"));
     },
     "/ran", 1},
    {"LeavePageQuestion",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("leave", R"(<p>stay</p><script>
report("leave");
addEventListener("beforeunload", (event) => {
  navigator.sendBeacon("/asked");
  event.preventDefault();
  event.returnValue = "Stay?";
  return "Stay?";
});
</script>)"));
     },
     "/asked", 1, false, true},
    {"HundredNewWindows",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("open", R"(<script>
report("open");
for (let i = 0; i < 100; i++) window.open("/popup?" + i, "_blank");
</script>)"));
     },
     "/popup", 100},
    {"EndlessRedirect",
     [](HttpServer& s) {
       s.SetPage("/hostile", Redirect("/loop"));
       s.SetPage("/loop", Redirect("/hostile?again"));
     },
     "/loop", 5},
    {"EndlessScriptRedirect",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("script redirect", R"(<script>
report("jump");
location.replace("/hostile?jump" + Math.random());
</script>)"));
     },
     "/ran", 5},
    {"NeverFinishesLoading",
     [](HttpServer& s) {
       HttpResponse r;
       // Enough for the engine to start parsing before the end.
       r.body = Page("slow", "<!--" + std::string(4096, ' ') +
                                 R"(--><script>report("slow");</script><p>)");
       // Without its end tags, so that the parser waits for more.
       r.body.erase(r.body.rfind("</body>"));
       r.never_ends = true;
       s.SetPage("/hostile", r);
     },
     "/ran", 1},
    {"FiftyMegabytes",
     [](HttpServer& s) {
       HttpResponse r;
       r.body =
           "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<title>big</title>" +
           std::string(kReport) +
           "<script>report(\"big\");</script></head><body>\n";
       r.filler = "<p>" + std::string(1017, 'x') + "</p>\n";  // 1 KiB
       r.filler_count = 50 * std::uint64_t{1024};
       s.SetPage("/hostile", r);
     },
     "/ran", 1},
    {"WindowEveryLoadClosingItself",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("one more window", R"(<script>
report("window");
window.open("/closing?" + Math.random(), "_blank", "width=4000,height=4000");
</script>)"));
       // Its title with an escape, a bell, a right-to-left override and a
       // megabyte of text.
       s.SetPage("/closing", Page("closing", R"(<script>
document.title = "\u001b[31m\u0007\u202eevil " + "x".repeat(1 << 20);
setTimeout(() => window.close(), 200);
</script>)"));
     },
     "/closing", 5, false, false, true},
    {"FullScreenOnTheReadersClick",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("full screen", R"(<script>
report("full screen");
window.open("/screen?" + Math.random(), "_blank");
</script>)"));
       s.SetPage("/screen", Page("screen", R"(<script>
function take() {
  if (document.fullscreenEnabled)
    document.documentElement.requestFullscreen().catch(() => {});
  setTimeout(() => window.close(), 1000);
}
addEventListener("mousedown", take);
addEventListener("keydown", take);
</script>)"));
     },
     "/screen", 5, false, true, true},
    {"WindowsOpenWindowsToAnyDepth",
     [](HttpServer& s) {
       // Once a run: a chain of windows, each opened by the one before, at
       // once or a while after its page has loaded, deeper than the windows
       // the program keeps.
       s.SetPage("/hostile", Page("opener", R"(<script>
report("opener");
if (!localStorage.getItem("chain")) {
  localStorage.setItem("chain", "started");
  window.open("/chain?1", "_blank");
}
</script>)"));
       s.SetPage("/chain", Page("chain", R"(<script>
const depth = Number(location.search.slice(1));
const next = () => window.open("/chain?" + (depth + 1), "_blank");
if (depth < 12) {
  if (depth % 2) next();
  else addEventListener("load", () => setTimeout(next, 400));
}
</script>)"));
     },
     "/chain", 12},
    {"KeysComeBackWithoutAWindowManager",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("picked", R"(<script>
report("picked");
if (!localStorage.getItem("picked")) {
  localStorage.setItem("picked", "opened");
  window.open("/picked", "_blank");
}
</script>)"));
       // A page that wants the keys, and tells of each it gets.
       s.SetPage("/picked", Page("keys", R"(<input autofocus><script>
addEventListener("keydown", (event) => fetch("/typed?" + event.key));
fetch("/shown");
</script>)"));
     },
     "/shown", 1, false, false, false, true},
    {"ATaskBarAsksForThePagesWindow",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("asked for", R"(<script>
report("asked for");
window.open("/asked?" + Math.random(), "_blank");
</script>)"));
       s.SetPage("/asked",
                 Page("asked", R"(<script>fetch("/shown");</script>)"));
     },
     "/shown", 3, false, false, true, false, true},
    {"HugeAddressesInTheHistory",
     [](HttpServer& s) {
       s.SetPage("/hostile", Page("history", R"(<script>
report("history");
const big = "x".repeat(1536 * 1024);
let n = 0;
setInterval(() => {
  history.pushState(null, "", "?" + n + big);
  document.title = n++ + big;
}, 10);
</script>)"));
     },
     "/ran", 1, false, false, false, false, false, 64},
    {"HugeStatesInTheHistory",
     [](HttpServer& s) {
       // Through the functions of a frame of its own too, and as a map, a
       // buffer and a string.
       s.SetPage("/hostile", Page("states", R"(<iframe></iframe><script>
report("states");
const big = "x".repeat(1536 * 1024);
const push = frames[0].History.prototype.pushState;
let n = 0;
setInterval(() => {
  const kind = n % 3;
  const state = kind === 0 ? {big} : kind === 1 ? new Map([[n, big]])
      : new Uint8Array(1536 * 1024).buffer;
  try { push.call(history, state, "", "?" + n); } catch (e) {}
  try { history.pushState(state, "", "?" + n); } catch (e) {}
  n++;
}, 10);
</script>)"));
     },
     "/ran", 1, false, false, false, false, false, 64},
    {"WebProcessCrashes",
     [](HttpServer& s) {
       s.SetPage("/hostile",
                 Page("crash", R"(<script>report("crash");</script>)"));
     },
     nullptr, 0, true},
};

// Starts openbox on the test's display and waits until it runs.
testing::AssertionResult StartOpenbox(
    std::optional<testsupport::ChildProcess>& wm,
    const testsupport::TempDir& home, XConnection& x) {
  wm.emplace(
      testsupport::ChildOptions{.argv = {"openbox"},
                                .env = testsupport::IsolatedEnvironment(
                                    home.path(), std::getenv("DISPLAY"))});
  if (testsupport::PollUntil([&] { return x.WindowManagerRunning(); },
                             seconds(10)))
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "openbox did not start; " << wm->Stderr();
}

class HostilePage : public RunningProgram,
                    public testing::WithParamInterface<HostileCase> {
 protected:
  HostilePage() { stderr_shown_ = 40000; }

  void SetUp() override {
    if (GetParam().window_manager) {
      ASSERT_TRUE(StartOpenbox(wm_, wm_home_, x_));
    }
    // Under the sanitizer, freed memory waits in a quarantine of 256 MB,
    // which would hide a tight bound.
    std::vector<std::string> env;
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (GetParam().own_growth_mb && asan)
      env.push_back(std::string("ASAN_OPTIONS=") + asan +
                    ":quarantine_size_mb=8");
    Start(env, {}, {}, milliseconds(500));
    main_ = TopLevelOf(window_);
    own_rss_at_start_kb_ = OwnRssKb();
  }
  void TearDown() override { StopKiller(); }

  // The child of the root that holds `window`: its frame, if it has one.
  ::Window TopLevelOf(::Window window) {
    for (;;) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(x_.display(), window, &root, &parent, &children, &count))
        return window;
      if (children) XFree(children);
      if (parent == root || parent == 0) return window;
      window = parent;
    }
  }

  std::uint64_t OwnRssKb() const {
    const auto tree = testsupport::ProcessTree(program_->pid(), false);
    return tree.empty() ? 0 : tree.front().rss_kb;
  }

  void FocusMainWindow() { FocusWindow(milliseconds(500)); }

  // A mapped top-level window other than the main one, with a point of it
  // (from its top-left corner) that the main window does not cover.
  struct Uncovered {
    ::Window window = 0;
    int x = 0;
    int y = 0;
  };
  std::optional<Uncovered> PageWindow() {
    const std::optional<testsupport::Geometry> main = x_.OuterGeometry(main_);
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    if (!main ||
        !XQueryTree(x_.display(), x_.root(), &root, &parent, &list, &count))
      return std::nullopt;
    std::optional<Uncovered> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (list[i] == main_ ||
          !XGetWindowAttributes(x_.display(), list[i], &a) ||
          a.override_redirect || a.map_state != IsViewable)
        continue;
      for (int y = 10; y < a.height && !found; y += 20) {
        for (int x = 10; x < a.width && !found; x += 20) {
          const int rx = a.x + x;
          const int ry = a.y + y;
          if (rx < main->x || rx >= main->x + main->width || ry < main->y ||
              ry >= main->y + main->height)
            found = Uncovered{list[i], x, y};
        }
      }
    }
    if (list) XFree(list);
    return found;
  }

  // Requests for `target` (path and query) at or after `since`.
  std::vector<HttpRequest> RequestsFor(std::string_view target,
                                       TimePoint since) const {
    std::vector<HttpRequest> found;
    for (HttpRequest& r : server_.PageRequests()) {
      if (r.time >= since && PathAndQuery(r) == target)
        found.push_back(std::move(r));
    }
    return found;
  }
  std::size_t CountPath(std::string_view path, TimePoint since) const {
    std::size_t n = 0;
    for (const HttpRequest& r : server_.PageRequests())
      n += r.time >= since && r.path == path;
    return n;
  }

  // Samples the windows, remembering the most seen and every dialog.
  void SampleWindows() {
    const TopLevels now = ReadTopLevels(x_, main_);
    most_windows_ = std::max(most_windows_, now.count);
    for (const std::string& d : now.dialogs) dialogs_.insert(d);
    // A window shows on top for the moment it maps; one still there at the
    // next sample covers the main window.
    const std::set<std::string> covering(now.covering.begin(),
                                         now.covering.end());
    for (const std::string& c : covering)
      if (covering_before_.contains(c)) covering_.insert(c);
    covering_before_ = covering;
    for (const std::string& c : now.raw_captions) raw_captions_.insert(c);
    if (GetParam().task_bar_asks) AskForPageWindows();
    if (!x_.FocusIsWithin(window_)) ++focus_lost_;
    if (std::optional<std::string> caption = x_.Caption(window_)) {
      if (caption_changes_.empty() || *caption != last_caption_) {
        caption_changes_.push_back(steady_clock::now());
        last_caption_ = *caption;
      }
    } else {
      ++caption_missing_;
    }
    own_rss_peak_kb_ = std::max(own_rss_peak_kb_, OwnRssKb());
    peak_rss_mb_ =
        std::max(peak_rss_mb_, testsupport::TreeRssKb(testsupport::ProcessTree(
                                   program_->pid(), false)) /
                                   1024.0);
  }

  // Asks the window manager to give each page window that the task bar
  // lists the focus, once, as a task bar does on the user's pick.
  void AskForPageWindows() {
    Display* d = x_.display();
    const auto clients = x_.Longs(x_.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    if (!clients) return;
    for (const unsigned long client : *clients) {
      const auto w = static_cast<::Window>(client);
      if (w == window_ || !asked_for_.insert(w).second) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // from a pager or task bar
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, x_.root(), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    x_.Sync();
  }

  // Waits for `done`, sampling the windows meanwhile.
  bool WatchUntil(const std::function<bool()>& done,
                  steady_clock::duration timeout) {
    const TimePoint deadline = steady_clock::now() + timeout;
    for (;;) {
      SampleWindows();
      if (done()) return true;
      if (steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  void WatchFor(steady_clock::duration span) {
    WatchUntil([] { return false; }, span);
  }

  // On every new request of /hostile, SIGSEGV to each web process of the
  // program: the engine's page process dies as if the page had crashed it.
  void StartKiller() {
    killer_ = std::thread([this] {
      std::size_t seen = 0;
      while (!stop_killer_) {
        std::size_t now = 0;
        for (const HttpRequest& r : server_.PageRequests())
          now += r.path == "/hostile";
        if (now > seen) {
          seen = now;
          // The engine's page processes; comm is cut to 15 characters.
          for (const auto& page : testsupport::Named(
                   testsupport::ProcessTree(program_->pid(), false),
                   "WebKitWebProces")) {
            if (kill(page.pid, SIGSEGV) == 0) ++kills_;
          }
        }
        std::this_thread::sleep_for(milliseconds(5));
      }
    });
  }
  void StopKiller() {
    stop_killer_ = true;
    if (killer_.joinable()) killer_.join();
  }

  testsupport::TempDir wm_home_{"autorefresh-wm"};
  std::optional<testsupport::ChildProcess> wm_;
  ::Window main_ = 0;
  std::size_t most_windows_ = 0;
  std::set<std::string> dialogs_;
  std::set<std::string> covering_;
  std::set<std::string> raw_captions_;
  std::set<::Window> asked_for_;
  // When the caption was seen to change, from one sample to the next.
  std::vector<TimePoint> caption_changes_;
  std::string last_caption_;
  int caption_missing_ = 0;
  int focus_lost_ = 0;
  std::set<std::string> covering_before_;
  std::uint64_t own_rss_at_start_kb_ = 0;
  std::uint64_t own_rss_peak_kb_ = 0;
  double peak_rss_mb_ = 0;
  std::thread killer_;
  std::atomic<bool> stop_killer_{false};
  std::atomic<int> kills_{0};
};

TEST_P(HostilePage, RefreshAndCaptionGoOnNoDialogAndEscapeEnds) {
  const HostileCase& c = GetParam();
  const TimePoint test_start = steady_clock::now();

  // Reloading the harmless page every 300 ms.
  server_.SetPage("/hostile", kHarmless);
  ASSERT_TRUE(Click(kAddressBox));
  TimePoint since = steady_clock::now();
  ASSERT_TRUE(Paste(Address(kTimed)));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return !RequestsFor(kTimed, since).empty(); }, kLoadTimeout))
      << "the address did not load";
  ASSERT_TRUE(Click(kIntervalBox));
  ASSERT_TRUE(testsupport::TypeText("300"));
  since = steady_clock::now();
  ASSERT_TRUE(Click(kRefreshButton));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return RequestsFor(kTimed, since).size() >= 2; }, kLoadTimeout))
      << "the refresh timer does not reload";

  // Now the same address answers with the hostile page.
  if (c.crash_web_process) StartKiller();
  const TimePoint switched = steady_clock::now();
  caption_changes_.clear();
  c.serve(server_);
  std::unique_ptr<testsupport::ChildProcess> clicker;
  if (c.click_view) {
    ASSERT_TRUE(Click(kWebView));
    clicker = testsupport::StartXdotool(
        {"click", "--repeat", "40", "--delay", "100", "1"});
  }
  ASSERT_TRUE(WatchUntil([&] { return !RequestsFor(kTimed, switched).empty(); },
                         kLoadTimeout))
      << "no reload after the switch";
  const TimePoint hostile = RequestsFor(kTimed, switched).front().time;

  if (c.proof_path) {
    EXPECT_TRUE(WatchUntil(
        [&] { return CountPath(c.proof_path, switched) >= c.proof_count; },
        kLoadTimeout))
        << "the hostile page did not do its thing: " << c.proof_path << " "
        << CountPath(c.proof_path, switched) << " times";
  }

  TimePoint keys_back = steady_clock::now();
  if (c.pick_page_window) {
    std::optional<Uncovered> page;
    ASSERT_TRUE(WatchUntil([&] { return (page = PageWindow()).has_value(); },
                           kLoadTimeout))
        << "the page's window did not show";
    // Twice: the first click picks the page's window, the second finds it
    // picked already.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(testsupport::ClickAt(x_, page->window, page->x, page->y));
      ASSERT_TRUE(x_.WaitForFocusWithin(page->window, seconds(2)))
          << "the page's window did not take the keys on the user's click";
      ASSERT_TRUE(Click(kAddressBox));
      EXPECT_TRUE(x_.WaitForFocusWithin(window_, seconds(2)))
          << "the click into the address box left the keys with the page's "
             "window";
    }
    keys_back = steady_clock::now();
    focus_lost_ = 0;
    ASSERT_TRUE(Paste(Address(kTimed)));
  }

  // Reloads go on after the hostile page came: the latest not long before
  // the end of the span, seconds after the hostile load.
  // A loaded machine may take longer to start the engine's new processes:
  // a late reload may come up to kLateGrace after the span.
  const TimePoint end = hostile + kHostileSpan;
  WatchUntil([&] { return steady_clock::now() >= end; }, kHostileSpan);
  WatchUntil([&] { return !RequestsFor(kTimed, end - kLatest).empty(); },
             kLateGrace);
  const std::vector<HttpRequest> after = RequestsFor(kTimed, hostile);
  const std::size_t reloads = after.size() - 1;
  const std::size_t late_reloads = RequestsFor(kTimed, end - kLatest).size();
  EXPECT_GE(late_reloads, 1u)
      << "the reloads stopped; " << reloads << " after the hostile page";
  const double span_s = std::chrono::duration<double>(kHostileSpan).count();

  // The caption timer goes on through the span: a new caption about every
  // second. A busy machine may hold a tick back, so half of them will do;
  // a stuck main loop gives none.
  std::size_t caption_ticks = 0;
  double longest_still_s = 0;
  TimePoint before = hostile;
  for (const TimePoint t : caption_changes_) {
    if (t < hostile || t > end) continue;
    ++caption_ticks;
    longest_still_s = std::max(
        longest_still_s, std::chrono::duration<double>(t - before).count());
    before = t;
  }
  longest_still_s = std::max(
      longest_still_s, std::chrono::duration<double>(end - before).count());
  EXPECT_GE(caption_ticks, static_cast<std::size_t>(span_s / 2))
      << "the caption changed " << caption_ticks << " times in " << span_s
      << " s; at most " << longest_still_s << " s without a change";
  EXPECT_EQ(caption_missing_, 0) << "samples with no caption; " << Describe();

  EXPECT_TRUE(dialogs_.empty()) << *dialogs_.begin();
  // The page's windows stay below the main window, never take the focus,
  // and show no raw title; the address box keeps its address, or the late
  // reloads above would not be of it.
  EXPECT_TRUE(covering_.empty()) << *covering_.begin();
  EXPECT_TRUE(raw_captions_.empty()) << *raw_captions_.begin();
  EXPECT_EQ(focus_lost_, 0) << "samples with the focus away from the window";
  if (c.pick_page_window) {
    EXPECT_EQ(CountPath("/typed", keys_back), 0u)
        << "keys went to the page's window";
  }
  // The program's own memory (its page processes aside): by default a loose
  // bound that only a gross leak crosses, room left for the sanitizer's
  // quarantine of freed memory (256 MB); bench/new_windows_memory measures.
  const std::uint64_t growth_kb =
      (c.own_growth_mb ? c.own_growth_mb : std::uint64_t{512}) << 10;
  EXPECT_LT(own_rss_peak_kb_, own_rss_at_start_kb_ + growth_kb)
      << "the program's own memory grew from " << own_rss_at_start_kb_ / 1024
      << " MB to " << own_rss_peak_kb_ / 1024 << " MB";
  EXPECT_LE(most_windows_, kMaxWindows);
  EXPECT_GE(most_windows_, 1u);
  if (c.crash_web_process) {
    EXPECT_GE(kills_.load(), 2) << "the web process was killed too seldom";
  }
  if (c.task_bar_asks) {
    EXPECT_GE(asked_for_.size(), 3u) << "too few page windows were asked for";
  }
  EXPECT_TRUE(program_->process().Running()) << Describe();

  std::printf(
      "%s: %zu reloads in %.1f s after the hostile page (%zu in the last "
      "5 s), at most %zu windows, tree RSS peak %.0f MB, own RSS %.0f MB "
      "at the start and %.0f MB at most, %d web process kills, %zu open "
      "connections, %zu new captions (at most %.2f s without one)\n",
      c.name, reloads, span_s, late_reloads, most_windows_, peak_rss_mb_,
      own_rss_at_start_kb_ / 1024.0, own_rss_peak_kb_ / 1024.0, kills_.load(),
      server_.OpenConnections(), caption_ticks, longest_still_s);
  std::string times;
  for (const HttpRequest& r : RequestsFor(kTimed, hostile)) {
    char at[16];
    std::snprintf(at, sizeof at, " %.2f",
                  std::chrono::duration<double>(r.time - hostile).count());
    times += at;
  }
  std::printf("%s: reloads at%s s\n", c.name, times.c_str());
  RecordProperty("reloads", std::to_string(reloads));
  RecordProperty("most_windows", std::to_string(most_windows_));
  RecordProperty("tree_rss_peak_mb", std::to_string(peak_rss_mb_));

  // Escape, sent to the main window; after the user's clicks, to wherever
  // they left the keys.
  if (clicker) clicker->Kill();
  if (!c.pick_page_window) FocusMainWindow();
  ASSERT_TRUE(testsupport::PressKey("Escape"));
  std::optional<ExitStatus> status = program_->WaitForExit(kExitTimeout);
  ASSERT_TRUE(status) << "Escape did not end the program; " << Describe();
  EXPECT_TRUE(status->Succeeded()) << *status << "; " << Describe();
  std::printf(
      "%s: whole case %.1f s\n", c.name,
      std::chrono::duration<double>(steady_clock::now() - test_start).count());
}

// The address box empties when the user enters it, not when the focus comes
// back to the window after a page's window that took it has closed: with
// the focus in the box, a page opens a window that closes itself, and what
// is typed next still goes after the address.
class FocusAfterPageWindow : public RunningProgram {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartOpenbox(wm_, wm_home_, x_));
    RunningProgram::SetUp();
  }
  testsupport::TempDir wm_home_{"autorefresh-wm"};
  std::optional<testsupport::ChildProcess> wm_;
};

TEST_F(FocusAfterPageWindow, AddressBoxKeepsItsText) {
  server_.SetPage("/opens", R"(<!DOCTYPE html><title>opens</title><script>
window.open("/closes", "_blank");
</script>)");
  server_.SetPage("/closes", R"(<!DOCTYPE html><title>closes</title><script>
setTimeout(() => { fetch("/closing").then(() => window.close()); }, 300);
</script>)");
  ASSERT_TRUE(Click(kAddressBox));
  const TimePoint since = steady_clock::now();
  ASSERT_TRUE(Paste(Address("/opens")));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return LoadsSince(since, "/closing") == 1; }, kLoadTimeout));
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(x_.FocusIsWithin(window_)) << "the focus did not stay";
  ASSERT_TRUE(testsupport::TypeText("?k"));
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return LoadsSince(since, "/opens") >= 2; }, kLoadTimeout))
      << "what was typed did not go after the address: " << Join(Loads(since));
  ExpectEscapeEndsProgram();
}

// What a page keeps in the browser's storage and its databases lasts for the
// run, and a later run in the same home finds none of it.
constexpr char kStoringPage[] = R"(<!DOCTYPE html><title>store</title><script>
(async () => {
  const kept = localStorage.getItem("kept");
  localStorage.setItem("kept", "yes");
  const databases = (await indexedDB.databases()).map((d) => d.name).join();
  await new Promise((done) => {
    const open = indexedDB.open("keptdb", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("s");
    open.onsuccess = () => {
      const t = open.result.transaction("s", "readwrite");
      t.objectStore("s").put("yes", "k");
      t.oncomplete = done;
      t.onerror = done;
    };
    open.onerror = done;
  });
  await fetch("/found?storage=" + kept + "&databases=" + databases);
  if (!location.search) location.replace("/store?again");
})();
</script>
)";

class PageStorage : public RunningProgram {
 protected:
  void SetUp() override {}

  // One run in `home_`: the page loads, then again by itself; returns what
  // it found each time.
  std::vector<std::string> Run() {
    const std::string home = home_.path().string();
    Start({"HOME=" + home, "XDG_CACHE_HOME=" + home + "/cache",
           "XDG_CONFIG_HOME=" + home + "/config",
           "XDG_DATA_HOME=" + home + "/data",
           "XDG_STATE_HOME=" + home + "/state"});
    const TimePoint since = steady_clock::now();
    std::vector<std::string> found;
    auto reports = [&] {
      found.clear();
      for (const HttpRequest& r : server_.PageRequests())
        if (r.time >= since && r.path == "/found")
          found.emplace_back(PathAndQuery(r));
      return found;
    };
    EXPECT_TRUE(Click(kAddressBox));
    EXPECT_TRUE(Paste(Address("/store")));
    EXPECT_TRUE(testsupport::PollUntil([&] { return reports().size() == 2; },
                                       kLoadTimeout));
    ExpectEscapeEndsProgram();
    return found;
  }

  testsupport::TempDir home_{"autorefresh-store"};
};

TEST_F(PageStorage, NothingAPageStoresIsThereAtTheNextRun) {
  server_.SetPage("/store", kStoringPage);
  const std::vector<std::string> within = {
      "/found?storage=null&databases=", "/found?storage=yes&databases=keptdb"};
  EXPECT_EQ(Run(), within) << "the first run";
  EXPECT_EQ(Run(), within) << "the second run found the first one's data";
}

INSTANTIATE_TEST_SUITE_P(Pages, HostilePage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
