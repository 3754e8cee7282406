// Failed loads, with the unit as the layout makes it: a refresh whose
// server has gone keeps the document shown under the program's notice, any
// answer of the server is shown, a first load that fails gets the program's
// own page, and a certificate that fails validation is never accepted.
#include <atk/atk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/browser_fixture.h"
#include "tests/support/self_signed.h"

namespace units::web::testing {
namespace {

// The suite's unit, for the failure cases.
class LoadFailuresTest : public HtmlViewerTest {};

// Each document draws a token of its own: a document kept is one whose
// token has not changed.
constexpr char kBoard[] = R"html(<!doctype html><title>board</title>
<script>window.token = String(Math.random());
window.clicks = 0;
addEventListener("mousedown", () => ++window.clicks);</script><p>figures)html";

// Runs `script` in the page and gives its result as text; "<none>" when it
// gives nothing.
std::string Evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text = "<none>";
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), async, nullptr));
        if (value && !jsc_value_is_undefined(value.get()))
          r->text = TakeString(jsc_value_to_string(value.get()));
        r->done = true;
      },
      &result);
  PumpUntil([&] { return result.done; });
  return result.text;
}

std::string PageText(WebKitWebView* view) {
  return Evaluate(view, "document.body ? document.body.innerText : ''");
}

bool IsProgramsPage(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title && std::string(title) == "无法打开这个页面";
}

// The program's notice: the layer over the view that is no view.
GtkWidget* NoticeOf(Unit& unit) {
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(unit.widget()->gobj()));
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* c = children; c; c = c->next) {
    if (GTK_IS_EVENT_BOX(c->data)) found = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return found;
}

bool Shown(GtkWidget* notice) {
  return notice && gtk_widget_get_visible(notice);
}

std::string NoticeText(GtkWidget* notice) {
  return gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(notice))));
}

// What a screen reader is told of the notice: each time it comes to be
// shown, and the names it is given.
struct Heard {
  explicit Heard(GtkWidget* notice)
      : object(gtk_widget_get_accessible(notice)) {
    showing = g_signal_connect(
        object, "state-change::showing",
        G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer self) {
          static_cast<Heard*>(self)->appeared += on ? 1 : 0;
        }),
        this);
  }
  ~Heard() { g_signal_handler_disconnect(object, showing); }
  std::string name() const { return atk_object_get_name(object); }

  AtkObject* object;
  gulong showing;
  int appeared = 0;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(LoadFailuresTest, RefreshWithoutAnswerKeepsThePageUnderTheNotice) {
  auto board = std::make_unique<HttpServer>();
  const std::uint16_t port = board->port();
  board->SetPage("/board", kBoard);
  const std::string address = Bare(*board, "/board");
  unit().Write(kUrl, address);
  ASSERT_TRUE(WaitForPage(board->Url("/board")));
  const std::string token = Evaluate(browser().view(), "window.token");
  GtkWidget* notice = NoticeOf(unit());
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(Shown(notice));
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(notice)),
            ATK_ROLE_NOTIFICATION);
  Heard heard(notice);

  // The server goes away; the refreshes go on.
  board.reset();
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return Shown(notice); }));
  const std::string first = NoticeText(notice);
  EXPECT_TRUE(Contains(first, "服务器拒绝了连接")) << first;
  EXPECT_TRUE(Contains(first, "http://" + address)) << first;
  EXPECT_TRUE(Contains(first, "起刷新失败，仍显示")) << first;
  EXPECT_EQ(heard.name(), first);
  for (int refresh = 0; refresh < 3; ++refresh) {
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, address);
    ASSERT_TRUE(PumpUntil([&] { return loads.finished == 1; }));
  }
  EXPECT_EQ(Evaluate(browser().view(), "window.token"), token)
      << "the document shown was replaced";
  EXPECT_EQ(NoticeText(notice), first);
  EXPECT_EQ(heard.appeared, 1);

  // The page above the notice still takes the reader's clicks: the notice's
  // layer is no taller than its text.
  ASSERT_TRUE(PumpUntil([&] {
    return gtk_widget_get_allocated_height(notice) > 1 &&
           gtk_widget_get_mapped(notice);
  }));
  ClickView(browser().view(), 368, 40);
  EXPECT_TRUE(PumpUntil([&] {
    return Evaluate(browser().view(), "window.clicks") == "1";
  })) << "the click did not reach the page";

  // It comes back on the same port: the next refresh shows its answer.
  board = std::make_unique<HttpServer>(port);
  board->SetPage("/board", kBoard);
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return !Shown(notice); }));
  EXPECT_NE(Evaluate(browser().view(), "window.token"), token);
  EXPECT_EQ(heard.name(), "刷新已恢复");
  EXPECT_EQ(heard.appeared, 1);
}

TEST_F(LoadFailuresTest, EveryAnswerOfTheServerIsShown) {
  auto board = std::make_unique<HttpServer>();
  const std::string address = Bare(*board, "/board");
  board->SetPage("/board", kBoard);
  unit().Write(kUrl, address);
  ASSERT_TRUE(WaitForPage(board->Url("/board")));
  GtkWidget* notice = NoticeOf(unit());

  struct Case {
    const char* title;
    int status;
    bool notice;  // a 401 after a good page says that it is one
  };
  const Case cases[] = {
      {"down for maintenance", 503, false}, {"no such page", 404, false},
      {"bad gateway", 502, false},          {"log in first", 401, true},
      {"board again", 200, false},
  };
  for (const Case& c : cases) {
    HttpResponse answer = Html("<title>" + std::string(c.title) + "</title>");
    answer.status = c.status;
    if (c.status == 401)
      answer.headers = {{"WWW-Authenticate", "Basic realm=\"board\""}};
    board->SetPage("/board", answer);
    unit().Write(kUrl, address);
    EXPECT_TRUE(PumpUntil([&] {
      const char* title = webkit_web_view_get_title(browser().view());
      return title && std::string(title) == c.title;
    })) << c.status;
    EXPECT_TRUE(PumpUntil([&] { return Shown(notice) == c.notice; }))
        << c.status;
    if (c.notice) {
      EXPECT_TRUE(Contains(NoticeText(notice), "401"));
    }
  }
}

// user:password@host is a host with credentials, which the engine sends
// when the server asks; wrong ones get the server's own 401 page.
TEST_F(LoadFailuresTest, CredentialsBeforeTheHostReachTheServer) {
  HttpResponse locked = Html("<title>wrong password</title>");
  locked.status = 401;
  locked.headers = {{"WWW-Authenticate", "Basic realm=\"board\""}};
  server().SetPage("/secret/", locked);
  unit().Write(kUrl, "alice:s3cret@" + Bare(server(), "/secret/"));
  // The view works only while the main loop runs.
  EXPECT_TRUE(PumpUntil([&] {
    const HttpServer::RequestList log = server().Requests();
    return std::any_of(log.begin(), log.end(), [](const auto& r) {
      return r.path == "/secret/" &&
             r.Header("Authorization") == "Basic YWxpY2U6czNjcmV0";
    });
  }));
  EXPECT_TRUE(PumpUntil([&] {
    const char* title = webkit_web_view_get_title(browser().view());
    return title && std::string(title) == "wrong password";
  }));
}

TEST_F(LoadFailuresTest, FailedFirstLoadShowsTheProgramsOwnPage) {
  auto gone = std::make_unique<HttpServer>();
  const std::string address = Bare(*gone, "/new");
  gone.reset();
  LoadWatcher loads(browser().view());
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return IsProgramsPage(browser().view()); }));
  const std::string text = PageText(browser().view());
  EXPECT_TRUE(Contains(text, "服务器拒绝了连接")) << text;
  EXPECT_TRUE(Contains(text, "http://" + address)) << text;
  EXPECT_TRUE(Contains(text, "你可以")) << text;
  EXPECT_FALSE(Shown(NoticeOf(unit())));
  // Its heading lies below the view's top 16 px, which the window hides.
  EXPECT_GE(std::stod(Evaluate(
                browser().view(),
                "document.querySelector('h1').getBoundingClientRect().top")),
            24.0);

  // A refresh that fails alike leaves the page as it is.
  const int committed = loads.committed;
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return loads.finished >= 2; }));
  PumpFor(200ms);
  EXPECT_EQ(loads.committed, committed);
}

TEST_F(LoadFailuresTest, OfflineWithThePageNotCachedSaysSo) {
  unit().Write(kOffline, true);
  unit().Write(kUrl, Bare(server(), "/never-cached"));
  EXPECT_TRUE(PumpUntil([&] { return IsProgramsPage(browser().view()); }));
  const std::string text = PageText(browser().view());
  EXPECT_TRUE(Contains(text, "离线浏览中，缓存里没有这个页面")) << text;
  unit().Write(kOffline, false);
  EXPECT_EQ(Count(server(), "/never-cached"), 0);
}

TEST_F(LoadFailuresTest, SelfSignedCertificateIsTurnedDownAndExplained) {
  const testsupport::SelfSigned certificate =
      testsupport::MakeSelfSigned("board.example");
  HttpServer secure(0, certificate.pem);
  secure.SetPage("/board", "<title>secret board</title><p>never shown");
  unit().Write(kUrl, secure.Url("/board"));
  ASSERT_TRUE(PumpUntil([&] { return IsProgramsPage(browser().view()); }));
  const std::string text = PageText(browser().view());
  EXPECT_TRUE(Contains(text, "服务器的证书未通过验证")) << text;
  EXPECT_TRUE(Contains(text, "自签名证书")) << text;
  EXPECT_TRUE(Contains(text, "CN=board.example")) << text;
  EXPECT_TRUE(Contains(text, certificate.fingerprint)) << text;
  EXPECT_TRUE(Contains(text, "update-ca-certificates")) << text;
  EXPECT_FALSE(Contains(text, "never shown"));
  EXPECT_TRUE(secure.PageRequests().empty())
      << "a request went through: " << secure.PageRequests()[0].target;
}

}  // namespace
}  // namespace units::web::testing
