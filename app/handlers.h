// The program's own behaviour: one handler for each bound event.
#pragma once

namespace app {

// A bare host name: the view completes it to a full address. Benchmark
// builds point it at a local server.
#ifndef AUTOREFRESH_START_PAGE
#define AUTOREFRESH_START_PAGE "duckduckgo.com"
#endif
inline constexpr char kStartPage[] = AUTOREFRESH_START_PAGE;

void OnWindowCreated();
void OnCaptionTimerTick();
void OnRefreshTimerTick();
void OnRefreshClicked();
void OnStopClicked();
void OnAddressChanged();
void OnAddressBoxGotFocus();
void OnIntervalBoxGotFocus();

}  // namespace app
