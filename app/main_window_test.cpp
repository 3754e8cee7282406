// The main window as built from its layout, driven by real key presses.
#include "app/main_window.h"

#include <atkmm/object.h>
#include <gtest/gtest.h>

#include <string>

#include "app/layout.h"
#include "app/runtime.h"
#include "tests/support/test_window.h"

namespace app {
namespace {

namespace t = units::testing;

std::string Text(Role role, int property) {
  return units::AsText(ReadProperty(role, property));
}

units::Unit* Focused(MainWindow& window) { return window.FocusedUnit(); }

// What a screen reader says of each unit it can reach, as the user hears
// it.
struct Accessible {
  Role role;
  const char* name;
  const char* description;
};
const Accessible kAccessible[] = {
    {Role::kStopButton, "停止", ""},
    {Role::kRefreshButton, "刷新", ""},
    {Role::kIntervalBox, "刷新间隔（毫秒）", "此处填写刷新间隔（毫秒）"},
    {Role::kAddressBox, "网址", "此处填写或粘贴预刷新网址"},
    {Role::kWebView, "网页", ""},
};

// One window per process: the whole life of it runs in this one test, from
// loading to Escape.
TEST(MainWindow, LoadsAsLaidOutThenRunsTheFocusRingAndClosesOnEscape) {
  std::string failure;
  ASSERT_TRUE(LoadWindow(MainWindowTables(), &failure)) << failure;
  MainWindow* window = LoadedMainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(t::WaitUntil([&] { return window->is_active(); }, 10000));
  t::Pump(100);

  // As loaded: the design caption, the hint texts, the focus on the view.
  EXPECT_EQ(Text(Role::kMainWindow, units::kTitle), "111111");
  EXPECT_EQ(Text(Role::kAddressBox, units::kContent),
            "\xb4\xcb\xb4\xa6\xcc\xee\xd0\xb4\xbb\xf2\xd5\xb3\xcc\xf9\xd4"
            "\xa4\xcb\xa2\xd0\xc2\xcd\xf8\xd6\xb7");
  EXPECT_EQ(Text(Role::kIntervalBox, units::kContent),
            "\xb4\xcb\xb4\xa6\xcc\xee\xd0\xb4\xcb\xa2\xd0\xc2\xbc\xe4\xb8"
            "\xf4\xa3\xa8\xba\xc1\xc3\xeb\xa3\xa9");
  EXPECT_EQ(units::AsInteger(ReadProperty(Role::kCaptionTimer, units::kPeriod)),
            1000);
  EXPECT_EQ(Focused(*window), window->Find(Role::kWebView));

  // The client area holds each unit at its layout's rectangle.
  for (const UnitLayout& u : MainWindowUnits()) {
    Gtk::Widget* w = window->Find(u.role)->widget();
    if (w == nullptr) continue;
    Gtk::Allocation a = w->get_allocation();
    EXPECT_EQ(a.get_x(), u.settings.rect.left) << u.role_name;
    EXPECT_EQ(a.get_y(), u.settings.rect.top) << u.role_name;
    EXPECT_EQ(a.get_width(), u.settings.rect.width) << u.role_name;
    EXPECT_EQ(a.get_height(), u.settings.rect.height) << u.role_name;
  }

  // Accessibility tools find every unit by its Chinese name, and an edit
  // box by its hint too.
  for (const Accessible& a : kAccessible) {
    SCOPED_TRACE(MainWindowUnits()[int(a.role) - 1].role_name);
    Gtk::Widget* named = window->Find(a.role)->focus_widget();
    ASSERT_NE(named, nullptr);
    auto accessible = named->get_accessible();
    EXPECT_EQ(std::string(accessible->get_name()), a.name);
    EXPECT_EQ(std::string(accessible->get_description()), a.description);
  }

  // Tab runs the ring forward, wrapping; entering a box empties it.
  const Role forward[] = {Role::kAddressBox,    Role::kIntervalBox,
                          Role::kRefreshButton, Role::kStopButton,
                          Role::kWebView,       Role::kAddressBox};
  for (Role role : forward) {
    t::PressKey(GDK_KEY_Tab);
    EXPECT_EQ(Focused(*window), window->Find(role))
        << "after Tab, expected " << MainWindowUnits()[int(role) - 1].role_name;
  }
  EXPECT_EQ(Text(Role::kAddressBox, units::kContent), "");
  EXPECT_EQ(Text(Role::kIntervalBox, units::kContent), "");
  // Emptied, each box still tells its hint to a screen reader.
  for (const Accessible& a : kAccessible) {
    if (a.role != Role::kAddressBox && a.role != Role::kIntervalBox) continue;
    EXPECT_EQ(std::string(window->Find(a.role)
                              ->focus_widget()
                              ->get_accessible()
                              ->get_description()),
              a.description)
        << a.name;
  }

  // Back from another window, the focus returns to the box that had it,
  // which empties it again.
  t::TypeText("abc");
  EXPECT_EQ(Text(Role::kAddressBox, units::kContent), "abc");
  {
    Gtk::Window other;
    other.set_default_size(100, 100);
    other.show();
    other.present();
    ASSERT_TRUE(t::WaitUntil([&] { return other.is_active(); }));
    window->present();
    ASSERT_TRUE(t::WaitUntil([&] { return window->is_active(); }));
    t::Pump(50);
  }
  EXPECT_EQ(Focused(*window), window->Find(Role::kAddressBox));
  EXPECT_EQ(Text(Role::kAddressBox, units::kContent), "");

  const Role backward[] = {Role::kWebView, Role::kStopButton,
                           Role::kRefreshButton, Role::kIntervalBox};
  for (Role role : backward) {
    t::PressKey(GDK_KEY_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(Focused(*window), window->Find(role)) << "after Shift+Tab";
  }

  // Enter in the interval box is a line break, on a button it clicks
  // nothing; Space does.
  t::TypeText("70");
  t::PressKey(GDK_KEY_Return);
  t::TypeText("5");
  EXPECT_EQ(Text(Role::kIntervalBox, units::kContent), "70\r\n5");
  t::PressKey(GDK_KEY_Tab);
  ASSERT_EQ(Focused(*window), window->Find(Role::kRefreshButton));
  t::PressKey(GDK_KEY_Return);
  t::Pump(600);  // past GtkButton's activate timeout (250 ms)
  EXPECT_EQ(units::AsInteger(ReadProperty(Role::kRefreshTimer, units::kPeriod)),
            0);
  t::PressKey(GDK_KEY_space);
  EXPECT_EQ(units::AsInteger(ReadProperty(Role::kRefreshTimer, units::kPeriod)),
            70);
  EXPECT_EQ(Focused(*window), window->Find(Role::kRefreshButton));

  // Escape closes the window from any unit; no handler runs after it.
  t::PressKey(GDK_KEY_Tab, GDK_SHIFT_MASK);
  t::PressKey(GDK_KEY_Tab, GDK_SHIFT_MASK);  // the address box
  t::PressKey(GDK_KEY_Escape);
  EXPECT_EQ(LoadedMainWindow(), nullptr);
  EXPECT_TRUE(EventsHeld());
  EXPECT_FALSE(window->get_visible());
}

// The fatal report of a window that cannot be built names the unit, by role
// and layout name. The web view is made first, as the engine might fail.
TEST(MainWindow, BuildNamesTheUnitThatCannotBeCreated) {
  std::vector<UnitLayout> layout = MainWindowUnits();
  ASSERT_EQ(layout.back().role, Role::kWebView);
  layout.back().settings.kind = units::Kind::kWindow;  // no kind makes one
  MainWindow window(
      MainWindowLayout(), layout, [](Role, int) {}, [] {});
  std::string failure;
  EXPECT_FALSE(window.Build(&failure));
  // 超文本浏览框1
  EXPECT_EQ(failure,
            "The unit webView "
            "(\xb3\xac\xce\xc4\xb1\xbe\xe4\xaf\xc0\xc0\xbf\xf2\x31) could "
            "not be created.");
  EXPECT_EQ(window.Find(Role::kAddressBox), nullptr);
}

}  // namespace
}  // namespace app
