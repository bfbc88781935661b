/*
 * Turns window geometry into a JSON object keyed by window label, turns such objects back into
 * geometry, fits saved geometry to the current screens and size limits, and stores it on disk.
 * Reading goes from the file through read_json_file to from_json, which drops any entry without
 * numeric width and height. Writing reads the whole file, replaces one label's entry, writes a
 * temporary copy and renames it over the file. restore_window_state is applied to what
 * read_window_state returns. WindowStateTracker then keeps the normal geometry up to date from
 * window events until that state is written.
 */
#include "core/window_state.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace wendro {
namespace {

using nlohmann::json;

// Bigger than any screen made; a larger value is a damaged file, not a window.
constexpr int kMaxDimension = 32768;
// How much of the window's top strip must lie on a screen for the user to grab it.
constexpr int kGrabWidth = 100;
// With kGrabWidth this defines the patch checked in restore_window_state. The window's top 40 rows
// must lie fully within a screen vertically, and at least 100 columns must lie on it horizontally.
constexpr int kGrabHeight = 40;

// Position is written only when both coordinates are known, so a file never holds x without y. The
// six other fields are written every time.
json to_json(const WindowState& s) {
  json j = {{"width", s.width},     {"height", s.height},           {"maximized", s.maximized},
            {"visible", s.visible}, {"decorations", s.decorations}, {"fullscreen", s.fullscreen}};
  if (s.x && s.y) {
    j["x"] = *s.x;
    j["y"] = *s.y;
  }
  return j;
}

std::optional<int> int_member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) {
    return std::nullopt;
  }
  double v = it->get<double>();
  // Written as a negation so that any value failing the comparison, NaN included, is rejected. The
  // bound of one billion keeps the cast to int defined.
  if (!(v > -1e9 && v < 1e9)) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

// Only a real JSON boolean counts. A missing key, 0, 1 or the string "true" all give the fallback.
bool bool_member(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Width and height are required but not range-checked here, because restore_window_state decides
// whether they are usable. The fallbacks for the four flags match WindowState's own defaults.
std::optional<WindowState> from_json(const json& j) {
  if (!j.is_object()) {
    return std::nullopt;
  }
  auto w = int_member(j, "width");
  auto h = int_member(j, "height");
  if (!w || !h) {
    return std::nullopt;
  }
  WindowState s;
  s.width = *w;
  s.height = *h;
  s.x = int_member(j, "x");
  s.y = int_member(j, "y");
  // A lone x or y is discarded, so the pair is either both present or both absent, which to_json
  // and restore_window_state rely on.
  if (!s.x || !s.y) {
    s.x = s.y = std::nullopt;
  }
  s.maximized = bool_member(j, "maximized", false);
  s.visible = bool_member(j, "visible", true);
  s.decorations = bool_member(j, "decorations", true);
  s.fullscreen = bool_member(j, "fullscreen", false);
  return s;
}

// Every failure gives an empty object: no file, an unreadable file, text that is not JSON, or JSON
// whose top level is not an object. Callers can then look up a label, or add one, without special
// cases. With exceptions off, bad text parses to a discarded value, which is_object rejects.
json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return json::object();
  }
  std::stringstream buf;
  buf << in.rdbuf();
  json j = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : json::object();
}

}  // namespace

// Labels come out in sorted order and nlohmann objects keep sorted keys, so equal maps produce
// identical text.
std::string serialize_window_states(const WindowStates& states) {
  json j = json::object();
  for (const auto& [label, state] : states) {
    j[label] = to_json(state);
  }
  return j.dump(2) + "\n";
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  // With exceptions off, malformed text yields an empty map instead of throwing.
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) {
    return out;
  }
  for (const auto& [label, value] : j.items()) {
    if (auto s = from_json(value)) {
      out.emplace(label, *s);
    }
  }
  return out;
}

WindowState restore_window_state(const std::optional<WindowState>& saved,
                                 const WindowLimits& limits,
                                 const std::vector<ScreenRect>& screens) {
  WindowState out;
  out.width = limits.default_width;
  out.height = limits.default_height;
  if (!saved) {
    return out;
  }

  // A saved size with either side outside 1..32768 is ignored as a whole and the defaults stay. A
  // valid size is raised to the minimum but never lowered: 300 x 900 with minimums 380 x 560
  // becomes 380 x 900.
  if (saved->width > 0 && saved->height > 0 && saved->width <= kMaxDimension &&
      saved->height <= kMaxDimension) {
    out.width = std::max(saved->width, limits.min_width);
    out.height = std::max(saved->height, limits.min_height);
  }
  if (saved->x && saved->y) {
    // When no screens are reported, the saved position is kept without checking.
    bool reachable = screens.empty();
    for (const auto& screen : screens) {
      int left = std::max(*saved->x, screen.x);
      int right = std::min(*saved->x + out.width, screen.x + screen.width);
      int top = std::max(*saved->y, screen.y);
      int bottom = std::min(*saved->y + kGrabHeight, screen.y + screen.height);
      // The first clause measures horizontal overlap and the second vertical overlap. Example: on
      // screen 0,0,1920x1080, a window 800 wide at x=1850, y=10 gives left 1850 and right
      // min(2650,1920)=1920, an overlap of 70 < 100, so it fails. At x=1800 the overlap is 120 and
      // passes. The min lets a window narrower than 100 pass with its full width on screen.
      if (right - left >= std::min(kGrabWidth, out.width) && bottom - top >= kGrabHeight) {
        reachable = true;
        break;
      }
    }
    if (reachable) {
      out.x = saved->x;
      out.y = saved->y;
    }
  }
  // The flags are copied even when the position was dropped, so the window can still open
  // maximised at the platform's chosen place.
  out.maximized = saved->maximized;
  out.fullscreen = saved->fullscreen;
  out.decorations = saved->decorations;
  out.visible = true;
  return out;
}

// A missing or unreadable file, an unknown label and a malformed entry all give nothing, and
// restore_window_state then uses the defaults.
std::optional<WindowState> read_window_state(const std::filesystem::path& file,
                                             const std::string& label) {
  json j = read_json_file(file);
  auto it = j.find(label);
  if (it == j.end()) {
    return std::nullopt;
  }
  return from_json(*it);
}

bool write_window_state(const std::filesystem::path& file, const std::string& label,
                        const WindowState& state) {
  std::error_code ec;
  // Errors go to ec instead of throwing. A directory that cannot be made shows up below as the
  // temporary stream failing, which returns false.
  std::filesystem::create_directories(file.parent_path(), ec);
  // Reading first keeps the other labels' entries. A damaged file is replaced by one that holds
  // only this label.
  json j = read_json_file(file);
  j[label] = to_json(state);
  std::filesystem::path tmp = file;
  // The process id in the name keeps two running copies from writing the same temporary file.
  tmp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(2) << "\n";
    out.flush();
    // A failure to open, write or flush sets the stream's state, so one check covers all three.
    // The partial file is then removed.
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  // A rename within one directory replaces the old file in a single step.
  std::filesystem::rename(tmp, file, ec);
  if (!ec) {
    return true;
  }
  std::filesystem::remove(tmp, ec);
  return false;
}

void WindowStateTracker::on_configure(int x, int y, int width, int height) {
  // While maximised or full screen, configure events carry that mode's geometry, so they are
  // ignored and the last normal size and position are kept. This needs on_state to be called
  // before the configure events that a state change brings.
  if (state_.maximized || state_.fullscreen) {
    return;
  }
  state_.x = x;
  state_.y = y;
  state_.width = width;
  state_.height = height;
}

// Only the flags change. The stored geometry stays the normal one, ready for when the window
// leaves these modes.
void WindowStateTracker::on_state(bool maximized, bool fullscreen) {
  state_.maximized = maximized;
  state_.fullscreen = fullscreen;
}

}  // namespace wendro
