/*
 * Declares the GTK backend of the platform interface. GtkPlatform owns the GtkApplication, one
 * WebKit web context, every GtkHostWindow, the Linux service objects, the single-instance channel,
 * the tray and one window-state tracker per label. Each GtkHostWindow keeps a reference back to
 * its platform and owns a GtkWebView that wraps its WebKit view. The friend declaration lets a
 * window reach the platform's private helpers, such as prepare_window. Callers reach windows only
 * through find_window, which hands out plain pointers into the platform's own list.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/window_state.h"
#include "platform/gtk/single_instance_gtk.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/platform.h"

namespace wendro::gtk {

// Holds the WebKit view pointer without releasing it: the class has no destructor of its own, so
// the view's lifetime belongs to whoever owns the widget.
class GtkWebView final : public platform::WebView {
 public:
  explicit GtkWebView(WebKitWebView* view) : view_(view) {}
  std::string current_uri() const override;
  void set_background(platform::Color c) override;
  void evaluate_script(const std::string& js) override;
  WebKitWebView* widget() const { return view_; }

 private:
  WebKitWebView* view_;
};

class GtkPlatform;

class GtkHostWindow final : public platform::Window {
 public:
  GtkHostWindow(GtkPlatform& platform, const platform::WindowOptions& options);
  ~GtkHostWindow() override;

  std::string label() const override { return label_; }
  platform::WebView& web_view() override { return *web_view_; }
  std::string title() const override;
  platform::MaybeError set_theme(platform::WindowTheme theme) override;
  bool effective_theme_dark() const override;
  void set_background(platform::Color c) override;
  void show() override;
  void hide() override;
  void unminimize() override;
  void set_focus() override;
  double scale_factor() const override;
  platform::Size inner_size() const override;
  platform::Position outer_position() const override;
  platform::MaybeError set_size(platform::Size logical) override;
  platform::MaybeError set_min_size(std::optional<platform::Size> logical) override;
  platform::MaybeError set_position(platform::Position logical) override;
  platform::MaybeError set_always_on_top(bool on) override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  platform::MaybeError set_badge_count(std::optional<std::int64_t> count) override;
  platform::MaybeError request_user_attention(std::optional<bool> critical) override;

  GtkWindow* gtk_window() const { return window_; }
  const platform::WindowOptions& options() const { return options_; }

 private:
  // A reference, so the platform must outlive the window; the platform's windows_ list owns its
  // windows, which keeps that order.
  GtkPlatform& platform_;
  std::string label_;
  // A kept copy of the options, callbacks included, returned by options().
  platform::WindowOptions options_;
  GtkWindow* window_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  platform::WindowTheme theme_ = platform::WindowTheme::System;
  // Owned here; web_view() dereferences it, so it must be set before that is first called.
  std::unique_ptr<GtkWebView> web_view_;
};

class GtkPlatform final : public platform::Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  platform::Keyring& keyring() override { return *keyring_; }
  platform::Clipboard& clipboard() override { return *clipboard_; }
  platform::Opener& opener() override { return *opener_; }
  platform::Notifier& notifier() override { return *notifier_; }
  platform::Paths& paths() override { return *paths_; }

  bool install_single_instance() override;
  void install_window_state() override;
  std::vector<std::string> launch_urls() override;
  void on_deep_links(std::function<void(const std::vector<std::string>& urls)> handler) override;
  platform::MaybeError create_tray(const platform::TrayOptions& options) override;
  void quit(int code) override;

  platform::MaybeError create_window(const platform::WindowOptions& options) override;
  platform::Window* find_window(const std::string& label) override;
  int run(const std::function<platform::MaybeError()>& setup,
          platform::MaybeError& start_error) override;

  GtkApplication* application() const { return app_; }
  WebKitWebContext* web_context();
  // The system's own dark preference, as it was before the window set one.
  bool system_prefers_dark() const { return system_prefers_dark_; }

 private:
  friend class GtkHostWindow;
  // Static because WebKit calls a plain function, with the platform passed in as the user-data
  // pointer `self`.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  // Icon, saved geometry and state tracking, before the window is first shown.
  void prepare_window(GtkHostWindow& window);
  void save_window_states();
  std::string window_state_file() const;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::string content_scheme_;
  // Only one scheme and one content function are held, so the platform has a single content
  // origin.
  std::function<platform::ContentResponse(const std::string&)> serve_content_;
  bool system_prefers_dark_ = false;
  bool display_ok_ = false;
  // Owns the windows; unique_ptr keeps each window's address fixed as the vector grows, so
  // pointers from find_window stay valid.
  std::vector<std::unique_ptr<GtkHostWindow>> windows_;
  std::unique_ptr<platform::Keyring> keyring_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::Opener> opener_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<platform::Paths> paths_;
  std::unique_ptr<InstanceChannel> instance_;
  std::unique_ptr<Tray> tray_;
  bool window_state_installed_ = false;
  // Keyed by window label. Each tracker is a separate allocation because track_window_state hands
  // its address to GTK signal handlers, so the tracker must stay in place while its window lives.
  std::map<std::string, std::unique_ptr<WindowStateTracker>> window_trackers_;
  // Optional, so that no code and a code of 0 are told apart.
  std::optional<int> quit_code_;
};

// The Linux services, in gtk_services.cpp.
std::unique_ptr<platform::Keyring> make_keyring();
std::unique_ptr<platform::Clipboard> make_clipboard();
std::unique_ptr<platform::Opener> make_opener();
std::unique_ptr<platform::Notifier> make_notifier();
std::unique_ptr<platform::Paths> make_paths();

}  // namespace wendro::gtk
