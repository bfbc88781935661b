/*
 * GTK and WebKitGTK implementation of the platform layer: a web view wrapper, a host window around
 * it, and the platform object that owns the windows, the web context and the application.
 * GtkPlatform makes one web context on first use and shares it among windows, registers the
 * content scheme once, and creates GtkHostWindow objects. Each window builds its content manager
 * and bridge, wires navigation and downloads, then lets prepare_window restore saved geometry
 * before it is shown. run drives the GApplication loop: the first activation runs setup, later
 * ones raise the main window. Window states are written after the loop ends if setup began.
 */
#include "platform/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>

#include "core/identity.h"
#include "core/single_instance.h"
#include "platform/gtk/app_icon_gtk.h"
#include "platform/gtk/downloads_gtk.h"
#include "platform/gtk/launcher_badge_gtk.h"
#include "platform/gtk/navigation_gtk.h"
#include "platform/gtk/window_state_gtk.h"

namespace wendro::gtk {

namespace {

// Channels arrive as 0–255 and GdkRGBA wants 0–1, so 128 becomes about 0.502.
GdkRGBA to_rgba(platform::Color c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// Case-insensitive substring test, so names such as Adwaita-dark, or a GTK_THEME of Adwaita:dark,
// count as dark.
bool contains_dark(const char* text) {
  if (text == nullptr) {
    return false;
  }
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.find("dark") != std::string::npos;
}

bool settings_prefer_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) {
    return false;
  }
  gboolean prefer = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme,
               nullptr);
  // Any one of three signs is enough: the prefer-dark setting, a theme name containing dark, or
  // the GTK_THEME environment variable. g_object_get hands back a copy of the name, freed next.
  bool dark = prefer || contains_dark(theme) || contains_dark(g_getenv("GTK_THEME"));
  g_free(theme);
  return dark;
}

// WENDRO_TRUST_CERT=<PEM file> with WENDRO_TRUST_HOST=<host> makes the web view accept that one
// certificate for that one host (a local service with its own certificate).
void trust_configured_certificate(WebKitWebContext* context) {
  const char* pem = g_getenv("WENDRO_TRUST_CERT");
  const char* host = g_getenv("WENDRO_TRUST_HOST");
  if (pem == nullptr || host == nullptr || *pem == '\0' || *host == '\0') {
    return;
  }
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(pem, &error);
  // A PEM file that cannot be read or parsed is ignored without a message, and nothing is added to
  // the context.
  if (cert == nullptr) {
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, host);
  g_object_unref(cert);
}

// Answers a page's message on the bridge channel synchronously, with a string. A message that is
// not a string arrives as empty text. The page URI is passed along so the handler knows which page
// sent it. Without a handler, a fixed JSON error is returned.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkHostWindow*>(data);
  const auto& options = window->options();
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s != nullptr ? s : "";
    g_free(s);
  }
  std::string page = window->web_view().current_uri();
  std::string answer = options.on_bridge_message ? options.on_bridge_message(page, text)
                                                 : R"({"ok":false,"error":"bridge closed"})";
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the committed stage is reported, when the view's URI already names the new page.
  if (event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  auto* window = static_cast<GtkHostWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (window->options().on_page_committed) {
    window->options().on_page_committed(uri != nullptr ? uri : "");
  }
}

}  // namespace

// --- web view ---

std::string GtkWebView::current_uri() const {
  // An empty string is returned while the view has no URI.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void GtkWebView::set_background(platform::Color c) {
  GdkRGBA rgba = to_rgba(c);
  webkit_web_view_set_background_color(view_, &rgba);
}

void GtkWebView::evaluate_script(const std::string& js) {
  // No world, source URI, cancellable or callback is passed, so results and script errors do not
  // come back to the caller.
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// --- window ---

GtkHostWindow::GtkHostWindow(GtkPlatform& platform, const platform::WindowOptions& options)
    : platform_(platform), label_(options.label), options_(options) {
  // The content manager is set up first because it is handed to the view as a construct property.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!options.init_script.empty() && !options.content_origin.empty()) {
    // Only pages of the content origin get the bridge.
    std::string pattern = options.content_origin + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (!options.bridge_channel.empty()) {
    // The channel name is the signal's detail, so only messages sent to this channel reach
    // on_bridge_message.
    std::string signal = "script-message-with-reply-received::" + options.bridge_channel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, options.bridge_channel.c_str(), nullptr);
  }

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform.web_context(),
                                   "user-content-manager", content, nullptr));
  // The view was given the manager at construction, and this releases the reference from
  // webkit_user_content_manager_new.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // WENDRO_CONSOLE_STDOUT=1 mirrors page console messages to standard output (measurements).
  const char* console = g_getenv("WENDRO_CONSOLE_STDOUT");
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, console != nullptr && std::string(console) == "1");
  web_view_ = std::make_unique<GtkWebView>(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  attach_navigation(view, {options.on_navigation, options.on_new_window});
  // Downloads are handled here only when the host supplies a destination callback.
  if (options.on_download) {
    attach_downloads(platform.web_context(), view,
                     {options.on_download, options.on_download_finished});
  }

  window_ = GTK_WINDOW(gtk_application_window_new(platform.application()));
  // The extra reference keeps window_ valid until the destructor, which destroys the widget and
  // then drops this reference.
  g_object_ref(window_);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(options.inner_size.width),
                              static_cast<int>(options.inner_size.height));
  // Called after window_ exists, since it sets geometry hints on it.
  set_min_size(options.min_inner_size);
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  set_theme(options.theme);
  set_background(options.background);
  web_view_->set_background(options.background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  // Returning TRUE stops GTK from closing the window. The close goes ahead when there is no
  // handler or the handler returns false.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkHostWindow*>(data);
                     const auto& handler = self->options().on_close_requested;
                     return handler && handler() ? TRUE : FALSE;
                   }),
                   this);
  // Sets the icon and applies any saved geometry before the first show, so the window appears at
  // its restored place.
  platform.prepare_window(*this);
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Loading starts last, after every signal is connected, so the first commit reaches
  // on_load_changed.
  webkit_web_view_load_uri(view, options.url.c_str());
}

// The CSS provider is released first. The widget is then destroyed before the constructor's extra
// reference is dropped.
GtkHostWindow::~GtkHostWindow() {
  if (css_ != nullptr) {
    g_object_unref(css_);
  }
  if (window_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

std::string GtkHostWindow::title() const {
  const char* t = gtk_window_get_title(window_);
  return t != nullptr ? t : "";
}

platform::MaybeError GtkHostWindow::set_theme(platform::WindowTheme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) {
    return "no display settings";
  }
  // With the System theme, the choice follows system_prefers_dark, which is read once at first
  // activation. The setting belongs to the application-wide GtkSettings, so it affects every
  // window.
  gboolean dark = theme == platform::WindowTheme::Dark ||
                  (theme == platform::WindowTheme::System && platform_.system_prefers_dark());
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  theme_ = theme;
  return std::nullopt;
}

bool GtkHostWindow::effective_theme_dark() const {
  // Unlike set_theme, System re-reads the current settings here, and those include the prefer-dark
  // value that set_theme itself wrote.
  if (theme_ == platform::WindowTheme::System) {
    return settings_prefer_dark();
  }
  return theme_ == platform::WindowTheme::Dark;
}

void GtkHostWindow::set_background(platform::Color c) {
  char css[96];
  // Alpha is sent as 0–1 with three decimals, so 128 becomes 0.502. Loading new data replaces the
  // provider's previous rule.
  g_snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g, c.b,
             c.a / 255.0);
  gtk_css_provider_load_from_data(css_, css, -1, nullptr);
}

void GtkHostWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void GtkHostWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void GtkHostWindow::unminimize() { gtk_window_deiconify(window_); }
void GtkHostWindow::set_focus() { gtk_window_present(window_); }

double GtkHostWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

// GTK reports logical sizes; multiplying by the integer scale factor gives device pixels, so 1280
// wide at scale 2 is returned as 2560.
platform::Size GtkHostWindow::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  double s = scale_factor();
  return {w * s, h * s};
}

platform::Position GtkHostWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  double s = scale_factor();
  return {x * s, y * s};
}

platform::MaybeError GtkHostWindow::set_size(platform::Size logical) {
  if (logical.width <= 0 || logical.height <= 0) {
    return "size must be positive";
  }
  // Takes logical units directly, unlike inner_size, which returns scaled values; fractions are
  // truncated.
  gtk_window_resize(window_, static_cast<int>(logical.width), static_cast<int>(logical.height));
  return std::nullopt;
}

platform::MaybeError GtkHostWindow::set_min_size(std::optional<platform::Size> logical) {
  GdkGeometry geometry{};
  if (logical) {
    geometry.min_width = static_cast<int>(logical->width);
    geometry.min_height = static_cast<int>(logical->height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    // No size passes no hint flags, which clears any earlier minimum.
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(0));
  }
  return std::nullopt;
}

platform::MaybeError GtkHostWindow::set_position(platform::Position logical) {
  gtk_window_move(window_, static_cast<int>(logical.x), static_cast<int>(logical.y));
  return std::nullopt;
}

platform::MaybeError GtkHostWindow::set_always_on_top(bool on) {
  gtk_window_set_keep_above(window_, on);
  return std::nullopt;
}

bool GtkHostWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkHostWindow::is_focused() const { return gtk_window_is_active(window_); }

namespace {
// Before the widget is realized there is no GdkWindow, and every state bit then reads as unset.
GdkWindowState window_state(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}
}  // namespace

bool GtkHostWindow::is_minimized() const {
  return (window_state(window_) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool GtkHostWindow::is_maximized() const { return gtk_window_is_maximized(window_); }
bool GtkHostWindow::is_fullscreen() const {
  return (window_state(window_) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

platform::MaybeError GtkHostWindow::set_badge_count(std::optional<std::int64_t> count) {
  // Docks and panels that show counts follow the launcher-entry signal of our desktop entry.
  update_launcher_badge(std::string(identity::kBundleId) + ".desktop", count);
  return std::nullopt;
}

platform::MaybeError GtkHostWindow::request_user_attention(std::optional<bool> critical) {
  gtk_window_set_urgency_hint(window_, critical.has_value());
  return std::nullopt;
}

// --- platform ---

GtkPlatform::GtkPlatform()
    : keyring_(make_keyring()),
      clipboard_(make_clipboard()),
      opener_(make_opener()),
      notifier_(make_notifier()),
      paths_(make_paths()) {
  // Checked here so a missing display ends start-up with our own message.
  display_ok_ = gtk_init_check(nullptr, nullptr);
  // One instance is kept by our own lock and socket (no session bus needed), not by GApplication.
  app_ = gtk_application_new(identity::kBundleId, G_APPLICATION_NON_UNIQUE);
}

// Windows are released first, while the web context and application they use still exist. The
// context, made on first use, goes next and the application last.
GtkPlatform::~GtkPlatform() {
  windows_.clear();
  if (context_ != nullptr) {
    g_object_unref(context_);
  }
  g_object_unref(app_);
}

bool GtkPlatform::install_single_instance() {
  std::string error;
  // First and Unavailable let this process carry on as the running copy. HandedOver means another
  // copy received the links and this one should stop. Unanswered ends the process at once with
  // status 1.
  switch (InstanceChannel::claim(launch_deep_links(), instance_, error)) {
    case InstanceChannel::Outcome::First:
      return true;
    case InstanceChannel::Outcome::HandedOver:
      return false;
    case InstanceChannel::Outcome::Unanswered:
      // Nothing is made yet; this launch fails rather than pretend it was handed over.
      g_printerr("error al iniciar wendro: %s\n", error.c_str());
      std::exit(1);
    case InstanceChannel::Outcome::Unavailable:
      // No usable runtime folder: better one more copy than none at all.
      g_printerr("wendro: %s\n", error.c_str());
      return true;
  }
  return true;
}

// Only records the choice. prepare_window restores and tracks geometry only for windows created
// after this call.
void GtkPlatform::install_window_state() { window_state_installed_ = true; }

std::vector<std::string> GtkPlatform::launch_urls() { return launch_deep_links(); }

void GtkPlatform::on_deep_links(std::function<void(const std::vector<std::string>&)> handler) {
  // Without a claimed instance channel the handler is not stored, and links from later launches
  // are not delivered.
  if (instance_) {
    instance_->set_handler(std::move(handler));
  }
}

platform::MaybeError GtkPlatform::create_tray(const platform::TrayOptions& options) {
  TrayOptions tray;
  tray.id = options.id;
  tray.tooltip = options.tooltip;
  GdkPixbuf* icon = app_icon_pixbuf();
  tray.icon = icon;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  tray.icon_dir =
      instance_directory(runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt)
          .string();
  for (const auto& item : options.items) {
    auto on_item = options.on_menu_item;
    // Each callback captures its own copy of on_menu_item and the item's id, so a click reports
    // which item fired.
    tray.items.push_back({item.id, item.text, [on_item, id = item.id] {
                            if (on_item) {
                              on_item(id);
                            }
                          }});
  }
  // A middle click runs the first item; a left click opens the menu, as status icons do here.
  if (!options.items.empty()) {
    tray.secondary_item = options.items.front().id;
  }
  std::string error;
  tray_ = wendro::gtk::create_tray(tray, error);
  // The reference from app_icon_pixbuf is released once create_tray has returned, whether it
  // succeeded or not.
  g_object_unref(icon);
  if (!tray_) {
    return error;
  }
  return std::nullopt;
}

void GtkPlatform::quit(int code) {
  // run returns this code in place of g_application_run's own result.
  quit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

std::string GtkPlatform::window_state_file() const {
  return paths_->app_config_dir() + "/.window-state.json";
}

void GtkPlatform::prepare_window(GtkHostWindow& window) {
  GdkPixbuf* icon = app_icon_pixbuf();
  gtk_window_set_icon(window.gtk_window(), icon);
  g_object_unref(icon);
  if (!window_state_installed_) {
    return;
  }
  const auto& o = window.options();
  // The requested inner size becomes the default size and min_inner_size the minimum, with
  // fractions truncated.
  WindowLimits limits{static_cast<int>(o.inner_size.width), static_cast<int>(o.inner_size.height),
                      static_cast<int>(o.min_inner_size.width),
                      static_cast<int>(o.min_inner_size.height)};
  WindowState state = restore_window_state(read_window_state(window_state_file(), window.label()),
                                           limits, screen_rects());
  apply_window_state(window.gtk_window(), state);
  // The tracker starts from the applied state, so a window that never gets a configure event still
  // saves what it was restored to.
  auto tracker = std::make_unique<WindowStateTracker>(state);
  track_window_state(window.gtk_window(), *tracker);
  // Keyed by label, matching the entries in the state file.
  window_trackers_[window.label()] = std::move(tracker);
}

void GtkPlatform::save_window_states() {
  for (const auto& [label, tracker] : window_trackers_) {
    // Each label is written with its own call, and each call re-reads the file, so entries for
    // labels not open in this run are kept.
    write_window_state(window_state_file(), label, tracker->state());
  }
}

WebKitWebContext* GtkPlatform::web_context() {
  // Made on first use so that all windows share one context, and the certificate exception is
  // added to it only once.
  if (context_ == nullptr) {
    context_ = webkit_web_context_new();
    trust_configured_certificate(context_);
  }
  return context_;
}

// Serves a request on the content scheme synchronously. The host's serve_content_ builds the whole
// body, which is copied into GBytes and handed to WebKit as a memory stream of known length.
// Status, reason, content type and headers are then set on the response. The local references are
// dropped after the request is finished.
void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  platform::ContentResponse r = self->serve_content_(webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

platform::MaybeError GtkPlatform::create_window(const platform::WindowOptions& options) {
  if (find_window(options.label) != nullptr) {
    return "a window labelled " + options.label + " exists";
  }
  if (gdk_display_get_default() == nullptr) {
    return "no display";
  }
  WebKitWebContext* context = web_context();
  // Only the first window with serve_content registers the scheme. Later windows reuse it, and
  // their own serve_content is not stored.
  if (options.serve_content && content_scheme_.empty()) {
    // The scheme is the origin up to the first colon. With no colon, find returns npos and substr
    // takes the whole origin.
    auto colon = options.content_origin.find(':');
    content_scheme_ = options.content_origin.substr(0, colon);
    serve_content_ = options.serve_content;
    webkit_web_context_register_uri_scheme(context, content_scheme_.c_str(), on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, content_scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, content_scheme_.c_str());
  }
  windows_.push_back(std::make_unique<GtkHostWindow>(*this, options));
  return std::nullopt;
}

// Linear search. Labels are unique because create_window refuses a duplicate.
platform::Window* GtkPlatform::find_window(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label() == label) {
      return w.get();
    }
  }
  return nullptr;
}

namespace {
// Points at run's locals, so the activate handler may use it only while g_application_run is
// running.
struct RunState {
  const std::function<platform::MaybeError()>* setup;
  platform::MaybeError* start_error;
  GtkPlatform* platform;
  bool started = false;
};
}  // namespace

int GtkPlatform::run(const std::function<platform::MaybeError()>& setup,
                     platform::MaybeError& start_error) {
  if (!display_ok_) {
    start_error = "cannot open the display";
    return 1;
  }
  RunState state{&setup, &start_error, this};
  // Registration (install_single_instance) already ran "startup"; the first activation runs
  // setup, later ones come from another launch and bring the main window forward.
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto* st = static_cast<RunState*>(data);
                     if (!st->started) {
                       st->started = true;
                       // Read before any window asks for a theme of its own.
                       st->platform->system_prefers_dark_ = settings_prefer_dark();
                       // A setup error is stored so that run returns 1, and the loop is asked to
                       // quit.
                       if (auto err = (*st->setup)()) {
                         *st->start_error = std::move(err);
                         g_application_quit(app);
                       }
                       return;
                     }
                     if (auto* w = st->platform->find_window(identity::kMainWindowLabel)) {
                       w->unminimize();
                       w->show();
                       w->set_focus();
                     }
                   }),
                   &state);
  // A session ending (or Ctrl+C in a terminal) quits like the tray's quit item.
  auto on_signal = +[](gpointer data) -> gboolean {
    // Returning G_SOURCE_CONTINUE keeps the handler for repeated signals. The sources are removed
    // once the loop returns.
    static_cast<GtkPlatform*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);
  // No arguments are passed, so GApplication parses no command line.
  int code = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_source_remove(term);
  g_source_remove(interrupt);
  // Window states are saved only when setup started, so a run that never reached setup writes
  // nothing.
  if (state.started) {
    save_window_states();
  }
  if (start_error) {
    return 1;
  }
  // A code given to quit takes precedence over the loop's own result.
  return quit_code_.value_or(code);
}

}  // namespace wendro::gtk
