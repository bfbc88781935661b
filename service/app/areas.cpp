/*
 * Wires the service's areas together at start-up. collect_migrations concatenates each area's
 * migrations in a fixed order: auth, scope, conversations, reminders, files. register_all_routes
 * registers each area's HTTP routes and hands the scope area hooks that call into conversations,
 * and run_due_work and register_all_realtime pass through to reminders and messages.
 */
#include "app/areas.hpp"

#include "api/auth/routes.hpp"
#include "api/conversations/routes.hpp"
#include "api/files/routes.hpp"
#include "api/messages/routes.hpp"
#include "api/reminders/routes.hpp"
#include "api/scope/routes.hpp"
#include "api/threads/routes.hpp"
#include "domain/auth/schema.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/conversations/schema.hpp"
#include "domain/files/schema.hpp"
#include "domain/reminders/reminders.hpp"
#include "domain/scope/schema.hpp"

namespace wendro::app {

std::vector<store::Migration> collect_migrations() {
  std::vector<store::Migration> all;
  // The vector is taken by value and its elements are moved, so each area's list is consumed.
  auto add = [&](std::vector<store::Migration> m) {
    all.insert(all.end(), std::make_move_iterator(m.begin()), std::make_move_iterator(m.end()));
  };
  add(domain::auth::migrations());
  add(domain::scope::migrations());
  add(domain::conversations::migrations());
  add(domain::reminders::migrations());
  add(domain::files::migrations());
  return all;
}

void register_all_routes(api::Router& router, domain::Services& services,
                         domain::auth::Mailer& mailer) {
  api::auth::register_routes(router, services, mailer);
  api::scope::Hooks hooks;
  // The scope area reaches conversations only through these hooks, so it needs no direct
  // dependency on that area.
  hooks.conversations = [](domain::Context& ctx, const std::string& user_id) {
    return domain::conversations::listForBootstrap(ctx, user_id);
  };
  hooks.join_conversation = [](domain::Context& ctx, const std::string& conversation_id,
                               const std::string& user_id, const std::string& inviter_id,
                               const std::string& history) {
    // Joining acts with the inviter's rights: a conversation they can no longer add people to
    // is skipped.
    domain::CallerContext as_inviter{inviter_id, "", "web"};
    // Same database, clock and notifier as the caller's context, but acting as the inviter.
    domain::Context inviter_ctx{ctx.db, ctx.clock, ctx.notifier, &as_inviter};
    try {
      // Any domain::Error is swallowed, so a failed join does not fail the operation that
      // triggered the hook.
      domain::conversations::addMembers(inviter_ctx, conversation_id, {user_id}, history);
    } catch (const domain::Error&) {
    }
  };
  api::conversations::register_routes(router, services, mailer);
  api::messages::register_routes(router, services);
  api::reminders::register_routes(router, services);
  api::files::register_routes(router, services);
  const domain::Settings& s = services.settings;
  // The summary model is built from the settings' URL, key and model name before the threads
  // routes are registered.
  api::threads::register_routes(router, services,
                                domain::threads::makeSummaryModel(
                                    {s.summary_model_url, s.summary_model_key, s.summary_model}));
  api::scope::register_routes(router, services, mailer, hooks);
}

void run_due_work(domain::Context& ctx) { domain::reminders::fireDue(ctx); }

void register_all_realtime(domain::RealtimeHandlers& handlers, domain::Services& services) {
  api::messages::register_realtime(handlers, services);
}

}  // namespace wendro::app
