// Silent mode through the unit: every dialog and request a page makes is
// answered in place of a user, and with silent mode off the engine's own
// dialogs come back.
#include "units/web/silent_answers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"

namespace units::web::testing {
namespace {

// The suite's unit, in silent mode as the layout makes it.
class SilentAnswersTest : public HtmlViewerTest {};

// Counts the downloads of the shared context and those that came as far as
// choosing where to save; each of those is cancelled there, to keep the
// test's disk clean.
class DownloadWatch {
 public:
  explicit DownloadWatch(WebKitWebView* view)
      : context_(webkit_web_view_get_context(view)) {
    g_signal_connect(context_, "download-started", G_CALLBACK(OnStarted), this);
  }
  ~DownloadWatch() { g_signal_handlers_disconnect_by_data(context_, this); }
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

  int started = 0;
  int destinations = 0;

 private:
  static void OnStarted(WebKitWebContext*, WebKitDownload* download,
                        DownloadWatch* self) {
    ++self->started;
    g_signal_connect(
        download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload* d, gchar*, DownloadWatch* watch) {
          ++watch->destinations;
          webkit_download_cancel(d);
          return TRUE;
        }),
        self);
  }
  WebKitWebContext* context_;
};

void ServeAttachment(HttpServer& server) {
  HttpResponse file = Html(std::string(4096, 'x'));
  file.content_type = "application/octet-stream";
  file.headers = {{"Content-Disposition", "attachment; filename=\"x.bin\""}};
  server.SetPage("/file", file);
}

TEST_F(SilentAnswersTest, SilentModeAnswersScriptDialogs) {
  EmissionRecorder dialogs("script-dialog", WEBKIT_TYPE_WEB_VIEW);
  std::vector<WebKitScriptDialogType> types;
  dialogs.Observe([&](const GValue* value) {
    auto* dialog = static_cast<WebKitScriptDialog*>(g_value_get_boxed(value));
    types.push_back(webkit_script_dialog_get_dialog_type(dialog));
  });
  server().SetPage("/dialogs", R"html(<!doctype html><script>
const confirmed = confirm('confirm?');
const answer = prompt('prompt?', 'default');
alert('alert');
fetch('/dialogs-done?confirm=' + confirmed + '&prompt=' + answer);
</script>)html");
  ASSERT_TRUE(browser().Visit(server(), Bare(server(), "/dialogs"),
                              "/dialogs-done?confirm=false&prompt=null"));
  EXPECT_EQ(types,
            (std::vector<WebKitScriptDialogType>{WEBKIT_SCRIPT_DIALOG_CONFIRM,
                                                 WEBKIT_SCRIPT_DIALOG_PROMPT,
                                                 WEBKIT_SCRIPT_DIALOG_ALERT}));
  server().SetPage("/after-dialogs", kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), "/after-dialogs"),
                              "/after-dialogs"));

  // A page that asks before it is left does not keep us: the question is
  // answered by leaving. The engine asks only after the user has touched
  // the page, hence the click.
  ASSERT_TRUE(Load("/leave", R"html(<!doctype html><body style="height: 100%">
<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });</script>)html"));
  ClickView(browser().view(), 100, 100);
  PumpFor(200ms);
  types.clear();
  server().SetPage("/after-leave", kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), "/after-leave"),
                              "/after-leave"));
  EXPECT_EQ(types, std::vector<WebKitScriptDialogType>{
                       WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM});
  EXPECT_TRUE(OtherVisibleWindows(&browser().window()).empty());
  EXPECT_EQ(ChildrenOf(browser().view()), browser().children_at_start());
}

TEST_F(SilentAnswersTest, SilentModeDeniesAndCancelsEverythingElse) {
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
  EXPECT_TRUE(PumpUntil([&] {
    return Count(server(), "/answer-location?error1") == 1 &&
           Count(server(), "/answer-notifications?denied") == 1;
  }));
  // With website data kept in memory only, the engine denies notifications
  // itself without asking; either way the page hears "denied".
  asked.erase("WebKitNotificationPermissionRequest");
  EXPECT_EQ(asked, std::set<std::string>{"WebKitGeolocationPermissionRequest"});

  // HTTP authentication goes on without credentials: the server's own 401
  // page is shown.
  HttpResponse auth = Html("<title>refused</title>");
  auth.status = 401;
  auth.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
  server().SetPage("/auth", auth);
  ASSERT_TRUE(Load("/before-auth", kPlainPage));
  EmissionRecorder authentications("authenticate", WEBKIT_TYPE_WEB_VIEW);
  unit().Write(kUrl, Bare(server(), "/auth"));
  EXPECT_TRUE(PumpUntil([&] { return authentications.count() == 1; }));
  EXPECT_TRUE(WaitForPage(server().Url("/auth")));
  EXPECT_TRUE(PumpUntil([&] {
    const char* title = webkit_web_view_get_title(browser().view());
    return title && std::string_view(title) == "refused";
  }));
  EXPECT_EQ(ChildrenOf(browser().view()), browser().children_at_start());

  // Printing asks nothing and the page goes on. The engine holds a print
  // asked for during loading until the load has finished.
  EmissionRecorder prints("print", WEBKIT_TYPE_WEB_VIEW);
  server().SetPage("/print", R"html(<!doctype html><p>paper<script>
onload = () => setTimeout(() => { window.print(); fetch('/printed'); });
</script>)html");
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), "/print"), "/printed"));
  EXPECT_EQ(prints.count(), 1);

  // A file chooser opened by a click is cancelled.
  EmissionRecorder choosers("run-file-chooser", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_TRUE(Load("/choose", R"html(<!doctype html>
<style>body { margin: 0 } input { display: block; width: 700px; height: 300px }</style>
<input type="file">)html"));
  ClickView(browser().view(), 100, 100);
  EXPECT_TRUE(PumpUntil([&] { return choosers.count() == 1; }));
  PumpFor(200ms);

  // A download is cancelled before it gets anywhere near a file.
  DownloadWatch downloads(browser().view());
  ServeAttachment(server());
  unit().Write(kUrl, Bare(server(), "/file"));
  EXPECT_TRUE(PumpUntil([&] { return downloads.started == 1; }));
  PumpFor(300ms);
  EXPECT_EQ(downloads.destinations, 0);

  EXPECT_TRUE(OtherVisibleWindows(&browser().window()).empty());
  EXPECT_EQ(ChildrenOf(browser().view()), browser().children_at_start());
  server().SetPage("/after-silence", kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), "/after-silence"),
                              "/after-silence"));
}

TEST(SilentAnswersOwnViewTest, EngineDefaultsWithSilentModeOff) {
  HttpServer server;
  UnitSettings settings = LayoutSettings();
  settings.silent = false;
  Browser browser(settings);
  ASSERT_TRUE(browser.created());
  EXPECT_EQ(browser.unit().Read(kSilent), Value(false));
  // Without silent mode the engine's own confirm answers; it is left
  // waiting for a user, and nothing after it runs.
  EmissionRecorder dialogs("script-dialog", WEBKIT_TYPE_WEB_VIEW);
  server.SetPage("/ask", R"html(<!doctype html><script>
fetch('/asking').then(() => { confirm('?'); fetch('/answered'); });
</script>)html");
  ASSERT_TRUE(browser.Visit(server, Bare(server, "/ask"), "/asking"));
  ASSERT_TRUE(PumpUntil([&] { return dialogs.count() == 1; }));
  PumpFor(300ms);
  EXPECT_EQ(Count(server, "/answered"), 0);
  EXPECT_EQ(ChildrenOf(browser.view()), browser.children_at_start() + 1);
  browser.unit().Write(kSilent, true);
}

// Every view shares the engine's context, and with it the downloads: a
// silent view cancels only its own.
TEST(SilentAnswersOwnViewTest, SilentModeLeavesOtherViewsDownloadsAlone) {
  HttpServer server;
  ServeAttachment(server);
  Browser silent(LayoutSettings());
  UnitSettings settings = LayoutSettings();
  settings.silent = false;
  Browser other(settings);
  ASSERT_TRUE(silent.created() && other.created());
  DownloadWatch downloads(other.view());
  other.unit().Write(kUrl, Bare(server, "/file"));
  EXPECT_TRUE(PumpUntil([&] { return downloads.destinations == 1; }));
  PumpFor(300ms);
  EXPECT_EQ(downloads.started, 1);
  EXPECT_EQ(downloads.destinations, 1);
}

}  // namespace
}  // namespace units::web::testing
