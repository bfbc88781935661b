// WebSocket framing (RFC 6455), server side: the opening handshake's answer, frame headers
// read from clients and written to them, and UTF-8 checking of text messages. The connection
// in server.cpp drives them; keeping the framing here lets the writer put every queued frame
// of a peer into one write and keeps an idle connection small.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::net::detail::ws {

enum Opcode : unsigned char {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);

// The 101 answer to a valid upgrade request, or nullopt with `refusal` set to a complete HTTP
// answer (400, or 426 for an unsupported version).
std::optional<std::string> handshake_response(std::string_view key, std::string_view version,
                                              std::string& refusal);

struct FrameHead {
  bool fin = false;
  unsigned char opcode = 0;
  std::size_t header_size = 0;
  std::uint64_t payload_size = 0;
  std::array<unsigned char, 4> mask{};
};

enum class Parse { need_more, ok, error };

// Reads one client frame header from the front of `in`. Errors: reserved bits or opcodes, an
// unmasked frame, a fragmented or oversized control frame, a payload over `max_payload`.
Parse parse_head(std::string_view in, std::uint64_t max_payload, FrameHead& head);

// Removes the client's mask in place.
void unmask(char* data, std::size_t size, const std::array<unsigned char, 4>& mask);

// Appends an unmasked, final server frame header for `size` bytes of payload.
void append_head(std::string& out, Opcode opcode, std::size_t size);

bool valid_utf8(std::string_view s);

}  // namespace wendro::net::detail::ws
