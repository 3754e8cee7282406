// The language a page is told its reader reads is a language tag whatever
// the locale: a page that formats dates in navigator.language as it starts
// (as netdata's dashboard does) gets going on a system with no locale set
// up (C.UTF-8) too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/running_program.h"

namespace e2e {
namespace {

using std::chrono::steady_clock;

// Reports the page's language and whether Intl takes it.
constexpr char kLanguagePage[] = R"(<!doctype html><title>language</title>
<script>
let intl = "works";
try {
  new Intl.DateTimeFormat(navigator.language).format(0);
} catch (e) {
  intl = "throws";
}
fetch("/report?language=" + encodeURIComponent(navigator.language) +
      "&intl=" + intl);
</script>)";

struct Locale {
  const char* name;
  const char* lang;
};

void PrintTo(const Locale& l, std::ostream* out) { *out << l.lang; }

class PageLanguage : public RunningProgram,
                     public testing::WithParamInterface<Locale> {
 protected:
  void SetUp() override {
    Start({std::string("LANG=") + GetParam().lang,
           "LC_ALL=", "LC_CTYPE=", "LANGUAGE="});
  }
};

TEST_P(PageLanguage, IsATagThatIntlTakes) {
  server_.SetPage("/language", kLanguagePage);
  server_.SetPage("/report", "");
  const TimePoint since = steady_clock::now();
  ASSERT_TRUE(Click(kAddressBox));
  ASSERT_TRUE(Paste(Address("/language")));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return LoadsSince(since, "/report") >= 1; }, kLoadTimeout))
      << Describe();
  std::string report;
  std::string accept;
  for (const HttpRequest& r : server_.PageRequests()) {
    if (r.time < since) continue;
    if (r.path == "/report") report = std::string(PathAndQuery(r));
    if (r.path == "/language") accept = r.Header("accept-language");
  }
  EXPECT_EQ(report, "/report?language=en-US&intl=works");
  EXPECT_EQ(accept.substr(0, 5), "en-US") << accept;
  ExpectEscapeEndsProgram();
}

INSTANTIATE_TEST_SUITE_P(Locales, PageLanguage,
                         testing::Values(Locale{"CWithCodeset", "C.UTF-8"},
                                         Locale{"C", "C"}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
