/*
 * Handles accounts and sessions in the database: Argon2id password hashing through libsodium,
 * sign-up either at once or through an emailed confirmation link, log-in with failures counted per
 * address and per client, refresh-token rotation, log-out, session listing and revocation, and
 * resolving a bearer token to a caller. Tokens are random strings written to the database by
 * token_hash; a session has one current refresh token and any number of access tokens.
 * open_session is the common end of sign-up, confirmation and log-in, issuing a refresh token and
 * then an access token. check_password does the slow hash check outside a transaction so login can
 * reuse its verdict, and end_session revokes a session and tells the notifier.
 */
#include "domain/auth/accounts.hpp"

#include "domain/common/ids.hpp"
#include "domain/scope/scope.hpp"

#include <sodium.h>

#include <stdexcept>

namespace wendro::domain::auth {

using nlohmann::json;

// When refresh_in_cookie() is true the refresh token is left out of the body.
nlohmann::json Grant::to_json() const {
  json j = {{"accessToken", access_token}, {"accessExpiresAt", iso8601(access_expires_at)}};
  if (!refresh_in_cookie()) j["refreshToken"] = refresh_token;
  return j;
}

// sodium_init returns 1 when already initialised, which is not below 0, so calling it every time
// is harmless. The returned string encodes the algorithm, parameters and salt, so verification
// needs nothing else.
std::string hash_password(const std::string& password) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

// A libsodium start failure counts as a wrong password.
bool verify_password(const std::string& hash, const std::string& password) {
  if (sodium_init() < 0) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

namespace {

// A well-formed hash of a password nobody knows, so that a log-in for an unknown address costs
// the same time as one for a known address.
const std::string& decoy_hash() {
  // Built on first use from a random password, so the first log-in for an unknown address also
  // pays for making it.
  static const std::string h = hash_password(random_token(16));
  return h;
}

// Every earlier refresh token of the session is marked not current before the new one is inserted
// as current, and the session's expiry moves to the new token's expiry; refresh() treats a
// presented non-current token as reuse.
void issue_refresh(Context& ctx, const Settings& s, Grant& g) {
  g.refresh_token = random_token(32);
  g.refresh_expires_at = ctx.now() + s.refresh_ttl_ms;
  ctx.db.exec("UPDATE refresh_tokens SET current = 0 WHERE session_id = ?", {g.session_id});
  ctx.db.exec(
      "INSERT INTO refresh_tokens (token_hash, session_id, current, created_at) VALUES (?, ?, 1, "
      "?)",
      {token_hash(g.refresh_token), g.session_id, ctx.now()});
  ctx.db.exec("UPDATE sessions SET expires_at = ?, last_seen_at = ? WHERE id = ?",
              {g.refresh_expires_at, ctx.now(), g.session_id});
}

// Unexpired access tokens from earlier issues stay valid until their own expiry; only expired ones
// are removed.
void issue_access(Context& ctx, const Settings& s, Grant& g) {
  g.access_token = random_token(32);
  g.access_expires_at = ctx.now() + s.access_ttl_ms;
  // Expired access tokens of this session are of no further use.
  ctx.db.exec("DELETE FROM access_tokens WHERE session_id = ? AND expires_at <= ?",
              {g.session_id, ctx.now()});
  ctx.db.exec("INSERT INTO access_tokens (token_hash, session_id, expires_at) VALUES (?, ?, ?)",
              {token_hash(g.access_token), g.session_id, g.access_expires_at});
}

// revoked_at is written only when still null, so the first revocation time is kept.
void end_session(Context& ctx, const std::string& session_id) {
  ctx.db.exec("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
              {ctx.now(), session_id});
  ctx.db.exec("DELETE FROM access_tokens WHERE session_id = ?", {session_id});
  ctx.db.exec("UPDATE refresh_tokens SET current = 0 WHERE session_id = ?", {session_id});
  // Runs within the caller's transaction; when sockets actually close depends on the notifier
  // given in ctx.
  ctx.notifier.session_ended(session_id);
}

// Where a new account lands: an invitation's organisation, an organisation that owns the
// address's verified domain, or a new organisation of its own.
struct Landing {
  std::optional<std::string> join_org;  // existing organisation
  std::optional<std::string> new_org;   // name of an organisation to create
  std::string org_name;                 // shown in the confirmation
};

// Precedence: a valid invitation, then an organisation whose domain matches with join policy
// "auto", then a new organisation when a name is given. If the domain is claimed without "auto",
// asking for a new organisation fails with domain_claimed, and giving no name yields an empty
// Landing, an account with no organisation.
Landing decide_landing(Context& ctx, const SignupInput& in) {
  Landing l;
  if (in.org_invite_token) {
    auto org = scope::org_of_valid_org_invitation(ctx, *in.org_invite_token, in.email);
    if (!org) throw failure("link_revoked", "Este enlace ya no sirve. Pide uno nuevo.");
    l.join_org = org;
    l.org_name = scope::organization_name(ctx, *org);
    return l;
  }
  if (auto d = scope::organization_for_email(ctx, in.email)) {
    if (d->join_policy == "auto") {
      l.join_org = d->id;
      l.org_name = d->name;
      return l;
    }
    if (in.org_name)
      throw failure("domain_claimed",
                    "Tu empresa ya está en wendro. Pide a su administrador que te invite.");
  }
  if (in.org_name) {
    l.new_org = in.org_name;
    l.org_name = *in.org_name;
  }
  return l;
}

// The invitation is consumed only after the user has joined; a new organisation is created with
// the user as its owner.
std::string create_account(Context& ctx, const SignupInput& in, const std::string& pw_hash,
                           const Landing& l) {
  std::string uid = create_user(ctx, in.name, in.email, pw_hash, in.title);
  if (l.join_org) {
    scope::join_organization(ctx, *l.join_org, uid, "member");
    if (in.org_invite_token) scope::consume_org_invitation(ctx, *in.org_invite_token, uid);
  } else if (l.new_org) {
    scope::create_organization(ctx, *l.new_org, uid);
  }
  return uid;
}

}  // namespace

// A duplicate address raises a conflict; every account made here has kind 'human'.
std::string create_user(Context& ctx, const std::string& name, const std::string& email,
                        const std::string& password_hash, const std::optional<std::string>& title) {
  if (ctx.db.query_one("SELECT 1 FROM users WHERE email = ?", {email}))
    throw conflict("Ya existe una cuenta con este correo");
  std::string id = new_uuid();
  ctx.db.exec(
      "INSERT INTO users (id, email, name, kind, password_hash, title, created_at) VALUES (?, ?, "
      "?, 'human', ?, ?, ?)",
      {id, email, name, password_hash, title, ctx.now()});
  return id;
}

// The session row starts with expires_at = now + refresh_ttl_ms, and issue_refresh writes the same
// value again.
Grant open_session(Context& ctx, const Settings& s, const std::string& user_id,
                   const DeviceInfo& device) {
  Grant g;
  g.user_id = user_id;
  g.session_id = new_uuid();
  g.platform = device.platform;
  ctx.db.exec(
      "INSERT INTO sessions (id, user_id, device_id, device_name, platform, contract, created_at, "
      "last_seen_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {g.session_id, user_id, device.device_id, device.name, device.platform, device.contract,
       ctx.now(), ctx.now(), ctx.now() + s.refresh_ttl_ms});
  issue_refresh(ctx, s, g);
  issue_access(ctx, s, g);
  return g;
}

// Returns the Grant when no confirmation is needed; otherwise no user row is written yet, a
// pending confirmation holds the hash, and the result is the email_confirm_sent failure with the
// address and organisation name as details.
Outcome<Grant> signup(Context& ctx, const Settings& s, Mailer& mailer, const SignupInput& in) {
  if (ctx.db.query_one("SELECT 1 FROM users WHERE email = ?", {in.email}))
    throw conflict("Ya existe una cuenta con este correo");
  Landing l = decide_landing(ctx, in);
  // A non-empty password_hash in the input is used as given instead of hashing password.
  std::string pw = in.password_hash.empty() ? hash_password(in.password) : in.password_hash;
  if (!s.require_email_confirmation) {
    std::string uid = create_account(ctx, in, pw, l);
    return open_session(ctx, s, uid, in.device);
  }
  std::string token = random_token(32);
  // Keeps one unused confirmation per address, so an earlier link stops working when a new sign-up
  // is sent.
  ctx.db.exec("DELETE FROM signup_confirmations WHERE email = ? AND used_at IS NULL", {in.email});
  ctx.db.exec(
      "INSERT INTO signup_confirmations (token_hash, email, name, password_hash, title, org_name, "
      "org_invite_token, joining_org_id, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?)",
      {token_hash(token), in.email, in.name, pw, in.title, l.new_org ? l.new_org : std::nullopt,
       in.org_invite_token, l.join_org, ctx.now(), ctx.now() + s.confirm_ttl_ms});
  std::string link = s.public_url + "/confirmar/" + token;
  std::string what =
      l.join_org ? "unirte a " + l.org_name
                 : (l.new_org ? "crear " + l.org_name + " en wendro" : "crear tu cuenta en wendro");
  mailer.send({in.email, "Confirma tu cuenta de wendro",
               "Hola, " + in.name + ":\n\nAbre este enlace y toca «Confirmar» para " + what +
                   ":\n\n" + link + "\n\nEl enlace vence en 48 horas.\n"});
  json details = {{"email", in.email},
                  {"orgName", l.org_name.empty() ? json(nullptr) : json(l.org_name)}};
  return failure("email_confirm_sent", "Te enviamos un enlace para confirmar tu correo", details);
}

namespace {
// Column positions used by index below: 0 email, 1 name, 2 password_hash, 3 title, 4 org_name, 5
// org_invite_token, 6 joining_org_id, 7 expires_at, 8 used_at.
std::optional<store::Row> find_confirmation(Context& ctx, const std::string& token) {
  return ctx.db.query_one(
      "SELECT email, name, password_hash, title, org_name, org_invite_token, joining_org_id, "
      "expires_at, used_at FROM signup_confirmations WHERE token_hash = ?",
      {token_hash(token)});
}
// Checked in order unknown, used, expired, so a used link is reported as used even after it has
// also expired.
void check_confirmation(Context& ctx, const std::optional<store::Row>& r) {
  if (!r) throw not_found("Enlace de confirmación desconocido");
  if (!r->is_null(8))
    throw failure("confirm_used", "Este enlace ya se usó. Entra con tu correo y contraseña.");
  if (r->i64(7) <= ctx.now())
    throw failure("confirm_expired",
                  "El enlace venció. Vuelve a crear la cuenta para recibir uno nuevo.");
}
}  // namespace

// Reads without marking the link used; when joining, the organisation name comes fresh from its
// id.
json preview_confirmation(Context& ctx, const std::string& token) {
  auto r = find_confirmation(ctx, token);
  check_confirmation(ctx, r);
  std::optional<std::string> org = r->opt_str(4);
  bool joining = !r->is_null(6);
  if (joining) org = scope::organization_name(ctx, r->str(6));
  return {{"name", r->str(1)},
          {"email", r->str(0)},
          {"orgName", org ? json(*org) : json(nullptr)},
          {"joining", joining}};
}

// The link is marked used before the account is created; create_user still raises a conflict if
// the address got an account some other way meanwhile.
Grant confirm_signup(Context& ctx, const Settings& s, const std::string& token,
                     const DeviceInfo& device) {
  auto r = find_confirmation(ctx, token);
  check_confirmation(ctx, r);
  ctx.db.exec("UPDATE signup_confirmations SET used_at = ? WHERE token_hash = ?",
              {ctx.now(), token_hash(token)});
  SignupInput in;
  in.email = r->str(0);
  in.name = r->str(1);
  in.title = r->opt_str(3);
  in.org_invite_token = r->opt_str(5);
  Landing l;
  // joining_org_id wins over org_name; the invitation token is read back so create_account can
  // consume it.
  if (!r->is_null(6)) {
    l.join_org = r->str(6);
  } else if (!r->is_null(4)) {
    l.new_org = r->str(4);
  }
  std::string uid = create_account(ctx, in, r->str(2), l);
  return open_session(ctx, s, uid, device);
}

// Counts recent failures and reads the hash in one short transaction, then runs the slow check
// after it. Returns nullopt when either limit is reached, without checking the password; the hash
// travels with the verdict so login can tell whether the row changed in between.
std::optional<PasswordVerdict> check_password(store::Store& store, const Settings& s,
                                              const Clock& clock, const std::string& email,
                                              const std::string& password,
                                              const std::string& client_address) {
  const int64_t since = clock.now_ms() - s.login_window_ms;
  bool limited = false;
  std::optional<std::string> hash;
  store.transaction([&](store::Connection& db) {
    auto failures = [&](const std::string& key) {
      return db
          .query_one("SELECT COUNT(*) FROM login_failures WHERE key = ? AND at > ?", {key, since})
          ->i64(0);
    };
    limited = failures("email:" + email) >= s.login_failures_per_address ||
              failures("client:" + client_address) >= s.login_failures_per_client;
    if (auto u = db.query_one("SELECT password_hash FROM users WHERE email = ?", {email});
        u && !u->is_null(0))
      hash = u->str(0);
  });
  if (limited) return std::nullopt;
  if (!hash) {
    // A decoy check keeps an unknown address about as slow as a known one.
    verify_password(decoy_hash(), password);
    return PasswordVerdict{"", false};
  }
  return PasswordVerdict{*hash, verify_password(*hash, password)};
}

Outcome<Grant> login(Context& ctx, const Settings& s, const std::string& email,
                     const std::string& password, const DeviceInfo& device,
                     const std::string& client_address,
                     const std::optional<PasswordVerdict>& verdict) {
  const std::string addr_key = "email:" + email;
  const std::string client_key = "client:" + client_address;
  int64_t since = ctx.now() - s.login_window_ms;
  // Prunes failures older than the window for every key, not just these two.
  ctx.db.exec("DELETE FROM login_failures WHERE at <= ?", {since});
  auto failures = [&](const std::string& key) {
    return ctx.db
        .query_one("SELECT COUNT(*) FROM login_failures WHERE key = ? AND at > ?", {key, since})
        ->i64(0);
  };
  // The limits are checked before any password work.
  if (failures(addr_key) >= s.login_failures_per_address ||
      failures(client_key) >= s.login_failures_per_client)
    return rate_limited();

  auto user = ctx.db.query_one(
      "SELECT id, password_hash, disabled, kind FROM users WHERE email = ?", {email});
  const bool has_hash = user && !user->is_null(1);
  bool ok = false;
  // The verdict is reused only when it was made against the hash stored now, or when both found
  // none; otherwise, for instance after a password change in between, the check runs again here.
  if (verdict && (has_hash ? verdict->hash == user->str(1) : verdict->hash.empty())) {
    ok = has_hash && verdict->ok;  // already checked, against this very hash
  } else {
    ok = has_hash && verify_password(user->str(1), password);
    if (!has_hash) verify_password(decoy_hash(), password);
  }
  if (!ok) {
    // One row per key per failure; with a per-address limit of 5, five wrong passwords inside the
    // window make the next attempt rate-limited even with the right password.
    ctx.db.exec("INSERT INTO login_failures (key, at) VALUES (?, ?)", {addr_key, ctx.now()});
    ctx.db.exec("INSERT INTO login_failures (key, at) VALUES (?, ?)", {client_key, ctx.now()});
    return unauthorized("Correo o contraseña incorrectos");
  }
  // Disabled is checked only after the password matches, so a wrong password on a disabled account
  // still counts as a failure. Success clears the address's failures but not the client's.
  if (user->boolean(2)) return failure("account_disabled", "Esta cuenta está desactivada.");
  ctx.db.exec("DELETE FROM login_failures WHERE key = ?", {addr_key});
  return open_session(ctx, s, user->str(0), device);
}

Outcome<Grant> refresh(Context& ctx, const Settings& s, const std::string& refresh_token) {
  auto r = ctx.db.query_one(
      "SELECT t.session_id, t.current, s.user_id, s.platform, s.revoked_at, s.expires_at, "
      "u.disabled FROM refresh_tokens t JOIN sessions s ON s.id = t.session_id JOIN users u ON "
      "u.id = s.user_id WHERE t.token_hash = ?",
      {token_hash(refresh_token)});
  if (!r) return unauthorized("Sesión no válida");
  std::string session_id = r->str(0);
  // A revoked or expired session, or a disabled user, all give the same refusal.
  if (!r->is_null(4) || r->i64(5) <= ctx.now() || r->boolean(6)) {
    return unauthorized("Sesión no válida o vencida");
  }
  if (!r->boolean(1)) {
    // A rotated-away token came back: whoever holds it is not the rightful client any more.
    end_session(ctx, session_id);
    return unauthorized("Sesión revocada");
  }
  // The session id stays the same while both tokens are issued afresh.
  Grant g;
  g.session_id = session_id;
  g.user_id = r->str(2);
  g.platform = r->str(3);
  issue_refresh(ctx, s, g);
  issue_access(ctx, s, g);
  return g;
}

// Without a caller, any known refresh token ends its session; with a caller, only a session that
// caller owns. The caller's own session is ended afterwards in either case.
void logout(Context& ctx, const std::optional<std::string>& refresh_token) {
  if (refresh_token) {
    auto r = ctx.db.query_one("SELECT session_id FROM refresh_tokens WHERE token_hash = ?",
                              {token_hash(*refresh_token)});
    if (r) {
      // Only the owner of the session may end it by token when a caller is known.
      auto owner = ctx.db.query_one("SELECT user_id FROM sessions WHERE id = ?", {r->str(0)});
      if (!ctx.caller || (owner && owner->str(0) == ctx.caller->user_id))
        end_session(ctx, r->str(0));
    }
  }
  if (ctx.caller) end_session(ctx, ctx.caller->session_id);
}

// Only live sessions, most recently seen first; "current" lets the client mark its own.
json list_sessions(Context& ctx) {
  const auto& me = ctx.me();
  json out = json::array();
  for (const auto& r : ctx.db.query(
           "SELECT id, device_name, platform, last_seen_at FROM sessions WHERE user_id = ? AND "
           "revoked_at IS NULL AND expires_at > ? ORDER BY last_seen_at DESC",
           {me.user_id, ctx.now()})) {
    out.push_back({{"id", r.str(0)},
                   {"deviceName", r.str(1)},
                   {"platform", r.str(2)},
                   {"lastSeenAt", iso8601(r.i64(3))}});
  }
  return {{"sessions", out}, {"current", me.session_id}};
}

// Another user's session gives the same not_found as an unknown id.
void revoke_session(Context& ctx, const std::string& session_id) {
  const auto& me = ctx.me();
  auto r = ctx.db.query_one("SELECT 1 FROM sessions WHERE id = ? AND user_id = ?",
                            {session_id, me.user_id});
  if (!r) throw not_found();
  end_session(ctx, session_id);
}

// Access tokens are tried first, then agent tokens; the agent query has no expiry condition.
std::optional<CallerContext> authenticate(Context& ctx, const std::string& access_token) {
  auto r = ctx.db.query_one(
      "SELECT s.id, s.user_id, s.platform FROM access_tokens a JOIN sessions s ON s.id = "
      "a.session_id JOIN users u ON u.id = s.user_id WHERE a.token_hash = ? AND a.expires_at > ? "
      "AND s.revoked_at IS NULL AND u.disabled = 0",
      {token_hash(access_token), ctx.now()});
  if (r) {
    // Last seen is coarse on purpose: one write a minute at most per session.
    ctx.db.exec("UPDATE sessions SET last_seen_at = ? WHERE id = ? AND last_seen_at < ?",
                {ctx.now(), r->str(0), ctx.now() - 60000});
    return CallerContext{r->str(1), r->str(0), r->str(2)};
  }
  // Agents sign in with their organisation-issued token.
  auto a = ctx.db.query_one(
      "SELECT t.agent_id FROM agent_tokens t JOIN users u ON u.id = t.agent_id WHERE "
      "t.token_hash = ? AND u.disabled = 0",
      {token_hash(access_token)});
  // Agent callers have an empty session id and platform "agent", which the session rechecks skip.
  if (a) return CallerContext{a->str(0), "", "agent"};
  return std::nullopt;
}

}  // namespace wendro::domain::auth
