/*
 * Wires the host together around a platform object. The constructor registers host commands and
 * built-in operations into the command table the bridge dispatches to, and routes hub events into
 * the main window as callback scripts. run installs the platform services and hands setup to the
 * platform's event loop. setup honours launch deep links, then builds the main window from
 * main_window_options, then the tray. The window callbacks capture this object or pointers into
 * it, so the Application must outlive the platform's windows.
 */
#include "core/application.h"

#include "core/asset_server.h"
#include "core/deep_link.h"
#include "core/download_name.h"
#include "core/identity.h"
#include "core/navigation_policy.h"
#include "core/notification_script.h"
#include "core/theme.h"

namespace wendro {

// Members initialise in declaration order, so pending_path_ and events_ exist before context_
// takes them, and commands_ exists before bridge_ keeps a reference to it. Commands are added
// after the bridge is built, which works because the bridge reads the table only when a message
// arrives.
Application::Application(platform::Platform& platform, const AssetTable& assets)
    : platform_(platform),
      assets_(assets),
      context_{platform, pending_path_, events_},
      bridge_(commands_, make_bridge_token()) {
  add_host_commands(commands_, context_);
  add_builtin_operations(commands_, context_);
  // The window is looked up on every event, so an event raised while the window is missing or
  // showing a foreign page is dropped, not queued.
  events_.set_sink([this](std::int64_t handler, const nlohmann::json& message) {
    platform::Window* w = platform_.find_window(identity::kMainWindowLabel);
    if (w == nullptr) {
      return;
    }
    // Only pages of the content origin have the bridge and may hear events.
    if (!is_content_origin(w->web_view().current_uri())) {
      return;
    }
    w->web_view().evaluate_script(callback_script(handler, message));
  });
}

Application::Outcome Application::run() {
  Outcome out;
  // Service order matters: a second launch must end before anything else is set up.
  if (!platform_.install_single_instance()) {
    // A second instance returns exit code 0 with no start error, so main exits quietly.
    return out;
  }
  platform_.install_deep_links();
  platform_.install_notifications();
  platform_.install_opener();
  platform_.install_window_state();
  // setup runs inside the platform's loop, and the outcome's error slot is handed to run alongside
  // it; main treats a set error as a failed start.
  out.exit_code = platform_.run([this] { return setup(); }, out.start_error);
  return out;
}

platform::WindowOptions Application::main_window_options(platform::WindowTheme theme) {
  platform::WindowOptions o;
  o.label = identity::kMainWindowLabel;
  o.url = std::string(identity::kContentOrigin) + "/index.html";
  o.title = identity::kProductName;
  o.inner_size = {1280, 820};
  o.min_inner_size = {380, 560};
  o.theme = theme;
  // For System the window starts with the light background, because the comparison with Dark is
  // false; setup corrects it once the effective theme is known.
  o.background = background_for(theme == platform::WindowTheme::Dark);
  o.content_origin = identity::kContentOrigin;
  o.init_script = bridge_script(bridge_.token(), identity::kMainWindowLabel);
  o.bridge_channel = kBridgeChannel;
  // These lambdas hold raw pointers to members, so they stay valid only while this Application
  // lives.
  AssetServer* assets = &assets_;
  o.serve_content = [assets](const std::string& url) {
    AssetResponse r = assets->serve(url);
    return platform::ContentResponse{r.status, std::move(r.reason), std::move(r.content_type),
                                     std::move(r.body), std::move(r.headers)};
  };
  const Bridge* bridge = &bridge_;
  o.on_bridge_message = [bridge](const std::string& page_uri, const std::string& message) {
    return bridge->handle(page_uri, message);
  };
  EventHub* events = &events_;
  // Each newly committed page gets a fresh bridge script with an empty callback map, so the hub's
  // listeners from the previous page are cleared here.
  o.on_page_committed = [events](const std::string&) { events->clear(); };
  // Both need the bridge global, so they follow its script.
  o.init_script += link_interception_script();
  o.init_script += notification_forwarder_script();
  add_window_policies(o);
  return o;
}

platform::MaybeError Application::setup() {
  // Launch deep links fill the pending path before the page exists; it takes the path on start.
  if (auto urls = platform_.launch_urls(); !urls.empty()) {
    open_deep_links(urls);
  }
  platform_.on_deep_links([this](const std::vector<std::string>& urls) { open_deep_links(urls); });
  platform::WindowTheme theme = read_theme_file(platform_.paths().app_data_dir());
  if (auto err = platform_.create_window(main_window_options(theme))) {
    return err;
  }
  platform::Window* w = platform_.find_window(identity::kMainWindowLabel);
  if (w == nullptr) {
    return "main window missing after creation";
  }
  // Example: with a System theme on a dark desktop, the options made the window light; here both
  // the window and the web view switch to the dark background.
  if (theme == platform::WindowTheme::System) {
    platform::Color bg = background_for(w->effective_theme_dark());
    w->set_background(bg);
    w->web_view().set_background(bg);
  }
  return create_tray();
}

void Application::open_deep_links(const std::vector<std::string>& urls) {
  handle_deep_links(urls, pending_path_,
                    {[this](const std::string& path) { emit("wendro:navigate", path); },
                     [this] { bring_main_window_forward(); }});
}

void Application::add_window_policies(platform::WindowOptions& o) {
  o.on_close_requested = [this] {
    // Closing only hides: the program goes on in the tray.
    if (platform::Window* w = platform_.find_window(identity::kMainWindowLabel)) {
      w->hide();
    }
    emit("wendro:closed", nullptr);
    return true;
  };
  o.on_navigation = [this](const std::string& url) {
    NavigationDecision d = decide_navigation(url);
    // A decision can both allow the navigation and open the URL externally; the two flags are
    // applied independently.
    if (d.open_externally) {
      platform_.opener().open_url(url);
    }
    return d.allow;
  };
  o.on_new_window = [this](const std::string& url) {
    if (decide_new_window(url).open_externally) {
      platform_.opener().open_url(url);
    }
  };
  o.on_download = [this](const std::string& suggested, const std::string& url) {
    auto dir = usable_download_directory(platform_.paths().downloads_dir());
    // When no path can be reserved, the handler returns nullopt, which gives the platform no
    // destination for the download.
    auto path = reserve_download_path(dir, download_file_name(suggested, url));
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
  };
  o.on_download_finished = [this](bool ok) {
    platform_.notifier().notify(identity::kProductName, ok ? "Quedó en tu carpeta Descargas."
                                                           : "No se pudo descargar el archivo.");
  };
}

platform::MaybeError Application::create_tray() {
  platform::TrayOptions tray;
  tray.id = "tray";
  tray.tooltip = identity::kProductName;
  tray.items = {{"open", "Abrir wendro"}, {"quit", "Salir de wendro"}};
  tray.on_menu_item = [this](const std::string& id) {
    // The two ids are checked separately, and an unknown id does nothing.
    if (id == "open") {
      bring_main_window_forward();
    }
    if (id == "quit") {
      platform_.quit(0);
    }
  };
  return platform_.create_tray(tray);
}

void Application::emit(std::string_view event, const nlohmann::json& payload) {
  events_.emit(event, payload);
}

void Application::bring_main_window_forward() {
  platform::Window* w = platform_.find_window(identity::kMainWindowLabel);
  if (w == nullptr) {
    return;
  }
  // Un-minimising comes first, so a minimised window is restored before it is shown and focused.
  w->unminimize();
  w->show();
  w->set_focus();
}

}  // namespace wendro
