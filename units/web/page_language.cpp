/*
 * Matches a locale by its prefix and the character right after it.
 */
#include "units/web/page_language.h"

namespace units::web {

std::string PageLanguageFor(std::string_view locale) {
  for (std::string_view bare : {"C", "POSIX"}) {
    // The size test comes first so the index stays in range: "C" alone fails it.
    if (locale.size() > bare.size() && locale.starts_with(bare) &&
        (locale[bare.size()] == '.' || locale[bare.size()] == '@')) {
      return "en-US";
    }
  }
  return {};
}

}  // namespace units::web
