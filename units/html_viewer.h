// The web view unit (超文本浏览框): a host area holding a WebKitGTK view.
#pragma once

#include <cstdint>
#include <memory>

#include "units/unit.h"

namespace units {

// Returns null when the host area or the engine's view cannot be created.
std::unique_ptr<Unit> CreateHtmlViewer(const UnitSettings& settings,
                                       RaiseEvent raise);

// The text-only zoom level that a FontSize step stands for; the step is
// clamped to 0..4 first, and step 2 is 1.0.
double TextZoomForStep(std::int32_t step);

}  // namespace units
