// The pages the bench serves. Every page tells the server when its load
// event fired (a request for /loaded?PATH), and paints its background with
// a colour of its own load's moment, so that the screen probe tells one
// document from the next; the colour is never white.
#pragma once

#include <string>

#include "bench/driver/screen_probe.h"
#include "tests/support/http_server.h"

namespace bench {

// The start page's background: its first frame on screen is looked for.
inline constexpr Rgb kStartColour = 0x22aa77;

enum class PageKind {
  kSmall,   // about 1 KB of text
  kTable,   // a table of about 150 KB
  kPieces,  // a small document whose last piece, a script that paints it,
            // comes `piece_delay` after the document
};

// Serves /start and the load beacon.
void ServeStartPage(testsupport::HttpServer& server);

// Serves a page of `kind` at `path`.
void ServePage(testsupport::HttpServer& server, const std::string& path,
               PageKind kind, milliseconds piece_delay = milliseconds(0));

// The target of the beacon that `path`'s load event sends.
std::string LoadedTarget(const std::string& path);

}  // namespace bench
