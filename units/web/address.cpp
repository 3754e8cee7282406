/*
 * Works on addresses purely as text: one function adds a missing scheme to what was typed, one
 * drops the password for display, one tests an explicit port against a fixed list. Nothing is
 * decoded or looked up, and the three share no state. Input that does not fit the expected form
 * comes back unchanged, or counts as not restricted.
 */
#include "units/web/address.h"

#include <algorithm>
#include <iterator>

namespace units::web {
namespace {

// The cast keeps bytes from 0x80 up, negative where char is signed, from counting as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the scheme at the start of `text`, colon excluded; 0 if none.
size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (IsAsciiAlpha(text[i]) || IsAsciiDigit(text[i]) || text[i] == '+' ||
          text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  // Only a colon right after the run makes it a scheme, so "localhost:8080" gives 9 and the caller
  // must still rule out a host with a port.
  return i < text.size() && text[i] == ':' ? i : 0;
}

bool StartsWithPort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  if (i == 0) return false;
  return i == text.size() || text[i] == '/' || text[i] == '?' || text[i] == '#';
}

// Only the scheme is lowered before comparing, so the entries of kSchemesWithAt must be lower case
// to match.
bool IsSchemeWithAt(std::string_view scheme) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::any_of(std::begin(kSchemesWithAt), std::end(kSchemesWithAt),
                     [&](std::string_view known) {
                       return std::equal(
                           known.begin(), known.end(), scheme.begin(),
                           scheme.end(),
                           [&](char k, char s) { return k == lower(s); });
                     });
}

// `rest` follows "user:": password@host[:port], then the end or "/", "?"
// or "#".
bool IsPasswordAtHost(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' splits, so a password may itself hold one: in "a@b@h" the host is "h".
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view host = authority.substr(at + 1);
  size_t host_end = 0;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the ']'.
  if (host.starts_with('[')) {
    host_end = host.find(']');
    if (host_end == std::string_view::npos) return false;
    ++host_end;
  } else {
    // Without a colon find gives npos, which min turns into the whole length.
    host_end = std::min(host.find(':'), host.size());
  }
  if (host_end == 0) return false;
  const std::string_view port = host.substr(host_end);
  if (port.empty()) return true;
  if (port[0] != ':' || port.size() == 1) return false;
  for (char c : port.substr(1))
    if (!IsAsciiDigit(c)) return false;
  return true;
}

// The Fetch standard's bad ports, in order.
constexpr int kRestrictedPorts[] = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,
    25,   37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,
    103,  104,  109,  110,  111,  113,  115,  117,  119,  123,  135,  137,
    139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,
    530,  531,  532,  540,  548,  554,  556,  563,  587,  601,  636,  989,
    990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190, 5060, 5061,
    6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

}  // namespace

std::string CompleteAddress(std::string_view utf8) {
  size_t start = 0;
  while (start < utf8.size() && IsBlank(utf8[start])) ++start;
  if (start == utf8.size()) return std::string(utf8);

  std::string_view address = utf8.substr(start);
  std::string_view prefix = "http://";
  if (size_t scheme = SchemeLength(address); scheme > 0) {
    const std::string_view rest = address.substr(scheme + 1);
    const bool credentials =
        !IsSchemeWithAt(address.substr(0, scheme)) && IsPasswordAtHost(rest);
    // "localhost:8080" and "user:pw@host" only look as if they had a scheme, so they go on to get
    // the prefix.
    if (!StartsWithPort(rest) && !credentials) return std::string(utf8);
  } else if (address[0] == '/' && (address.size() == 1 || address[1] != '/')) {
    // A single slash starts a local path: "/tmp/a" ends up with three slashes after "file:".
    prefix = "file://";
  } else if (address.starts_with("//")) {
    prefix = "http:";
  }

  std::string completed;
  completed.reserve(utf8.size() + prefix.size());
  // Leading blanks stay in front of the prefix.
  completed.append(utf8.substr(0, start));
  completed.append(prefix);
  completed.append(address);
  return completed;
}

std::string ShownAddress(std::string_view address) {
  const std::size_t slashes = address.find("://");
  if (slashes == std::string_view::npos) return std::string(address);
  const std::size_t start = slashes + 3;
  // Stopping at the path, query or fragment keeps an '@' found there from passing for the end of
  // credentials.
  const std::size_t end =
      std::min(address.find_first_of("/?#", start), address.size());
  const std::size_t at = address.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(address);
  // The name ends at the first colon, so later ones belong to the password: "u:p:q@h/x" shows as
  // "u@h/x".
  const std::size_t colon = address.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(address);
  std::string shown(address.substr(0, colon));
  // No user name: nothing of the credentials is left to show.
  shown += colon == start ? address.substr(at + 1) : address.substr(at);
  return shown;
}

bool IsRestrictedPort(std::string_view address) {
  const std::size_t slashes = address.find("://");
  if (slashes == std::string_view::npos) return false;
  std::string_view host = address.substr(slashes + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  // Without an '@' rfind gives npos, and adding 1 wraps to 0, which keeps the whole host.
  host = host.substr(host.rfind('@') + 1);
  const std::size_t colon = host.rfind(':');
  // A ']' after the last colon means the colon is part of an IPv6 host, as in "[::1]", and no port
  // was given.
  if (colon == std::string_view::npos || host.find(']', colon) != host.npos)
    return false;
  const std::string_view digits = host.substr(colon + 1);
  // Five digits at most keep the sum below within int.
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), IsAsciiDigit))
    return false;
  int port = 0;
  for (const char c : digits) port = port * 10 + (c - '0');
  // The search relies on the list staying in ascending order; a port added out of place could be
  // missed.
  return std::binary_search(std::begin(kRestrictedPorts),
                            std::end(kRestrictedPorts), port);
}

}  // namespace units::web
