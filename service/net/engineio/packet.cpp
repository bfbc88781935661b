/*
 * Encodes and decodes Engine.IO v4 packets. A packet is a type digit followed by its data, or 'b'
 * plus base64 for raw bytes, and a polling body is packets joined by the record separator. The
 * base64 here uses the standard alphabet with padding required, and decoding refuses anything that
 * is not an exact multiple of four characters.
 */
#include "net/engineio/packet.hpp"

#include <array>
#include <cstdint>

namespace wendro::net::engineio {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for any character outside the alphabet, which makes the decode fail.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Full 3-byte groups give four characters each; a leftover 1 or 2 bytes are padded with "==" or
// "=". For example, "M" (0x4D) encodes as "TQ==".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Fails on a bad length, a foreign character or misplaced padding. Each group gives three bytes
// minus its padding count, so "TQ==" gives the single byte 0x4D.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::array<int, 4> v{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at the end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = b64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// Accepts only type digits '0' to '6'; the data after the digit may be empty. A 'b' segment always
// becomes a binary message packet.
std::optional<Packet> decode_packet(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == 'b') {
    auto bytes = base64_decode(text.substr(1));
    if (!bytes) return std::nullopt;
    return Packet{PacketType::message, std::move(*bytes), true};
  }
  if (text[0] < '0' || text[0] > '6') return std::nullopt;
  return Packet{static_cast<PacketType>(text[0]), std::string(text.substr(1)), false};
}

// Splits on every separator, so an empty segment, from a doubled or trailing separator, fails the
// whole body because decode_packet rejects empty text.
std::optional<std::vector<Packet>> decode_payload(std::string_view body) {
  if (body.empty()) return std::nullopt;
  std::vector<Packet> out;
  std::size_t start = 0;
  while (true) {
    auto end = body.find(record_separator, start);
    auto segment = body.substr(start, end == std::string_view::npos ? end : end - start);
    auto packet = decode_packet(segment);
    if (!packet) return std::nullopt;
    out.push_back(std::move(*packet));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string encode_packet(const Packet& packet) {
  // The type is not written for binary packets; the 'b' form always decodes back as a message.
  if (packet.binary) return "b" + base64_encode(packet.data);
  std::string out;
  out.reserve(packet.data.size() + 1);
  out += static_cast<char>(packet.type);
  out += packet.data;
  return out;
}

// Separators go only between packets, never after the last one.
std::string encode_payload(const std::vector<Packet>& packets) {
  std::string out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i) out += record_separator;
    out += encode_packet(packets[i]);
  }
  return out;
}

}  // namespace wendro::net::engineio
