// Where the program's controls are in its window, for real clicks from the
// black-box tests and the benchmark. Points are in the client area, which
// starts at the window's origin when no window manager runs. The address
// box takes a click only on its text line, which is centred in the box.
#pragma once

namespace testsupport {

struct Point {
  int x;
  int y;
};

inline constexpr Point kAddressBox{200, 416};
inline constexpr Point kIntervalBox{492, 416};
inline constexpr Point kRefreshButton{464, 452};
inline constexpr Point kStopButton{520, 452};
inline constexpr Point kWebView{368, 200};

}  // namespace testsupport
