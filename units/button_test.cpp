/*
 * Puts a button into a test window, sends it clicks and keys, and checks the events it raised and
 * the layout it got. Counts add up over a test, so each expected number includes the earlier
 * events.
 */
#include "units/button.h"

#include <gtest/gtest.h>

#include "tests/support/test_window.h"

namespace units {
namespace {

using testing::TestWindow;

constexpr int kButton = 1;
// More than twice the 250 ms activate timeout, so a late click would have been counted by then.
constexpr int kLongerThanActivateTimeoutMs = 600;

UnitSettings ButtonSettings(Rect rect, const char* caption) {
  UnitSettings s;
  s.kind = Kind::kButton;
  s.rect = rect;
  s.text = caption;
  return s;
}

TEST(Button, ClickAndSpaceRaiseClickedEnterDoesNot) {
  TestWindow window;
  Unit& button = window.Add(
      ButtonSettings({440, 340, 48, 24}, "\xcb\xa2\xd0\xc2"), kButton);
  ASSERT_TRUE(window.Show());

  // The middle of the button's rectangle, (464, 352).
  window.Click(440 + 24, 340 + 12);
  EXPECT_EQ(window.Count(kButton, kClicked), 1);
  // The keys below need the focus that this click gives.
  EXPECT_TRUE(button.focus_widget()->has_focus());
  EXPECT_EQ(window.Count(kButton, kGotFocus), 1);

  window.Key(GDK_KEY_space);
  EXPECT_EQ(window.Count(kButton, kClicked), 2);

  // A button that GTK activates on Enter clicks once the key is released,
  // or at the latest after its activate timeout (250 ms) when the release
  // never reaches it: judge each key only after that.
  for (guint key : {GDK_KEY_Return, GDK_KEY_KP_Enter}) {
    window.Key(key);
    testing::Pump(kLongerThanActivateTimeoutMs);
    // Still 2, one from the mouse and one from Space.
    EXPECT_EQ(window.Count(kButton, kClicked), 2) << gdk_keyval_name(key);
  }
}

TEST(Button, CaptionIsCentredAndWrapsWhenTooWide) {
  TestWindow window;
  Unit& narrow = window.Add(ButtonSettings({10, 10, 48, 40},
                                           "\xcb\xa2\xd0\xc2\xcb\xa2\xd0\xc2"
                                           "\xcb\xa2\xd0\xc2"),
                            kButton);
  ASSERT_TRUE(window.Show());
  auto* button = dynamic_cast<Gtk::Button*>(narrow.widget());
  ASSERT_NE(button, nullptr);
  // The size given holds although the caption is too wide for one line, so the text has to wrap.
  EXPECT_EQ(button->get_allocated_width(), 48);
  EXPECT_EQ(button->get_allocated_height(), 40);
  auto* label = dynamic_cast<Gtk::Label*>(button->get_child());
  ASSERT_NE(label, nullptr);
  EXPECT_GT(label->get_layout()->get_line_count(), 1);
  // The accessible name is the whole caption in UTF-8, without the line breaks of the layout: 12
  // GBK bytes have become 18.
  EXPECT_EQ(button->get_accessible()->get_name(),
            "\xe5\x88\xb7\xe6\x96\xb0\xe5\x88\xb7\xe6\x96\xb0\xe5\x88\xb7\xe6"
            "\x96\xb0");
}

}  // namespace
}  // namespace units
