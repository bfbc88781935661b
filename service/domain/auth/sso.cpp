/*
 * Runs OpenID Connect sign-in with PKCE on two legs: app to this service, and this service to the
 * provider. sso_start checks the app's S256 challenge, stores a flow row under the hash of a
 * random state together with a fresh provider verifier, and answers the provider's authorize URL.
 * sso_callback consumes that row, trades the provider code for tokens, reads the user's e-mail,
 * finds or creates the account and answers a redirect carrying a one-time code bound to the app's
 * challenge. sso_exchange redeems that code with the app's verifier and opens a session. Callback
 * failures become redirect URLs with error and message parameters rather than exceptions.
 */
#include "domain/auth/sso.hpp"

#include "domain/auth/http_client.hpp"
#include "domain/common/ids.hpp"
#include "domain/scope/scope.hpp"

#include <sodium.h>

#include <iostream>
#include <regex>

namespace wendro::domain::auth {

using nlohmann::json;

namespace {

// Flows may wait ten minutes for the provider and one-time codes five, both in milliseconds.
constexpr int64_t kFlowTtl = 10 * 60 * 1000;
constexpr int64_t kCodeTtl = 5 * 60 * 1000;

// The first match wins; a missing key and an empty value both give "".
std::string qv(const Query& q, const std::string& key) {
  for (const auto& [k, v] : q)
    if (k == key) return v;
  return {};
}

bool configured(const Settings& s) {
  return !s.sso_authorize_url.empty() && !s.sso_token_url.empty() && !s.sso_client_id.empty();
}

// An unknown provider answers not_found before the configuration is checked.
void require_provider(const Settings& s, const std::string& provider) {
  if (provider != "google" && provider != "microsoft") throw not_found();
  if (!configured(s))
    throw failure("sso_unavailable", "Este inicio de sesión aún no está disponible.");
}

// Only in-app paths: "/x" but never "//host" (an open redirect).
std::string safe_next(const std::string& next) {
  if (next.size() >= 1 && next[0] == '/' &&
      (next.size() == 1 || (next[1] != '/' && next[1] != '\\')))
    return next;
  return "/";
}

std::string return_url(const Settings& s, const std::optional<std::string>& scheme,
                       const std::string& query) {
  if (scheme) return *scheme + "://auth/callback?" + query;
  return s.public_url + "/auth/sso?" + query;
}

std::string create_sso_account(Context& ctx, const std::string& email, const std::string& name,
                               const std::optional<std::string>& org_token,
                               const std::optional<std::string>& org_name) {
  std::string uid = create_user(ctx, name.size() >= 2 ? name : email.substr(0, email.find('@')),
                                email, "", std::nullopt);
  ctx.db.exec("UPDATE users SET password_hash = NULL WHERE id = ?", {uid});
  // Order of placement: a valid organization invitation, then an organization matched by the
  // address, then a new organization from org_name. An invalid invitation falls through to the
  // later steps.
  if (org_token) {
    if (auto org = scope::org_of_valid_org_invitation(ctx, *org_token, email)) {
      scope::join_organization(ctx, *org, uid, "member");
      scope::consume_org_invitation(ctx, *org_token, uid);
      return uid;
    }
  }
  if (auto d = scope::organization_for_email(ctx, email)) {
    if (d->join_policy == "auto") {
      scope::join_organization(ctx, d->id, uid, "member");
      return uid;
    }
    // Any join policy other than "auto" refuses the sign-up; sso_callback turns this Error into an
    // error redirect.
    throw failure("domain_claimed",
                  "Tu empresa ya está en wendro. Pide a su administrador que te invite.");
  }
  // With no usable org name the account is created without an organization.
  if (org_name && org_name->size() >= 2) scope::create_organization(ctx, *org_name, uid);
  return uid;
}

}  // namespace

// PKCE S256: base64url of the SHA-256 of the verifier. It derives the provider challenge in
// sso_start and checks the app's verifier in sso_exchange.
std::string pkce_challenge(const std::string& verifier) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(std::string(reinterpret_cast<const char*>(h), sizeof h));
}

std::string sso_start(Context& ctx, const Settings& s, const std::string& provider,
                      const Query& q) {
  require_provider(s, provider);
  // Forty-three URL-safe characters is the unpadded base64url length of a 32-byte SHA-256 digest.
  static const std::regex challenge_re("^[A-Za-z0-9_-]{43}$");
  std::string challenge = qv(q, "code_challenge");
  if (!std::regex_match(challenge, challenge_re))
    throw bad_request_at("code_challenge", "Desafío inválido");
  if (qv(q, "code_challenge_method") != "S256")
    throw bad_request_at("code_challenge_method", "Solo S256");
  std::string platform = qv(q, "platform");
  if (platform.empty()) platform = "web";
  std::optional<std::string> scheme;
  // Only the two listed schemes are accepted, so the return URL cannot be pointed at any other app
  // scheme.
  if (auto r = qv(q, "redirect_scheme"); !r.empty()) {
    if (r != "wendro" && r != "norvale")
      throw bad_request_at("redirect_scheme", "Esquema inválido");
    scheme = r;
  }
  // The state is stored only by hash; the verifier is stored as is, because it must later be sent
  // to the token endpoint.
  std::string state = random_token(32);
  std::string verifier = random_token(32);
  auto opt = [&](const std::string& k) -> std::optional<std::string> {
    auto v = qv(q, k);
    if (v.empty()) return std::nullopt;
    return v;
  };
  // Expired flows are purged on each start; the callback still checks age itself, because a stale
  // flow may not have been purged yet.
  ctx.db.exec("DELETE FROM sso_flows WHERE created_at < ?", {ctx.now() - kFlowTtl});
  ctx.db.exec(
      "INSERT INTO sso_flows (state_hash, provider, client_challenge, provider_verifier, platform, "
      "org_token, org_name, next, redirect_scheme, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?)",
      {token_hash(state), provider, challenge, verifier, platform, opt("org"), opt("org_name"),
       safe_next(qv(q, "next")), scheme, ctx.now()});
  std::string redirect_uri = s.public_url + "/api/v1/auth/" + provider + "/callback";
  // Adds the parameters with '&' when the configured authorize URL already carries a query.
  std::string sep = s.sso_authorize_url.find('?') == std::string::npos ? "?" : "&";
  return s.sso_authorize_url + sep +
         "response_type=code&client_id=" + form_encode(s.sso_client_id) +
         "&redirect_uri=" + form_encode(redirect_uri) +
         "&scope=openid%20email%20profile&state=" + form_encode(state) +
         "&code_challenge=" + pkce_challenge(verifier) + "&code_challenge_method=S256";
}

std::string sso_callback(Context& ctx, const Settings& s, const std::string& provider,
                         const Query& q) {
  require_provider(s, provider);
  auto flow = ctx.db.query_one(
      "SELECT client_challenge, provider_verifier, org_token, org_name, next, redirect_scheme, "
      "created_at, provider FROM sso_flows WHERE state_hash = ?",
      {token_hash(qv(q, "state"))});
  auto fail = [&](const std::optional<std::string>& scheme, const std::string& code,
                  const std::string& message) {
    return return_url(s, scheme, "error=" + code + "&message=" + form_encode(message));
  };
  // With the flow unknown or belonging to another provider, no app scheme is known, so the error
  // goes to the web page.
  if (!flow || flow->str(7) != provider)
    return fail(std::nullopt, "sso_state",
                "No pudimos confirmar el inicio de sesión en este navegador. Inténtalo de nuevo.");
  // The flow is deleted as soon as it is found, before the expiry and provider-error checks, so a
  // state works only once.
  ctx.db.exec("DELETE FROM sso_flows WHERE state_hash = ?", {token_hash(qv(q, "state"))});
  auto scheme = flow->opt_str(5);
  std::string next = flow->str(4);
  // Expired once created_at + 10 minutes is at or before now.
  if (flow->i64(6) + kFlowTtl <= ctx.now())
    return fail(scheme, "sso_expired", "El inicio de sesión venció. Inténtalo de nuevo.");
  if (!qv(q, "error").empty()) {
    if (qv(q, "error") == "access_denied")
      return fail(scheme, "sso_cancelled", "Cancelaste el inicio de sesión.");
    return fail(scheme, "sso_failed", "No pudimos completar el inicio de sesión.");
  }
  std::string email, name;
  try {
    std::string redirect_uri = s.public_url + "/api/v1/auth/" + provider + "/callback";
    // str(1) is the provider verifier stored at start; the client secret travels in the form body.
    std::string form = "grant_type=authorization_code&code=" + form_encode(qv(q, "code")) +
                       "&redirect_uri=" + form_encode(redirect_uri) +
                       "&client_id=" + form_encode(s.sso_client_id) +
                       "&client_secret=" + form_encode(s.sso_client_secret) +
                       "&code_verifier=" + form_encode(flow->str(1));
    auto tok = http_request(
        "POST", s.sso_token_url,
        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
        form);
    // Parsing without exceptions yields a discarded value for a body that is not JSON.
    auto tj = json::parse(tok.body, nullptr, false);
    if (tok.status != 200 || tj.is_discarded() || !tj.contains("access_token"))
      return fail(scheme, "sso_failed", "No pudimos completar el inicio de sesión.");
    // If access_token is not a string, get throws a JSON type error, which the catch below turns
    // into sso_failed.
    auto info = http_request("GET", s.sso_userinfo_url,
                             {{"Authorization", "Bearer " + tj["access_token"].get<std::string>()},
                              {"Accept", "application/json"}},
                             "");
    auto ij = json::parse(info.body, nullptr, false);
    if (info.status != 200 || ij.is_discarded() || !ij.contains("email") ||
        !ij["email"].is_string())
      return fail(scheme, "sso_failed", "No pudimos completar el inicio de sesión.");
    // A missing email_verified counts as false.
    if (!ij.value("email_verified", false))
      return fail(scheme, "sso_email_unverified",
                  "Tu proveedor no ha verificado este correo. Entra con tu correo y contraseña.");
    email = ij["email"].get<std::string>();
    // Lower-cases ASCII letters byte by byte before the address is looked up or stored.
    for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name = ij.value("name", std::string());
  } catch (const std::exception& e) {
    std::cerr << "wendro-service: single sign-on provider unreachable: " << e.what() << "\n";
    return fail(scheme, "sso_failed", "No pudimos completar el inicio de sesión.");
  }
  std::string uid;
  // An existing account with this address is used directly; a disabled one gets an error redirect.
  if (auto u = ctx.db.query_one("SELECT id, disabled FROM users WHERE email = ?", {email})) {
    if (u->boolean(1)) return fail(scheme, "account_disabled", "Esta cuenta está desactivada.");
    uid = u->str(0);
  } else {
    try {
      uid = create_sso_account(ctx, email, name, flow->opt_str(2), flow->opt_str(3));
    } catch (const Error& e) {
      return fail(scheme, e.code(), e.message());
    }
  }
  // The one-time code is stored by hash together with the app's challenge from the flow row, so
  // only the holder of the matching verifier can redeem it.
  std::string code = random_token(32);
  ctx.db.exec(
      "INSERT INTO sso_codes (code_hash, user_id, client_challenge, created_at) VALUES (?, ?, ?, "
      "?)",
      {token_hash(code), uid, flow->str(0), ctx.now()});
  return return_url(s, scheme, "code=" + code + "&next=" + form_encode(next));
}

Grant sso_exchange(Context& ctx, const Settings& s, const std::string& code,
                   const std::string& verifier, const DeviceInfo& device) {
  if (!configured(s))
    throw failure("sso_unavailable", "Este inicio de sesión aún no está disponible.");
  auto r = ctx.db.query_one(
      "SELECT user_id, client_challenge, created_at, used_at FROM sso_codes WHERE code_hash = ?",
      {token_hash(code)});
  // An unknown code and an already used code get the same generic failure.
  if (!r || !r->is_null(3))
    throw failure("sso_failed", "No pudimos completar el inicio de sesión.");
  // The code is marked used before its age and verifier are checked.
  ctx.db.exec("UPDATE sso_codes SET used_at = ? WHERE code_hash = ?",
              {ctx.now(), token_hash(code)});
  if (r->i64(2) + kCodeTtl <= ctx.now())
    throw failure("sso_expired", "El inicio de sesión venció. Inténtalo de nuevo.");
  // The app must present the verifier whose S256 challenge it sent to sso_start.
  if (pkce_challenge(verifier) != r->str(1))
    throw failure(
        "sso_state",
        "No pudimos confirmar el inicio de sesión en este navegador. Inténtalo de nuevo.");
  return open_session(ctx, s, r->str(0), device);
}

}  // namespace wendro::domain::auth
