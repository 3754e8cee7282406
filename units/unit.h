// The unit system: numbered properties, numbered events and the interface
// that every unit kind (edit box, button, timer, web view) answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace Gtk {
class Widget;
}

namespace units {

// A property value. Texts are GBK bytes; an absent text is the empty string.
using Value = std::variant<std::int32_t, bool, std::string>;

// Properties 0 to 7 are common to every kind; a kind's own start at 8.
enum CommonProperty : int {
  kLeft = 0,
  kTop = 1,
  kWidth = 2,
  kHeight = 3,
  kTag = 4,
  kVisible = 5,
  kDisable = 6,
  kMousePointer = 7,
};

enum WindowProperty : int { kTitle = 8 };
enum EditBoxProperty : int { kContent = 8 };
enum TimerProperty : int { kPeriod = 8 };
enum HtmlViewerProperty : int {
  kFontSize = 8,
  kOffline = 9,
  kSilent = 10,
  kUrl = 11,
  kStatusText = 12,
  kCaption = 13,
  kPreviewInDesignMode = 14,
};

// A kind's own events count from 0, so each kind numbers them in an enum of
// its own; those common to visible kinds are negative.
enum CommonEvent : int { kGotFocus = -7, kLostFocus = -8 };
enum WindowEvent : int { kCreated = 0 };
enum EditBoxEvent : int { kContentChanged = 0 };
enum ButtonEvent : int { kClicked = 0 };
enum TimerEvent : int { kTick = 0 };

enum class Kind { kWindow, kEditBox, kButton, kTimer, kHtmlViewer };

// How a unit raises an event: the window binds its own identity and the
// unit's into this, and the call runs the bound handler before returning.
using RaiseEvent = std::function<void(int event)>;

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Everything a kind needs to create one unit. Settings that a kind does not
// have are ignored by it.
struct UnitSettings {
  Kind kind = Kind::kTimer;
  // GBK: what a screen reader calls a unit that has no caption of its own.
  std::string label = {};
  Rect rect;
  // GBK: edit box content, button caption, web view url. "= {}" lets the
  // layout's designated initialisers leave it out without a warning.
  std::string text = {};
  bool visible = true;
  bool enabled = true;
  bool takes_focus = true;
  // EditBox
  bool multi_line = false;
  int input_mode = 0;  // 0 normal, 3 integer text
  // Timer
  std::int32_t period = 0;
  // HtmlViewer
  std::int32_t font_size = 2;
  bool offline = false;
  bool silent = false;
};

class Unit {
 public:
  Unit() = default;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  virtual ~Unit() = default;

  // Texts come back as new copies owned by the caller.
  virtual Value Read(int property) const = 0;
  // An absent text arrives as the empty text.
  virtual void Write(int property, const Value& value) = 0;

  // The outermost widget, placed into the window at the unit's rectangle;
  // null for a unit without a shape (a timer).
  virtual Gtk::Widget* widget() { return nullptr; }
  // The widget that takes the keyboard focus when the focus moves to the
  // unit; null when the unit never takes it.
  virtual Gtk::Widget* focus_widget() { return nullptr; }
};

// Helpers for reading a value of the expected type; a value of another type
// reads as 0, false or the empty text.
std::int32_t AsInteger(const Value& value);
bool AsBoolean(const Value& value);
std::string AsText(const Value& value);

}  // namespace units
