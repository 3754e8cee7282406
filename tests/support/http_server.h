// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: what a web
// view did is learnt from the requests it sent.
//
//   testsupport::HttpServer server;
//   server.SetPage("/a", "<title>A</title>");
//   ... point the web view at server.Url("/a?1") ...
//   ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
//   EXPECT_EQ(server.PageRequests()[0].path, "/a");
//
// - Listens on an ephemeral port of 127.0.0.1 (port()), serves from a thread
//   of its own with poll(), any number of connections, keep-alive and
//   pipelined requests. Every response has a Content-Length, so a browser
//   can reuse its connections without waiting for a close.
// - Pages are looked up by path (the target without its query string). An
//   unknown path gets a small HTML page, status 200, whose title and body
//   are the target. /favicon.ico gets 404 unless a page is set for it.
// - Every response carries `Cache-Control: no-store`, so every navigation
//   reaches the server.
// - Every request is logged (arrival time, method, target, path, Host and
//   all headers). /favicon.ico requests are logged too; IsFavicon() tells
//   them apart, PageRequests() and WaitForRequests() leave them out.
// - A response may stream a large body without holding it (`filler`
//   repeated), or never end (`never_ends`), as hostile pages do.
// All member functions are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
  std::chrono::steady_clock::time_point time;  // when its head was complete
  std::string method;                          // "GET"
  std::string target;                          // "/page?x=1", as sent
  std::string path;                            // "/page"
  std::string host;                            // Host header, "" if none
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
  std::string body;
  // Further headers, e.g. {"Location", "/b"} for a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent after `body`, `filler_count` times over, made as the connection
  // drains: a body of any size that costs no memory. Counted in the
  // Content-Length.
  std::string filler;
  std::uint64_t filler_count = 0;
  // The body goes out chunked and its last chunk never comes: a load that
  // never finishes. The connection stays open, and whatever else it
  // carries is ignored, until the client closes it.
  bool never_ends = false;
};

class HttpServer {
 public:
  using RequestList = std::vector<HttpRequest>;

  // Binds and starts serving. Throws std::runtime_error on failure.
  HttpServer();
  // Stops the thread and closes every connection.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Origin() const;                      // "http://127.0.0.1:PORT"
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

  // Waits until at least `count` requests other than /favicon.ico have been
  // logged (since the last Clear()). False on timeout.
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout) const;
  // Waits until `done` holds for the whole log (favicon included); `done` is
  // called with the log locked, each time a request arrives.
  bool WaitFor(const std::function<bool(const RequestList&)>& done,
               std::chrono::milliseconds timeout) const;

  // Connections open now, held ones included.
  std::size_t OpenConnections() const { return open_connections_; }

  // The default page served for `target`.
  static std::string DefaultPage(std::string_view target);

 private:
  struct Connection;
  void Serve();
  // Parses and answers every complete request in `c`'s input; false when
  // the connection is to be closed after its output has gone.
  bool HandleInput(Connection& c);
  // Puts the answer to `request` into `c`'s output.
  void Respond(const HttpRequest& request, bool keep_alive, Connection& c);
  // Tops up `c`'s output from a streamed body; false when nothing is left
  // to send for now.
  bool Refill(Connection& c);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> open_connections_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, HttpResponse> pages_;
  RequestList log_;
};

}  // namespace testsupport
