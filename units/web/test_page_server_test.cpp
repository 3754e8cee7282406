// The web view tests rest on the local page server holding an answer back
// and letting a page be cached; a view's own behaviour would not show it
// if it did neither, so it is checked here with a plain HTTP client.
#include "units/web/test_page_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "units/web/test_browser.h"

namespace units::web::testing {
namespace {

struct Answer {
  bool done = false;
  guint status = 0;
  std::string body;
  std::string cache_control;
  Clock::time_point time;
};

// Sends a GET from the main loop, as the server answers from it too.
class Client {
 public:
  Client()
      : session_(soup_session_new_with_options("proxy-resolver", nullptr,
                                               nullptr)) {}

  void Get(const std::string& url, Answer* answer) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    soup_session_send_and_read_async(
        session_.get(), message, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* session, GAsyncResult* result, gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          SoupMessage* message = soup_session_get_async_result_message(
              SOUP_SESSION(session), result);
          GBytes* bytes = soup_session_send_and_read_finish(
              SOUP_SESSION(session), result, nullptr);
          answer->time = Clock::now();
          answer->status = soup_message_get_status(message);
          if (const char* cache = soup_message_headers_get_list(
                  soup_message_get_response_headers(message), "Cache-Control"))
            answer->cache_control = cache;
          if (bytes) {
            gsize size = 0;
            const char* data =
                static_cast<const char*>(g_bytes_get_data(bytes, &size));
            answer->body.assign(data ? data : "", size);
            g_bytes_unref(bytes);
          }
          answer->done = true;
          g_object_unref(message);
        },
        answer);
  }

 private:
  GObjectPtr<SoupSession> session_;
};

TEST(LocalPageServerTest, HoldsAnAnswerForItsDelayAndKeepsItsCacheControl) {
  LocalPageServer server;
  server.SetPage("/late", Html("late"), 400ms);
  HttpResponse cached = Html("cached");
  cached.headers = {{"Cache-Control", "max-age=600"}};
  server.SetPage("/cached", cached);
  Client client;

  Answer late, kept, unknown;
  const auto asked = Clock::now();
  client.Get(server.Url("/late?1"), &late);
  client.Get(server.Url("/cached"), &kept);
  ASSERT_TRUE(WaitUntil([&] { return kept.done; }));
  // Another page is not held up by a held one.
  EXPECT_FALSE(late.done);
  ASSERT_TRUE(WaitUntil([&] { return late.done; }));
  EXPECT_GE(late.time - asked, 400ms);
  EXPECT_EQ(late.status, 200u);
  EXPECT_EQ(late.body, "late");
  EXPECT_EQ(late.cache_control, "no-store");
  EXPECT_EQ(kept.body, "cached");
  EXPECT_EQ(kept.cache_control, "max-age=600");

  client.Get(server.Url("/unknown"), &unknown);
  ASSERT_TRUE(WaitUntil([&] { return unknown.done; }));
  EXPECT_EQ(unknown.status, 404u);

  const HttpServer::RequestList log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(Count(server, "/late?1"), 1);
  EXPECT_EQ(log[0].path, "/late");
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].host, Bare(server, ""));
}

// The fixture's server goes away with answers still held: they are never
// sent, and the client sees the connection end.
TEST(LocalPageServerTest, GoesAwayWithAnswersHeld) {
  Client client;
  Answer never;
  {
    LocalPageServer server;
    server.SetPage("/never", Html("never"), 60s);
    client.Get(server.Url("/never"), &never);
    ASSERT_TRUE(WaitUntil([&] { return Count(server, "/never") == 1; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return never.done; }));
  EXPECT_NE(never.status, 200u);
  EXPECT_EQ(never.body, "");
}

}  // namespace
}  // namespace units::web::testing
