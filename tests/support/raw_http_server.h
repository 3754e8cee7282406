// An HTTP server on 127.0.0.1 written on plain sockets, for the ways a
// server fails that a well-behaved library will not play: it takes the
// request and never answers, it answers with a body that keeps coming a
// piece at a time for ever, or its answer changes from one request to the
// next (a busy backend behind a balancer answering every other one 503).
//
//   testsupport::RawHttpServer flapping([](std::size_t n) {
//     return n % 2 ? RawReply{.status = 503, .body = "busy"}
//                  : RawReply{.body = "<title>board</title>"};
//   });
//
// - Listens on an ephemeral port unless one is asked for; serves from a
//   thread of its own. Any number of connections, kept alive after a whole
//   answer; the answer for the n-th request (0 first, counted over all
//   connections, /favicon.ico aside: it always gets a 404) is reply(n).
// - Every answer but 404s for the favicon carries `Cache-Control: no-store`.
// - kSilent: the request is read and never answered; the connection stays
//   open until the client closes it. kTrickle: the head and `body` go at
//   once, chunked, then `piece` every `every`, and the last chunk never
//   comes.
// - Requests() gives when each request's head was complete and its target.
// All member functions are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RawReply {
  enum class Mode { kWhole, kSilent, kTrickle };
  int status = 200;
  std::string reason = "OK";
  std::string body{};
  Mode mode = Mode::kWhole;
  std::string piece = "<p>more</p>\n";
  std::chrono::milliseconds every{250};
};

struct RawRequest {
  std::chrono::steady_clock::time_point time;
  std::string target;
};

class RawHttpServer {
 public:
  using Replies = std::function<RawReply(std::size_t n)>;

  explicit RawHttpServer(Replies replies, std::uint16_t port = 0);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& target) const;
  // Requests other than /favicon.ico, oldest first.
  std::vector<RawRequest> Requests() const;
  // Connections accepted so far.
  std::size_t Accepted() const { return accepted_; }

 private:
  struct Connection;
  void Serve();
  void OnReadable(Connection& c);

  Replies replies_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::size_t answered_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread thread_;
};

}  // namespace testsupport
