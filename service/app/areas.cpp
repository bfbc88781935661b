#include "app/areas.hpp"

#include "api/auth/routes.hpp"
#include "api/reminders/routes.hpp"
#include "api/scope/routes.hpp"
#include "domain/auth/schema.hpp"
#include "domain/reminders/reminders.hpp"
#include "domain/scope/schema.hpp"

// The conversations area is built beside this one; it plugs in when present.
#if __has_include("api/conversations/routes.hpp") && \
                  __has_include("domain/conversations/schema.hpp")
#define WENDRO_HAS_CONVERSATIONS 1
#include "api/conversations/routes.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/conversations/schema.hpp"
#endif
#if __has_include("api/messages/routes.hpp")
#define WENDRO_HAS_MESSAGES 1
#include "api/messages/routes.hpp"
#endif
#if __has_include("api/threads/routes.hpp")
#define WENDRO_HAS_THREADS 1
#include <cstdlib>

#include "api/threads/routes.hpp"
#endif
#if __has_include("api/files/routes.hpp")
#define WENDRO_HAS_FILES 1
#include "api/files/routes.hpp"
#include "domain/files/schema.hpp"
#endif
#if __has_include("domain/messages/realtime.hpp")
#define WENDRO_HAS_MESSAGES_REALTIME 1
#include "domain/messages/realtime.hpp"
#endif

namespace wendro::app {

std::vector<store::Migration> collect_migrations() {
  std::vector<store::Migration> all;
  auto add = [&](std::vector<store::Migration> m) {
    all.insert(all.end(), std::make_move_iterator(m.begin()), std::make_move_iterator(m.end()));
  };
  add(domain::auth::migrations());
  add(domain::scope::migrations());
#ifdef WENDRO_HAS_CONVERSATIONS
  add(domain::conversations::migrations());
  add(domain::reminders::migrations());
#ifdef WENDRO_HAS_FILES
  add(domain::files::migrations());
#endif
#else
  // People who share a conversation see each other; keep the table the scope reads.
  add({{100, "conversation members",
        "CREATE TABLE conversation_members (conversation_id TEXT NOT NULL, user_id TEXT NOT NULL, "
        "PRIMARY KEY (conversation_id, user_id)); CREATE TABLE conversations (id TEXT PRIMARY KEY, "
        "name TEXT);"}});
#endif
  return all;
}

void register_all_routes(api::Router& router, domain::Services& services,
                         domain::auth::Mailer& mailer) {
  api::auth::register_routes(router, services, mailer);
  api::scope::Hooks hooks;
#ifdef WENDRO_HAS_CONVERSATIONS
  hooks.conversations = [](domain::Context& ctx, const std::string& user_id) {
    return domain::conversations::listForBootstrap(ctx, user_id);
  };
  hooks.join_conversation = [](domain::Context& ctx, const std::string& conversation_id,
                               const std::string& user_id, const std::string& inviter_id,
                               const std::string& history) {
    // Joining acts with the inviter's rights: a conversation they can no longer add people to
    // is skipped.
    domain::CallerContext as_inviter{inviter_id, "", "web"};
    domain::Context inviter_ctx{ctx.db, ctx.clock, ctx.notifier, &as_inviter};
    try {
      domain::conversations::addMembers(inviter_ctx, conversation_id, {user_id}, history);
    } catch (const domain::Error&) {
    }
  };
  api::conversations::register_routes(router, services, mailer);
#endif
#ifdef WENDRO_HAS_MESSAGES
  api::messages::register_routes(router, services);
#endif
  api::reminders::register_routes(router, services);
#ifdef WENDRO_HAS_FILES
  api::files::register_routes(router, services);
#endif
#ifdef WENDRO_HAS_THREADS
  {
    // The language model that drafts thread results; none unless configured.
    auto env = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    };
    api::threads::register_routes(
        router, services,
        domain::threads::makeSummaryModel({env("WENDRO_SUMMARY_MODEL_URL"),
                                           env("WENDRO_SUMMARY_MODEL_KEY"),
                                           env("WENDRO_SUMMARY_MODEL")}));
  }
#endif
  api::scope::register_routes(router, services, mailer, hooks);
}

void run_due_work(domain::Context& ctx) { domain::reminders::fireDue(ctx); }

void register_all_realtime(domain::RealtimeHandlers& handlers, domain::Services& services) {
#ifdef WENDRO_HAS_MESSAGES_REALTIME
  domain::messages::register_realtime(handlers, services);
#elif defined(WENDRO_HAS_MESSAGES)
  api::messages::register_realtime(handlers, services);
#else
  (void)handlers;
  (void)services;
#endif
}

}  // namespace wendro::app
