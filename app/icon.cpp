#include "app/icon.h"

#include <gdkmm/pixbufloader.h>

#include "app/icon_svg.h"

namespace app {

Glib::RefPtr<Gdk::Pixbuf> LoadAppIcon() {
  try {
    auto loader = Gdk::PixbufLoader::create("svg");
    loader->set_size(64, 64);
    loader->write(reinterpret_cast<const guint8*>(kIconSvg), sizeof(kIconSvg) - 1);
    loader->close();
    return loader->get_pixbuf();
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace app
