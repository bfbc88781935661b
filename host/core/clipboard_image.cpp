/*
 * Decodes a clipboard PNG to RGBA pixels with libpng after cheap checks on the raw bytes, and
 * returns either the image or an error text.
 */
#include "core/clipboard_image.h"

#include <png.h>

namespace wendro {

namespace {

std::uint32_t read_be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

DecodedPng fail(const char* error) {
  DecodedPng out;
  out.error = error;
  return out;
}

}  // namespace

DecodedPng decode_clipboard_png(const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (png.size() > kMaxClipboardPngBytes) {
    return fail("Image too large");
  }
  // 24 bytes cover the signature, the first chunk's length and type, and the IHDR width and height
  // read below at offsets 16 and 20.
  if (png.size() < 24) {
    return fail("Invalid PNG");
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (png[i] != kSignature[i]) {
      return fail("Invalid PNG");
    }
  }
  // The product is taken in 64 bits so two large 32-bit sides cannot wrap. The check runs before
  // libpng allocates anything and is repeated on libpng's own header values.
  std::uint64_t announced = std::uint64_t{read_be32(png, 16)} * read_be32(png, 20);
  if (announced > kMaxClipboardPixels) {
    return fail("Image too large");
  }

  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    png_image_free(&img);
    return fail("Invalid image");
  }
  if (std::uint64_t{img.width} * img.height > kMaxClipboardPixels) {
    png_image_free(&img);
    return fail("Image too large");
  }
  img.format = PNG_FORMAT_RGBA;
  DecodedPng out;
  out.image.width = img.width;
  out.image.height = img.height;
  out.image.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.image.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return fail("Invalid image");
  }
  return out;
}

}  // namespace wendro
