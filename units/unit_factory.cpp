/*
 * Builds the concrete unit for the kind in the settings and moves the event callback into it, so
 * callers hold it only through the base interface.
 */
#include "units/unit_factory.h"

#include "units/button.h"
#include "units/edit_box.h"
#include "units/html_viewer.h"
#include "units/timer.h"

namespace units {

std::unique_ptr<Unit> CreateUnit(const UnitSettings& settings,
                                 RaiseEvent raise) {
  switch (settings.kind) {
    case Kind::kEditBox:
      return std::make_unique<EditBox>(settings, std::move(raise));
    case Kind::kButton:
      return std::make_unique<Button>(settings, std::move(raise));
    case Kind::kTimer:
      return std::make_unique<Timer>(settings.period, std::move(raise));
    case Kind::kHtmlViewer:
      return CreateHtmlViewer(settings, std::move(raise));
    // Ends in the null return, as does a value outside the enum.
    case Kind::kWindow:
      break;
  }
  return nullptr;
}

}  // namespace units
