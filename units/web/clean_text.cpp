#include "units/web/clean_text.h"

#include <glib.h>

namespace units::web {
namespace {

// Characters a caption shows as nothing, or that turn the text around it:
// C0 and C1 controls, the line and paragraph separators, and the
// bidirectional marks, embeddings, overrides and isolates.
bool Invisible(gunichar c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e ||
         c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string CleanText(std::string_view utf8, std::size_t max_chars) {
  gchar* valid =
      g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string text;
  std::size_t length = 0;
  for (const gchar* at = valid; *at && length < max_chars;
       at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (Invisible(c)) {
      if (!g_unichar_isspace(c) && c != 0x2028 && c != 0x2029) continue;
      if (text.empty() || text.back() == ' ') continue;
      text += ' ';
    } else {
      text.append(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
    }
    ++length;
  }
  g_free(valid);
  return text;
}

}  // namespace units::web
