// ToNumber against an exact reference: for each decimal text the result must
// be the double nearest to the text's exact value (ties to even), with
// infinity beyond the largest double and 0 below half the smallest. The
// check is done in big-integer arithmetic, independent of any conversion
// routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "values/values.h"

namespace values {
namespace {

// Unsigned big integer, 32-bit limbs, least significant first.
class BigInt {
 public:
  explicit BigInt(std::uint64_t n = 0) {
    for (; n != 0; n >>= 32) limbs_.push_back(static_cast<std::uint32_t>(n));
  }

  bool IsZero() const { return limbs_.empty(); }

  void MultiplyAdd(std::uint32_t factor, std::uint32_t addend = 0) {
    std::uint64_t carry = addend;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    Trim();
  }

  void MultiplyByPowerOf10(std::int64_t exponent) {
    for (; exponent >= 9; exponent -= 9) MultiplyAdd(1000000000);
    for (; exponent > 0; --exponent) MultiplyAdd(10);
  }

  void MultiplyByPowerOf5(std::int64_t exponent) {
    for (; exponent >= 13; exponent -= 13) MultiplyAdd(1220703125);  // 5^13
    for (; exponent > 0; --exponent) MultiplyAdd(5);
  }

  void ShiftLeft(std::int64_t bits) {
    if (IsZero() || bits == 0) return;
    limbs_.insert(limbs_.begin(), static_cast<std::size_t>(bits / 32), 0);
    const int rest = static_cast<int>(bits % 32);
    if (rest == 0) return;
    std::uint32_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint32_t next = limb >> (32 - rest);
      limb = (limb << rest) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }

  void Add(const BigInt& other) {
    limbs_.resize(std::max(limbs_.size(), other.limbs_.size()) + 1, 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint64_t sum = std::uint64_t{limbs_[i]} + carry +
                                (i < other.limbs_.size() ? other.limbs_[i] : 0);
      limbs_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    Trim();
  }

  // Decimal digits, most significant first; "0" for zero.
  std::string ToDecimal() const {
    if (IsZero()) return "0";
    std::vector<std::uint32_t> n = limbs_;
    std::string digits;
    while (!n.empty()) {
      std::uint64_t remainder = 0;
      for (std::size_t i = n.size(); i-- > 0;) {
        const std::uint64_t value = (remainder << 32) | n[i];
        n[i] = static_cast<std::uint32_t>(value / 1000000000);
        remainder = value % 1000000000;
      }
      while (!n.empty() && n.back() == 0) n.pop_back();
      for (int i = 0; i < 9; ++i, remainder /= 10) {
        digits += static_cast<char>('0' + remainder % 10);
      }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::reverse(digits.begin(), digits.end());
    return digits;
  }

  friend int Compare(const BigInt& a, const BigInt& b) {
    if (a.limbs_.size() != b.limbs_.size()) {
      return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    }
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

// The exact value of a decimal text: (-1)^negative * digits * 10^exponent.
struct Decimal {
  bool negative = false;
  BigInt digits;
  std::int64_t exponent = 0;
};

// Reads the plain form the generators below write: sign, digits with at most
// one point, and an exponent with mark e, E, d or D.
Decimal ParseDecimal(const std::string& text) {
  Decimal d;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') d.negative = text[i++] == '-';
  bool after_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      d.digits.MultiplyAdd(10, static_cast<std::uint32_t>(c - '0'));
      if (after_point) --d.exponent;
    } else {
      break;
    }
  }
  if (i < text.size()) {
    ++i;  // the mark
    bool negative_exponent = false;
    if (text[i] == '+' || text[i] == '-') negative_exponent = text[i++] == '-';
    std::int64_t written = 0;
    for (; i < text.size(); ++i) written = written * 10 + (text[i] - '0');
    d.exponent += negative_exponent ? -written : written;
  }
  return d;
}

// A non-negative double or +infinity as significand * 2^exponent.
struct Binary {
  std::uint64_t significand;
  std::int64_t exponent;
};

Binary ToBinary(double x) {
  if (std::isinf(x)) return {1, 1024};  // the first value past the largest
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<std::int64_t>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, -1074};
  return {fraction | (std::uint64_t{1} << 52), biased - 1075};
}

// Sign of |value| - (a + b) / 2.
int CompareWithMidpoint(const Decimal& value, double a, double b) {
  const Binary x = ToBinary(a);
  const Binary y = ToBinary(b);
  const std::int64_t low = std::min(x.exponent, y.exponent);
  BigInt sum(x.significand);
  sum.ShiftLeft(x.exponent - low);
  BigInt other(y.significand);
  other.ShiftLeft(y.exponent - low);
  sum.Add(other);
  // Midpoint = sum * 2^(low - 1); bring both sides to integers.
  const std::int64_t two = low - 1;
  BigInt left = value.digits;
  BigInt right = sum;
  if (value.exponent >= 0) {
    left.MultiplyByPowerOf10(value.exponent);
  } else {
    right.MultiplyByPowerOf10(-value.exponent);
  }
  if (two >= 0) {
    right.ShiftLeft(two);
  } else {
    left.ShiftLeft(-two);
  }
  return Compare(left, right);
}

bool HasEvenSignificand(double x) {
  return (std::bit_cast<std::uint64_t>(x) & 1) == 0;
}

// Empty when `result` is the correctly rounded value of `text`, else why not.
std::string CheckNearest(const std::string& text, double result) {
  const Decimal value = ParseDecimal(text);
  if (std::isnan(result)) return "not a number";
  if (std::signbit(result) != value.negative) return "wrong sign";
  const double magnitude = std::fabs(result);
  if (value.digits.IsZero()) return magnitude == 0 ? "" : "zero expected";
  const bool even = HasEvenSignificand(magnitude);
  if (magnitude > 0) {
    const double below = std::nextafter(magnitude, 0.0);
    const int c = CompareWithMidpoint(value, below, magnitude);
    if (c < 0 || (c == 0 && !even)) return "a smaller double is nearer";
  }
  if (!std::isinf(magnitude)) {
    const double above =
        std::nextafter(magnitude, std::numeric_limits<double>::infinity());
    const int c = CompareWithMidpoint(value, magnitude, above);
    if (c > 0 || (c == 0 && !even)) return "a larger double is nearer";
  }
  return "";
}

// Each ASCII byte as its full-width GBK form, which ToNumber folds back.
std::string ToFullWidth(const std::string& text) {
  std::string wide;
  for (const char c : text) {
    wide += '\xA3';
    wide += static_cast<char>(static_cast<unsigned char>(c) + 0x80);
  }
  return wide;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // Sign, digits around an optional point, optional exponent; the exponent
  // reaches past both ends of the double range.
  std::string PlainText() {
    std::string text;
    text += Pick("\0+-", 3);
    std::string digits =
        Digits(Uniform(0, 3) == 0 ? Uniform(0, 40) : Uniform(0, 19));
    std::string fraction = Digits(Uniform(0, 2) == 0 ? Uniform(0, 25) : 0);
    if (digits.empty() && fraction.empty()) digits = Digits(1);
    if (Uniform(0, 4) == 0) digits.insert(0, std::string(Uniform(1, 30), '0'));
    text += digits;
    if (!fraction.empty() || Uniform(0, 4) == 0) text += "." + fraction;
    if (Uniform(0, 1) == 0) {
      text += Pick("eEdD", 4);
      text += Pick("\0+-", 3);
      if (Uniform(0, 9) == 0) text += std::string(Uniform(1, 5), '0');
      text += std::to_string(Uniform(0, Uniform(0, 3) == 0 ? 400 : 30));
    }
    return text;
  }

  // The exact decimal of the point halfway between a random double and the
  // next one up, or a text just beside it: the hardest cases to round.
  std::string NearHalfway() {
    double x;
    do {
      x = std::bit_cast<double>(random_() & 0x7FFFFFFFFFFFFFFF);
    } while (!std::isfinite(x) || x == std::numeric_limits<double>::max());
    // Most of them among values people type.
    if (Uniform(0, 1) == 0)
      x = std::ldexp(std::fmod(x, 1.0) + 1.0, Uniform(-60, 60));
    const double next =
        std::nextafter(x, std::numeric_limits<double>::infinity());
    const Binary a = ToBinary(x);
    const Binary b = ToBinary(next);
    const std::int64_t low = std::min(a.exponent, b.exponent);
    BigInt sum(a.significand);
    sum.ShiftLeft(a.exponent - low);
    BigInt other(b.significand);
    other.ShiftLeft(b.exponent - low);
    sum.Add(other);
    // sum * 2^(low - 1) = sum * 5^(1 - low) * 10^(low - 1) when low < 1.
    const std::int64_t two = low - 1;
    std::int64_t ten = 0;
    if (two >= 0) {
      sum.ShiftLeft(two);
    } else {
      sum.MultiplyByPowerOf5(-two);
      ten = two;
    }
    std::string digits = sum.ToDecimal();
    switch (Uniform(0, 2)) {
      case 0:
        break;  // exactly halfway
      case 1:
        digits += "0000001";  // a hair above
        ten -= 7;
        break;
      default:  // cut to 17 or more digits: a hair below, or exact
        if (digits.size() > 17) {
          const auto keep = static_cast<std::size_t>(
              Uniform(17, static_cast<int>(digits.size())));
          ten += static_cast<std::int64_t>(digits.size() - keep);
          digits.resize(keep);
        }
        break;
    }
    return digits + "e" + std::to_string(ten);
  }

 private:
  int Uniform(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random_);
  }

  std::string Pick(const char* choices, int count) {
    const char c = choices[Uniform(0, count - 1)];
    return c == '\0' ? std::string() : std::string(1, c);
  }

  std::string Digits(int count) {
    std::string digits;
    for (int i = 0; i < count; ++i)
      digits += static_cast<char>('0' + Uniform(0, 9));
    return digits;
  }

  std::mt19937_64 random_;
};

// Fixed seeds keep a failure reproducible; the failing text is printed.
TEST(ToNumberPropertyTest, PlainTextsRoundToTheNearestDouble) {
  Generator generate(20240611);
  for (int i = 0; i < 100000; ++i) {
    const std::string text = generate.PlainText();
    const double result = ToNumber(text);
    ASSERT_EQ(CheckNearest(text, result), "")
        << "\"" << text << "\" gave " << result;
  }
}

TEST(ToNumberPropertyTest, HalfwayTextsRoundToEven) {
  Generator generate(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = generate.NearHalfway();
    const double result = ToNumber(text);
    ASSERT_EQ(CheckNearest(text, result), "")
        << "\"" << text << "\" gave " << result;
  }
}

// The folding way and the direct way must agree on every text.
TEST(ToNumberPropertyTest, FullWidthFormsGiveTheSameDouble) {
  Generator generate(99);
  for (int i = 0; i < 10000; ++i) {
    const std::string text = generate.PlainText();
    const double direct = ToNumber(text);
    const double folded = ToNumber(ToFullWidth(text));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(direct),
              std::bit_cast<std::uint64_t>(folded))
        << "\"" << text << "\": " << direct << " plain but " << folded
        << " in full width";
  }
}

// Twenty-digit mantissas around multiples of 2^64, the first that no longer
// fit 64 bits, with the point at every place: a mantissa that wrapped would
// come out near 0 instead.
TEST(ToNumberPropertyTest, TwentyDigitsAroundMultiplesOfTwoToThe64) {
  const std::uint64_t offsets[] = {0, 1, 2, 1000, std::uint64_t{1} << 53};
  for (std::uint32_t multiple = 1; multiple <= 5; ++multiple) {
    for (const std::uint64_t offset : offsets) {
      BigInt n(offset);
      BigInt power(multiple);
      power.ShiftLeft(64);
      n.Add(power);
      const std::string digits = n.ToDecimal();
      for (std::size_t point = 0; point <= digits.size(); ++point) {
        std::string text = digits;
        if (point < digits.size()) text.insert(point, ".");
        const double result = ToNumber(text);
        EXPECT_EQ(CheckNearest(text, result), "")
            << "\"" << text << "\" gave " << result;
      }
    }
  }
}

// The reference itself must tell a wrong rounding from a right one, or the
// tests above prove nothing.
TEST(ToNumberPropertyTest, ReferenceRejectsNeighbours) {
  const struct {
    std::string text;
    double nearest;
  } cases[] = {
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623159e308", std::numeric_limits<double>::infinity()},
      {"-1e-400", -0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckNearest(c.text, c.nearest), "") << c.text;
    EXPECT_NE(CheckNearest(c.text, std::nextafter(c.nearest, 1.0)), "")
        << c.text;
    EXPECT_NE(CheckNearest(c.text, -c.nearest), "") << c.text;
  }
  EXPECT_NE(CheckNearest("0.1", std::nextafter(0.1, 0.0)), "");
}

}  // namespace
}  // namespace values
