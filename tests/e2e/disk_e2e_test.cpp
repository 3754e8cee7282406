// What one run leaves for the next: nothing. The engine keeps its cache,
// cookies and site storage in memory, so a page refreshed all day writes
// nothing per refresh, and a later run in the same home starts afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/input.h"
#include "tests/support/program_under_test.h"

namespace {

namespace fs = std::filesystem;

// A page the engine may keep for ten minutes, which sets a cookie for a day
// and writes to the site's storage.
testsupport::HttpResponse KeptPage() {
  testsupport::HttpResponse page;
  page.body =
      "<!doctype html><title>kept</title>"
      "<script>localStorage.setItem('kept', '1');</script>";
  page.headers = {{"Cache-Control", "max-age=600"},
                  {"Set-Cookie", "kept=1; Max-Age=86400; Path=/"}};
  return page;
}

// Every file under `dir`.
std::vector<std::string> FilesUnder(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error);
       it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path().string());
  return files;
}

class Disk : public e2e::RunningProgram {
 protected:
  void SetUp() override {}  // each case starts its own runs

  // Both runs share one home, as a user's runs do.
  std::vector<std::string> SharedHome() const {
    const fs::path& h = home_.path();
    return {"HOME=" + h.string(), "XDG_CACHE_HOME=" + (h / "cache").string(),
            "XDG_CONFIG_HOME=" + (h / "config").string(),
            "XDG_DATA_HOME=" + (h / "data").string(),
            "XDG_STATE_HOME=" + (h / "state").string()};
  }

  // One run: the check page, which shows the cookie the run holds, the
  // kept page, and the check page again; Escape ends it.
  void OneRun() {
    ASSERT_NO_FATAL_FAILURE(Start(SharedHome()));
    const e2e::TimePoint since = std::chrono::steady_clock::now();
    ASSERT_TRUE(Click(e2e::kAddressBox));
    for (const char* path : {"/check", "/kept", "/check"}) {
      const std::size_t before = LoadsSince(since);
      ASSERT_TRUE(testsupport::PressKey("ctrl+a"));  // the paste replaces it
      ASSERT_TRUE(Paste(Address(path)));
      std::vector<testsupport::HttpRequest> loads =
          WaitForLoads(before + 1, since);
      ASSERT_EQ(loads.size(), before + 1) << e2e::Join(loads) << Describe();
      if (loads.back().path == "/check")
        cookies_.push_back(loads.back().Header("Cookie"));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEscapeEndsProgram());
  }

  testsupport::TempDir home_{"autorefresh-disk"};
  std::vector<std::string> cookies_;  // as /check received them, a run each
};

TEST_F(Disk, ALaterRunFindsNoCacheNoCookieAndNoStorage) {
  server_.SetPage("/kept", KeptPage());
  server_.SetPage("/check", "<!doctype html><title>check</title>");
  ASSERT_NO_FATAL_FAILURE(OneRun());
  // The engine's own folders hold nothing: no cache, no cookie store, no
  // site storage.
  for (const char* folder : {"cache", "data", "config", "state"}) {
    EXPECT_EQ(FilesUnder(home_.path() / folder / "autorefresh"),
              std::vector<std::string>{})
        << folder;
  }
  ASSERT_NO_FATAL_FAILURE(OneRun());
  // Within a run the cookie is kept; the next run has neither it nor the
  // page, which it fetches again.
  EXPECT_EQ(cookies_, (std::vector<std::string>{"", "kept=1", "", "kept=1"}));
  EXPECT_EQ(LoadsSince({}, "/kept"), 2u) << e2e::Join(server_.PageRequests());
}

}  // namespace
