#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace wendro::gtk {

// A new reference to the application's 32 x 32 icon.
GdkPixbuf* app_icon_pixbuf();

}  // namespace wendro::gtk
