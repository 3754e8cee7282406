/* libsoup's server with no code of ours, to tell its leaks from ours. Not
 * part of the build:
 *
 *   gcc -g -fsanitize=address,undefined -fno-omit-frame-pointer \
 *       tools/sanitizers/bare_soup_server.c -o /tmp/bare_soup_server \
 *       $(pkg-config --cflags --libs libsoup-3.0)
 *   G_SLICE=always-malloc G_DEBUG=gc-friendly \
 *       ASAN_OPTIONS=fast_unwind_on_malloc=0 /tmp/bare_soup_server 3
 *
 * It listens on 127.0.0.1, answers N requests, each on a connection of its
 * own that the client closes after the answer (as a browser closes an idle
 * keep-alive connection), then disconnects and frees the server, runs its
 * context dry and returns from main.
 *
 * With libsoup 3.2.3 (Debian 12) the leak checker reports one GSocket (336
 * bytes) per connection, allocated by g_socket_accept in libsoup's listener:
 * the listener loses a reference to every socket it accepts. With the
 * default frame-pointer stacks the report ends in g_malloc, so no
 * suppression can name libsoup; the test server accepts its connections
 * itself instead (tests/support/http_server.cpp). */
#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static void Answer(SoupServer* server, SoupServerMessage* message,
                   const char* path, GHashTable* query, gpointer data) {
  (void)server;
  (void)path;
  (void)query;
  (void)data;
  soup_server_message_set_status(message, 200, NULL);
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC,
                                   "ok", 2);
}

static int port;

/* One request and its answer, then the client closes. */
static gpointer Client(gpointer data) {
  const int count = GPOINTER_TO_INT(data);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET,
                                  .sin_port = htons((uint16_t)port),
                                  .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) abort();
    static const char kRequest[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, kRequest, sizeof kRequest - 1) < 0) abort();
    char answer[512];
    if (read(fd, answer, sizeof answer) <= 0) abort();
    close(fd);
  }
  return NULL;
}

static gboolean Quit(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 1;
  SoupServer* server = soup_server_new(NULL, NULL);
  soup_server_add_handler(server, NULL, Answer, NULL, NULL);
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY,
                                NULL)) {
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  port = g_uri_get_port(uris->data);
  g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GThread* client = g_thread_new("client", Client, GINT_TO_POINTER(count));
  g_timeout_add(1000, Quit, loop);
  g_main_loop_run(loop);
  g_thread_join(client);

  soup_server_disconnect(server);
  g_object_unref(server);
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  g_main_loop_unref(loop);
  return 0;
}
