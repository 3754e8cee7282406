// The engine the program runs on, against the one its work-arounds were
// seen on.
#include "units/web/engine_version.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

namespace units::web {
namespace {

std::string Spelled(unsigned major, unsigned minor, unsigned micro) {
  return "WebKitGTK " + std::to_string(major) + "." + std::to_string(minor) +
         "." + std::to_string(micro);
}

// What to do on another engine.
std::string ReCheck(const std::string& found, const std::string& seen) {
  return found + ", not " + seen +
         ", the engine every work-around in units/web/ was seen on. Check "
         "each row of the work-around table in HACKING.md (\"Work-arounds\") "
         "on this engine, bring its \"Seen on\" and \"Can go when\" up to "
         "date, let go of what the engine now does itself, then set "
         "kWorkAroundsSeenOn in units/web/engine_version.h.";
}

// The library the program runs with, and the headers it was built against.
TEST(EngineVersionTest, IsTheOneTheWorkAroundsWereSeenOn) {
  const EngineVersion seen = kWorkAroundsSeenOn;
  const std::string expected = Spelled(seen.major, seen.minor, seen.micro);
  const std::string running =
      Spelled(webkit_get_major_version(), webkit_get_minor_version(),
              webkit_get_micro_version());
  EXPECT_EQ(running, expected) << ReCheck("running on " + running, expected);
  const std::string built =
      Spelled(WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION, WEBKIT_MICRO_VERSION);
  EXPECT_EQ(built, expected) << ReCheck("built against " + built, expected);
}

}  // namespace
}  // namespace units::web
