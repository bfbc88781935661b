/*
 * Test world that builds a fresh SQLite database in a random temp directory, applies the auth,
 * scope, conversations and files migrations, and seeds users, organizations and one shared
 * workspace. Tests call domain code through as() or system(), which open a Context on the store
 * and hand raised events to a DeferredNotifier. Only after the call returns are those events
 * flushed into RecordingNotifier, whose ordered list tests inspect. failureCode turns a
 * domain::Error into its code so refusals can be compared as strings.
 */
#pragma once
// A small real world for conversation and message tests: two companies sharing a workspace,
// a guest, and people outside it, in a real SQLite file with every migration applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "domain/auth/accounts.hpp"
#include "domain/auth/schema.hpp"
#include "domain/common/context.hpp"
#include "domain/common/ids.hpp"
#include "domain/common/notifier.hpp"
#include "domain/conversations/schema.hpp"
#include "domain/files/schema.hpp"
#include "domain/scope/schema.hpp"
#include "domain/scope/scope.hpp"
#include "store/sqlite_store.hpp"

namespace wendro::convtest {

// What reached the channel, in order.
struct Delivery {
  std::string conversationId;  // empty for to_user
  // Holds the single user for to_user, or the member list passed to to_conversation.
  std::vector<std::string> audience;
  std::string event;
  nlohmann::json payload;
};

// Records every delivery instead of sending it, keeping to_user and to_conversation calls in one
// list in call order.
class RecordingNotifier final : public domain::Notifier {
 public:
  std::vector<Delivery> sent;
  void to_user(const std::string& user, const std::string& event,
               const nlohmann::json& p) override {
    sent.push_back({"", {user}, event, p});
  }
  void to_conversation(const std::string& id, const std::vector<std::string>& members,
                       const std::string& event, const nlohmann::json& p) override {
    sent.push_back({id, members, event, p});
  }
  // Filters the recorded deliveries by event name, keeping their order.
  std::vector<Delivery> of(const std::string& event) const {
    std::vector<Delivery> out;
    for (const auto& d : sent)
      if (d.event == event) out.push_back(d);
    return out;
  }
};

class World {
 public:
  std::filesystem::path dir;
  std::unique_ptr<store::SqliteStore> store;
  domain::FakeClock clock;
  RecordingNotifier notifier;
  std::string ana, bea, carl, dan, gus, eve;  // A: ana, bea; B: carl, dan; gus guest; eve alone
  std::string orgA, orgB, shared;             // shared: A's workspace with carl and guest gus

  template <class F>
  auto run(const domain::CallerContext* caller, F&& fn) {
    // Events raised inside fn wait here. If fn or the store call throws, flush is never reached,
    // so a failed call delivers nothing.
    domain::DeferredNotifier deferred;
    using R = decltype(fn(std::declval<domain::Context&>()));
    // A void fn runs inside store->transaction. A fn with a result runs through store->with, and
    // its value is returned only after flushing.
    if constexpr (std::is_void_v<R>) {
      store->transaction([&](store::Connection& c) {
        domain::Context ctx{c, clock, deferred, caller};
        fn(ctx);
      });
      deferred.flush(notifier);
    } else {
      R out = store->with([&](store::Connection& c) {
        domain::Context ctx{c, clock, deferred, caller};
        return fn(ctx);
      });
      deferred.flush(notifier);
      return out;
    }
  }

  // Runs fn as `user` in one transaction, like one request: events reach the notifier only
  // when the transaction commits.
  template <class F>
  auto as(const std::string& user, F&& fn) {
    // Every request uses the same fixed session and client fields.
    domain::CallerContext caller{user, "session", "web"};
    return run(&caller, std::forward<F>(fn));
  }
  template <class F>
  auto system(F&& fn) {
    // With a null caller the call runs with no acting user, as the seeding below does.
    return run(nullptr, std::forward<F>(fn));
  }

  World() {
    std::random_device rd;
    // A random suffix keeps repeated or parallel runs from sharing a database file.
    dir = std::filesystem::temp_directory_path() / ("wendro-conv-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    store = std::make_unique<store::SqliteStore>(dir / "wendro.sqlite");
    // The migration lists are gathered into one list in the order auth, scope, conversations,
    // files, then applied in a single call.
    std::vector<store::Migration> all = domain::auth::migrations();
    for (auto& m : domain::scope::migrations()) all.push_back(m);
    for (auto& m : domain::conversations::migrations()) all.push_back(m);
    for (auto& m : domain::files::migrations()) all.push_back(m);
    store::apply_migrations(*store, all);

    system([&](domain::Context& ctx) {
      auto user = [&](const char* name, const char* email) {
        return domain::auth::create_user(ctx, name, email, "unused", std::nullopt);
      };
      ana = user("Ana Alba", "ana@alba.test");
      bea = user("Bea Alba", "bea@alba.test");
      carl = user("Carl Bruma", "carl@bruma.test");
      dan = user("Dan Bruma", "dan@bruma.test");
      gus = user("Gus Guest", "gus@free.test");
      eve = user("Eve Sola", "eve@sola.test");
      orgA = domain::scope::create_organization(ctx, "Alba", ana);
      domain::scope::join_organization(ctx, orgA, bea, "member");
      orgB = domain::scope::create_organization(ctx, "Bruma", carl);
      domain::scope::join_organization(ctx, orgB, dan, "member");
      // The third organization's id is not kept; it only gives eve an organization of her own.
      domain::scope::create_organization(ctx, "Sola", eve);
    });
    as(ana, [&](domain::Context& ctx) {
      shared = domain::scope::create_workspace(
          ctx, {"Proyecto", std::nullopt, std::nullopt, orgA})["id"];
      domain::scope::add_workspace_member(ctx, shared, bea, "member", std::nullopt);
      domain::scope::add_workspace_member(ctx, shared, carl, "member", std::nullopt);
      // Gus joins as a guest whose access ends 86,400,000 ms, one day, after the fake clock's
      // current time.
      domain::scope::add_workspace_member(ctx, shared, gus, "guest", clock.now_ms() + 86'400'000);
    });
    // Seeding raised events too. Clearing them lets each test count only its own deliveries.
    notifier.sent.clear();
  }
  // Removes the whole temp directory, including the database and anything tests wrote under it.
  ~World() { std::filesystem::remove_all(dir); }
};

// The domain error code a call fails with ("" when it succeeds).
template <class F>
std::string failureCode(F&& fn) {
  // Only domain::Error is caught; any other exception passes through to the caller.
  try {
    fn();
  } catch (const domain::Error& e) {
    return e.code();
  }
  return "";
}

}  // namespace wendro::convtest
