/*
 * Builds a GTK button around a label of its own and turns the toolkit's click and focus signals
 * into calls of raise_. Key events reach PushButton first, which swallows the Enter keys and
 * leaves the rest, Space included, to Gtk::Button. The caption is set once, from the settings;
 * Read and Write ignore their arguments.
 */
#include "units/button.h"

#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>

#include <utility>

#include "units/text_codec.h"

namespace units {
namespace {

bool IsEnter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter ||
         keyval == GDK_KEY_ISO_Enter;
}

}  // namespace

// GTK activates a focused button on Enter; ours only on a click or Space.
bool Button::PushButton::on_key_press_event(GdkEventKey* event) {
  // Consumed here: left unhandled, the window would activate the focused
  // widget on Enter.
  if (IsEnter(event->keyval)) return true;
  return Gtk::Button::on_key_press_event(event);
}

bool Button::PushButton::on_key_release_event(GdkEventKey* event) {
  if (IsEnter(event->keyval)) return true;
  return Gtk::Button::on_key_release_event(event);
}

Button::Button(const UnitSettings& settings, RaiseEvent raise)
    : raise_(std::move(raise)) {
  button_.get_style_context()->add_class("autorefresh-button");
  // The settings hold GBK, while GTK takes UTF-8.
  caption_.set_text(GbkToUtf8(settings.text));
  caption_.set_line_wrap(true);
  // Breaks between words where it can, and inside a word too wide for the line.
  caption_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  caption_.set_justify(Gtk::JUSTIFY_CENTER);
  caption_.set_halign(Gtk::ALIGN_CENTER);
  caption_.set_valign(Gtk::ALIGN_CENTER);
  // An underscore in the caption is shown as it is, not taken as a mnemonic mark.
  caption_.set_use_underline(false);
  caption_.show();
  button_.add(caption_);
  button_.set_can_focus(settings.takes_focus);
  button_.set_can_default(false);
  button_.get_accessible()->set_name(caption_.get_text());
  button_.signal_clicked().connect([this] {
    if (raise_) raise_(kClicked);
  });
  button_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    if (raise_) raise_(kGotFocus);
    // False leaves the event unclaimed: the handler only observes the focus change.
    return false;
  });
  button_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    if (raise_) raise_(kLostFocus);
    return false;
  });
}

Value Button::Read(int) const { return std::int32_t{0}; }

void Button::Write(int, const Value&) {}

}  // namespace units
