/*
 * Converts between Socket.IO packet text and Packet values. decode_packet reads the fields left to
 * right: the type digit, an attachment count for the binary types, an optional namespace, then an
 * optional ack id. Any remainder is parsed as JSON, and payload_fits checks its shape against the
 * type. Per-type rules on ids and missing payloads are checked last. encode_packet writes the same
 * fields in the same order and does no checking of its own.
 */
#include "net/socketio/packet.hpp"

#include <array>
#include <charconv>

namespace wendro::net::socketio {
namespace {

constexpr std::array<std::string_view, 6> kReserved = {
    "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decides whether parsed JSON has the shape the packet type allows; decode_packet rejects the
// whole packet when this returns false.
bool payload_fits(PacketType type, const nlohmann::json& data) {
  switch (type) {
    case PacketType::connect:
      return data.is_object();
    case PacketType::disconnect:
      return false;  // carries no data
    case PacketType::connect_error:
      return data.is_string() || data.is_object();
    case PacketType::event:
    case PacketType::binary_event:
      // For example ["chat", 1] passes, while [] and ["connect"] fail: the first is empty and the
      // second starts with a reserved name.
      return data.is_array() && !data.empty() && data[0].is_string() &&
             !is_reserved_event(data[0].get_ref<const std::string&>());
    case PacketType::ack:
    case PacketType::binary_ack:
      return data.is_array();
  }
  return false;
}

}  // namespace

bool is_reserved_event(std::string_view name) {
  for (auto r : kReserved) {
    if (r == name) return true;
  }
  return false;
}

std::optional<Packet> decode_packet(std::string_view text) {
  // The digits '0' to '6' map directly onto the enum values 0 to 6, so the cast below is always in
  // range.
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  Packet p;
  p.type = static_cast<PacketType>(text[0] - '0');
  std::size_t i = 1;

  if (p.type == PacketType::binary_event || p.type == PacketType::binary_ack) {
    auto dash = text.find('-', i);
    // For example "51-[...]" gives 51 attachments; "5[...]" with no dash, or "5-" with nothing
    // before it, is rejected.
    if (dash == std::string_view::npos || dash == i) return std::nullopt;
    for (auto k = i; k < dash; ++k) {
      if (!is_digit(text[k])) return std::nullopt;
    }
    // A count too large for size_t makes from_chars report out of range, and the packet is
    // rejected.
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + dash, p.attachments);
    if (ec != std::errc{} || ptr != text.data() + dash) return std::nullopt;
    i = dash + 1;
  }

  // The namespace runs from '/' to the first comma, or to the end when there is none, so "0/admin"
  // is namespace "/admin" with no data. Text without a leading '/' keeps the default "/".
  if (i < text.size() && text[i] == '/') {
    auto comma = text.find(',', i);
    auto end = comma == std::string_view::npos ? text.size() : comma;
    p.nsp = std::string(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }

  // A JSON array starts with '[' and an object with '{', so leading digits can only be an id. For
  // example, "21[\"x\"]" is an event with id 1.
  if (i < text.size() && is_digit(text[i])) {
    auto start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    std::uint64_t id = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, id);
    if (ec != std::errc{} || ptr != text.data() + i) return std::nullopt;  // overflow
    p.id = id;
  }

  if (i < text.size()) {
    // The nullptr callback and false disable exceptions, so bad JSON yields a discarded value
    // instead of throwing.
    auto parsed = nlohmann::json::parse(text.substr(i), nullptr, false);
    if (parsed.is_discarded() || !payload_fits(p.type, parsed)) return std::nullopt;
    p.data = std::move(parsed);
  } else if (p.type == PacketType::event || p.type == PacketType::binary_event ||
             p.type == PacketType::ack || p.type == PacketType::binary_ack ||
             p.type == PacketType::connect_error) {
    return std::nullopt;  // these need a payload
  }
  // Only event types may carry an optional id, and acks must carry one. This is what lets callers
  // dereference the id of an ack without checking.
  if (p.id && (p.type == PacketType::connect || p.type == PacketType::disconnect ||
               p.type == PacketType::connect_error)) {
    return std::nullopt;
  }
  if (!p.id && (p.type == PacketType::ack || p.type == PacketType::binary_ack)) {
    return std::nullopt;
  }
  return p;
}

std::string encode_packet(const Packet& packet) {
  std::string out;
  out += static_cast<char>('0' + static_cast<int>(packet.type));
  if (packet.type == PacketType::binary_event || packet.type == PacketType::binary_ack) {
    out += std::to_string(packet.attachments);
    out += '-';
  }
  // "/" is left out because decode_packet assumes it when no namespace is written. For example,
  // event "/chat", id 7, ["a"] encodes as 2/chat,7["a"].
  if (!packet.nsp.empty() && packet.nsp != "/") {
    out += packet.nsp;
    out += ',';
  }
  if (packet.id) out += std::to_string(*packet.id);
  if (!packet.data.is_null()) {
    out += packet.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return out;
}

}  // namespace wendro::net::socketio
