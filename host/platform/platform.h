#pragma once

// The seam between the host's core and the operating system. The core only talks to these
// interfaces; platform/gtk/ implements them for Linux, and another backend can slot in beside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendro::platform {

// An error text; empty optional means success.
using MaybeError = std::optional<std::string>;

struct Color {
  std::uint8_t r, g, b, a;
  bool operator==(const Color&) const = default;
};

enum class WindowTheme { Light, Dark, System };

struct Size {
  double width = 0, height = 0;
};
struct Position {
  double x = 0, y = 0;
};

// An RGBA picture, 8 bits a channel, rows packed.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // URI of the page shown in the top frame.
  virtual std::string current_uri() const = 0;
  virtual void set_background(Color c) = 0;
  // Runs a script in the page's own world; the result is ignored.
  virtual void evaluate_script(const std::string& js) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual WebView& web_view() = 0;

  virtual std::string title() const = 0;
  virtual MaybeError set_theme(WindowTheme theme) = 0;
  // The theme the window actually shows (the system's when following it).
  virtual bool effective_theme_dark() const = 0;
  virtual void set_background(Color c) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;

  virtual double scale_factor() const = 0;
  virtual Size inner_size() const = 0;          // physical pixels
  virtual Position outer_position() const = 0;  // physical pixels
  virtual MaybeError set_size(Size logical) = 0;
  virtual MaybeError set_min_size(std::optional<Size> logical) = 0;
  virtual MaybeError set_position(Position logical) = 0;
  virtual MaybeError set_always_on_top(bool on) = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;

  // Dock badge and attention request; a backend without a dock may ignore them.
  virtual MaybeError set_badge_count(std::optional<std::int64_t> count) = 0;
  virtual MaybeError request_user_attention(std::optional<bool> critical) = 0;
};

// One answer of the content origin's URL scheme.
struct ContentResponse {
  int status = 200;
  std::string reason;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
};

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  Size inner_size;
  Size min_inner_size;
  WindowTheme theme = WindowTheme::System;
  Color background{};

  // Pages whose URI starts with `content_origin` get `init_script` before any page script; the
  // URL scheme of that origin is answered by `serve_content`.
  std::string content_origin;
  std::string init_script;
  std::function<ContentResponse(const std::string& url)> serve_content;
  // A raw bridge message from the page shown at `page_uri`; returns the reply text.
  std::function<std::string(const std::string& page_uri, const std::string& message)>
      on_bridge_message;
  // Name of the page's script-message channel for bridge messages.
  std::string bridge_channel;
  // A new document was committed in the web view.
  std::function<void(const std::string& uri)> on_page_committed;

  // The user asked to close the window; true keeps it (the handler decides what to do instead).
  std::function<bool()> on_close_requested;
  // A navigation of the page; true lets it happen.
  std::function<bool(const std::string& url)> on_navigation;
  // A request for a new window (window.open, a link to another browsing context). No window is
  // ever made for it.
  std::function<void(const std::string& url)> on_new_window;
  // A download starts: the file to write (chosen before any byte is), or nothing to cancel it.
  std::function<std::optional<std::string>(const std::string& suggested_name,
                                           const std::string& url)>
      on_download;
  std::function<void(bool ok)> on_download_finished;
};

// The status-area icon. Its picture is the application's default window icon.
struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& item_id)> on_menu_item;
};

// Generic password items of the user's keyring.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // nullopt for every failure, a missing item included.
  virtual std::optional<std::string> get(const std::string& service,
                                         const std::string& account) = 0;
  virtual MaybeError set(const std::string& service, const std::string& account,
                         const std::string& secret) = 0;
  // A missing item counts as success.
  virtual MaybeError remove(const std::string& service, const std::string& account) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual MaybeError set_image(const Image& image) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual MaybeError open_url(const std::string& url) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual MaybeError notify(const std::string& title, const std::string& body) = 0;
  // "granted", "denied", "prompt" or "prompt-with-rationale".
  virtual std::string request_permission() = 0;
  // nullopt when the system cannot tell.
  virtual std::optional<bool> permission_granted() = 0;
};

// Per-user folders; the application ones already end in the bundle id.
class Paths {
 public:
  virtual ~Paths() = default;
  virtual std::string app_data_dir() const = 0;
  virtual std::string app_config_dir() const = 0;
  virtual std::string downloads_dir() const = 0;
};

// Everything the core reaches. The platform owns these objects for the process's life.
class Platform {
 public:
  virtual ~Platform() = default;

  virtual Keyring& keyring() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Opener& opener() = 0;
  virtual Notifier& notifier() = 0;
  virtual Paths& paths() = 0;

  // Services installed at start, in the order the application calls them. Returning false from
  // install_single_instance means another launch owns the process: this one must end.
  virtual bool install_single_instance() { return true; }
  virtual void install_deep_links() {}
  virtual void install_notifications() {}
  virtual void install_opener() {}
  virtual void install_window_state() {}

  // Deep links: the ones this launch was started with, and where later ones (opened by the
  // system or handed over by a second launch) are delivered, on the event-loop thread.
  virtual std::vector<std::string> launch_urls() { return {}; }
  virtual void on_deep_links(std::function<void(const std::vector<std::string>& urls)> handler) {
    (void)handler;
  }

  // The status-area icon with its menu; an error text when it cannot be made.
  virtual MaybeError create_tray(const TrayOptions& options) {
    (void)options;
    return std::nullopt;
  }

  // Ends the event loop after the normal clean-up (the window state is saved then); run()
  // returns `code`.
  virtual void quit(int code) { (void)code; }

  // Creates a window; an error text when it cannot be made.
  virtual MaybeError create_window(const WindowOptions& options) = 0;
  // nullptr when no window has that label.
  virtual Window* find_window(const std::string& label) = 0;

  // Calls `setup` once, then runs the event loop until the program quits and returns its exit
  // code. When `setup` fails the loop is not entered and `start_error` receives the text.
  virtual int run(const std::function<MaybeError()>& setup, MaybeError& start_error) = 0;
};

}  // namespace wendro::platform
