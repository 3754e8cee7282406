/*
 * Checks ToText at both ends of the 32-bit range and JoinTexts byte for byte, with empty views, an
 * embedded zero and a split GBK pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "values/values.h"

namespace values {
namespace {

TEST(ToTextTest, WritesPlainDecimal) {
  const struct {
    std::int32_t n;
    std::string_view text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {32767, "32767"},
      {-5, "-5"},
      {-1, "-1"},
      {1000000, "1000000"},  // no group separators
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToText(c.n), c.text) << c.n;
}

// 第五课 in GBK.
constexpr std::string_view kCaption = "\xB5\xDA\xCE\xE5\xBF\xCE";

TEST(JoinTextsTest, CopiesTheTextsInOrder) {
  const std::string joined = JoinTexts({kCaption, "1234"});
  EXPECT_EQ(joined.size(), 10u);
  // Split in two because a \x escape takes every hex digit after it: \xCE1234 would be one
  // oversized escape.
  EXPECT_EQ(joined,
            "\xB5\xDA\xCE\xE5\xBF\xCE"
            "1234");
  EXPECT_EQ(joined.c_str()[10], '\0');

  EXPECT_EQ(JoinTexts({"a"}), "a");
  EXPECT_EQ(JoinTexts({"a", "bc", "", "def"}), "abcdef");
  EXPECT_EQ(JoinTexts({"x", "x", "x"}), "xxx");
}

TEST(JoinTextsTest, AbsentTextsJoinAsEmpty) {
  // A default string_view has a null data() and size 0, while "" points at a terminator.
  EXPECT_EQ(JoinTexts({std::string_view(), "b", std::string_view()}), "b");
  const std::string none = JoinTexts({std::string_view(), std::string_view()});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.c_str()[0], '\0');  // an empty text, never an absent one
  EXPECT_TRUE(JoinTexts({"", ""}).empty());
}

TEST(JoinTextsTest, KeepsEveryByte) {
  // Lead bytes at the joins are not taken apart or merged.
  const std::string_view first("\xB5", 1);
  // The explicit length keeps the zero byte and the z in the view; measured as a C string, it
  // would end after \xDA.
  const std::string_view second("\xDA\0z", 3);
  const std::string joined = JoinTexts({first, second});
  EXPECT_EQ(joined, std::string_view("\xB5\xDA\x00z", 4));
}

}  // namespace
}  // namespace values
