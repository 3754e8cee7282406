/*
 * Accepts loopback connections itself and hands each to the soup server as a stream, keeping a
 * numbered record of it. Listen sets up the socket and its watch, and OnConnecting sweeps old
 * records before it adds new ones. A message is later traced to its connection by the client's
 * port. The records hold a reference to each stream, released by Sweep or Forget.
 */
#include "tests/support/soup_workarounds.h"

#include <sys/socket.h>

#include <algorithm>

namespace testsupport {
namespace {

// The port of a socket address, 0 for none.
int PortOf(GSocketAddress* address) {
  return address && G_IS_INET_SOCKET_ADDRESS(address)
             ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address))
             : 0;
}

// A listening TCP socket on 127.0.0.1:`port`, or nullptr with `error` set.
GSocket* ListenOnLoopback(std::uint16_t port, bool reuse, GError** error) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, error);
  if (!socket) return nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  // The backlog takes effect only if set before g_socket_listen.
  g_socket_set_listen_backlog(socket, 128);
  // A failed bind skips the listen, so `error` is set at most once.
  const bool listening = g_socket_bind(socket, address, reuse, error) &&
                         g_socket_listen(socket, error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) g_clear_object(&socket);
  return socket;
}

}  // namespace

std::string SoupConnections::Listen(SoupServer* server, GMainContext* context,
                                    std::uint16_t port, Busy busy) {
  server_ = server;
  busy_ = std::move(busy);
  GError* e = nullptr;
  bool listening = false;
  if (GSocket* socket = ListenOnLoopback(port, true, &e)) {
    // The accept loop in OnConnecting relies on this: with nothing left to accept it gets nullptr
    // instead of blocking the serving thread.
    g_socket_set_blocking(socket, FALSE);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    // Read back from the socket because with `port` 0 the system picks a free one.
    port_ = static_cast<std::uint16_t>(PortOf(local));
    if (local) g_object_unref(local);
    listener_ = socket;
    accepting_ = WatchSocket(socket, G_IO_IN, context, &OnConnecting, this);
    // Fact 2: a listener of the server's own, that nothing connects to.
    GSocket* idle = ListenOnLoopback(0, false, &e);
    listening = idle && soup_server_listen_socket(
                            server, idle, SoupServerListenOptions(0), &e);
    if (idle) g_object_unref(idle);
  }
  if (listening) return {};
  std::string message = "cannot listen on 127.0.0.1:" + std::to_string(port) +
                        ": " + (e ? e->message : "unknown error");
  g_clear_error(&e);
  return message;
}

gboolean SoupConnections::OnConnecting(GSocket* listener, GIOCondition,
                                       gpointer self) {
  // Fact 1: each connection is accepted here, not by the server.
  auto* connections = static_cast<SoupConnections*>(self);
  connections->Sweep();
  // One wakeup may stand for several clients, so all that are pending are taken.
  while (GSocket* client = g_socket_accept(listener, nullptr, nullptr)) {
    GSocketConnection* stream =
        g_socket_connection_factory_create_connection(client);
    GSocketAddress* local = g_socket_get_local_address(client, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
    g_object_unref(client);
    // The record takes over the reference from creating the stream. The server's side needs
    // another, which `carried` holds: the TLS wrapper keeps its own on the stream, and a plain
    // stream gets an extra one below.
    connections->connections_.push_back(
        {++connections->connections_seen_, PortOf(remote), stream});
    GIOStream* carried = G_IO_STREAM(stream);
    if (connections->tls_) {
      carried =
          g_tls_server_connection_new(carried, connections->tls_, nullptr);
      if (!carried) carried = G_IO_STREAM(g_object_ref(stream));
    } else {
      g_object_ref(stream);
    }
    soup_server_accept_iostream(connections->server_, carried, local, remote,
                                nullptr);
    g_object_unref(carried);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }
  return G_SOURCE_CONTINUE;
}

void SoupConnections::SetTlsCertificate(GTlsCertificate* certificate) {
  // The new reference is taken before the old is dropped, so setting the same certificate again
  // cannot free it. nullptr turns TLS off; connections already accepted keep what they have.
  if (certificate) g_object_ref(certificate);
  if (tls_) g_object_unref(tls_);
  tls_ = certificate;
}

void SoupConnections::Sweep() {
  // Fact 3: a connection whose client has sent its end while it carries
  // nothing is closed here; the server would keep it half-open.
  const auto client_gone = [](const Connection& c) {
    const int fd = g_socket_get_fd(g_socket_connection_get_socket(c.stream));
    char byte;
    // Peeking leaves the byte for the server to read. 0 means the client has sent its end; -1 with
    // nothing waiting, or 1 with unread data, means the connection stays.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  };
  std::erase_if(connections_, [&](const Connection& c) {
    GIOStream* stream = G_IO_STREAM(c.stream);
    // A stream closed elsewhere skips the tests, as its socket can no longer be asked, and only
    // its record goes. For an open one, busy_ comes first: a client that has sent its end may
    // still be waiting for a response.
    if (!g_io_stream_is_closed(stream)) {
      if (busy_(c.serial) || !client_gone(c)) return false;
      g_io_stream_close(stream, nullptr, nullptr);
    }
    g_object_unref(c.stream);
    return true;
  });
}

const SoupConnections::Connection* SoupConnections::Carrying(
    SoupServerMessage* message) const {
  // All clients are on loopback, so the port is enough to tell open connections apart. Closed ones
  // are passed over because the system may give their port to a new client before Sweep removes
  // the record.
  const int port = PortOf(soup_server_message_get_remote_address(message));
  for (const Connection& c : connections_) {
    if (c.client_port == port &&
        !g_io_stream_is_closed(G_IO_STREAM(c.stream))) {
      return &c;
    }
  }
  return nullptr;
}

int SoupConnections::SerialOf(SoupServerMessage* message) const {
  const Connection* connection = Carrying(message);
  // 0 stands for a connection that is not known, or no longer open.
  return connection ? connection->serial : 0;
}

GSocket* SoupConnections::SocketOf(SoupServerMessage* message) const {
  const Connection* connection = Carrying(message);
  return connection ? g_socket_connection_get_socket(connection->stream)
                    : nullptr;
}

void SoupConnections::Forget() {
  // The watch goes first, since its callback uses both the listener and this object. The streams
  // are not closed here, only let go.
  accepting_.reset();
  g_clear_object(&listener_);
  for (const Connection& c : connections_) g_object_unref(c.stream);
  connections_.clear();
}

}  // namespace testsupport
