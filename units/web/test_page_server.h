// Pages that the shared test server (tests/support/http_server.h) cannot
// serve: an answer that comes only after a delay, and a page whose own
// Cache-Control lets the engine keep it. The same calls as the shared
// server's where they overlap, so that a test can move over to it.
//
// - Listens on an ephemeral port of 127.0.0.1; Origin() and Url() as the
//   shared server's.
// - Served by libsoup's SoupServer from the default main context, which
//   every wait of the web view's tests runs: it answers only while the
//   main loop runs.
// - SetPage(path, response, delay): the status, content type, body and
//   headers of `response` (no streamed or endless bodies); a Cache-Control
//   among its headers replaces the default no-store. The answer is held
//   back for `delay`; a client that goes away meanwhile gets none.
// - An unknown path gets 404.
// - Requests() is the log of every request (time, method, target, path,
//   Host and headers), oldest first.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"
#include "units/gobject.h"

namespace units::web::testing {

class LocalPageServer {
 public:
  // Aborts when it cannot listen.
  LocalPageServer();
  ~LocalPageServer();
  LocalPageServer(const LocalPageServer&) = delete;
  LocalPageServer& operator=(const LocalPageServer&) = delete;

  std::string Origin() const;  // "http://127.0.0.1:PORT"
  std::string Url(std::string_view target) const;

  void SetPage(const std::string& path, testsupport::HttpResponse response,
               std::chrono::milliseconds delay = {});
  testsupport::HttpServer::RequestList Requests() const { return log_; }

 private:
  struct Page {
    testsupport::HttpResponse response;
    std::chrono::milliseconds delay;
  };
  class HeldAnswer;

  gboolean OnIncoming(GSocketService* service, GSocketConnection* connection,
                      GObject* source);
  static void OnRequest(SoupServer* server, SoupServerMessage* message,
                        const char* path, GHashTable* query,
                        gpointer self) noexcept;
  void Log(SoupServerMessage* message);
  void Answer(SoupServerMessage* message, const std::string& path);
  void Forget(HeldAnswer* held);

  GObjectPtr<SoupServer> server_;
  GObjectPtr<GSocketService> service_;
  std::uint16_t port_ = 0;
  std::map<std::string, Page> pages_;
  testsupport::HttpServer::RequestList log_;
  std::vector<std::unique_ptr<HeldAnswer>> held_;
};

}  // namespace units::web::testing
