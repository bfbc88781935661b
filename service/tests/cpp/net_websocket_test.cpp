/*
 * Checks the WebSocket framing helpers one at a time: the handshake accept key and HTTP response,
 * reading the head of a masked client frame under a payload cap, unmasking, writing server frame
 * heads, and UTF-8 validation. parse_head answers ok, need_more when the bytes end before the head
 * does, or error. Frame fields are compared only on ok.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/detail/websocket.hpp"

namespace wendro::net::detail::ws {
namespace {

// Turns a list of byte values into a string, so bytes above 0x7F can be written as plain numbers.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(WebSocketFraming, AcceptKeyOfTheOpeningHandshake) {
  // The worked example of the protocol's handshake.
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  std::string refusal;
  // The key arrives with spaces around it and is still accepted, giving the same accept value as
  // the bare key.
  auto ok = handshake_response(" dGhlIHNhbXBsZSBub25jZQ== ", "13", refusal);
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->find("101 Switching Protocols"), std::string::npos);
  EXPECT_NE(ok->find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  // A version other than 13 is refused with 426 and an empty key with 400; the refusal text comes
  // back through the out parameter.
  EXPECT_FALSE(handshake_response("dGhlIHNhbXBsZSBub25jZQ==", "8", refusal));
  EXPECT_EQ(refusal.rfind("HTTP/1.1 426", 0), 0u);
  EXPECT_FALSE(handshake_response("", "13", refusal));
  EXPECT_EQ(refusal.rfind("HTTP/1.1 400", 0), 0u);
}

TEST(WebSocketFraming, ReadsClientFrameHeads) {
  struct Case {
    std::string in;
    Parse result;
    bool fin;
    unsigned char opcode;
    std::size_t header;
    std::uint64_t payload;
  };
  // header is 2 bytes plus the 4-byte mask, plus 2 or 8 more for an extended length. Here 0x01
  // 0x00 reads as 256 with an 8-byte head, and the last case's eight length bytes give 1,048,577,
  // one past the cap of 1 << 20.
  const Case cases[] = {
      {bytes({0x81, 0x85, 1, 2, 3, 4}), Parse::ok, true, text, 6, 5},
      {bytes({0x01, 0x83, 1, 2, 3, 4}), Parse::ok, false, text, 6, 3},
      {bytes({0x80, 0x80, 1, 2, 3, 4}), Parse::ok, true, continuation, 6, 0},
      {bytes({0x82, 0xFE, 0x01, 0x00, 1, 2, 3, 4}), Parse::ok, true, binary, 8, 256},
      {bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4}), Parse::ok, true, text, 14, 65536},
      {bytes({0x89, 0x80, 1, 2, 3, 4}), Parse::ok, true, ping, 6, 0},
      {bytes({0x88, 0x82, 1, 2, 3, 4}), Parse::ok, true, close, 6, 2},
      {bytes({0x81}), Parse::need_more, false, 0, 0, 0},
      {bytes({0x81, 0x85, 1, 2}), Parse::need_more, false, 0, 0, 0},
      {bytes({0x81, 0xFE, 0x01}), Parse::need_more, false, 0, 0, 0},
      {bytes({0x81, 0x05, 1, 2, 3, 4}), Parse::error, false, 0, 0, 0},        // unmasked
      {bytes({0xC1, 0x85, 1, 2, 3, 4}), Parse::error, false, 0, 0, 0},        // reserved bit
      {bytes({0x83, 0x80, 1, 2, 3, 4}), Parse::error, false, 0, 0, 0},        // reserved opcode
      {bytes({0x8F, 0x80, 0, 0, 0, 0}), Parse::error, false, 0, 0, 0},        // reserved control
      {bytes({0x09, 0x80, 1, 2, 3, 4}), Parse::error, false, 0, 0, 0},        // fragmented ping
      {bytes({0x89, 0xFE, 0x00, 0x7E, 1, 2}), Parse::error, false, 0, 0, 0},  // long control
      {bytes({0x81, 0xFE, 0x00, 0x05, 1, 2}), Parse::error, false, 0, 0, 0},  // not shortest
      {bytes({0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), Parse::error, false, 0, 0, 0},
      {bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0x10, 0, 1, 1, 2, 3, 4}), Parse::error, false, 0, 0,
       0},  // over the limit below
  };
  for (const auto& c : cases) {
    FrameHead head;
    auto r = parse_head(c.in, 1 << 20, head);
    ASSERT_EQ(r, c.result) << testing::PrintToString(c.in);
    if (r != Parse::ok) continue;
    EXPECT_EQ(head.fin, c.fin);
    EXPECT_EQ(head.opcode, c.opcode);
    EXPECT_EQ(head.header_size, c.header);
    EXPECT_EQ(head.payload_size, c.payload);
  }
}

TEST(WebSocketFraming, UnmasksAndWritesServerFrames) {
  std::string data = "Hello";
  const std::array<unsigned char, 4> mask{0x37, 0xfa, 0x21, 0x3d};
  // Applying the same mask a second time restores the text, as the next check shows.
  unmask(data.data(), data.size(), mask);
  EXPECT_EQ(data, bytes({0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  unmask(data.data(), data.size(), mask);
  EXPECT_EQ(data, "Hello");

  struct Case {
    std::size_t size;
    std::string head;
  };
  // Server frames carry no mask, so the head is the first byte followed by the length: up to 125
  // in one byte, 126 plus 2 bytes up to 65535, and 127 plus 8 bytes beyond that.
  const Case cases[] = {
      {0, bytes({0x81, 0})},
      {125, bytes({0x81, 125})},
      {126, bytes({0x81, 126, 0, 126})},
      {65535, bytes({0x81, 126, 0xFF, 0xFF})},
      {65536, bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    std::string out;
    append_head(out, text, c.size);
    EXPECT_EQ(out, c.head) << c.size;
  }
  std::string pong;
  // ws::pong names the opcode, because the bare name is hidden by the local string.
  append_head(pong, ws::pong, 3);
  EXPECT_EQ(pong, bytes({0x8A, 3}));
}

TEST(WebSocketFraming, ChecksUtf8) {
  for (std::string_view ok : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                              "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(valid_utf8(ok)) << testing::PrintToString(std::string(ok));
  }
  // The rejected inputs include a continuation byte with no lead byte before it, and lead bytes
  // whose continuation bytes are missing.
  for (std::string_view bad : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                               "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "a\x80", "\xe2\x82"}) {
    EXPECT_FALSE(valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
}  // namespace wendro::net::detail::ws
