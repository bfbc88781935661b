// The Linux services behind the platform interface: keyring (Secret Service), clipboard,
// opener, notifications and per-user folders.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsecret/secret.h>

#include <cstring>

#include "core/identity.h"
#include "platform/gtk/gtk_platform.h"

namespace wendro::gtk {

namespace {

// Built once as a function-local static, so every libsecret call gets the same lasting address.
// Items are matched on the two string attributes "service" and "account", and the nullptr entry
// ends that list. With SECRET_SCHEMA_NONE the schema name, the bundle id, is matched as well, so
// items of other schemas with the same attributes are not found.
const SecretSchema* secret_schema() {
  static const SecretSchema schema = {identity::kBundleId,
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Frees the GError it is given and returns its message. It returns `fallback` when there is no
// error or no message, so a store that returns FALSE without setting an error reports "keyring
// refused the secret".
std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

class SecretServiceKeyring final : public platform::Keyring {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(secret_schema(), nullptr, &error, "service", service.c_str(),
                                    "account", account.c_str(), nullptr);
    // A failed lookup and a missing item both become nullopt, as the interface asks.
    if (error != nullptr || secret == nullptr) {
      g_clear_error(&error);
      return std::nullopt;
    }
    std::string out(secret);
    // Released with libsecret's own function, which is meant for password memory; the returned
    // std::string is an ordinary copy.
    secret_password_free(secret);
    return out;
  }

  platform::MaybeError set(const std::string& service, const std::string& account,
                           const std::string& value) override {
    GError* error = nullptr;
    // The label shown in keyring managers: for account "main" it is the product name, a space and
    // "main".
    std::string label = std::string(identity::kProductName) + " " + account;
    // Stored in the default collection; an item with the same service and account is updated
    // rather than duplicated.
    gboolean ok = secret_password_store_sync(
        secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error != nullptr) {
      return take_error(error, "keyring refused the secret");
    }
    return std::nullopt;
  }

  platform::MaybeError remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove, which is fine.
    secret_password_clear_sync(secret_schema(), nullptr, &error, "service", service.c_str(),
                               "account", account.c_str(), nullptr);
    if (error != nullptr) {
      return take_error(error, "keyring refused the removal");
    }
    return std::nullopt;
  }
};

class GtkClipboardImage final : public platform::Clipboard {
 public:
  platform::MaybeError set_image(const platform::Image& image) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
      return "no clipboard";
    }
    // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so
    // dropping ours just below is fine.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    // Eight-bit RGB with alpha and a row stride of four bytes per pixel, matching packed RGBA. A
    // 100×50 image gives a stride of 400 and needs 20000 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (pixbuf == nullptr) {
      return "cannot make the picture";
    }
    gtk_clipboard_set_image(clipboard, pixbuf);
    // Keep the picture on the clipboard after the program ends, where a manager takes it.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    // The clipboard holds its own reference to the image, so only ours is dropped.
    g_object_unref(pixbuf);
    return std::nullopt;
  }
};

class DefaultHandlerOpener final : public platform::Opener {
 public:
  platform::MaybeError open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      return take_error(error, "no application opens this URL");
    }
    return std::nullopt;
  }
};

class LibnotifyNotifier final : public platform::Notifier {
 public:
  platform::MaybeError notify(const std::string& title, const std::string& body) override {
    // Initialised lazily on the first notification; later calls find it already initialised and
    // skip this step.
    if (!notify_is_initted() && !notify_init(identity::kProductName)) {
      return "notifications unavailable";
    }
    // Under the application's icon and desktop entry, so the notification centre groups and
    // labels it as ours.
    NotifyNotification* n =
        notify_notification_new(title.c_str(), body.c_str(), identity::kBundleId);
    notify_notification_set_hint_string(n, "desktop-entry", identity::kBundleId);
    GError* error = nullptr;
    gboolean ok = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!ok) {
      return take_error(error, "notification not shown");
    }
    return std::nullopt;
  }
  // There is no permission step here: requests always report "granted" and the check always
  // returns true.
  std::string request_permission() override { return "granted"; }
  std::optional<bool> permission_granted() override { return true; }
};

class XdgPaths final : public platform::Paths {
 public:
  std::string app_data_dir() const override {
    return join(g_get_user_data_dir(), identity::kBundleId);
  }
  std::string app_config_dir() const override {
    return join(g_get_user_config_dir(), identity::kBundleId);
  }
  std::string downloads_dir() const override {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // When the user's folder settings name no download folder, this falls back to Downloads in the
    // home folder.
    return dir != nullptr ? dir : join(g_get_home_dir(), "Downloads");
  }

 private:
  // g_build_filename puts a single separator between the parts; the GLib string is copied and then
  // freed.
  static std::string join(const char* a, const char* b) {
    gchar* p = g_build_filename(a, b, nullptr);
    std::string out(p);
    g_free(p);
    return out;
  }
};

}  // namespace

std::unique_ptr<platform::Keyring> make_keyring() {
  return std::make_unique<SecretServiceKeyring>();
}
std::unique_ptr<platform::Clipboard> make_clipboard() {
  return std::make_unique<GtkClipboardImage>();
}
std::unique_ptr<platform::Opener> make_opener() { return std::make_unique<DefaultHandlerOpener>(); }
std::unique_ptr<platform::Notifier> make_notifier() {
  return std::make_unique<LibnotifyNotifier>();
}
std::unique_ptr<platform::Paths> make_paths() { return std::make_unique<XdgPaths>(); }

}  // namespace wendro::gtk
