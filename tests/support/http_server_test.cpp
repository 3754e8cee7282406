#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll_until.h"

namespace testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Response {
  std::string head;  // status line and headers, as sent
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// A deliberately plain HTTP client on a raw socket, so the server's framing
// is checked byte by byte.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address),
                         sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }

  // One response, framed by its Content-Length; nullopt on timeout or close.
  // `head_only` for answers to HEAD, which carry a length but no body.
  std::optional<Response> Read(milliseconds timeout = seconds(5),
                               bool head_only = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        Response r;
        std::string head = buffer_.substr(0, end);
        r.head = head;
        r.status = std::stoi(head.substr(head.find(' ') + 1, 3));
        std::size_t pos = head.find("\r\n");
        while (pos != std::string::npos) {
          const std::size_t next = head.find("\r\n", pos + 2);
          std::string line = head.substr(pos + 2, next - pos - 2);
          const std::size_t colon = line.find(':');
          std::string name = line.substr(0, colon);
          std::transform(name.begin(), name.end(), name.begin(), ::tolower);
          r.headers[name] = line.substr(colon + 2);
          pos = next;
        }
        const std::size_t length =
            head_only ? 0 : std::stoul(r.headers["content-length"]);
        if (buffer_.size() >= end + 4 + length) {
          r.body = buffer_.substr(end + 4, length);
          buffer_.erase(0, end + 4 + length);
          return r;
        }
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  // True when the server closes the connection before `timeout`.
  bool ClosedByServer(milliseconds timeout = seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) {
    }
    return closed_;
  }

  // Reads until at least `size` bytes are unread; false on timeout or close.
  bool WaitForBytes(std::size_t size, milliseconds timeout = seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < size) {
      if (!Fill(deadline)) return false;
    }
    return true;
  }

  const std::string& unread() const { return buffer_; }

 private:
  // Reads what arrives before the deadline; false on timeout or close.
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t r = recv(fd_, chunk, sizeof chunk, 0);
    if (r <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(r));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

std::string Get(const std::string& target,
                const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
         "\r\n";
}

// One GET of `target` on a connection of its own.
std::optional<Response> Fetch(std::uint16_t port, const std::string& target) {
  RawClient client(port);
  if (!client.connected()) return std::nullopt;
  client.Send(Get(target));
  return client.Read();
}

HttpResponse RedirectTo(const std::string& location) {
  HttpResponse r;
  r.status = 302;
  r.content_type = "text/plain";
  r.headers = {{"Location", location}};
  return r;
}

struct RouteCase {
  const char* name;
  const char* target;
  int status;
  const char* content_type;
  const char* body;  // nullptr: the default page for the target
};

class HttpServerRoutes : public testing::TestWithParam<RouteCase> {};

TEST_P(HttpServerRoutes, AnswersByPathWithNoStore) {
  HttpServer server;
  server.SetPage("/page", "<p>page</p>");
  server.SetPage("/data.json", "{\"a\":1}", "application/json");
  server.SetPage("/moved", RedirectTo("/page"));
  server.SetPage("/removed", "gone soon");
  server.RemovePage("/removed");

  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.Send(Get(GetParam().target));
  std::optional<Response> response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, GetParam().status);
  EXPECT_EQ(response->headers["cache-control"], "no-store");
  EXPECT_EQ(response->headers["content-type"], GetParam().content_type);
  const std::string expected = GetParam().body
                                   ? std::string(GetParam().body)
                                   : HttpServer::DefaultPage(GetParam().target);
  EXPECT_EQ(response->body, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpServerRoutes,
    testing::Values(RouteCase{"Page", "/page", 200, "text/html; charset=utf-8",
                              "<p>page</p>"},
                    RouteCase{"PageWithQuery", "/page?x=1&y=2", 200,
                              "text/html; charset=utf-8", "<p>page</p>"},
                    RouteCase{"ContentType", "/data.json", 200,
                              "application/json", "{\"a\":1}"},
                    RouteCase{"Redirect", "/moved", 302, "text/plain", ""},
                    RouteCase{"Removed", "/removed", 200,
                              "text/html; charset=utf-8", nullptr},
                    RouteCase{"Unknown", "/unknown/a?b", 200,
                              "text/html; charset=utf-8", nullptr},
                    RouteCase{"Favicon", "/favicon.ico", 404, "text/plain",
                              ""}),
    [](const testing::TestParamInfo<RouteCase>& info) {
      return std::string(info.param.name);
    });

TEST(HttpServer, DefaultPageNamesTheTargetEscaped) {
  const std::string page = HttpServer::DefaultPage("/a?<b>&c");
  EXPECT_NE(page.find("<title>/a?&lt;b&gt;&amp;c</title>"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(HttpServer, RedirectCarriesItsHeaders) {
  HttpServer server;
  server.SetPage("/moved", RedirectTo("/page"));
  RawClient client(server.port());
  client.Send(Get("/moved"));
  std::optional<Response> response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers["location"], "/page");
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  HttpServer server;
  server.SetPage("/one", "1");
  server.SetPage("/two", "22");
  RawClient client(server.port());
  client.Send(Get("/one"));
  std::optional<Response> first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "1");
  EXPECT_EQ(first->headers["connection"], "keep-alive");

  // Two requests in one write, the second split across a later one.
  const std::string pipelined = Get("/two") + Get("/one?again");
  client.Send(pipelined.substr(0, Get("/two").size() + 7));
  std::this_thread::sleep_for(milliseconds(50));
  client.Send(pipelined.substr(Get("/two").size() + 7));
  std::optional<Response> second = client.Read();
  std::optional<Response> third = client.Read();
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->body, "22");
  EXPECT_EQ(third->body, "1");
  EXPECT_TRUE(client.unread().empty());

  HttpServer::RequestList log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].connection, log[2].connection);
  EXPECT_EQ(log[2].target, "/one?again");
  EXPECT_EQ(log[2].path, "/one");
  EXPECT_LE(log[0].time, log[1].time);
  EXPECT_LE(log[1].time, log[2].time);
}

TEST(HttpServer, ClosesWhenAskedAndAnswersAClientThatStopsSending) {
  HttpServer server;
  {
    RawClient client(server.port());
    client.Send(Get("/a", "Connection: close\r\n"));
    std::optional<Response> response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->headers["connection"], "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    // HTTP/1.0 closes unless asked to keep the connection.
    RawClient client(server.port());
    client.Send("GET /b HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(client.Read());
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    // A request followed by a half-close still gets its answer.
    RawClient client(server.port());
    client.Send(Get("/c"));
    client.ShutdownWrite();
    std::optional<Response> response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST(HttpServer, IdleAndHalfSentConnectionsDoNotStallOthers) {
  HttpServer server;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2) idle.back()->Send("GET /half HTTP/1.1\r\nHost: x");
  }
  RawClient client(server.port());
  client.Send(Get("/answered"));
  std::optional<Response> response = client.Read(seconds(2));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The half-sent heads complete later and are answered too.
  for (int i = 1; i < 20; i += 2) idle[i]->Send("\r\n\r\n");
  for (int i = 1; i < 20; i += 2) EXPECT_TRUE(idle[i]->Read()) << i;
}

TEST(HttpServer, LogsMethodTargetHostHeadersAndBody) {
  HttpServer server;
  RawClient client(server.port());
  client.Send("POST /form?id=7 HTTP/1.1\r\nHost: 127.0.0.1:" +
              std::to_string(server.port()) +
              "\r\nX-Test:  spaced value \r\nContent-Length: 11\r\n\r\nhello");
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(server.Requests().empty()) << "logged before its body arrived";
  client.Send(" world");
  ASSERT_TRUE(client.Read());
  client.Send("HEAD /head HTTP/1.1\r\nHost: h\r\n\r\n");
  std::optional<Response> head = client.Read(seconds(5), /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers["content-length"],
            std::to_string(HttpServer::DefaultPage("/head").size()));
  // A HEAD answer has no body: the next answer follows the head directly.
  client.Send(Get("/after"));
  std::optional<Response> after = client.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, HttpServer::DefaultPage("/after"));

  HttpServer::RequestList log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/form?id=7");
  EXPECT_EQ(log[0].path, "/form");
  EXPECT_EQ(log[0].host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(log[0].Header("x-TEST"), "spaced value");
  EXPECT_EQ(log[0].Header("missing"), "");
  EXPECT_EQ(log[0].body, "hello world");
  EXPECT_EQ(log[1].method, "HEAD");
  EXPECT_EQ(log[1].host, "h");
}

// Escapes stay as sent, in the log and in the page lookup.
TEST(HttpServer, KeepsTheTargetEncodedAsSent) {
  HttpServer server;
  server.SetPage("/a%20b", "escaped");
  std::optional<Response> response =
      Fetch(server.port(), "/a%20b?q=%E2%9C%93&r=%2F");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "escaped");
  HttpServer::RequestList log = server.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/a%20b?q=%E2%9C%93&r=%2F");
  EXPECT_EQ(log[0].path, "/a%20b");
}

TEST(HttpServer, WaitsForPageRequestsLeavingOutFavicons) {
  HttpServer server;
  RawClient client(server.port());
  client.Send(Get("/favicon.ico"));
  ASSERT_TRUE(client.Read());
  EXPECT_FALSE(server.WaitForRequests(1, milliseconds(100)));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].IsFavicon());
  EXPECT_TRUE(server.PageRequests().empty());

  // A request from another thread wakes the waiter.
  std::thread later([&] {
    std::this_thread::sleep_for(milliseconds(100));
    RawClient other(server.port());
    other.Send(Get("/late"));
    other.Read();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.WaitForRequests(1, seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  later.join();
  EXPECT_TRUE(server.WaitFor(
      [](const HttpServer::RequestList& log) {
        return log.size() == 2 && log[1].path == "/late";
      },
      seconds(1)));

  server.Clear();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(server.WaitForRequests(1, milliseconds(50)));

  // A limited log lets the oldest go; the count of page requests keeps all.
  server.LimitLog(3);
  for (int i = 0; i < 10; ++i) {
    client.Send(Get("/kept?" + std::to_string(i)));
    ASSERT_TRUE(client.Read());
  }
  const HttpServer::RequestList log = server.Requests();
  EXPECT_GE(log.size(), 3u);
  EXPECT_LE(log.size(), 6u);
  EXPECT_EQ(log.back().target, "/kept?9");
  EXPECT_EQ(server.PageRequestsSeen(), 11u);
}

TEST(HttpServer, RejectsMalformedAndOversizedHeads) {
  HttpServer server;
  {
    RawClient client(server.port());
    client.Send("NONSENSE\r\n\r\n");
    std::optional<Response> response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    // A head past the server's limit is not answered; the connection goes.
    RawClient client(server.port());
    client.Send("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'));
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(client.unread().empty()) << client.unread();
  }
  // The server still serves after both.
  RawClient client(server.port());
  client.Send(Get("/ok"));
  std::optional<Response> ok = client.Read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// A streamed body is all there, framed by its length, and the requests
// behind it on the same connection are answered after it, in order.
TEST(HttpServer, StreamsARepeatedFillerAfterTheBody) {
  HttpServer server;
  const std::string filler = "<p>" + std::string(997, 'x') + "</p>\n";
  constexpr std::uint64_t kCopies = 3000;  // 3 MB
  HttpResponse big;
  big.body = "<!DOCTYPE html><title>big</title>";
  big.filler = filler;
  big.filler_count = kCopies;
  server.SetPage("/big", big);
  server.SetPage("/small", "small");

  RawClient client(server.port());
  client.Send(Get("/big") + Get("/small"));
  std::optional<Response> first = client.Read(seconds(10));
  ASSERT_TRUE(first);
  const std::size_t expected = big.body.size() + filler.size() * kCopies;
  EXPECT_EQ(first->headers["content-length"], std::to_string(expected));
  ASSERT_EQ(first->body.size(), expected);
  EXPECT_TRUE(first->body.starts_with(big.body));
  for (std::uint64_t i = 0; i < kCopies; i += 997) {
    EXPECT_EQ(first->body.compare(big.body.size() + i * filler.size(),
                                  filler.size(), filler),
              0)
        << "copy " << i;
  }
  EXPECT_TRUE(first->body.ends_with(filler));
  std::optional<Response> second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "small");

  // A client that reads nothing of a huge body stalls no other client.
  big.filler_count = 50'000;  // 50 MB
  server.SetPage("/big", big);
  RawClient stalled(server.port());
  stalled.Send(Get("/big"));
  ASSERT_TRUE(stalled.WaitForBytes(1000));
  RawClient other(server.port());
  other.Send(Get("/small"));
  std::optional<Response> answer = other.Read(seconds(2));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "small");
}

// A response that never ends: its head and first chunk arrive, then nothing;
// the connection stays open, answers nothing more, and goes when the client
// closes it. Other connections are served meanwhile.
TEST(HttpServer, NeverEndingResponseHoldsItsConnectionUntilTheClientCloses) {
  HttpServer server;
  HttpResponse endless;
  endless.body = "<p>loading";
  endless.never_ends = true;
  server.SetPage("/endless", endless);
  std::unique_ptr<RawClient> other;
  {
    RawClient client(server.port());
    client.Send(Get("/endless") + Get("/after"));
    ASSERT_TRUE(client.WaitForBytes(1));
    const std::string expected_tail = "\r\n\r\na\r\n<p>loading\r\n";
    ASSERT_TRUE(client.WaitForBytes(client.unread().find("\r\n\r\n") +
                                    expected_tail.size()));
    std::this_thread::sleep_for(milliseconds(300));
    const std::string got = client.unread();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(got.find("Content-Length"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with(expected_tail)) << "more came: " << got;
    EXPECT_FALSE(client.ClosedByServer(milliseconds(200)));
    EXPECT_EQ(server.OpenConnections(), 1u);

    other = std::make_unique<RawClient>(server.port());
    other->Send(Get("/other"));
    EXPECT_TRUE(other->Read(seconds(2)));
    EXPECT_EQ(server.OpenConnections(), 2u);
  }
  // Only the other client's connection, still open at its end, stays.
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return server.OpenConnections() == 1; }, seconds(5)))
      << server.OpenConnections() << " connections open";
  // What the held connection carried after its request was ignored.
  HttpServer::RequestList log = server.PageRequests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/endless");
  EXPECT_EQ(log[1].path, "/other");

  // A streamed filler may never end too: it keeps coming.
  endless.filler = std::string(1000, 'y');
  endless.filler_count = ~std::uint64_t{0};
  server.SetPage("/endless", endless);
  RawClient client(server.port());
  client.Send(Get("/endless"));
  EXPECT_TRUE(client.WaitForBytes(5'000'000, seconds(10)));
}

// A page's own Cache-Control, in any case, goes instead of no-store, so a
// cacheable response is possible.
TEST(HttpServer, CacheControlOfThePageReplacesNoStore) {
  HttpServer server;
  server.SetPage("/cacheable",
                 HttpResponse{.body = "kept",
                              .headers = {{"cache-control", "max-age=60"}}});
  std::optional<Response> response = Fetch(server.port(), "/cacheable");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers["cache-control"], "max-age=60");
  std::string head = response->head;
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  EXPECT_EQ(head.find("no-store"), std::string::npos) << response->head;
  EXPECT_EQ(response->body, "kept");
}

// A delayed answer is logged at once and starts after its delay; the server
// answers others meanwhile.
TEST(HttpServer, DelayedResponseStartsAfterItsDelayAndStallsNoOne) {
  HttpServer server;
  server.SetPage("/slow",
                 HttpResponse{.body = "slow", .delay = milliseconds(600)});
  RawClient client(server.port());
  const auto sent = std::chrono::steady_clock::now();
  client.Send(Get("/slow"));
  ASSERT_TRUE(server.WaitForRequests(1, seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(500))
      << "logged only when answered";

  RawClient other(server.port());
  other.Send(Get("/other"));
  EXPECT_TRUE(other.Read(milliseconds(500))) << "stalled behind the delay";

  std::optional<Response> response = client.Read();
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "slow");
  EXPECT_GE(answered - sent, milliseconds(550));
}

// A held answer waits until ReleaseHeld(), whatever the wait; requests that
// come after the release are held again. Others are served meanwhile.
TEST(HttpServer, HeldResponsesGoOutOnRelease) {
  HttpServer server;
  server.SetPage("/held", HttpResponse{.body = "held", .held = true});
  RawClient first(server.port());
  RawClient second(server.port());
  first.Send(Get("/held?1"));
  second.Send(Get("/held?2"));
  ASSERT_TRUE(server.WaitForRequests(2, seconds(5)));
  EXPECT_FALSE(first.Read(milliseconds(400))) << "answered while held";

  RawClient other(server.port());
  other.Send(Get("/other"));
  EXPECT_TRUE(other.Read(seconds(2)));

  server.ReleaseHeld();
  std::optional<Response> one = first.Read(seconds(2));
  std::optional<Response> two = second.Read(seconds(2));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, "held");
  EXPECT_EQ(two->body, "held");

  first.Send(Get("/held?3"));
  ASSERT_TRUE(server.WaitForRequests(4, seconds(5)));
  EXPECT_FALSE(first.Read(milliseconds(300))) << "a later request went out";
  server.ReleaseHeld();
  EXPECT_TRUE(first.Read(seconds(2)));
}

// A server that goes away with answers still waiting sends none of them:
// a delayed answer sends nothing, not even its head, before its delay, and
// the clients of it and of a held one see their connections end at once.
TEST(HttpServer, GoesAwayWithAnswersHeld) {
  auto server = std::make_unique<HttpServer>();
  server->SetPage("/late", HttpResponse{.body = "late", .delay = seconds(60)});
  server->SetPage("/held", HttpResponse{.body = "held", .held = true});
  RawClient late(server->port());
  RawClient held(server->port());
  late.Send(Get("/late"));
  held.Send(Get("/held"));
  ASSERT_TRUE(server->WaitForRequests(2, seconds(5)));
  EXPECT_FALSE(late.WaitForBytes(1, milliseconds(300)))
      << "sent before its delay: " << late.unread();

  const auto stopping = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, seconds(10))
      << "waited for the delay";
  EXPECT_TRUE(late.ClosedByServer());
  EXPECT_TRUE(held.ClosedByServer());
  EXPECT_EQ(late.unread(), "");
  EXPECT_EQ(held.unread(), "");
}

// A fixed port is taken as asked, and a port in use is refused.
TEST(HttpServer, ListensOnAFixedPortWhenAsked) {
  std::uint16_t port = 0;
  {
    HttpServer ephemeral;
    port = ephemeral.port();
  }
  ASSERT_NE(port, 0);
  HttpServer server(port);
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(server.Url("/x"),
            "http://127.0.0.1:" + std::to_string(port) + "/x");
  std::optional<Response> response = Fetch(port, "/fixed");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, HttpServer::DefaultPage("/fixed"));

  EXPECT_THROW(HttpServer taken(port), std::runtime_error);
}

}  // namespace
}  // namespace testsupport

namespace testsupport {
namespace {

// A long run opens thousands of connections (the engine drops one on every
// navigation it cancels): each that the client closes after its answer must
// go, or the process runs out of descriptors.
TEST(HttpServer, KeptAliveConnectionsGoWhenTheirClientsClose) {
  HttpServer server;
  for (int i = 0; i < 20; ++i) {
    RawClient client(server.port());
    client.Send(Get("/page"));
    ASSERT_TRUE(client.Read(seconds(2)));
  }
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return server.OpenConnections() == 0; }, seconds(5)))
      << server.OpenConnections() << " connections open";
}

}  // namespace
}  // namespace testsupport
