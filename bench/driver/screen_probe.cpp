/*
 * Samples one pixel of the root window and turns the samples into times at which a colour
 * appeared. The constructor converts the window's point to root coordinates once, so a later move
 * of the window is not followed. WaitFor and Watch both poll through Read, and their times can be
 * late by about one polling step.
 */
#include "bench/driver/screen_probe.h"

#include <thread>

// After the support headers: Xlib's macros (None, True) clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bench {

ScreenProbe::ScreenProbe(const std::string& display,
                         testsupport::XWindowId window, int x, int y)
    : x_(display), x_at_(x), y_at_(y) {
  Window child = 0;
  XTranslateCoordinates(x_.display(), window, x_.root(), x, y, &x_at_, &y_at_,
                        &child);
}

std::optional<Rgb> ScreenProbe::Read() {
  XImage* image = XGetImage(x_.display(), x_.root(), x_at_, y_at_, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const Rgb pixel = static_cast<Rgb>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return pixel;
}

std::optional<Clock::time_point> ScreenProbe::WaitFor(
    Rgb colour, Clock::time_point deadline, milliseconds every) {
  while (Clock::now() < deadline) {
    if (Read() == colour) return Clock::now();
    std::this_thread::sleep_for(every);
  }
  return std::nullopt;
}

std::vector<ScreenProbe::Change> ScreenProbe::Watch(Clock::time_point until,
                                                    milliseconds every) {
  constexpr Rgb kWhite = 0xffffff;
  std::vector<Change> changes;
  std::optional<Rgb> last = Read();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(every);
    const std::optional<Rgb> now = Read();
    // White is skipped without updating `last`, so red, white, red is no change, while red, white,
    // blue is one.
    if (!now || *now == kWhite || now == last) continue;
    last = now;
    changes.push_back({Clock::now(), *now});
  }
  return changes;
}

}  // namespace bench
