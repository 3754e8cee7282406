#include "app/layout.h"

#include "app/handlers.h"

namespace app {
namespace {

units::UnitSettings Timer(const char* role, units::Rect rect) {
  units::UnitSettings s;
  s.kind = units::Kind::kTimer;
  s.role = role;
  s.rect = rect;
  s.visible = false;
  s.takes_focus = false;
  s.period = 0;
  return s;
}

units::UnitSettings Button(const char* role, units::Rect rect,
                           const char* caption) {
  units::UnitSettings s;
  s.kind = units::Kind::kButton;
  s.role = role;
  s.rect = rect;
  s.text = caption;
  return s;
}

units::UnitSettings EditBox(const char* role, units::Rect rect,
                            const char* text, bool multi_line, int input_mode) {
  units::UnitSettings s;
  s.kind = units::Kind::kEditBox;
  s.role = role;
  s.rect = rect;
  s.text = text;
  s.multi_line = multi_line;
  s.input_mode = input_mode;
  return s;
}

units::UnitSettings HtmlViewer(const char* role, units::Rect rect) {
  units::UnitSettings s;
  s.kind = units::Kind::kHtmlViewer;
  s.role = role;
  s.rect = rect;
  s.font_size = 2;
  s.offline = false;
  s.silent = true;
  return s;  // no url: the view shows nothing until it is sent somewhere
}

}  // namespace

const WindowLayout& MainWindowLayout() {
  static const WindowLayout layout{"111111", 751, 498, 50, 50, true};
  return layout;
}

const std::vector<UnitLayout>& MainWindowUnits() {
  // Texts are GBK.
  static const std::vector<UnitLayout> units{
      // 时钟2
      {Role::refreshTimer, "refreshTimer", "\xca\xb1\xd6\xd3\x32", 0,
       Timer("refreshTimer", {8, 88, 56, 48})},
      // 按钮3, "停止"
      {Role::stopButton, "stopButton", "\xb0\xb4\xc5\xa5\x33", 0,
       Button("stopButton", {496, 440, 48, 24}, "\xcd\xa3\xd6\xb9")},
      // 按钮2, "刷新"
      {Role::refreshButton, "refreshButton", "\xb0\xb4\xc5\xa5\x32", 0,
       Button("refreshButton", {440, 440, 48, 24}, "\xcb\xa2\xd0\xc2")},
      // 编辑框2, "此处填写刷新间隔（毫秒）": several lines, digits and "-" only
      {Role::intervalBox, "intervalBox", "\xb1\xe0\xbc\xad\xbf\xf2\x32", 0,
       EditBox("intervalBox", {440, 400, 104, 32},
               "\xb4\xcb\xb4\xa6\xcc\xee\xd0\xb4\xcb\xa2\xd0\xc2\xbc\xe4\xb8"
               "\xf4\xa3\xa8\xba\xc1\xc3\xeb\xa3\xa9",
               true, 3)},
      // 编辑框1, "此处填写或粘贴预刷新网址"
      {Role::addressBox, "addressBox", "\xb1\xe0\xbc\xad\xbf\xf2\x31", 0,
       EditBox("addressBox", {24, 400, 376, 32},
               "\xb4\xcb\xb4\xa6\xcc\xee\xd0\xb4\xbb\xf2\xd5\xb3\xcc\xf9\xd4"
               "\xa4\xcb\xa2\xd0\xc2\xcd\xf8\xd6\xb7",
               false, 0)},
      // 时钟1
      {Role::captionTimer, "captionTimer", "\xca\xb1\xd6\xd3\x31", 0,
       Timer("captionTimer", {8, 8, 56, 48})},
      // 超文本浏览框1: 16 pixels of it lie above the client area
      {Role::webView, "webView",
       "\xb3\xac\xce\xc4\xb1\xbe\xe4\xaf\xc0\xc0\xbf\xf2\x31", 0,
       HtmlViewer("webView", {0, -16, 736, 408})},
  };
  return units;
}

const std::vector<Binding>& MainWindowBindings() {
  static const std::vector<Binding> bindings{
      {Role::mainWindow, units::kCreated, &OnWindowCreated},
      {Role::captionTimer, units::kTick, &OnCaptionTimerTick},
      {Role::refreshTimer, units::kTick, &OnRefreshTimerTick},
      {Role::refreshButton, units::kClicked, &OnRefreshClicked},
      {Role::stopButton, units::kClicked, &OnStopClicked},
      {Role::addressBox, units::kContentChanged, &OnAddressChanged},
      {Role::addressBox, units::kGotFocus, &OnAddressBoxGotFocus},
      {Role::intervalBox, units::kGotFocus, &OnIntervalBoxGotFocus},
  };
  return bindings;
}

const char* AccessibleLabel(Role role) {
  switch (role) {
    case Role::addressBox:
      return "\xcd\xf8\xd6\xb7";  // 网址
    case Role::intervalBox:
      // 刷新间隔（毫秒）
      return "\xcb\xa2\xd0\xc2\xbc\xe4\xb8\xf4\xa3\xa8\xba\xc1\xc3\xeb\xa3\xa9";
    case Role::webView:
      return "\xcd\xf8\xd2\xb3";  // 网页
    default:
      return "";
  }
}

}  // namespace app
