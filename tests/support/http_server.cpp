#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr std::size_t kMaxHead = std::size_t{64} * 1024;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return s;
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string StatusOnly(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
         "\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n";
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  const std::string wanted = Lower(std::string(name));
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

struct HttpServer::Connection {
  int fd = -1;
  int id = 0;
  std::string in;
  std::string out;
  bool closing = false;  // close once `out` has gone
  // A streamed body still being sent; requests behind it wait.
  std::string filler;
  std::uint64_t filler_left = 0;
  bool chunked = false;
  bool held = false;         // the response never ends
  bool close_after = false;  // close once the streamed body has gone

  bool Streaming() const { return filler_left > 0 || held; }
};

namespace {

std::string Chunk(std::string_view data) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string chunk = size;
  chunk.append(data).append("\r\n");
  return chunk;
}

}  // namespace

HttpServer::HttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_fd_, 128) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    close(listen_fd_);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") +
                             std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    close(listen_fd_);
    throw std::runtime_error("eventfd failed");
  }
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
  close(listen_fd_);
}

std::string HttpServer::Origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::Url(std::string_view target) const {
  return Origin() + std::string(target);
}

void HttpServer::SetPage(const std::string& path, HttpResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_[path] = std::move(response);
}

void HttpServer::SetPage(const std::string& path, std::string body,
                         std::string content_type) {
  HttpResponse response;
  response.body = std::move(body);
  response.content_type = std::move(content_type);
  SetPage(path, std::move(response));
}

void HttpServer::RemovePage(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_.erase(path);
}

HttpServer::RequestList HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

HttpServer::RequestList HttpServer::PageRequests() const {
  RequestList pages = Requests();
  std::erase_if(pages, [](const HttpRequest& r) { return r.IsFavicon(); });
  return pages;
}

void HttpServer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

bool HttpServer::WaitForRequests(std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  return WaitFor(
      [count](const RequestList& log) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(),
                                                      [](const HttpRequest& r) {
                                                        return !r.IsFavicon();
                                                      })) >= count;
      },
      timeout);
}

bool HttpServer::WaitFor(const std::function<bool(const RequestList&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return done(log_); });
}

std::string HttpServer::DefaultPage(std::string_view target) {
  const std::string text = EscapeHtml(target);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + text +
         "</title></head><body><p>" + text + "</p></body></html>\n";
}

void HttpServer::Respond(const HttpRequest& request, bool keep_alive,
                         Connection& c) {
  HttpResponse response;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pages_.find(request.path);
    if (it != pages_.end()) {
      response = it->second;
      found = true;
    }
  }
  if (!found) {
    if (request.IsFavicon()) {
      response.status = 404;
      response.content_type = "text/plain";
    } else {
      response.body = DefaultPage(request.target);
    }
  }
  const bool head_only = request.method == "HEAD";
  const bool filled = !response.filler.empty() && response.filler_count > 0;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     Reason(response.status) + "\r\n";
  head += "Content-Type: " + response.content_type + "\r\n";
  if (response.never_ends) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    const std::uint64_t length =
        response.body.size() +
        (filled ? response.filler.size() * response.filler_count : 0);
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Cache-Control: no-store\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head += "\r\n";
  c.out += head;
  if (head_only) return;
  if (response.never_ends) {
    if (!response.body.empty()) c.out += Chunk(response.body);
    c.chunked = true;
    c.held = true;
  } else {
    c.out += response.body;
  }
  if (filled) {
    c.filler = std::move(response.filler);
    c.filler_left = response.filler_count;
  }
  c.close_after = !keep_alive;
}

bool HttpServer::Refill(Connection& c) {
  if (!c.out.empty()) return true;
  if (c.filler_left == 0) return false;
  constexpr std::size_t kRefill = std::size_t{64} * 1024;
  const std::uint64_t copies = std::min<std::uint64_t>(
      c.filler_left, std::max<std::size_t>(1, kRefill / c.filler.size()));
  std::string data;
  data.reserve(copies * c.filler.size());
  for (std::uint64_t i = 0; i < copies; ++i) data += c.filler;
  c.filler_left -= copies;
  c.out = c.chunked ? Chunk(data) : std::move(data);
  if (c.filler_left > 0 || c.held) return true;
  // The body is complete: close, or answer what waited behind it.
  c.filler.clear();
  if (c.close_after || !HandleInput(c)) c.closing = true;
  return true;
}

bool HttpServer::HandleInput(Connection& c) {
  for (;;) {
    if (c.held) c.in.clear();  // nothing more is ever answered
    if (c.Streaming()) return true;
    const std::size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.in.size() > kMaxHead) {
        c.out += StatusOnly(431);
        return false;
      }
      return true;  // wait for more
    }
    HttpRequest request;
    request.time = std::chrono::steady_clock::now();
    request.connection = c.id;

    std::string_view head(c.in.data(), end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    const std::size_t s1 = request_line.find(' ');
    const std::size_t s2 = request_line.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1) {
      c.out += StatusOnly(400);
      return false;
    }
    request.method = std::string(request_line.substr(0, s1));
    request.target = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
    const std::string version(request_line.substr(s2 + 1));

    while (line_end != std::string_view::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(
          start, line_end == std::string_view::npos ? std::string_view::npos
                                                    : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(Lower(std::string(line.substr(0, colon))),
                                   Trim(line.substr(colon + 1)));
    }
    request.host = request.Header("host");

    std::size_t body_length = 0;
    if (!request.Header("transfer-encoding").empty()) {
      c.out += StatusOnly(501);  // no chunked uploads in tests
      return false;
    }
    if (std::string length = request.Header("content-length");
        !length.empty()) {
      body_length = std::strtoul(length.c_str(), nullptr, 10);
    }
    const std::size_t total = end + 4 + body_length;
    if (c.in.size() < total) return true;  // body still coming
    request.body = c.in.substr(end + 4, body_length);
    c.in.erase(0, total);

    // Absolute form, as sent to a proxy: keep only the path and query.
    std::string_view path = request.target;
    if (path.starts_with("http://") || path.starts_with("https://")) {
      const std::size_t slash = path.find('/', path.find("//") + 2);
      path = slash == std::string_view::npos ? std::string_view("/")
                                             : path.substr(slash);
    }
    request.path = std::string(path.substr(0, path.find_first_of("?#")));

    const std::string connection = Lower(request.Header("connection"));
    const bool keep_alive = version == "HTTP/1.0" ? connection == "keep-alive"
                                                  : connection != "close";
    Respond(request, keep_alive, c);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(std::move(request));
    }
    arrived_.notify_all();
    if (!keep_alive && !c.Streaming()) return false;
  }
}

void HttpServer::Serve() {
  std::list<Connection> connections;
  int next_id = 1;
  std::vector<pollfd> polls;
  for (;;) {
    polls.clear();
    polls.push_back({wake_fd_, POLLIN, 0});
    polls.push_back({listen_fd_, POLLIN, 0});
    for (const Connection& c : connections) {
      short events = c.closing ? 0 : POLLIN;
      if (!c.out.empty() || c.filler_left > 0) events |= POLLOUT;
      polls.push_back({c.fd, events, 0});
    }
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polls[0].revents) break;

    if (polls[1].revents & POLLIN) {
      for (;;) {
        const int fd =
            accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        Connection& c = connections.emplace_back();
        c.fd = fd;
        c.id = next_id++;
        ++open_connections_;
      }
    }

    std::size_t index = 2;
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it;
      // Connections accepted in this round have no poll entry yet.
      const short revents = index < polls.size() && polls[index].fd == c.fd
                                ? polls[index].revents
                                : 0;
      if (index < polls.size() && polls[index].fd == c.fd) ++index;
      bool drop = false;

      if ((revents & (POLLIN | POLLHUP | POLLERR)) && !c.closing) {
        char buffer[16384];
        bool peer_done = false;
        for (;;) {
          const ssize_t r = recv(c.fd, buffer, sizeof buffer, 0);
          if (r > 0) {
            c.in.append(buffer, static_cast<std::size_t>(r));
            continue;
          }
          if (r < 0 && errno == EINTR) continue;
          if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (r < 0) drop = true;
          peer_done = true;  // answer what came, then close
          break;
        }
        if (!drop && (!HandleInput(c) || peer_done)) c.closing = true;
      } else if (revents & (POLLHUP | POLLERR)) {
        drop = true;
      }

      // A streamed body goes a little at a time, so that a client that
      // reads fast does not keep the others waiting.
      int refills = 0;
      while (!drop) {
        if (c.out.empty()) {
          if (refills == 4 || !Refill(c)) break;
          ++refills;
        }
        const ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) {
          c.out.erase(0, static_cast<std::size_t>(w));
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop = true;
      }
      if (c.closing && c.out.empty() && c.filler_left == 0) drop = true;

      if (drop) {
        close(c.fd);
        --open_connections_;
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Connection& c : connections) close(c.fd);
}

}  // namespace testsupport
