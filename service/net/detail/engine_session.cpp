/*
 * Runs one Engine.IO session on the server side: it issues the session id and open packet, keeps
 * the ping/pong heartbeat, queues outgoing frames for either long-polling or a WebSocket link, and
 * passes incoming packets to the hub. start registers the session in hub_.sessions and arms the
 * ping and connect timers, and close undoes that once and tells the hub. While polling, frames
 * wait in polled_ until poll() joins them into one GET body; a waiting poll is woken by cancelling
 * its timer. The probe and upgrade calls move a polling session onto a WebSocket link and hand
 * over any frames still queued.
 */
#include <openssl/rand.h>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/detail/core.hpp"

namespace wendro::net::detail {

// Each frame is an immutable shared string, so the queues below hold pointers to the text rather
// than their own copies of it.
Frame make_frame(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Takes 20 random bytes and maps each by its low 6 bits onto the 64-character table, giving a
// 20-character id; for example byte 0xC1 gives 0xC1 & 63 = 1, which is 'B'. It throws when OpenSSL
// cannot supply random bytes.
std::string random_id() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string out(sizeof bytes, ' ');
  for (std::size_t i = 0; i < sizeof bytes; ++i) out[i] = kChars[bytes[i] & 63];
  return out;
}

// The id is drawn here so it exists before start() registers it; both timers run on the hub's io
// context.
EngineSession::EngineSession(socketio::detail::Hub& hub, SessionOrigin origin)
    : hub_(hub),
      sid_(random_id()),
      origin_(std::move(origin)),
      ping_timer_(hub.io),
      connect_timer_(hub.io) {}

// Type digit '0' followed by the JSON settings. Only the polling handshake offers "websocket" as
// an upgrade, and the durations are sent as the counts of their own units.
std::string EngineSession::open_packet(bool with_upgrades) const {
  nlohmann::json open = {
      {"sid", sid_},
      {"upgrades", with_upgrades ? nlohmann::json::array({"websocket"}) : nlohmann::json::array()},
      {"pingInterval", hub_.options.ping_interval.count()},
      {"pingTimeout", hub_.options.ping_timeout.count()},
      {"maxPayload", hub_.options.max_payload},
  };
  return "0" + open.dump();
}

// Must run after the session is owned by a shared_ptr, because it uses shared_from_this; the entry
// in hub_.sessions is what keeps the session alive from then on.
void EngineSession::start(Transport transport, std::shared_ptr<WsLink> ws) {
  transport_ = transport;
  ws_ = std::move(ws);
  hub_.sessions.emplace(sid_, shared_from_this());
  schedule_ping();
  connect_timer_.expires_after(hub_.options.connect_timeout);
  // The timer holds only a weak pointer, so a destroyed or closed session ignores it; a cancelled
  // wait arrives with ec set.
  connect_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    // A connection that never joined a namespace only holds resources.
    if (self->sockets.empty()) self->close("forced close");
  });
}

// Each call bumps ping_generation_, so callbacks from an earlier schedule, or from before close()
// (which bumps it too), see a different number and do nothing. The cycle waits ping_interval,
// sends ping "2" and sets awaiting_pong_, then reuses the timer to wait ping_timeout and closes if
// no pong cleared the flag by then.
void EngineSession::schedule_ping() {
  auto generation = ++ping_generation_;
  ping_timer_.expires_after(hub_.options.ping_interval);
  ping_timer_.async_wait([weak = weak_from_this(), generation](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_ || generation != self->ping_generation_) return;
    self->awaiting_pong_ = true;
    self->send(make_frame("2"));
    self->ping_timer_.expires_after(self->hub_.options.ping_timeout);
    self->ping_timer_.async_wait([weak, generation](boost::system::error_code ec2) {
      auto s = weak.lock();
      if (ec2 || !s || s->closed_ || generation != s->ping_generation_) return;
      if (s->awaiting_pong_) s->close("ping timeout");
    });
  });
}

// Does nothing once the session is closed or doomed. A WebSocket link takes the frame directly;
// polling keeps it in polled_ and wakes a waiting GET. On either path a queue over
// max_send_queue_bytes schedules a close rather than closing inside this call.
void EngineSession::send(const Frame& frame) {
  if (closed_ || doomed_) return;
  if (transport_ == Transport::websocket && ws_) {
    ws_->push(frame);
    if (ws_->queued_bytes() > hub_.options.max_send_queue_bytes) close_later("forced close");
    return;
  }
  polled_.push_back(frame);
  polled_bytes_ += frame->size();
  if (polled_bytes_ > hub_.options.max_send_queue_bytes) {
    close_later("forced close");
    return;
  }
  wake_poll();
}

// Cancelling the timer ends the wait in poll() early; redirect_error swallows the abort, and
// poll() then drains polled_.
void EngineSession::wake_poll() {
  if (poll_wakeup_) poll_wakeup_->cancel();
}

// The close runs later on the io context. Until then doomed_ makes send() drop frames and poll()
// answer with the close packet.
void EngineSession::close_later(const std::string& reason) {
  if (doomed_ || closed_) return;
  doomed_ = true;
  asio::post(hub_.io, [self = shared_from_this(), reason] { self->close(reason); });
}

// Runs once. Bumping the generation and cancelling the timers silence the heartbeat, and waking
// the poll lets a pending GET answer with "1". The map entry is erased only if it still points at
// this object, so another session filed under the same id is never removed here.
void EngineSession::close(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  ++ping_generation_;
  ping_timer_.cancel();
  connect_timer_.cancel();
  if (ws_) ws_->shutdown();
  wake_poll();
  hub_.on_session_closed(*this, reason);
  auto it = hub_.sessions.find(sid_);
  if (it != hub_.sessions.end() && it->second.get() == this) hub_.sessions.erase(it);
  ws_.reset();
}

// Returns nullopt when another GET is already waiting, which the caller treats as a protocol
// error. It waits, for at most ping_interval + ping_timeout, only when nothing is queued and the
// session is open, polling and not being probed.
asio::awaitable<std::optional<std::string>> EngineSession::poll() {
  if (poll_waiting_) co_return std::nullopt;
  // Keeps the session alive across the co_await, even if close() erases it from the hub meanwhile.
  auto self = shared_from_this();
  if (polled_.empty() && !closed_ && !doomed_ && !probing_ && transport_ == Transport::polling) {
    auto timer = std::make_shared<asio::steady_timer>(hub_.io);
    timer->expires_after(hub_.options.ping_interval + hub_.options.ping_timeout);
    poll_wakeup_ = timer;
    poll_waiting_ = true;
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    poll_waiting_ = false;
    // Another poll may already have installed its own timer, so the member is cleared only if it
    // is still this one.
    if (poll_wakeup_ == timer) poll_wakeup_.reset();
  }
  std::string body;
  std::size_t budget = hub_.options.max_payload;
  while (!polled_.empty()) {
    const auto& f = polled_.front();
    // The first frame is always taken even if it alone exceeds the budget. For example, with
    // max_payload 10 and frames "4abc" (4) and "4defgh" (6), 4 + 1 + 6 = 11 > 10, so the second
    // frame waits for the next GET.
    if (!body.empty() && body.size() + 1 + f->size() > budget) break;
    if (!body.empty()) body += engineio::record_separator;
    body += *f;
    polled_bytes_ -= f->size();
    polled_.pop_front();
  }
  // A closing session ends the body with close packet "1", after any frames that were still
  // queued.
  if (closed_ || doomed_) {
    if (!body.empty()) body += engineio::record_separator;
    body += "1";
  } else if (body.empty()) {
    body = "6";  // nothing to say: an upgrade is under way or the wait ran out
  }
  co_return body;
}

// Nothing is handled unless the whole body decodes. Packets after one that closed the session are
// skipped, and any rejected packet makes the whole call false.
bool EngineSession::on_post(std::string_view body) {
  auto packets = engineio::decode_payload(body);
  if (!packets) return false;
  // on_packet may close the session and remove it from the hub map, so this reference keeps it
  // alive to the end of the loop.
  auto self = shared_from_this();
  for (auto& p : *packets) {
    if (closed_) break;
    if (!on_packet(std::move(p))) return false;
  }
  return true;
}

bool EngineSession::on_ws_text(std::string_view text) {
  auto packet = engineio::decode_packet(text);
  if (!packet) return false;
  return on_packet(std::move(*packet));
}

// A pong counts only while a ping is outstanding and then restarts the heartbeat; a pong at any
// other time is accepted and ignored.
bool EngineSession::on_packet(engineio::Packet packet) {
  using engineio::PacketType;
  if (packet.binary) return false;  // binary attachments are not supported
  switch (packet.type) {
    case PacketType::pong:
      if (awaiting_pong_) {
        awaiting_pong_ = false;
        schedule_ping();
      }
      return true;
    case PacketType::message:
      hub_.on_message(shared_from_this(), packet.data);
      return true;
    case PacketType::close:
      close("transport close");
      return true;
    case PacketType::noop:
      return true;
    case PacketType::open:
    case PacketType::ping:
    case PacketType::upgrade:
      return false;  // only the server opens and pings; upgrades arrive on the probe link
  }
  return false;
}

// While probing_ is set, poll() does not wait, so the client's current and next GETs come back at
// once, as "6" when nothing is queued.
void EngineSession::on_probe() {
  probing_ = true;
  wake_poll();  // the client waits for its pending GET to end before it upgrades
}

// Frames still queued for polling go to the socket first and in order, so nothing sent before the
// upgrade is lost or reordered.
void EngineSession::on_upgrade(std::shared_ptr<WsLink> ws) {
  probing_ = false;
  transport_ = Transport::websocket;
  ws_ = std::move(ws);
  while (!polled_.empty()) {
    ws_->push(polled_.front());
    polled_.pop_front();
  }
  polled_bytes_ = 0;
  wake_poll();
}

// Only clears the flag, so the session simply carries on polling.
void EngineSession::on_probe_failed() { probing_ = false; }

}  // namespace wendro::net::detail
