#include "units/edit_box.h"

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>

#include <string>

#include "tests/support/test_window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace units {
namespace {

using testing::EditBoxSettings;
using testing::TestWindow;

constexpr int kBox = 1;
constexpr int kOther = 2;

std::string Content(Unit& unit) { return AsText(unit.Read(kContent)); }

void SetClipboard(const std::string& utf8) {
  Gtk::Clipboard::get()->set_text(utf8);
  testing::Pump(30);
}

struct Shape {
  const char* name;
  bool multi_line;
};

class EditBoxShapes : public ::testing::TestWithParam<Shape> {};

// A write raises ContentChanged exactly once, after the text is in place and
// before the write returns, also when the text is the one already shown.
TEST_P(EditBoxShapes, WriteRaisesContentChangedOnceAfterTheTextIsInPlace) {
  TestWindow window;
  Unit& box = window.Add(
      EditBoxSettings({10, 10, 200, 60}, GetParam().multi_line, 0, "hint"),
      kBox);
  std::vector<std::string> seen;
  window.on_event = [&](int, int event) {
    if (event == kContentChanged) seen.push_back(Content(box));
  };
  for (const char* text : {"abc", "abc", "", "", "\xb5\xda\xce\xe5\xbf\xce"}) {
    const std::size_t before = seen.size();
    box.Write(kContent, std::string(text));
    ASSERT_EQ(seen.size(), before + 1) << "writing '" << text << "'";
    EXPECT_EQ(seen.back(), text);
  }
  testing::Pump(50);  // nothing arrives late from the toolkit
  EXPECT_EQ(seen.size(), 5u);
}

// A write nested in a handler of the same box's event runs to its end,
// raising its own event, before the outer write returns.
TEST_P(EditBoxShapes, WriteInsideAHandlerNests) {
  TestWindow window;
  Unit& box = window.Add(
      EditBoxSettings({10, 10, 200, 60}, GetParam().multi_line, 0), kBox);
  std::vector<std::string> seen;
  window.on_event = [&](int, int event) {
    if (event != kContentChanged) return;
    seen.push_back(Content(box));
    if (seen.size() == 1) box.Write(kContent, std::string("inner"));
  };
  box.Write(kContent, std::string("outer"));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(Content(box), "inner");
}

TEST_P(EditBoxShapes, TypingRaisesOneEventPerEditAndPasteOverSelectionOne) {
  TestWindow window;
  Unit& box = window.Add(
      EditBoxSettings({10, 10, 200, 60}, GetParam().multi_line, 0), kBox);
  ASSERT_TRUE(window.Show());
  window.Focus(box);
  window.events.clear();

  window.Type("ab");
  window.Key(GDK_KEY_Left);  // moves the caret, changes nothing
  window.Key(GDK_KEY_BackSpace);
  EXPECT_EQ(Content(box), "b");
  EXPECT_EQ(window.Count(kBox, kContentChanged), 3);

  SetClipboard("xyz");
  window.events.clear();
  window.Key(GDK_KEY_a, GDK_CONTROL_MASK);  // select all
  window.Key(GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(testing::WaitUntil([&] { return Content(box) == "xyz"; }));
  testing::Pump(50);
  EXPECT_EQ(window.Count(kBox, kContentChanged), 1);
}

TEST_P(EditBoxShapes, CtrlZUndoesTheLastEditAsAnEdit) {
  TestWindow window;
  Unit& box = window.Add(
      EditBoxSettings({10, 10, 200, 60}, GetParam().multi_line, 0), kBox);
  ASSERT_TRUE(window.Show());
  window.Focus(box);
  window.Type("12");
  window.events.clear();
  window.Key(GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_EQ(Content(box), "1");
  EXPECT_EQ(window.Count(kBox, kContentChanged), 1);
  window.Key(GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_EQ(Content(box), "");
  window.Key(GDK_KEY_z, GDK_CONTROL_MASK);  // nothing left to undo
  EXPECT_EQ(window.Count(kBox, kContentChanged), 2);
}

INSTANTIATE_TEST_SUITE_P(Both, EditBoxShapes,
                         ::testing::Values(Shape{"SingleLine", false},
                                           Shape{"MultiLine", true}),
                         [](const auto& info) { return info.param.name; });

TEST(EditBoxFilter, IntegerModeDropsTypedCharactersButNotPastedOnes) {
  TestWindow window;
  Unit& box = window.Add(EditBoxSettings({10, 10, 104, 32}, true, 3), kBox);
  ASSERT_TRUE(window.Show());
  window.Focus(box);
  window.events.clear();

  window.Type("a1.+b-5 x");
  EXPECT_EQ(Content(box), "1-5");
  EXPECT_EQ(window.Count(kBox, kContentChanged),
            3);  // refused keys raise nothing

  SetClipboard("2e3");
  window.Key(GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(testing::WaitUntil([&] { return Content(box) == "1-52e3"; }));
}

// Text that the input method commits while a key is handled counts as typed.
// GTK's own input method enters U+5341 (a CJK numeral) by Ctrl+Shift+U, its
// hex digits and Enter; the digits and Enter all pass the key filter.
TEST(EditBoxFilter, TextCommittedByTheInputMethodIsFilteredToo) {
  TestWindow window;
  Unit& plain = window.Add(EditBoxSettings({10, 10, 104, 32}, true, 0), kOther);
  Unit& digits = window.Add(EditBoxSettings({10, 60, 104, 32}, true, 3), kBox);
  ASSERT_TRUE(window.Show());
  auto enter_numeral = [&](Unit& box) {
    window.Focus(box);
    {
#if defined(__SANITIZE_ADDRESS__)
      // GTK 3's text view loses a font description each time it lays out
      // pre-edit text (add_preedit_attrs in gtktextlayout.c skips an empty
      // run without freeing its copy). Its allocation stack is g_malloc
      // alone, so no suppression can name it: what is allocated while the
      // pre-edit shows is not leak-checked. The commit below still is.
      __lsan::ScopedDisabler gtk_preedit_leaks;
#endif
      window.Key(GDK_KEY_U, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
      window.Type("5341");
      testing::Pump(60);  // the last pre-edit laid out
    }
    window.Key(GDK_KEY_Return);
  };
  enter_numeral(plain);
  ASSERT_EQ(Content(plain), "\xca\xae");  // GBK of U+5341: the commit works
  enter_numeral(digits);
  EXPECT_EQ(Content(digits), "");
  EXPECT_EQ(window.Count(kBox, kContentChanged), 0);
}

TEST(EditBoxMultiLine, EnterInsertsALineBreakReadAsCrLf) {
  TestWindow window;
  Unit& box = window.Add(EditBoxSettings({10, 10, 104, 60}, true, 3), kBox);
  Unit& line =
      window.Add(EditBoxSettings({10, 100, 200, 32}, false, 0), kOther);
  ASSERT_TRUE(window.Show());
  window.Focus(box);
  window.Type("250");
  window.Key(GDK_KEY_Return);
  window.Type("9");
  EXPECT_EQ(Content(box), "250\r\n9");

  box.Write(kContent, std::string("1\r\n2"));
  EXPECT_EQ(Content(box), "1\r\n2");

  window.Focus(line);
  window.Type("a");
  window.Key(GDK_KEY_Return);
  EXPECT_EQ(Content(line), "a");
}

TEST(EditBoxFocus, LostFocusComesBeforeTheNextBoxGotFocus) {
  TestWindow window;
  Unit& first = window.Add(EditBoxSettings({10, 10, 200, 32}, false, 0), kBox);
  Unit& second =
      window.Add(EditBoxSettings({10, 60, 200, 32}, false, 0), kOther);
  ASSERT_TRUE(window.Show());
  window.Focus(first);
  window.events.clear();
  window.Focus(second);
  ASSERT_EQ(window.events.size(), 2u);
  EXPECT_EQ(window.events[0].unit, kBox);
  EXPECT_EQ(window.events[0].event, kLostFocus);
  EXPECT_EQ(window.events[1].unit, kOther);
  EXPECT_EQ(window.events[1].event, kGotFocus);
  (void)second;
}

// The text line of a single-line box sits centred at its natural height; a
// click on the band above or below it does not focus the box.
TEST(EditBoxFocus, ClickOnTheBorderBandDoesNotFocus) {
  TestWindow window;
  Unit& box = window.Add(EditBoxSettings({10, 10, 376, 32}, false, 0), kBox);
  ASSERT_TRUE(window.Show());
  Gtk::Widget* line = box.focus_widget();
  const int line_height = line->get_allocated_height();
  EXPECT_LT(line_height, 32 - 4);
  const int line_top = line->get_allocation().get_y() - 10;
  EXPECT_NEAR(line_top + line_height / 2.0, 16, 1.5);

  window.Click(100, 10 + 2);  // within the band above the line
  EXPECT_FALSE(line->has_focus());
  EXPECT_EQ(window.Count(kBox, kGotFocus), 0);
  window.Click(100, 10 + 16);
  EXPECT_TRUE(line->has_focus());
  EXPECT_EQ(window.Count(kBox, kGotFocus), 1);
  window.Click(120, 10 + 16);  // already focused: nothing more
  EXPECT_EQ(window.Count(kBox, kGotFocus), 1);
}

}  // namespace
}  // namespace units
