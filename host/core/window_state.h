// The main window's saved geometry and state (".window-state.json" in the configuration
// directory), written when the program ends and applied when the window is created.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro {

// Logical pixels. Size and position are the window's normal (not maximised, not full-screen)
// geometry, so leaving those states after a restart goes back to where the user had it.
struct WindowState {
  int width = 1280;
  int height = 820;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;  // by window label

std::string serialize_window_states(const WindowStates& states);

// Entries that are not objects, or whose size is missing or not a number, are left out; a file
// that is not JSON gives no entries.
WindowStates parse_window_states(std::string_view text);

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowLimits {
  int default_width = 1280;
  int default_height = 820;
  int min_width = 380;
  int min_height = 560;
};

// What to apply when the window is created. Nothing saved gives the default size at the
// platform's position. A saved size is kept within the minimum, a position that would put the
// window's top edge off every screen is dropped, and the window always starts shown: launching
// the program is a request to see it.
WindowState restore_window_state(const std::optional<WindowState>& saved,
                                 const WindowLimits& limits,
                                 const std::vector<ScreenRect>& screens);

std::optional<WindowState> read_window_state(const std::filesystem::path& file,
                                             const std::string& label);

// Replaces the label's entry and keeps the others; written to a temporary file and renamed over
// so a crash mid-write never leaves half a file. False when the file cannot be written.
bool write_window_state(const std::filesystem::path& file, const std::string& label,
                        const WindowState& state);

// Follows a window's events and remembers its normal geometry, so the state saved at exit is
// right even when the window is hidden, maximised or full screen by then.
class WindowStateTracker {
 public:
  explicit WindowStateTracker(WindowState initial = {}) : state_(std::move(initial)) {}
  void on_configure(int x, int y, int width, int height);
  void on_state(bool maximized, bool fullscreen);
  void on_visibility(bool visible) { state_.visible = visible; }
  void on_decorations(bool decorated) { state_.decorations = decorated; }
  const WindowState& state() const { return state_; }

 private:
  WindowState state_;
};

}  // namespace wendro
