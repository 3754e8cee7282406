// Outside text (a page's title, an engine's message) made fit to show in the
// program's own widgets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace units::web {

// - Invalid UTF-8 in `utf8` is mended (each bad byte becomes U+FFFD).
// - C0 and C1 controls and the bidirectional marks, embeddings, overrides
//   and isolates are dropped: a caption shows them as nothing, or they turn
//   the text around them.
// - White space among them (tab, line feed, the line and paragraph
//   separators) becomes one space, and none at the start or after another.
// - The result is cut to at most `max_chars` characters.
std::string CleanText(std::string_view utf8, std::size_t max_chars);

}  // namespace units::web
