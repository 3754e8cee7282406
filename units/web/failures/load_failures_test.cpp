// Failed loads, with the unit as the layout makes it: a refresh whose
// server has gone, hangs or answers a 5xx keeps the document shown under
// the program's notice, which does not blink; other answers of the server
// are shown; a first load that fails gets the program's own page, and a
// certificate that fails validation is never accepted.
#include "units/web/failures/load_failures.h"

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/self_signed.h"
#include "units/web/engine.h"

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

std::string PageText(WebKitWebView* view) {
  return Evaluate(view, "document.body ? document.body.innerText : ''");
}

std::string TitleOf(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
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

  // It comes back on the same port: each refresh shows its answer, and the
  // notice stays, saying so, until three in a row have come back.
  board = std::make_unique<HttpServer>(port);
  board->SetPage("/board", kBoard);
  for (int back = 1; back <= 3; ++back) {
    ASSERT_TRUE(Shown(notice)) << "gone after " << back - 1 << " answers";
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, address);
    ASSERT_TRUE(PumpUntil([&] { return loads.finished == 1; }));
    EXPECT_NE(Evaluate(browser().view(), "window.token"), token) << back;
    if (back == 1) {
      EXPECT_TRUE(Contains(NoticeText(notice), "最近 5 次刷新中有 4 次失败"))
          << NoticeText(notice);
      EXPECT_EQ(heard.name(), NoticeText(notice));
    }
  }
  EXPECT_FALSE(Shown(notice));
  EXPECT_EQ(heard.name(), "刷新已恢复");
  EXPECT_EQ(heard.appeared, 1);
}

// After a good page, a 5xx for its address keeps it under the notice,
// naming the status; any other answer is shown as it came, and a 401 for
// it brings the notice up over the server's own page.
TEST_F(LoadFailuresTest, ServerErrorsKeepTheGoodPageOtherAnswersAreShown) {
  auto board = std::make_unique<HttpServer>();
  const std::string address = Bare(*board, "/board");
  board->SetPage("/board", kBoard);
  unit().Write(kUrl, address);
  ASSERT_TRUE(WaitForPage(board->Url("/board")));
  GtkWidget* notice = NoticeOf(unit());

  struct Case {
    const char* title;  // of the answer
    int status;
    bool kept;              // the page shown stays as it was
    bool notice;            // the notice is up after it
    const char* says = "";  // and says this
  };
  const Case cases[] = {
      {"no such page", 404, false, false},
      {"board", 200, false, false},
      {"down for maintenance", 503, true, true,
       "服务器回答 HTTP 503（Service Unavailable）"},
      {"bad gateway", 502, true, true, "服务器回答 HTTP 502（Bad Gateway）"},
      // Back well: shown, but the notice waits for three in a row.
      {"board", 200, false, true, "最近 3 次刷新中有 2 次失败"},
      {"board", 200, false, true},
      {"board", 200, false, false},
      {"log in first", 401, false, true, "401"},
  };
  for (const Case& c : cases) {
    const std::string token = Evaluate(browser().view(), "window.token");
    HttpResponse answer =
        Html("<title>" + std::string(c.title) + "</title>" +
             (c.status == 200 ? std::string(kBoard) : std::string()));
    answer.status = c.status;
    if (c.status == 401)
      answer.headers = {{"WWW-Authenticate", "Basic realm=\"board\""}};
    board->SetPage("/board", answer);
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, address);
    ASSERT_TRUE(PumpUntil([&] { return loads.finished == 1; })) << c.status;
    EXPECT_EQ(loads.committed, c.kept ? 0 : 1) << c.status;
    if (c.kept) {
      EXPECT_EQ(Evaluate(browser().view(), "window.token"), token)
          << c.status << ": the page shown was replaced";
    } else {
      EXPECT_TRUE(PumpUntil([&] {
        const char* title = webkit_web_view_get_title(browser().view());
        return title && std::string(title).starts_with(c.title);
      })) << c.status;
    }
    EXPECT_EQ(Shown(notice), c.notice) << c.status << " " << c.title;
    if (c.notice) {
      EXPECT_TRUE(Contains(NoticeText(notice), c.says)) << NoticeText(notice);
    }
  }
}

// A 5xx for a first load is the server's page, shown as it came; so is a
// 401 for an address other than the page shown.
TEST_F(LoadFailuresTest, FirstLoadAnswersAreShownWithoutTheNotice) {
  ASSERT_TRUE(Load("/good-before", kBoard));
  GtkWidget* notice = NoticeOf(unit());
  struct Case {
    const char* path;
    int status;
  };
  for (const Case c : {Case{"/busy", 503}, Case{"/locked", 401}}) {
    HttpResponse answer = Html("<title>" + std::string(c.path) + "</title>");
    answer.status = c.status;
    if (c.status == 401)
      answer.headers = {{"WWW-Authenticate", "Basic realm=\"board\""}};
    server().SetPage(c.path, answer);
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, Bare(server(), c.path));
    ASSERT_TRUE(PumpUntil([&] { return loads.finished == 1; })) << c.path;
    EXPECT_TRUE(PumpUntil([&] { return TitleOf(browser().view()) == c.path; }))
        << TitleOf(browser().view());
    PumpFor(100ms);
    EXPECT_FALSE(Shown(notice)) << c.path << ": " << NoticeText(notice);
  }
}

// A server that answers every other refresh with a 503: the good answers
// are shown, the 503s never are, and the notice comes once and stays,
// counting the failures.
TEST_F(LoadFailuresTest, FlappingServerShowsOneSteadyNotice) {
  testsupport::RawHttpServer flapping([](std::size_t n) {
    testsupport::RawReply reply;
    if (n % 2 == 1) {
      reply.status = 503;
      reply.reason = "Service Unavailable";
      reply.body = "<title>busy</title>busy";
    } else {
      reply.body = "<title>board</title>" + std::string(kBoard);
    }
    return reply;
  });
  const std::string address = flapping.Url("/board").substr(7);
  unit().Write(kUrl, address);
  ASSERT_TRUE(WaitForPage(flapping.Url("/board")));
  GtkWidget* notice = NoticeOf(unit());
  Heard heard(notice);
  std::string last;
  for (int refresh = 1; refresh <= 10; ++refresh) {
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, address);
    ASSERT_TRUE(PumpUntil([&] { return loads.finished == 1; })) << refresh;
    EXPECT_TRUE(PumpUntil([&] { return TitleOf(browser().view()) == "board"; }))
        << refresh << ": " << TitleOf(browser().view());
    EXPECT_TRUE(Shown(notice)) << "refresh " << refresh;
    last = NoticeText(notice);
  }
  EXPECT_EQ(heard.appeared, 1);
  EXPECT_TRUE(Contains(last, "最近 10 次刷新中有 5 次失败")) << last;
  EXPECT_EQ(flapping.Requests().size(), 11u);
}

// A server that takes the request and never answers: the refresh is given
// up within a few seconds, and counts as a failure like any other.
TEST_F(LoadFailuresTest, RefreshWithoutAnyAnswerInTimeBringsTheNotice) {
  std::atomic<bool> hung{false};
  testsupport::RawHttpServer board([&](std::size_t) {
    testsupport::RawReply reply;
    reply.body = kBoard;
    if (hung) reply.mode = testsupport::RawReply::Mode::kSilent;
    return reply;
  });
  const std::string address = board.Url("/board").substr(7);
  unit().Write(kUrl, address);
  ASSERT_TRUE(WaitForPage(board.Url("/board")));
  const std::string token = Evaluate(browser().view(), "window.token");
  GtkWidget* notice = NoticeOf(unit());

  hung = true;
  const auto asked = Clock::now();
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return Shown(notice); }, 15s));
  const auto after = Clock::now() - asked;
  EXPECT_GE(after, 3500ms);
  EXPECT_LT(after, 8s);
  EXPECT_TRUE(Contains(NoticeText(notice), "服务器没有在时限内应答"))
      << NoticeText(notice);
  EXPECT_TRUE(Contains(NoticeText(notice), "起刷新失败，仍显示"));
  EXPECT_EQ(Evaluate(browser().view(), "window.token"), token);

  // It answers again.
  hung = false;
  for (int back = 1; back <= 3 && Shown(notice); ++back) {
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, address);
    ASSERT_TRUE(PumpUntil([&] { return loads.committed == 1; }, 15s)) << back;
  }
  EXPECT_TRUE(PumpUntil([&] { return !Shown(notice); }));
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

// An address written while the view's empty document is still on its way
// (the program's start on a loaded machine): that document's commit comes
// after the next load has started and bears its address, and is still no
// page of the server's. A 503 is shown as it came, and a redirect the engine
// refuses gets the program's page, not the notice over a blank view.
TEST_F(LoadFailuresTest,
       AnAddressWrittenWhileTheEmptyDocumentComesIsAFirstLoad) {
  HttpResponse busy = Html("<title>/busy</title>");
  busy.status = 503;
  server().SetPage("/busy", busy);
  HttpResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "http://127.0.0.1:1/"}};
  server().SetPage("/moved", moved);
  GtkWidget* notice = NoticeOf(unit());
  struct Case {
    const char* path;
    bool programs_page;
  };
  for (const Case c : {Case{"/busy", false}, Case{"/moved", true}}) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(Load("/good-before", kBoard));
    unit().Write(kUrl, "");
    unit().Write(kUrl, Bare(server(), c.path));
    if (c.programs_page) {
      EXPECT_TRUE(PumpUntil([&] { return IsProgramsPage(browser().view()); }))
          << TitleOf(browser().view());
    } else {
      EXPECT_TRUE(PumpUntil([&] {
        return TitleOf(browser().view()) == c.path;
      })) << TitleOf(browser().view());
    }
    PumpFor(100ms);
    EXPECT_FALSE(Shown(notice)) << NoticeText(notice);
  }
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

// The mechanism on a view of its own, with a wall clock the test sets.
class LoadFailuresClockTest : public ::testing::Test {
 protected:
  LoadFailuresClockTest()
      : view_(MakeView()),
        failures_(
            view_.get(), layers_, [] { return false; },
            [this] { return now_; }) {
    layers_.add(*Glib::wrap(GTK_WIDGET(view_.get())));
    window_.add(layers_);
    window_.set_default_size(400, 300);
    window_.show_all();
    ConnectSignal<&LoadFailuresClockTest::OnLoadChanged>(view_.get(),
                                                         "load-changed", this);
  }
  ~LoadFailuresClockTest() override {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
  }

  void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
    failures_.OnLoadChanged(event);
    finished_ += event == WEBKIT_LOAD_FINISHED;
  }

  // Loads `url` at the local time given, and waits until the load is done.
  void LoadAt(const std::string& url, int year, int month, int day, int hour,
              int minute) {
    GDateTime* time = g_date_time_new_local(year, month, day, hour, minute, 0);
    now_ = g_date_time_to_unix(time) * G_USEC_PER_SEC;
    g_date_time_unref(time);
    const int finished = finished_;
    webkit_web_view_load_uri(view_.get(), url.c_str());
    ASSERT_TRUE(PumpUntil([&] { return finished_ > finished; })) << url;
  }

  std::string Notice() const {
    return failures_.notice().shown() ? failures_.notice().text() : "<none>";
  }

  gint64 now_ = 0;
  Gtk::Window window_;
  Gtk::Overlay layers_;
  GObjectPtr<WebKitWebView> view_;
  LoadFailures failures_;
  int finished_ = 0;
};

// An outage over midnight gives the date of its times of the day before;
// after a recovery, the next outage gives its own start.
TEST_F(LoadFailuresClockTest,
       TimesOfAnotherDayCarryTheDateAndEachOutageItsStart) {
  auto board = std::make_unique<HttpServer>();
  const std::uint16_t port = board->port();
  board->SetPage("/board", kBoard);
  const std::string url = board->Url("/board");
  LoadAt(url, 2027, 1, 2, 23, 58);
  board.reset();
  LoadAt(url, 2027, 1, 2, 23, 59);
  EXPECT_TRUE(Contains(Notice(), "自 23:59:00 起刷新失败，仍显示 23:58:00 "))
      << Notice();
  LoadAt(url, 2027, 1, 3, 0, 1);
  EXPECT_TRUE(Contains(Notice(),
                       "自 2027-01-02 23:59:00 起刷新失败，仍显示 "
                       "2027-01-02 23:58:00 "))
      << Notice();

  board = std::make_unique<HttpServer>(port);
  board->SetPage("/board", kBoard);
  for (int minute = 2; minute <= 4; ++minute)
    LoadAt(url, 2027, 1, 3, 0, minute);
  EXPECT_EQ(Notice(), "<none>");
  board.reset();
  LoadAt(url, 2027, 1, 3, 0, 10);
  EXPECT_TRUE(Contains(Notice(), "自 00:10:00 起刷新失败，仍显示 00:04:00 "))
      << Notice();
}

// A flapping server's notice keeps its lines: while refreshes come back as
// while they fail, only its last line says which, so it does not jump at
// every answer.
TEST_F(LoadFailuresClockTest, AFlappingServersNoticeKeepsItsLines) {
  auto board = std::make_unique<HttpServer>();
  const std::uint16_t port = board->port();
  board->SetPage("/board", kBoard);
  const std::string url = board->Url("/board");
  LoadAt(url, 2027, 1, 3, 9, 0);
  std::vector<std::string> notices;
  for (int minute = 1; minute <= 4; ++minute) {
    if (minute % 2) {
      board.reset();
    } else {
      board = std::make_unique<HttpServer>(port);
      board->SetPage("/board", kBoard);
    }
    LoadAt(url, 2027, 1, 3, 9, minute);
    notices.push_back(Notice());
  }
  const std::string failing = notices[2];  // failed, failures recurring
  const std::string coming_back = notices[3];
  EXPECT_TRUE(Contains(failing, "自 09:01:00 起刷新失败")) << failing;
  EXPECT_TRUE(Contains(failing, "最近 3 次刷新中有 2 次失败")) << failing;
  EXPECT_TRUE(Contains(coming_back, "自 09:01:00 起刷新失败，仍显示 09:04:00 "))
      << coming_back;
  EXPECT_TRUE(Contains(coming_back,
                       "最近 4 次刷新中有 2 次失败，之后的 1 "
                       "次已经成功"))
      << coming_back;
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(lines(coming_back), lines(failing)) << failing << "\n--\n"
                                                << coming_back;
  EXPECT_EQ(failing.substr(0, failing.find("，")),
            coming_back.substr(0, coming_back.find("，")));
}

// A refresh the server never answers began the outage when it was sent,
// not when it was given up.
TEST_F(LoadFailuresClockTest, AnUnansweredRefreshDatesTheOutageFromItsSending) {
  HttpServer board;
  board.SetPage("/board", kBoard);
  const std::string url = board.Url("/board");
  LoadAt(url, 2027, 1, 3, 10, 0);
  now_ += gint64{9} * G_USEC_PER_SEC;
  failures_.OnUnanswered(url, std::chrono::seconds(4));
  EXPECT_TRUE(Contains(Notice(), "自 10:00:05 起刷新失败，仍显示 10:00:00 "))
      << Notice();
}

}  // namespace
}  // namespace units::web::testing
