#pragma once

#include <memory>

#include "units/unit.h"

namespace units {

// Creates a unit of settings.kind; null when it cannot be created.
std::unique_ptr<Unit> CreateUnit(const UnitSettings& settings,
                                 RaiseEvent raise);

}  // namespace units
