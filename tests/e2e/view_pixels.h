// What the web view shows, read from the X server's pixels: the test pages
// paint their top red and the rest of them green, so a sample tells a frame
// of the page's top, a blank view, and the reader's place apart.
#pragma once

#include <cstdint>
#include <optional>

#include "tests/support/x11_query.h"

namespace e2e {

enum class Shown { kPlace, kTop, kBlank };

// Samples the visible part of the web view (736 x 392 at the client area's
// origin) in `window`; nothing when the X server gives no image.
std::optional<Shown> SampleView(testsupport::XConnection& x,
                                testsupport::XWindowId window);

// The share (0 to 1) of the sampled pixels of the visible part of the web
// view that are `rgb` (0xRRGGBB), give or take a little in each channel;
// nothing when the X server gives no image.
std::optional<double> ShareOfColour(testsupport::XConnection& x,
                                    testsupport::XWindowId window,
                                    std::uint32_t rgb);

// The colour (0xRRGGBB) at the middle of the visible part of the web view.
std::optional<std::uint32_t> ViewColour(testsupport::XConnection& x,
                                        testsupport::XWindowId window);

// `a` and `b` (0xRRGGBB) within 8 of each other in every channel.
bool NearColours(std::uint32_t a, std::uint32_t b);

}  // namespace e2e
