/*
 * Tests the window-state code: JSON serialising and parsing of states keyed by window label,
 * restoring a saved state against size limits and screen rectangles, persisting to a file shared
 * by several labels, and tracking live window events. WindowState is built positionally as width,
 * height, x, y and then four flags. The fifth flag is maximised and the sixth is visible, as the
 * parse and tracker cases show. Damaged input is expected to degrade to fewer entries or default
 * fields, never to a failure.
 */
#include "core/window_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace wendro {
namespace {

namespace fs = std::filesystem;

// Only the size is set; position and flags keep WindowState's defaults.
WindowState sized(int width, int height) {
  WindowState s;
  s.width = width;
  s.height = height;
  return s;
}

// Both x and y are set, because a position needs both coordinates to count.
WindowState placed(int width, int height, int x, int y) {
  WindowState s = sized(width, height);
  s.x = x;
  s.y = y;
  return s;
}

// A full state for two labels survives a serialise/parse round trip unchanged. The table below
// shows that any damage drops the entry instead of the whole parse. A non-object root, a
// non-object entry, a missing width, a string width or an out-of-range 1e300 width each leave 0
// entries. The top-level "x": [] is skipped as an entry of its own while "main" stays, giving 1.
TEST(WindowStateFormatTest, RoundTripsAndSkipsDamagedEntries) {
  WindowStates states{{"main", {900, 700, 40, 60, true, false, false, true}},
                      {"other", {400, 500, std::nullopt, std::nullopt, false, true, true, false}}};
  EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);

  struct Case {
    std::string text;
    std::size_t entries;
  };
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {"[1,2]", 0},
      {R"({"main": 5})", 0},
      {R"({"main": {"height": 700}})", 0},
      {R"({"main": {"width": "900", "height": 700}})", 0},
      {R"({"main": {"width": 1e300, "height": 700}})", 0},
      {R"({"main": {"width": 900, "height": 700}, "x": []})", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_states(c.text).size(), c.entries) << c.text;
  }

  // Bad optional fields fall back one by one without dropping the entry. x without y loses the
  // position, the string "yes" for maximized gives false, and the absent visible defaults to true.
  auto partial = parse_window_states(R"({"main": {"width": 900, "height": 700, "x": 5,
                                         "maximized": "yes"}})");
  ASSERT_EQ(partial.count("main"), 1u);
  EXPECT_EQ(partial["main"].x, std::nullopt) << "x without y is no position";
  EXPECT_FALSE(partial["main"].maximized);
  EXPECT_TRUE(partial["main"].visible);
}

// Default limits are used with two screens side by side, the second starting at x=1920. A 2000,10
// position therefore lands on it and is kept.
TEST(WindowStateRestoreTest, Rules) {
  const WindowLimits limits;
  const std::vector<ScreenRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* what;
    std::optional<WindowState> saved;
    WindowState expected;
  };
  // Nothing saved gives the default 1280x820 with no position. 100x100 is raised to the 380x560
  // minimum, while -5 by 99999 is replaced by the default size rather than clamped. A y of -600 is
  // rejected even though the 700-high window would still reach 100 px onto the screen, so the
  // check is on the top edge, not on overlap. A hidden saved window comes back visible, and its
  // other flags are kept.
  const Case cases[] = {
      {"nothing saved",
       std::nullopt,
       {1280, 820, std::nullopt, std::nullopt, false, true, true, false}},
      {"kept",
       WindowState{900, 700, 100, 50, false, true, true, false},
       {900, 700, 100, 50, false, true, true, false}},
      {"second screen",
       WindowState{900, 700, 2000, 10, false, true, true, false},
       {900, 700, 2000, 10, false, true, true, false}},
      {"below minimum",
       WindowState{100, 100, 10, 10, false, true, true, false},
       {380, 560, 10, 10, false, true, true, false}},
      {"absurd size",
       WindowState{-5, 99999, 10, 10, false, true, true, false},
       {1280, 820, 10, 10, false, true, true, false}},
      {"off every screen",
       WindowState{900, 700, 5000, 5000, false, true, true, false},
       {900, 700, std::nullopt, std::nullopt, false, true, true, false}},
      {"title bar above the top",
       WindowState{900, 700, 100, -600, false, true, true, false},
       {900, 700, std::nullopt, std::nullopt, false, true, true, false}},
      {"hidden, maximised, undecorated",
       WindowState{900, 700, 100, 50, true, false, false, true},
       {900, 700, 100, 50, true, true, false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_window_state(c.saved, limits, screens), c.expected) << c.what;
  }
  // An empty screen list disables the on-screen check, so even 5000,5000 survives.
  EXPECT_EQ(restore_window_state(placed(900, 700, 5000, 5000), limits, {}).x, 5000)
      << "with no screen known the position is kept";
}

// The file sits two folders deep in a folder that does not exist yet. Reading it gives nullopt,
// and the first write creates the folders. Writing "main" keeps the "other" entry already in the
// file. Afterwards the folder holds only the state file, so whatever temporary file the write uses
// is gone.
TEST(WindowStateFileTest, WritesAtomicallyKeepsOtherLabelsAndSurvivesDamage) {
  fs::path dir = fs::temp_directory_path() / ("wendro-ws-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::path file = dir / "com.wendro.desktop" / ".window-state.json";

  EXPECT_EQ(read_window_state(file, "main"), std::nullopt);
  ASSERT_TRUE(write_window_state(file, "other", sized(400, 500)));
  WindowState main{1000, 700, 20, 30, false, false, true, false};
  ASSERT_TRUE(write_window_state(file, "main", main));
  EXPECT_EQ(read_window_state(file, "main"), main);
  EXPECT_EQ(read_window_state(file, "other"), sized(400, 500));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";

  // Truncated JSON written straight to the file makes "main" unreadable. The next write still
  // succeeds and makes it readable again.
  std::ofstream(file) << "{\"main\": {\"width\": 10";
  EXPECT_EQ(read_window_state(file, "main"), std::nullopt);
  ASSERT_TRUE(write_window_state(file, "main", main));
  EXPECT_EQ(read_window_state(file, "main"), main);

  fs::remove(file);
  // With a folder in the file's place, the write reports false rather than throwing.
  fs::create_directory(file);  // a folder where the file should be
  EXPECT_FALSE(write_window_state(file, "main", main));
  fs::remove_all(dir);
}

// While maximised, the 1920x1080 configure does not replace the remembered 900x700 at 10,20, and
// hiding only clears the visible flag. After un-maximising, the next configure (800x600 at 30,40)
// is recorded as the normal geometry again.
TEST(WindowStateTrackerTest, KeepsNormalGeometryThroughMaximiseAndHide) {
  WindowStateTracker t;
  t.on_configure(10, 20, 900, 700);
  t.on_state(true, false);
  t.on_configure(0, 0, 1920, 1080);
  t.on_visibility(false);
  EXPECT_EQ(t.state(), (WindowState{900, 700, 10, 20, true, false, true, false}));
  t.on_state(false, false);
  t.on_configure(30, 40, 800, 600);
  EXPECT_EQ(t.state(), (WindowState{800, 600, 30, 40, false, false, true, false}));
}

}  // namespace
}  // namespace wendro
