// Value operations on texts: GBK byte strings held in std::string. An absent
// text is an empty view and reads as the empty text. Results own their bytes;
// when memory cannot be had the operation does not return (see fatal.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace values {

double ToNumber(std::string_view text);
std::int32_t TruncateToInteger(double x);
std::string ToText(std::int32_t n);
std::string JoinTexts(std::initializer_list<std::string_view> texts);
void SeedRandom(std::optional<std::int32_t> seed = std::nullopt);
std::int32_t RandomInRange(std::optional<std::int32_t> min = std::nullopt,
                           std::optional<std::int32_t> max = std::nullopt);

}  // namespace values
