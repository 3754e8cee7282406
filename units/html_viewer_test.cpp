// In-process tests of the web view unit: a real view under Xvfb, and what it
// did, learnt from the requests that a server on 127.0.0.1 receives.
#include "units/html_viewer.h"

#include <arpa/inet.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <dirent.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "units/unit_area.h"
#include "units/web/address.h"
#include "units/gobject.h"

// Xlib's macros clash with names in the headers above, so it comes last.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace units {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Address completion needs no display.

TEST(CompleteAddressTest, CompletesLikeAnAddressBar) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  const Case cases[] = {
      // No scheme: a host, with or without port and path.
      {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"localhost:8080", "http://localhost:8080"},
      {"localhost:8080/a?b#c", "http://localhost:8080/a?b#c"},
      {"Example.com:80?q", "http://Example.com:80?q"},
      {"my-host.lan:1#top", "http://my-host.lan:1#top"},
      {"example.com", "http://example.com"},
      {"localhost", "http://localhost"},
      {"www.example.com/a:b", "http://www.example.com/a:b"},
      {"[::1]:8080/x", "http://[::1]:8080/x"},
      {"1.2.3.4", "http://1.2.3.4"},
      {"//example.com/x", "http://example.com/x"},
      {"/tmp/page.html", "file:///tmp/page.html"},
      {"/", "file:///"},
      // Blanks stay where they are; the engine drops them.
      {"  127.0.0.1:9/x  ", "  http://127.0.0.1:9/x  "},
      {"\t localhost", "\t http://localhost"},
      // A scheme stays, whatever its case, loadable or not.
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>1:2</p>", "data:text/html,<p>1:2</p>"},
      {"javascript:void(0)", "javascript:void(0)"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"view-source:http://a", "view-source:http://a"},
      {"a+b.c-d:xyz", "a+b.c-d:xyz"},
      // Not a port: digits must run to the end or to "/", "?" or "#".
      {"localhost:80x", "localhost:80x"},
      {"localhost:", "localhost:"},
      // Nothing to complete.
      {"", ""},
      {"   ", "   "},
      {"\x01\x20", "\x01\x20"},
      // UTF-8 passes through untouched.
      {"\xE4\xB8\xAD.example/\xE6\x96\x87",
       "http://\xE4\xB8\xAD.example/\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::CompleteAddress(c.typed), c.sent) << "typed: [" << c.typed << "]";
  }
}

// ---------------------------------------------------------------------------
// A small HTTP/1.1 server on 127.0.0.1 that records every request.

class LoopbackServer {
 public:
  struct Page {
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    int status = 200;
    // A Cache-Control given here replaces the default no-store.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
  };
  struct Request {
    Clock::time_point time;
    std::string method;
    std::string target;  // path and query
  };

  LoopbackServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~LoopbackServer() {
    [[maybe_unused]] ssize_t n = write(wake_[1], "x", 1);
    accept_thread_.join();
    for (std::thread& t : connections_) t.join();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
  }

  int port() const { return port_; }
  // Without a scheme, as the program's address box hands it over.
  std::string Bare(const std::string& path) const {
    return "127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Url(const std::string& path) const {
    return "http://" + Bare(path);
  }

  void Serve(const std::string& path, Page page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
  }
  void Serve(const std::string& path, std::string html) {
    Page page;
    page.body = std::move(html);
    Serve(path, std::move(page));
  }

  int Count(const std::string& target) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const Request& r) { return r.target == target; }));
  }
  int CountPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(
        requests_.begin(), requests_.end(), [&](const Request& r) {
          return r.target.substr(0, r.target.find('?')) == path;
        }));
  }
  // Targets of the requests for `path`, in order.
  std::vector<std::string> Targets(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Request& r : requests_)
      if (r.target.substr(0, r.target.find('?')) == path)
        out.push_back(r.target);
    return out;
  }
  size_t TotalRequests() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        ServeConnection(fd);
        close(fd);
      });
    }
  }

  // False when the server is shutting down.
  bool WaitReadable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int rc = poll(fds, 2, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      return rc >= 0 && !fds[1].revents;
    }
  }

  void ServeConnection(int fd) {
    std::string buffer;
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!WaitReadable(fd, -1)) return;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);

      std::istringstream lines(head);
      Request request;
      std::string version;
      lines >> request.method >> request.target >> version;
      request.time = Clock::now();
      size_t body_length = 0;
      for (std::string line; std::getline(lines, line);) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.rfind("content-length:", 0) == 0)
          body_length = std::strtoul(line.c_str() + 15, nullptr, 10);
      }
      while (buffer.size() < body_length) {
        if (!WaitReadable(fd, -1)) return;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      buffer.erase(0, body_length);

      Page page;
      bool found;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto it =
            pages_.find(request.target.substr(0, request.target.find('?')));
        found = it != pages_.end();
        if (found) page = it->second;
      }
      if (!found) {
        page.status = 404;
        page.body = "<title>not found</title>";
      }
      if (page.delay.count() > 0) {
        pollfd wake = {wake_[0], POLLIN, 0};
        if (poll(&wake, 1, static_cast<int>(page.delay.count())) != 0) return;
      }
      std::string response = "HTTP/1.1 " + std::to_string(page.status) +
                             (page.status == 200 ? " OK" : " Other") + "\r\n";
      bool cache_given = false;
      for (const auto& [name, value] : page.headers) {
        response.append(name).append(": ").append(value).append("\r\n");
        cache_given |= name == "Cache-Control";
      }
      if (!cache_given) response += "Cache-Control: no-store\r\n";
      response += "Content-Type: " + page.content_type + "\r\n";
      response += "Content-Length: " + std::to_string(page.body.size()) +
                  "\r\n\r\n" + page.body;
      size_t sent = 0;
      while (sent < response.size()) {
        ssize_t n = send(fd, response.data() + sent, response.size() - sent,
                         MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> connections_;  // only the accept thread adds
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::vector<Request> requests_;
};

LoopbackServer::Page Html(std::string body) {
  LoopbackServer::Page page;
  page.body = std::move(body);
  return page;
}

// ---------------------------------------------------------------------------
// Main loop helpers.

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = 10s) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= end) return false;
    // The server changes state on its own threads, outside the main loop.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void Pump(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}

WebKitWebView* ViewOf(Unit& unit) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(unit.widget()->gobj()));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

std::string ReadText(const Unit& unit, int property) {
  return AsText(unit.Read(property));
}

// Counts what a view reports about its loads.
class LoadWatcher {
 public:
  explicit LoadWatcher(WebKitWebView* view) : view_(view) {
    ConnectSignal<&LoadWatcher::OnLoadChanged>(view, "load-changed", this);
    ConnectSignal<&LoadWatcher::OnTerminated>(view, "web-process-terminated",
                                              this);
  }
  ~LoadWatcher() { g_signal_handlers_disconnect_by_data(view_, this); }
  LoadWatcher(const LoadWatcher&) = delete;
  LoadWatcher& operator=(const LoadWatcher&) = delete;

  int started = 0;
  int committed = 0;
  int finished = 0;
  std::vector<WebKitWebProcessTerminationReason> terminations;

 private:
  void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) ++started;
    if (event == WEBKIT_LOAD_COMMITTED) ++committed;
    if (event == WEBKIT_LOAD_FINISHED) ++finished;
  }
  void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason) {
    terminations.push_back(reason);
  }
  WebKitWebView* view_;
};

// Records every emission of a signal, whoever handles it: our unit's
// handlers stop the emission, so a handler connected later would see none.
class EmissionRecorder {
 public:
  EmissionRecorder(const char* signal, GType type)
      : id_(g_signal_lookup(signal, type)),
        hook_(g_signal_add_emission_hook(id_, 0, &EmissionRecorder::Hook, this,
                                         nullptr)) {}
  ~EmissionRecorder() { g_signal_remove_emission_hook(id_, hook_); }
  EmissionRecorder(const EmissionRecorder&) = delete;
  EmissionRecorder& operator=(const EmissionRecorder&) = delete;

  int count() const { return count_; }
  // Called with the first argument after the instance.
  void Observe(std::function<void(const GValue*)> observer) {
    observer_ = std::move(observer);
  }

 private:
  static gboolean Hook(GSignalInvocationHint*, guint n_values,
                       const GValue* values, gpointer self) {
    auto* recorder = static_cast<EmissionRecorder*>(self);
    ++recorder->count_;
    if (recorder->observer_ && n_values > 1) recorder->observer_(&values[1]);
    return TRUE;
  }
  guint id_;
  gulong hook_;
  int count_ = 0;
  std::function<void(const GValue*)> observer_;
};

// Top-level windows on screen other than `except`, tooltips aside.
std::vector<GtkWindow*> OtherVisibleWindows(Gtk::Window* except) {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (except && w == except->gobj()) continue;
    if (gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_TOOLTIP) continue;
    if (gtk_widget_get_visible(GTK_WIDGET(w))) out.push_back(w);
  }
  g_list_free(all);
  return out;
}

// Widgets inside a view. The engine draws its own dialogs as children; it
// also keeps one child of its own from the start.
int ChildrenOf(WebKitWebView* view) {
  int count = 0;
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget*, gpointer count) { ++*static_cast<int*>(count); }, &count);
  return count;
}

WebKitWebView* ViewInWindow(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Pids of our own descendants whose command is the engine's web process.
std::vector<pid_t> OwnWebProcesses() {
  std::map<pid_t, std::pair<pid_t, std::string>> table;  // pid: ppid, comm
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      table[static_cast<pid_t>(pid)] = {
          ppid, line.substr(open + 1, close - open - 1)};
    }
    closedir(proc);
  }
  std::vector<pid_t> out;
  std::set<pid_t> ours = {getpid()};
  // Parents may come after children in /proc order: repeat until stable.
  for (size_t before = 0; before != ours.size();) {
    before = ours.size();
    for (const auto& [pid, info] : table)
      if (ours.count(info.first)) ours.insert(pid);
  }
  for (pid_t pid : ours) {
    auto it = table.find(pid);
    if (it != table.end() && it->second.second.rfind("WebKitWebProces", 0) == 0)
      out.push_back(pid);
  }
  return out;
}

// Real pointer motion and clicks through the X server, at (x, y) of the
// view, so that the page sees a user.
void MovePointer(WebKitWebView* view, int x, int y) {
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &left, &top);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime);
  XFlush(display);
}

void ClickView(WebKitWebView* view, int x, int y) {
  MovePointer(view, x, y);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// ---------------------------------------------------------------------------
// The unit as the layout makes it, in a window of its own.

UnitSettings LayoutSettings() {
  UnitSettings settings;
  settings.kind = Kind::kHtmlViewer;
  settings.role = "webView";
  settings.rect = {0, -16, 736, 408};
  settings.font_size = 2;
  settings.offline = false;
  settings.silent = true;
  return settings;
}

class Browser {
 public:
  explicit Browser(const UnitSettings& settings) {
    area_.set_size_request(736, 392);
    window_.add(area_);
    area_.show();
    unit_ = CreateHtmlViewer(settings,
                             [this](int event) { events.push_back(event); });
    if (unit_) {
      area_.Place(*unit_->widget(), settings.rect);
      unit_->widget()->show();
      children_at_start_ = ChildrenOf(view());
    }
    window_.move(0, 0);
    window_.show();
  }
  ~Browser() { unit_.reset(); }

  Unit& unit() { return *unit_; }
  bool created() const { return unit_ != nullptr; }
  WebKitWebView* view() { return ViewOf(*unit_); }
  Gtk::Window& window() { return window_; }
  int children_at_start() const { return children_at_start_; }

  // Writes `url` and waits until the server has seen `target` once more.
  bool Visit(LoopbackServer& server, const std::string& written,
             const std::string& target) {
    const int before = server.Count(target);
    unit_->Write(kUrl, written);
    return WaitUntil([&] { return server.Count(target) > before; });
  }

  std::vector<int> events;

 private:
  Gtk::Window window_;
  UnitArea area_;
  std::unique_ptr<Unit> unit_;
  int children_at_start_ = 0;
};

constexpr char kPlainPage[] = "<!doctype html><title>plain</title><p>plain";

class HtmlViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<LoopbackServer>();
    browser_ = std::make_unique<Browser>(LayoutSettings());
  }
  static void TearDownTestSuite() {
    browser_.reset();
    server_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(browser_->created());
    ASSERT_NE(browser_->view(), nullptr);
  }

  static LoopbackServer& server() { return *server_; }
  static Browser& browser() { return *browser_; }
  static Unit& unit() { return browser_->unit(); }

  // Serves `body` at `path` and loads it, waiting until the load finished.
  bool Load(const std::string& path, const std::string& body) {
    server().Serve(path, body);
    if (!browser().Visit(server(), server().Bare(path), path)) return false;
    return WaitForPage(server().Url(path));
  }

  // Waits until the view has finished loading `location`.
  static bool WaitForPage(const std::string& location) {
    WebKitWebView* view = browser().view();
    return WaitUntil([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return !webkit_web_view_is_loading(view) && uri && uri == location;
    });
  }

  // One view for the suite: each view costs the engine a new web process.
  static inline std::unique_ptr<LoopbackServer> server_;
  static inline std::unique_ptr<Browser> browser_;
};

// A view of its own, which no other test has sent anywhere yet.
// Gone offline with a navigation held for the switch: the engine's answer
// comes after the view has gone, and the next view is online again.
TEST(HtmlViewerCreationTest, GoesAwayOfflineWithANavigationHeld) {
  LoopbackServer server;
  {
    Browser browser(LayoutSettings());
    ASSERT_TRUE(browser.created());
    browser.unit().Write(kOffline, std::int32_t{1});
    browser.unit().Write(kUrl, server.Bare("/held"));
  }
  Pump(300ms);
  EXPECT_EQ(server.Count("/held"), 0);
  Browser next(LayoutSettings());
  ASSERT_TRUE(next.created());
  EXPECT_EQ(next.unit().Read(kOffline), Value(false));
  EXPECT_TRUE(next.Visit(server, server.Bare("/online"), "/online"));
}

TEST(HtmlViewerCreationTest, StartsLikeTheLayoutWithoutNavigating) {
  LoopbackServer server;
  Browser browser(LayoutSettings());
  ASSERT_TRUE(browser.created());
  Unit& unit = browser.unit();
  Pump(300ms);
  EXPECT_EQ(server.TotalRequests(), 0u);
  EXPECT_EQ(ReadText(unit, kUrl), "");
  EXPECT_EQ(unit.Read(kFontSize), Value(std::int32_t{2}));
  EXPECT_EQ(unit.Read(kOffline), Value(false));
  EXPECT_EQ(unit.Read(kSilent), Value(true));
  EXPECT_EQ(unit.Read(kLeft), Value(std::int32_t{0}));
  EXPECT_EQ(unit.Read(kTop), Value(std::int32_t{-16}));
  EXPECT_TRUE(browser.events.empty());

  // The host has a window of its own (clipping), the arrow cursor, and the
  // view as its direct child filling it.
  Gtk::Widget* host = unit.widget();
  ASSERT_TRUE(WaitUntil([&] { return host->get_realized(); }));
  EXPECT_TRUE(host->get_has_window());
  auto cursor = host->get_window()->get_cursor();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->get_cursor_type(), Gdk::LEFT_PTR);
  GtkWidget* view = GTK_WIDGET(browser.view());
  EXPECT_EQ(gtk_widget_get_parent(view), host->gobj());
  EXPECT_TRUE(gtk_widget_get_visible(view));
  Gtk::Allocation host_box = host->get_allocation();
  EXPECT_EQ(host_box.get_y(), -16);
  EXPECT_EQ(host_box.get_width(), 736);
  EXPECT_EQ(host_box.get_height(), 408);
  GtkAllocation view_box;
  gtk_widget_get_allocation(view, &view_box);
  EXPECT_EQ(view_box.x, 0);
  EXPECT_EQ(view_box.y, 0);
  EXPECT_EQ(view_box.width, 736);
  EXPECT_EQ(view_box.height, 408);
}

TEST_F(HtmlViewerTest, HostPaintsWhiteAndResizesTheView) {
  Gtk::Widget* host = unit().widget();
  GtkWidget* view = GTK_WIDGET(browser().view());
  ASSERT_TRUE(WaitUntil([&] { return host->get_realized(); }));

  // Where the view does not cover it, the host is white. Drawing needs the
  // host laid out again, which a slow machine may not do within a fixed wait.
  bool laid_out = false;
  sigc::connection on_allocate = host->signal_size_allocate().connect(
      [&](Gtk::Allocation&) { laid_out = true; });
  gtk_widget_hide(view);
  const bool hidden_laid_out = WaitUntil([&] { return laid_out; });
  on_allocate.disconnect();
  ASSERT_TRUE(hidden_laid_out);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 40, 40);
  {
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(0, 0, 0);
    cr->paint();
    gtk_widget_draw(host->gobj(), cr->cobj());
  }
  surface->flush();
  // The middle pixel: row 20, column 20 of 4 bytes each.
  const ptrdiff_t middle = ptrdiff_t{20} * surface->get_stride() + 80;
  const unsigned char* pixel = surface->get_data() + middle;
  EXPECT_EQ(pixel[0], 0xFF);
  EXPECT_EQ(pixel[1], 0xFF);
  EXPECT_EQ(pixel[2], 0xFF);
  gtk_widget_show(view);

  for (auto [width, height] : {std::pair{500, 300}, std::pair{736, 408}}) {
    Gtk::Requisition minimum, natural;
    host->get_preferred_size(minimum, natural);
    Gtk::Allocation box(0, -16, width, height);
    host->size_allocate(box);
    GtkAllocation view_box;
    gtk_widget_get_allocation(view, &view_box);
    EXPECT_EQ(view_box.width, width);
    EXPECT_EQ(view_box.height, height);
  }
  host->queue_resize();
  Pump(50ms);
}

TEST_F(HtmlViewerTest, FocusGivenToTheHostGoesToTheView) {
  browser().window().unset_focus();
  Pump(20ms);
  unit().focus_widget()->grab_focus();
  Gtk::Widget* focus = browser().window().get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->gobj(), GTK_WIDGET(browser().view()));
  EXPECT_EQ(focus->get_parent(), unit().widget());
}

TEST_F(HtmlViewerTest, EveryWriteIsANewRequest) {
  server().Serve("/same", kPlainPage);
  WebKitWebView* view = browser().view();
  LoadWatcher watcher(view);
  for (int i = 1; i <= 4; ++i) {
    const int committed = watcher.committed;
    unit().Write(kUrl, server().Bare("/same"));
    ASSERT_TRUE(WaitUntil([&] { return server().Count("/same") == i; }))
        << "write " << i;
    ASSERT_TRUE(WaitUntil([&] {
      return watcher.committed > committed && !webkit_web_view_is_loading(view);
    }));
  }
  EXPECT_EQ(server().Count("/same"), 4);
  EXPECT_EQ(ReadText(unit(), kUrl), server().Url("/same"));

  // A write while a page is still loading is sent at once: the first /slow
  // is held for far longer than the wait for the second.
  LoopbackServer::Page slow = Html(kPlainPage);
  slow.delay = 60s;
  server().Serve("/slow", slow);
  unit().Write(kUrl, server().Bare("/slow"));
  ASSERT_TRUE(WaitUntil([&] { return server().Count("/slow") == 1; }));
  EXPECT_TRUE(webkit_web_view_is_loading(view));
  unit().Write(kUrl, server().Bare("/slow"));
  ASSERT_TRUE(WaitUntil([&] { return server().Count("/slow") == 2; }, 20s));
  unit().Write(kUrl, server().Bare("/same"));
  ASSERT_TRUE(WaitUntil([&] { return server().Count("/same") == 5; }));
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadText(unit(), kUrl) == server().Url("/same"); }));
}

TEST_F(HtmlViewerTest, EmptyTextStillNavigates) {
  ASSERT_TRUE(Load("/before-empty", kPlainPage));
  LoadWatcher watcher(browser().view());
  unit().Write(kUrl, std::string());
  // The engine takes the empty address as the blank page.
  ASSERT_TRUE(WaitForPage("about:blank"));
  EXPECT_GE(watcher.started, 1);
  EXPECT_EQ(ReadText(unit(), kUrl), "about:blank");
  EXPECT_EQ(server().Count("/before-empty"), 1);

  server().Serve("/after-empty", kPlainPage);
  EXPECT_TRUE(
      browser().Visit(server(), server().Bare("/after-empty"), "/after-empty"));
  EXPECT_TRUE(WaitForPage(server().Url("/after-empty")));
}

TEST_F(HtmlViewerTest, BareHostNamesAndGbkReachTheServer) {
  server().Serve("/bare",
                 "<title>\xE7\xAC\xAC\xE4\xBA\x94\xE8\xAF\xBE</title>");
  server().Serve("/\xE4\xB8\xAD\xE6\x96\x87", kPlainPage);
  const std::string port = std::to_string(server().port());
  struct Case {
    std::string written;
    std::string target;
    std::string location;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port + "/bare?ip", "/bare?ip",
       "http://127.0.0.1:" + port + "/bare?ip"},
      {"localhost:" + port + "/bare?name", "/bare?name",
       "http://localhost:" + port + "/bare?name"},
      {"  127.0.0.1:" + port + "/bare?blanks \t", "/bare?blanks",
       "http://127.0.0.1:" + port + "/bare?blanks"},
      // GBK 中文 in the path arrives as UTF-8, escaped by the engine.
      {"127.0.0.1:" + port + "/\xD6\xD0\xCE\xC4", "/%E4%B8%AD%E6%96%87",
       "http://127.0.0.1:" + port + "/%E4%B8%AD%E6%96%87"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(browser().Visit(server(), c.written, c.target)) << c.target;
    EXPECT_TRUE(WaitForPage(c.location)) << c.target;
    EXPECT_EQ(ReadText(unit(), kUrl), c.location);
  }
  // The title comes back in GBK: 第五课.
  ASSERT_TRUE(
      Load("/bare", "<title>\xE7\xAC\xAC\xE4\xBA\x94\xE8\xAF\xBE</title>"));
  EXPECT_TRUE(WaitUntil([&] {
    return ReadText(unit(), kCaption) == "\xB5\xDA\xCE\xE5\xBF\xCE";
  }));
}

TEST_F(HtmlViewerTest, StatusTextIsTheLinkUnderThePointer) {
  ASSERT_TRUE(Load("/links", R"html(<!doctype html>
<style>body { margin: 0 } a { display: block; height: 150px }</style>
<div style="height: 100px"></div><a href="/target?first">first</a>
<div style="height: 100px"></div>)html"));
  MovePointer(browser().view(), 50, 300);
  Pump(100ms);
  EXPECT_EQ(ReadText(unit(), kStatusText), "");
  MovePointer(browser().view(), 50, 160);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadText(unit(), kStatusText) == server().Url("/target?first");
  }));
  MovePointer(browser().view(), 50, 50);
  EXPECT_TRUE(WaitUntil([&] { return ReadText(unit(), kStatusText).empty(); }));
}

TEST_F(HtmlViewerTest, SilentModeAnswersScriptDialogs) {
  EmissionRecorder dialogs("script-dialog", WEBKIT_TYPE_WEB_VIEW);
  std::vector<WebKitScriptDialogType> types;
  dialogs.Observe([&](const GValue* value) {
    auto* dialog = static_cast<WebKitScriptDialog*>(g_value_get_boxed(value));
    types.push_back(webkit_script_dialog_get_dialog_type(dialog));
  });
  server().Serve("/dialogs", R"html(<!doctype html><script>
const confirmed = confirm('confirm?');
const answer = prompt('prompt?', 'default');
alert('alert');
fetch('/dialogs-done?confirm=' + confirmed + '&prompt=' + answer);
</script>)html");
  ASSERT_TRUE(browser().Visit(server(), server().Bare("/dialogs"),
                              "/dialogs-done?confirm=false&prompt=null"));
  EXPECT_EQ(types,
            (std::vector<WebKitScriptDialogType>{WEBKIT_SCRIPT_DIALOG_CONFIRM,
                                                 WEBKIT_SCRIPT_DIALOG_PROMPT,
                                                 WEBKIT_SCRIPT_DIALOG_ALERT}));
  server().Serve("/after-dialogs", kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), server().Bare("/after-dialogs"),
                              "/after-dialogs"));

  // A page that asks before it is left does not keep us: the question is
  // answered by leaving. The engine asks only after the user has touched
  // the page, hence the click.
  ASSERT_TRUE(Load("/leave", R"html(<!doctype html><body style="height: 100%">
<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });</script>)html"));
  ClickView(browser().view(), 100, 100);
  Pump(200ms);
  types.clear();
  server().Serve("/after-leave", kPlainPage);
  EXPECT_TRUE(
      browser().Visit(server(), server().Bare("/after-leave"), "/after-leave"));
  EXPECT_EQ(types, std::vector<WebKitScriptDialogType>{
                       WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM});
  EXPECT_TRUE(OtherVisibleWindows(&browser().window()).empty());
  EXPECT_EQ(ChildrenOf(browser().view()), browser().children_at_start());
}

TEST_F(HtmlViewerTest, SilentModeDeniesAndCancelsEverythingElse) {
  EmissionRecorder permissions("permission-request", WEBKIT_TYPE_WEB_VIEW);
  std::set<std::string> asked;
  permissions.Observe([&](const GValue* value) {
    asked.insert(G_OBJECT_TYPE_NAME(g_value_get_object(value)));
  });
  // The engine asks for notifications only on a user's click.
  ASSERT_TRUE(Load("/permissions", R"html(<!doctype html>
<style>html, body { margin: 0; height: 100% }</style><script>
const report = (what, answer) => fetch('/answer-' + what + '?' + answer);
navigator.geolocation.getCurrentPosition(
    () => report('location', 'granted'), e => report('location', 'error' + e.code));
onclick = () => Notification.requestPermission().then(
    answer => report('notifications', answer));
</script>)html"));
  ClickView(browser().view(), 100, 100);
  EXPECT_TRUE(WaitUntil([&] {
    return server().Count("/answer-location?error1") == 1 &&
           server().Count("/answer-notifications?denied") == 1;
  }));
  EXPECT_EQ(asked,
            (std::set<std::string>{"WebKitGeolocationPermissionRequest",
                                   "WebKitNotificationPermissionRequest"}));

  // HTTP authentication is cancelled, which ends that load at once.
  LoopbackServer::Page auth = Html("<title>refused</title>");
  auth.status = 401;
  auth.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
  server().Serve("/auth", auth);
  ASSERT_TRUE(Load("/before-auth", kPlainPage));
  EmissionRecorder authentications("authenticate", WEBKIT_TYPE_WEB_VIEW);
  unit().Write(kUrl, server().Bare("/auth"));
  EXPECT_TRUE(WaitUntil([&] { return authentications.count() == 1; }));
  EXPECT_TRUE(WaitForPage(server().Url("/before-auth")));
  EXPECT_EQ(ChildrenOf(browser().view()), browser().children_at_start());

  // Printing asks nothing and the page goes on. The engine holds a print
  // asked for during loading until the load has finished.
  EmissionRecorder prints("print", WEBKIT_TYPE_WEB_VIEW);
  server().Serve("/print", R"html(<!doctype html><p>paper<script>
onload = () => setTimeout(() => { window.print(); fetch('/printed'); });
</script>)html");
  EXPECT_TRUE(browser().Visit(server(), server().Bare("/print"), "/printed"));
  EXPECT_EQ(prints.count(), 1);

  // A file chooser opened by a click is cancelled.
  EmissionRecorder choosers("run-file-chooser", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_TRUE(Load("/choose", R"html(<!doctype html>
<style>body { margin: 0 } input { display: block; width: 700px; height: 300px }</style>
<input type="file">)html"));
  ClickView(browser().view(), 100, 100);
  EXPECT_TRUE(WaitUntil([&] { return choosers.count() == 1; }));
  Pump(200ms);

  // A download is cancelled before it gets anywhere near a file.
  WebKitWebContext* context = webkit_web_view_get_context(browser().view());
  struct DownloadSeen {
    int started = 0;
    int destinations = 0;
  } seen;
  auto on_started =
      +[](WebKitWebContext*, WebKitDownload* download, DownloadSeen* seen) {
        ++seen->started;
        g_signal_connect(
            download, "decide-destination",
            G_CALLBACK(+[](WebKitDownload* d, gchar*, DownloadSeen* s) {
              ++s->destinations;
              webkit_download_cancel(d);  // keep the test's disk clean
              return TRUE;
            }),
            seen);
      };
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), &seen);
  LoopbackServer::Page file = Html(std::string(4096, 'x'));
  file.content_type = "application/octet-stream";
  file.headers = {{"Content-Disposition", "attachment; filename=\"x.bin\""}};
  server().Serve("/file", file);
  unit().Write(kUrl, server().Bare("/file"));
  EXPECT_TRUE(WaitUntil([&] { return seen.started == 1; }));
  Pump(300ms);
  g_signal_handlers_disconnect_by_data(context, &seen);
  EXPECT_EQ(seen.destinations, 0);

  EXPECT_TRUE(OtherVisibleWindows(&browser().window()).empty());
  EXPECT_EQ(ChildrenOf(browser().view()), browser().children_at_start());
  server().Serve("/after-silence", kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), server().Bare("/after-silence"),
                              "/after-silence"));
}

// Measures a 20 px line of text and a 100 px box, and reports both.
constexpr char kMeasurePage[] = R"html(<!doctype html>
<div id="box" style="width: 100px; height: 10px"></div>
<div id="text" style="font: 20px/1 sans-serif">Xg</div>
<script>
const text = document.getElementById('text').getBoundingClientRect().height;
const box = document.getElementById('box').getBoundingClientRect().width;
fetch('/measured' + location.search + '&text=' + text + '&box=' + box);
if (location.search.includes('confirm')) fetch('/popup-confirm?' + confirm('?'));
</script>)html";

// The text height and box width that a measure page reported for `query`.
std::optional<std::pair<double, double>> Measured(LoopbackServer& server,
                                                  const std::string& query) {
  for (const std::string& target : server.Targets("/measured")) {
    if (target.rfind("/measured?" + query + "&", 0) != 0) continue;
    double text =
        std::strtod(target.c_str() + target.find("text=") + 5, nullptr);
    double box = std::strtod(target.c_str() + target.find("box=") + 4, nullptr);
    return std::pair{text, box};
  }
  return std::nullopt;
}

TEST_F(HtmlViewerTest, TextSizeStepsZoomTextOnly) {
  server().Serve("/measure", kMeasurePage);
  std::map<std::int32_t, double> heights;
  int n = 0;
  for (std::int32_t step : {2, -3, 0, 1, 3, 4, 9}) {
    unit().Write(kFontSize, step);
    const std::int32_t clamped = std::clamp(step, 0, 4);
    EXPECT_EQ(unit().Read(kFontSize), Value(clamped));
    const std::string query = "n=" + std::to_string(++n);
    unit().Write(kUrl, server().Bare("/measure?" + query));
    ASSERT_TRUE(WaitUntil([&] {
      return Measured(server(), query).has_value();
    })) << "step "
        << step;
    auto [text, box] = *Measured(server(), query);
    EXPECT_EQ(box, 100.0) << "step " << step << " zoomed more than text";
    EXPECT_NEAR(text, 20.0 * TextZoomForStep(step), 1.5) << "step " << step;
    heights[step] = text;
  }
  EXPECT_NEAR(heights[2], 20.0, 1.0);
  EXPECT_EQ(heights[-3], heights[0]);
  EXPECT_EQ(heights[9], heights[4]);
  EXPECT_LT(heights[0], heights[1]);
  EXPECT_LT(heights[1], heights[2]);
  EXPECT_LT(heights[2], heights[3]);
  EXPECT_LT(heights[3], heights[4]);
  unit().Write(kFontSize, std::int32_t{2});
}

// Each switch is followed at once by a navigation, which the engine could
// otherwise carry out before it has taken the switch, or over a connection
// that was still busy when the switch came. The paths are new to each run:
// the engine's disk cache outlives the test program.
TEST_F(HtmlViewerTest, OfflineFetchesNothingButWhatTheCacheHolds) {
  struct BackOnline {
    ~BackOnline() { unit().Write(kOffline, false); }
  } back_online;
  const std::string run =
      std::to_string(getpid()) + "-" +
      std::to_string(Clock::now().time_since_epoch().count());
  const std::string cached_path = "/cached-" + run;
  LoopbackServer::Page cached = Html("<title>cached</title>");
  cached.headers = {{"Cache-Control", "max-age=600"}};
  server().Serve(cached_path, cached);
  ASSERT_TRUE(browser().Visit(server(), server().Bare(cached_path),
                              cached_path));
  ASSERT_TRUE(
      WaitUntil([&] { return ReadText(unit(), kCaption) == "cached"; }));

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string uncached = "/uncached-" + run + "-" +
                                 std::to_string(round);
    server().Serve(uncached, kPlainPage);
    unit().Write(kOffline, std::int32_t{1});
    EXPECT_EQ(unit().Read(kOffline), Value(true));
    {
      LoadWatcher watcher(browser().view());
      unit().Write(kUrl, server().Bare(uncached));
      ASSERT_TRUE(WaitUntil([&] { return watcher.finished >= 1; }));
    }
    Pump(100ms);
    EXPECT_EQ(server().Count(uncached), 0);

    unit().Write(kUrl, server().Bare(cached_path));
    EXPECT_TRUE(
        WaitUntil([&] { return ReadText(unit(), kCaption) == "cached"; }));
    EXPECT_EQ(server().Count(cached_path), 1);

    unit().Write(kOffline, false);
    EXPECT_EQ(unit().Read(kOffline), Value(false));
    ASSERT_TRUE(browser().Visit(server(), server().Bare(uncached), uncached));
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(unit(), kCaption) == "plain"; }));
    // Back on the cached page, still loading when the next round switches.
    unit().Write(kUrl, server().Bare(cached_path));
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(unit(), kCaption) == "cached"; }));
  }

  // Off again before the first switch was taken: the navigation waits for
  // the second.
  unit().Write(kOffline, std::int32_t{1});
  unit().Write(kOffline, false);
  const std::string last = "/uncached-" + run + "-last";
  server().Serve(last, kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), server().Bare(last), last));
  EXPECT_TRUE(
      WaitUntil([&] { return ReadText(unit(), kCaption) == "plain"; }));
}

TEST_F(HtmlViewerTest, NextWriteLoadsAfterTheWebProcessIsKilled) {
  ASSERT_TRUE(Load("/before-crash", kPlainPage));
  LoadWatcher watcher(browser().view());
  const std::vector<pid_t> pids = OwnWebProcesses();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) kill(pid, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !watcher.terminations.empty(); }));
  EXPECT_EQ(watcher.terminations.front(), WEBKIT_WEB_PROCESS_CRASHED);

  server().Serve("/after-crash", "<title>alive</title>");
  EXPECT_TRUE(
      browser().Visit(server(), server().Bare("/after-crash"), "/after-crash"));
  EXPECT_TRUE(WaitUntil([&] { return ReadText(unit(), kCaption) == "alive"; }));
  EXPECT_EQ(ReadText(unit(), kUrl), server().Url("/after-crash"));
}

// A page that loops on alert() holds its web process, and silent mode's
// answers keep the engine from ever calling it unresponsive: the next write
// still loads, in a new process. Loads that are merely slow, and script
// addresses, which load nothing, are left alone.
TEST_F(HtmlViewerTest, APageThatHoldsItsProcessDoesNotHoldTheNextWrite) {
  LoadWatcher watcher(browser().view());
  server().Serve("/alert-loop", R"html(<!doctype html><script>
fetch('/looping').finally(() => { for (;;) alert('again'); });
</script>)html");
  unit().Write(kUrl, server().Bare("/alert-loop"));
  ASSERT_TRUE(WaitUntil([&] { return server().Count("/looping") == 1; }));
  Pump(300ms);
  server().Serve("/after-alerts", "<title>free</title>");
  const auto written = Clock::now();
  unit().Write(kUrl, server().Bare("/after-alerts"));
  EXPECT_TRUE(WaitUntil([&] { return server().Count("/after-alerts") == 1; }))
      << "the write never loaded";
  EXPECT_TRUE(WaitUntil([&] { return ReadText(unit(), kCaption) == "free"; }));
  EXPECT_GT(Clock::now() - written, 1500ms) << "ended before its grace";
  ASSERT_EQ(watcher.terminations.size(), 1u);
  EXPECT_EQ(watcher.terminations[0], WEBKIT_WEB_PROCESS_TERMINATED_BY_API);

  // A slow answer: the load begins at once and waits for the server.
  LoopbackServer::Page slow = Html("<title>slow</title>");
  slow.delay = 3s;
  server().Serve("/slow-answer", slow);
  unit().Write(kUrl, server().Bare("/slow-answer"));
  EXPECT_TRUE(WaitUntil([&] { return ReadText(unit(), kCaption) == "slow"; }));
  // A script address runs in the page and starts no load.
  unit().Write(kUrl, std::string(" javascript:void(0)"));
  Pump(2500ms);
  EXPECT_EQ(watcher.terminations.size(), 1u) << "a healthy process was ended";
  EXPECT_EQ(ReadText(unit(), kCaption), "slow");
}

// New windows get a unit of their own, since destroying it is part of the
// test.
TEST(HtmlViewerWindowsTest, NewWindowsOpenApartWithTheSameSettings) {
  LoopbackServer server;
  server.Serve("/measure", kMeasurePage);
  server.Serve("/opener", R"html(<!doctype html><title>opener</title>
<a id="link" target="_blank">link</a>
<script>
const how = location.search.slice(1).split('=')[0];
const target = '/measure?' + location.search.slice(1) + '&confirm';
if (how === 'open') window.open(target);
if (how === 'blank') { link.href = target; link.click(); }
</script>)html");
  UnitSettings settings = LayoutSettings();
  settings.font_size = 4;
  auto browser = std::make_unique<Browser>(settings);
  ASSERT_TRUE(browser->created());

  std::vector<GtkWindow*> opened;
  for (const char* how : {"open", "blank"}) {
    SCOPED_TRACE(how);
    const std::string query = std::string(how) + "=1";
    ASSERT_TRUE(browser->Visit(server, server.Bare("/opener?" + query),
                               "/opener?" + query));
    ASSERT_TRUE(WaitUntil([&] { return Measured(server, query).has_value(); }));
    // Same settings: text size 4 and silent mode.
    EXPECT_NEAR(Measured(server, query)->first, 20.0 * TextZoomForStep(4), 1.5);
    EXPECT_TRUE(WaitUntil([&] {
      return server.Count("/popup-confirm?false") ==
             static_cast<int>(opened.size()) + 1;
    }));

    // The page went to a window of its own; ours stays where it was.
    std::vector<GtkWindow*> windows;
    ASSERT_TRUE(WaitUntil([&] {
      windows = OtherVisibleWindows(&browser->window());
      return windows.size() == opened.size() + 1;
    }));
    GtkWindow* added = nullptr;
    for (GtkWindow* w : windows)
      if (std::find(opened.begin(), opened.end(), w) == opened.end()) added = w;
    ASSERT_NE(added, nullptr);
    ASSERT_NE(ViewInWindow(added), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(added), nullptr);
    opened.push_back(added);
    EXPECT_EQ(ReadText(browser->unit(), kUrl), server.Url("/opener?" + query));
  }

  // A page closes the window it opened.
  server.Serve("/closer", R"html(<!doctype html><script>
const w = window.open('/measure?closing=1');
// Closed once its page has loaded and reported, however slow the machine.
const wait = setInterval(() => {
  if (w.location.pathname !== '/measure' ||
      w.document.readyState !== 'complete') return;
  clearInterval(wait);
  setTimeout(() => w.close(), 300);
}, 20);
</script>)html");
  ASSERT_TRUE(browser->Visit(server, server.Bare("/closer"), "/closer"));
  EXPECT_TRUE(
      WaitUntil([&] { return Measured(server, "closing=1").has_value(); }));
  Pump(100ms);
  EXPECT_TRUE(WaitUntil([&] {
    return OtherVisibleWindows(&browser->window()).size() == opened.size();
  }));

  // They all close with the unit.
  browser.reset();
  Pump(100ms);
  EXPECT_TRUE(OtherVisibleWindows(nullptr).empty());
}

// A page that opens window after window keeps only the newest few: each
// one beyond them closes the oldest.
TEST(HtmlViewerWindowsTest, ManyNewWindowsCloseTheOldest) {
  LoopbackServer server;
  server.Serve("/flood", R"html(<!doctype html><script>
for (let i = 0; i < 30; i++) window.open('/opened?' + i, '_blank');
</script>)html");
  auto browser = std::make_unique<Browser>(LayoutSettings());
  ASSERT_TRUE(browser->created());
  EmissionRecorder created("create", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_TRUE(browser->Visit(server, server.Bare("/flood"), "/flood"));
  // Each one is opened, none refused.
  ASSERT_TRUE(WaitUntil([&] { return created.count() == 30; }))
      << created.count();
  ASSERT_TRUE(WaitUntil([&] { return server.Count("/opened?29") == 1; }));
  Pump(500ms);
  std::vector<GtkWindow*> windows = OtherVisibleWindows(&browser->window());
  EXPECT_GE(windows.size(), 2u);
  EXPECT_LE(windows.size(), 10u);
  // The last one opened stays.
  bool newest_open = false;
  for (GtkWindow* w : windows) {
    WebKitWebView* view = ViewInWindow(w);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (uri && std::string(uri) == server.Url("/opened?29")) newest_open = true;
  }
  EXPECT_TRUE(newest_open);
  // The main view still loads.
  EXPECT_TRUE(
      browser->Visit(server, server.Bare("/after-flood"), "/after-flood"));
  browser.reset();
  Pump(100ms);
  EXPECT_TRUE(OtherVisibleWindows(nullptr).empty());
}

TEST(HtmlViewerSilentOffTest, EngineDefaultsWithSilentModeOff) {
  LoopbackServer server;
  UnitSettings settings = LayoutSettings();
  settings.silent = false;
  Browser browser(settings);
  ASSERT_TRUE(browser.created());
  EXPECT_EQ(browser.unit().Read(kSilent), Value(false));
  // Without silent mode the engine's own confirm answers; it is left
  // waiting for a user, and nothing after it runs.
  EmissionRecorder dialogs("script-dialog", WEBKIT_TYPE_WEB_VIEW);
  server.Serve("/ask", R"html(<!doctype html><script>
fetch('/asking').then(() => { confirm('?'); fetch('/answered'); });
</script>)html");
  ASSERT_TRUE(browser.Visit(server, server.Bare("/ask"), "/asking"));
  ASSERT_TRUE(WaitUntil([&] { return dialogs.count() == 1; }));
  Pump(300ms);
  EXPECT_EQ(server.Count("/answered"), 0);
  EXPECT_EQ(ChildrenOf(browser.view()), browser.children_at_start() + 1);
  browser.unit().Write(kSilent, true);
}

}  // namespace
}  // namespace units
