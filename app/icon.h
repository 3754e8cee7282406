#pragma once

#include <gdkmm/pixbuf.h>

namespace app {

// The application icon, from the PNG built into the program; null if it
// cannot be decoded.
Glib::RefPtr<Gdk::Pixbuf> LoadAppIcon();

}  // namespace app
