// The edit box unit: a single-line entry or a multi-line text view inside a
// sunken white border.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <memory>
#include <string>
#include <vector>

#include "units/unit.h"

namespace units {

// Whether a typed character passes the box's input filter. Characters below
// 32 (Backspace, Enter, control shortcuts) always pass.
bool PassesInputFilter(int input_mode, gunichar c);

class EditBox : public Unit {
 public:
  EditBox(const UnitSettings& settings, RaiseEvent raise);
  ~EditBox() override;

  // Content reads as GBK; each line break of a multi-line box as CR LF.
  Value Read(int property) const override;
  // A Content write raises ContentChanged exactly once, after the new text
  // is in place, whether or not it differs from the text shown.
  void Write(int property, const Value& value) override;

  Gtk::Widget* widget() override { return &border_; }
  Gtk::Widget* focus_widget() override { return editor_; }

 private:
  // The toolkit's editor, which hands its key presses to the box.
  template <typename Widget>
  class Editor;

  // The constructor's steps: one of the two editors with its change
  // signals, then what both have.
  void BuildTextView();
  void BuildTextLine();
  void ConnectPaste();
  void SetUpFocus(const UnitSettings& settings);

  std::string ControlText() const;  // UTF-8, line breaks as '\n'
  void SetControlText(const std::string& utf8);
  // A key press that reached the focused editor; true when the box used it.
  bool OnEditorKey(GdkEventKey* event);
  // The editors' C signals.
  void OnBufferInsertText(GtkTextBuffer* buffer, GtkTextIter* at, gchar* text,
                          gint length);
  void OnLineInsertText(GtkEditable* line, gchar* text, gint length,
                        gint* position);
  void OnPasteStarted(GtkWidget* editor);
  void OnPasteEnded(GtkWidget* editor);
  // Stops the insertion of typed text that the filter refuses in part and
  // hands `insert` the part that passes.
  template <typename Insert>
  void FilterTyped(gpointer editor, const char* text, int length,
                   const Insert& insert);
  // Called once for every user edit that changed the text.
  void OnUserEdit();
  void Undo();
  bool Typing() const { return in_key_press_ && pasting_depth_ == 0; }

  int input_mode_;
  bool multi_line_;
  RaiseEvent raise_;
  bool writing_ = false;       // set during a Content write: the control's own
                               // change notifications are ignored then
  bool in_key_press_ = false;  // the editor is handling a key press; text it
                               // inserts now was typed, not pasted
  int pasting_depth_ = 0;
  int user_action_depth_ = 0;
  bool changed_in_action_ = false;
  std::string shown_;                 // UTF-8 text after the last change
  std::vector<std::string> history_;  // texts before each user edit

  Gtk::Box border_;
  Gtk::ScrolledWindow scroller_;
  std::unique_ptr<Editor<Gtk::Entry>> line_;
  std::unique_ptr<Editor<Gtk::TextView>> text_;
  Gtk::Widget* editor_ = nullptr;
};

}  // namespace units
