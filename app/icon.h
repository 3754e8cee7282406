#pragma once

#include <gdkmm/pixbuf.h>

namespace app {

// The application icon, drawn from the SVG built into the program; null
// when the SVG loader is missing.
Glib::RefPtr<Gdk::Pixbuf> LoadAppIcon();

}  // namespace app
