// Socket.IO v5 packet codec (the text form carried inside an Engine.IO message):
//   <type>[<attachments>-][<namespace>,][<ack id>][<JSON data>]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wendro::net::socketio {

enum class PacketType : int {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  connect_error = 4,
  binary_event = 5,
  binary_ack = 6,
};

struct Packet {
  PacketType type = PacketType::event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  nlohmann::json data;  // null when the packet carries none
  std::size_t attachments = 0;

  bool operator==(const Packet&) const = default;
};

// nullopt for anything malformed: unknown type, bad namespace or id, JSON that does not parse
// (including invalid UTF-8), or data of the wrong shape for the type (an event must be a
// non-empty array led by a non-reserved event name; an ack an array; a connect an object).
std::optional<Packet> decode_packet(std::string_view text);

// Strings that are not valid UTF-8 are written with replacement characters rather than
// failing the send.
std::string encode_packet(const Packet& packet);

// Event names a client may not use because the client library reserves them.
bool is_reserved_event(std::string_view name);

}  // namespace wendro::net::socketio
