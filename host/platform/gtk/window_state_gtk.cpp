/*
 * Connects a GTK window's configure, window-state, show, hide and decoration-change signals to a
 * WindowStateTracker, and applies a saved WindowState before the window is shown. Each signal
 * handler reads the current values from the window or the event and passes them to the tracker.
 * Where GTK expects a boolean, the handlers return FALSE so normal handling continues.
 */
#include "platform/gtk/window_state_gtk.h"

namespace wendro::gtk {

namespace {

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* tracker = static_cast<WindowStateTracker*>(data);
  // Asked of the window rather than taken from the event: the event has the client area's
  // origin, the window's position is what moving it back needs.
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  tracker->on_configure(x, y, w, h);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* tracker = static_cast<WindowStateTracker*>(data);
  auto s = event->new_window_state;
  // Only the maximised and full-screen bits are passed on.
  tracker->on_state((s & GDK_WINDOW_STATE_MAXIMIZED) != 0, (s & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

void on_visibility(GtkWidget* widget, gpointer data) {
  static_cast<WindowStateTracker*>(data)->on_visibility(gtk_widget_get_visible(widget));
}

void on_decorated(GObject* object, GParamSpec*, gpointer data) {
  static_cast<WindowStateTracker*>(data)->on_decorations(
      gtk_window_get_decorated(GTK_WINDOW(object)));
}

}  // namespace

std::vector<ScreenRect> screen_rects() {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return out;
  }
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r{};
    // The work area leaves out panels and docks; there is one rectangle per monitor, in the
    // display's order.
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

void apply_window_state(GtkWindow* window, const WindowState& state) {
  gtk_window_set_default_size(window, state.width, state.height);
  gtk_window_resize(window, state.width, state.height);
  // The position is applied only when both coordinates were saved; otherwise the window manager
  // places the window.
  if (state.x && state.y) {
    gtk_window_move(window, *state.x, *state.y);
  }
  gtk_window_set_decorated(window, state.decorations);
  if (state.maximized) {
    gtk_window_maximize(window);
  }
  if (state.fullscreen) {
    gtk_window_fullscreen(window);
  }
}

// The handlers keep the tracker's address and are never disconnected, so the tracker must outlive
// the window.
void track_window_state(GtkWindow* window, WindowStateTracker& tracker) {
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &tracker);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &tracker);
  g_signal_connect(window, "show", G_CALLBACK(on_visibility), &tracker);
  g_signal_connect(window, "hide", G_CALLBACK(on_visibility), &tracker);
  g_signal_connect(window, "notify::decorated", G_CALLBACK(on_decorated), &tracker);
}

}  // namespace wendro::gtk
