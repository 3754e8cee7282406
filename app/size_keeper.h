// The main window's one outer size, kept under the window managers it meets.
#pragma once

#include <gdk/gdk.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace app {

// Keeps a fixed-size top-level at `width` x `height` with its frame, the
// client area being what the frame leaves. The managers named are those
// each rule was seen with; each case of the window-manager test
// (tests/e2e/window_managers_e2e_test.cpp) proves one rule under one of
// them: WindowManagers/FixedSize.ComesBack...Manager/<manager>_<action>.
// - A frame the manager announces (_NET_FRAME_EXTENTS; icewm 3.3, fluxbox
//   1.3, openbox 3.6, xfwm4 4.18, metacity 3.46, mutter 43) comes out of
//   the client: the client becomes the outer size less the frame, but never
//   smaller than `reach`, where the units end (mutter's 37-pixel caption bar
//   would cut 3 pixels off the buttons: there the outer size grows
//   instead). The window is placed again once, when the first frame is
//   known (`place`). Only a
//   frame around the window at its own size counts: a maximised or
//   full-screen window may have none, and its new state can come after its
//   new size.
// - A frame nobody announces is not guessed at from window sizes: the
//   client keeps the outer size. Under weston 10 and sway 1.7 (Xwayland
//   22) the compositor draws a frame the X side cannot measure (weston's
//   frame window holds a shadow besides: the weston_ cases), and a manager
//   that sizes the window before mapping it can make the X server's size
//   differ from GDK's for a while (a test-made one:
//   TestMade.ManagerGets...Units/ResizesBeforeMapping).
// - A size imposed from outside (icewm and fluxbox ignore a fixed window's
//   size hints: the _Resize cases) is put back kRestoreDelay later, where
//   the frame stands, at most kMaxRestores times in a row without the size
//   coming back; a manager that insists is given up on, not fought in a
//   loop (TestMade.ManagerGets...Units/RefusesTheSize). Back at its size, the
//   count starts again (the _ResizeAgain cases).
// - Maximised or full-screen (fluxbox maximises it; all but metacity make
//   it full-screen: the _Maximise, _MaximiseKey and _FullScreen cases), the
//   state is left, asked once, and the manager puts the frame back.
// - Minimised or shaded, it is left alone (_Minimise, _Shade).
class SizeKeeper {
 public:
  // A manager sends a new size and a new state separately: acting on the
  // settled state after this wait asks back once, not once per event.
  static constexpr std::chrono::milliseconds kRestoreDelay{50};
  static constexpr int kMaxRestores = 3;

  struct Size {
    int width;
    int height;
  };

  SizeKeeper(Gtk::Window& window, Gtk::Widget& client, Size outer, Size reach,
             std::function<void()> place);
  ~SizeKeeper();
  SizeKeeper(const SizeKeeper&) = delete;
  SizeKeeper& operator=(const SizeKeeper&) = delete;

  // The window's own events, after GTK has taken them.
  void OnConfigure(const GdkEventConfigure& event);
  void OnWindowState(const GdkEventWindowState& event);
  void OnProperty(const GdkEventProperty& event);
  // The window is closing: nothing more is asked of the manager.
  void Stop();

 private:
  Size ClientSize() const;
  void TakeFrame();
  void RestoreSoon();
  void Restore();

  Gtk::Window& window_;
  Gtk::Widget& client_;
  const Size outer_;
  const Size reach_;
  std::function<void()> place_;
  int frame_dx_ = 0;  // frame extents applied so far
  int frame_dy_ = 0;
  bool framed_ = false;  // frame extents seen once
  bool at_own_size_ = false;
  bool stopped_ = false;
  sigc::connection restore_;
  int restores_ = 0;            // in a row without the size coming back
  bool leaving_state_ = false;  // asked to leave maximised or full-screen
};

}  // namespace app
