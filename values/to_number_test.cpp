/*
 * Checks how ToNumber reads a text: a number at the front counts, whatever follows it is ignored,
 * and a text that does not start with one gives 0. Rows of text and expected double from four
 * tables run through one parameterized body, which compares results bit for bit. Inputs too long
 * to write out are built in separate tests, where long runs of zeros are balanced by exponents. A
 * further test switches the process-wide C locale to one with a decimal comma and has to put it
 * back, because other tests in the process share it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "values/values.h"

namespace values {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Compared bit for bit, so that -0 differs from 0.
std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// One table row. The text views a string literal, which lives for the whole run, so no copy is
// needed. Its length is found by searching for the first NUL, so a literal with a NUL inside would
// be cut short there.
struct Case {
  const char* what;
  std::string_view text;
  double expected;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. It
// writes the label instead of the text, which may hold GBK bytes that a log cannot show.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ToNumberTest : public testing::TestWithParam<Case> {};

TEST_P(ToNumberTest, ReadsTheNumber) {
  const Case& c = GetParam();
  const double got = ToNumber(c.text);
  // The message streams both doubles with six significant digits, so an error in the last place
  // shows the same number twice; the differing bit patterns printed by EXPECT_EQ then tell them
  // apart.
  EXPECT_EQ(Bits(got), Bits(c.expected))
      << c.what << ": got " << got << ", expected " << c.expected;
}

// GBK bytes: A3 B0..B9 are the full-width digits, A3 AE the point, A3 AB and
// A3 AD plus and minus, A3 C5/E5 and A3 C4/E4 the letters E/e and D/d,
// A1 A1 the ideographic space. B5 DA is 第.
INSTANTIATE_TEST_SUITE_P(
    Basics, ToNumberTest,
    testing::Values(
        Case{"integer", "500", 500}, Case{"fraction", "1.9", 1.9},
        Case{"negative", "-3.7", -3.7}, Case{"no integer part", ".5", 0.5},
        Case{"no fraction part", "5.", 5}, Case{"plus sign", "+7", 7},
        Case{"e exponent", "2e3", 2000}, Case{"d exponent", "2d3", 2000},
        Case{"E exponent", "1E-2", 0.01}, Case{"D exponent", "1D+2", 100},
        Case{"exponent with plus", "1e+2", 100},
        Case{"mark without digits", "1e", 1},
        Case{"mark and sign without digits", "1e-", 1},
        Case{"mark then a letter", "1e-x5", 1}, Case{"two marks", "1ee5", 1},
        Case{"fraction in the exponent ends it", "1e5.5", 1e5},
        Case{"second point ends the number", "1.2.3", 1.2},
        Case{"comma is no separator", "1,000", 1},
        Case{"underscore is no separator", "1_000", 1},
        Case{"blank then trailing letters", " 12abc", 12},
        Case{"all white space bytes", "\t\n\v\f\r 8", 8},
        Case{"other control bytes are not white space",
             "\x1f"
             "9",
             0},
        Case{"no hexadecimal", "0x10", 0}, Case{"letters", "abc", 0},
        Case{"sign then blank", "+ 5", 0}, Case{"blank after minus", "- 5", 0},
        Case{"empty", "", 0}, Case{"absent", std::string_view(), 0},
        Case{"lone point", ".", 0}, Case{"lone minus", "-", 0},
        Case{"no infinity word", "inf", 0}, Case{"no nan word", "nan", 0},
        Case{"no signed infinity word", "-infinity", 0},
        Case{"minus zero", "-0", -0.0}, Case{"minus zero point", "-.0", -0.0},
        Case{"minus zero with exponent", "-0.0e5", -0.0},
        Case{"leading zeros", "000012.50", 12.5},
        Case{"tie rounds to even, down", "9007199254740993",
             9007199254740992.0},
        Case{"tie rounds to even, up", "9007199254740995",
             9007199254740996.0}));

// The rows sit on both sides of each limit. Halfway between the largest double and 2^1024 lies
// about 1.79769313486231581e308, so a mantissa ending in 158 still rounds down to the largest
// double, while one ending in 159 gives infinity. Half the smallest subnormal is about
// 2.47032822920623272e-324, which separates the endings 327 and 328 in the same way. The last row
// has an exponent past the range on its own, yet 0.00001e310 is the finite 1e305.
INSTANTIATE_TEST_SUITE_P(
    Range, ToNumberTest,
    testing::Values(
        Case{"overflow", "1e999", kInf},
        Case{"negative overflow", "-1e999", -kInf},
        Case{"underflow", "1e-999", 0},
        Case{"negative underflow", "-1e-999", -0.0},
        Case{"largest double", "1.7976931348623157e308",
             std::numeric_limits<double>::max()},
        Case{"below the overflow tie", "1.7976931348623158e308",
             std::numeric_limits<double>::max()},
        Case{"above the overflow tie", "1.7976931348623159e308", kInf},
        Case{"smallest normal", "2.2250738585072014e-308",
             2.2250738585072014e-308},
        Case{"subnormal", "1e-310", 1e-310},
        Case{"smallest subnormal", "4.9406564584124654e-324",
             std::numeric_limits<double>::denorm_min()},
        Case{"just above half the smallest subnormal",
             "2.4703282292062328e-324",
             std::numeric_limits<double>::denorm_min()},
        Case{"just below half the smallest subnormal",
             "2.4703282292062327e-324", 0},
        Case{"negative subnormal", "-5e-324",
             -std::numeric_limits<double>::denorm_min()},
        Case{"exponent with many leading zeros", "1e0000000000000000000000005",
             1e5},
        Case{"huge exponent", "1e99999999999999999999", kInf},
        Case{"huge negative exponent", "-1e-99999999999999999999", -0.0},
        Case{"zero with a huge exponent", "0e99999999999999999999", 0},
        Case{"minus zero with a huge exponent", "-0e99999999999999999999",
             -0.0},
        Case{"small mantissa, large exponent", "0.00001e310", 1e305}));

// Twenty digits no longer fit the 64-bit mantissa of the short way: a
// guard that let the twentieth digit in would wrap these round to 0 or 1.
INSTANTIATE_TEST_SUITE_P(
    TwentyDigits, ToNumberTest,
    testing::Values(
        Case{"2^64 - 1", "18446744073709551615", 0x1p64},
        Case{"2^64", "18446744073709551616", 0x1p64},
        Case{"2^64 + 1", "18446744073709551617", 0x1p64},
        Case{"minus 2^64", "-18446744073709551616", -0x1p64},
        Case{"2^65", "36893488147419103232", 0x1p65},
        Case{"twenty nines", "99999999999999999999", 1e20},
        Case{"2^64 with leading zeros", "00018446744073709551616", 0x1p64},
        Case{"2^64 / 10^16", "1844.6744073709551616", 1844.6744073709551616},
        Case{"2^64 / 10^2", "184467440737095516.16", 184467440737095516.16},
        Case{"2^64 / 10^20", "0.18446744073709551616", 0.18446744073709551616},
        Case{"2^65 / 10^16", "3689.3488147419103232", 3689.3488147419103232},
        Case{"2^64 with an exponent", "18446744073709551616e-16",
             1844.6744073709551616}));

// Literals are split wherever a hexadecimal digit follows an escape, since \xA1 directly before 42
// would be read as one overlong escape. Pairs must be taken from the front: B0 A1 A1 35 is the
// pair B0 A1 and then A1 35, so the result is 0. Reading one byte off would find the ideographic
// space A1 A1 followed by the digit 5.
INSTANTIATE_TEST_SUITE_P(
    Gbk, ToNumberTest,
    testing::Values(
        Case{"full-width digits", "\xA3\xB1\xA3\xB2\xA3\xB3", 123},
        Case{"ideographic space first",
             "\xA1\xA1"
             "42",
             42},
        Case{"Chinese character first",
             "\xB5\xDA"
             "12",
             0},
        Case{"full-width sign and point", "\xA3\xAD\xA3\xB1\xA3\xAE\xA3\xB5",
             -1.5},
        Case{"full-width plus",
             "\xA3\xAB"
             "3",
             3},
        Case{"full-width e",
             "3\xA3\xE5"
             "2",
             300},
        Case{"full-width E and minus",
             "3\xA3\xC5\xA3\xAD"
             "2",
             0.03},
        Case{"full-width d",
             "3\xA3\xE4"
             "2",
             300},
        Case{"full-width D",
             "3\xA3\xC4"
             "2",
             300},
        Case{"full-width digit after the mark", "1e\xA3\xB2", 100},
        Case{"full-width digit after mark and sign", "1e-\xA3\xB2", 0.01},
        Case{"full-width digit after the exponent", "1e2\xA3\xB1", 1e21},
        Case{"mixed widths",
             "1\xA3\xB2"
             "3\xA3\xAE"
             "5",
             123.5},
        Case{"ASCII white space then full-width", " \t\xA3\xAD\xA3\xB7", -7},
        Case{"full-width comma ends it",
             "1\xA3\xAC"
             "5",
             1},
        Case{"tilde fold ends it",
             "1\xA1\xAB"
             "5",
             1},
        Case{"star fold ends it",
             "1\xA1\xEE"
             "5",
             1},
        Case{"unfolded pair ends it",
             "12\xB5\xDA"
             "3",
             12},
        Case{"pair with an ASCII trail byte",
             "\x81"
             "5",
             0},
        Case{"trail byte is not read as a lead",
             "\xB0\xA1\xA1"
             "5",
             0},
        Case{"A3 with a trail below A1 is kept",
             "\xA3\xA0"
             "5",
             0},
        Case{"lone lead byte at the end", "1\xA3", 1},
        Case{"only a lone lead byte", "\xA3", 0},
        Case{"lone lead after a fold", "\xA3\xB4\xA3", 4},
        Case{"ideographic space then lone lead", "\xA1\xA1\xA1", 0}));

// A long run of full-width digits needs more than the small inline buffer.
TEST(ToNumberLongTest, FoldsLongFullWidthInput) {
  // Both strings spell the same number. The digits run 3, 0, 7, 4, 1, 8, 5, 2, 9, 6 and repeat, so
  // each full-width digit is folded many times, and a lost or swapped one changes the value.
  std::string full_width;
  std::string ascii;
  for (int i = 0; i < 300; ++i) {
    const char digit = static_cast<char>('0' + (i * 7 + 3) % 10);
    full_width += "\xA3";
    // Adding 0x80 turns an ASCII digit into its GBK trail byte: '3' is 0x33 and becomes 0xB3.
    full_width += static_cast<char>(digit + 0x80);
    ascii += digit;
  }
  // The exponent brings the 300 digits, about 3.07e299, down to about 3.07e19, and puts a folded
  // letter and sign behind the long run.
  full_width +=
      "\xA3\xC5\xA3\xAD"
      "280";
  ascii += "e-280";
  // The C library's result for the ASCII twin serves as the expected value.
  EXPECT_EQ(Bits(ToNumber(full_width)),
            Bits(std::strtod(ascii.c_str(), nullptr)));
}

TEST(ToNumberLongTest, LeadingZerosBalanceTheExponent) {
  // The 1 stands at the 401st decimal place, so the text is 10^-401 * 10^401 = 1. Judging by the
  // written exponent alone would give infinity.
  const std::string fraction = "0." + std::string(400, '0') + "1e401";
  EXPECT_EQ(ToNumber(fraction), 1.0);
  const std::string integer = "1" + std::string(400, '0') + "e-400";
  EXPECT_EQ(ToNumber(integer), 1.0);
  // This is -10^-401, far below half the smallest subnormal, so only the sign is left.
  const std::string tiny = "-0." + std::string(400, '0') + "1";
  EXPECT_EQ(Bits(ToNumber(tiny)), Bits(-0.0));
  // With 400 digits before the point the value overflows without any written exponent.
  const std::string huge = std::string(400, '9') + ".5";
  EXPECT_EQ(ToNumber(huge), kInf);

  // Exponents too long to add up must not cancel against a long fraction.
  const std::string zeros(99999, '0');
  // The 1 stands at place 100000, which the exponent cancels exactly. An exponent capped at 10000,
  // say, would leave 10^-90000 and give 0.
  EXPECT_EQ(ToNumber("0." + zeros + "1e100000"), 1.0);
  EXPECT_EQ(ToNumber("0." + zeros + "1e1000000000"), kInf);
  EXPECT_EQ(ToNumber("-0." + zeros + "1e1000000000"), -kInf);
  // The integer is 1 with 100000 zeros: 99999 from the string and one from the literal after it.
  EXPECT_EQ(ToNumber("1" + zeros + "0e-100000"), 1.0);
  EXPECT_EQ(Bits(ToNumber("1" + zeros + "0e-1000000000")), Bits(0.0));
}

// Restores the "C" locale even when an assertion returns early.
class ScopedLocale {
 public:
  ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
};

// Works only where a suitable locale is installed and is skipped elsewhere.
TEST(ToNumberLocaleTest, DecimalCommaLocaleChangesNothing) {
  // Declared before the first setlocale call, so it also undoes a locale that the loop below set
  // but did not choose, and it runs when the test is skipped.
  ScopedLocale restore;
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                           "fr_FR.utf8", "ru_RU.UTF-8", "ru_RU.utf8"}) {
    // The order matters: localeconv describes the locale in force, so setlocale must have
    // succeeded before the decimal point is looked at.
    if (std::setlocale(LC_ALL, name) != nullptr &&
        std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is available; the build "
                    "makes one when the locales package is installed";
  }
  // Proof that the locale is in force: the C library now stops at the point.
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << chosen;

  // A conversion that followed the locale would give 1 here and 1.5 for the comma text on the next
  // line.
  EXPECT_EQ(ToNumber("1.5"), 1.5);
  EXPECT_EQ(ToNumber("1,5"), 1.0);
  EXPECT_EQ(ToNumber("-2.25e1"), -22.5);
  EXPECT_EQ(ToNumber("2d-1"), 0.2);
  EXPECT_EQ(ToNumber("\xA3\xB1\xA3\xAE\xA3\xB5"), 1.5);
  EXPECT_EQ(ToNumber("1e-310"), 1e-310);
}

}  // namespace
}  // namespace values
