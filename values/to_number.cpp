#include <cfloat>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "values/fatal.h"
#include "values/values.h"

// Numbers are read in two ways with one result. Plain ASCII, the usual
// input, is checked in place and handed to std::from_chars without a copy.
// Anything that needs the GBK fold or a rewrite (a byte of 0x80 or above
// where the number could go on, a d/D exponent mark) takes the slower way,
// which folds into a buffer in the form from_chars reads. from_chars rounds
// exactly and never looks at the locale.

namespace values {
namespace {

constexpr bool IsSpace(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsSign(int c) { return c == '+' || c == '-'; }
constexpr bool IsExponentMark(int c) {
  return c == 'e' || c == 'E' || c == 'd' || c == 'D';
}

// from_chars leaves the value alone when the result does not fit, so the
// order of magnitude decides between infinity and zero. Any result out of
// range is far from 10^0, so the sign of the order is enough. `first` to
// `last` holds digits, at most one point and at least one non-zero digit,
// then maybe 'e' or 'E', a sign and digits.
[[gnu::cold]] double OutOfRangeMagnitude(const char* first, const char* last) {
  // Exponent of the leading non-zero digit, before the written exponent.
  std::int64_t order = 0;
  bool leading_found = false;
  const char* p = first;
  for (; p != last && IsDigit(*p); ++p) {
    if (leading_found) {
      ++order;
    } else if (*p != '0') {
      leading_found = true;
    }
  }
  if (p != last && *p == '.') {
    for (++p; p != last && IsDigit(*p); ++p) {
      if (!leading_found) {
        --order;
        leading_found = *p != '0';
      }
    }
  }
  std::int64_t exponent = 0;
  if (p != last) {  // at the mark
    ++p;
    const bool negative_exponent = *p == '-';
    if (IsSign(*p)) ++p;
    // Saturated: the written exponent may have any number of digits.
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    for (; p != last; ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > kCap) exponent = kCap;
    }
    if (negative_exponent) exponent = -exponent;
  }
  return order + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// A written exponent from here on is left to from_chars alone.
constexpr std::int64_t kExponentCap = 100000;

// Most numbers people type are short: a mantissa up to 2^53 and a power of
// ten up to 10^22 are both exact doubles, so one multiplication or division
// rounds once, to the same double the full conversion gives. That holds
// where double arithmetic carries no extra precision and rounds to nearest,
// the mode start-up sets.
class ShortMantissa {
 public:
  void Take(unsigned char digit) {
    if (significant_ < 19) {
      value_ = value_ * 10 + (digit - '0');
      if (value_ != 0) ++significant_;
    } else {
      significant_ = kTooLong;
    }
  }

  std::optional<double> Scale(std::int64_t power) const {
    constexpr double kPowersOf10[] = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (FLT_EVAL_METHOD != 0 || significant_ == kTooLong ||
        value_ > (std::uint64_t{1} << 53) || power < -22 || power > 22) {
      return std::nullopt;
    }
    const auto mantissa = static_cast<double>(value_);
    return power < 0 ? mantissa / kPowersOf10[-power]
                     : mantissa * kPowersOf10[power];
  }

 private:
  static constexpr int kTooLong = 20;
  std::uint64_t value_ = 0;
  int significant_ = 0;  // digits in value_, from its first non-zero one
};

double Convert(const char* first, const char* last, bool negative) {
  double magnitude = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, magnitude);
  if (ec == std::errc::result_out_of_range) {
    magnitude = OutOfRangeMagnitude(first, last);
  }
  return negative ? -magnitude : magnitude;
}

// The folded copy, a byte at a time, made as it is read: only the part that
// can belong to the number is ever needed.
class FoldedReader {
 public:
  FoldedReader(const unsigned char* p, const unsigned char* end)
      : p_(p), end_(end) {
    Load();
  }

  // The current byte of the folded copy, or -1 at its end.
  int Peek() const { return current_; }

  void Advance() {
    p_ += width_;
    Load();
  }

 private:
  void Load() {
    // A lone lead byte before the end is dropped.
    if (p_ == end_ || (*p_ >= 0x80 && p_ + 1 == end_)) {
      current_ = -1;
      width_ = 0;
    } else if (*p_ < 0x80) {
      current_ = *p_;
      width_ = 1;
    } else {
      current_ = FoldPair(p_[0], p_[1]);
      width_ = 2;
    }
  }

  // A pair the table does not have stays as it is; its lead byte is all the
  // reader needs, since no byte of 0x80 or above is part of a number.
  static int FoldPair(unsigned char lead, unsigned char trail) {
    if (lead == 0xA1) {
      if (trail == 0xA1) return 0x20;
      if (trail == 0xAB) return 0x7E;
      if (trail == 0xEE || trail == 0xEF) return 0x2A;
    } else if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
      return trail - 0x80;
    }
    return lead;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  int current_ = -1;
  int width_ = 0;
};

[[gnu::noinline]] double ToNumberFolded(const unsigned char* begin,
                                        const unsigned char* end) {
  FoldedReader in(begin, end);
  while (IsSpace(in.Peek())) in.Advance();
  bool negative = false;
  if (IsSign(in.Peek())) {
    negative = in.Peek() == '-';
    in.Advance();
  }

  // Folding never lengthens, so the input's size bounds the plain form.
  constexpr std::size_t kInlineSize = 128;
  char inline_buffer[kInlineSize];
  std::unique_ptr<char[]> heap_buffer;
  char* plain = inline_buffer;
  const auto size = static_cast<std::size_t>(end - begin);
  if (size > kInlineSize) {
    heap_buffer.reset(new (std::nothrow) char[size + 1]);
    if (!heap_buffer) ReportOutOfMemory(size + 1);
    plain = heap_buffer.get();
  }
  char* out = plain;

  std::size_t digits = 0;
  for (; IsDigit(in.Peek()); in.Advance(), ++digits)
    *out++ = static_cast<char>(in.Peek());
  if (in.Peek() == '.') {
    *out++ = '.';
    for (in.Advance(); IsDigit(in.Peek()); in.Advance(), ++digits) {
      *out++ = static_cast<char>(in.Peek());
    }
  }
  if (digits == 0) return 0.0;

  if (IsExponentMark(in.Peek())) {
    FoldedReader exponent = in;
    exponent.Advance();
    const bool negative_exponent = exponent.Peek() == '-';
    if (IsSign(exponent.Peek())) exponent.Advance();
    // A mark without digits is not part of the number.
    if (IsDigit(exponent.Peek())) {
      *out++ = 'e';
      if (negative_exponent) *out++ = '-';
      for (; IsDigit(exponent.Peek()); exponent.Advance()) {
        *out++ = static_cast<char>(exponent.Peek());
      }
    }
  }
  return Convert(plain, out, negative);
}

}  // namespace

double ToNumber(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();

  const unsigned char* p = begin;
  while (p != end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p != end && IsSign(*p)) {
    negative = *p == '-';
    ++p;
  }
  const unsigned char* const first = p;
  ShortMantissa mantissa;
  for (; p != end && IsDigit(*p); ++p) mantissa.Take(*p);
  std::ptrdiff_t digits = p - first;
  // Power of ten of the mantissa's last digit, for the short way only.
  std::int64_t power = 0;
  bool power_known = true;
  if (p != end && *p == '.') {
    const unsigned char* const fraction = ++p;
    for (; p != end && IsDigit(*p); ++p) mantissa.Take(*p);
    digits += p - fraction;
    power = -(p - fraction);
  }
  const unsigned char* last = p;
  if (p != end) {
    if (*p >= 0x80) return ToNumberFolded(begin, end);
    if (digits != 0 && IsExponentMark(*p)) {
      const unsigned char mark = *p++;
      const bool negative_exponent = p != end && *p == '-';
      if (p != end && IsSign(*p)) ++p;
      if (p != end && IsDigit(*p)) {
        if (mark == 'd' || mark == 'D') return ToNumberFolded(begin, end);
        std::int64_t exponent = 0;
        for (; p != end && IsDigit(*p); ++p) {
          if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
        }
        if (exponent >= kExponentCap) {
          power_known = false;  // a long fraction could cancel it out
        } else {
          power += negative_exponent ? -exponent : exponent;
        }
        last = p;
      }
      if (p != end && *p >= 0x80) return ToNumberFolded(begin, end);
    }
  }
  if (digits == 0) return 0.0;
  if (power_known) {
    if (const auto exact = mantissa.Scale(power)) {
      return negative ? -*exact : *exact;
    }
  }
  return Convert(reinterpret_cast<const char*>(first),
                 reinterpret_cast<const char*>(last), negative);
}

}  // namespace values
