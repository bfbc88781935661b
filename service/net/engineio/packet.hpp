// Engine.IO v4 packet codec: one packet per WebSocket frame, or several joined by the record
// separator (0x1e) in an HTTP long-polling body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::net::engineio {

enum class PacketType : char {
  open = '0',
  close = '1',
  ping = '2',
  pong = '3',
  message = '4',
  upgrade = '5',
  noop = '6',
};

struct Packet {
  PacketType type = PacketType::message;
  std::string data;
  bool binary = false;  // data holds raw bytes (a binary frame or a 'b'-prefixed base64 segment)

  bool operator==(const Packet&) const = default;
};

constexpr char record_separator = '\x1e';

// A text frame or one polling segment; nullopt when the packet is malformed.
std::optional<Packet> decode_packet(std::string_view text);
// A whole polling body; nullopt when any segment is malformed or the body is empty.
std::optional<std::vector<Packet>> decode_payload(std::string_view body);

// Text form of a packet ("4hello"); binary packets become "b" + base64 (polling form).
std::string encode_packet(const Packet& packet);
std::string encode_payload(const std::vector<Packet>& packets);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wendro::net::engineio
