/*
 * Fetches the web view's pixels from the X server and reduces them to a verdict, a share or a
 * single colour. Each sampler copies its rectangle into an XImage, reads it and frees it before
 * returning; a failed fetch gives nullopt. Pixels are read as 0xRRGGBB, so the window's visual
 * must lay them out that way.
 */
#include "tests/e2e/view_pixels.h"

// Xlib's macros clash with names in the headers above, so it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

constexpr int kWidth = 736;
constexpr int kHeight = 392;

}  // namespace

std::optional<Shown> SampleView(testsupport::XConnection& x,
                                testsupport::XWindowId window) {
  XImage* image =
      XGetImage(x.display(), window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  int red = 0, white = 0, all = 0;
  // Every 4th pixel each way is plenty for areas this large.
  for (int y = 0; y < kHeight; y += 4) {
    for (int x_at = 0; x_at < kWidth - 20; x_at += 4) {  // the scroll bar aside
      const unsigned long p = XGetPixel(image, x_at, y);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      red += r > 200 && g < 80 && b < 80;
      white += r > 240 && g > 240 && b > 240;
      ++all;
    }
  }
  XDestroyImage(image);
  // Red is tested first, so a frame part red and otherwise white counts as the top. Of the 179 x
  // 98 = 17542 samples, 878 red ones are enough.
  if (red * 20 > all) return Shown::kTop;
  // Takes 16665 white samples; anything else falls through to kPlace, with no check for green.
  if (white * 100 > all * 95) return Shown::kBlank;
  return Shown::kPlace;
}

std::optional<double> ShareOfColour(testsupport::XConnection& x,
                                    testsupport::XWindowId window,
                                    std::uint32_t rgb) {
  XImage* image =
      XGetImage(x.display(), window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  int same = 0, all = 0;
  for (int y = 0; y < kHeight; y += 4) {
    for (int x_at = 0; x_at < kWidth - 20; x_at += 4) {  // the scroll bar aside
      const unsigned long p = XGetPixel(image, x_at, y);
      same += NearColours(static_cast<std::uint32_t>(p & 0xffffff), rgb);
      ++all;
    }
  }
  XDestroyImage(image);
  return static_cast<double>(same) / all;
}

std::optional<std::uint32_t> ViewColour(testsupport::XConnection& x,
                                        testsupport::XWindowId window) {
  XImage* image = XGetImage(x.display(), window, kWidth / 2, kHeight / 2, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  // The image holds one pixel, so its (0, 0) is the view's (368, 196).
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<std::uint32_t>(p & 0xffffff);
}

bool NearColours(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    // Signed, as an unsigned difference would wrap: 0xc0 against 0xc8 gives -8 and passes, against
    // 0xc9 it fails.
    const int d = static_cast<int>((a >> shift) & 0xff) -
                  static_cast<int>((b >> shift) & 0xff);
    if (d < -8 || d > 8) return false;
  }
  return true;
}

}  // namespace e2e
