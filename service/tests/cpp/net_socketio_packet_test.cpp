#include <gtest/gtest.h>

#include "net/socketio/packet.hpp"

namespace wendro::net::socketio {
namespace {

using nlohmann::json;

TEST(SocketIoPacket, DecodesAndReencodesValidPackets) {
  struct Case {
    std::string text;
    Packet packet;
  };
  const Case cases[] = {
      {"0", {PacketType::connect, "/", std::nullopt, nullptr, 0}},
      {"0{\"token\":\"abc\"}", {PacketType::connect, "/", std::nullopt, {{"token", "abc"}}, 0}},
      {"0/custom,", {PacketType::connect, "/custom", std::nullopt, nullptr, 0}},
      {"0/custom,{\"token\":1}", {PacketType::connect, "/custom", std::nullopt, {{"token", 1}}, 0}},
      {"1", {PacketType::disconnect, "/", std::nullopt, nullptr, 0}},
      {"1/admin,", {PacketType::disconnect, "/admin", std::nullopt, nullptr, 0}},
      {"2[\"hello\",1,{\"a\":[true]}]",
       {PacketType::event, "/", std::nullopt, json::array({"hello", 1, {{"a", {true}}}}), 0}},
      {"212[\"ask\"]", {PacketType::event, "/", 12, json::array({"ask"}), 0}},
      {"2/custom,7[\"x\",\"\xc3\xb1\"]",
       {PacketType::event, "/custom", 7, json::array({"x", "\xc3\xb1"}), 0}},
      {"30[]", {PacketType::ack, "/", 0, json::array(), 0}},
      {"3/custom,5[null,\"ok\"]", {PacketType::ack, "/custom", 5, json::array({nullptr, "ok"}), 0}},
      {"4{\"message\":\"unauthorized\"}",
       {PacketType::connect_error, "/", std::nullopt, {{"message", "unauthorized"}}, 0}},
      {"51-[\"up\",{\"_placeholder\":true,\"num\":0}]",
       {PacketType::binary_event, "/", std::nullopt,
        json::array({"up", {{"_placeholder", true}, {"num", 0}}}), 1}},
  };
  for (const auto& c : cases) {
    auto p = decode_packet(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(*p, c.packet) << c.text;
    EXPECT_EQ(encode_packet(c.packet), c.text);
  }
}

TEST(SocketIoPacket, RefusesBrokenPackets) {
  const std::string_view cases[] = {
      "",                                 // empty
      "7",                                // unknown type
      "x[\"a\"]",                         // not a type
      "2",                                // event without payload
      "2[]",                              // event without a name
      "2[1]",                             // name not a string
      "2{\"a\":1}",                       // event payload not an array
      "2[\"a\"",                          // truncated JSON
      "2[\"a\"]garbage",                  // trailing garbage
      "2[\"\xff\"]",                      // invalid UTF-8
      "2[\"connect\"]",                   // reserved by the client library
      "2[\"disconnect\",1]",              // reserved by the client library
      "0[\"a\"]",                         // connect payload must be an object
      "0\"token\"",                       // connect payload must be an object
      "0null",                            // connect payload must be an object
      "1{}",                              // disconnect carries nothing
      "3",                                // ack without id or payload
      "3[]",                              // ack without id
      "31{}",                             // ack payload not an array
      "299999999999999999999999[\"a\"]",  // id overflows
      "5[\"a\"]",                         // binary event without attachment count
      "5x-[\"a\"]",                       // bad attachment count
      "012{}",                            // connect with an ack id
  };
  for (auto text : cases) {
    EXPECT_FALSE(decode_packet(text)) << '"' << text << '"';
  }
}

TEST(SocketIoPacket, EncodingReplacesInvalidUtf8InsteadOfThrowing) {
  Packet p{PacketType::event, "/", std::nullopt, json::array({"m", std::string("a\xff")}), 0};
  EXPECT_EQ(encode_packet(p), "2[\"m\",\"a\xef\xbf\xbd\"]");
}

TEST(SocketIoPacket, ReservedEventNames) {
  EXPECT_TRUE(is_reserved_event("connect_error"));
  EXPECT_TRUE(is_reserved_event("removeListener"));
  EXPECT_FALSE(is_reserved_event("message"));
  EXPECT_FALSE(is_reserved_event("conv.event"));
}

}  // namespace
}  // namespace wendro::net::socketio
