#include "units/text_codec.h"

#include <gtest/gtest.h>

namespace units {
namespace {

TEST(TextCodec, ConvertsBothWaysAsGb18030) {
  struct Case {
    const char* gbk;
    const char* utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"http://127.0.0.1/x?a=1", "http://127.0.0.1/x?a=1"},
      {"\xb5\xda\xce\xe5\xbf\xce"
       "1234",
       "\xe7\xac\xac\xe4\xba\x94\xe8\xaf\xbe"
       "1234"},
      {"\xa3\xb1\xa3\xb2", "\xef\xbc\x91\xef\xbc\x92"},  // full-width digits
      // An emoji is outside GBK; GB18030 carries it in four bytes.
      {"\x94\x39\xfc\x36", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
  }
}

TEST(TextCodec, BadInputNeitherFailsNorLosesTheRest) {
  // A byte that starts no character becomes U+FFFD; a lone lead byte at the
  // end is dropped.
  EXPECT_EQ(GbkToUtf8("a\xff"
                      "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(GbkToUtf8("ab\xb5"), "ab");
  EXPECT_EQ(Utf8ToGbk("a\xc3"
                      "b"),
            "ab");
}

}  // namespace
}  // namespace units
