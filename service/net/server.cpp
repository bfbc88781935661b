/*
 * Runs the HTTP and WebSocket server on one I/O thread. An accept loop spawns a coroutine per
 * connection, which may first complete TLS and then reads requests with Beast. Requests on the
 * Socket.IO path go to the Engine.IO polling code on the I/O thread, and a WebSocket upgrade there
 * is handed to a WsConnection that owns the stream and carries frames for a new or upgrading
 * EngineSession. Other requests run on the worker pool, through the application handler or as
 * static files. start binds and launches the I/O thread; stop closes the acceptor and sessions on
 * that thread, then joins the thread and the pool.
 */
#include "net/server.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "net/detail/core.hpp"
#include "net/detail/static_files.hpp"
#include "net/detail/websocket.hpp"

namespace wendro::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using detail::EngineSession;
using detail::Frame;
using detail::make_frame;
using detail::SessionOrigin;
using detail::WsLink;
using error_code = boost::system::error_code;

struct Server::Impl {
  // The worker count is at least one. The io context is told to expect a single running thread.
  // Trailing slashes are trimmed from the Socket.IO path, except from "/" itself, so "/socket.io/"
  // is stored as "/socket.io".
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        pool(std::max(1u, options.worker_threads)),
        io(1),
        hub(options, io, pool),
        sio(hub),
        acceptor(io) {
    sio_path = options.socketio_path;
    while (sio_path.size() > 1 && sio_path.back() == '/') sio_path.pop_back();
  }

  ServerOptions options;
  // Destroyed in reverse: the hub before the loop that holds its pending work, the loop before
  // the pool whose strands that work uses.
  asio::thread_pool pool;
  asio::io_context io;
  socketio::detail::Hub hub;
  socketio::Server sio;
  tcp::acceptor acceptor;
  std::optional<asio::ssl::context> ssl;
  std::filesystem::path web_root;
  std::string sio_path;
  std::thread io_thread;
  // Counts live connections, raised and lowered by ConnectionCount in serve() and read by the
  // accept loop to enforce max_connections.
  std::atomic<std::size_t> connections{0};
  std::uint16_t port = 0;

  // Guards the three flags below, which wait() and stop() read and write from other threads.
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool started = false;
  bool stop_requested = false;
  bool stopped = false;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  template <class Stream>
  asio::awaitable<void> serve_http(Stream stream, const std::string& remote, bool secure);
  std::optional<HttpResponse> check_upgrade(const SessionOrigin& origin,
                                            std::shared_ptr<EngineSession>& existing);
  asio::awaitable<HttpResponse> engine_http(const HttpRequest& req);
  asio::awaitable<HttpResponse> app_http(const HttpRequest& req);
  // Matches the stored path exactly or with one trailing slash; "/socket.io/" matches,
  // "/socket.io/x" does not.
  bool is_sio_path(std::string_view path) const {
    return path == sio_path ||
           (path.size() == sio_path.size() + 1 && path.back() == '/' && path.starts_with(sio_path));
  }
  // Engine.IO errors are always HTTP 400, with the protocol's numeric code and message in the JSON
  // body.
  HttpResponse engine_error(int code, std::string_view message) const {
    return HttpResponse::json(400, {{"code", code}, {"message", message}});
  }
  void add_cors(const HttpRequest& req, HttpResponse& res) const;
};

namespace {

// The count goes down when serve() ends, whether it returns normally or through an exception.
struct ConnectionCount {
  std::atomic<std::size_t>& n;
  explicit ConnectionCount(std::atomic<std::size_t>& c) : n(c) { ++n; }
  ~ConnectionCount() { --n; }
};

// Both overloads reach the TCP socket under a plain or TLS stream, for readiness waits,
// non-blocking reads and closing.
tcp::socket& lowest_socket(beast::tcp_stream& s) { return s.socket(); }
tcp::socket& lowest_socket(beast::ssl_stream<beast::tcp_stream>& s) {
  return s.next_layer().socket();
}
// The tcp_stream layer carries Beast's timeouts, so deadlines are set here for both plain and TLS
// streams.
beast::tcp_stream& lowest(beast::tcp_stream& s) { return s; }
beast::tcp_stream& lowest(beast::ssl_stream<beast::tcp_stream>& s) { return s.next_layer(); }

// Splits "a=1&b=%20" into decoded pairs; nullopt on a broken escape.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < q.size()) {
    auto end = q.find('&', start);
    if (end == std::string_view::npos) end = q.size();
    auto part = q.substr(start, end - start);
    // Empty parts such as the one in "a&&b" are skipped, and a key without '=' gets an empty
    // value; "a&b=%20" gives ("a", "") and ("b", " ").
    if (!part.empty()) {
      auto eq = part.find('=');
      auto k = percent_decode(part.substr(0, eq), true);
      auto v = eq == std::string_view::npos ? std::optional<std::string>("")
                                            : percent_decode(part.substr(eq + 1), true);
      if (!k || !v) return std::nullopt;
      out.emplace_back(std::move(*k), std::move(*v));
    }
    start = end + 1;
  }
  return out;
}

// Repeated header fields become separate entries, in the order received.
template <class Body>
void copy_headers(const http::request<Body>& in, Headers& out) {
  for (const auto& field : in) out.add(field.name_string(), field.value());
}

// Errors come back through ec rather than as exceptions. For HEAD only the header goes out, with
// the Content-Length the full body would have had.
template <class Stream>
asio::awaitable<void> write_response(Stream& stream, const HttpResponse& res, bool head,
                                     bool keep_alive, error_code& ec) {
  if (head) {
    http::response<http::empty_body> r{static_cast<http::status>(res.status), 11};
    for (const auto& [k, v] : res.headers.items()) r.insert(k, v);
    r.set(http::field::content_length, std::to_string(res.body.size()));
    r.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> sr{r};
    sr.split(false);
    co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  http::response<http::string_body> r{static_cast<http::status>(res.status), 11};
  for (const auto& [k, v] : res.headers.items()) r.insert(k, v);
  r.body() = res.body;
  r.keep_alive(keep_alive);
  r.prepare_payload();
  co_await http::async_write(stream, r, asio::redirect_error(asio::use_awaitable, ec));
}

// The WebSocket end of an Engine.IO session: a reader coroutine and a chain of writes around one
// stream. Frames are read and written here (net/detail/websocket.hpp): each write carries every
// frame queued for the peer meanwhile, and an idle connection holds no read or write buffer.
template <class Stream>
class WsConnection : public WsLink, public std::enable_shared_from_this<WsConnection<Stream>> {
 public:
  // True for a stream without TLS, which selects the readiness-based read path with its shared
  // buffer.
  static constexpr bool plain = std::is_same_v<Stream, beast::tcp_stream>;
  // A write may exceed this when its first frame alone is larger.
  static constexpr std::size_t write_batch = 64 * 1024;  // bytes per write, at least one frame

  // out_ holds the 101 answer until run() sends it. probe_for_ is empty for a new session and
  // names the polling session otherwise.
  WsConnection(Stream&& stream, socketio::detail::Hub& hub, std::string handshake_answer,
               std::shared_ptr<EngineSession> existing, SessionOrigin origin)
      : stream_(std::move(stream)),
        hub_(hub),
        out_(std::move(handshake_answer)),
        probe_for_(existing),
        origin_(std::move(origin)) {}

  // Coroutine parameters are kept to one shared pointer: everything else lives in members.
  static asio::awaitable<void> run(std::shared_ptr<WsConnection> self) {
    error_code ec;
    // The 101 answer first; flush() takes over from here.
    co_await asio::async_write(self->stream_, asio::buffer(self->out_),
                               asio::redirect_error(asio::use_awaitable, ec));
    // Frees the answer's memory before the connection settles into its long idle life.
    std::string().swap(self->out_);
    if (ec) {
      self->shutdown();
      co_return;
    }
    // Makes read_some return would_block instead of blocking the I/O thread after a readiness wait
    // that turns out to be spurious.
    if constexpr (plain) lowest_socket(self->stream_).non_blocking(true, ec);
    // Without a live polling session this link opens its own session. The open packet is queued
    // before start() so it is the first frame the client receives.
    if (self->probe_for_.expired()) {
      self->session_ = std::make_shared<EngineSession>(self->hub_, std::move(self->origin_));
      self->queue_.push_back(make_frame(self->session_->open_packet(false)));
      self->bytes_ += self->queue_.back()->size();
      self->session_->start(EngineSession::Transport::websocket, self);
    }
    // The origin has either been given to the new session or is no longer needed.
    self->origin_ = {};
    // From here flush() may write; frames pushed before this wait in queue_.
    self->started_ = true;
    self->flush();
    co_await self->reader();
  }

  // bytes_ counts everything not yet confirmed written, including the frames of the write in
  // flight; EngineSession compares it with its send limit.
  void push(Frame frame) override {
    if (dead_) return;
    bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    flush();
  }
  std::size_t queued_bytes() const override { return bytes_; }
  // Runs once. Queued frames are dropped. When the peer sent a close frame its reply goes out
  // first, now if no write is in flight, or later from written().
  void shutdown() override {
    if (dead_) return;
    dead_ = true;
    queue_.clear();
    bytes_ = 0;
    if (close_reply_ && started_) {
      // The peer closed: send its close frame back, then close (bounded in time).
      if (!writing_) send_close_reply();
      return;
    }
    close_socket();
  }

 private:
  // Appends what the peer sent next to in_; an error ends the connection.
  asio::awaitable<void> read_more(error_code& ec) {
    // Waiting for readiness first means an idle connection holds no read buffer; bytes are read
    // into the thread's scratch array and only what arrived is copied to in_.
    if constexpr (plain) {
      // Wait until readable, then read into one buffer shared by every connection of this
      // thread: an idle connection keeps no read buffer of its own.
      static thread_local std::array<char, 64 * 1024> scratch;
      auto& sock = lowest_socket(stream_);
      for (;;) {
        co_await sock.async_wait(tcp::socket::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::size_t n = sock.read_some(asio::buffer(scratch), ec);
        // Readiness without data: wait again.
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) co_return;
        in_.append(scratch.data(), n);
        co_return;
      }
    } else {
      // TLS reads straight into in_, which grows by 4096 bytes and is trimmed back to what the
      // read returned.
      constexpr std::size_t chunk = 4096;
      auto old = in_.size();
      in_.resize(old + chunk);
      std::size_t n = co_await stream_.async_read_some(
          asio::buffer(in_.data() + old, chunk), asio::redirect_error(asio::use_awaitable, ec));
      in_.resize(old + n);
    }
  }

  // One complete text message from the peer. False: the connection ends ("parse error").
  bool on_text(std::string_view text) {
    // Once bound to a session every text goes to it. Before that only the probe exchange is
    // accepted: "2probe" is answered "3probe" and tells the polling session to stop waiting, then
    // "5" completes the upgrade.
    if (session_) return session_->on_ws_text(text);
    if (text == "2probe") {
      auto target = probe_for_.lock();
      if (!target || target->closed()) return false;
      push(make_frame("3probe"));
      target->on_probe();
      return true;
    }
    if (text == "5") {
      auto target = probe_for_.lock();
      if (!target || target->closed()) return false;
      session_ = target;
      target->on_upgrade(this->shared_from_this());
      return true;
    }
    return false;
  }

  // Handles every complete frame at the front of in_. Returns the reason to end the
  // connection, or nullopt to read on.
  std::optional<std::string> take_frames() {
    // Frames are unmasked in place inside in_ and handled from there; pos marks what has been
    // consumed, and those bytes are erased once, after the loop.
    std::size_t pos = 0;
    std::optional<std::string> end;
    const std::uint64_t max = hub_.options.max_payload;
    while (!end && !dead_) {
      detail::ws::FrameHead head;
      auto parsed = detail::ws::parse_head(std::string_view(in_).substr(pos), max, head);
      if (parsed == detail::ws::Parse::need_more) break;
      if (parsed == detail::ws::Parse::error) {
        end = "transport error";
        break;
      }
      // The whole frame must be buffered before it is handled.
      if (in_.size() - pos < head.header_size + head.payload_size) break;
      char* payload = in_.data() + pos + head.header_size;
      auto size = static_cast<std::size_t>(head.payload_size);
      detail::ws::unmask(payload, size, head.mask);
      pos += head.header_size + size;
      std::string_view data(payload, size);
      switch (head.opcode) {
        case detail::ws::close:
          // Answer with the peer's status code; shutdown() sends it before closing.
          detail::ws::append_head(control_, detail::ws::close, std::min<std::size_t>(size, 2));
          control_.append(data.substr(0, 2));
          close_reply_ = true;
          end = "transport close";
          break;
        case detail::ws::ping: {
          // Answered at the front of the next write.
          detail::ws::append_head(control_, detail::ws::pong, size);
          control_.append(data);
          flush();
          break;
        }
        case detail::ws::pong:
          break;
        case detail::ws::continuation:
          // A continuation needs a message in progress, and the joined size may not pass
          // max_payload.
          if (!fragmented_ || message_.size() + size > max) {
            end = "transport error";
            break;
          }
          message_.append(data);
          if (head.fin) {
            fragmented_ = false;
            std::string whole = std::move(message_);
            // Resets the member to a known empty state after the move.
            message_ = {};
            end = on_message(whole);
          }
          break;
        default:  // text or binary
          if (fragmented_) {
            end = "transport error";
            break;
          }
          // The first frame decides whether the message is binary; on_message checks this when the
          // last fragment arrives.
          binary_ = head.opcode == detail::ws::binary;
          if (head.fin) {
            end = on_message(data);
          } else {
            fragmented_ = true;
            message_.assign(data);
          }
      }
    }
    in_.erase(0, pos);
    // Give back the memory of a large message once it is handled.
    if (in_.capacity() > 4096 && in_.size() < 1024) std::string(in_).swap(in_);
    return end;
  }

  // Order of checks: binary is refused, then bad UTF-8 is a transport error, then text on_text
  // rejects is a parse error.
  std::optional<std::string> on_message(std::string_view text) {
    if (binary_) return "parse error";  // binary attachments are not supported
    if (!detail::ws::valid_utf8(text)) return "transport error";
    if (!on_text(text)) return "parse error";
    return std::nullopt;
  }

  // Reads until shutdown or an error. End of stream, an aborted read and a truncated TLS stream
  // count as a plain close; other errors, and the reason from take_frames, are passed to the
  // session's close.
  asio::awaitable<void> reader() {
    std::string reason = "transport close";
    while (!dead_) {
      error_code ec;
      co_await read_more(ec);
      if (ec) {
        if (ec != asio::error::eof && ec != asio::error::operation_aborted &&
            ec != asio::ssl::error::stream_truncated) {
          reason = "transport error";
        }
        break;
      }
      if (auto end = take_frames()) {
        reason = *end;
        break;
      }
    }
    // Swapping with empty strings frees the buffers, not just their contents.
    std::string().swap(in_);
    std::string().swap(message_);
    if (session_) {
      session_->close(reason);
    } else if (auto target = probe_for_.lock()) {
      // A probe that ends before "5" leaves the polling session to carry on.
      target->on_probe_failed();
    }
    session_.reset();
    shutdown();
  }

  // Starts a write of the control answers and as many queued frames as fit, unless one is
  // under way; each finished write starts the next. No coroutine or timer waits while idle.
  void flush() {
    // Does nothing while a write is in flight, after shutdown, before the 101 answer has gone out,
    // or when there is nothing to send.
    if (writing_ || dead_ || !started_ || (queue_.empty() && control_.empty())) return;
    out_.clear();
    // Pending control frames become the start of the write, so pongs are never held behind data.
    out_.swap(control_);
    std::size_t frames = 0, frame_bytes = 0;
    for (const auto& f : queue_) {
      // Frames are added until the next would push the write past write_batch, but the first
      // always goes in. With 40 KiB frames, each write carries one.
      if (frames > 0 && out_.size() + f->size() > write_batch) break;
      detail::ws::append_head(out_, detail::ws::text, f->size());
      out_ += *f;
      ++frames;
      frame_bytes += f->size();
    }
    writing_ = true;
    // Frames stay in queue_ during the write; push() only appends, so written() can drop exactly
    // the first frames entries.
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this(), frames, frame_bytes](
                          error_code ec, std::size_t) { self->written(ec, frames, frame_bytes); });
  }

  // A successful write pops its frames and starts the next one. Shutdown or an error ends the
  // connection instead, except that a pending close reply is still sent.
  void written(error_code ec, std::size_t frames, std::size_t frame_bytes) {
    writing_ = false;
    if (dead_ && !ec && close_reply_) {
      send_close_reply();
      return;
    }
    if (ec || dead_) {
      shutdown();
      close_socket();
      return;
    }
    for (std::size_t i = 0; i < frames && !queue_.empty(); ++i) queue_.pop_front();
    // The subtraction is clamped at zero.
    bytes_ -= std::min(bytes_, frame_bytes);
    // A large write buffer is freed so an idle connection keeps none.
    if (out_.capacity() > 4096) std::string().swap(out_);
    flush();
  }

  // The 2-second expiry on the TCP layer bounds the reply; the socket is closed however the write
  // ends.
  void send_close_reply() {
    out_.clear();
    out_.swap(control_);
    writing_ = true;
    lowest(stream_).expires_after(std::chrono::seconds(2));
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this()](error_code, std::size_t) {
                        self->writing_ = false;
                        self->close_socket();
                      });
  }

  // Closing aborts any pending read or wait. Buffers are kept while a write still uses out_;
  // written() comes back here once it finishes.
  void close_socket() {
    error_code ec;
    lowest_socket(stream_).close(ec);
    if (!writing_) release_queue();
  }

  void release_queue() {
    queue_.clear();
    bytes_ = 0;
    std::string().swap(out_);
    std::string().swap(control_);
  }

  Stream stream_;
  socketio::detail::Hub& hub_;
  std::string out_;      // the write in progress
  std::string control_;  // control frames to send before the next queued frame
  std::string in_;       // bytes read and not yet handled
  std::string message_;  // a fragmented message being put together
  bool fragmented_ = false;
  bool binary_ = false;
  std::shared_ptr<EngineSession> session_;
  std::weak_ptr<EngineSession> probe_for_;
  SessionOrigin origin_;
  std::deque<Frame> queue_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
  bool started_ = false;      // the 101 answer has gone out
  bool close_reply_ = false;  // the peer sent a close frame; ours goes back before closing
  bool dead_ = false;
};

}  // namespace

// The Origin header is compared exactly against each allowed entry; without a match or without a
// configured list the response gets no CORS headers.
void Server::Impl::add_cors(const HttpRequest& req, HttpResponse& res) const {
  auto origin = req.headers.get("origin");
  if (!origin || options.cors_origins.empty()) return;
  for (const auto& allowed : options.cors_origins) {
    if (allowed == *origin) {
      res.headers.set("access-control-allow-origin", *origin);
      res.headers.set("access-control-allow-credentials", "true");
      res.headers.set("vary", "Origin");
      return;
    }
  }
}

// Preflight requests get 204 at once. Otherwise the order is: protocol version 4, polling
// transport, then a handshake (GET without sid) that creates a session, or a GET long poll or POST
// upload on an existing one. The Engine.IO error codes follow the protocol.
asio::awaitable<HttpResponse> Server::Impl::engine_http(const HttpRequest& req) {
  HttpResponse res;
  if (req.method == "OPTIONS") {
    res.status = 204;
    add_cors(req, res);
    res.headers.set("access-control-allow-methods", "GET, POST");
    res.headers.set("access-control-allow-headers", "content-type");
    co_return res;
  }
  auto eio = req.query_param("EIO");
  auto transport = req.query_param("transport");
  auto sid = req.query_param("sid");
  if (eio != "4") {
    res = engine_error(5, "Unsupported protocol version");
  } else if (transport != "polling") {
    res = engine_error(transport == "websocket" ? 3 : 0,
                       transport == "websocket" ? "Bad request" : "Transport unknown");
  } else if (!sid) {
    if (req.method != "GET") {
      res = engine_error(2, "Bad handshake method");
    } else if (hub.shutting_down) {
      res = options.error_response(503, "unavailable", "Shutting down");
    } else {
      // The session keeps the request's headers, query, address and TLS flag for the layers above.
      SessionOrigin origin{req.headers, req.query, req.remote_address, req.secure};
      auto session = std::make_shared<EngineSession>(hub, std::move(origin));
      // start() files the session in hub.sessions, which keeps it alive after this handler
      // returns.
      session->start(EngineSession::Transport::polling, nullptr);
      res = HttpResponse::text(200, session->open_packet(true), "text/plain; charset=UTF-8");
    }
  } else {
    auto it = hub.sessions.find(*sid);
    if (it == hub.sessions.end() || it->second->closed()) {
      res = engine_error(1, "Session ID unknown");
    } else if (req.method == "GET") {
      auto session = it->second;
      // The long poll suspends only this coroutine; the I/O thread keeps serving other connections
      // meanwhile.
      auto body = co_await session->poll();
      if (!body) {
        // Two GETs at once break the protocol; engine clients never do it.
        session->close("transport error");
        res = engine_error(3, "Bad request");
      } else {
        res = HttpResponse::text(200, std::move(*body), "text/plain; charset=UTF-8");
      }
    } else if (req.method == "POST") {
      auto session = it->second;
      // Once a session has moved to WebSocket, uploads over polling are refused.
      if (session->transport() != EngineSession::Transport::polling) {
        res = engine_error(3, "Bad request");
      } else if (!session->on_post(req.body)) {
        session->close("parse error");
        res = engine_error(3, "Bad request");
      } else {
        res = HttpResponse::text(200, "ok", "text/html");
      }
    } else {
      res = engine_error(2, "Bad handshake method");
    }
  }
  add_cors(req, res);
  co_return res;
}

asio::awaitable<HttpResponse> Server::Impl::app_http(const HttpRequest& req) {
  // Goes to the application handler when there is no web root or the path starts with any handler
  // prefix; otherwise only GET and HEAD are served, from static files.
  bool to_handler = web_root.empty();
  for (const auto& p : options.handler_prefixes) {
    if (req.path.starts_with(p)) to_handler = true;
  }
  auto run = [this, &req, to_handler]() -> HttpResponse {
    try {
      if (to_handler) {
        if (!options.handler) return options.error_response(404, "not_found", "Not found");
        return options.handler(req);
      }
      if (req.method != "GET" && req.method != "HEAD") {
        auto r = options.error_response(405, "method_not_allowed", "Method not allowed");
        r.headers.set("allow", "GET, HEAD");
        return r;
      }
      return detail::serve_static(web_root, req.path, options.error_response);
    } catch (const std::exception&) {
      return options.error_response(500, "internal_error", "Internal error");
    }
  };
  // The work runs on the pool, and the awaited result comes back on the I/O thread; req and run
  // outlive the call because this coroutine waits for it.
  HttpResponse res = co_await asio::co_spawn(
      pool, [&run]() -> asio::awaitable<HttpResponse> { co_return run(); }, asio::use_awaitable);
  co_return res;
}

// The first value of each query parameter counts. With sid, it must name an open polling session,
// which is returned through existing; without sid, new sessions are refused while shutting down.
std::optional<HttpResponse> Server::Impl::check_upgrade(const SessionOrigin& origin,
                                                        std::shared_ptr<EngineSession>& existing) {
  std::optional<std::string> eio, sid, transport;
  for (const auto& [k, v] : origin.query) {
    if (k == "EIO" && !eio) eio = v;
    if (k == "sid" && !sid) sid = v;
    if (k == "transport" && !transport) transport = v;
  }
  if (eio != "4") return engine_error(5, "Unsupported protocol version");
  if (transport != "websocket") return engine_error(3, "Bad request");
  if (sid) {
    auto it = hub.sessions.find(*sid);
    if (it == hub.sessions.end() || it->second->closed() ||
        it->second->transport() != EngineSession::Transport::polling) {
      return engine_error(1, "Session ID unknown");
    }
    existing = it->second;
  } else if (hub.shutting_down) {
    return engine_error(3, "Bad request");
  }
  return std::nullopt;
}

template <class Stream>
asio::awaitable<void> Server::Impl::serve_http(Stream stream, const std::string& remote,
                                               bool secure) {
  // The buffer lasts across keep-alive requests, so bytes already read for the next request are
  // kept. Each round reads the header under the idle timeout, checks the target, then upgrades or
  // reads the body and answers.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
    // The parser's own 1 MB default would refuse a larger Content-Length while reading the
    // header; the route's limit is applied below, once the path is known. (Not boost::none:
    // this Beast compares the length against the optional, and nothing beats "none".)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    lowest(stream).expires_after(options.idle_timeout);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Oversized headers get 431, other malformed requests 400; ordinary disconnects and timeouts
      // end the connection silently.
      if (ec == http::error::header_limit) {
        {
          HttpResponse out =
              options.error_response(431, "headers_too_large", "Request headers too large");
          co_await write_response(stream, out, false, false, ec);
        }
      } else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                 ec != asio::error::eof && ec != asio::error::connection_reset &&
                 ec != asio::error::operation_aborted && ec != asio::ssl::error::stream_truncated) {
        {
          HttpResponse out = options.error_response(400, "bad_request", "Malformed request");
          co_await write_response(stream, out, false, false, ec);
        }
      }
      break;
    }

    auto& head = parser.get();
    HttpRequest req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    req.remote_address = remote;
    req.secure = secure;
    std::string_view target(req.target);
    auto qpos = target.find('?');
    auto decoded = percent_decode(target.substr(0, qpos), false);
    // No '?' means an empty query list, not a failure.
    auto query = qpos == std::string_view::npos ? std::optional(decltype(req.query){})
                                                : parse_query(target.substr(qpos + 1));
    // The decoded path must not be empty and must begin with '/'.
    if (!decoded || !query || decoded->empty() || (*decoded)[0] != '/') {
      {
        HttpResponse out = options.error_response(400, "bad_request", "Bad target");
        co_await write_response(stream, out, false, false, ec);
      }
      break;
    }
    req.path = std::move(*decoded);
    req.query = std::move(*query);
    copy_headers(head, req.headers);
    bool sio = is_sio_path(req.path);

    if (websocket::is_upgrade(head)) {
      if (!sio) {
        {
          HttpResponse out = options.error_response(404, "not_found", "Not found");
          co_await write_response(stream, out, false, false, ec);
        }
        break;
      }
      SessionOrigin origin{req.headers, req.query, remote, secure};
      std::shared_ptr<EngineSession> existing;
      if (auto refusal = check_upgrade(origin, existing)) {
        co_await write_response(stream, *refusal, false, false, ec);
        break;
      }
      std::string refusal;
      auto answer = detail::ws::handshake_response(
          head[http::field::sec_websocket_key], head[http::field::sec_websocket_version], refusal);
      if (!answer) {
        co_await asio::async_write(stream, asio::buffer(refusal),
                                   asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      // The WebSocket runs on its own so this request's parser and buffers are freed now.
      lowest(stream).expires_never();
      // The WsConnection takes over the stream. Its coroutine holds the only reference, and this
      // HTTP coroutine ends here.
      auto conn = std::make_shared<WsConnection<Stream>>(std::move(stream), hub, std::move(*answer),
                                                         existing, std::move(origin));
      asio::co_spawn(io, WsConnection<Stream>::run(std::move(conn)), asio::detached);
      co_return;
    }

    // Socket.IO bodies are limited to max_payload; other routes use max_body_for when it is set,
    // otherwise default_max_body.
    std::size_t limit = sio ? options.max_payload
                            : (options.max_body_for ? options.max_body_for(req.method, req.path)
                                                    : options.default_max_body);
    // An oversized Socket.IO POST also closes the session it names, since that upload cannot be
    // delivered.
    auto too_large = [&]() -> asio::awaitable<void> {
      if (sio) {
        if (auto sid = req.query_param("sid")) {
          auto it = hub.sessions.find(*sid);
          if (it != hub.sessions.end()) it->second->close("transport error");
        }
      }
      error_code wec;
      {
        HttpResponse out =
            options.error_response(413, "payload_too_large", "Request body too large");
        co_await write_response(stream, out, false, false, wec);
      }
    };
    // A declared length over the limit is refused before any of the body is read.
    if (auto len = parser.content_length(); len && *len > limit) {
      co_await too_large();
      break;
    }
    // The client is invited to send its body only after the declared length has passed the check.
    if (head[http::field::expect] == "100-continue") {
      http::response<http::empty_body> cont{http::status::continue_, 11};
      co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    // The route's limit now also catches bodies sent without a length, through the body_limit
    // error below.
    parser.body_limit(limit);
    // The idle timeout runs between reads, not over the whole body: a large upload on a slow
    // link keeps going as long as bytes keep arriving.
    while (!parser.is_done()) {
      lowest(stream).expires_after(options.idle_timeout);
      co_await http::async_read_some(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    if (ec == http::error::body_limit) {
      co_await too_large();
      break;
    }
    if (ec) break;
    bool keep_alive = parser.get().keep_alive();
    req.body = std::move(parser.get().body());

    // Plain statements around co_await: some compilers mishandle it inside ?: expressions.
    HttpResponse res;
    if (sio) {
      res = co_await engine_http(req);
    } else {
      res = co_await app_http(req);
    }
    // The idle timeout also bounds writing the response.
    lowest(stream).expires_after(options.idle_timeout);
    co_await write_response(stream, res, req.method == "HEAD", keep_alive, ec);
    if (ec || !keep_alive) break;
  }
  // A plain stream half-closes its sending side; TLS sends close_notify, waiting at most 2
  // seconds.
  error_code ec;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  } else {
    lowest(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The peer address is read once, before TLS, and passed down with each request.
asio::awaitable<void> Server::Impl::serve(tcp::socket socket) {
  ConnectionCount count(connections);
  try {
    error_code ec;
    auto remote = socket.remote_endpoint(ec).address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    beast::tcp_stream stream(std::move(socket));
    if (ssl) {
      beast::ssl_stream<beast::tcp_stream> tls(std::move(stream), *ssl);
      // The TLS handshake gets its own deadline; a failed handshake ends the connection silently.
      tls.next_layer().expires_after(options.handshake_timeout);
      co_await tls.async_handshake(asio::ssl::stream_base::server,
                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      co_await serve_http(std::move(tls), remote, true);
    } else {
      co_await serve_http(std::move(stream), remote, false);
    }
  } catch (const std::exception&) {
    // One broken connection never takes the server down.
  }
}

asio::awaitable<void> Server::Impl::accept_loop() {
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A closed acceptor, as after stop(), ends the loop.
      if (!acceptor.is_open()) co_return;
      // Out of descriptors or similar: back off briefly instead of spinning.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Over the limit, a new connection is closed at once without a reply.
    if (connections >= options.max_connections) {
      socket.close(ec);
      continue;
    }
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

socketio::Server& Server::sockets() { return impl_->sio; }
std::uint16_t Server::port() const { return impl_->port; }
boost::asio::io_context& Server::io_context() { return impl_->io; }
boost::asio::thread_pool& Server::workers() { return impl_->pool; }

// Loads TLS material and the web root, then binds and listens, throwing runtime_error on any
// failure before the I/O thread exists. Only then are the accept loop and the thread started.
void Server::start() {
  auto& m = *impl_;
  if (m.options.tls) {
    m.ssl.emplace(asio::ssl::context::tls_server);
    m.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    // Idle connections give their record buffers back (most sockets of a chat server are idle).
    SSL_CTX_set_mode(m.ssl->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    error_code ec;
    m.ssl->use_certificate_chain_file(m.options.tls->cert_file, ec);
    if (ec) throw std::runtime_error("cannot read certificate " + m.options.tls->cert_file);
    m.ssl->use_private_key_file(m.options.tls->key_file, asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot read private key " + m.options.tls->key_file);
  }
  if (m.options.web_root) {
    std::error_code fec;
    auto root = std::filesystem::canonical(*m.options.web_root, fec);
    if (fec || !std::filesystem::is_directory(root)) {
      throw std::runtime_error("web root is not a folder: " + *m.options.web_root);
    }
    m.web_root = root;
  }
  error_code ec;
  auto address = asio::ip::make_address(m.options.address, ec);
  if (ec) throw std::runtime_error("not an IP address: " + m.options.address);
  tcp::endpoint ep(address, m.options.port);
  m.acceptor.open(ep.protocol(), ec);
  if (!ec) m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + m.options.address + ":" +
                             std::to_string(m.options.port) + ": " + ec.message());
  }
  // The bound port is read back, so configuring port 0 reports the port the system chose.
  m.port = m.acceptor.local_endpoint().port();
  asio::co_spawn(m.io, m.accept_loop(), asio::detached);
  {
    std::lock_guard lock(m.mutex);
    m.started = true;
  }
  // run() returns after io.stop(), which ends the thread; when a handler throws, run() is entered
  // again.
  m.io_thread = std::thread([&m] {
    for (;;) {
      try {
        m.io.run();
        break;
      } catch (const std::exception&) {
        // A handler threw on the I/O thread; keep serving everyone else.
      }
    }
  });
}

// Returns once stop() has been requested, or at once if the server never started.
void Server::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->stopped_cv.wait(lock, [&] { return impl_->stop_requested || !impl_->started; });
}

// Runs once. Before start(), or on a second call, it only wakes waiters. The acceptor and sessions
// are closed on the I/O thread, where the hub's state lives; the loop stops about 100 ms later,
// and then the thread and the worker pool are joined.
void Server::stop() {
  auto& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    if (!m.started || m.stopped) {
      m.stop_requested = true;
      m.stopped_cv.notify_all();
      return;
    }
    m.stopped = true;
    m.stop_requested = true;
  }
  m.stopped_cv.notify_all();
  asio::post(m.io, [&m] {
    error_code ec;
    m.acceptor.close(ec);
    m.hub.close_all();
  });
  // Give the closing frames a moment to leave, then end the loop.
  asio::steady_timer t(m.io, std::chrono::milliseconds(100));
  t.async_wait([&m](error_code) { m.io.stop(); });
  if (m.io_thread.joinable()) m.io_thread.join();
  m.pool.join();
}

}  // namespace wendro::net
