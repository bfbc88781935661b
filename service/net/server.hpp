// The listening server: HTTP/1.1 (optionally over TLS), static files, application routes and
// the Socket.IO endpoint on one port.
//
// Threads: one I/O thread runs every socket, timer and protocol state machine. Application
// code (HTTP handlers, Socket.IO connection and event handlers) runs on a pool of worker
// threads so it may block on disk or database work without stalling the network.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/socketio/server.hpp"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace wendro::net {

struct TlsFiles {
  std::string cert_file;  // PEM certificate chain
  std::string key_file;   // PEM private key
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;       // 0: the OS picks one; read it back with Server::port()
  std::optional<TlsFiles> tls;  // set: HTTPS/WSS only; unset: plain HTTP/WS

  // Requests whose path starts with one of these prefixes go to the handler; with a web root,
  // every other GET/HEAD is served from it. Without a web root everything goes to the handler.
  std::vector<std::string> handler_prefixes = {"/api/"};
  HttpHandler handler;                       // unset: 404 for every handler path
  std::optional<std::string> web_root;       // folder served at "/", with SPA fallback
  BodyLimit max_body_for;                    // unset: default_max_body for every route
  std::size_t default_max_body = 1 << 20;    // bytes
  std::size_t max_header_bytes = 16 * 1024;  // request line + headers
  ErrorResponder error_response = default_error_response;

  // Socket.IO endpoint (Engine.IO v4 + Socket.IO v5).
  std::string socketio_path = "/api/socket.io";  // a trailing '/' is accepted either way
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds ping_timeout{20000};
  std::chrono::milliseconds connect_timeout{45000};  // to join a namespace after the handshake
  std::chrono::milliseconds upgrade_timeout{10000};
  std::size_t max_payload = 1000000;  // largest Engine.IO message / polling body, bytes
  // Bytes queued towards one peer that has not read them yet. Above this the peer is dropped
  // so a client that never reads cannot grow memory without bound.
  std::size_t max_send_queue_bytes = 4 << 20;
  // Allowed Origin values for cross-origin polling (CORS). Empty: no CORS headers are sent,
  // which is right for same-origin web pages and for non-browser clients.
  std::vector<std::string> cors_origins;

  std::size_t max_connections = 20000;         // TCP connections open at once; more are refused
  std::chrono::seconds idle_timeout{60};       // HTTP keep-alive and request read timeout
  std::chrono::seconds handshake_timeout{10};  // TLS handshake
  unsigned worker_threads = 2;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Namespaces and their handlers; set them up before start().
  socketio::Server& sockets();

  // Binds and listens (throws std::runtime_error with a clear message on failure) and starts
  // the I/O thread and the worker pool. Returns at once.
  void start();
  std::uint16_t port() const;  // the bound port, valid after start()

  // Blocks until stop() is called (from any thread or a signal handler set up by the caller).
  void wait();
  // Closes the listener and every connection, then joins the threads. Safe from any thread
  // except the I/O and worker threads themselves; idempotent.
  void stop();

  boost::asio::io_context& io_context();  // the I/O thread's context
  boost::asio::thread_pool& workers();    // the worker pool

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendro::net
