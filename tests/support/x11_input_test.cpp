// The X11 queries, input and clipboard helpers, checked against GTK
// windows of this process on the private Xvfb that test_main_xvfb starts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/fixed.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/clipboard.h"
#include "tests/support/input.h"
#include "tests/support/main_loop.h"
#include "tests/support/x11_query.h"

namespace testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs xdotool while the main loop keeps going, as an in-process test must.
testing::AssertionResult Xdotool(std::vector<std::string> args) {
  // StartXdotool() hands over a child process that runs beside this one; the result below is read
  // from it once it has ended.
  std::unique_ptr<ChildProcess> tool = StartXdotool(std::move(args));
  if (!PumpUntil([&] { return !tool->Running(); }, seconds(20))) {
    return testing::AssertionFailure() << "xdotool did not finish";
  }
  // status() is dereferenced only here, after Running() has turned false; the timeout branch above
  // must return first.
  if (!tool->status()->Succeeded()) {
    return testing::AssertionFailure()
           << "xdotool: " << *tool->status() << " " << tool->Stderr();
  }
  return testing::AssertionSuccess();
}

// The fixture reads through an XConnection of its own, separate from GDK's, so the answers come
// from the X server and not from GTK's own state. A test must call ShowWindow() before it uses
// xid_, which is 0 until then.
class X11Helpers : public testing::Test {
 protected:
  // A fixed-size window at (100, 50), 300 x 200, without maximise.
  void ShowWindow(const std::string& title) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_title(title);
    window_->set_default_size(300, 200);
    // GTK then publishes equal minimum and maximum sizes, which the NormalHints() checks below
    // expect as 300 x 200.
    window_->set_resizable(false);
    window_->move(100, 50);
    entry_.set_size_request(200, 30);
    button_.set_size_request(80, 30);
    fixed_.put(entry_, 10, 10);
    fixed_.put(button_, 10, 60);
    window_->add(fixed_);
    // set_functions() needs the GdkWindow, which exists only once the widget is realized. Doing
    // this before show_all() has the Motif hints in place when the window is mapped.
    gtk_widget_realize(GTK_WIDGET(window_->gobj()));
    window_->get_window()->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_MINIMIZE |
                                         Gdk::FUNC_CLOSE);
    window_->show_all();
    window_->present();
    std::vector<XWindowId> windows;
    // The window gets mapped only while the main loop runs, so the query is repeated between its
    // turns.
    ASSERT_TRUE(PumpUntil([&] {
      windows = x_.WindowsOfPid(getpid());
      return !windows.empty();
    }));
    ASSERT_EQ(windows.size(), 1u);
    xid_ = windows[0];
  }

  void TearDown() override {
    if (window_) window_->hide();
    // The condition never holds, so this runs the main loop for the full 20 ms and lets GTK act on
    // the hide before the members are destroyed.
    PumpUntil([] { return false; }, milliseconds(20));
  }

  XConnection x_;
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Fixed fixed_;
  Gtk::Entry entry_;
  Gtk::Button button_{"OK"};
  XWindowId xid_ = 0;
};

TEST_F(X11Helpers, ScreenIsThePrivateXvfb) {
  EXPECT_EQ(x_.screen_width(), 1024);
  EXPECT_EQ(x_.screen_height(), 768);
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
}

TEST_F(X11Helpers, ReadsWhatAWindowManagerSees) {
  ShowWindow("第五课 1 ü");
  // Another pid must give an empty list even while a viewable window is up, which shows that the
  // pid is compared.
  EXPECT_TRUE(x_.WindowsOfPid(getpid() + 100000).empty());
  EXPECT_EQ(x_.WindowPid(xid_), getpid());

  EXPECT_EQ(x_.Caption(xid_), "第五课 1 ü");
  std::optional<WmClass> klass = x_.Class(xid_);
  ASSERT_TRUE(klass);
  // GDK takes the instance name from the program name that main() sets before it initialises GTK,
  // and the class is the same name with its first letter in upper case.
  EXPECT_EQ(klass->instance, "autorefresh-test");
  EXPECT_EQ(klass->klass, "Autorefresh-test");

  EXPECT_EQ(x_.OuterGeometry(xid_), (Geometry{100, 50, 300, 200}));
  std::optional<SizeHints> hints = x_.NormalHints(xid_);
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->min_size, std::make_pair(300, 200));
  EXPECT_EQ(hints->max_size, std::make_pair(300, 200));

  std::optional<MotifHints> motif = x_.Motif(xid_);
  ASSERT_TRUE(motif);
  // ShowWindow() names move, minimise and close, so maximise and resize must be reported as not
  // allowed.
  EXPECT_FALSE(motif->AllowsFunction(MotifHints::kFuncMaximize));
  EXPECT_FALSE(motif->AllowsFunction(MotifHints::kFuncResize));
  EXPECT_TRUE(motif->AllowsFunction(MotifHints::kFuncClose));
  EXPECT_TRUE(motif->AllowsFunction(MotifHints::kFuncMinimize));

  EXPECT_TRUE(x_.WaitForFocusWithin(xid_, seconds(5)));

  window_->set_title("renamed");
  std::optional<std::string> caption;
  // The new title reaches the server only as the main loop runs. A caption that is nullopt
  // compares unequal, so polling goes on.
  ASSERT_TRUE(PumpUntil([&] {
    caption = x_.Caption(xid_);
    return caption == "renamed";
  }));

  window_->hide();
  EXPECT_TRUE(PumpUntil([&] { return x_.WindowsOfPid(getpid()).empty(); }));
  // Hiding unmaps the window without destroying it: it leaves WindowsOfPid(), which wants viewable
  // windows, but its id stays valid.
  EXPECT_TRUE(x_.Exists(xid_));
  // No window has this id, so the server answers with errors; these must end as false or nullopt
  // and not end the process.
  EXPECT_FALSE(x_.Exists(12345));
  EXPECT_EQ(x_.Caption(12345), std::nullopt);
  EXPECT_EQ(x_.OuterGeometry(12345), std::nullopt);
}

// Each row gives the hints and whether maximise and close are allowed. The last row sets only the
// decorations flag, so its functions field of 0 must be ignored.
TEST(MotifHints, FlagsAndTheAllBit) {
  struct Case {
    MotifHints hints;
    bool maximize;
    bool close;
  };
  const Case cases[] = {
      {{0, 0, 0}, true, true},  // no functions field: everything allowed
      {{MotifHints::kFlagFunctions, MotifHints::kFuncClose, 0}, false, true},
      {{MotifHints::kFlagFunctions,
        MotifHints::kFuncAll | MotifHints::kFuncMaximize, 0},
       false,
       true},
      {{MotifHints::kFlagFunctions, MotifHints::kFuncAll, 0}, true, true},
      {{MotifHints::kFlagDecorations, 0, 0}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hints.AllowsFunction(MotifHints::kFuncMaximize), c.maximize)
        << c.hints.flags << " " << c.hints.functions;
    EXPECT_EQ(c.hints.AllowsFunction(MotifHints::kFuncClose), c.close);
  }
  // Decorations are 1 | 64 = 65: maximise (64) is taken away, while the title (8) is not in 65 and
  // stays.
  MotifHints decor{MotifHints::kFlagDecorations, 0,
                   MotifHints::kDecorAll | MotifHints::kDecorMaximize};
  EXPECT_FALSE(decor.ShowsDecoration(MotifHints::kDecorMaximize));
  EXPECT_TRUE(decor.ShowsDecoration(MotifHints::kDecorTitle));
}

// The blocking helpers: the events wait in this process's X queue until the
// main loop runs, as they wait for a program in another process.
TEST_F(X11Helpers, KeysTypingAndClicksArriveAsRealInput) {
  ShowWindow("input");
  ASSERT_TRUE(x_.WaitForFocusWithin(xid_, seconds(5)));
  int clicks = 0;
  button_.signal_clicked().connect([&] { ++clicks; });

  // This parks the pointer outside the window, which starts at (100, 50), so the click below has
  // to move it.
  ASSERT_TRUE(MovePointer(3, 4));
  EXPECT_EQ(x_.PointerPosition(), std::make_pair(3, 4));
  // In root coordinates this is (100 + 50, 50 + 75) = (150, 125). The button starts at (10, 60)
  // and asks for 80 x 30, so the point lies on it.
  ASSERT_TRUE(ClickAt(x_, xid_, 50, 75));
  EXPECT_EQ(x_.PointerPosition(), std::make_pair(150, 125));
  EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }));
  EXPECT_FALSE(ClickAt(x_, 12345, 1, 1));

  entry_.grab_focus();
  ASSERT_TRUE(TypeText("ab-12 x", 10));
  EXPECT_TRUE(PumpUntil([&] { return entry_.get_text() == "ab-12 x"; }))
      << entry_.get_text();
  // BackSpace removes the "x" and leaves "ab-12 "; Home and z make it "zab-12 ", seven characters
  // with the cursor at 1, so shift+End selects from 1 to 7.
  ASSERT_TRUE(PressKeys({"BackSpace", "Home", "z", "shift+End"}));
  EXPECT_TRUE(PumpUntil([&] {
    int start = 0, end = 0;
    return entry_.get_text() == "zab-12 " &&
           entry_.get_selection_bounds(start, end) && start == 1 && end == 7;
  })) << entry_.get_text();
}

TEST_F(X11Helpers, ClipboardTextPastesIntoAWidget) {
  ShowWindow("paste");
  ASSERT_TRUE(x_.WaitForFocusWithin(xid_, seconds(5)));
  entry_.grab_focus();
  const std::string text = "http://127.0.0.1/页面?x=1";
  {
    // X fetches a selection from its owner at the time of the paste, so the object must live until
    // the entry has the text. The block ends its life before the owner is checked again.
    ClipboardText clipboard(text);
    EXPECT_EQ(ReadClipboard(), text);
    ASSERT_TRUE(Xdotool({"key", "--clearmodifiers", "ctrl+v"}));
    EXPECT_TRUE(PumpUntil([&] { return entry_.get_text() == text; }))
        << entry_.get_text();
  }
  EXPECT_EQ(x_.SelectionOwner("CLIPBOARD"), 0u);
}

}  // namespace
}  // namespace testsupport
