// The program's notice on its own, in an overlay over a stand-in for the
// view: where it lies, how tall it is, and what a screen reader is told.
#include "units/web/failures/failure_notice.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/main_loop.h"
#include "tests/support/self_signed.h"
#include "units/gobject.h"
#include "units/web/failures/failure_text.h"

namespace units::web {
namespace {

using testsupport::PumpUntil;

// The overlay's own placing would make a wrapping text's layer as tall as
// the text at one character a line, over the whole view; the notice lies
// along the view's bottom edge, as wide as the view and as tall as its text
// there, but never taller than a third of the view: a longer text is cut
// after a whole line, with its first line in sight.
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
    bool fits;  // no taller than a third of the view
  } cases[] = {
      {"one line", "refresh failed", true},
      {"wrapping", std::string(120, 'x'), true},
      {"longer than a third", std::string(600, 'x'), false},
      {"longer than the view", std::string(3000, 'x'), false},
      {"lines of their own", "first line\n" + std::string(40, '\n') + "last",
       false},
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
    auto* label =
        dynamic_cast<Gtk::Label*>(static_cast<Gtk::Bin*>(box)->get_child());
    ASSERT_NE(label, nullptr);
    int minimum = 0;
    int natural = 0;
    box->get_preferred_height_for_width(400, minimum, natural);
    // One line of the text's font, and the label's margins.
    int line_width = 0;
    int line = 0;
    label->create_pango_layout("x")->get_pixel_size(line_width, line);
    const int margins = label->get_margin_top() + label->get_margin_bottom();
    ASSERT_TRUE(PumpUntil([&] {
      const int height = box->get_allocated_height();
      return box->get_mapped() &&
             (c.fits ? height == natural
                     : height <= 100 && height > 100 - line);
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
    EXPECT_EQ(height < natural, !c.fits) << height;
    // Cut after a whole line: what shows is whole lines and the margins.
    EXPECT_EQ((height - margins) % line, 0) << height << " " << line;
    // The text starts at the top, its first line in sight.
    int text_x = 0;
    int text_y = -1;
    label->get_layout_offsets(text_x, text_y);
    EXPECT_EQ(text_y, label->get_margin_top());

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

// A certificate turned down on a refresh, with names made to hide the
// notice's first line or to mislead: 60 KB of names, bidirectional
// controls, a line separator. The notice keeps to a third of the view and
// begins with what failed and since when; the names are cut and cleaned.
TEST(FailureNoticeTest, HostileCertificateNamesKeepTheFirstLineInSight) {
  Gtk::Window window;
  Gtk::Overlay layers;
  Gtk::DrawingArea view;
  view.set_size_request(736, 392);
  layers.add(view);
  window.add(layers);
  FailureNotice notice(layers);
  window.show_all();
  ASSERT_TRUE(PumpUntil([&] { return view.get_mapped(); }));

  const testsupport::SelfSigned made =
      testsupport::MakeSelfSigned({{"CN", "\u202egpj.exe\u2028\u2066next line"},
                                   {"name", std::string(30000, 'N')},
                                   {"name", std::string(30000, 'M')}});
  GObjectPtr<GTlsCertificate> certificate(
      g_tls_certificate_new_from_pem(made.pem.c_str(), -1, nullptr));
  ASSERT_TRUE(certificate);
  const Failure failure =
      DescribeCertificate(certificate.get(), G_TLS_CERTIFICATE_UNKNOWN_CA);
  const std::string text = NoticeText(failure, "https://127.0.0.1:8443/board",
                                      "10:00:00", "09:59:58");
  const auto start = std::chrono::steady_clock::now();
  notice.Show(text);
  Gtk::Widget* box = nullptr;
  for (Gtk::Widget* child : layers.get_children())
    if (child != &view) box = child;
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] { return box->get_mapped() && box->get_allocated_height() > 1; }));
  std::printf("shown and placed in %.0f ms, %d px of the view's 392\n",
              std::chrono::duration<double, std::milli>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              box->get_allocated_height());

  EXPECT_LE(box->get_allocated_height(), 392 / 3);
  int x = -1;
  int y = -1;
  ASSERT_TRUE(box->translate_coordinates(layers, 0, 0, x, y));
  EXPECT_EQ(y + box->get_allocated_height(), 392);
  // What failed and since when, first.
  EXPECT_TRUE(text.starts_with(
      "服务器的证书未通过验证，自 10:00:00 起刷新失败，仍显示 09:59:58 "
      "载入的页面。"))
      << text;
  for (const char* hidden : {"\u202e", "\u2028", "\u2066"})
    EXPECT_EQ(notice.text().find(hidden), std::string::npos) << hidden;
  EXPECT_NE(notice.text().find("gpj.exe next line"), std::string::npos);
  // Two names of kLongestShown characters and the words, not 60 KB each.
  EXPECT_LT(g_utf8_strlen(notice.text().c_str(), -1), 1500);
}

}  // namespace
}  // namespace units::web
