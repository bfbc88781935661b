// Internal state shared by the HTTP front, the Engine.IO sessions and the Socket.IO layer.
// Everything here lives on the I/O thread unless a member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "net/engineio/packet.hpp"
#include "net/server.hpp"
#include "net/socketio/packet.hpp"
#include "net/socketio/server.hpp"

namespace wendro::net::detail {

namespace asio = boost::asio;

// An encoded Engine.IO text packet, shared by every peer it goes to.
using Frame = std::shared_ptr<const std::string>;
Frame make_frame(std::string text);

std::string random_id();  // 20 URL-safe characters from the system's CSPRNG

// The WebSocket side of an Engine.IO session.
class WsLink {
 public:
  virtual ~WsLink() = default;
  virtual void push(Frame frame) = 0;
  virtual std::size_t queued_bytes() const = 0;
  virtual void shutdown() = 0;  // drop the connection now
};

class EngineSession;

}  // namespace wendro::net::detail

namespace wendro::net::socketio::detail {

namespace asio = boost::asio;
using net::detail::EngineSession;
using net::detail::Frame;

struct Hub;

struct PendingAck {
  std::function<void(std::optional<nlohmann::json>)> done;
  std::shared_ptr<asio::steady_timer> timer;
};

struct SocketState {
  enum class Phase { connecting, connected, closed };

  SocketState(Hub& hub, std::string nsp, Handshake handshake);

  Hub& hub;
  const std::string id;
  const std::string nsp;
  const Handshake handshake;
  asio::strand<asio::thread_pool::executor_type> strand;
  std::atomic<bool> is_connected{false};

  // I/O thread.
  Phase phase = Phase::connecting;
  std::weak_ptr<EngineSession> session;
  std::vector<Frame> held;                 // sent before the connection was confirmed
  bool disconnect_when_connected = false;  // disconnected by the server before confirmation
  std::unordered_set<std::string> rooms;
  std::uint64_t broadcast_mark = 0;  // the last broadcast that reached this socket
  std::uint64_t next_ack_id = 0;
  std::unordered_map<std::uint64_t, PendingAck> acks;

  // Strand only.
  std::unordered_map<std::string, EventHandler> handlers;
  // Written on the strand before the connection is confirmed; read on the I/O thread while
  // connected (the confirmation is posted after the writes) and on the strand.
  std::unordered_map<std::string, EventHandler> inline_handlers;
  DisconnectHandler on_disconnect;
};

struct Hub {
  Hub(const ServerOptions& options, asio::io_context& io, asio::thread_pool& pool);

  const ServerOptions& options;
  asio::io_context& io;
  asio::thread_pool& pool;

  // Set up before start, read-only afterwards.
  std::unordered_map<std::string, std::unique_ptr<Namespace>> namespaces;

  // I/O thread.
  std::unordered_map<std::string, std::shared_ptr<EngineSession>> sessions;
  // namespace -> room -> members
  std::unordered_map<std::string, std::unordered_map<std::string, std::unordered_set<SocketState*>>>
      rooms;
  std::atomic<std::size_t> connected_sockets{0};
  std::uint64_t broadcast_mark = 0;
  bool shutting_down = false;

  // Runs `fn` on the I/O thread (at once when already there).
  template <class F>
  void on_io(F&& fn) {
    asio::dispatch(io, std::forward<F>(fn));
  }

  void on_message(const std::shared_ptr<EngineSession>& session, std::string_view text);
  void on_session_closed(EngineSession& session, const std::string& reason);
  void deliver(SocketState& socket, const Frame& frame);
  void broadcast(const std::string& nsp, const std::vector<std::string>& rooms, bool everyone,
                 const Frame& frame);
  void join(SocketState& socket, const std::string& room);
  void leave(SocketState& socket, const std::string& room);
  void remove_socket(EngineSession& session, const std::shared_ptr<Socket>& socket,
                     const std::string& reason);
  void disconnect(const std::shared_ptr<Socket>& socket);  // server namespace disconnect
  void disconnect_room(const std::string& nsp, const std::string& room);
  void close_all();

 private:
  void on_connect(const std::shared_ptr<EngineSession>& session, socketio::Packet packet);
};

Frame encode_frame(const socketio::Packet& packet);  // "4" + Socket.IO text

}  // namespace wendro::net::socketio::detail

namespace wendro::net::detail {

struct SessionOrigin {
  Headers headers;
  std::vector<std::pair<std::string, std::string>> query;
  std::string remote_address;
  bool secure = false;
};

class EngineSession : public std::enable_shared_from_this<EngineSession> {
 public:
  enum class Transport { polling, websocket };

  EngineSession(socketio::detail::Hub& hub, SessionOrigin origin);

  const std::string& sid() const { return sid_; }
  const SessionOrigin& origin() const { return origin_; }
  Transport transport() const { return transport_; }
  bool closed() const { return closed_; }
  std::string open_packet(bool with_upgrades) const;

  void start(Transport transport, std::shared_ptr<WsLink> ws);  // timers; registers in hub
  void send(const Frame& frame);
  void close(const std::string& reason);
  void close_later(const std::string& reason);  // safe while the hub iterates its maps

  // Long-polling. poll() answers the body of one GET, or nullopt when a GET is already waiting.
  asio::awaitable<std::optional<std::string>> poll();
  bool on_post(std::string_view body);  // false: malformed; the caller closes the session

  // Upgrade: the probe link said "2probe" / "5".
  void on_probe();
  void on_upgrade(std::shared_ptr<WsLink> ws);
  void on_probe_failed();

  bool on_ws_text(std::string_view text);  // false: malformed

  // Socket.IO sockets of this connection, by namespace.
  std::unordered_map<std::string, std::shared_ptr<socketio::Socket>> sockets;

 private:
  bool on_packet(engineio::Packet packet);
  void schedule_ping();
  void wake_poll();

  socketio::detail::Hub& hub_;
  std::string sid_;
  SessionOrigin origin_;
  Transport transport_ = Transport::polling;
  bool closed_ = false;
  bool doomed_ = false;
  bool probing_ = false;
  std::shared_ptr<WsLink> ws_;
  std::deque<Frame> polled_;
  std::size_t polled_bytes_ = 0;
  std::shared_ptr<asio::steady_timer> poll_wakeup_;
  bool poll_waiting_ = false;
  asio::steady_timer ping_timer_;
  asio::steady_timer connect_timer_;
  bool awaiting_pong_ = false;
  std::uint64_t ping_generation_ = 0;
};

}  // namespace wendro::net::detail
