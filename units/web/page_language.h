// The language a page is told its reader reads, where the locale names none.
#pragma once

#include <string>
#include <string_view>

namespace units::web {

// The engine takes a page's language (navigator.language, the default
// locale of Intl, Accept-Language) from the locale of character types
// (seen on WebKitGTK 2.50.6):
// 1. it reads "C" and "POSIX" as "en-US";
// 2. but "C.UTF-8", the locale of a system where none is set up (Debian's
//    default), becomes "C", which is no language tag: a page's
//    `new Intl.DateTimeFormat(navigator.language)` throws, and a page that
//    does that as it starts never gets further (netdata's dashboard stays
//    on its splash screen).
// It can go when the engine reads C.UTF-8 as it reads C.
//
// - PageLanguageFor(locale): "en-US" when `locale`, as setlocale() names
//   it, is C or POSIX with a codeset or a modifier ("C.UTF-8", "C.utf8",
//   "POSIX.UTF-8", "C@x"); empty for any other: the engine's own choice
//   stands.
std::string PageLanguageFor(std::string_view locale);

}  // namespace units::web
