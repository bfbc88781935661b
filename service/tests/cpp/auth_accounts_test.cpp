// Accounts and sessions in the domain, with a clock the test moves.
#include "app/areas.hpp"
#include "domain/auth/accounts.hpp"
#include "domain/auth/sso.hpp"
#include "store/sqlite_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace wendro;
namespace da = domain::auth;

namespace {

// Each test gets a new database carrying every area's migrations, a fake clock it advances, a
// notifier that does nothing and a mailer.
class AuthTest : public ::testing::Test {
 protected:
  // A random suffix keeps the directories of separate fixtures apart.
  fs::path dir =
      fs::temp_directory_path() / ("wendro-auth-" + std::to_string(std::random_device{}()));
  std::unique_ptr<store::SqliteStore> store;
  domain::FakeClock clock;
  domain::NullNotifier none;
  domain::Settings settings;
  std::unique_ptr<da::Mailer> mailer;

  void SetUp() override {
    fs::create_directories(dir);
    store = std::make_unique<store::SqliteStore>(dir / "db.sqlite");
    store::apply_migrations(*store, app::collect_migrations());
    settings.data_dir = dir;
    settings.public_url = "https://wendro.test";
    // The mailer is built once settings has its data_dir and public_url.
    mailer = std::make_unique<da::Mailer>(settings);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs f in one store transaction with a Context built on that connection and returns f's result
  // through Store::with. A null caller means no one is signed in.
  template <class F>
  auto tx(F&& f, const domain::CallerContext* caller = nullptr) {
    return store->with([&](store::Connection& db) {
      domain::Context ctx{db, clock, none, caller};
      return f(ctx);
    });
  }

  // Signs up with a fixed name, password and device. std::get throws if signup returned an Error
  // instead of a Grant, and that fails the test.
  da::Grant sign_up(const std::string& email) {
    da::SignupInput in;
    in.name = "Persona";
    in.email = email;
    in.password = "long enough password";
    in.device.device_id = "device-123";
    in.device.platform = "macos";
    auto out = tx([&](domain::Context& c) { return da::signup(c, settings, *mailer, in); });
    return std::get<da::Grant>(out);
  }
  // nullopt means the token was not accepted.
  std::optional<domain::CallerContext> who(const std::string& token) {
    return tx([&](domain::Context& c) { return da::authenticate(c, token); });
  }
};

}  // namespace

TEST_F(AuthTest, AccessTokensExpireAndRefreshKeepsTheSession) {
  auto g = sign_up("a@example.com");
  EXPECT_EQ(g.access_expires_at, clock.now_ms() + settings.access_ttl_ms);
  ASSERT_TRUE(who(g.access_token));
  EXPECT_EQ(who(g.access_token)->session_id, g.session_id);
  // Advancing by exactly the TTL must already reject the token, so a token is treated as dead from
  // its expiry instant, not only after it.
  clock.advance(settings.access_ttl_ms);
  EXPECT_FALSE(who(g.access_token));
  auto r = tx([&](domain::Context& c) { return da::refresh(c, settings, g.refresh_token); });
  ASSERT_TRUE(std::holds_alternative<da::Grant>(r));
  const auto& fresh = std::get<da::Grant>(r);
  EXPECT_EQ(fresh.session_id, g.session_id);
  EXPECT_EQ(who(fresh.access_token)->user_id, g.user_id);
  // The refresh token itself runs out too.
  clock.advance(settings.refresh_ttl_ms);
  auto late = tx([&](domain::Context& c) { return da::refresh(c, settings, fresh.refresh_token); });
  ASSERT_TRUE(std::holds_alternative<domain::Error>(late));
  EXPECT_EQ(std::get<domain::Error>(late).code(), "unauthorized");
}

TEST_F(AuthTest, TokensAreStoredOnlyAsHashes) {
  auto g = sign_up("b@example.com");
  tx([&](domain::Context& c) {
    // Both raw tokens are looked up as if they were hashes in both tables; finding either would
    // mean a token was stored as it is.
    for (const char* sql : {"SELECT COUNT(*) FROM access_tokens WHERE token_hash = ?",
                            "SELECT COUNT(*) FROM refresh_tokens WHERE token_hash = ?"}) {
      EXPECT_EQ(c.db.query_one(sql, {g.access_token})->i64(0), 0);
      EXPECT_EQ(c.db.query_one(sql, {g.refresh_token})->i64(0), 0);
    }
    auto pw = c.db.query_one("SELECT password_hash FROM users WHERE id = ?", {g.user_id})->str(0);
    // rfind with position 0 tests for a prefix: the stored password hash must be in Argon2id form.
    EXPECT_EQ(pw.rfind("$argon2id$", 0), 0u);
    return 0;
  });
}

TEST_F(AuthTest, FailedLogInsCountWithinTheWindowOnly) {
  sign_up("c@example.com");
  da::DeviceInfo d;
  d.device_id = "device-123";
  // Reduces one login attempt to "ok" or the code of the error it returned.
  auto attempt = [&](const std::string& pw) {
    auto o = tx([&](domain::Context& c) {
      return da::login(c, settings, "c@example.com", pw, d, "10.0.0.1");
    });
    return std::holds_alternative<da::Grant>(o) ? std::string("ok")
                                                : std::get<domain::Error>(o).code();
  };
  // Each of the permitted failures answers unauthorized. The next attempt is rate_limited even
  // with the right password; with a limit of 5, for example, the sixth attempt is refused.
  for (int i = 0; i < settings.login_failures_per_address; ++i)
    EXPECT_EQ(attempt("bad"), "unauthorized");
  EXPECT_EQ(attempt("long enough password"), "rate_limited");
  // One millisecond past the window puts the earlier failures outside it.
  clock.advance(settings.login_window_ms + 1);
  EXPECT_EQ(attempt("long enough password"), "ok");
  // Success clears the address's failures.
  for (int i = 0; i < settings.login_failures_per_address - 1; ++i) attempt("bad");
  EXPECT_EQ(attempt("long enough password"), "ok");
  EXPECT_EQ(attempt("bad"), "unauthorized");
}

TEST_F(AuthTest, ConfirmationLinksExpire) {
  // With confirmation required, signup gives no grant: it returns an Error coded
  // email_confirm_sent and leaves exactly one mail in the spool.
  settings.require_email_confirmation = true;
  da::SignupInput in;
  in.name = "Nora";
  in.email = "nora@example.com";
  in.password = "long enough password";
  in.device.device_id = "device-123";
  auto out = tx([&](domain::Context& c) { return da::signup(c, settings, *mailer, in); });
  ASSERT_TRUE(std::holds_alternative<domain::Error>(out));
  EXPECT_EQ(std::get<domain::Error>(out).code(), "email_confirm_sent");
  ASSERT_EQ(std::distance(fs::directory_iterator(mailer->spool()), fs::directory_iterator()), 1);
  std::string mail;
  {
    std::ifstream f(fs::directory_iterator(mailer->spool())->path());
    mail.assign(std::istreambuf_iterator<char>(f), {});
  }
  auto at = mail.find("/confirmar/");
  ASSERT_NE(at, std::string::npos);
  // The token runs from just after "/confirmar/", which is 11 characters, up to the carriage
  // return that ends that line.
  std::string token = mail.substr(at + 11, mail.find('\r', at) - at - 11);
  clock.advance(settings.confirm_ttl_ms);
  try {
    // An expired link is reported by throwing a domain::Error with status 410; FAIL runs only if
    // the call returns.
    tx([&](domain::Context& c) { return da::confirm_signup(c, settings, token, in.device); });
    FAIL() << "an expired link was accepted";
  } catch (const domain::Error& e) {
    EXPECT_EQ(e.code(), "confirm_expired");
    EXPECT_EQ(e.status(), 410);
  }
}

// A fixed verifier and its expected challenge; the challenge must be the base64url form of the
// verifier's SHA-256 digest.
TEST(Pkce, ChallengeIsBase64UrlOfSha256) {
  // The example pair from RFC 7636, appendix B.
  EXPECT_EQ(da::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}
