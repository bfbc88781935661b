#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace wendro {

// Window background colours; they equal the client's page colours.
inline constexpr platform::Color kLightBackground{0xF4, 0xF1, 0xEA, 0xFF};
inline constexpr platform::Color kDarkBackground{0x15, 0x14, 0x13, 0xFF};

inline constexpr platform::Color background_for(bool dark) {
  return dark ? kDarkBackground : kLightBackground;
}

// "light" and "dark" (surrounding white space ignored) pick a theme; anything else follows the
// system.
platform::WindowTheme parse_theme_preference(std::string_view text);

// The theme file "theme" in the application data folder. A missing or unreadable file follows
// the system.
std::string theme_file_path(const std::string& app_data_dir);
platform::WindowTheme read_theme_file(const std::string& app_data_dir);
// Writes `pref` as the whole file, creating the folder first. Returns false on failure.
bool write_theme_file(const std::string& app_data_dir, std::string_view pref);

}  // namespace wendro
