// Completion of a typed address into one the web engine can load, and the
// form of an address the program shows.
#pragma once

#include <string>
#include <string_view>

namespace units::web {

// The engine loads an address as it stands (seen on WebKitGTK 2.50.6):
// 1. it takes "localhost:8080" as scheme "localhost" with path "8080";
// 2. no scheme of that name exists, so it loads nothing.
// The completion can go once every address the view is given carries its
// scheme, or the engine completes a typed address itself.
//
// Completes an address the way a browser's address bar does:
// - empty or blank text stays as it is;
// - a text that names a scheme (a letter, then letters, digits, "+", "-" or
//   ".", then ":") keeps it, unless what follows the colon is a port number
//   (digits, then the end or "/", "?" or "#"): then it is host:port; or
//   unless it reads as user:password@host[:port]: the part up to the first
//   "/", "?" or "#" has an "@", after its last "@" comes a host (a name
//   without ":", or "[...]"), then nothing or ":" and digits, and "user" is
//   none of kSchemesWithAt, schemes whose addresses carry an "@" or a ":"
//   of their own;
// - an absolute path ("/tmp/a.html") gets "file://", a text starting with
//   "//" gets "http:";
// - anything else gets "http://".
// Leading and trailing blanks (bytes up to 0x20) are kept; the engine's
// address parser drops them. Nothing else is changed.
std::string CompleteAddress(std::string_view utf8);

// The address as the program's own texts show it (the failure notice, its
// accessible name, the error page): the password of a
// "scheme://user:password@host..." address is left out, the user name is
// kept, as it tells the reader which account the board uses and is no
// secret ("http://alice@host/"; with no user name, "http://host/"). Anything
// else is as given. What is loaded and what the address box holds keep the
// password.
std::string ShownAddress(std::string_view address);

// The address ("scheme://[user@]host:port...") names a port that web
// engines keep pages from, as the WHATWG Fetch standard lists them ("bad
// ports": 1, 7, 9, ... 6000, ... 10080), the mail, name and file services'
// among them. WebKitGTK 2.50.6 loads a blank page in place of such an
// address, with no failure.
bool IsRestrictedPort(std::string_view address);

// Lower-case; a text that starts with one of these and a colon keeps it.
inline constexpr std::string_view kSchemesWithAt[] = {
    "about", "blob",       "data",   "file", "ftp", "http",
    "https", "javascript", "mailto", "news", "sip", "sips",
    "sms",   "tel",        "ws",     "wss",  "xmpp"};

}  // namespace units::web
