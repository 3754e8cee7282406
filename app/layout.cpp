#include "app/layout.h"

#include "app/handlers.h"

namespace app {

const WindowLayout& MainWindowLayout() {
  // The title stands until the first caption tick replaces it. PlaceOnScreen centres by width and
  // height: on a 1920 by 1080 screen, left is (1920 - 751) / 2 = 584 and top is (1080 - 498) / 2 =
  // 291.
  static const WindowLayout layout{.title = "111111",
                                   .width = 751,
                                   .height = 498,
                                   .stored_left = 50,
                                   .stored_top = 50,
                                   .visible = true};
  return layout;
}

// The order matters. Position must match the Role value, as the tests index this list by role
// minus one. Every focus order is 0, so Build breaks the ties by position, highest first: web
// view, address box, interval box, refresh button, stop button. FocusFirst therefore starts at the
// web view.
const std::vector<UnitLayout>& MainWindowUnits() {
  // Texts are GBK. Timers are never shown and never take the focus.
  using units::Kind;
  // The visible rectangles also set the reach given to SizeKeeper: 736 wide from the web view, 440
  // + 24 = 464 high from the buttons. Moving a unit outward enlarges it.
  static const std::vector<UnitLayout> units{
      {.role = Role::kRefreshTimer,
       .role_name = "refreshTimer",
       .layout_name = "\xca\xb1\xd6\xd3\x32",  // 时钟2
       .focus_order = 0,
       .settings = {.kind = Kind::kTimer,
                    .rect = {8, 88, 56, 48},
                    .visible = false,
                    .takes_focus = false,
                    .period = 0}},
      {.role = Role::kStopButton,
       .role_name = "stopButton",
       .layout_name = "\xb0\xb4\xc5\xa5\x33",  // 按钮3
       .focus_order = 0,
       .settings = {.kind = Kind::kButton,
                    .rect = {496, 440, 48, 24},
                    .text = "\xcd\xa3\xd6\xb9"}},  // 停止
      {.role = Role::kRefreshButton,
       .role_name = "refreshButton",
       .layout_name = "\xb0\xb4\xc5\xa5\x32",  // 按钮2
       .focus_order = 0,
       .settings = {.kind = Kind::kButton,
                    .rect = {440, 440, 48, 24},
                    .text = "\xcb\xa2\xd0\xc2"}},  // 刷新
      // Several lines, digits and "-" only.
      {.role = Role::kIntervalBox,
       .role_name = "intervalBox",
       .layout_name = "\xb1\xe0\xbc\xad\xbf\xf2\x32",  // 编辑框2
       .focus_order = 0,
       .settings = {.kind = Kind::kEditBox,
                    // 刷新间隔（毫秒）
                    .label = "\xcb\xa2\xd0\xc2\xbc\xe4\xb8\xf4\xa3\xa8"
                             "\xba\xc1\xc3\xeb\xa3\xa9",
                    .rect = {440, 400, 104, 32},
                    // 此处填写刷新间隔（毫秒）
                    .text = "\xb4\xcb\xb4\xa6\xcc\xee\xd0\xb4\xcb\xa2\xd0\xc2"
                            "\xbc\xe4\xb8\xf4\xa3\xa8\xba\xc1\xc3\xeb\xa3\xa9",
                    .multi_line = true,
                    .input_mode = 3}},
      {.role = Role::kAddressBox,
       .role_name = "addressBox",
       .layout_name = "\xb1\xe0\xbc\xad\xbf\xf2\x31",  // 编辑框1
       .focus_order = 0,
       .settings = {.kind = Kind::kEditBox,
                    .label = "\xcd\xf8\xd6\xb7",  // 网址
                    .rect = {24, 400, 376, 32},
                    // 此处填写或粘贴预刷新网址
                    .text = "\xb4\xcb\xb4\xa6\xcc\xee\xd0\xb4\xbb\xf2\xd5\xb3"
                            "\xcc\xf9\xd4\xa4\xcb\xa2\xd0\xc2\xcd\xf8\xd6\xb7",
                    .multi_line = false,
                    .input_mode = 0}},
      {.role = Role::kCaptionTimer,
       .role_name = "captionTimer",
       .layout_name = "\xca\xb1\xd6\xd3\x31",  // 时钟1
       .focus_order = 0,
       .settings = {.kind = Kind::kTimer,
                    .rect = {8, 8, 56, 48},
                    .visible = false,
                    .takes_focus = false,
                    .period = 0}},
      // 16 pixels of it lie above the client area. No url: the view shows
      // nothing until it is sent somewhere.
      {.role = Role::kWebView,
       .role_name = "webView",
       // 超文本浏览框1
       .layout_name = "\xb3\xac\xce\xc4\xb1\xbe\xe4\xaf\xc0\xc0\xbf\xf2\x31",
       .focus_order = 0,
       .settings = {.kind = Kind::kHtmlViewer,
                    .label = "\xcd\xf8\xd2\xb3",  // 网页
                    .rect = {0, -16, 736, 408},
                    .font_size = 2,
                    .offline = false,
                    .silent = true}},
  };
  return units;
}

// DispatchEvent stops at the first row matching both role and event, so a second row for the same
// pair would never run. An event without a row does nothing: typing in the interval box changes no
// timer until the refresh button is clicked.
const std::vector<Binding>& MainWindowBindings() {
  static const std::vector<Binding> bindings{
      {Role::kMainWindow, units::kCreated, &OnWindowCreated},
      {Role::kCaptionTimer, units::kTick, &OnCaptionTimerTick},
      {Role::kRefreshTimer, units::kTick, &OnRefreshTimerTick},
      {Role::kRefreshButton, units::kClicked, &OnRefreshClicked},
      {Role::kStopButton, units::kClicked, &OnStopClicked},
      {Role::kAddressBox, units::kContentChanged, &OnAddressChanged},
      {Role::kAddressBox, units::kGotFocus, &OnAddressBoxGotFocus},
      {Role::kIntervalBox, units::kGotFocus, &OnIntervalBoxGotFocus},
  };
  return bindings;
}

WindowTables MainWindowTables() {
  return {MainWindowLayout(), MainWindowUnits(), MainWindowBindings()};
}

}  // namespace app
