#include "tests/support/http_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/support/response_pacing.h"
#include "tests/support/soup_workarounds.h"

namespace testsupport {
namespace {

// The unsigned char matters: tolower is undefined for negative values other than EOF, and a plain
// char can be negative.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return s;
}

// The program's own escaping for HTML, GLib's.
std::string EscapeHtml(std::string_view text) {
  gchar* escaped =
      g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// The path and query as sent (the server keeps both encoded).
std::string TargetOf(GUri* uri) {
  // An empty query differs from none: "/a?" keeps its question mark, since its query is then ""
  // and not null.
  std::string target = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) {
    target.append("?").append(query);
  }
  return target;
}

// Runs `function` on the thread that runs `context` and waits for it.
void RunOn(GMainContext* context, const std::function<void()>& function) {
  // The call and the promise live in this stack frame, so the wait also keeps them valid while the
  // other thread uses them. GLib runs the call at once when the caller already owns the context.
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

}  // namespace

// Stored names are already lower-case, so only the wanted one is converted. When a header is
// repeated, the first one wins.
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
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  SoupServer* server = nullptr;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::string, HttpResponse> pages;
  RequestList log;
  std::size_t log_limit = 0;  // 0: none
  std::uint64_t page_requests_seen = 0;

  SoupConnections connections;
  // Takes context and uses connections, so it stays declared after both. The callback keeps
  // `this`, so a Shared must not move.
  ResponsePacing pacing{context, [this](SoupServerMessage* message) {
                          return connections.SocketOf(message);
                        }};

  ~Shared() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Run on the serving thread.
  std::string Start(std::uint16_t port);
  void Handle(SoupServerMessage* message);
  HttpRequest ReadRequest(SoupServerMessage* message);
  HttpResponse AnswerTo(const HttpRequest& request);
  void WriteHeaders(SoupServerMessage* message, const HttpRequest& request,
                    const HttpResponse& response);
  void Log(HttpRequest request);
  // Lets go of whatever the server library has not freed by the time the
  // server goes, so that nothing of it calls back into this.
  void Forget() {
    connections.Forget();
    pacing.Forget();
  }
};

std::string HttpServer::Shared::Start(std::uint16_t port) {
  // Raw paths: a request is logged and looked up as it was sent.
  server = soup_server_new("raw-paths", TRUE, nullptr);
  // This signal comes before the handler, so the message is already tracked when Handle() asks for
  // its head time and connection number.
  g_signal_connect(
      server, "request-started",
      G_CALLBACK(+[](SoupServer*, SoupServerMessage* message, gpointer self) {
        auto* shared = static_cast<Shared*>(self);
        shared->pacing.Track(message, shared->connections.SerialOf(message));
      }),
      this);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
         gpointer self) { static_cast<Shared*>(self)->Handle(message); },
      this, nullptr);
  return connections.Listen(server, context, port, [this](int serial) {
    return pacing.MayCarry(serial);
  });
}

HttpServer::HttpServer(std::uint16_t port, const std::string& tls_pem,
                       const std::map<std::string, HttpResponse>& pages)
    : tls_(!tls_pem.empty()), shared_(std::make_unique<Shared>()) {
  // The thread does not exist yet, so no lock is needed. A bad certificate also throws before it
  // starts, leaving nothing to join.
  for (const auto& [path, response] : pages) shared_->pages[path] = response;
  if (tls_) {
    GError* e = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(tls_pem.c_str(), -1, &e);
    if (!certificate) {
      const std::string message = std::string("bad certificate: ") + e->message;
      g_error_free(e);
      throw std::runtime_error(message);
    }
    shared_->connections.SetTlsCertificate(certificate);
    g_object_unref(certificate);
  }
  std::promise<std::string> started;  // the error, "" once listening
  thread_ = std::thread([this, port, &started] {
    // GIO and libsoup attach their sources to the thread-default context; without this they would
    // go to the global one, which this thread does not run.
    g_main_context_push_thread_default(shared_->context);
    std::string error = shared_->Start(port);
    // Written before the promise is set, so the constructing thread sees the port without a lock.
    port_ = shared_->connections.port();
    const bool serve = error.empty();
    started.set_value(std::move(error));
    // After a failed start the loop is skipped, but the cleanup below still runs.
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
    // A throwing constructor runs no destructor for its object, and destroying a thread that is
    // still joinable ends the process.
    thread_.join();
    throw std::runtime_error(error);
  }
}

namespace {

// Threads of this process that GLib's thread pools run.
int PoolThreads() {
  // Pool threads are told by the prefix "pool" in their name. One that ends between the listing
  // and the read is not counted, and an unreadable task directory counts as 0.
  GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
  if (!tasks) return 0;
  int pool = 0;
  while (const char* task = g_dir_read_name(tasks)) {
    gchar* name = nullptr;
    const std::string path = std::string("/proc/self/task/") + task + "/comm";
    if (g_file_get_contents(path.c_str(), &name, nullptr, nullptr))
      pool += g_str_has_prefix(name, "pool") ? 1 : 0;
    g_free(name);
  }
  g_dir_close(tasks);
  return pool;
}

}  // namespace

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
  // TLS handshakes ran on GLib's pool threads, which hold thread-local data
  // of the TLS module that GIO loaded at run time; GCC 12's leak checker
  // crashes at exit scanning such a thread. None is kept idle after us, and
  // those still there are waited for (2 s at most).
  if (tls_) {
    // The limit applies to the whole process and is not put back afterwards. The loop makes up to
    // 200 tries, 10 ms apart.
    g_thread_pool_set_max_unused_threads(0);
    for (int i = 0; i < 200 && PoolThreads() > 0; ++i) {
      g_thread_pool_stop_unused_threads();
      g_usleep(G_USEC_PER_SEC / 100);
    }
  }
}

std::string HttpServer::Origin() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") +
         std::to_string(port_);
}

std::string HttpServer::Url(std::string_view target) const {
  return Origin() + std::string(target);
}

void HttpServer::SetPage(const std::string& path, HttpResponse response) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Handle() copies the page it finds, so a response already under way keeps the old one.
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
  // Requests() takes the lock and gives a copy, so the filtering needs none.
  RequestList pages = Requests();
  std::erase_if(pages, [](const HttpRequest& r) { return r.IsFavicon(); });
  return pages;
}

void HttpServer::Clear() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->log.clear();
}

// Trims nothing now; Handle() applies the limit as later requests arrive.
void HttpServer::LimitLog(std::size_t newest) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->log_limit = newest;
}

std::uint64_t HttpServer::PageRequestsSeen() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->page_requests_seen;
}

bool HttpServer::WaitForRequests(std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  // Counts what the log holds at the moment, so requests cleared or trimmed away no longer count.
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
  // The condition is checked before the first wait, so requests already logged count, and once
  // more at the timeout. `done` runs with the mutex held: calling Requests() or another locking
  // member from it would deadlock.
  return shared_->arrived.wait_for(lock, timeout,
                                   [&] { return done(shared_->log); });
}

std::size_t HttpServer::OpenConnections() const {
  std::size_t open = 0;
  RunOn(shared_->context, [&] {
    shared_->connections.Sweep();
    open = shared_->connections.Open();
  });
  return open;
}

void HttpServer::ReleaseHeld() {
  // On the serving thread, which owns the messages; what was held is on its
  // way when this returns.
  RunOn(shared_->context, [this] { shared_->pacing.ReleaseHeld(); });
}

std::string HttpServer::DefaultPage(std::string_view target) {
  const std::string text = EscapeHtml(target);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + text +
         "</title></head><body><p>" + text + "</p></body></html>\n";
}

// A request in four steps: read it, find its answer, write the answer's
// headers, log it; then the pacing sends the body.
void HttpServer::Shared::Handle(SoupServerMessage* message) {
  HttpRequest request = ReadRequest(message);
  HttpResponse response = AnswerTo(request);
  WriteHeaders(message, request, response);
  Log(std::move(request));
  pacing.Send(message, std::move(response));
}

HttpRequest HttpServer::Shared::ReadRequest(SoupServerMessage* message) {
  HttpRequest request;
  request.time = ResponsePacing::HeadTime(message);
  request.connection = ResponsePacing::ConnectionOf(message);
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
  return request;
}

// The page set for the path, else a 404 for a favicon and the default page
// for anything else.
HttpResponse HttpServer::Shared::AnswerTo(const HttpRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto page = pages.find(request.path);
    if (page != pages.end()) return page->second;
  }
  HttpResponse response;
  if (request.IsFavicon()) {
    response.status = 404;
    response.content_type = "text/plain";
  } else {
    response.body = HttpServer::DefaultPage(request.target);
  }
  return response;
}

void HttpServer::Shared::WriteHeaders(SoupServerMessage* message,
                                      const HttpRequest& request,
                                      const HttpResponse& response) {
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

  const bool filled = !response.filler.empty() && response.filler_count > 0;
  if (response.never_ends) {
    soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
  } else {
    soup_message_headers_set_content_length(
        out, response.body.size() +
                 (filled ? response.filler.size() * response.filler_count : 0));
  }
}

void HttpServer::Shared::Log(HttpRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    page_requests_seen += !request.IsFavicon();
    log.push_back(std::move(request));
    // Half the log goes at a time, so each request costs the same.
    if (log_limit > 0 && log.size() >= 2 * log_limit) {
      log.erase(log.begin(),
                log.end() - static_cast<std::ptrdiff_t>(log_limit));
    }
  }
  arrived.notify_all();
}

}  // namespace testsupport
