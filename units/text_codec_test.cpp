#include "units/text_codec.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace units {
namespace {

// GLib's encoder, as a reference that shares nothing with the conversion.
std::string EncodeUtf8(char32_t cp) {
  char bytes[6];
  return {bytes, static_cast<std::size_t>(g_unichar_to_utf8(cp, bytes))};
}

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

// glibc has no GB18030 bytes for these private-use code points, so they were
// dropped on the way in. They take the bytes GB18030 gives them; the six
// Ext-B ideographs that glibc writes with some of those bytes take their own
// four-byte codes. Codes that sit inside another character are not matched.
TEST(TextCodec, PrivateUseCodePointsGlibcCannotWriteSurvive) {
  struct Case {
    const char* utf8;
    const char* gbk;
  };
  const Case cases[] = {
      {"\xee\x9e\x8d", "\x84\x31\x82\x36"},      // U+E78D, vertical forms
      {"\xee\x9e\x8e", "\x84\x31\x82\x38"},      // U+E78E
      {"\xee\x9e\x8f", "\x84\x31\x82\x37"},      // U+E78F
      {"\xee\x9e\x96", "\x84\x31\x83\x35"},      // U+E796
      {"\xee\xa0\x9e", "\x82\x35\x90\x37"},      // U+E81E, ideographs
      {"\xee\xa1\xa4", "\x82\x35\x91\x34"},      // U+E864
      {"\xee\xa0\x96", "\xfe\x51"},              // U+E816
      {"\xee\xa1\x95", "\xfe\x91"},              // U+E855
      {"\xf0\xa0\x82\x87", "\x95\x32\x90\x31"},  // U+20087
      {"\xf0\xa4\x87\xbe", "\x96\x35\xb6\x30"},  // U+241FE
      // Among other text, and with the code inside another character.
      {"a\xee\xa0\x96"
       "b\xef\xb8\x90",
       "a\xfe\x51"
       "b\xa6\xd9"},
      {"\xe5\x8f\xa0"
       "Q",
       "\xb5\xfe\x51"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
  // Bad bytes before a corrected code keep their meaning: a replacement
  // character and a '0', not a cut-off tail.
  EXPECT_EQ(GbkToUtf8("\x81\x30\xfe\x51"),
            "\xef\xbf\xbd"
            "0\xee\xa0\x96");
  EXPECT_EQ(Utf8ToGbk("\xe4\xb8\xee\xa0\x96"), "\xfe\x51");
}

TEST(TextCodec, EveryCodePointSurvivesTheRoundTrip) {
  std::string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    all += EncodeUtf8(cp);
  }
  if (GbkToUtf8(Utf8ToGbk(all)) == all) return;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string one = EncodeUtf8(cp);
    ASSERT_EQ(GbkToUtf8(Utf8ToGbk(one)), one)
        << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  FAIL() << "every code point survives alone, but not all together";
}

// The other way round: every GB18030 code reads as a character that is
// written back with the same code. glibc reads FE51 and 95329031 both as
// U+20087, for instance, and the four-byte codes of the corrected
// private-use code points as nothing.
TEST(TextCodec, EveryGb18030CodeSurvivesTheRoundTrip) {
  std::string all;
  const auto append_four = [&all](long index) {
    all += static_cast<char>(0x81 + index / 12600);
    all += static_cast<char>(0x30 + index / 1260 % 10);
    all += static_cast<char>(0x81 + index / 10 % 126);
    all += static_cast<char>(0x30 + index % 10);
  };
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      all += static_cast<char>(lead);
      all += static_cast<char>(trail);
    }
  }
  for (long index = 0; index < 39420; ++index) append_four(index);  // U+FFFF
  for (long index = 189000; index < 1237576; ++index) append_four(index);
  const std::string back = Utf8ToGbk(GbkToUtf8(all));
  // Too long to print whole; say where it first differs.
  const auto [at, ignored] =
      std::mismatch(all.begin(), all.end(), back.begin(), back.end());
  EXPECT_TRUE(back == all) << "first difference at byte " << at - all.begin();
}

}  // namespace
}  // namespace units
