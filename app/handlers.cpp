#include "app/handlers.h"

#include <cstdint>
#include <string>

#include "app/runtime.h"
#include "app/start_page.h"
#include "values/values.h"

namespace app {
namespace {

constexpr std::int32_t kCaptionPeriod = 1000;
// GBK, since WriteTitle converts the title from GBK to UTF-8.
constexpr char kCaptionPrefix[] = "\xb5\xda\xce\xe5\xbf\xce";  // 第五课

void SendViewToAddressInBox() {
  std::string address =
      units::AsText(ReadProperty(Role::kAddressBox, units::kContent));
  WriteProperty(Role::kWebView, units::kUrl, std::move(address));
}

}  // namespace

// LoadWindow raises this after releasing events and before showing the window.
void OnWindowCreated() {
  WriteProperty(Role::kCaptionTimer, units::kPeriod, kCaptionPeriod);
  WriteProperty(Role::kRefreshTimer, units::kPeriod, std::int32_t{0});
  WriteProperty(Role::kWebView, units::kUrl, std::string(kStartPage));
}

void OnCaptionTimerTick() {
  values::SeedRandom();
  const std::int32_t n = values::RandomInRange(0, 99999);
  WriteProperty(Role::kMainWindow, units::kTitle,
                values::JoinTexts({kCaptionPrefix, values::ToText(n)}));
}

void OnRefreshTimerTick() { SendViewToAddressInBox(); }

void OnAddressChanged() { SendViewToAddressInBox(); }

void OnRefreshClicked() {
  const std::string interval =
      units::AsText(ReadProperty(Role::kIntervalBox, units::kContent));
  // The text "70\r\n5" gives a period of 70: the number ends at the line break.
  WriteProperty(Role::kRefreshTimer, units::kPeriod,
                values::TruncateToInteger(values::ToNumber(interval)));
}

void OnStopClicked() {
  WriteProperty(Role::kRefreshTimer, units::kPeriod, std::int32_t{0});
}

// The write raises ContentChanged, so OnAddressChanged runs nested inside it
// and sends the view to the empty address.
void OnAddressBoxGotFocus() {
  WriteProperty(Role::kAddressBox, units::kContent, std::string());
}

// A running refresh timer keeps its period: the interval is read only on a refresh click.
void OnIntervalBoxGotFocus() {
  WriteProperty(Role::kIntervalBox, units::kContent, std::string());
}

}  // namespace app
