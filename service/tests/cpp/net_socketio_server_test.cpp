// The Socket.IO server API as the service uses it: refusal, rooms, acknowledgements both ways,
// emits made while connecting, disconnect reasons. The peer is a plain WebSocket client that
// speaks the wire protocol by hand.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "net/server.hpp"

namespace wendro::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;
using tcp = asio::ip::tcp;

// Blocking peer; answers pings while it waits for what the test expects.
class Peer {
 public:
  // `receive_buffer` > 0 caps the kernel's receive buffer (set before connecting, so the
  // window never grows), which lets a test build up a backlog on the server side.
  Peer(std::uint16_t port, const std::string& nsp, const json& auth, int receive_buffer = 0)
      : ws_(io_) {
    // The TCP socket is opened separately from connecting so that the receive-buffer option is
    // already set when the connection is made.
    auto& sock = ws_.next_layer();
    sock.open(tcp::v4());
    if (receive_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Asks for Engine.IO protocol 4 directly over the WebSocket transport, on the service's path.
    ws_.handshake("127.0.0.1", "/api/socket.io/?EIO=4&transport=websocket");
    // Before any Socket.IO traffic, the server's first message is the Engine.IO open packet, type
    // 0.
    auto open = read();
    EXPECT_EQ(open.substr(0, 1), "0");
    std::string prefix = nsp == "/" ? "" : nsp + ",";
    // 4 marks an Engine.IO message and 0 a Socket.IO connect, so auth {"token":"t"} on /elsewhere
    // goes out as 40/elsewhere,{"token":"t"}.
    send("40" + prefix + auth.dump());
  }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }

  // Blocks for one whole WebSocket message and throws once the connection is closed or fails;
  // closed_by_server and the flood test rely on that throw.
  std::string read() {
    beast::flat_buffer b;
    ws_.read(b);
    return beast::buffers_to_string(b.data());
  }

  // Next packet that is not a ping (pings are answered).
  std::string next() {
    for (;;) {
      auto m = read();
      // A bare 2 is an Engine.IO ping. Replying with 3 stops the server's ping timeout from
      // dropping the peer while a test waits, and with a 200 ms interval pings arrive between most
      // reads.
      if (m == "2") {
        send("3");
        continue;
      }
      return m;
    }
  }

  // Reads until a read throws, so it returns true once the connection ends and blocks otherwise;
  // there is no path that returns false.
  bool closed_by_server() {
    try {
      for (;;) next();
    } catch (const std::exception&) {
      return true;
    }
  }

  void close() { ws_.close(beast::websocket::close_code::normal); }

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
};

// Collects lines written by server handlers on other threads. Lines are never removed, so wait_for
// also matches a line added before the call.
struct Log {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(m);
    lines.push_back(std::move(s));
    cv.notify_all();
  }
  bool wait_for(const std::string& s) {
    std::unique_lock lock(m);
    // Waits at most five seconds, rechecking after every add; false means the exact line never
    // appeared.
    return cv.wait_for(lock, std::chrono::seconds(5),
                       [&] { return std::find(lines.begin(), lines.end(), s) != lines.end(); });
  }
};

class SocketIoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.ping_interval = std::chrono::milliseconds(200);
    o.ping_timeout = std::chrono::milliseconds(5000);
    // 1 << 20 is 1,048,576 bytes; the flood handler queues about twenty times that.
    o.max_send_queue_bytes = 1 << 20;
    server = std::make_unique<Server>(std::move(o));
    auto& ns = server->sockets().of("/");
    // ns is a namespace held inside server, so the handlers may capture it by reference for as
    // long as server exists.
    ns.on_connection([this, &ns](const socketio::SocketPtr& s) {
      const auto& auth = s->handshake().auth;
      // A refused socket never gets the handlers below, so every socket that reaches on_disconnect
      // has a token for the log line.
      if (!auth.contains("token")) return socketio::ConnectResult::refuse("unauthorized");
      // Emitted before the connection is confirmed; must arrive after the confirmation.
      s->emit("ready");
      // Each room entry in auth must be a string, or get<std::string> throws.
      for (const auto& room : auth.value("rooms", json::array())) s->join(room.get<std::string>());
      s->on("shout", [&ns](const socketio::SocketPtr&, const json& args, socketio::Ack ack) {
        ns.emit_to(args[0].get<std::vector<std::string>>(), "heard", json::array({args[1]}));
        ack(json::array({"sent"}));
      });
      s->on("ask-me", [this](const socketio::SocketPtr& me, const json&, socketio::Ack) {
        // The callback gets the peer's ack arguments, or nullopt once 300 ms pass without an
        // answer.
        me->emit_with_ack(
            "question", json::array({"why?"}),
            [this](std::optional<json> answer) {
              log.add(answer ? "answer " + answer->dump() : "no answer");
            },
            std::chrono::milliseconds(300));
      });
      s->on("flood", [](const socketio::SocketPtr& me, const json&, socketio::Ack) {
        // 200 chunks of 102,400 bytes make 20,480,000 bytes, far past max_send_queue_bytes.
        std::string chunk(100 * 1024, 'z');
        for (int i = 0; i < 200; ++i) me->emit("chunk", json::array({chunk}));
      });
      // Runs on the I/O thread; says so in its acknowledgement.
      s->on_inline("shout-now",
                   [this, &ns](const socketio::SocketPtr&, const json& args, socketio::Ack ack) {
                     ns.emit_to(args[0].get<std::string>(), "heard", json::array({args[1]}));
                     // true means the handler ran on the thread id recorded in SetUp.
                     ack(json::array({std::this_thread::get_id() == io_thread}));
                   });
      s->on("clear-room", [&ns](const socketio::SocketPtr&, const json& args, socketio::Ack ack) {
        ns.disconnect_sockets(args[0].get<std::string>());
        ack(json::array({"cleared"}));
      });
      s->on("kick-me",
            [](const socketio::SocketPtr& me, const json&, socketio::Ack) { me->disconnect(); });
      s->on_disconnect([this](const socketio::SocketPtr& me, const std::string& reason) {
        log.add(me->handshake().auth["token"].get<std::string>() + " left: " + reason);
      });
      return socketio::ConnectResult::accept();
    });
    server->start();
    port = server->port();
    std::promise<std::thread::id> id;
    // The posted task records the thread that runs the I/O context, and get() blocks until it has
    // run, so io_thread is set before any test begins.
    boost::asio::post(server->io_context(), [&id] { id.set_value(std::this_thread::get_id()); });
    io_thread = id.get_future().get();
  }

  // The server's last disconnect handlers write to `log`; stop it while `log` still exists.
  void TearDown() override { server.reset(); }

  // Members are destroyed in reverse order, so log would go before server; that is why TearDown
  // resets server first.
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::thread::id io_thread;
  Log log;
};

TEST_F(SocketIoServer, RefusesWithTheHandlersMessageAndConfirmsBeforeEarlyEmits) {
  Peer refused(port, "/", json::object());
  // 44 is an Engine.IO message carrying a Socket.IO connect_error, with the handler's refusal text
  // as the message.
  EXPECT_EQ(refused.next(), R"(44{"message":"unauthorized"})");

  Peer stranger(port, "/elsewhere", {{"token", "t"}});
  // /elsewhere has no handler, so the server itself refuses it, and the reply keeps the namespace
  // prefix.
  EXPECT_EQ(stranger.next(), R"(44/elsewhere,{"message":"Invalid namespace"})");

  Peer ok(port, "/", {{"token", "a"}});
  // substr(2) drops 40; the root namespace puts no prefix before the JSON.
  auto confirm = json::parse(ok.next().substr(2));
  EXPECT_EQ(confirm["sid"].get<std::string>().size(), 20u);
  EXPECT_EQ(ok.next(), R"(42["ready"])");
}

TEST_F(SocketIoServer, RoomEmitsReachEachMemberOnce) {
  Peer a(port, "/", {{"token", "a"}, {"rooms", {"u:1", "c:9"}}});
  Peer b(port, "/", {{"token", "b"}, {"rooms", {"u:2", "c:9"}}});
  Peer c(port, "/", {{"token", "c"}, {"rooms", {"u:3"}}});
  for (auto* p : {&a, &b, &c}) {
    EXPECT_EQ(p->next().substr(0, 2), "40");
    EXPECT_EQ(p->next(), R"(42["ready"])");
  }
  // a and b are both in two of the rooms named; each still gets one copy.
  c.send(R"(421["shout",["u:1","c:9","u:2"],"hola"])");
  EXPECT_EQ(c.next(), R"(431["sent"])");
  EXPECT_EQ(a.next(), R"(42["heard","hola"])");
  EXPECT_EQ(b.next(), R"(42["heard","hola"])");
  a.send(R"(422["shout",["u:3"],"solo"])");
  EXPECT_EQ(a.next(), R"(432["sent"])");
  EXPECT_EQ(c.next(), R"(42["heard","solo"])");
  // b got nothing more: the next thing it sees is its own ack.
  b.send(R"(427["shout",["nobody"],"x"])");
  EXPECT_EQ(b.next(), R"(437["sent"])");
}

TEST_F(SocketIoServer, InlineHandlersRunOnTheIoThread) {
  Peer a(port, "/", {{"token", "a"}, {"rooms", {"r"}}});
  Peer b(port, "/", {{"token", "b"}, {"rooms", {"r"}}});
  for (auto* p : {&a, &b}) {
    p->next();
    p->next();
  }
  // a is in room r as well, so it hears its own shout before the ack.
  a.send(R"(425["shout-now","r","now"])");
  EXPECT_EQ(a.next(), R"(42["heard","now"])");
  EXPECT_EQ(a.next(), R"(435[true])");
  EXPECT_EQ(b.next(), R"(42["heard","now"])");
}

TEST_F(SocketIoServer, DisconnectingARoomLeavesEveryoneElse) {
  Peer a(port, "/", {{"token", "a"}, {"rooms", {"s:1"}}});
  Peer b(port, "/", {{"token", "b"}, {"rooms", {"s:1", "u:2"}}});
  Peer c(port, "/", {{"token", "c"}, {"rooms", {"s:2"}}});
  for (auto* p : {&a, &b, &c}) {
    p->next();
    p->next();
  }
  c.send(R"(421["clear-room","s:1"])");
  EXPECT_EQ(c.next(), R"(431["cleared"])");
  // a and b are both in s:1 and each gets 41; c is in s:2 and is left connected.
  EXPECT_EQ(a.next(), "41");
  EXPECT_EQ(b.next(), "41");
  EXPECT_TRUE(log.wait_for("a left: server namespace disconnect"));
  EXPECT_TRUE(log.wait_for("b left: server namespace disconnect"));
  // The room is gone with them; c is still connected and served.
  c.send(R"(422["shout",["s:1","s:2"],"still here"])");
  EXPECT_EQ(c.next(), R"(42["heard","still here"])");
  EXPECT_EQ(c.next(), R"(432["sent"])");
}

TEST_F(SocketIoServer, ServerSideAcksResolveOrTimeOut) {
  Peer a(port, "/", {{"token", "a"}});
  a.next();
  a.next();
  a.send(R"(42["ask-me"])");
  auto question = a.next();
  ASSERT_EQ(question.substr(0, 2), "42");
  auto bracket = question.find('[');
  // The ack id sits between 42 and the bracket: for 425["question","why?"] the bracket is at 3 and
  // the id is 5.
  auto id = question.substr(2, bracket - 2);
  EXPECT_EQ(question.substr(bracket), R"(["question","why?"])");
  a.send("43" + id + R"(["because",1])");
  EXPECT_TRUE(log.wait_for(R"(answer ["because",1])"));

  a.send(R"(42["ask-me"])");
  a.next();  // the question, left unanswered
  // This question goes unanswered, so after 300 ms the callback logs no answer.
  EXPECT_TRUE(log.wait_for("no answer"));
}

TEST_F(SocketIoServer, DisconnectReasonsReachTheHandler) {
  {
    Peer a(port, "/", {{"token", "a"}});
    a.next();
    a.next();
    a.send("41");
    EXPECT_TRUE(log.wait_for("a left: client namespace disconnect"));
  }
  {
    Peer b(port, "/", {{"token", "b"}});
    b.next();
    b.next();
    b.send(R"(42["kick-me"])");
    EXPECT_EQ(b.next(), "41");
    EXPECT_TRUE(log.wait_for("b left: server namespace disconnect"));
  }
  {
    Peer c(port, "/", {{"token", "c"}});
    c.next();
    c.next();
    // The text after 42 is not a JSON array, so decoding fails and the server closes the
    // connection.
    c.send("42garbage");
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_TRUE(log.wait_for("c left: parse error"));
  }
  {
    Peer d(port, "/", {{"token", "d"}});
    d.next();
    d.next();
    d.close();
    EXPECT_TRUE(log.wait_for("d left: transport close"));
  }
  EXPECT_EQ(server->sockets().socket_count(), 0u);
}

TEST_F(SocketIoServer, DropsAPeerThatDoesNotReadOnceItsQueueIsFull) {
  // An 8 KiB receive buffer keeps the TCP window small, so the unread chunks back up into the
  // server's send queue.
  Peer slow(port, "/", {{"token", "slow"}}, 8192);
  slow.next();
  slow.next();
  slow.send(R"(42["flood"])");  // 20 MB queued towards a peer that reads nothing
  EXPECT_TRUE(log.wait_for("slow left: forced close"));
  int chunks = 0;
  // Drains whatever reached the peer until the closed connection makes next() throw; fewer than
  // 200 chunks means the server discarded the rest.
  try {
    for (;;) {
      if (slow.next().starts_with(R"(42["chunk")")) ++chunks;
    }
  } catch (const std::exception&) {
  }
  EXPECT_LT(chunks, 200);
}

}  // namespace
}  // namespace wendro::net
