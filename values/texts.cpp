#include <array>
#include <charconv>
#include <cstddef>
#include <new>

#include "values/fatal.h"
#include "values/values.h"

namespace values {

std::string ToText(std::int32_t n) {
  std::array<char, 12> digits;  // "-2147483648" is the longest
  const auto end =
      std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  const auto length = static_cast<std::size_t>(end - digits.data());
  try {
    return std::string(digits.data(), length);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory(length + 1);
  }
}

std::string JoinTexts(std::initializer_list<std::string_view> texts) {
  std::string joined;
  // Saturates rather than wraps: the same long view can be passed many times.
  std::size_t total = 0;
  for (const std::string_view text : texts) {
    total = text.size() < joined.max_size() - total ? total + text.size()
                                                    : joined.max_size();
  }
  // A text's cost includes its terminator's byte.
  const std::size_t asked = total + 1;
  if (total >= joined.max_size()) ReportOutOfMemory(asked);
  try {
    joined.reserve(total);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory(asked);
  }
  for (const std::string_view text : texts) joined.append(text);
  return joined;
}

}  // namespace values
