/*
 * Runs the Socket.IO server side over Engine.IO sessions. Hub holds the shared state: the
 * namespaces, the sessions, a per-namespace index from room to socket states, and a count of
 * connected sockets. Socket and Namespace methods only build frames and hand the real work to
 * hub.on_io, while user handlers are posted to each socket's strand. A socket moves from
 * connecting to connected to closed. Frames for a connecting socket are held and flushed once the
 * connection handler accepts it, and remove_socket is the single teardown path for rooms, pending
 * acks and handlers.
 */
#include "net/socketio/server.hpp"

#include <stdexcept>
#include <vector>

#include <boost/asio/post.hpp>

#include "net/detail/core.hpp"

namespace wendro::net::socketio {

namespace asio = boost::asio;
using detail::Hub;
using detail::SocketState;
using net::detail::EngineSession;
using net::detail::Frame;

namespace detail {

// The "4" prefix marks the Socket.IO text as an Engine.IO message packet.
Frame encode_frame(const socketio::Packet& packet) {
  return net::detail::make_frame("4" + encode_packet(packet));
}

// Each socket gets its own strand on the worker pool, so its handlers run one at a time while
// other sockets run in parallel.
SocketState::SocketState(Hub& h, std::string n, Handshake hs)
    : hub(h),
      id(net::detail::random_id()),
      nsp(std::move(n)),
      handshake(std::move(hs)),
      strand(asio::make_strand(h.pool.get_executor())) {}

Hub::Hub(const ServerOptions& o, asio::io_context& i, asio::thread_pool& p)
    : options(o), io(i), pool(p) {}

// Frames sent while the connection handler is still deciding are queued in held, and on_connect
// sends them after the confirmation. Frames for closed sockets, or for sockets whose session is
// gone, are dropped.
void Hub::deliver(SocketState& socket, const Frame& frame) {
  if (socket.phase == SocketState::Phase::connecting) {
    socket.held.push_back(frame);
    return;
  }
  if (socket.phase != SocketState::Phase::connected) return;
  if (auto session = socket.session.lock()) session->send(frame);
}

void Hub::broadcast(const std::string& nsp, const std::vector<std::string>& room_names,
                    bool everyone, const Frame& frame) {
  // Walks every session's socket for the namespace rather than the rooms, so sockets in no room
  // are reached too.
  if (everyone) {
    for (auto& [sid, session] : sessions) {
      auto it = session->sockets.find(nsp);
      if (it != session->sockets.end()) deliver(it->second->state(), frame);
    }
    return;
  }
  auto ns = rooms.find(nsp);
  if (ns == rooms.end()) return;
  // One room needs no de-duplication, because a room's set holds each socket once.
  if (room_names.size() == 1) {
    auto room = ns->second.find(room_names[0]);
    if (room == ns->second.end()) return;
    for (auto* s : room->second) deliver(*s, frame);
    return;
  }
  // A socket in several of the rooms hears the event once: each broadcast has its own mark.
  const auto mark = ++broadcast_mark;
  for (const auto& name : room_names) {
    auto room = ns->second.find(name);
    if (room == ns->second.end()) continue;
    for (auto* s : room->second) {
      if (s->broadcast_mark == mark) continue;
      s->broadcast_mark = mark;
      deliver(*s, frame);
    }
  }
}

void Hub::join(SocketState& socket, const std::string& room) {
  // remove_socket has already emptied a closed socket's rooms, so a late join would leave a
  // pointer in the index that nothing removes.
  if (socket.phase == SocketState::Phase::closed) return;
  // The hub index is only touched when the socket's own set actually gained the room, which keeps
  // the two in step.
  if (socket.rooms.insert(room).second) rooms[socket.nsp][room].insert(&socket);
}

void Hub::leave(SocketState& socket, const std::string& room) {
  if (!socket.rooms.erase(room)) return;
  auto ns = rooms.find(socket.nsp);
  if (ns == rooms.end()) return;
  auto it = ns->second.find(room);
  if (it == ns->second.end()) return;
  it->second.erase(&socket);
  // Empty rooms are erased, so the index only holds rooms that have members.
  if (it->second.empty()) ns->second.erase(it);
}

void Hub::remove_socket(EngineSession& session, const std::shared_ptr<Socket>& socket,
                        const std::string& reason) {
  auto& st = socket->state();
  // Marking the socket closed first makes repeated or re-entrant calls return here.
  if (st.phase == SocketState::Phase::closed) return;
  bool was_connected = st.phase == SocketState::Phase::connected;
  st.phase = SocketState::Phase::closed;
  st.is_connected = false;
  st.held.clear();
  // Iterates a copy because leave erases from st.rooms.
  for (auto rooms_copy = st.rooms; const auto& r : rooms_copy) leave(st, r);
  session.sockets.erase(st.nsp);
  if (was_connected) --connected_sockets;
  // Each waiting emit_with_ack callback is cancelled and answered with nullopt on the strand,
  // matching the timeout path.
  for (auto& [id, pending] : st.acks) {
    pending.timer->cancel();
    asio::post(st.strand, [done = std::move(pending.done)] { done(std::nullopt); });
  }
  st.acks.clear();
  if (was_connected) {
    // This is posted behind any event handlers already queued on the strand; those see connected()
    // false and return. Only a socket that reached connected hears on_disconnect.
    asio::post(st.strand, [socket, reason] {
      auto& s = socket->state();
      if (s.on_disconnect) s.on_disconnect(socket, reason);
      s.handlers.clear();  // handlers often capture the socket; break the cycle
      s.inline_handlers.clear();
      s.on_disconnect = nullptr;
    });
  } else {
    asio::post(st.strand, [socket] {
      socket->state().handlers.clear();
      socket->state().inline_handlers.clear();
      socket->state().on_disconnect = nullptr;
    });
  }
}

void Hub::disconnect(const std::shared_ptr<Socket>& socket) {
  auto& st = socket->state();
  auto session = st.session.lock();
  if (!session || st.phase == SocketState::Phase::closed) return;
  // The socket already sits in session->sockets, so sending the disconnect now would precede the
  // confirmation; on_connect calls disconnect again after confirming.
  if (st.phase == SocketState::Phase::connecting) {
    // The connection handler is still deciding: confirm first, then disconnect, so the client
    // hears a clear disconnect instead of waiting for an answer that never comes.
    st.disconnect_when_connected = true;
    return;
  }
  session->send(encode_frame(Packet{PacketType::disconnect, st.nsp, std::nullopt, nullptr, 0}));
  remove_socket(*session, socket, "server namespace disconnect");
}

void Hub::disconnect_room(const std::string& nsp, const std::string& room) {
  auto ns = rooms.find(nsp);
  if (ns == rooms.end()) return;
  auto it = ns->second.find(room);
  if (it == ns->second.end()) return;
  // Removing a socket edits the room: collect the sockets first.
  std::vector<std::shared_ptr<Socket>> members;
  for (auto* st : it->second) {
    auto session = st->session.lock();
    if (!session) continue;
    auto s = session->sockets.find(nsp);
    // Only the socket the session currently holds for this namespace is taken, and only when its
    // state is this exact member of the room.
    if (s != session->sockets.end() && &s->second->state() == st) members.push_back(s->second);
  }
  for (const auto& socket : members) disconnect(socket);
}

void Hub::on_session_closed(EngineSession& session, const std::string& reason) {
  // Copied because remove_socket erases from session.sockets.
  auto sockets_copy = session.sockets;
  for (auto& [nsp, socket] : sockets_copy) remove_socket(session, socket, reason);
}

void Hub::close_all() {
  shutting_down = true;
  // Sessions are closed from a copy, leaving the sessions map free to change while each one
  // closes.
  std::vector<std::shared_ptr<EngineSession>> all;
  for (auto& [sid, s] : sessions) all.push_back(s);
  for (auto& s : all) s->close("server shutting down");
}

void Hub::on_message(const std::shared_ptr<EngineSession>& session, std::string_view text) {
  auto packet = decode_packet(text);
  // Binary packets and client-sent connect_error are treated as protocol errors and close the
  // whole session.
  if (!packet || packet->type == PacketType::binary_event ||
      packet->type == PacketType::binary_ack || packet->type == PacketType::connect_error) {
    session->close_later("parse error");
    return;
  }
  if (packet->type == PacketType::connect) {
    on_connect(session, std::move(*packet));
    return;
  }
  auto it = session->sockets.find(packet->nsp);
  if (it == session->sockets.end()) return;  // not (or no longer) in that namespace
  auto socket = it->second;
  auto& st = socket->state();
  switch (packet->type) {
    case PacketType::disconnect:
      remove_socket(*session, socket, "client namespace disconnect");
      return;
    case PacketType::event: {
      auto args = std::move(packet->data);
      // payload_fits guarantees a non-empty array led by a string, so args[0] exists; after the
      // erase, args holds only the arguments.
      std::string name = args[0].get<std::string>();
      args.erase(args.begin());
      Ack ack;
      if (packet->id) {
        auto id = *packet->id;
        std::weak_ptr<Socket> weak = socket;
        // The ack holds only a weak socket, so a reply after the socket is gone does nothing. A
        // non-array reply is wrapped, for example 5 becomes [5].
        ack = Ack([weak, id](nlohmann::json reply) {
          auto s = weak.lock();
          if (!s) return;
          if (!reply.is_array()) reply = nlohmann::json::array({std::move(reply)});
          auto frame = encode_frame(Packet{PacketType::ack, s->nsp(), id, std::move(reply), 0});
          s->state().hub.on_io([s, frame] { s->state().hub.deliver(s->state(), frame); });
        });
      }
      // Inline handlers run here only after confirmation. Earlier events go to the strand so they
      // stay behind the connection handler in order.
      if (st.phase == SocketState::Phase::connected) {
        auto h = st.inline_handlers.find(name);
        if (h != st.inline_handlers.end()) {
          try {
            h->second(socket, args, ack);
          } catch (...) {
            // A failing handler must not take the server down; the client sees no ack.
          }
          return;
        }
      }
      asio::post(st.strand,
                 [socket, name = std::move(name), args = std::move(args), ack = std::move(ack)] {
                   auto& s = socket->state();
                   auto h = s.handlers.find(name);
                   // On the strand, an ordinary handler is preferred over an inline one of the
                   // same name; events arriving after disconnect are dropped.
                   if (h == s.handlers.end()) {
                     h = s.inline_handlers.find(name);
                     if (h == s.inline_handlers.end()) return;
                   }
                   if (!socket->connected()) return;
                   try {
                     h->second(socket, args, ack);
                   } catch (...) {
                     // A failing handler must not take the worker down; the client sees no ack.
                   }
                 });
      return;
    }
    case PacketType::ack: {
      // decode_packet rejects acks without an id, so the dereference holds. An unknown id, such as
      // one that already timed out, is ignored.
      auto pending = st.acks.find(*packet->id);
      if (pending == st.acks.end()) return;
      // The cancelled wait completes with an error code, so its timeout branch returns without
      // touching acks.
      pending->second.timer->cancel();
      asio::post(st.strand, [done = std::move(pending->second.done),
                             data = std::move(packet->data)]() mutable { done(std::move(data)); });
      st.acks.erase(pending);
      return;
    }
    default:
      return;
  }
}

void Hub::on_connect(const std::shared_ptr<EngineSession>& session, socketio::Packet packet) {
  auto ns = namespaces.find(packet.nsp);
  // An unknown namespace is refused, but the session stays open for other namespaces.
  if (ns == namespaces.end()) {
    session->send(encode_frame(Packet{PacketType::connect_error,
                                      packet.nsp,
                                      std::nullopt,
                                      {{"message", "Invalid namespace"}},
                                      0}));
    return;
  }
  if (session->sockets.contains(packet.nsp)) {
    session->close_later("parse error");  // a second connect to the same namespace
    return;
  }
  Handshake hs;
  hs.nsp = packet.nsp;
  hs.auth = packet.data.is_object() ? std::move(packet.data) : nlohmann::json::object();
  hs.headers = session->origin().headers;
  hs.query = session->origin().query;
  hs.remote_address = session->origin().remote_address;
  hs.secure = session->origin().secure;
  auto state = std::make_shared<SocketState>(*this, packet.nsp, std::move(hs));
  state->session = session;
  auto socket = std::make_shared<Socket>(state);
  // The socket is registered before its handler runs, so events arriving meanwhile find it and
  // queue on its strand, and emits made inside the handler are held.
  session->sockets.emplace(packet.nsp, socket);

  const Namespace* nsp = ns->second.get();
  asio::post(state->strand, [this, socket, nsp, weak = std::weak_ptr<EngineSession>(session)] {
    ConnectResult result;
    // With no connection handler, the default ConnectResult accepts the socket.
    if (nsp->connection_handler()) {
      try {
        result = nsp->connection_handler()(socket);
      } catch (const std::exception&) {
        result = ConnectResult::refuse("internal error");
      }
    }
    on_io([this, socket, weak, result = std::move(result)] {
      auto session = weak.lock();
      auto& st = socket->state();
      // The session may have closed, or the socket may have been removed, while the handler ran.
      if (!session || session->closed() || st.phase != SocketState::Phase::connecting) {
        if (session) remove_socket(*session, socket, "transport close");
        return;
      }
      if (!result.accepted) {
        nlohmann::json data = {{"message", result.message}};
        if (!result.data.is_null()) data["data"] = result.data;
        session->send(encode_frame(
            Packet{PacketType::connect_error, st.nsp, std::nullopt, std::move(data), 0}));
        remove_socket(*session, socket, "refused");
        return;
      }
      st.phase = SocketState::Phase::connected;
      st.is_connected = true;
      ++connected_sockets;
      session->send(
          encode_frame(Packet{PacketType::connect, st.nsp, std::nullopt, {{"sid", st.id}}, 0}));
      // Clearing after the move leaves held definitely empty, because a moved-from vector's
      // contents are unspecified.
      auto held = std::move(st.held);
      st.held.clear();
      for (auto& f : held) session->send(f);
      // This carries out a disconnect requested while the socket was still connecting, now that
      // the confirmation has been sent.
      if (st.disconnect_when_connected) disconnect(socket);
    });
  });
}

}  // namespace detail

// Shared by every copy of one Ack. The atomic exchange lets exactly one call, from any thread,
// reach send.
struct Ack::State {
  std::function<void(nlohmann::json)> send;
  std::atomic<bool> used{false};
};

Ack::Ack(std::function<void(nlohmann::json)> send) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}

void Ack::operator()(nlohmann::json args) const {
  // A default-constructed Ack has no state, so calling it does nothing.
  if (!state_ || state_->used.exchange(true)) return;
  state_->send(std::move(args));
}

Socket::Socket(std::shared_ptr<SocketState> state) : state_(std::move(state)) {}
Socket::~Socket() = default;

const std::string& Socket::id() const { return state_->id; }
const std::string& Socket::nsp() const { return state_->nsp; }
const Handshake& Socket::handshake() const { return state_->handshake; }
bool Socket::connected() const { return state_->is_connected; }

void Socket::on(std::string event, EventHandler handler) {
  state_->handlers[std::move(event)] = std::move(handler);
}

void Socket::on_inline(std::string event, EventHandler handler) {
  if (state_->is_connected)
    throw std::logic_error("inline handlers are registered in the connection handler");
  state_->inline_handlers[std::move(event)] = std::move(handler);
}

void Socket::on_disconnect(DisconnectHandler handler) {
  state_->on_disconnect = std::move(handler);
}

void Socket::emit(std::string_view event, nlohmann::json args) {
  // For example, emit("x", 5) sends ["x", 5]. The frame is built on the caller's thread, and only
  // delivery moves to the I/O side.
  if (!args.is_array()) args = nlohmann::json::array({std::move(args)});
  args.insert(args.begin(), std::string(event));
  auto frame = detail::encode_frame(
      Packet{PacketType::event, state_->nsp, std::nullopt, std::move(args), 0});
  state_->hub.on_io([st = state_, frame] { st->hub.deliver(*st, frame); });
}

void Socket::emit_with_ack(std::string_view event, nlohmann::json args,
                           std::function<void(std::optional<nlohmann::json>)> done,
                           std::chrono::milliseconds timeout) {
  if (!args.is_array()) args = nlohmann::json::array({std::move(args)});
  args.insert(args.begin(), std::string(event));
  state_->hub.on_io([st = state_, args = std::move(args), done = std::move(done),
                     timeout]() mutable {
    // A socket already closed answers nullopt at once, without registering an id or a timer.
    if (st->phase == SocketState::Phase::closed) {
      asio::post(st->strand, [done = std::move(done)] { done(std::nullopt); });
      return;
    }
    auto id = st->next_ack_id++;
    auto timer = std::make_shared<asio::steady_timer>(st->hub.io, timeout);
    st->acks.emplace(id, detail::PendingAck{std::move(done), timer});
    // The timer holds only a weak state, so firing after the socket is gone does nothing.
    // Whichever of the ack or the timeout erases the entry first wins, and the other finds
    // nothing.
    timer->async_wait([weak = std::weak_ptr<SocketState>(st), id](boost::system::error_code ec) {
      auto s = weak.lock();
      if (ec || !s) return;
      auto it = s->acks.find(id);
      if (it == s->acks.end()) return;
      asio::post(s->strand, [done = std::move(it->second.done)] { done(std::nullopt); });
      s->acks.erase(it);
    });
    // A socket still connecting holds this frame until confirmation, while its timeout is already
    // running.
    st->hub.deliver(
        *st, detail::encode_frame(Packet{PacketType::event, st->nsp, id, std::move(args), 0}));
  });
}

void Socket::join(std::string room) {
  state_->hub.on_io([st = state_, room = std::move(room)] { st->hub.join(*st, room); });
}

void Socket::leave(std::string room) {
  state_->hub.on_io([st = state_, room = std::move(room)] { st->hub.leave(*st, room); });
}

void Socket::disconnect() {
  // shared_from_this requires the Socket to be owned by a shared_ptr, which on_connect always
  // arranges.
  state_->hub.on_io([self = shared_from_this()] { self->state().hub.disconnect(self); });
}

Namespace::Namespace(detail::Hub& hub, std::string name) : hub_(hub), name_(std::move(name)) {}

void Namespace::on_connection(ConnectionHandler handler) { on_connection_ = std::move(handler); }

namespace {
Frame event_frame(const std::string& nsp, std::string_view event, nlohmann::json args) {
  if (!args.is_array()) args = nlohmann::json::array({std::move(args)});
  args.insert(args.begin(), std::string(event));
  return detail::encode_frame(Packet{PacketType::event, nsp, std::nullopt, std::move(args), 0});
}
}  // namespace

void Namespace::emit(std::string_view event, nlohmann::json args) {
  auto frame = event_frame(name_, event, std::move(args));
  // The task captures this, so the Namespace must outlive tasks that are still queued.
  hub_.on_io([this, frame] { hub_.broadcast(name_, {}, true, frame); });
}

void Namespace::emit_to(const std::vector<std::string>& rooms, std::string_view event,
                        nlohmann::json args) {
  auto frame = event_frame(name_, event, std::move(args));
  hub_.on_io([this, rooms, frame] { hub_.broadcast(name_, rooms, false, frame); });
}

void Namespace::emit_to(const std::string& room, std::string_view event, nlohmann::json args) {
  emit_to(std::vector<std::string>{room}, event, std::move(args));
}

void Namespace::disconnect_sockets(const std::string& room) {
  hub_.on_io([this, room] { hub_.disconnect_room(name_, room); });
}

Namespace& Server::of(std::string_view name) {
  // Normalizes the name: "" becomes "/" and "chat" becomes "/chat".
  std::string key(name.empty() ? "/" : name);
  if (key[0] != '/') key.insert(key.begin(), '/');
  auto it = hub_.namespaces.find(key);
  if (it == hub_.namespaces.end()) {
    // unique_ptr keeps each Namespace at a fixed address, so returned references and the pointer
    // captured in on_connect stay valid as the map grows.
    it = hub_.namespaces.emplace(key, std::make_unique<Namespace>(hub_, key)).first;
  }
  return *it->second;
}

// Counts only confirmed sockets; remove_socket decrements only for those.
std::size_t Server::socket_count() const { return hub_.connected_sockets; }

}  // namespace wendro::net::socketio
