/*
 * Builds the status-area icon with libayatana-appindicator. create_tray constructs an
 * IndicatorTray, which copies the menu items. build then writes the optional icon to a PNG,
 * creates the indicator, adds one menu entry per item and marks the indicator active. On failure
 * the partly built tray is destroyed and nullptr is returned.
 */
#include "platform/gtk/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace wendro::gtk {

namespace {

class IndicatorTray final : public Tray {
 public:
  // Copied so that the activate handlers can point into the tray's own items, which are never
  // resized afterwards.
  explicit IndicatorTray(const TrayOptions& options) : items_(options.items) {}

  ~IndicatorTray() override {
    if (indicator_ != nullptr) {
      // Set passive before the last reference goes, which takes the icon off the status area.
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    if (menu_ != nullptr) {
      g_object_unref(menu_);
    }
  }

  bool build(const TrayOptions& options, std::string& error) {
    std::string icon_path;
    if (options.icon != nullptr && !options.icon_dir.empty()) {
      g_mkdir_with_parents(options.icon_dir.c_str(), 0700);
      // For id "main" the file is icon_dir/main-icon.png, in a folder created with owner-only
      // permissions. Without an icon or a folder, the path stays empty.
      icon_path = options.icon_dir + "/" + options.id + "-icon.png";
      GError* err = nullptr;
      if (!gdk_pixbuf_save(options.icon, icon_path.c_str(), "png", &err, nullptr)) {
        error = err != nullptr ? err->message : "cannot write the tray icon";
        g_clear_error(&err);
        return false;
      }
    }
    indicator_ = app_indicator_new(options.id.c_str(), icon_path.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) {
      error = "cannot create the tray icon";
      return false;
    }
    // The status-notifier title is what hosts show on hover.
    app_indicator_set_title(indicator_, options.tooltip.c_str());

    menu_ = GTK_MENU(gtk_menu_new());
    // Takes ownership of the floating menu; the destructor releases it.
    g_object_ref_sink(menu_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(items_[i].text.c_str());
      g_object_set_data_full(G_OBJECT(item), "wendro-tray-id", g_strdup(items_[i].id.c_str()),
                             g_free);
      // A lambda without captures, turned into a plain function pointer by the unary plus.
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* entry = static_cast<TrayItem*>(data);
                         if (entry->on_activate) entry->on_activate();
                       }),
                       &items_[i]);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
      if (items_[i].id == options.secondary_item) {
        app_indicator_set_secondary_activate_target(indicator_, item);
      }
    }
    app_indicator_set_menu(indicator_, menu_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

 private:
  std::vector<TrayItem> items_;  // stable: handlers point into it
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
};

}  // namespace

std::unique_ptr<Tray> create_tray(const TrayOptions& options, std::string& error) {
  auto tray = std::make_unique<IndicatorTray>(options);
  if (!tray->build(options, error)) {
    return nullptr;
  }
  return tray;
}

}  // namespace wendro::gtk
