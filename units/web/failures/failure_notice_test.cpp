// The program's notice on its own, in an overlay over a stand-in for the
// view: where it lies, how tall it is, and what a screen reader is told.
#include "units/web/failures/failure_notice.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <string>

#include "tests/support/main_loop.h"

namespace units::web {
namespace {

using testsupport::PumpUntil;

// The overlay's own placing would make a wrapping text's layer as tall as
// the text at one character a line, over the whole view; the notice lies
// along the view's bottom edge, as wide as the view and as tall as its text
// there, and never taller than the view.
TEST(FailureNoticeTest, LiesAlongTheBottomAsTallAsItsText) {
  Gtk::Window window;
  Gtk::Overlay layers;
  Gtk::DrawingArea view;
  view.set_size_request(400, 300);
  layers.add(view);
  window.add(layers);
  FailureNotice notice(layers);
  window.show_all();
  ASSERT_TRUE(PumpUntil([&] { return view.get_mapped(); }));
  EXPECT_FALSE(notice.shown());

  const struct {
    const char* name;
    std::string text;
    bool fits;  // shorter than the view
  } cases[] = {
      {"one line", "refresh failed", true},
      {"wrapping", std::string(600, 'x'), true},
      {"longer than the view", std::string(3000, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notice.Show(c.text);
    EXPECT_TRUE(notice.shown());
    EXPECT_EQ(notice.text(), c.text);
    Gtk::Widget* box = nullptr;
    for (Gtk::Widget* child : layers.get_children())
      if (child != &view) box = child;
    ASSERT_NE(box, nullptr);
    int minimum = 0;
    int natural = 0;
    box->get_preferred_height_for_width(400, minimum, natural);
    const int expected = std::min(natural, 300);
    ASSERT_TRUE(PumpUntil([&] {
      return box->get_mapped() && box->get_allocated_height() == expected;
    })) << "height "
        << box->get_allocated_height() << ", text's " << natural;
    // Each layer lies in a window of its own: its place is that window's.
    int x = -1;
    int y = -1;
    ASSERT_TRUE(box->translate_coordinates(layers, 0, 0, x, y));
    const int height = box->get_allocated_height();
    EXPECT_EQ(x, 0);
    EXPECT_EQ(box->get_allocated_width(), 400);
    EXPECT_EQ(y + height, 300) << y;
    EXPECT_EQ(height < 300, c.fits) << height;

    AtkObject* heard = box->get_accessible()->gobj();
    EXPECT_EQ(atk_object_get_role(heard), ATK_ROLE_NOTIFICATION);
    EXPECT_EQ(std::string(atk_object_get_name(heard)), c.text);
  }

  notice.Hide("back");
  EXPECT_FALSE(notice.shown());
  Gtk::Widget* box = nullptr;
  for (Gtk::Widget* child : layers.get_children())
    if (child != &view) box = child;
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return !box->get_mapped(); }));
  EXPECT_EQ(std::string(atk_object_get_name(box->get_accessible()->gobj())),
            "back");
}

}  // namespace
}  // namespace units::web
