// How the test server's responses go out once their head is set: at once,
// after a delay, when released, a piece of a long body at a time, or never
// ending. Everything here runs on the serving thread.
//
// - Track() follows a message from its start; its record goes with it.
// - Send() takes the body and the pacing from an HttpResponse and starts it:
//   a fixed body completes at once; a `filler` is made a piece per turn of
//   the loop (so one fast reader keeps no one else waiting), and the pieces
//   sent are dropped; a never-ending body keeps its connection until the
//   client closes it.
// - A response waits for its `delay`, then for ReleaseHeld() if `held`.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/http_server.h"

namespace testsupport {

class ResponsePacing {
 public:
  // The socket of the connection that carries a message, nullptr if none.
  using SocketOf = std::function<GSocket*(SoupServerMessage*)>;

  ResponsePacing(GMainContext* context, SocketOf socket_of)
      : context_(context), socket_of_(std::move(socket_of)) {}
  ~ResponsePacing() { Forget(); }
  ResponsePacing(const ResponsePacing&) = delete;
  ResponsePacing& operator=(const ResponsePacing&) = delete;

  // From "request-started": `connection` is the serial of the connection
  // that carries it (0 for unknown). Notes when its head is complete.
  void Track(SoupServerMessage* message, int connection);
  static std::chrono::steady_clock::time_point HeadTime(
      SoupServerMessage* message);
  static int ConnectionOf(SoupServerMessage* message);
  // Whether an exchange alive may be on `connection`: one on it, or one
  // not yet known to be on any.
  bool MayCarry(int connection) const;

  // The body and pacing of `response`; its headers are already set.
  void Send(SoupServerMessage* message, HttpResponse response);
  // Lets every held response that has arrived by now go out.
  void ReleaseHeld();
  // Lets go of whatever the server library has not freed, so that nothing
  // of it calls back into this.
  void Forget();

 private:
  struct Exchange;

  GMainContext* context_;
  SocketOf socket_of_;
  // Every exchange alive, and those whose response waits for ReleaseHeld().
  std::vector<Exchange*> exchanges_;
  std::vector<Exchange*> held_;
};

}  // namespace testsupport
