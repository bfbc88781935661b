// The status-area icon (status-notifier protocol through appindicator) with its menu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace wendro::gtk {

struct TrayItem {
  std::string id;
  std::string text;
  std::function<void()> on_activate;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  GdkPixbuf* icon = nullptr;  // borrowed; written to a private file the indicator can show
  std::string icon_dir;       // owner-only folder for that file
  std::vector<TrayItem> items;
  std::string secondary_item;  // item run on a middle click (a left click opens the menu)
};

class Tray {
 public:
  virtual ~Tray() = default;
};

// An error text in `error` and nullptr when the icon cannot be made.
std::unique_ptr<Tray> create_tray(const TrayOptions& options, std::string& error);

}  // namespace wendro::gtk
