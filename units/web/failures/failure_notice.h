// The program's notice over the bottom edge of the web view.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <sigc++/connection.h>

#include <string>

namespace units::web {

// - A layer of the view's overlay, a widget of the program's own: the page
//   can neither see, style nor remove it. It lies along the bottom edge of
//   the view (the top edge lies above the window), as tall as its text at
//   the view's width and no taller, and takes no part in the focus chain.
//   The page above it takes the reader's clicks as ever.
// - It covers no more than a third of the view: a longer text is cut after
//   the last whole line that fits, and its first line is always in sight.
// - Show(text) shows `text` (UTF-8), or puts it in place of the text shown.
//   Its accessible is a notification named by the text: a screen reader
//   hears it when it appears and when the text changes, never when the same
//   text is shown again.
// - Hide(gone) takes it away; a non-empty `gone` (UTF-8) is what a screen
//   reader hears as it goes.
class FailureNotice {
 public:
  explicit FailureNotice(Gtk::Overlay& layers);
  ~FailureNotice();
  FailureNotice(const FailureNotice&) = delete;
  FailureNotice& operator=(const FailureNotice&) = delete;

  void Show(const std::string& text);
  void Hide(const std::string& gone = {});
  bool shown() const { return shown_; }
  // What it shows.
  std::string text() const { return label_.get_text(); }

 private:
  void SetAccessibleName(const std::string& utf8);
  bool Place(Gtk::Widget* widget, Gdk::Rectangle& allocation);
  int LinesHeight(int width, int most);

  Gtk::Overlay& layers_;
  Gtk::EventBox box_;
  Gtk::Label label_;
  bool shown_ = false;
  sigc::connection position_;
};

}  // namespace units::web
