// The program's own behaviour: one handler for each bound event.
#pragma once

namespace app {

// A bare host name: the view completes it to a full address.
inline constexpr char kStartPage[] = "duckduckgo.com";

void OnWindowCreated();
void OnCaptionTimerTick();
void OnRefreshTimerTick();
void OnRefreshClicked();
void OnStopClicked();
void OnAddressChanged();
void OnAddressBoxGotFocus();
void OnIntervalBoxGotFocus();

}  // namespace app
