// Scope rules: who sees whom and what, roles, guests whose access ends, invitations.
#include "app/areas.hpp"
#include "domain/auth/accounts.hpp"
#include "domain/scope/scope.hpp"
#include "store/sqlite_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace wendro;
namespace ds = domain::scope;
using nlohmann::json;

namespace {

// One day in the milliseconds of clock.now_ms: 86,400,000.
constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

class ScopeTest : public ::testing::Test {
 protected:
  // A random suffix gives each test its own directory and database.
  fs::path dir =
      fs::temp_directory_path() / ("wendro-scope-" + std::to_string(std::random_device{}()));
  std::unique_ptr<store::SqliteStore> store;
  domain::FakeClock clock;
  domain::NullNotifier none;
  domain::Settings settings;
  std::unique_ptr<domain::auth::Mailer> mailer;
  std::map<std::string, std::string> id;  // name -> user id
  std::string org_a, org_b, shared;

  void TearDown() override { fs::remove_all(dir); }

  // Runs f inside store->with as the named user. An empty name gives a context with no caller,
  // which SetUp uses; an unknown name throws from id.at.
  template <class F>
  auto as(const std::string& who, F&& f) {
    domain::CallerContext caller{who.empty() ? "" : id.at(who), "s", "web"};
    return store->with([&](store::Connection& db) {
      domain::Context ctx{db, clock, none, who.empty() ? nullptr : &caller};
      return f(ctx);
    });
  }
  // Returns ok when f finishes, or the code of the domain::Error it throws; any other exception
  // passes through to the test.
  std::string error_of(const std::string& who, const std::function<void(domain::Context&)>& f) {
    try {
      as(who, [&](domain::Context& c) {
        f(c);
        return 0;
      });
      return "ok";
    } catch (const domain::Error& e) {
      return e.code();
    }
  }
  // The names in the caller's bootstrap people list, which is the set of people in its scope.
  std::set<std::string> people_of(const std::string& who) {
    auto b = as(who, [](domain::Context& c) { return ds::bootstrap(c, nullptr); });
    std::set<std::string> names;
    for (auto& p : b["people"]) names.insert(p["name"]);
    return names;
  }
  void SetUp() override {
    fs::create_directories(dir);
    store = std::make_unique<store::SqliteStore>(dir / "db.sqlite");
    // The schema must exist before any context touches the database.
    store::apply_migrations(*store, app::collect_migrations());
    settings.data_dir = dir;
    // data_dir is set first, so the mailer's spool lies inside the temp directory and is removed
    // with it.
    mailer = std::make_unique<domain::auth::Mailer>(settings);
    as("", [&](domain::Context& c) {
      for (const char* n : {"ana", "ada", "beto", "bea", "gus", "zoe"})
        id[n] = domain::auth::create_user(c, n, std::string(n) + "@x.example", "h", std::nullopt);
      org_a = ds::create_organization(c, "Alfa", id["ana"]);
      ds::join_organization(c, org_a, id["ada"], "member");
      org_b = ds::create_organization(c, "Beta", id["beto"]);
      ds::join_organization(c, org_b, id["bea"], "member");
      ds::create_organization(c, "Zeta", id["zoe"]);
      return 0;
    });
    // Created by ana, so ana belongs to the shared workspace; beto and gus are added below without
    // a caller.
    shared = as("ana", [&](domain::Context& c) {
      return ds::create_workspace(c, {"Compartido", std::nullopt, std::nullopt, std::nullopt})["id"]
          .get<std::string>();
    });
    as("", [&](domain::Context& c) {
      ds::add_workspace_member(c, shared, id["beto"], "member", std::nullopt);
      // gus is a guest for two days counted from the fake clock's current time.
      ds::add_workspace_member(c, shared, id["gus"], "guest", clock.now_ms() + 2 * kDay);
      return 0;
    });
  }
};

}  // namespace

TEST_F(ScopeTest, BootstrapHoldsExactlyTheCallersScope) {
  // ana sees ada through Alfa and sees beto and gus through the shared workspace; bea sees only
  // Beta's people, and zoe sees only herself.
  EXPECT_EQ(people_of("ana"), (std::set<std::string>{"ana", "ada", "beto", "gus"}));
  EXPECT_EQ(people_of("bea"), (std::set<std::string>{"beto", "bea"}));
  EXPECT_EQ(people_of("zoe"), (std::set<std::string>{"zoe"}));
  auto b = as("beto", [](domain::Context& c) { return ds::bootstrap(c, nullptr); });
  std::map<std::string, json> roles;
  for (auto& o : b["organizations"]) roles[o["name"]] = o["myRole"];
  // beto reaches Alfa only through the shared workspace, so he holds no role there.
  EXPECT_EQ(roles, (std::map<std::string, json>{{"Alfa", nullptr}, {"Beta", "owner"}}));
  ASSERT_EQ(b["workspaces"].size(), 2u);  // Beta's home and the shared one
  const auto& ws = b["workspaces"][1];
  EXPECT_EQ(ws["name"], "Compartido");
  EXPECT_EQ(ws["organizationIds"].size(), 2u);
  for (auto& p : b["people"])
    if (p["name"] == "gus") {
      EXPECT_TRUE(p["guest"].get<bool>());
      EXPECT_TRUE(p["guestUntil"].is_string());
    }
}

TEST_F(ScopeTest, GuestsLoseTheWorkspaceWhenTheirAccessEnds) {
  // gus sees only the shared workspace's members, not ada, who is only in Alfa.
  EXPECT_EQ(people_of("gus"), (std::set<std::string>{"gus", "ana", "beto"}));
  EXPECT_EQ(error_of("gus", [&](auto& c) { ds::set_workspace_pinned(c, shared, true); }), "ok");
  // Guests cannot invite.
  EXPECT_EQ(error_of("gus", [&](auto& c) { ds::list_invitations(c, "workspaces", shared); }),
            "forbidden");
  // Advancing exactly to guestUntil is enough to end the access.
  clock.advance(2 * kDay);
  EXPECT_EQ(people_of("gus"), (std::set<std::string>{"gus"}));
  // Once the access has ended, the workspace answers not_found, as it would for a stranger.
  EXPECT_EQ(error_of("gus", [&](auto& c) { ds::set_workspace_pinned(c, shared, true); }),
            "not_found");
  EXPECT_EQ(people_of("ana"), (std::set<std::string>{"ana", "ada", "beto"}));
}

TEST_F(ScopeTest, StrangersGetNotFoundMembersWithoutTheRoleForbidden) {
  struct Case {
    std::string who;
    std::function<void(domain::Context&)> act;
    std::string expected;
  };
  // ada and bea are plain members and get forbidden; zoe, beto and bea acting on a scope they are
  // outside of get not_found.
  std::vector<Case> cases = {
      {"zoe", [&](auto& c) { ds::set_join_policy(c, org_a, "auto"); }, "not_found"},
      {"ada", [&](auto& c) { ds::set_join_policy(c, org_a, "auto"); }, "forbidden"},
      {"ana", [&](auto& c) { ds::set_join_policy(c, org_a, "auto"); }, "ok"},
      {"beto", [&](auto& c) { ds::set_reaction_actions(c, org_a, true); }, "not_found"},
      {"zoe", [&](auto& c) { ds::workspace_json(c, shared, c.me().user_id); }, "not_found"},
      {"bea", [&](auto& c) { ds::set_workspace_pinned(c, shared, true); }, "not_found"},
      {"zoe", [&](auto& c) { ds::list_agents(c, org_b); }, "not_found"},
      {"bea", [&](auto& c) { ds::create_agent(c, org_b, "bot", std::nullopt); }, "forbidden"},
      {"zoe", [&](auto& c) { ds::list_invitations(c, "organizations", org_a); }, "not_found"},
      {"ana",
       [&](auto& c) {
         // ana is not in Beta, so naming org_b as the organization gives not_found.
         ds::create_workspace(c, {"Otro", std::nullopt, std::nullopt, org_b});
       },
       "not_found"},
  };
  for (const auto& k : cases) EXPECT_EQ(error_of(k.who, k.act), k.expected) << k.who;
}

TEST_F(ScopeTest, InvitationsBindToTheirAddressAndEndWhenUsedOrRevoked) {
  auto invite = [&](const std::string& who, ds::InvitationInput in) {
    return as(who,
              [&](domain::Context& c) { return ds::create_invitation(c, settings, *mailer, in); });
  };
  auto accept = [&](const std::string& who, const std::string& token) {
    return error_of(who, [&](auto& c) { ds::accept_invitation(c, token, nullptr); });
  };
  ds::InvitationInput for_zoe;
  for_zoe.scope = "workspaces";
  for_zoe.scope_id = shared;
  for_zoe.email = "zoe@x.example";
  for_zoe.role = "guest";
  // Guest access ends one day from now.
  for_zoe.access_until = clock.now_ms() + kDay;
  auto inv = invite("ana", for_zoe);
  std::string token = inv["token"];
  EXPECT_EQ(accept("bea", token), "forbidden");  // addressed to someone else
  auto preview = as("", [&](auto& c) { return ds::preview_invitation(c, token); });
  EXPECT_EQ(preview["workspaceName"], "Compartido");
  EXPECT_EQ(preview["invitedByName"], "ana");
  EXPECT_TRUE(preview["valid"].get<bool>());
  EXPECT_EQ(accept("zoe", token), "ok");
  EXPECT_EQ(accept("zoe", token), "link_revoked");  // single use
  EXPECT_FALSE(
      as("", [&](auto& c) { return ds::preview_invitation(c, token); })["valid"].get<bool>());
  EXPECT_TRUE(people_of("zoe").count("ana"));
  clock.advance(kDay);  // the guest access ends
  EXPECT_FALSE(people_of("zoe").count("ana"));

  ds::InvitationInput open;
  open.scope = "workspaces";
  open.scope_id = shared;
  open.multi_use = true;
  // This invitation has no email, so it is open to anyone and sends no mail; the spool check at
  // the end therefore expects one file, from zoe's invitation.
  auto link = invite("ana", open);
  EXPECT_EQ(accept("bea", link["token"]), "ok");
  EXPECT_EQ(accept("zoe", link["token"]), "ok");
  as("ana", [&](auto& c) {
    ds::revoke_invitation(c, "workspaces", shared, link["id"]);
    return 0;
  });
  // After the revocation the link fails for anyone who has not used it yet.
  EXPECT_EQ(accept("ada", link["token"]), "link_revoked");
  // Someone outside the workspace cannot revoke or list.
  EXPECT_EQ(
      error_of("gus", [&](auto& c) { ds::revoke_invitation(c, "workspaces", shared, link["id"]); }),
      "forbidden");
  // The mail went out with the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(mailer->spool()), fs::directory_iterator()), 1);
}

// Accepted: a leading @, spaces inside the name, dots, underscores, hyphens and non-ASCII letters.
// Refused: a leading hyphen, a bare @, a space right after @, and !.
TEST(AgentNames, FollowTheNameRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"@asistente", true}, {"@Bot uno", true}, {"ventas.bot_2-b", true}, {"ñandú", true},
      {"-bot", false},      {"@", false},       {"@ bot", false},         {"bot!", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(ds::valid_agent_name(name), ok) << name;
}
