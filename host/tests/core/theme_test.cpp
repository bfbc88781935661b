/*
 * Checks how theme preference text maps to a WindowTheme, and how the theme file under a folder is
 * written and read back. Text only selects Light or Dark when it exactly matches the lowercase
 * word after surrounding whitespace is trimmed, and falls back to System in every other case. The
 * file cases run in a per-process temporary folder, so the missing-folder, round-trip and
 * folder-in-the-way behaviours can be exercised for real.
 */
#include "core/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace wendro;
using platform::WindowTheme;
namespace fs = std::filesystem;

// Leading and trailing spaces, tabs, CR and LF are ignored, but case is not: "Dark" gives System.
// Extra words, typos, empty text and arbitrary non-text bytes also give System rather than an
// error.
TEST(Theme, PreferenceTextRules) {
  struct Case {
    const char* text;
    WindowTheme theme;
  };
  const Case cases[] = {
      {"light", WindowTheme::Light},  {"dark", WindowTheme::Dark},
      {" dark\n", WindowTheme::Dark}, {"\t light \r\n", WindowTheme::Light},
      {"Dark", WindowTheme::System},  {"system", WindowTheme::System},
      {"", WindowTheme::System},      {"dark mode", WindowTheme::System},
      {"darkk", WindowTheme::System}, {"\xff\xfe", WindowTheme::System},
  };
  // Streaming c.text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(parse_theme_preference(c.text), c.theme) << c.text;
}

TEST(Theme, FileMissingUnreadableOrWritten) {
  // The process id keeps parallel test runs from sharing a folder, and removing it first
  // guarantees the "no folder, no file" start.
  fs::path dir = fs::temp_directory_path() / ("wendro-theme-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_EQ(read_theme_file(dir.string()), WindowTheme::System);  // no folder, no file

  // The file is named "theme" inside the given folder and holds exactly the text written, with no
  // trailing newline, as the content check below shows.
  ASSERT_TRUE(write_theme_file((dir / "nested").string(), "dark"));  // creates the folder
  EXPECT_EQ(read_theme_file((dir / "nested").string()), WindowTheme::Dark);
  std::ifstream in(dir / "nested" / "theme");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "dark");

  // Writing "system" is read back as System, the same result as having no file.
  ASSERT_TRUE(write_theme_file((dir / "nested").string(), "system"));
  EXPECT_EQ(read_theme_file((dir / "nested").string()), WindowTheme::System);

  // A folder where the file should be cannot be read as text.
  fs::create_directories(dir / "odd" / "theme");
  EXPECT_EQ(read_theme_file((dir / "odd").string()), WindowTheme::System);
  // Writing also refuses the folder and reports false instead of replacing it.
  EXPECT_FALSE(write_theme_file((dir / "odd").string(), "dark"));
  fs::remove_all(dir);
}
