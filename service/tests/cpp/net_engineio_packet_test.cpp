/*
 * Tests the Engine.IO codec. decode_packet reads a type digit followed by data, or a b prefix for
 * a base64 binary message, and encode_packet must give back the exact input text. decode_payload
 * splits a body on the 0x1e record separator and refuses the whole body if any segment fails.
 */
#include <gtest/gtest.h>

#include "net/engineio/packet.hpp"

namespace wendro::net::engineio {
namespace {

TEST(EngineIoPacket, DecodesEachTextPacketType) {
  struct Case {
    std::string text;
    PacketType type;
    std::string data;
  };
  const Case cases[] = {
      {"0{\"sid\":\"x\"}", PacketType::open, "{\"sid\":\"x\"}"},
      {"1", PacketType::close, ""},
      {"2", PacketType::ping, ""},
      {"2probe", PacketType::ping, "probe"},
      {"3probe", PacketType::pong, "probe"},
      {"4hello \xc3\xa9", PacketType::message, "hello \xc3\xa9"},
      {"5", PacketType::upgrade, ""},
      {"6", PacketType::noop, ""},
  };
  for (const auto& c : cases) {
    auto p = decode_packet(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->type, c.type) << c.text;
    EXPECT_EQ(p->data, c.data) << c.text;
    EXPECT_FALSE(p->binary);
    EXPECT_EQ(encode_packet(*p), c.text);
  }
}

TEST(EngineIoPacket, RefusesBrokenPackets) {
  // These are refused: no input, the type digits 7 and 9 outside the known set, a non-digit type,
  // and base64 with a bad character, a length not divisible by 4, too much padding, or padding
  // before the end.
  for (std::string_view text : {"", "7", "9x", "x", "b!!!!", "bAAA", "bA===", "bAA=A"}) {
    EXPECT_FALSE(decode_packet(text)) << '"' << text << '"';
  }
}

TEST(EngineIoPacket, BinarySegmentsAreBase64) {
  auto p = decode_packet("bAQID/w==");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->binary);
  EXPECT_EQ(p->type, PacketType::message);
  EXPECT_EQ(p->data, std::string("\x01\x02\x03\xff", 4));
  EXPECT_EQ(encode_packet(*p), "bAQID/w==");
}

TEST(EngineIoPacket, Base64RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 39 hit every remainder modulo 3, so each padding case round-trips. The byte
  // formula also wraps into the high byte range.
  for (int n = 0; n < 40; ++n) {
    auto enc = base64_encode(bytes);
    EXPECT_EQ(enc.size() % 4, 0u);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec) << n;
    EXPECT_EQ(*dec, bytes);
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_encode("M"), "TQ==");
}

TEST(EngineIoPacket, PayloadsSplitOnTheRecordSeparator) {
  auto packets = decode_payload(
      "4hello\x1e"
      "2\x1e"
      "bAQ==\x1e"
      "4");
  ASSERT_TRUE(packets);
  std::vector<Packet> expected = {{PacketType::message, "hello", false},
                                  {PacketType::ping, "", false},
                                  {PacketType::message, "\x01", true},
                                  {PacketType::message, "", false}};
  EXPECT_EQ(*packets, expected);
  EXPECT_EQ(encode_payload(expected),
            "4hello\x1e"
            "2\x1e"
            "bAQ==\x1e"
            "4");
}

TEST(EngineIoPacket, PayloadWithAnyBrokenSegmentIsRefused) {
  // An empty segment counts as broken wherever it falls: an empty body, or a trailing, leading or
  // doubled separator. An unknown type spoils an otherwise good body too.
  for (std::string_view body : {"", "4a\x1e",
                                "\x1e"
                                "4a",
                                "4a\x1e\x1e"
                                "4b",
                                "4a\x1e"
                                "8"}) {
    EXPECT_FALSE(decode_payload(body)) << '"' << body << '"';
  }
}

}  // namespace
}  // namespace wendro::net::engineio
