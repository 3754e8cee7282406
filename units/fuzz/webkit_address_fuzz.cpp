// libFuzzer target for the web view's address completion. Beyond surviving
// every input, the result must be what a plain second reading of the rules
// gives, and those rules must hold:
// - completion only inserts a prefix, and only between the leading blanks
//   and the rest, so the text as typed is still all there;
// - the prefix is one of "http://", "file://" or "http:";
// - user:password@host[:port] is a host with credentials, read here with a
//   regular expression;
// - what it sends names a scheme that is not a port, unless it is blank;
// - a completed address completes to itself.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "units/web/address.h"

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::size_t LeadingBlanks(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && static_cast<unsigned char>(text[n]) <= 0x20) ++n;
  return n;
}

// "user" of user:password@host[:port] and what follows its colon.
bool IsCredentials(std::string_view user, std::string_view rest) {
  std::string lower(user);
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  for (std::string_view known : units::web::kSchemesWithAt)
    if (lower == known) return false;
  static const std::regex kAuthority(
      R"(^[^/?#]*@(\[[^\]/?#@]*\]|[^:/?#@\[][^:/?#@]*)(:[0-9]+)?([/?#][\s\S]*)?$)");
  return std::regex_match(rest.begin(), rest.end(), kAuthority);
}

// True if `address` starts with a scheme whose colon is not followed by a
// port number.
bool NamesScheme(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = address.substr(0, colon);
  if (kLetters.find(scheme[0]) == std::string_view::npos) return false;
  const std::string scheme_chars =
      std::string(kLetters) + std::string(kDigits) + "+-.";
  if (scheme.find_first_not_of(scheme_chars) != std::string_view::npos)
    return false;
  const std::string_view rest = address.substr(colon + 1);
  const std::size_t digits =
      std::min(rest.find_first_not_of(kDigits), rest.size());
  const bool port = digits > 0 && (digits == rest.size() ||
                                   std::string_view("/?#").find(rest[digits]) !=
                                       std::string_view::npos);
  return !port && !IsCredentials(scheme, rest);
}

std::string_view ExpectedPrefix(std::string_view address) {
  if (address.empty() || NamesScheme(address)) return "";
  if (address.starts_with("//")) return "http:";
  if (address.starts_with("/")) return "file://";
  return "http://";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const std::string sent = units::web::CompleteAddress(typed);

  const std::size_t blanks = LeadingBlanks(typed);
  const std::string_view address = typed.substr(blanks);
  const std::string_view prefix = ExpectedPrefix(address);
  std::string expected(typed.substr(0, blanks));
  expected += prefix;
  expected += address;
  if (sent != expected) std::abort();

  const std::string_view sent_address = std::string_view(sent).substr(blanks);
  if (!sent_address.empty() && !NamesScheme(sent_address)) std::abort();
  if (units::web::CompleteAddress(sent) != sent) std::abort();
  return 0;
}
