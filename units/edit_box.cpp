#include "units/edit_box.h"

#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <optional>
#include <utility>

#include "units/gobject.h"
#include "units/text_codec.h"

namespace units {
namespace {

constexpr std::size_t kUndoDepth = 100;

std::string Replace(std::string text, std::string_view from,
                    std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos;
       pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// Keeps only the characters that the filter lets through.
std::string FilterText(int input_mode, std::string_view utf8) {
  std::string kept;
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    if (next == nullptr) next = end;
    if (PassesInputFilter(input_mode, g_utf8_get_char(p))) kept.append(p, next);
    p = next;
  }
  return kept;
}

}  // namespace

bool PassesInputFilter(int input_mode, gunichar c) {
  if (c < 32 || input_mode != 3) return true;
  return (c >= '0' && c <= '9') || c == '-';
}

// The editors hand every key press to the box first, and mark the time in
// which the toolkit handles a key, so that text inserted then (by the input
// method) counts as typed.
template <typename Widget>
class EditBox::Editor : public Widget {
 public:
  explicit Editor(EditBox& box) : box_(box) {}

 protected:
  bool on_key_press_event(GdkEventKey* event) override {
    if (box_.OnEditorKey(event)) return true;
    box_.in_key_press_ = true;
    bool handled = Widget::on_key_press_event(event);
    box_.in_key_press_ = false;
    return handled;
  }

 private:
  EditBox& box_;
};

namespace {

// Typed text that an input method commits goes through the filter too: the
// text that passes when some of `text` does not, else nothing (pasted text
// and text that passes whole go in as they are).
std::optional<std::string> Refused(int input_mode, bool typing,
                                   const char* text, int length) {
  if (input_mode == 0 || !typing) return std::nullopt;
  std::string_view view(text, length < 0 ? std::strlen(text) : length);
  std::string kept = FilterText(input_mode, view);
  if (kept.size() == view.size()) return std::nullopt;
  return kept;
}

}  // namespace

EditBox::EditBox(const UnitSettings& settings, RaiseEvent raise)
    : input_mode_(settings.input_mode),
      multi_line_(settings.multi_line),
      raise_(std::move(raise)),
      border_(Gtk::ORIENTATION_VERTICAL) {
  border_.get_style_context()->add_class("autorefresh-edit");
  shown_ = GbkToUtf8(settings.text);
  if (multi_line_) shown_ = Replace(shown_, "\r\n", "\n");
  if (multi_line_)
    BuildTextView();
  else
    BuildTextLine();
  ConnectPaste();
  SetUpFocus(settings);
  if (multi_line_) scroller_.show();
  editor_->show();
}

void EditBox::BuildTextView() {
  text_ = std::make_unique<Editor<Gtk::TextView>>(*this);
  text_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  text_->set_accepts_tab(false);
  text_->get_buffer()->set_text(shown_);
  text_->get_buffer()->place_cursor(text_->get_buffer()->begin());
  // No scroll bars, yet the view follows the caret as lines are added.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
  scroller_.set_vexpand(true);
  scroller_.add(*text_);
  border_.add(scroller_);
  editor_ = text_.get();

  ConnectSignal<&EditBox::OnBufferInsertText>(text_->get_buffer()->gobj(),
                                              "insert-text", this);
  text_->get_buffer()->signal_begin_user_action().connect(
      [this] { ++user_action_depth_; });
  text_->get_buffer()->signal_end_user_action().connect([this] {
    if (user_action_depth_ > 0) --user_action_depth_;
    if (user_action_depth_ == 0 && std::exchange(changed_in_action_, false))
      OnUserEdit();
  });
  // A paste over a selection is a deletion and an insertion inside one
  // user action: it counts as one edit.
  text_->get_buffer()->signal_changed().connect([this] {
    if (writing_) return;
    if (user_action_depth_ > 0)
      changed_in_action_ = true;
    else
      OnUserEdit();
  });
}

void EditBox::BuildTextLine() {
  line_ = std::make_unique<Editor<Gtk::Entry>>(*this);
  line_->set_has_frame(false);
  line_->set_width_chars(1);
  line_->set_hexpand(true);
  // The text line keeps its natural height, centred; the bands above and
  // below belong to the border and do not take a click.
  line_->set_valign(Gtk::ALIGN_CENTER);
  line_->set_vexpand(true);
  line_->set_text(shown_);
  line_->set_position(0);
  border_.add(*line_);
  editor_ = line_.get();

  ConnectSignal<&EditBox::OnLineInsertText>(line_->gobj(), "insert-text", this);
  line_->signal_changed().connect([this] {
    if (!writing_) OnUserEdit();
  });
}

// A paste that is answered at once arrives inside the key press of Ctrl+V;
// it is still pasted, not typed.
void EditBox::ConnectPaste() {
  ConnectSignal<&EditBox::OnPasteStarted>(editor_->gobj(), "paste-clipboard",
                                          this);
  ConnectSignal<&EditBox::OnPasteEnded>(editor_->gobj(), "paste-clipboard",
                                        this, G_CONNECT_AFTER);
}

void EditBox::SetUpFocus(const UnitSettings& settings) {
  editor_->set_can_focus(settings.takes_focus);
  // The initial text is the box's hint. It is the description from the
  // start, so a screen reader still finds it once focus has emptied the box.
  auto accessible = editor_->get_accessible();
  accessible->set_name(GbkToUtf8(settings.label));
  accessible->set_description(GbkToUtf8(settings.text));
  editor_->signal_focus_in_event().connect([this](GdkEventFocus*) {
    if (raise_) raise_(kGotFocus);
    return false;
  });
  editor_->signal_focus_out_event().connect([this](GdkEventFocus*) {
    if (raise_) raise_(kLostFocus);
    return false;
  });
}

EditBox::~EditBox() {
  if (text_)
    g_signal_handlers_disconnect_by_data(text_->get_buffer()->gobj(), this);
  g_signal_handlers_disconnect_by_data(editor_->gobj(), this);
}

Value EditBox::Read(int property) const {
  if (property != kContent) return std::int32_t{0};
  std::string text = ControlText();
  if (multi_line_) text = Replace(std::move(text), "\n", "\r\n");
  return Utf8ToGbk(text);
}

void EditBox::Write(int property, const Value& value) {
  if (property != kContent) return;
  std::string text = GbkToUtf8(AsText(value));
  if (multi_line_) text = Replace(std::move(text), "\r\n", "\n");
  writing_ = true;
  SetControlText(text);
  writing_ = false;
  shown_ = ControlText();
  history_.clear();
  if (raise_) raise_(kContentChanged);
}

std::string EditBox::ControlText() const {
  if (multi_line_) return text_->get_buffer()->get_text(true);
  return line_->get_text();
}

void EditBox::SetControlText(const std::string& utf8) {
  if (multi_line_)
    text_->get_buffer()->set_text(utf8);
  else
    line_->set_text(utf8);
}

bool EditBox::OnEditorKey(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_CONTROL_MASK &&
      (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z)) {
    Undo();
    return true;
  }
  if (input_mode_ != 0 && (mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
    gunichar c = gdk_keyval_to_unicode(event->keyval);
    if (c >= 32 && c != 0x7F && !PassesInputFilter(input_mode_, c)) return true;
  }
  return false;
}

template <typename Insert>
void EditBox::FilterTyped(gpointer editor, const char* text, int length,
                          const Insert& insert) {
  std::optional<std::string> kept =
      Refused(input_mode_, Typing(), text, length);
  if (!kept) return;
  g_signal_stop_emission_by_name(editor, "insert-text");
  if (kept->empty()) return;
  // Not typed, as far as the filter is concerned: it has passed already.
  const bool typing = std::exchange(in_key_press_, false);
  insert(*kept);
  in_key_press_ = typing;
}

void EditBox::OnBufferInsertText(GtkTextBuffer* buffer, GtkTextIter* at,
                                 gchar* text, gint length) {
  FilterTyped(buffer, text, length, [&](const std::string& kept) {
    gtk_text_buffer_insert(buffer, at, kept.data(), int(kept.size()));
  });
}

void EditBox::OnLineInsertText(GtkEditable* line, gchar* text, gint length,
                               gint* position) {
  FilterTyped(line, text, length, [&](const std::string& kept) {
    gtk_editable_insert_text(line, kept.data(), int(kept.size()), position);
  });
}

void EditBox::OnPasteStarted(GtkWidget*) { ++pasting_depth_; }

void EditBox::OnPasteEnded(GtkWidget*) { --pasting_depth_; }

void EditBox::OnUserEdit() {
  std::string text = ControlText();
  history_.push_back(std::exchange(shown_, std::move(text)));
  if (history_.size() > kUndoDepth) history_.erase(history_.begin());
  if (raise_) raise_(kContentChanged);
}

void EditBox::Undo() {
  if (history_.empty()) return;
  std::string previous = std::move(history_.back());
  history_.pop_back();
  writing_ = true;
  SetControlText(previous);
  if (multi_line_)
    text_->get_buffer()->place_cursor(text_->get_buffer()->end());
  else
    line_->set_position(-1);
  writing_ = false;
  shown_ = std::move(previous);
  if (raise_) raise_(kContentChanged);
}

}  // namespace units
