// A status board whose server goes away and comes back, as a wall display
// meets it: the program refreshes a page served from a server of its own on
// 127.0.0.1 (not through the test's proxy, so that stopping it is felt),
// and the view's pixels are sampled from the X server all the while. Also
// a first load that fails, and a page behind a self-signed certificate.
//
// With AUTOREFRESH_SHOTS set to a folder, the window is saved there as PNG
// at the moments the README shows.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/running_program.h"
#include "tests/support/poll_until.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/self_signed.h"

// Xlib's macros clash with names in the headers above, so it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testsupport::HttpServer;

// The top 1200 px are red, the rest green rows: a frame of the top shows
// red, a blank or error page white.
std::string BoardPage() {
  std::string page = R"(<!doctype html><html><head><meta charset=utf-8>
<title>board</title>
<style>
  body { margin: 0; background: #00c000; font: 16px sans-serif; }
  #top { height: 1200px; background: #ff0000; }
  .row { height: 100px; color: #003000; }
</style></head><body><div id=top>top</div>)";
  for (int row = 0; row < 100; ++row)
    page += "<div class=row>row " + std::to_string(row) + "</div>";
  return page + "</body></html>";
}

// What the visible part of the view showed, above the notice's band.
// kProgram: mostly white with dark text, as the program's own page is.
enum class Shown { kPlace, kTop, kBlank, kProgram, kSecret, kOther };

struct Sample {
  Shown page = Shown::kOther;
  bool notice = false;  // the notice's band along the bottom edge
  int first_text = -1;  // the topmost row with dark text, -1 if none
};

class Failures : public e2e::RunningProgram {
 protected:
  // 127.0.0.1 goes straight to the board's server, which the test stops.
  void SetUp() override { Start({"no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"}); }

  // Serving the board from its first request: one that came between the
  // start and a SetPage would get the server's default page.
  void StartBoard(std::uint16_t port = 0) {
    testsupport::HttpResponse board;
    board.body = BoardPage();
    board_ = std::make_unique<HttpServer>(
        port, "",
        std::map<std::string, testsupport::HttpResponse>{{"/board", board}});
  }
  std::string BoardAddress() const {
    return "127.0.0.1:" + std::to_string(board_port_) + "/board";
  }

  // The visible part of the web view is 736 x 392 at the client area's
  // origin; the notice lies along its bottom edge.
  std::optional<Sample> Take() {
    constexpr int kWidth = 736;
    constexpr int kHeight = 392;
    constexpr int kAboveNotice = 300;
    XImage* image = XGetImage(x_.display(), window_, 0, 0, kWidth, kHeight,
                              AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Sample s;
    int red = 0, green = 0, white = 0, magenta = 0, all = 0, band = 0,
        band_all = 0;
    for (int y = 0; y < kHeight; y += 2) {
      for (int x = 0; x < kWidth - 20; x += 4) {  // the scroll bar aside
        const unsigned long p = XGetPixel(image, x, y);
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (y < kAboveNotice) {
          red += r > 200 && g < 80 && b < 80;
          green += r < 40 && g > 160 && b < 40;
          white += r > 240 && g > 240 && b > 240;
          magenta += r > 200 && g < 80 && b > 200;
          ++all;
          if (s.first_text < 0 && r < 90 && g < 90 && b < 90) s.first_text = y;
        }
        if (y >= kHeight - 8) {
          band += r == 0xff && g == 0xf3 && b == 0xc4;
          ++band_all;
        }
      }
    }
    XDestroyImage(image);
    s.notice = band * 2 > band_all;
    if (magenta * 20 > all)
      s.page = Shown::kSecret;
    else if (red * 20 > all)
      s.page = Shown::kTop;
    else if (green * 2 > all)
      s.page = Shown::kPlace;
    else if (white * 100 > all * 97 && s.first_text < 0)
      s.page = Shown::kBlank;
    else if (white * 100 > all * 25 && s.first_text >= 0)
      s.page = Shown::kProgram;
    return s;
  }

  // Samples until `done` holds of a sample, counting what each showed.
  template <typename Done>
  std::optional<Sample> SampleUntil(Done done, steady_clock::duration limit) {
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < limit) {
      if (std::optional<Sample> s = Take()) {
        ++seen_[s->page];
        if (done(*s)) return s;
      }
    }
    return std::nullopt;
  }

  void Shot(const std::string& name) {
    const char* folder = std::getenv("AUTOREFRESH_SHOTS");
    if (!folder) return;
    const std::string command = "xwd -silent -id " + std::to_string(window_) +
                                " | /usr/bin/convert xwd:- " +
                                std::string(folder) + "/" + name + ".png";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "no screenshot %s\n", name.c_str());
  }

  std::unique_ptr<HttpServer> board_;
  std::uint16_t board_port_ = 0;
  std::map<Shown, int> seen_;
};

TEST_F(Failures, OutageKeepsThePageInPlaceUnderTheNoticeAndComesBack) {
  StartBoard();
  board_port_ = board_->port();
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(BoardAddress()));
  ASSERT_TRUE(board_->WaitForRequests(1, seconds(10))) << Describe();
  ASSERT_TRUE(SampleUntil([](const Sample& s) { return s.page == Shown::kTop; },
                          seconds(10)));

  // The reader scrolls past the red top with the wheel.
  ASSERT_TRUE(MoveTo(e2e::kWebView));
  bool placed = false;
  for (int notch = 0; notch < 80 && !placed; ++notch) {
    ASSERT_TRUE(
        testsupport::ClickAt(x_, window_, e2e::kWebView.x, e2e::kWebView.y, 5));
    std::this_thread::sleep_for(milliseconds(30));
    std::optional<Sample> s = Take();
    placed = s && s->page == Shown::kPlace;
  }
  ASSERT_TRUE(placed) << "the wheel did not get past the top";
  std::this_thread::sleep_for(milliseconds(500));
  constexpr int kTickMs = 500;
  RefreshEvery(std::to_string(kTickMs));
  const std::size_t before = board_->PageRequests().size();
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return board_->PageRequests().size() >= before + 2; },
      seconds(10)));
  seen_.clear();

  // The server goes.
  board_.reset();
  const auto stopped = steady_clock::now();
  std::optional<Sample> appeared =
      SampleUntil([](const Sample& s) { return s.notice; }, seconds(10));
  if (!appeared) Shot("failed-no-notice");
  ASSERT_TRUE(appeared) << "no notice; " << Describe();
  const double appear_ms = e2e::Ms(steady_clock::now() - stopped);
  // Several ticks without an answer.
  SampleUntil([](const Sample& s) { return !s.notice; }, seconds(3));
  Shot("failure-notice");
  std::optional<Sample> during = Take();
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->notice);

  // It comes back on the same port.
  StartBoard(board_port_);
  const auto back = steady_clock::now();
  std::optional<Sample> gone =
      SampleUntil([](const Sample& s) { return !s.notice; }, seconds(10));
  ASSERT_TRUE(gone) << "the notice stayed; " << Describe();
  const double gone_ms = e2e::Ms(steady_clock::now() - back);
  // Some more refreshes of the server's answers.
  const auto answered = steady_clock::now();
  SampleUntil([&](const Sample&) { return board_->PageRequests().size() >= 3; },
              seconds(10));
  SampleUntil([](const Sample&) { return false; }, milliseconds(1000));
  ASSERT_TRUE(Click(e2e::kStopButton));

  std::printf(
      "notice after %.0f ms, gone %.0f ms after the server's return "
      "(tick %d ms); samples: %d in place, %d top, %d blank, %d program's "
      "page, %d other\n",
      appear_ms, gone_ms, kTickMs, seen_[Shown::kPlace], seen_[Shown::kTop],
      seen_[Shown::kBlank], seen_[Shown::kProgram], seen_[Shown::kOther]);
  // Within one tick, on a busy machine: the next refresh fails at once.
  EXPECT_LT(appear_ms, kTickMs + 2000);
  EXPECT_LT(gone_ms, kTickMs + 2000);
  EXPECT_GE(board_->PageRequests().size(), 3u)
      << "refreshes since " << e2e::Ms(steady_clock::now() - answered);
  EXPECT_EQ(seen_[Shown::kTop], 0);
  EXPECT_EQ(seen_[Shown::kBlank], 0);
  EXPECT_EQ(seen_[Shown::kProgram], 0);
  EXPECT_EQ(seen_[Shown::kOther], 0);
  EXPECT_GE(seen_[Shown::kPlace], 50);
}

// A server's 503 page, all magenta.
testsupport::HttpResponse Busy() {
  testsupport::HttpResponse down;
  down.status = 503;
  down.body = "<body style='margin:0;background:#ff00ff;height:2000px'>503";
  return down;
}

// After the board, a 503 for its address keeps the board under the notice,
// and the server's page never shows.
TEST_F(Failures, ServerErrorAfterTheBoardKeepsItUnderTheNotice) {
  StartBoard();
  board_port_ = board_->port();
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(BoardAddress()));
  ASSERT_TRUE(SampleUntil([](const Sample& s) { return s.page == Shown::kTop; },
                          seconds(10)));
  RefreshEvery("500");
  board_->SetPage("/board", Busy());
  seen_.clear();
  ASSERT_TRUE(SampleUntil(
      [](const Sample& s) { return s.page == Shown::kTop && s.notice; },
      seconds(10)))
      << "no notice over the board";
  Shot("failure-503");
  int without_notice = 0;
  SampleUntil(
      [&](const Sample& s) {
        without_notice += !s.notice;
        return false;
      },
      seconds(3));
  ASSERT_TRUE(Click(e2e::kStopButton));
  EXPECT_EQ(seen_[Shown::kSecret], 0) << "the 503 page showed";
  EXPECT_EQ(without_notice, 0);
  EXPECT_GE(board_->PageRequests().size(), 6u);
}

// A first load that gets a 503 shows the server's page as it came.
TEST_F(Failures, FirstLoadServerErrorIsShownAsItCame) {
  StartBoard();
  board_port_ = board_->port();
  board_->SetPage("/board", Busy());
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(BoardAddress()));
  EXPECT_TRUE(SampleUntil(
      [](const Sample& s) { return s.page == Shown::kSecret && !s.notice; },
      seconds(10)))
      << "the 503 page did not show: samples " << seen_[Shown::kSecret]
      << " of it, " << seen_[Shown::kProgram] << " of the program's page, "
      << seen_[Shown::kOther] << " other; " << Describe();
}

// A busy backend behind a balancer answers every other request with a 503:
// the board shows a steady notice, never the 503 page, never a blink.
TEST_F(Failures, FlappingServerShowsASteadyNotice) {
  testsupport::RawHttpServer flapping([](std::size_t n) {
    testsupport::RawReply reply;
    if (n % 2 == 1) {
      reply.status = 503;
      reply.reason = "Service Unavailable";
      reply.body = Busy().body;
    } else {
      reply.body = BoardPage();
    }
    return reply;
  });
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste("127.0.0.1:" + std::to_string(flapping.port()) + "/board"));
  ASSERT_TRUE(SampleUntil([](const Sample& s) { return s.page == Shown::kTop; },
                          seconds(10)));
  RefreshEvery("500");
  ASSERT_TRUE(
      SampleUntil([](const Sample& s) { return s.notice; }, seconds(10)))
      << "no notice; " << Describe();
  seen_.clear();
  int without_notice = 0;
  int samples = 0;
  const std::size_t before = flapping.Requests().size();
  SampleUntil(
      [&](const Sample& s) {
        without_notice += !s.notice;
        ++samples;
        return false;
      },
      seconds(8));
  Shot("failure-flapping");
  ASSERT_TRUE(Click(e2e::kStopButton));
  const std::size_t refreshes = flapping.Requests().size() - before;
  std::printf("%d samples in 8 s, %zu refreshes: %d without the notice\n",
              samples, refreshes, without_notice);
  EXPECT_GE(refreshes, 10u);
  EXPECT_EQ(without_notice, 0);
  EXPECT_EQ(seen_[Shown::kSecret], 0) << "the 503 page showed";
  EXPECT_EQ(seen_[Shown::kBlank], 0);
}

// Serves the board until told to hang: then each request is taken and
// never answered, as a hung backend does.
class HangingBoard {
 public:
  HangingBoard()
      : server_([this](std::size_t) {
          testsupport::RawReply reply;
          reply.body = BoardPage();
          if (hung_) reply.mode = testsupport::RawReply::Mode::kSilent;
          return reply;
        }) {}
  void Hang(bool on) { hung_ = on; }
  std::string Address() const {
    return "127.0.0.1:" + std::to_string(server_.port()) + "/board";
  }
  std::size_t Requests() const { return server_.Requests().size(); }

 private:
  std::atomic<bool> hung_{false};
  testsupport::RawHttpServer server_;
};

// The board is refreshed every second; its server goes on taking the
// requests but answers none. The notice comes within a few seconds of the
// first refresh that should have come, over the board kept in place, and
// goes once the server answers again.
TEST_F(Failures, ServerThatNeverAnswersBringsTheNoticeAndItGoes) {
  HangingBoard board;
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(board.Address()));
  ASSERT_TRUE(SampleUntil([](const Sample& s) { return s.page == Shown::kTop; },
                          seconds(10)));
  constexpr int kTickMs = 1000;
  RefreshEvery(std::to_string(kTickMs));
  const std::size_t before = board.Requests();
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return board.Requests() >= before + 2; }, seconds(10)));
  seen_.clear();

  board.Hang(true);
  const auto hung = steady_clock::now();
  std::optional<Sample> appeared =
      SampleUntil([](const Sample& s) { return s.notice; }, seconds(15));
  ASSERT_TRUE(appeared) << "no notice; " << Describe();
  const double appear_ms = e2e::Ms(steady_clock::now() - hung);
  Shot("failure-hung");
  SampleUntil([](const Sample& s) { return !s.notice; }, seconds(3));

  board.Hang(false);
  const auto back = steady_clock::now();
  ASSERT_TRUE(
      SampleUntil([](const Sample& s) { return !s.notice; }, seconds(20)))
      << "the notice stayed; " << Describe();
  const double gone_ms = e2e::Ms(steady_clock::now() - back);
  ASSERT_TRUE(Click(e2e::kStopButton));
  std::printf(
      "notice %.0f ms after the server hung, gone %.0f ms after it answered "
      "again (tick %d ms)\n",
      appear_ms, gone_ms, kTickMs);
  // The first refresh after the hang should have come within a tick; the
  // refresh wait gives it up 4 s after it went.
  EXPECT_LT(appear_ms, kTickMs + 4000 + 2500);
  EXPECT_EQ(seen_[Shown::kBlank], 0);
  EXPECT_EQ(seen_[Shown::kProgram], 0);
  EXPECT_EQ(seen_[Shown::kOther], 0);
}

// The packets of the board's port are dropped, as a firewall does, inside a
// network namespace of the test's own: the notice comes as for a hung
// server, and goes once the packets pass again.
class DroppedPackets : public Failures {
 protected:
  void SetUp() override {
    // The program and its servers start in the namespace; the X server is
    // reached through its socket file.
    // A user namespace of the test's own cannot be had here: the test
    // process has threads by now. Only root can make the network one.
    if (geteuid() != 0)
      GTEST_SKIP() << "dropping packets needs a network namespace of the "
                      "test's own, which only root can make (CI runs as root)";
    ASSERT_EQ(unshare(CLONE_NEWNET), 0)
        << "no network namespace for the test (" << std::strerror(errno)
        << "): it needs CAP_SYS_ADMIN, as root has in CI";
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    Failures::SetUp();
  }

  static testing::AssertionResult Nft(const std::string& command) {
    const std::string line = "nft " + command;
    if (std::system(line.c_str()) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "failed: " << line;
  }
};

TEST_F(DroppedPackets, BringTheNoticeAndItGoesWhenTheyPassAgain) {
  HangingBoard board;
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(board.Address()));
  ASSERT_TRUE(SampleUntil([](const Sample& s) { return s.page == Shown::kTop; },
                          seconds(10)))
      << Describe();
  constexpr int kTickMs = 1000;
  RefreshEvery(std::to_string(kTickMs));
  const std::size_t before = board.Requests();
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return board.Requests() >= before + 2; }, seconds(10)));
  seen_.clear();

  const std::string port =
      board.Address().substr(10, board.Address().find('/') - 10);
  ASSERT_TRUE(Nft("add table inet board"));
  ASSERT_TRUE(
      Nft("add chain inet board out "
          "'{ type filter hook output priority 0; }'"));
  ASSERT_TRUE(Nft("add rule inet board out tcp dport " + port + " drop"));
  ASSERT_TRUE(Nft("add rule inet board out tcp sport " + port + " drop"));
  const auto dropped = steady_clock::now();
  std::optional<Sample> appeared =
      SampleUntil([](const Sample& s) { return s.notice; }, seconds(15));
  ASSERT_TRUE(appeared) << "no notice; " << Describe();
  const double appear_ms = e2e::Ms(steady_clock::now() - dropped);

  ASSERT_TRUE(Nft("delete table inet board"));
  const auto passing = steady_clock::now();
  ASSERT_TRUE(
      SampleUntil([](const Sample& s) { return !s.notice; }, seconds(30)))
      << "the notice stayed; " << Describe();
  const double gone_ms = e2e::Ms(steady_clock::now() - passing);
  ASSERT_TRUE(Click(e2e::kStopButton));
  std::printf(
      "notice %.0f ms after the packets were dropped, gone %.0f ms after "
      "they passed again\n",
      appear_ms, gone_ms);
  EXPECT_LT(appear_ms, kTickMs + 4000 + 2500);
  EXPECT_EQ(seen_[Shown::kBlank], 0);
  EXPECT_EQ(seen_[Shown::kProgram], 0);
}

TEST_F(Failures, FirstLoadThatFailsShowsTheProgramsPageInSight) {
  StartBoard();
  board_port_ = board_->port();
  board_.reset();
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(BoardAddress()));
  std::optional<Sample> page = SampleUntil(
      [](const Sample& s) { return s.page == Shown::kProgram; }, seconds(10));
  ASSERT_TRUE(page) << Describe();
  Shot("failure-first-load");
  // Its first line lies whole in the visible part, near its top.
  EXPECT_GE(page->first_text, 4);
  EXPECT_LE(page->first_text, 60);
  EXPECT_FALSE(page->notice);
}

TEST_F(Failures, SelfSignedPageNeverShows) {
  const testsupport::SelfSigned certificate =
      testsupport::MakeSelfSigned("board.example");
  auto secure = std::make_unique<HttpServer>(0, certificate.pem);
  secure->SetPage("/board",
                  "<body style='margin:0;background:#ff00ff;height:2000px'>x");
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(secure->Url("/board")));
  RefreshEvery("500");
  std::optional<Sample> page = SampleUntil(
      [](const Sample& s) { return s.page == Shown::kProgram; }, seconds(10));
  if (!page) Shot("failed-certificate");
  ASSERT_TRUE(page) << Describe();
  SampleUntil([](const Sample&) { return false; }, seconds(3));
  Shot("failure-certificate");
  ASSERT_TRUE(Click(e2e::kStopButton));
  EXPECT_EQ(seen_[Shown::kSecret], 0);
  EXPECT_TRUE(secure->PageRequests().empty());
}

// Addresses the engine will not show, typed or where a server sends the
// view: each gets the program's page, never a blank view, also while the
// refresh runs.
struct RefusedCase {
  const char* name;
  const char* typed;     // typed as it stands, or
  const char* location;  // where the board's server sends the view
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedAddress : public Failures,
                       public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAddress, GetsTheProgramsPage) {
  const RefusedCase& c = GetParam();
  StartBoard();
  board_port_ = board_->port();
  testsupport::HttpResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", c.location ? c.location : ""}};
  board_->SetPage("/board", moved);
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(c.typed ? std::string(c.typed) : BoardAddress()));
  std::optional<Sample> page = SampleUntil(
      [](const Sample& s) { return s.page == Shown::kProgram; }, seconds(10));
  if (!page) Shot(std::string("failed-refused-") + c.name);
  ASSERT_TRUE(page) << Describe();
  // The refresh goes on; the page stays. Where the engine takes the page
  // away itself before it fails (a blank document committed, or the page's
  // process ended), the view is blank for a moment at a refresh, never for
  // a whole interval.
  constexpr int kTickMs = 500;
  RefreshEvery(std::to_string(kTickMs));
  seen_.clear();
  double longest_blank_ms = 0;
  std::optional<steady_clock::time_point> blank_since;
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < seconds(4)) {
    std::optional<Sample> s = Take();
    if (!s) continue;
    ++seen_[s->page];
    const auto now = steady_clock::now();
    if (s->page != Shown::kBlank) {
      blank_since.reset();
      continue;
    }
    if (!blank_since) blank_since = now;
    longest_blank_ms = std::max(longest_blank_ms, e2e::Ms(now - *blank_since));
  }
  ASSERT_TRUE(Click(e2e::kStopButton));
  std::printf(
      "%s: %d samples of the program's page, %d blank (the longest %.0f ms), "
      "%d other\n",
      c.name, seen_[Shown::kProgram], seen_[Shown::kBlank], longest_blank_ms,
      seen_[Shown::kOther]);
  EXPECT_GT(seen_[Shown::kProgram], seen_[Shown::kBlank] * 4);
  EXPECT_LT(longest_blank_ms, kTickMs);
  EXPECT_EQ(seen_[Shown::kOther], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusedAddress,
    testing::Values(
        RefusedCase{"RestrictedPort", "127.0.0.1:1/", nullptr},
        RefusedCase{"HostWithForbiddenCharacters", "exa<mple>|host/", nullptr},
        RefusedCase{"RedirectToFile", nullptr, "file:///etc/hostname"},
        RefusedCase{"RedirectToData", nullptr, "data:text/html,<p>data page"},
        RefusedCase{"RedirectToAbout", nullptr, "about:blank"},
        RefusedCase{"RedirectToScript", nullptr, "javascript:alert(1)"},
        RefusedCase{"RedirectToRestrictedPort", nullptr,
                    "http://127.0.0.1:1/"}),
    [](const testing::TestParamInfo<RefusedCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
