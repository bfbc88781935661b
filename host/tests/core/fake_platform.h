#pragma once

// A platform for core tests: records what the core asks of it and answers from plain fields.
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wendro::fakes {

class FakeWebView : public platform::WebView {
 public:
  // Starts at the app's index page, so code asking for the current page sees the app origin unless
  // a test changes it.
  std::string uri = "app://localhost/index.html";
  std::optional<platform::Color> background;
  // Every evaluated script in call order; DesktopHostTest::heard reads the page's deliveries from
  // here.
  std::vector<std::string> scripts;

  std::string current_uri() const override { return uri; }
  void set_background(platform::Color c) override { background = c; }
  void evaluate_script(const std::string& js) override { scripts.push_back(js); }
};

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(platform::WindowOptions o) : options(std::move(o)) {}

  platform::WindowOptions options;
  FakeWebView view;
  // create_window overwrites theme, system_dark and background from the options and the platform,
  // so these defaults hold only for a window built directly.
  platform::WindowTheme theme = platform::WindowTheme::System;
  bool system_dark = false;
  std::optional<platform::Color> background;
  std::vector<std::string> calls;
  // inner_size and outer_position report stored values times scale, while the setters store values
  // as given. For example, the default 1280x820 reads back as 2560x1640, and position 10,20 as
  // 20,40.
  double scale = 2.0;
  platform::Size size{1280, 820};
  platform::Position position{10, 20};
  std::optional<platform::Size> min_size;
  std::optional<std::int64_t> badge;
  platform::MaybeError theme_error;

  std::string label() const override { return options.label; }
  platform::WebView& web_view() override { return view; }
  std::string title() const override { return options.title; }
  platform::MaybeError set_theme(platform::WindowTheme t) override {
    if (theme_error) return theme_error;
    theme = t;
    return std::nullopt;
  }
  // Dark when forced Dark, or when following System while system_dark is set; any other theme
  // reads as light.
  bool effective_theme_dark() const override {
    return theme == platform::WindowTheme::Dark ||
           (theme == platform::WindowTheme::System && system_dark);
  }
  void set_background(platform::Color c) override { background = c; }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_focus() override { calls.push_back("focus"); }
  double scale_factor() const override { return scale; }
  platform::Size inner_size() const override { return {size.width * scale, size.height * scale}; }
  platform::Position outer_position() const override {
    return {position.x * scale, position.y * scale};
  }
  platform::MaybeError set_size(platform::Size s) override {
    size = s;
    return std::nullopt;
  }
  platform::MaybeError set_min_size(std::optional<platform::Size> s) override {
    min_size = s;
    return std::nullopt;
  }
  platform::MaybeError set_position(platform::Position p) override {
    position = p;
    return std::nullopt;
  }
  platform::MaybeError set_always_on_top(bool on) override {
    calls.push_back(on ? "on-top" : "not-on-top");
    return std::nullopt;
  }
  // These state queries are fixed, so this window always reads as visible, unfocused and in its
  // normal state.
  bool is_visible() const override { return true; }
  bool is_focused() const override { return false; }
  bool is_minimized() const override { return false; }
  bool is_maximized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  platform::MaybeError set_badge_count(std::optional<std::int64_t> c) override {
    badge = c;
    return std::nullopt;
  }
  platform::MaybeError request_user_attention(std::optional<bool> critical) override {
    // An empty optional logs attention-off, true logs attention-critical, and false logs
    // attention.
    calls.push_back(!critical ? "attention-off" : *critical ? "attention-critical" : "attention");
    return std::nullopt;
  }
};

class FakeKeyring : public platform::Keyring {
 public:
  // Values keyed by the pair of the first two string arguments of get, set and remove.
  std::map<std::pair<std::string, std::string>, std::string> items;
  // While set, get reports a miss, set and remove return an error, and items stays unchanged.
  bool locked = false;  // every call fails

  std::optional<std::string> get(const std::string& s, const std::string& a) override {
    if (locked) return std::nullopt;
    auto it = items.find({s, a});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  platform::MaybeError set(const std::string& s, const std::string& a,
                           const std::string& v) override {
    if (locked) return "keyring is locked";
    items[{s, a}] = v;
    return std::nullopt;
  }
  platform::MaybeError remove(const std::string& s, const std::string& a) override {
    if (locked) return "keyring is locked";
    // Erasing an absent key is not an error; remove still succeeds.
    items.erase({s, a});
    return std::nullopt;
  }
};

class FakeClipboard : public platform::Clipboard {
 public:
  std::optional<platform::Image> image;
  platform::MaybeError error;
  platform::MaybeError set_image(const platform::Image& i) override {
    if (error) return error;
    image = i;
    return std::nullopt;
  }
};

class FakeOpener : public platform::Opener {
 public:
  std::vector<std::string> opened;
  platform::MaybeError open_url(const std::string& url) override {
    opened.push_back(url);
    return std::nullopt;
  }
};

class FakeNotifier : public platform::Notifier {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  platform::MaybeError notify(const std::string& t, const std::string& b) override {
    shown.emplace_back(t, b);
    return std::nullopt;
  }
  // Permission is always reported as granted, both when requested and when queried.
  std::string request_permission() override { return "granted"; }
  std::optional<bool> permission_granted() override { return true; }
};

class FakePaths : public platform::Paths {
 public:
  std::string data, config, downloads;
  std::string app_data_dir() const override { return data; }
  std::string app_config_dir() const override { return config; }
  std::string downloads_dir() const override { return downloads; }
};

class FakePlatform : public platform::Platform {
 public:
  FakeKeyring keyring_;
  FakeClipboard clipboard_;
  FakeOpener opener_;
  FakeNotifier notifier_;
  FakePaths paths_;
  std::vector<std::unique_ptr<FakeWindow>> windows;
  std::vector<std::string> installed;  // services in install order
  bool primary_instance = true;
  bool system_dark = false;
  platform::MaybeError create_error;
  bool ran_setup = false;

  platform::Keyring& keyring() override { return keyring_; }
  platform::Clipboard& clipboard() override { return clipboard_; }
  platform::Opener& opener() override { return opener_; }
  platform::Notifier& notifier() override { return notifier_; }
  platform::Paths& paths() override { return paths_; }

  // Every install is appended to installed; the single-instance one returns primary_instance, so a
  // test decides which answer the core gets.
  bool install_single_instance() override {
    installed.push_back("single-instance");
    return primary_instance;
  }
  void install_deep_links() override { installed.push_back("deep-links"); }
  void install_notifications() override { installed.push_back("notifications"); }
  void install_opener() override { installed.push_back("opener"); }
  void install_window_state() override { installed.push_back("window-state"); }

  // On create_error no window is added. Otherwise system_dark is copied at creation, so flipping
  // the platform's flag later does not reach existing windows.
  platform::MaybeError create_window(const platform::WindowOptions& o) override {
    if (create_error) return create_error;
    auto w = std::make_unique<FakeWindow>(o);
    w->theme = o.theme;
    w->system_dark = system_dark;
    w->background = o.background;
    w->view.background = o.background;
    windows.push_back(std::move(w));
    return std::nullopt;
  }
  // Linear search by label; the first match wins, and nullptr is returned when none matches.
  platform::Window* find_window(const std::string& label) override {
    for (auto& w : windows) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }
  // Returns nullptr until a window labeled main has been created.
  FakeWindow* main() { return static_cast<FakeWindow*>(find_window("main")); }

  // Calls setup once, synchronously and on the caller's thread, stores its error, and returns 1 if
  // it failed and 0 otherwise.
  int run(const std::function<platform::MaybeError()>& setup,
          platform::MaybeError& start_error) override {
    ran_setup = true;
    start_error = setup();
    return start_error ? 1 : 0;
  }
};

}  // namespace wendro::fakes
