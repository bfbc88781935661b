/*
 * Exercises decode_clipboard_png, which checks PNG bytes bound for the clipboard and decodes them
 * to RGBA, returning the first failed check's message in error and an empty error on success. The
 * checks run in a fixed order: total size cap first, then length and signature, then the
 * dimensions announced in the header, and only then the real decode.
 */
#include "core/clipboard_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace wendro;

namespace {

std::vector<std::uint8_t> good_png() {
  std::ifstream in(std::string(WENDRO_TEST_PAGES) + "/kinds/a.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Overwrites IHDR width and height, which the PNG format stores big-endian at byte offsets 16 and
// 20, after the 8-byte signature and the chunk's length and type.
std::vector<std::uint8_t> header_announcing(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> png = good_png();
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  return png;
}

}  // namespace

TEST(ClipboardImage, ChecksInOrder) {
  std::vector<std::uint8_t> good = good_png();
  ASSERT_GT(good.size(), 100u);

  std::vector<std::uint8_t> bad_signature = good;
  bad_signature[1] = 'Q';
  // Keeps a valid signature and IHDR (8 + 25 = 33 bytes) followed by patterned bytes that are not
  // image data, so only the real decode can fail.
  std::vector<std::uint8_t> corrupt(good.begin(), good.begin() + 33);  // signature + IHDR
  for (int i = 0; i < 64; ++i) corrupt.push_back(static_cast<std::uint8_t>(i * 37));
  std::vector<std::uint8_t> huge_and_bad(kMaxClipboardPngBytes + 1, 0);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"23 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 23), "Invalid PNG"},
      {"bad signature", bad_signature, "Invalid PNG"},
      {"over 24 MiB beats every other check", huge_and_bad, "Image too large"},
      {"5000 x 5000 announced", header_announcing(5000, 5000), "Image too large"},
      {"pixel count overflowing 32 bits", header_announcing(0xFFFFFFFF, 0xFFFFFFFF),
       "Image too large"},
      {"corrupt data", corrupt, "Invalid image"},
      {"arbitrary 24 bytes", std::vector<std::uint8_t>(24, 0x89), "Invalid PNG"},
      {"good png", good, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_clipboard_png(c.bytes).error, c.error) << c.name;
  }
}

TEST(ClipboardImage, DecodesToRgba) {
  DecodedPng d = decode_clipboard_png(good_png());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.image.width, 192u);
  EXPECT_EQ(d.image.height, 192u);
  EXPECT_EQ(d.image.rgba.size(), 192u * 192u * 4u);
  // The icon's corner is transparent and its centre is opaque.
  EXPECT_EQ(d.image.rgba[3], 0);
  EXPECT_EQ(d.image.rgba[(96 * 192 + 96) * 4 + 3], 255);
}
