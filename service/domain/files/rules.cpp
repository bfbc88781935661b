/*
 * Pure helpers over strings and bytes, with no database and no state: they classify and normalise
 * media types, clean upload names, build a content-disposition value, recognise picture formats
 * and read their pixel size, and parse voice-note levels. The byte readers and the UTF-8 decoder
 * utf8At are shared by the picture and file-name code. The byte readers check no bounds, so each
 * caller checks the input length first.
 */
#include "domain/files/rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

namespace wendro::domain::files {

namespace {

// Only spaces and tabs are trimmed; newlines and other whitespace stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Callers must have made sure that at + 1 (at + 3 for be32, at + 2 for le24) lies inside `b`.
uint32_t be16(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
uint32_t le24(std::string_view b, size_t at) {
  return le16(b, at) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16);
}

// Length of the UTF-8 sequence starting at `i` and its code point; 0 when malformed.
size_t utf8At(std::string_view s, size_t i, uint32_t* cp) {
  // Example: bytes C3 A9 give n = 2 and cp = (0x03 << 6) | 0x29 = 0xE9.
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    *cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    *cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    *cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as malformed.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (d & 0x3F);
  }
  // Overlong forms are refused (C0 80 decodes to 0, below 0x80), as are surrogates and values past
  // U+10FFFF, so each code point has one accepted spelling.
  if ((n == 2 && *cp < 0x80) || (n == 3 && *cp < 0x800) || (n == 4 && *cp < 0x10000) ||
      *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
    return 0;
  return n;
}

// Characters that change how the rest of a name is displayed (right-to-left overrides hide a
// real extension: "foto\u202Egpj.exe").
bool hiddenControl(uint32_t cp) {
  // Covers C0 and C1 controls, DEL, the zero-width and direction marks, bidi embeddings and
  // overrides, bidi isolates and the byte order mark.
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

MediaClass classify(std::string_view kind, std::string_view contentType) {
  // The voice kind wins over any content type. Other attachments are classed by the type's
  // essence, so parameters and case make no difference.
  if (kind == "voice") return MediaClass::voice;
  const std::string type = mediaEssence(contentType);
  if (startsWith(type, "image/")) return MediaClass::photo;
  if (startsWith(type, "video/")) return MediaClass::video;
  return MediaClass::file;
}

const char* breakdownKey(MediaClass c) {
  switch (c) {
    case MediaClass::voice:
      return "voice";
    case MediaClass::photo:
      return "photos";
    case MediaClass::video:
      return "videos";
    case MediaClass::file:
      break;
  }
  // MediaClass::file ends here, as would any value outside the enum.
  return "files";
}

std::string mediaEssence(std::string_view type) {
  // With no ';' find returns npos, and substr then keeps the whole string.
  return lower(trim(type.substr(0, type.find(';'))));
}

std::string normaliseMediaType(std::string_view raw, std::string_view fallback) {
  // Matched after lower-casing, so the pattern lists only lower-case letters. Type and subtype
  // each start with a letter or digit and run at most 127 characters. Each parameter is name=token
  // or name="quoted", with no backslash, CR or LF inside the quotes. Example: " Text/Plain;
  // Charset=UTF-8 " becomes "text/plain; charset=utf-8", while "image/png;" or "text" gives the
  // fallback.
  static const std::regex shape(
      R"(^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}/[a-z0-9][a-z0-9!#$&^_.+-]{0,126})"
      R"((\s*;\s*[a-z0-9!#$&^_.+-]+=("[^"\\\r\n]*"|[a-z0-9!#$&^_.+-]+))*$)");
  const std::string type = lower(trim(raw));
  if (type.empty() || type.size() > 255 || !std::regex_match(type, shape))
    return std::string(fallback);
  return type;
}

std::string cleanFileName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    const size_t n = utf8At(name, i, &cp);
    // A byte that starts no valid sequence is skipped alone, so a stray continuation byte vanishes
    // without taking the next character with it.
    if (n == 0) {
      ++i;
      continue;
    }
    if (!hiddenControl(cp)) out.append(name.substr(i, n));
    i += n;
  }
  std::string_view t = trim(out);
  // Whole characters only, at most 255 bytes.
  std::string cut;
  for (size_t i = 0; i < t.size();) {
    uint32_t cp = 0;
    const size_t n = utf8At(t, i, &cp);
    // Stops before the first character that would pass 255 bytes, so a multi-byte character is
    // never split.
    if (cut.size() + n > 255) break;
    cut.append(t.substr(i, n));
    i += n;
  }
  // Trimmed again because the cut can leave a space at the end.
  t = trim(cut);
  if (t.empty() || t == "." || t == "..") return "archivo";
  return std::string(t);
}

bool showsInline(std::string_view contentType) {
  // Matching is on the essence, so "IMAGE/PNG; x=y" still shows inline.
  const std::string type = mediaEssence(contentType);
  static const std::vector<std::string> pictures = {"image/png",  "image/jpeg", "image/gif",
                                                    "image/webp", "image/avif", "image/bmp"};
  return std::find(pictures.begin(), pictures.end(), type) != pictures.end() ||
         startsWith(type, "video/") || startsWith(type, "audio/") || type == "application/pdf";
}

std::string contentDisposition(bool inlineView, std::string_view name) {
  std::string fallback, encoded;
  static const char* hex = "0123456789ABCDEF";
  // Example: "año 1.pdf" gives filename="a_o 1.pdf" and filename*=UTF-8''a%C3%B1o%201.pdf. The
  // space is percent-encoded in the exact name but kept in the quoted fallback.
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain =
        std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
    if (plain) {
      encoded += ch;
    } else {
      // Each other byte becomes % followed by two upper-case hex digits, high nibble first.
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
    // One "_" per non-ASCII character: count only lead bytes.
    if (c < 0x80)
      fallback += (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) ? '_' : ch;
    else if ((c & 0xC0) != 0x80)
      fallback += '_';
  }
  return std::string(inlineView ? "inline" : "attachment") + "; filename=\"" + fallback +
         "\"; filename*=UTF-8''" + encoded;
}

std::optional<std::string> sniffPicture(std::string_view b) {
  // Signatures are matched only at offset 0. Input shorter than a signature fails its size test
  // and yields nullopt.
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
    return "image/png";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return "image/gif";
  // The first four bytes name the RIFF container and bytes 8 to 11 name the form; the size field
  // between them is not read.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

bool acceptedPictureType(std::string_view mediaType) {
  const std::string t = mediaEssence(mediaType);
  return t == "image/jpeg" || t == "image/png" || t == "image/webp" || t == "image/gif";
}

std::optional<PixelSize> pictureSize(std::string_view b) {
  const auto type = sniffPicture(b);
  if (!type) return std::nullopt;
  PixelSize s;
  if (*type == "image/png") {
    // The IHDR chunk must come first; width and height are big-endian 32-bit values at offsets 16
    // and 20.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    s = {be32(b, 16), be32(b, 20)};
  } else if (*type == "image/gif") {
    if (b.size() < 10) return std::nullopt;
    // The logical screen width and height are little-endian 16-bit values at offsets 6 and 8.
    s = {le16(b, 6), le16(b, 8)};
  } else if (*type == "image/webp") {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8 ") {
      // Lossy WebP keeps width and height at 26 and 28; the top two bits of each 16-bit field are
      // masked away.
      s = {le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    } else if (chunk == "VP8L") {
      // Lossless WebP packs width-1 and height-1 in 14 bits each, from offset 21. Example: low 14
      // bits 255 and next 14 bits 127 give 256 by 128.
      const uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
      s = {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    } else if (chunk == "VP8X") {
      // Extended WebP stores width-1 and height-1 as 24-bit little-endian values at 24 and 27.
      s = {le24(b, 24) + 1, le24(b, 27) + 1};
    } else {
      return std::nullopt;
    }
  } else {
    // JPEG: walk the segments up to the first start-of-frame.
    size_t i = 2;
    // Starts at 2, just after the start-of-image marker that the sniff matched. Each step needs a
    // marker pair plus a two-byte length.
    while (i + 4 <= b.size()) {
      if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
      const auto marker = static_cast<unsigned char>(b[i + 1]);
      // FF after FF is fill, so one byte is skipped and the marker read again.
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      // These markers stand alone, with no length field after them.
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
        i += 2;
        continue;
      }
      const uint32_t length = be16(b, i + 2);
      // C0 to CF, except C4, C8 and CC, are frame headers. They hold height at i+5 and width at
      // i+7, both big-endian.
      const bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (i + 9 > b.size()) return std::nullopt;
        s = {be16(b, i + 7), be16(b, i + 5)};
        break;
      }
      // The length counts its own two bytes, so anything below 2 is corrupt. The next marker sits
      // at i + 2 + length: a segment of length 16 at i = 2 moves i to 20.
      if (length < 2) return std::nullopt;
      i += 2 + length;
    }
    // Width still 0 means the walk ran out before any frame.
    if (s.width == 0) return std::nullopt;
  }
  // A zero dimension in any format makes the size unreadable.
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

std::optional<std::vector<double>> parseWaveform(std::string_view text, size_t maxSamples) {
  std::vector<double> out;
  text = trim(text);
  if (text.empty()) return out;
  size_t i = 0;
  // Loops while i <= size, so a trailing comma yields a last empty item, which is refused. "0.1,"
  // is nullopt, while "0.12, 0.5,1" is [0.12, 0.5, 1].
  while (i <= text.size()) {
    size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = trim(text.substr(i, comma - i));
    double v = 0;
    // from_chars refuses a leading '+', and any text left after the number fails the end check. It
    // may parse inf or nan, which isfinite then rejects.
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // out.size() >= maxSamples is tested before the push, so the item after the limit fails the
    // whole text rather than being cut off.
    if (item.empty() || ec != std::errc() || end != item.data() + item.size() ||
        !std::isfinite(v) || v < 0 || v > 1 || out.size() >= maxSamples)
      return std::nullopt;
    out.push_back(v);
    i = comma + 1;
  }
  return out;
}

}  // namespace wendro::domain::files
