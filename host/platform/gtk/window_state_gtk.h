// Follows the GTK window's geometry and state for saving, and applies a saved state.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "core/window_state.h"

namespace wendro::gtk {

// The work areas of the display's monitors, in logical pixels.
std::vector<ScreenRect> screen_rects();

// Applies `state` to a window that is not yet shown (size, position, decorations, maximised,
// full screen).
void apply_window_state(GtkWindow* window, const WindowState& state);

// Feeds the tracker from the window's events for as long as the window lives.
void track_window_state(GtkWindow* window, WindowStateTracker& tracker);

}  // namespace wendro::gtk
