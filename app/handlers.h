// The program's own behaviour: one handler for each bound event.
#pragma once

namespace app {

void OnWindowCreated();
void OnCaptionTimerTick();
void OnRefreshTimerTick();
void OnRefreshClicked();
void OnStopClicked();
void OnAddressChanged();
void OnAddressBoxGotFocus();
void OnIntervalBoxGotFocus();

}  // namespace app
