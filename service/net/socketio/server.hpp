// Socket.IO v5 server side: namespaces, sockets, events with acknowledgements and rooms.
//
// Threads: connection, event and disconnect handlers of one socket run one at a time, in
// arrival order, on a strand of the worker pool. Every method of Socket and Namespace may be
// called from any thread; sending is handed to the I/O thread. Emits made inside the
// connection handler are delivered after the connection is confirmed to the client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.hpp"

namespace wendro::net {
class Server;
}

namespace wendro::net::socketio {

namespace detail {
struct Hub;
struct SocketState;
}  // namespace detail

struct Handshake {
  std::string nsp;      // namespace the client asks to join, e.g. "/"
  nlohmann::json auth;  // the client's auth payload; an empty object when absent
  Headers headers;      // of the HTTP request that opened the connection
  std::vector<std::pair<std::string, std::string>> query;  // of that request, decoded
  std::string remote_address;
  bool secure = false;
};

// Outcome of a connection handler: accept, or refuse with a message the client receives as
// its connection error ("connect_error" with err.message, err.data).
struct ConnectResult {
  bool accepted = true;
  std::string message;
  nlohmann::json data;  // optional extra detail; null when none

  static ConnectResult accept() { return {}; }
  static ConnectResult refuse(std::string message, nlohmann::json data = nullptr) {
    return {false, std::move(message), std::move(data)};
  }
};

// The acknowledgement callback of one received event. Call it at most once, from any thread;
// later calls do nothing. `args` is an array, one element per argument.
class Ack {
 public:
  Ack() = default;
  explicit Ack(std::function<void(nlohmann::json)> send);
  bool wanted() const { return state_ != nullptr; }  // the client asked for one
  void operator()(nlohmann::json args = nlohmann::json::array()) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared by copies, so only the first call of any copy sends
};

class Socket;
using SocketPtr = std::shared_ptr<Socket>;

// `args` is an array of the event's arguments (the event name is not included).
using EventHandler = std::function<void(const SocketPtr&, const nlohmann::json& args, Ack ack)>;
using DisconnectHandler = std::function<void(const SocketPtr&, const std::string& reason)>;
// Decides on a connection; register the socket's event handlers here before returning.
using ConnectionHandler = std::function<ConnectResult(const SocketPtr&)>;

class Socket : public std::enable_shared_from_this<Socket> {
 public:
  const std::string& id() const;
  const std::string& nsp() const;
  const Handshake& handshake() const;
  bool connected() const;

  // Register handlers inside the connection handler (or from this socket's own handlers).
  void on(std::string event, EventHandler handler);
  void on_disconnect(DisconnectHandler handler);
  // A handler that runs on the I/O thread as soon as the event arrives, without the trip to a
  // worker and back: for handlers that only emit or join, never for ones that block. Register
  // it in the connection handler (later calls throw std::logic_error). Events that arrive
  // before the connection is confirmed still run on the socket's strand.
  void on_inline(std::string event, EventHandler handler);

  // Sends an event; `args` is an array, one element per argument.
  void emit(std::string_view event, nlohmann::json args = nlohmann::json::array());
  // Sends an event and waits for the client's acknowledgement. `done` runs on this socket's
  // strand with the acknowledgement's arguments, or with nullopt after `timeout` or when the
  // socket goes away first.
  void emit_with_ack(std::string_view event, nlohmann::json args,
                     std::function<void(std::optional<nlohmann::json>)> done,
                     std::chrono::milliseconds timeout);

  void join(std::string room);
  void leave(std::string room);
  void disconnect();  // leaves the namespace; the connection closes when none is left

  // Internal; sockets are made by the server.
  explicit Socket(std::shared_ptr<detail::SocketState> state);
  ~Socket();
  detail::SocketState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::SocketState> state_;
};

class Namespace {
 public:
  void on_connection(ConnectionHandler handler);

  void emit(std::string_view event, nlohmann::json args = nlohmann::json::array());
  // Every socket that is in at least one of the rooms receives the event once.
  void emit_to(const std::vector<std::string>& rooms, std::string_view event,
               nlohmann::json args = nlohmann::json::array());
  void emit_to(const std::string& room, std::string_view event,
               nlohmann::json args = nlohmann::json::array());
  // Disconnects every socket of this namespace that is in the room, as Socket::disconnect
  // does: the client hears a server-side disconnect and does not reconnect on its own.
  void disconnect_sockets(const std::string& room);

  // Internal.
  Namespace(detail::Hub& hub, std::string name);
  const std::string& name() const { return name_; }
  const ConnectionHandler& connection_handler() const { return on_connection_; }

 private:
  detail::Hub& hub_;
  std::string name_;
  ConnectionHandler on_connection_;
};

class Server {
 public:
  // Returns the namespace, creating it on first use. Clients asking for a namespace that was
  // never created are refused with "Invalid namespace". Set namespaces up before the server
  // starts.
  Namespace& of(std::string_view name);

  // Number of connected sockets across namespaces (for tests and metrics).
  std::size_t socket_count() const;

  // Internal.
  explicit Server(detail::Hub& hub) : hub_(hub) {}

 private:
  detail::Hub& hub_;
};

}  // namespace wendro::net::socketio
