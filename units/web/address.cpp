#include "units/web/address.h"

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

}  // namespace

std::string CompleteAddress(std::string_view utf8) {
  size_t start = 0;
  while (start < utf8.size() && IsBlank(utf8[start])) ++start;
  if (start == utf8.size()) return std::string(utf8);

  std::string_view address = utf8.substr(start);
  std::string_view prefix = "http://";
  if (size_t scheme = SchemeLength(address); scheme > 0) {
    if (!StartsWithPort(address.substr(scheme + 1))) return std::string(utf8);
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

}  // namespace units::web
