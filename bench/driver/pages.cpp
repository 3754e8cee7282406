/*
 * Builds the bench's HTML pages and registers them with the HTTP server. Each page carries a load
 * beacon in its head; pages from ServePage also run a script that paints the background, either
 * inline or as a separately served, delayed piece. LoadedTarget spells the beacon's request as the
 * script does, so the two must change together.
 */
#include "bench/driver/pages.h"

namespace bench {
namespace {

// The page's own path goes in the query, so one beacon serves every page: /d100 requests
// /loaded?/d100.
constexpr char kBeacon[] =
    "<script>addEventListener('load', () => {"
    " new Image().src = '/loaded?' + location.pathname; });</script>\n";

// A colour from the moment the script runs, one of 4096, none white.
constexpr char kPaint[] =
    "const n = Date.now() % 4096;"
    " document.documentElement.style.background = 'rgb(' +"
    " (40 + n % 16 * 12) + ',' + (40 + (n >> 4) % 16 * 12) + ',' +"
    " (40 + (n >> 8) * 12) + ')';";

std::string Head() {
  return std::string("<!doctype html>\n<html><head><title>bench</title>") +
         kBeacon;
}

// Text kept left of the probed point.
std::string Text(size_t bytes) {
  std::string text = "<div style='width:300px;font-size:10px'>";
  while (text.size() < bytes) text += "autorefresh benchmark page. ";
  return text + "</div>";
}

std::string Table(size_t bytes) {
  std::string table = "<table>";
  // The size is checked between rows, so the table ends on a whole row, slightly over `bytes`.
  for (int row = 0; table.size() < bytes; ++row) {
    table += "<tr>";
    for (int col = 0; col < 8; ++col)
      table += "<td>" + std::to_string(row * 8 + col) + " value</td>";
    table += "</tr>\n";
  }
  return table + "</table>";
}

}  // namespace

void ServeStartPage(testsupport::HttpServer& server) {
  char style[64];
  std::snprintf(style, sizeof style, "<style>html{background:#%06x}</style>",
                kStartColour);
  server.SetPage("/start", Head() + style +
                               "</head><body><p>autorefresh benchmark "
                               "page</p></body></html>\n");
  testsupport::HttpResponse beacon;
  beacon.content_type = "image/gif";
  server.SetPage("/loaded", beacon);
}

void ServePage(testsupport::HttpServer& server, const std::string& path,
               PageKind kind, milliseconds piece_delay) {
  // Each channel is 40 plus 12 times one hex digit of n, so it stays within 40 to 220: n = 291
  // (0x123) paints rgb(76,64,52).
  const std::string paint = std::string("<script>") + kPaint + "</script>";
  switch (kind) {
    case PageKind::kSmall:
      server.SetPage(path,
                     Head() + paint + "</head><body>" + Text(800) + "</body>");
      break;
    case PageKind::kTable:
      server.SetPage(path, Head() + paint + "</head><body>" +
                               Table(size_t{150} * 1024) + "</body>");
      break;
    case PageKind::kPieces: {
      const std::string piece = path + "-piece";
      testsupport::HttpResponse script;
      script.content_type = "text/javascript";
      script.body = kPaint;
      script.delay = piece_delay;
      server.SetPage(piece, script);
      // The script stands after the text and is neither async nor deferred, so the load event, and
      // with it the beacon, waits for the delayed piece.
      server.SetPage(path, Head() + "</head><body>" + Text(800) +
                               "<script src='" + piece + "'></script></body>");
      break;
    }
  }
}

std::string LoadedTarget(const std::string& path) { return "/loaded?" + path; }

}  // namespace bench
