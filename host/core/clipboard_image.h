#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wendro {

inline constexpr std::size_t kMaxClipboardPngBytes = 25'165'824;  // 24 MiB
inline constexpr std::uint64_t kMaxClipboardPixels = 20'000'000;

struct DecodedPng {
  platform::Image image;
  std::string error;  // "Image too large", "Invalid PNG" or "Invalid image"; empty on success
};

// Checks a PNG file in the order the client relies on (size, signature, announced pixel count)
// before decoding it to RGBA.
DecodedPng decode_clipboard_png(const std::vector<std::uint8_t>& png);

}  // namespace wendro
