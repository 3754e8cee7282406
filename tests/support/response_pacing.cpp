#include "tests/support/response_pacing.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/gsource.h"

namespace testsupport {
namespace {

// A streamed body goes out in pieces of about this size, one piece per turn
// of the serving loop.
constexpr std::size_t kPiece = std::size_t{64} * 1024;

constexpr char kKey[] = "testsupport-exchange";

}  // namespace

// One request and its response, owned by the message (freed with it).
struct ResponsePacing::Exchange {
  ResponsePacing* pacing;
  SoupServerMessage* message;  // owns this
  int connection = 0;
  std::chrono::steady_clock::time_point head_time{};
  // What is left of a streamed body.
  std::string filler{};
  std::uint64_t filler_left = 0;
  bool never_ends = false;
  bool held = false;
  SourcePtr delay{};   // the end of `delay`
  SourcePtr refill{};  // the next piece of a streamed body
  SourcePtr watch{};   // the client's end of a response that never ends

  ~Exchange() {
    if (!pacing) return;
    std::erase(pacing->exchanges_, this);
    std::erase(pacing->held_, this);
  }

  static Exchange* Of(SoupServerMessage* message) {
    return static_cast<Exchange*>(g_object_get_data(G_OBJECT(message), kKey));
  }

  SourcePtr Attach(GSource* source, GSourceFunc function) {
    g_source_set_callback(source, function, this, nullptr);
    g_source_attach(source, pacing->context_);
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
    GSocket* socket = pacing->socket_of_(message);
    if (!socket) return;
    watch = WatchSocket(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        pacing->context_, &OnClientReadable, this);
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

void ResponsePacing::Track(SoupServerMessage* message, int connection) {
  auto* exchange = new Exchange{
      .pacing = this, .message = message, .connection = connection};
  exchanges_.push_back(exchange);
  g_object_set_data_full(G_OBJECT(message), kKey, exchange,
                         [](gpointer e) { delete static_cast<Exchange*>(e); });
  g_signal_connect(
      message, "got-headers", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
        Exchange::Of(m)->head_time = std::chrono::steady_clock::now();
      }),
      nullptr);
}

std::chrono::steady_clock::time_point ResponsePacing::HeadTime(
    SoupServerMessage* message) {
  return Exchange::Of(message)->head_time;
}

int ResponsePacing::ConnectionOf(SoupServerMessage* message) {
  return Exchange::Of(message)->connection;
}

bool ResponsePacing::MayCarry(int connection) const {
  return std::any_of(exchanges_.begin(), exchanges_.end(), [&](Exchange* e) {
    return e->connection == 0 || e->connection == connection;
  });
}

void ResponsePacing::Send(SoupServerMessage* message, HttpResponse response) {
  Exchange* exchange = Exchange::Of(message);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  const bool filled = !response.filler.empty() && response.filler_count > 0;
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

  // Everything from here on waits for the loop: a response paused now goes
  // out when its delay, hold or next piece lets it.
  soup_server_message_pause(message);
  exchange->held = response.held;
  if (response.held) held_.push_back(exchange);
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

void ResponsePacing::ReleaseHeld() {
  std::vector<Exchange*> released = std::move(held_);
  held_.clear();
  for (Exchange* exchange : released) {
    exchange->held = false;
    if (!exchange->delay) exchange->StartSending();
  }
}

void ResponsePacing::Forget() {
  for (Exchange* exchange : exchanges_) {
    exchange->delay.reset();
    exchange->refill.reset();
    exchange->watch.reset();
    exchange->pacing = nullptr;
  }
  exchanges_.clear();
  held_.clear();
}

}  // namespace testsupport
