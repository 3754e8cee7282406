#include "tests/support/http_server.h"

#include <libsoup/soup.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// A streamed body goes out in pieces of about this size, one piece per turn
// of the serving loop.
constexpr std::size_t kPiece = std::size_t{64} * 1024;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return s;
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

// The path and query as sent (the server keeps both encoded).
std::string TargetOf(GUri* uri) {
  std::string target = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) {
    target.append("?").append(query);
  }
  return target;
}

// A socket source's callback, which GLib takes through the GSourceFunc type
// of every source.
void SetSocketCallback(GSource* source, GSocketSourceFunc function,
                       gpointer data) {
  g_source_set_callback(
      source,
      reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(function)),
      data, nullptr);
}

// Runs `function` on the thread that runs `context` and waits for it.
void RunOn(GMainContext* context, const std::function<void()>& function) {
  std::promise<void> done;
  auto call = [&] {
    function();
    done.set_value();
  };
  using Call = decltype(call);
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        (*static_cast<Call*>(data))();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.get_future().wait();
}

// The port of a socket address, 0 for none.
int PortOf(GSocketAddress* address) {
  return address && G_IS_INET_SOCKET_ADDRESS(address)
             ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address))
             : 0;
}

struct GSourceUnref {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, GSourceUnref>;

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  const std::string wanted = Lower(std::string(name));
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

// The state the serving thread and the test's threads share. The log and the
// pages are behind `mutex`; everything else belongs to the serving thread.
struct HttpServer::Shared {
  struct Exchange;

  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  SoupServer* server = nullptr;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::string, HttpResponse> pages;
  RequestList log;

  // Connections are accepted here and handed to the server. libsoup 3.2's
  // own listener loses one reference to every socket it accepts (see
  // tools/sanitizers/bare_soup_server.c), which the leak checker reports.
  GSocket* listener = nullptr;
  SourcePtr accepting{};
  // The connections accepted, with their serial number and the client's
  // port, which tells a request's connection; one closed goes at the next
  // look.
  struct Connection {
    int serial;
    int client_port;
    GSocketConnection* stream;  // owned
  };
  int connections_seen = 0;
  std::vector<Connection> connections;
  // Every exchange alive, and those whose response waits for ReleaseHeld().
  std::vector<Exchange*> exchanges;
  std::vector<Exchange*> held;

  ~Shared() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Signal handlers, run on the serving thread.
  static void OnRequestStarted(SoupServer* server, SoupServerMessage* message,
                               gpointer self);
  static gboolean OnConnecting(GSocket* listener, GIOCondition, gpointer self);
  // Lets go of the connections the server has closed; the rest stay.
  void DropClosed();
  const Connection* ConnectionOf(SoupServerMessage* message) const;
  void Handle(SoupServerMessage* message);
  void ReleaseHeld();
  // Lets go of whatever the server library has not freed by the time the
  // server goes, so that nothing of it calls back into this.
  void Forget();
};

// One request and its response, owned by the message (freed with it).
struct HttpServer::Shared::Exchange {
  Shared* shared;
  SoupServerMessage* message;  // owns this
  Clock::time_point head_time{};
  int connection = 0;
  // What is left of a streamed body.
  std::string filler{};
  std::uint64_t filler_left = 0;
  bool never_ends = false;
  bool held = false;
  SourcePtr delay{};   // the end of `delay`
  SourcePtr refill{};  // the next piece of a streamed body
  SourcePtr watch{};   // the client's end of a response that never ends

  ~Exchange() {
    if (!shared) return;
    std::erase(shared->exchanges, this);
    std::erase(shared->held, this);
  }

  static Exchange* Of(SoupServerMessage* message) {
    return static_cast<Exchange*>(
        g_object_get_data(G_OBJECT(message), "testsupport-exchange"));
  }

  SourcePtr Attach(GSource* source, GSourceFunc function) {
    g_source_set_callback(source, function, this, nullptr);
    g_source_attach(source, shared->context);
    return SourcePtr(source);
  }

  void StartSending() {
    if (filler_left > 0) QueueRefill();
    if (never_ends) WatchClient();
    soup_server_message_unpause(message);
  }

  // A piece of the streamed body per turn of the loop; the message pauses
  // itself when it has sent all it was given.
  void QueueRefill() {
    if (refill || filler_left == 0) return;
    refill = Attach(g_idle_source_new(), [](gpointer self) -> gboolean {
      static_cast<Exchange*>(self)->Refill();
      return G_SOURCE_REMOVE;
    });
  }

  void Refill() {
    refill.reset();
    const std::uint64_t copies = std::min<std::uint64_t>(
        filler_left, std::max<std::size_t>(1, kPiece / filler.size()));
    std::string piece;
    piece.reserve(copies * filler.size());
    for (std::uint64_t i = 0; i < copies; ++i) piece += filler;
    filler_left -= copies;
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(),
                             piece.size());
    if (filler_left == 0 && !never_ends) soup_message_body_complete(body);
    soup_server_message_unpause(message);
  }

  // A paused message reads nothing, so it would not notice its client
  // leave: the socket is watched here, what comes in is dropped, and the
  // connection goes when the client closes it.
  void WatchClient() {
    const Connection* connection = shared->ConnectionOf(message);
    if (!connection) return;
    GSource* source = g_socket_create_source(
        g_socket_connection_get_socket(connection->stream),
        GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    SetSocketCallback(source, &OnClientReadable, this);
    g_source_attach(source, shared->context);
    watch = SourcePtr(source);
  }

  static gboolean OnClientReadable(GSocket* socket, GIOCondition,
                                   gpointer self) {
    char buffer[4096];
    for (;;) {
      GError* error = nullptr;
      const gssize n = g_socket_receive_with_blocking(
          socket, buffer, sizeof buffer, FALSE, nullptr, &error);
      if (n > 0) continue;
      const bool waiting =
          n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_clear_error(&error);
      if (waiting) return G_SOURCE_CONTINUE;
      break;
    }
    // The client has gone. Taking the connection from the server frees this
    // exchange with its message; nothing of it is used after.
    GIOStream* stream = soup_server_message_steal_connection(
        static_cast<Exchange*>(self)->message);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    return G_SOURCE_REMOVE;
  }
};

void HttpServer::Shared::OnRequestStarted(SoupServer*,
                                          SoupServerMessage* message,
                                          gpointer self) {
  auto* shared = static_cast<Shared*>(self);
  auto* exchange = new Exchange{.shared = shared, .message = message};
  shared->exchanges.push_back(exchange);
  g_object_set_data_full(G_OBJECT(message), "testsupport-exchange", exchange,
                         [](gpointer e) { delete static_cast<Exchange*>(e); });
  if (const Connection* connection = shared->ConnectionOf(message)) {
    exchange->connection = connection->serial;
  }
  g_signal_connect(message, "got-headers",
                   G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                     Exchange::Of(m)->head_time = Clock::now();
                   }),
                   nullptr);
}

gboolean HttpServer::Shared::OnConnecting(GSocket* listener, GIOCondition,
                                          gpointer self) {
  auto* shared = static_cast<Shared*>(self);
  shared->DropClosed();
  while (GSocket* client = g_socket_accept(listener, nullptr, nullptr)) {
    GSocketConnection* stream =
        g_socket_connection_factory_create_connection(client);
    GSocketAddress* local = g_socket_get_local_address(client, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
    g_object_unref(client);
    shared->connections.push_back(
        {++shared->connections_seen, PortOf(remote), stream});
    soup_server_accept_iostream(shared->server, G_IO_STREAM(stream), local,
                                remote, nullptr);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }
  return G_SOURCE_CONTINUE;
}

void HttpServer::Shared::DropClosed() {
  // libsoup 3.2 does not notice a client closing a kept-alive connection
  // between requests: the connection stays half-open, holding its
  // descriptor, until the server goes, and a long run at a short refresh
  // (the engine drops a connection with every navigation it cancels) runs
  // out of descriptors. So one that carries no exchange and whose client
  // has sent its end is closed here.
  const auto idle = [this](const Connection& c) {
    return std::none_of(exchanges.begin(), exchanges.end(), [&](Exchange* e) {
      return e->connection == 0 || e->connection == c.serial;
    });
  };
  const auto client_gone = [](const Connection& c) {
    const int fd = g_socket_get_fd(g_socket_connection_get_socket(c.stream));
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  };
  std::erase_if(connections, [&](const Connection& c) {
    GIOStream* stream = G_IO_STREAM(c.stream);
    if (!g_io_stream_is_closed(stream)) {
      if (!idle(c) || !client_gone(c)) return false;
      g_io_stream_close(stream, nullptr, nullptr);
    }
    g_object_unref(c.stream);
    return true;
  });
}

const HttpServer::Shared::Connection* HttpServer::Shared::ConnectionOf(
    SoupServerMessage* message) const {
  const int port = PortOf(soup_server_message_get_remote_address(message));
  for (const Connection& c : connections) {
    if (c.client_port == port &&
        !g_io_stream_is_closed(G_IO_STREAM(c.stream))) {
      return &c;
    }
  }
  return nullptr;
}

void HttpServer::Shared::Forget() {
  accepting.reset();
  g_clear_object(&listener);
  for (const Connection& c : connections) g_object_unref(c.stream);
  connections.clear();
  for (Exchange* exchange : exchanges) {
    exchange->delay.reset();
    exchange->refill.reset();
    exchange->watch.reset();
    exchange->shared = nullptr;
  }
  exchanges.clear();
  held.clear();
}

HttpServer::HttpServer(std::uint16_t port)
    : shared_(std::make_unique<Shared>()) {
  std::promise<std::string> started;  // the error, "" once listening
  thread_ = std::thread([this, port, &started] {
    g_main_context_push_thread_default(shared_->context);
    std::string error = [&]() -> std::string {
      // Raw paths: a request is logged and looked up as it was sent.
      shared_->server = soup_server_new("raw-paths", TRUE, nullptr);
      g_signal_connect(shared_->server, "request-started",
                       G_CALLBACK(Shared::OnRequestStarted), shared_.get());
      soup_server_add_handler(
          shared_->server, nullptr,
          [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
             gpointer self) { static_cast<Shared*>(self)->Handle(message); },
          shared_.get(), nullptr);
      GError* e = nullptr;
      GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, &e);
      GInetAddress* loopback =
          g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, port);
      if (socket) g_socket_set_listen_backlog(socket, 128);
      bool listening = socket && g_socket_bind(socket, address, TRUE, &e) &&
                       g_socket_listen(socket, &e);
      g_object_unref(address);
      if (listening) {
        g_socket_set_blocking(socket, FALSE);
        GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
        port_ = static_cast<std::uint16_t>(PortOf(local));
        if (local) g_object_unref(local);
        shared_->listener = socket;
        GSource* source = g_socket_create_source(socket, G_IO_IN, nullptr);
        SetSocketCallback(source, &Shared::OnConnecting, shared_.get());
        g_source_attach(source, shared_->context);
        shared_->accepting = SourcePtr(source);
        // libsoup keeps a connection alive after an answer only while it
        // has a listener of its own: it gets one that nobody is told of.
        GSocket* idle = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr);
        GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
        const bool idle_listening =
            idle && g_socket_bind(idle, any_port, FALSE, &e) &&
            g_socket_listen(idle, &e) &&
            soup_server_listen_socket(shared_->server, idle,
                                      SoupServerListenOptions(0), &e);
        g_object_unref(any_port);
        if (idle) g_object_unref(idle);
        if (!idle_listening) listening = false;
      } else if (socket) {
        g_object_unref(socket);
      }
      g_object_unref(loopback);
      if (listening) return {};
      std::string message =
          "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
          (e ? e->message : "unknown error");
      g_clear_error(&e);
      return message;
    }();
    const bool serve = error.empty();
    started.set_value(std::move(error));
    if (serve) g_main_loop_run(shared_->loop);
    // Closes every connection; what they held goes as the loop runs dry.
    soup_server_disconnect(shared_->server);
    g_clear_object(&shared_->server);
    while (g_main_context_iteration(shared_->context, FALSE)) {
    }
    shared_->Forget();
    g_main_context_pop_thread_default(shared_->context);
  });
  const std::string error = started.get_future().get();
  if (!error.empty()) {
    thread_.join();
    throw std::runtime_error(error);
  }
}

HttpServer::~HttpServer() {
  // From inside the loop: a quit that came before the loop runs would be
  // lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      shared_->loop, nullptr);
  g_source_attach(quit, shared_->context);
  g_source_unref(quit);
  thread_.join();
}

std::string HttpServer::Origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::Url(std::string_view target) const {
  return Origin() + std::string(target);
}

void HttpServer::SetPage(const std::string& path, HttpResponse response) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->pages[path] = std::move(response);
}

void HttpServer::SetPage(const std::string& path, std::string body,
                         std::string content_type) {
  HttpResponse response;
  response.body = std::move(body);
  response.content_type = std::move(content_type);
  SetPage(path, std::move(response));
}

void HttpServer::RemovePage(const std::string& path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->pages.erase(path);
}

HttpServer::RequestList HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->log;
}

HttpServer::RequestList HttpServer::PageRequests() const {
  RequestList pages = Requests();
  std::erase_if(pages, [](const HttpRequest& r) { return r.IsFavicon(); });
  return pages;
}

void HttpServer::Clear() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->log.clear();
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
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->arrived.wait_for(lock, timeout,
                                   [&] { return done(shared_->log); });
}

std::size_t HttpServer::OpenConnections() const {
  std::size_t open = 0;
  RunOn(shared_->context, [&] {
    shared_->DropClosed();
    open = shared_->connections.size();
  });
  return open;
}

void HttpServer::ReleaseHeld() {
  // On the serving thread, which owns the messages; what was held is on its
  // way when this returns.
  RunOn(shared_->context, [this] { shared_->ReleaseHeld(); });
}

std::string HttpServer::DefaultPage(std::string_view target) {
  const std::string text = EscapeHtml(target);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + text +
         "</title></head><body><p>" + text + "</p></body></html>\n";
}

void HttpServer::Shared::ReleaseHeld() {
  std::vector<Exchange*> released = std::move(held);
  held.clear();
  for (Exchange* exchange : released) {
    exchange->held = false;
    if (!exchange->delay) exchange->StartSending();
  }
}

void HttpServer::Shared::Handle(SoupServerMessage* message) {
  Exchange* exchange = Exchange::Of(message);
  HttpRequest request;
  request.time = exchange->head_time;
  request.connection = exchange->connection;
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  request.target = TargetOf(uri);
  request.path = g_uri_get_path(uri);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, in);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    request.headers.emplace_back(Lower(name), value);
  }
  request.host = request.Header("host");
  if (GBytes* body = soup_message_body_flatten(
          soup_server_message_get_request_body(message))) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    request.body.assign(data ? data : "", size);
    g_bytes_unref(body);
  }

  HttpResponse response;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto page = pages.find(request.path);
    if (page != pages.end()) {
      response = page->second;
      found = true;
    }
  }
  if (!found) {
    if (request.IsFavicon()) {
      response.status = 404;
      response.content_type = "text/plain";
    } else {
      response.body = HttpServer::DefaultPage(request.target);
    }
  }

  soup_server_message_set_status(message, response.status, nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(out, "Content-Type",
                               response.content_type.c_str());
  bool cache_given = false;
  for (const auto& [header, text] : response.headers) {
    soup_message_headers_append(out, header.c_str(), text.c_str());
    cache_given |= Lower(header) == "cache-control";
  }
  if (!cache_given)
    soup_message_headers_replace(out, "Cache-Control", "no-store");
  const std::string connection = Lower(request.Header("connection"));
  const bool keep_alive =
      soup_server_message_get_http_version(message) == SOUP_HTTP_1_0
          ? connection == "keep-alive"
          : connection != "close";
  soup_message_headers_replace(out, "Connection",
                               keep_alive ? "keep-alive" : "close");

  SoupMessageBody* body = soup_server_message_get_response_body(message);
  const bool filled = !response.filler.empty() && response.filler_count > 0;
  if (response.never_ends) {
    soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
  } else {
    soup_message_headers_set_content_length(
        out, response.body.size() +
                 (filled ? response.filler.size() * response.filler_count : 0));
  }
  if (!response.body.empty()) {
    soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(),
                             response.body.size());
  }
  if (filled) {
    // Pieces already sent are dropped, so a body of any size costs no
    // memory.
    soup_message_body_set_accumulate(body, FALSE);
    exchange->filler = std::move(response.filler);
    exchange->filler_left = response.filler_count;
    g_signal_connect(message, "wrote-chunk",
                     G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                       Exchange::Of(m)->QueueRefill();
                     }),
                     nullptr);
  } else if (!response.never_ends) {
    soup_message_body_complete(body);
  }
  exchange->never_ends = response.never_ends;

  {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(request));
  }
  arrived.notify_all();

  // Everything from here on waits for the loop: a response paused now goes
  // out when its delay, hold or next piece lets it.
  soup_server_message_pause(message);
  exchange->held = response.held;
  if (response.held) held.push_back(exchange);
  if (response.delay.count() > 0) {
    exchange->delay = exchange->Attach(
        g_timeout_source_new(static_cast<guint>(response.delay.count())),
        [](gpointer self) -> gboolean {
          auto* e = static_cast<Exchange*>(self);
          e->delay.reset();
          if (!e->held) e->StartSending();
          return G_SOURCE_REMOVE;
        });
  } else if (!response.held) {
    exchange->StartSending();
  }
}

}  // namespace testsupport
