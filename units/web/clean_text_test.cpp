// Outside text made fit to show: a table of texts and what is shown of them.
#include "units/web/clean_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace units::web {
namespace {

// As long as a page window's caption may be.
constexpr std::size_t kMax = 200;

TEST(CleanTextTest, CleanedAndCut) {
  const std::string megabyte(1 << 20, 'x');
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "字";
  const struct {
    std::string title;
    std::string caption;
  } cases[] = {
      {"plain title", "plain title"},
      {"", ""},
      {"tab\tand\nline", "tab and line"},
      {"\x1b[31mred\x07\x7f", "[31mred"},
      {"C1\xc2\x85\xc2\x9b here", "C1 here"},
      {"abc\u202edcba", "abcdcba"},
      {"\u202a\u202b\u202c\u202d\u200e\u200f\u061cmarks", "marks"},
      {"\u2066isolated\u2069", "isolated"},
      {"para\u2029graph\u2028line", "para graph line"},
      {"a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"第五课", "第五课"},
      {megabyte, megabyte.substr(0, kMax)},
      {chinese, chinese.substr(0, 3 * kMax)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.substr(0, 40));
    EXPECT_EQ(CleanText(c.title, kMax), c.caption);
  }
}

}  // namespace
}  // namespace units::web
