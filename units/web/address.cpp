#include "units/web/address.h"

#include <algorithm>
#include <iterator>

namespace units::web {
namespace {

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
  return i < text.size() && text[i] == ':' ? i : 0;
}

bool StartsWithPort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  if (i == 0) return false;
  return i == text.size() || text[i] == '/' || text[i] == '?' || text[i] == '#';
}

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
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view host = authority.substr(at + 1);
  size_t host_end = 0;
  if (host.starts_with('[')) {
    host_end = host.find(']');
    if (host_end == std::string_view::npos) return false;
    ++host_end;
  } else {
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
    if (!StartsWithPort(rest) && !credentials) return std::string(utf8);
  } else if (address[0] == '/' && (address.size() == 1 || address[1] != '/')) {
    prefix = "file://";
  } else if (address.starts_with("//")) {
    prefix = "http:";
  }

  std::string completed;
  completed.reserve(utf8.size() + prefix.size());
  completed.append(utf8.substr(0, start));
  completed.append(prefix);
  completed.append(address);
  return completed;
}

std::string ShownAddress(std::string_view address) {
  const std::size_t slashes = address.find("://");
  if (slashes == std::string_view::npos) return std::string(address);
  const std::size_t start = slashes + 3;
  const std::size_t end =
      std::min(address.find_first_of("/?#", start), address.size());
  const std::size_t at = address.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(address);
  const std::size_t colon = address.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(address);
  std::string shown(address.substr(0, colon));
  // No user name: nothing of the credentials is left to show.
  shown += colon == start ? address.substr(at + 1) : address.substr(at);
  return shown;
}

}  // namespace units::web
