/*
 * Stores the window theme choice as the text file "theme" in the application data folder. Reading
 * maps the file's trimmed text to Light, Dark or System.
 */
#include "core/theme.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace wendro {

namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

// Matching is exact and case-sensitive after trimming: "dark\n" gives Dark, while " Dark" gives
// System.
platform::WindowTheme parse_theme_preference(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  if (text == "light") {
    return platform::WindowTheme::Light;
  }
  if (text == "dark") {
    return platform::WindowTheme::Dark;
  }
  return platform::WindowTheme::System;
}

std::string theme_file_path(const std::string& app_data_dir) {
  return (std::filesystem::path(app_data_dir) / "theme").string();
}

// An empty file reads as an empty string and so gives System.
platform::WindowTheme read_theme_file(const std::string& app_data_dir) {
  std::ifstream in(theme_file_path(app_data_dir), std::ios::binary);
  if (!in) {
    return platform::WindowTheme::System;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    return platform::WindowTheme::System;
  }
  return parse_theme_preference(ss.str());
}

// `pref` is written without checking, so any text other than light or dark is stored and later
// read back as System. trunc replaces the old content.
bool write_theme_file(const std::string& app_data_dir, std::string_view pref) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) {
    return false;
  }
  std::ofstream out(theme_file_path(app_data_dir), std::ios::binary | std::ios::trunc);
  out.write(pref.data(), static_cast<std::streamsize>(pref.size()));
  return static_cast<bool>(out);
}

}  // namespace wendro
