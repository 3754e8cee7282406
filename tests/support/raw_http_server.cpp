/*
 * Serves all connections from one thread around a poll loop, which accepts clients, reads their
 * requests and sends the pieces of trickled bodies when they are due. Each connection carries its
 * own parse buffer and reply state, and only that thread touches them until it is joined. The
 * request log is shared with callers under a mutex, while the stop flag and the connection count
 * are atomic. A byte in a pipe cuts the poll short at shutdown.
 */
#include "tests/support/raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

struct RawHttpServer::Connection {
  // -1 marks a closed connection, which Serve() erases at the end of its round.
  int fd = -1;
  std::string in;
  bool silent = false;  // a request on it is never answered
  // Trickling: the next piece is due then.
  bool trickling = false;
  std::chrono::steady_clock::time_point next_piece{};
  RawReply reply;
};

namespace {

std::string Chunk(const std::string& data) {
  char size[32];
  // The size is hexadecimal and counts `data` alone, without the line ends: 12 bytes give "c".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Writes all of `data`, or gives up on a connection that does not take it.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send() may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL turns a
    // client that has left into an error return; otherwise SIGPIPE could end the whole test
    // process.
    const ssize_t n =
        send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RawHttpServer::RawHttpServer(Replies replies, std::uint16_t port)
    : replies_(std::move(replies)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener_, 64) != 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" +
                             std::to_string(port));
  }
  // With port 0 the kernel picks the port at bind, so the real one has to be read back.
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  // Started last, since Serve() uses the listener and the pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  // Set before the byte is written, so the thread finds it true when poll wakes. The descriptors
  // are closed only after the join, when nothing polls them any more.
  stop_ = true;
  const char byte = 0;
  if (write(wake_[1], &byte, 1) < 0) {
    // The thread still ends at its next timeout.
  }
  thread_.join();
  for (const auto& c : connections_) close(c->fd);
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string RawHttpServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<RawRequest> RawHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::Serve() {
  while (!stop_) {
    // Slot 0 is the listener, slot 1 the pipe, and slot i + 2 belongs to connections_[i].
    std::vector<pollfd> fds = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const auto& c : connections_) fds.push_back({c->fd, POLLIN, 0});
    int timeout = 100;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : connections_) {
      if (!c->trickling) continue;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                            c->next_piece - now)
                            .count();
      // Ends up as the shortest wait, at most 100 ms: a piece due in 40 ms gives 40, an overdue
      // one 0.
      timeout = std::clamp(static_cast<int>(wait), 0, timeout);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        connections_.push_back(std::move(c));
        ++accepted_;
      }
    }
    // Connections made above are polled from the next round on.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
        OnReadable(*connections_[i - 2]);
    }
    const auto later = std::chrono::steady_clock::now();
    for (const auto& c : connections_) {
      if (c->fd < 0 || !c->trickling || later < c->next_piece) continue;
      // Counted from now, not from the missed due time, so a late round causes no burst: with 250
      // ms, a piece due at 1000 but sent at 1030 puts the next at 1280.
      c->next_piece = later + c->reply.every;
      if (!WriteAll(c->fd, Chunk(c->reply.piece))) {
        close(c->fd);
        c->fd = -1;
      }
    }
    std::erase_if(connections_, [](const auto& c) { return c->fd < 0; });
  }
}

void RawHttpServer::OnReadable(Connection& c) {
  char buffer[4096];
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    close(c.fd);
    c.fd = -1;
    return;
  }
  // The bytes were still received above, because unread input would make every poll return at once
  // and hide the client's close.
  if (c.silent || c.trickling) return;  // the client's further bytes
  c.in.append(buffer, static_cast<std::size_t>(n));
  // A head may arrive over several reads, or several heads in one; an incomplete one stays in `in`
  // for the next call. Whatever follows the blank line counts as the start of the next request.
  for (std::size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
    const std::string head = c.in.substr(0, end);
    c.in.erase(0, end + 4);
    // For "GET /a HTTP/1.1" `from` is 4 and the next blank is at 6, which leaves "/a".
    const std::size_t from = head.find(' ') + 1;
    const std::string target = head.substr(from, head.find(' ', from) - from);
    std::string out;
    if (target == "/favicon.ico") {
      out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!WriteAll(c.fd, out)) break;
      continue;
    }
    std::size_t number = 0;
    {
      // The lock ends before replies_ is called, so that function may itself call Requests(). It
      // runs on the serving thread, and while it blocks no connection is served.
      std::lock_guard lock(mutex_);
      requests_.push_back({std::chrono::steady_clock::now(), target});
      number = answered_++;
    }
    c.reply = replies_(number);
    out = "HTTP/1.1 " + std::to_string(c.reply.status) + " " + c.reply.reason +
          "\r\nContent-Type: text/html; charset=utf-8\r\n"
          "Cache-Control: no-store\r\n";
    switch (c.reply.mode) {
      case RawReply::Mode::kSilent:
        c.silent = true;
        return;
      case RawReply::Mode::kTrickle:
        out += "Transfer-Encoding: chunked\r\n\r\n" + Chunk(c.reply.body);
        c.trickling = true;
        c.next_piece = std::chrono::steady_clock::now() + c.reply.every;
        break;
      case RawReply::Mode::kWhole:
        // The length tells the client where the answer ends, so the connection can carry another
        // request.
        out += "Content-Length: " + std::to_string(c.reply.body.size()) +
               "\r\n\r\n" + c.reply.body;
        break;
    }
    if (!WriteAll(c.fd, out)) {
      close(c.fd);
      c.fd = -1;
      return;
    }
    // The body stays open, so no further answer could follow it on this connection.
    if (c.trickling) return;
  }
}

}  // namespace testsupport
