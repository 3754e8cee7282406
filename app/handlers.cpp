#include "app/handlers.h"

#include <cstdint>
#include <string>

#include "app/runtime.h"
#include "values/values.h"

namespace app {
namespace {

constexpr std::int32_t kCaptionPeriod = 1000;
constexpr char kCaptionPrefix[] = "\xb5\xda\xce\xe5\xbf\xce";  // 第五课

void SendViewToAddressBox() {
  std::string address =
      units::AsText(ReadProperty(Role::addressBox, units::kContent));
  WriteProperty(Role::webView, units::kUrl, std::move(address));
}

}  // namespace

void OnWindowCreated() {
  WriteProperty(Role::captionTimer, units::kPeriod, kCaptionPeriod);
  WriteProperty(Role::refreshTimer, units::kPeriod, std::int32_t{0});
  WriteProperty(Role::webView, units::kUrl, std::string(kStartPage));
}

void OnCaptionTimerTick() {
  values::SeedRandom();
  const std::int32_t n = values::RandomInRange(0, 99999);
  WriteProperty(Role::mainWindow, units::kTitle,
                values::JoinTexts({kCaptionPrefix, values::ToText(n)}));
}

void OnRefreshTimerTick() { SendViewToAddressBox(); }

void OnAddressChanged() { SendViewToAddressBox(); }

void OnRefreshClicked() {
  const std::string interval =
      units::AsText(ReadProperty(Role::intervalBox, units::kContent));
  WriteProperty(Role::refreshTimer, units::kPeriod,
                values::TruncateToInteger(values::ToNumber(interval)));
}

void OnStopClicked() {
  WriteProperty(Role::refreshTimer, units::kPeriod, std::int32_t{0});
}

// The write raises ContentChanged, so OnAddressChanged runs nested inside it
// and sends the view to the empty address.
void OnAddressBoxGotFocus() {
  WriteProperty(Role::addressBox, units::kContent, std::string());
}

void OnIntervalBoxGotFocus() {
  WriteProperty(Role::intervalBox, units::kContent, std::string());
}

}  // namespace app
