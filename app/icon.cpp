/*
 * Decodes the embedded PNG in memory; on null MainWindow sets no icon.
 */
#include "app/icon.h"

#include <gdkmm/pixbufloader.h>

#include "app/icon_png.h"

namespace app {

Glib::RefPtr<Gdk::Pixbuf> LoadAppIcon() {
  try {
    auto loader = Gdk::PixbufLoader::create("png");
    loader->write(kIconPng, sizeof(kIconPng));
    // Closing ends the data, so a truncated image throws here.
    loader->close();
    return loader->get_pixbuf();
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace app
