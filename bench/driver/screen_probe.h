// What is on the screen at one point, read back from the X server: with no
// window manager and no compositor the root window's image is what a user
// would see. Each reading is one 1x1 GetImage, so a probe every few
// milliseconds costs the server little; still, windows whose X server CPU
// is measured are not probed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/driver/statistics.h"
#include "tests/support/x11_query.h"

namespace bench {

// 0xRRGGBB.
using Rgb = std::uint32_t;

class ScreenProbe {
 public:
  // Reads the point (x, y) of `window`'s client area, placed where the
  // window is now.
  ScreenProbe(const std::string& display, testsupport::XWindowId window, int x,
              int y);

  std::optional<Rgb> Read();

  // The first time `colour` is on screen, probing every `every` until
  // `deadline`.
  std::optional<Clock::time_point> WaitFor(Rgb colour,
                                           Clock::time_point deadline,
                                           milliseconds every);

  struct Change {
    Clock::time_point at;
    Rgb colour;
  };
  // Every change of the colour from now until `until`, white left out (an
  // empty view between two documents), so a change is a new document's
  // colour reaching the screen.
  std::vector<Change> Watch(Clock::time_point until, milliseconds every);

 private:
  testsupport::XConnection x_;
  int x_at_, y_at_;
};

}  // namespace bench
