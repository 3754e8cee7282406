#include "app/size_keeper.h"

#include <gdkmm/window.h>
#include <glibmm/main.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace app {
namespace {

struct Frame {
  int dx;  // left + right
  int dy;  // top + bottom
};

// The frame the manager announces on `window`, in GDK's units, if any.
std::optional<Frame> AnnouncedFrame(GdkWindow* window) {
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window,
                        gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4,
                        FALSE, &type, &format, &length, &data))
    return std::nullopt;
  std::optional<Frame> frame;
  // Asked in bytes of the wire; format 32 comes as C longs: left, right,
  // top, bottom.
  if (format == 32 && length == 4 * static_cast<gint>(sizeof(long))) {
    const auto* side = reinterpret_cast<const long*>(data);
    const int scale = gdk_window_get_scale_factor(window);
    const auto whole = [scale](long a, long b) {
      return a < 0 || b < 0 ? -1 : static_cast<int>((a + b) / scale);
    };
    frame = Frame{whole(side[0], side[1]), whole(side[2], side[3])};
    if (frame->dx < 0 || frame->dy < 0) frame.reset();
  }
  g_free(data);
  return frame;
}

}  // namespace

SizeKeeper::SizeKeeper(Gtk::Window& window, Gtk::Widget& client, Size outer,
                       Size reach, std::function<void()> place)
    : window_(window),
      client_(client),
      outer_(outer),
      reach_(reach),
      place_(std::move(place)) {
  // With no frame known the client area is the outer size.
  client_.set_size_request(ClientSize().width, ClientSize().height);
}

SizeKeeper::Size SizeKeeper::ClientSize() const {
  return {std::max(outer_.width - frame_dx_, reach_.width),
          std::max(outer_.height - frame_dy_, reach_.height)};
}

SizeKeeper::~SizeKeeper() { restore_.disconnect(); }

void SizeKeeper::Stop() {
  stopped_ = true;
  restore_.disconnect();
}

void SizeKeeper::OnConfigure(const GdkEventConfigure& event) {
  const Size own = ClientSize();
  at_own_size_ = event.width == own.width && event.height == own.height;
  if (!at_own_size_) {
    RestoreSoon();
    return;
  }
  restores_ = 0;
  TakeFrame();
}

void SizeKeeper::OnProperty(const GdkEventProperty& event) {
  // Some managers announce the frame after the window's last configure.
  if (event.atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS") &&
      at_own_size_)
    TakeFrame();
}

void SizeKeeper::TakeFrame() {
  auto window = window_.get_window();
  if (!window) return;
  std::optional<Frame> frame = AnnouncedFrame(window->gobj());
  if (!frame || (frame->dx == frame_dx_ && frame->dy == frame_dy_)) return;
  frame_dx_ = frame->dx;
  frame_dy_ = frame->dy;
  client_.set_size_request(ClientSize().width, ClientSize().height);
  // Only the first frame re-centres; later the window stays put.
  if (!std::exchange(framed_, true)) place_();
}

void SizeKeeper::OnWindowState(const GdkEventWindowState& event) {
  constexpr auto kStretched =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if (event.changed_mask & kStretched) leaving_state_ = false;
  if (event.new_window_state & kStretched) RestoreSoon();
}

void SizeKeeper::RestoreSoon() {
  if (restore_.connected() || stopped_) return;
  restore_ = Glib::signal_timeout().connect(
      [this] {
        Restore();
        return false;
      },
      kRestoreDelay.count());
}

void SizeKeeper::Restore() {
  auto window = window_.get_window();
  if (!window || stopped_) return;
  const Gdk::WindowState state = window->get_state();
  const auto in = [&](Gdk::WindowState s) {
    return (state & s) != Gdk::WindowState();
  };
  if (in(Gdk::WINDOW_STATE_ICONIFIED)) return;
  // Leaving the state lets the manager put the frame back where it was.
  // Asked once: its answer is a state change.
  if (in(Gdk::WINDOW_STATE_FULLSCREEN | Gdk::WINDOW_STATE_MAXIMIZED)) {
    if (std::exchange(leaving_state_, true)) return;
    if (in(Gdk::WINDOW_STATE_FULLSCREEN))
      window_.unfullscreen();
    else
      window_.unmaximize();
    return;
  }
  if (restores_ >= kMaxRestores) return;
  const auto [width, height] = ClientSize();
  // GTK keeps a fixed-size window at whatever size the manager imposed, so
  // the X window is resized itself; the frame's top-left corner stays.
  if (window->get_width() != width || window->get_height() != height) {
    ++restores_;
    window->resize(width, height);
  }
}

}  // namespace app
