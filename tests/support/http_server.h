// The test HTTP server on 127.0.0.1, over libsoup's SoupServer: what a web
// view did is learnt from the requests it sent.
//
//   testsupport::HttpServer server;
//   server.SetPage("/a", "<title>A</title>");
//   ... point the web view at server.Url("/a?1") ...
//   ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
//   EXPECT_EQ(server.PageRequests()[0].path, "/a");
//
// - Listens on 127.0.0.1, on an ephemeral port unless one is asked for
//   (port()). Serves from a thread of its own, with a main context of its
//   own, so a test may block or run its own main loop meanwhile. Any number
//   of connections, keep-alive; a fixed-length body has a Content-Length.
// - Pages are looked up by path (the target without its query string). An
//   unknown path gets a small HTML page, status 200, whose title and body
//   are the target. /favicon.ico gets 404 unless a page is set for it.
// - Every response carries `Cache-Control: no-store`, so every navigation
//   reaches the server, unless the page's own headers give a Cache-Control:
//   then that one goes instead, and the response may be cached.
// - Every request is logged once its body has arrived (with the time its
//   head was complete, method, target, path, Host and all headers).
//   /favicon.ico requests are logged too; IsFavicon() tells them apart,
//   PageRequests() and WaitForRequests() leave them out.
// - A response may wait (`delay`, or `held` until ReleaseHeld()), stream a
//   large body without holding it (`filler` repeated, a piece at a time, so
//   one fast reader does not keep the others waiting), or never end
//   (`never_ends`), as hostile pages do.
// All member functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
  std::chrono::steady_clock::time_point time;  // when its head was complete
  std::string method;                          // "GET"
  // "/page?x=1", as sent; a request sent to the server as a proxy, for a
  // host other than 127.0.0.1 or localhost, in absolute form
  // ("http://example.com/page?x=1").
  std::string target;
  std::string path;  // "/page"
  std::string host;  // Host header, "" if none
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;
  int connection = 0;  // serial number of the connection that carried it

  bool IsFavicon() const { return path == "/favicon.ico"; }
  // Value of header `name` (any case), "" if absent.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body{};
  // Further headers, e.g. {"Location", "/b"} for a redirect, or
  // {"Cache-Control", "max-age=60"} in place of no-store.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent after `body`, `filler_count` times over, made as the connection
  // drains: a body of any size that costs no memory. Counted in the
  // Content-Length.
  std::string filler{};
  std::uint64_t filler_count = 0;
  // The body goes out chunked and its last chunk never comes: a load that
  // never finishes. The connection stays open, and whatever else it
  // carries is ignored, until the client closes it.
  bool never_ends = false;
  // The response starts this long after the request was logged.
  std::chrono::milliseconds delay{0};
  // The response waits until ReleaseHeld() (after `delay`, if any), or for
  // ever if nobody calls it.
  bool held = false;
};

class HttpServer {
 public:
  using RequestList = std::vector<HttpRequest>;

  // Binds and starts serving, on `port` when it is not 0. Throws
  // std::runtime_error on failure (a fixed port taken, for one).
  HttpServer() : HttpServer(0) {}
  explicit HttpServer(std::uint16_t port) : HttpServer(port, {}) {}
  // Serves HTTPS when `tls_pem`, a certificate and its private key in PEM
  // form, is not empty (see self_signed.h), and `pages` from its first
  // request on, as SetPage() would (a server started again on its port
  // answers as before at once).
  HttpServer(std::uint16_t port, const std::string& tls_pem,
             const std::map<std::string, HttpResponse>& pages = {});
  // Stops the thread and closes every connection.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", or "https://..." when serving HTTPS.
  std::string Origin() const;
  std::string Url(std::string_view target) const;  // Origin() + target

  // Serves `response` for `path` from now on (replacing an earlier page).
  void SetPage(const std::string& path, HttpResponse response);
  void SetPage(const std::string& path, std::string body,
               std::string content_type = "text/html; charset=utf-8");
  void RemovePage(const std::string& path);

  // Snapshots of the log, oldest first.
  RequestList Requests() const;      // everything, favicon included
  RequestList PageRequests() const;  // without /favicon.ico
  void Clear();
  // From now on the log keeps at least the newest `newest` requests and at
  // most twice as many, for a run too long to keep them all; 0 keeps all.
  void LimitLog(std::size_t newest);
  // Requests other than /favicon.ico logged since the server started,
  // whatever Clear() or the limit have let go.
  std::uint64_t PageRequestsSeen() const;

  // Waits until at least `count` requests other than /favicon.ico have been
  // logged (since the last Clear()). False on timeout.
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout) const;
  // Waits until `done` holds for the whole log (favicon included); `done` is
  // called with the log locked, each time a request arrives.
  bool WaitFor(const std::function<bool(const RequestList&)>& done,
               std::chrono::milliseconds timeout) const;

  // Connections open now, held ones included.
  std::size_t OpenConnections() const;

  // Lets every held response that has arrived by now go out.
  void ReleaseHeld();

  // The default page served for `target`.
  static std::string DefaultPage(std::string_view target);

 private:
  // Everything the serving thread touches; see http_server.cpp.
  struct Shared;

  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::unique_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace testsupport
