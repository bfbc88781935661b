/*
 * Tests the API router end to end against a new SQLite file for each test. The fixture uses a stub
 * authenticator, a notifier that records each event as a "target:event" string, and two routes.
 * The POST route validates its body through ObjectReader, inserts a row and sends a notification,
 * then throws, returns a failure or succeeds depending on the name. The GET route is public and
 * counts matching rows. call builds a raw request carrying a bearer token, and count reads through
 * the public route; together they check validation paths, routing and auth status codes, and what
 * commits when a handler throws or returns a failure.
 */
#include "api/router.hpp"
#include "api/validate.hpp"
#include "store/sqlite_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace wendro;
using nlohmann::json;

namespace {

class RecordingNotifier : public domain::Notifier {
 public:
  std::vector<std::string> events;
  void to_user(const std::string& u, const std::string& e, const json&) override {
    events.push_back(u + ":" + e);
  }
  void to_conversation(const std::string& c, const std::vector<std::string>&, const std::string& e,
                       const json&) override {
    events.push_back(c + ":" + e);
  }
};

class RouterTest : public ::testing::Test {
 protected:
  // A random suffix keeps the directories of separate fixtures apart; TearDown removes the
  // directory.
  fs::path dir =
      fs::temp_directory_path() / ("wendro-router-" + std::to_string(std::random_device{}()));
  std::unique_ptr<store::SqliteStore> store;
  domain::FakeClock clock;
  RecordingNotifier notifier;
  std::unique_ptr<api::Router> router;

  void SetUp() override {
    fs::create_directories(dir);
    store = std::make_unique<store::SqliteStore>(dir / "db.sqlite");
    // The items table has no key, so the same name can be stored twice;
    // BadBodiesAnswerClearErrorsWithPaths relies on this when it expects two "ab" rows.
    store::apply_migrations(*store, {{1, "items", "CREATE TABLE items (name TEXT NOT NULL);"}});
    router = std::make_unique<api::Router>(*store, clock, notifier);
    // Only the token "good" is accepted, as user u1 with session s1 on web. Any other token yields
    // nullopt, which the routing test expects to answer 401.
    router->set_authenticator(
        [](domain::Context&, const std::string& token) -> std::optional<domain::CallerContext> {
          if (token == "good") return domain::CallerContext{"u1", "s1", "web"};
          return std::nullopt;
        });
    router->post("/items",
                 [](api::Request& req, domain::Context& ctx) {
                   api::Issues issues;
                   api::ObjectReader in(req.body, issues);
                   // The name is required and must be 2 to 5 characters after trimming, so "  ab
                   // " passes and is stored as "ab".
                   auto name =
                       in.string("name", {.min = 2, .max = 5, .trim = true, .required = true});
                   // The case whose body has no device expects an issue at path "device".
                   auto dev = in.object("device", true);
                   dev.enumeration("platform", {"web", "macos"});
                   dev.finish();
                   // At most two entries, each a UUID. A bad entry is reported by its index, for
                   // example "memberIds.0".
                   in.uuid_array("memberIds", {.max = 2});
                   in.finish();
                   // Every issue is gathered before anything is thrown, so one response lists all
                   // the bad paths in order.
                   issues.throw_if_any();
                   ctx.db.exec("INSERT INTO items VALUES (?)", {*name});
                   // The notification is queued before the name checks below; the rollback test
                   // expects it to come out only for a request that committed.
                   ctx.notifier.to_user(ctx.me().user_id, "item.added", {});
                   // "boom" throws after its row is inserted, and the test expects a 409 with the
                   // row gone. "keep" returns the same failure, and the test expects a 409 with
                   // the row kept.
                   if (*name == "boom") throw domain::conflict();
                   if (*name == "keep") return api::Response::failure(domain::conflict());
                   return api::Response::ok({{"name", *name}}, 201);
                 },
                 {.max_body = 200});
    router->get("/items/{name}",
                [](api::Request& req, domain::Context& ctx) {
                  auto n = ctx.db.query_one("SELECT COUNT(*) FROM items WHERE name = ?",
                                            {req.param("name")});
                  return api::Response::ok(
                      {{"count", n->i64(0)}, {"who", ctx.caller ? ctx.caller->user_id : ""}});
                },
                {.access = api::Access::public_});
  }
  void TearDown() override { fs::remove_all(dir); }

  // Routes registered as "/items" are reached at "/api/v1/items". An empty token leaves out the
  // Authorization header.
  api::Response call(std::string method, std::string target, std::string body = "",
                     std::string token = "good") {
    api::RawRequest r{std::move(method), std::move(target), {}, std::move(body), "127.0.0.1"};
    if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token});
    return router->handle(r);
  }
  // Reads through the public GET route without a token.
  int count(const std::string& name) {
    return static_cast<int>(
        json::parse(call("GET", "/api/v1/items/" + name, "", "").serialized_body())["count"]);
  }
};

}  // namespace

TEST_F(RouterTest, BadBodiesAnswerClearErrorsWithPaths) {
  struct Case {
    std::string body;
    int status;
    std::string code;
    std::vector<std::string> paths;
  };
  // Each case gives the body, the expected status, and the error code and detail paths expected in
  // that order.
  const std::vector<Case> cases = {
      {R"({"name":"ab","device":{}})", 201, "", {}},
      {R"({"name":"  ab  ","device":{"platform":"web"}})", 201, "", {}},
      {R"({"name":"a","device":{}})", 400, "bad_request", {"name"}},
      {R"({"device":{}})", 400, "bad_request", {"name"}},
      {R"({"name":"abc","device":{"platform":"tv","x":1},"extra":true})",
       400,
       "bad_request",
       {"device.platform", "device.x", "extra"}},
      {R"({"name":"abc","device":{},"memberIds":["not-a-uuid"]})",
       400,
       "bad_request",
       {"memberIds.0"}},
      {R"({"name":"abc"})", 400, "bad_request", {"device"}},
      {R"({"name": )", 400, "bad_request", {"body"}},
      {"[1,2]", 400, "bad_request", {"body"}},
      {"{\"name\":\"a\xff\xfe\"}", 400, "bad_request", {"body"}},
      {std::string(201, ' '), 413, "too_large", {}},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/v1/items", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Successful cases have no error body to inspect.
    if (c.status < 400) continue;
    auto body = json::parse(r.serialized_body());
    EXPECT_EQ(body["error"]["code"], c.code) << c.body;
    EXPECT_TRUE(body["error"]["message"].is_string());
    std::vector<std::string> paths;
    if (body["error"]["details"].is_array())
      for (auto& d : body["error"]["details"]) paths.push_back(d["path"]);
    EXPECT_EQ(paths, c.paths) << c.body;
  }
  // The first two cases both store "ab", the second only after trimming.
  EXPECT_EQ(count("ab"), 2);  // trimmed before storing
}

TEST_F(RouterTest, RoutingAndAuthentication) {
  EXPECT_EQ(call("GET", "/api/v1/nothing/here").status, 404);
  // An unknown path answers 404; a known path with an unregistered method answers 405.
  EXPECT_EQ(call("DELETE", "/api/v1/items").status, 405);
  auto r = call("POST", "/api/v1/items", R"({"name":"abc","device":{}})", "");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(json::parse(r.serialized_body())["error"]["code"], "unauthorized");
  // A token the authenticator rejects answers 401 just as a missing one does.
  EXPECT_EQ(call("POST", "/api/v1/items", R"({"name":"abc","device":{}})", "forged").status, 401);
  // Public route: works without a token, still knows the caller when one is sent.
  auto anon = json::parse(call("GET", "/api/v1/items/x%20y", "", "").serialized_body());
  EXPECT_EQ(anon["who"], "");
  auto known = json::parse(call("GET", "/api/v1/items/x", "", "good").serialized_body());
  EXPECT_EQ(known["who"], "u1");
  // "%zz" is not a valid percent escape, so the request is rejected with 400 before the route
  // runs.
  EXPECT_EQ(call("GET", "/api/v1/items/%zz").status, 400);
}

TEST_F(RouterTest, ThrownErrorsRollBackReturnedFailuresCommitEventsOnlyAfterCommit) {
  auto boom = call("POST", "/api/v1/items", R"({"name":"boom","device":{}})");
  EXPECT_EQ(boom.status, 409);
  EXPECT_EQ(count("boom"), 0);
  auto keep = call("POST", "/api/v1/items", R"({"name":"keep","device":{}})");
  EXPECT_EQ(keep.status, 409);
  EXPECT_EQ(count("keep"), 1);
  // The "boom" request rolled back and its event was dropped. The "keep" request committed, so its
  // event is the only one recorded; the count calls go through GET, which sends nothing.
  EXPECT_EQ(notifier.events, std::vector<std::string>{"u1:item.added"});
}

// text_length counts UTF-16 code units, so "ñandú" is 5 and the single emoji is 2.
TEST(Validate, TextLengthCountsLikeTheClient) {
  EXPECT_EQ(api::text_length("abc"), 3u);
  EXPECT_EQ(api::text_length("ñandú"), 5u);
  EXPECT_EQ(api::text_length("😀"), 2u);  // a surrogate pair
  EXPECT_EQ(api::trim("\xC2\xA0 hola \t"), "hola");
  EXPECT_TRUE(api::valid_email("ana@empresa.com"));
  EXPECT_FALSE(api::valid_email("ana@empresa"));
  EXPECT_FALSE(api::valid_email(".ana@empresa.com"));
}
