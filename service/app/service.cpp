/*
 * Builds and runs the HTTPS service: the constructor reads settings from the environment, opens
 * and migrates the SQLite store, makes or reuses a TLS certificate, and wires the network server's
 * HTTP handler to the API router and its Socket.IO namespace to the realtime handlers. Domain
 * events reach clients through SocketNotifier, which addresses the per-user and per-session rooms
 * each socket joins when it connects. start() opens the listener and launches a background thread
 * that runs timed work on an interval; stop() signals and joins that thread and then stops the
 * server, and the destructor calls it. Socket events and timed work run inside store transactions,
 * with notifications held in a DeferredNotifier until the transaction call returns.
 */
#include "app/service.hpp"

#include "app/areas.hpp"
#include "domain/auth/accounts.hpp"
#include "net/server.hpp"
#include "net/tls.hpp"

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace wendro::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An empty value counts as unset, so a variable exported as "" yields the fallback.
std::string env(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Pushes events to every connection of a user ("user:<id>" rooms).
class SocketNotifier final : public domain::Notifier {
 public:
  explicit SocketNotifier(net::socketio::Namespace& ns) : ns_(ns) {}
  // The payload goes out as the single argument of the event.
  void to_user(const std::string& user_id, const std::string& event, const json& payload) override {
    ns_.emit_to("user:" + user_id, event, json::array({payload}));
  }
  // The conversation id is unused; delivery goes to each member's user room, so every open
  // connection of every member receives the event through one emit call.
  void to_conversation(const std::string&, const std::vector<std::string>& member_ids,
                       const std::string& event, const json& payload) override {
    std::vector<std::string> rooms;
    rooms.reserve(member_ids.size());
    for (const auto& m : member_ids) rooms.push_back("user:" + m);
    ns_.emit_to(rooms, event, json::array({payload}));
  }
  // Sockets join "session:<id>" when they connect, so this closes every socket opened with a token
  // of that session.
  void session_ended(const std::string& session_id) override {
    ns_.disconnect_sockets("session:" + session_id);
  }

 private:
  net::socketio::Namespace& ns_;
};

}  // namespace

// public_url is only a default; WENDRO_PUBLIC_URL replaces it when set and non-empty.
domain::Settings settings_from_environment(const fs::path& data_dir,
                                           const std::string& public_url) {
  domain::Settings s;
  s.data_dir = data_dir;
  s.public_url = env("WENDRO_PUBLIC_URL", public_url);
  // Only exactly "1" turns confirmation on; values such as "true" or "yes" leave it off.
  s.require_email_confirmation = env("WENDRO_CONFIRM_SIGNUPS") == "1";
  s.smtp_host = env("WENDRO_SMTP_HOST");
  // Non-numeric text becomes 0 through atoi.
  s.smtp_port = std::atoi(env("WENDRO_SMTP_PORT", "25").c_str());
  // Passing the current field as fallback keeps the default that Settings already carries.
  s.mail_from = env("WENDRO_MAIL_FROM", s.mail_from);
  s.sso_authorize_url = env("WENDRO_SSO_AUTHORIZE_URL");
  s.sso_token_url = env("WENDRO_SSO_TOKEN_URL");
  s.sso_userinfo_url = env("WENDRO_SSO_USERINFO_URL");
  s.sso_client_id = env("WENDRO_SSO_CLIENT_ID");
  s.sso_client_secret = env("WENDRO_SSO_CLIENT_SECRET");
  s.summary_model_url = env("WENDRO_SUMMARY_MODEL_URL");
  s.summary_model_key = env("WENDRO_SUMMARY_MODEL_KEY");
  s.summary_model = env("WENDRO_SUMMARY_MODEL");
  s.app_version = env("WENDRO_APP_VERSION", s.app_version);
  // Only web addresses are announced: the client opens them outside the application.
  auto web_address = [](std::string url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 ? url : std::string();
  };
  s.app_url_mac = web_address(env("WENDRO_APP_URL_MAC"));
  s.app_url_windows = web_address(env("WENDRO_APP_URL_WINDOWS"));
  // The value is in seconds and clamped to at least 1: "0" or "abc" both give 1000 ms, and "900"
  // gives 900000 ms.
  if (auto ttl = env("WENDRO_ACCESS_TTL_SECONDS"); !ttl.empty())
    s.access_ttl_ms = std::max(1, std::atoi(ttl.c_str())) * 1000LL;
  return s;
}

std::unique_ptr<store::SqliteStore> open_store(const fs::path& data_dir) {
  auto store = std::make_unique<store::SqliteStore>(data_dir / "wendro.sqlite");
  store::apply_migrations(*store, collect_migrations());
  return store;
}

// Members are destroyed in reverse order, so the notifier goes before the server whose namespace
// it references, and the store outlives the server, notifier, router and services.
struct Service::Impl {
  ServeOptions options;
  std::string public_url;
  domain::Settings settings;
  std::unique_ptr<store::SqliteStore> store;
  domain::SystemClock clock;
  domain::RealtimeHandlers realtime;
  std::unique_ptr<domain::auth::Mailer> mailer;
  std::unique_ptr<net::Server> server;
  std::unique_ptr<SocketNotifier> notifier;
  std::unique_ptr<api::Router> router;
  std::unique_ptr<domain::Services> services;

  // Timed work (run_due_work) on a thread of its own, every `due_every`.
  std::chrono::milliseconds due_every{5000};
  std::thread due_thread;
  std::mutex due_mutex;
  std::condition_variable due_cv;
  // Guarded by due_mutex; set only by stop().
  bool due_stop = false;

  void on_connection();
  void run_due_loop();
};

// wait_for with a predicate returns false when an interval passes with due_stop still unset, which
// runs one round, and true once stop() has set it. The lock is released during the work so stop()
// can set the flag while a round is running.
void Service::Impl::run_due_loop() {
  std::unique_lock lock(due_mutex);
  while (!due_cv.wait_for(lock, due_every, [this] { return due_stop; })) {
    lock.unlock();
    try {
      domain::DeferredNotifier deferred;
      store->transaction([&](store::Connection& db) {
        // Clearing at the start of the callback means that if the callback is run more than once,
        // only the events of its last run remain.
        deferred.discard();
        domain::Context ctx{db, clock, deferred, nullptr};
        run_due_work(ctx);
      });
      // Flushed only after the transaction call returns; a throw skips the flush and lands in the
      // catch below.
      deferred.flush(*notifier);
    } catch (const std::exception& e) {
      std::cerr << "wendro-service: timed work failed: " << e.what() << "\n";
    }
    lock.lock();
  }
}

Service::Service(ServeOptions o) : impl_(std::make_unique<Impl>()) {
  auto& I = *impl_;
  I.options = std::move(o);
  std::string host =
      I.options.host.find(':') != std::string::npos ? "[" + I.options.host + "]" : I.options.host;
  I.settings = settings_from_environment(I.options.data_dir,
                                         "https://" + host + ":" + std::to_string(I.options.port));
  I.store = open_store(I.options.data_dir);
  I.mailer = std::make_unique<domain::auth::Mailer>(I.settings);

  net::ServerOptions so;
  so.address = I.options.host;
  so.port = I.options.port;
  std::string cert =
      I.options.cert_file.value_or((I.options.data_dir / "tls" / "cert.pem").string());
  std::string key = I.options.key_file.value_or((I.options.data_dir / "tls" / "key.pem").string());
  // A certificate is generated only when no certificate path was given and the default files are
  // not both present; an explicit path is handed to the server as it is.
  if (!I.options.cert_file) {
    // First start without a certificate: make one for the listen host and keep reusing it.
    if (!fs::exists(cert) || !fs::exists(key)) {
      fs::create_directories(I.options.data_dir / "tls");
      net::tls::write_self_signed(I.options.host, cert, key);
    }
  }
  so.tls = net::TlsFiles{cert, key};
  so.web_root = I.options.web_root;
  so.handler_prefixes = {"/api/"};
  // The lambdas keep a raw Impl pointer; they are stored in the server, which this Impl owns.
  Impl* impl = &I;
  // Until the router exists, request bodies are limited to 64 KiB.
  so.max_body_for = [impl](std::string_view method, std::string_view path) -> std::size_t {
    return impl->router ? impl->router->body_limit(std::string(method), std::string(path))
                        : std::size_t(64 * 1024);
  };
  // Dereferences router without a check; it is assigned further down in this constructor.
  so.handler = [impl](const net::HttpRequest& req) {
    api::RawRequest raw{req.method, req.target, req.headers.items(), req.body, req.remote_address};
    api::Response r = impl->router->handle(raw);
    net::HttpResponse out;
    out.status = r.status;
    out.body = r.serialized_body();
    // Content-Type is set only when there is a body or the response is raw, so an empty JSON reply
    // carries none.
    if (!out.body.empty() || r.raw) out.headers.set("Content-Type", r.content_type);
    // add rather than set, so a header the router repeats keeps every value.
    for (const auto& [k, v] : r.headers) out.headers.add(k, v);
    return out;
  };
  so.error_response = [](int status, std::string_view code, std::string_view message) {
    // The transport's own refusals use the same codes as the API.
    std::string c = status == 413 ? "too_large" : status == 404 ? "not_found" : std::string(code);
    return net::HttpResponse::json(
        status,
        {{"error", {{"code", c}, {"message", std::string(message)}, {"details", nullptr}}}});
  };
  I.server = std::make_unique<net::Server>(std::move(so));
  auto& ns = I.server->sockets().of("/");
  I.notifier = std::make_unique<SocketNotifier>(ns);
  // The router shares the store, clock and notifier with the services built next.
  I.router = std::make_unique<api::Router>(*I.store, I.clock, *I.notifier);
  I.services = std::make_unique<domain::Services>(
      domain::Services{*I.store, I.clock, *I.notifier, I.realtime, I.settings});
  register_all_routes(*I.router, *I.services, *I.mailer);
  register_all_realtime(I.realtime, *I.services);
  // HTTP requests are authenticated by the same function the socket handshake uses.
  I.router->set_authenticator([](domain::Context& ctx, const std::string& token) {
    return domain::auth::authenticate(ctx, token);
  });
  I.on_connection();
}

Service::~Service() { stop(); }

// Each new socket is authenticated from its handshake token, joins its user and session rooms, has
// its session rechecked, and gets two event bindings.
void Service::Impl::on_connection() {
  auto& ns = server->sockets().of("/");
  ns.on_connection([this](const net::socketio::SocketPtr& socket) {
    const auto& auth = socket->handshake().auth;
    std::optional<domain::CallerContext> caller;
    // A missing auth object, a missing token or a non-string token leaves caller empty, and the
    // connection is refused below.
    if (auth.is_object() && auth.contains("token") && auth["token"].is_string()) {
      std::string token = auth["token"].get<std::string>();
      try {
        store->transaction([&](store::Connection& db) {
          domain::NullNotifier none;
          domain::Context ctx{db, clock, none, nullptr};
          // Notifications raised during authentication are dropped.
          caller = domain::auth::authenticate(ctx, token);
        });
      } catch (const std::exception& e) {
        std::cerr << "wendro-service: channel authentication failed: " << e.what() << "\n";
      }
    }
    if (!caller) return net::socketio::ConnectResult::refuse("unauthorized");
    socket->join("user:" + caller->user_id);
    // Agent tokens give an empty session id, so agents join only their user room and skip the
    // recheck.
    if (!caller->session_id.empty()) {
      socket->join("session:" + caller->session_id);
      // A sign-out that landed between the token check and the join above found no socket to
      // close; look once more now that the join is on its way.
      bool still_open = false;
      try {
        store->transaction([&](store::Connection& db) {
          still_open = db.query_one("SELECT 1 FROM sessions WHERE id = ? AND revoked_at IS NULL",
                                    {caller->session_id})
                           .has_value();
        });
      } catch (const std::exception& e) {
        std::cerr << "wendro-service: channel session check failed: " << e.what() << "\n";
      }
      // Also refuses when the check itself threw, because still_open stays false.
      if (!still_open) return net::socketio::ConnectResult::refuse("unauthorized");
    }
    // The caller is copied into the closure so it outlives this handler; every event runs in a
    // transaction of its own.
    auto run = [this, c = *caller](const std::string& event, const json& args,
                                   net::socketio::Ack ack) {
      const auto* handler = realtime.find(event);
      auto answer = [&](json reply) {
        // A reply is sent only when the client asked for an acknowledgement.
        if (ack.wanted()) ack(json::array({std::move(reply)}));
      };
      if (!handler) {
        answer(
            {{"ok", false}, {"error", {{"code", "not_found"}, {"message", "Evento desconocido"}}}});
        return;
      }
      // Only the first argument is used; missing or non-array arguments become an empty object.
      json payload = args.is_array() && !args.empty() ? args[0] : json::object();
      domain::DeferredNotifier deferred;
      try {
        json reply;
        store->transaction([&](store::Connection& db) {
          deferred.discard();
          domain::Context ctx{db, clock, deferred, &c};
          // A session signed out since the connection opened may no longer act.
          if (!c.session_id.empty() &&
              !db.query_one("SELECT 1 FROM sessions WHERE id = ? AND revoked_at IS NULL",
                            {c.session_id}))
            throw domain::unauthorized();
          reply = (*handler)(ctx, payload);
        });
        deferred.flush(*notifier);
        // A handler that returns null is answered with {"ok": true}.
        answer(reply.is_null() ? json{{"ok", true}} : reply);
      } catch (const domain::Error& e) {
        answer({{"ok", false}, {"error", {{"code", e.code()}, {"message", e.message()}}}});
      } catch (const std::exception& e) {
        std::cerr << "wendro-service: channel event failed: " << e.what() << "\n";
        answer({{"ok", false}, {"error", {{"code", "internal"}, {"message", "Error interno"}}}});
      }
    };
    // Only these two event names are bound, so the not_found answer above is reached only when one
    // of them has no registered handler.
    socket->on("message.send", [run](const net::socketio::SocketPtr&, const json& args,
                                     net::socketio::Ack ack) { run("message.send", args, ack); });
    socket->on("typing", [run](const net::socketio::SocketPtr&, const json& args,
                               net::socketio::Ack ack) { run("typing", args, ack); });
    // Sent after the rooms are joined and the events are bound.
    socket->emit("ready");
    return net::socketio::ConnectResult::accept();
  });
}

void Service::start() {
  auto& I = *impl_;
  I.server->start();
  // Must run before the thread starts; a value that is not a positive integer keeps the 5000 ms
  // default.
  if (const char* ms = std::getenv("WENDRO_DUE_WORK_MS"); ms && std::atoi(ms) > 0)
    I.due_every = std::chrono::milliseconds(std::atoi(ms));
  // Captures Impl by reference; stop() joins the thread, and the destructor calls stop() before
  // Impl goes away.
  I.due_thread = std::thread([&I] { I.run_due_loop(); });
  // With port 0 the system picks a port, so the URL built in the constructor ends in ":0"; it is
  // rebuilt from the bound port unless WENDRO_PUBLIC_URL is set.
  if (I.options.port == 0 && std::getenv("WENDRO_PUBLIC_URL") == nullptr) {
    std::string host =
        I.options.host.find(':') != std::string::npos ? "[" + I.options.host + "]" : I.options.host;
    I.settings.public_url = "https://" + host + ":" + std::to_string(I.server->port());
  }
}

uint16_t Service::port() const { return impl_->server->port(); }
void Service::wait() { impl_->server->wait(); }
// Runs both on an explicit call and again from the destructor; the second time the flag is already
// set and the thread is no longer joinable.
void Service::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->due_mutex);
    impl_->due_stop = true;
  }
  impl_->due_cv.notify_all();
  if (impl_->due_thread.joinable()) impl_->due_thread.join();
  if (impl_->server) impl_->server->stop();
}

}  // namespace wendro::app
