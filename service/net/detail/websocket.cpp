/*
 * Server-side RFC 6455 helpers: the handshake answer built from the client's key and version,
 * decoding of one client frame header, unmasking, encoding of unmasked server frame headers, and
 * strict UTF-8 checking of text payloads. They keep no state. The caller passes parse_head the
 * bytes it has not yet handled and, on ok, waits for header_size + payload_size bytes before
 * handling the frame and calling again.
 */
#include "net/detail/websocket.hpp"

#include <openssl/evp.h>

#include <cctype>

namespace wendro::net::detail::ws {

// SHA-1 of the key followed by the protocol's fixed string, then base64; the 20-byte digest
// encodes to 28 characters, well within the 64-byte buffer.
std::string accept_key(std::string_view client_key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(client_key);
  input += kGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha1(), nullptr);
  unsigned char encoded[64];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

std::optional<std::string> handshake_response(std::string_view key, std::string_view version,
                                              std::string& refusal) {
  // Header values may carry surrounding whitespace; both the key and the version are trimmed
  // before they are checked.
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  key = trim(key);
  // The version is checked first, and the 426 answer tells the client which version is supported.
  if (trim(version) != "13") {
    refusal =
        "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    return std::nullopt;
  }
  // A key is 16 random bytes in base64: 24 characters.
  if (key.size() != 24) {
    refusal = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return std::nullopt;
  }
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept_key(key) + "\r\n\r\n";
}

// Fills head in stages and may return need_more at the 2-byte, extended-length or mask stage. For
// example, 0x81 0xFE 0x01 0x00 plus four mask bytes is a final text frame with a 16-bit length of
// 256, so header_size is 8.
Parse parse_head(std::string_view in, std::uint64_t max_payload, FrameHead& head) {
  if (in.size() < 2) return Parse::need_more;
  auto b0 = static_cast<unsigned char>(in[0]);
  auto b1 = static_cast<unsigned char>(in[1]);
  head.fin = (b0 & 0x80) != 0;
  head.opcode = b0 & 0x0F;
  if ((b0 & 0x70) != 0) return Parse::error;  // no extension was agreed
  bool control = (head.opcode & 0x8) != 0;
  switch (head.opcode) {
    case continuation:
    case text:
    case binary:
    case close:
    case ping:
    case pong:
      break;
    default:
      return Parse::error;
  }
  if ((b1 & 0x80) == 0) return Parse::error;  // clients always mask
  std::uint64_t len = b1 & 0x7F;
  std::size_t pos = 2;
  // Control frames may not be fragmented and must fit the 7-bit length.
  if (control && (!head.fin || len > 125)) return Parse::error;
  if (len == 126) {
    if (in.size() < 4) return Parse::need_more;
    len = (static_cast<std::uint64_t>(static_cast<unsigned char>(in[2])) << 8) |
          static_cast<unsigned char>(in[3]);
    // A length must use its shortest encoding: 16-bit lengths start at 126, and 64-bit ones at
    // 65536 with the top bit clear.
    if (len < 126) return Parse::error;  // not the shortest form
    pos = 4;
  } else if (len == 127) {
    if (in.size() < 10) return Parse::need_more;
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(in[i]);
    if (len < 65536 || (len >> 63) != 0) return Parse::error;
    pos = 10;
  }
  // The limit is enforced from the header alone, before any payload is buffered.
  if (len > max_payload) return Parse::error;
  // ok is returned only once the four mask bytes are present too.
  if (in.size() < pos + 4) return Parse::need_more;
  for (int i = 0; i < 4; ++i) head.mask[i] = static_cast<unsigned char>(in[pos + i]);
  head.header_size = pos + 4;
  head.payload_size = len;
  return Parse::ok;
}

void unmask(char* data, std::size_t size, const std::array<unsigned char, 4>& mask) {
  // The mask key repeats every four bytes (i & 3); applying it twice gives back the original data.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] ^ mask[i & 3]);
}

// Sets FIN and no mask bit. For example, a 300-byte text payload gives 0x81, 126, 0x01, 0x2C.
void append_head(std::string& out, Opcode opcode, std::size_t size) {
  out += static_cast<char>(0x80 | opcode);
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>(size & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
  }
}

// Rejects stray continuation bytes, the lead bytes 0xC0, 0xC1 and anything above 0xF4, truncated
// sequences, overlong forms, surrogates and code points above U+10FFFF. For example, E0 80 80
// decodes to 0, which is below 0x800, so it fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Fewer than extra bytes remain after the lead byte, so the sequence is cut short.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace wendro::net::detail::ws
