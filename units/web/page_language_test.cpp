/*
 * Runs a table of locale names through PageLanguageFor and compares each answer with the row's
 * language.
 */
#include "units/web/page_language.h"

#include <gtest/gtest.h>

#include <string>

namespace units::web {
namespace {

struct Case {
  const char* locale;
  const char* language;  // "" leaves the engine's own
};

TEST(PageLanguageTest, OnlyTheCLocalesWithACodesetGetALanguage) {
  // "Ca.UTF-8" and "CPOSIX.UTF-8" start with "C" but go on with a letter, so a bare prefix match
  // would fail here.
  const Case cases[] = {
      {"C.UTF-8", "en-US"},
      {"C.utf8", "en-US"},
      {"POSIX.UTF-8", "en-US"},
      {"C@euro", "en-US"},
      {"C.UTF-8@x", "en-US"},
      {"C", ""},
      {"POSIX", ""},
      {"", ""},
      {"zh_CN.UTF-8", ""},
      {"en_US.UTF-8", ""},
      {"Ca.UTF-8", ""},
      {"ca_ES.UTF-8", ""},
      {"CPOSIX.UTF-8", ""},
      {"C.", "en-US"},
  };
  for (const Case& c : cases) {
    // Names the row that failed; the later rows still run.
    EXPECT_EQ(PageLanguageFor(c.locale), c.language) << c.locale;
  }
}

}  // namespace
}  // namespace units::web
