// What the web view shows, read from the X server's pixels: the test pages
// paint their top red and the rest of them green, so a sample tells a frame
// of the page's top, a blank view, and the reader's place apart.
#pragma once

#include <optional>

#include "tests/support/x11_query.h"

namespace e2e {

enum class Shown { kPlace, kTop, kBlank };

// Samples the visible part of the web view (736 x 392 at the client area's
// origin) in `window`; nothing when the X server gives no image.
std::optional<Shown> SampleView(testsupport::XConnection& x,
                                testsupport::XWindowId window);

}  // namespace e2e
