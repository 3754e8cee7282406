// How the test server listens and keeps its connections, round three facts
// of libsoup 3.2.3 (Debian 12). Each says what the library does, what shows
// it, and when the code for it can go.
//
// 1. libsoup's own listener loses one reference to every socket it accepts:
//    the leak checker reports a GSocket (336 bytes) per connection, with a
//    stack that ends in g_malloc, so no suppression can name libsoup.
//    Shown by tools/sanitizers/bare_soup_server.c (libsoup and nothing of
//    ours). So connections are accepted here and handed to the server.
//    Goes when the bare server leaks no GSocket on the installed libsoup:
//    then the server listens on the socket itself (soup_server_listen_socket)
//    and fact 2's listener goes with it.
// 2. The server keeps a connection alive after an answer only while it has
//    a listener of its own; with none, it closes every connection after its
//    first answer. So it gets one, on a port nobody is told of. Shown by
//    HttpServer.KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder,
//    which fails without it. Goes with fact 1.
// 3. The server does not notice a client closing a kept-alive connection
//    between requests: the connection stays half-open, holding its
//    descriptor, until the server goes, and a long run at a short refresh
//    (the engine drops a connection with every navigation it cancels) runs
//    out of descriptors. So Sweep() closes one that carries nothing and
//    whose client has sent its end. Shown by
//    HttpServer.KeptAliveConnectionsGoWhenTheirClientsClose, which finds 20
//    open without it. Goes when that test passes with Sweep() doing nothing.
//
// Everything here runs on the serving thread.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/gsource.h"

namespace testsupport {

class SoupConnections {
 public:
  // Whether the connection with this serial may carry an exchange now.
  using Busy = std::function<bool(int serial)>;

  SoupConnections() = default;
  ~SoupConnections() {
    Forget();
    SetTlsCertificate(nullptr);
  }
  SoupConnections(const SoupConnections&) = delete;
  SoupConnections& operator=(const SoupConnections&) = delete;

  // Listens on 127.0.0.1:`port` (any port for 0) from `context` and hands
  // every connection to `server`. "" once listening, else what failed.
  std::string Listen(SoupServer* server, GMainContext* context,
                     std::uint16_t port, Busy busy);
  std::uint16_t port() const { return port_; }
  // Every connection accepted from now on speaks TLS with `certificate`
  // (which carries its private key) before HTTP; null for plain HTTP.
  void SetTlsCertificate(GTlsCertificate* certificate);

  // The serial number (from 1, in the order accepted) and the socket of the
  // open connection that carries `message`; 0 and nullptr if none.
  int SerialOf(SoupServerMessage* message) const;
  GSocket* SocketOf(SoupServerMessage* message) const;

  // Lets go of the connections the server has closed, and closes those
  // whose client has gone (fact 3). The rest stay.
  void Sweep();
  std::size_t Open() const { return connections_.size(); }

  // Stops accepting and lets go of every connection.
  void Forget();

 private:
  struct Connection {
    int serial;
    int client_port;            // tells a request's connection
    GSocketConnection* stream;  // owned
  };

  static gboolean OnConnecting(GSocket* listener, GIOCondition, gpointer self);
  const Connection* Carrying(SoupServerMessage* message) const;

  SoupServer* server_ = nullptr;
  GTlsCertificate* tls_ = nullptr;  // owned
  Busy busy_;
  std::uint16_t port_ = 0;
  GSocket* listener_ = nullptr;
  SourcePtr accepting_{};
  int connections_seen_ = 0;
  std::vector<Connection> connections_;
};

}  // namespace testsupport
