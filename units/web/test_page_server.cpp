/*
 * Carries each request from the listening socket to an answer through callbacks on the main loop.
 * OnIncoming hands an accepted connection to the SoupServer, which parses it and calls OnRequest;
 * that logs the request and then fills in the answer from the pages set so far. An answer with a
 * delay is complete but paused, and a HeldAnswer in held_ keeps it until its timer fires or the
 * client disconnects. Both ends go through Forget, which destroys the HeldAnswer.
 */
#include "units/web/test_page_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace units::web::testing {

// An answer waiting out its page's delay. It lets go of the message once
// the delay is over, or when the client has gone.
class LocalPageServer::HeldAnswer {
 public:
  // The response is already filled in by now; pausing only keeps libsoup from sending it when the
  // request handler returns. The extra reference keeps the message valid for as long as the timer
  // may need it.
  HeldAnswer(LocalPageServer* server, SoupServerMessage* message,
             std::chrono::milliseconds delay)
      : server_(server),
        message_(SOUP_SERVER_MESSAGE(g_object_ref(message))),
        timeout_(g_timeout_add(static_cast<guint>(delay.count()),
                               &HeldAnswer::OnDue, this)) {
    soup_server_message_pause(message);
    ConnectSignal<&HeldAnswer::OnDisconnected>(message, "disconnected", this);
  }
  ~HeldAnswer() {
    // timeout_ is 0 when OnDue ends the hold, as that source goes away by its own return value.
    // Otherwise the timer must go here, or it would fire on a destroyed object.
    if (timeout_) g_source_remove(timeout_);
    g_signal_handlers_disconnect_by_data(message_.get(), this);
  }
  HeldAnswer(const HeldAnswer&) = delete;
  HeldAnswer& operator=(const HeldAnswer&) = delete;

 private:
  static gboolean OnDue(gpointer data) {
    auto* held = static_cast<HeldAnswer*>(data);
    held->timeout_ = 0;
    soup_server_message_unpause(held->message_.get());
    // This destroys `held`, so the unpause has to come before it and nothing may touch `held`
    // after it.
    held->server_->Forget(held);
    return G_SOURCE_REMOVE;
  }
  void OnDisconnected(SoupServerMessage*) { server_->Forget(this); }

  LocalPageServer* server_;
  GObjectPtr<SoupServerMessage> message_;
  guint timeout_;
};

// Connections come from a socket service of our own: libsoup 3.2.3's own
// listening loses the address it reads back and every socket it accepts,
// which the leak checker reports.
LocalPageServer::LocalPageServer()
    : server_(soup_server_new(nullptr, nullptr)),
      service_(g_socket_service_new()) {
  GObjectPtr<GInetAddress> loopback(
      g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system pick a free port; `bound` receives the real address, from which port_
  // is read.
  GObjectPtr<GSocketAddress> any_port(
      g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  if (!server_ || !g_socket_listener_add_address(
                      G_SOCKET_LISTENER(service_.get()), any_port.get(),
                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                      &bound, &error)) {
    // `error` stays null when server_ is null, because the listen call is then skipped.
    std::fprintf(stderr, "cannot listen: %s\n",
                 error ? error->message : "no server");
    std::abort();
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  // A null path makes this the handler for every path, so unknown ones reach Answer() too.
  soup_server_add_handler(server_.get(), nullptr, &LocalPageServer::OnRequest,
                          this, nullptr);
  ConnectSignal<&LocalPageServer::OnIncoming>(service_.get(), "incoming", this);
  g_socket_service_start(service_.get());
}

LocalPageServer::~LocalPageServer() {
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  g_signal_handlers_disconnect_by_data(service_.get(), this);
  // Held answers go before the server disconnects its clients, so no timer or "disconnected"
  // handler can call Forget() during the teardown.
  held_.clear();
  soup_server_disconnect(server_.get());
}

gboolean LocalPageServer::OnIncoming(GSocketService*,
                                     GSocketConnection* connection, GObject*) {
  GObjectPtr<GSocketAddress> local(
      g_socket_connection_get_local_address(connection, nullptr));
  GObjectPtr<GSocketAddress> remote(
      g_socket_connection_get_remote_address(connection, nullptr));
  soup_server_accept_iostream(server_.get(), G_IO_STREAM(connection),
                              local.get(), remote.get(), nullptr);
  return TRUE;
}

std::string LocalPageServer::Origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LocalPageServer::Url(std::string_view target) const {
  return Origin() + std::string(target);
}

void LocalPageServer::SetPage(const std::string& path,
                              testsupport::HttpResponse response,
                              std::chrono::milliseconds delay) {
  // Setting a path again replaces its page for later requests; an answer already held keeps its
  // old content.
  pages_[path] = Page{std::move(response), delay};
}

void LocalPageServer::OnRequest(SoupServer*, SoupServerMessage* message,
                                const char*, GHashTable*,
                                gpointer self) noexcept {
  auto* server = static_cast<LocalPageServer*>(self);
  GUri* uri = soup_server_message_get_uri(message);
  const std::string path = g_uri_get_path(uri);
  // Logged before answering, so a 404 is in the log as well, and a delayed request carries its
  // time of arrival.
  server->Log(message);
  server->Answer(message, path);
}

void LocalPageServer::Log(SoupServerMessage* message) {
  GUri* uri = soup_server_message_get_uri(message);
  testsupport::HttpRequest request;
  request.time = std::chrono::steady_clock::now();
  request.method = soup_server_message_get_method(message);
  request.path = g_uri_get_path(uri);
  request.target = request.path;
  // For "/a?x=1" the path is "/a" and the target "/a?x=1"; without a query both are the same.
  if (const char* query = g_uri_get_query(uri))
    request.target.append("?").append(query);
  SoupMessageHeadersIter each;
  soup_message_headers_iter_init(
      &each, soup_server_message_get_request_headers(message));
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&each, &name, &value)) {
    // Names are stored in lower case, so "Host" and "HOST" are both found as "host".
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return g_ascii_tolower(c); });
    if (lower == "host") request.host = value;
    request.headers.emplace_back(std::move(lower), value);
  }
  log_.push_back(std::move(request));
}

void LocalPageServer::Answer(SoupServerMessage* message,
                             const std::string& path) {
  // The query plays no part in the lookup: "/a?x=1" gets the page set for "/a".
  auto page = pages_.find(path);
  if (page == pages_.end()) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  const testsupport::HttpResponse& response = page->second.response;
  SoupMessageHeaders* headers =
      soup_server_message_get_response_headers(message);
  // Set before the page's own headers, so that a Cache-Control among them wins.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : response.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(message, static_cast<guint>(response.status),
                                 nullptr);
  // The body is copied because SetPage() may replace the page while this answer is still held.
  soup_server_message_set_response(message, response.content_type.c_str(),
                                   SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
  if (page->second.delay.count() > 0)
    held_.push_back(
        std::make_unique<HeldAnswer>(this, message, page->second.delay));
}

void LocalPageServer::Forget(HeldAnswer* held) {
  std::erase_if(held_, [held](const auto& each) { return each.get() == held; });
}

}  // namespace units::web::testing
