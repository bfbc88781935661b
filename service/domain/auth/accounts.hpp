#pragma once
// Accounts and sessions: sign-up (with optional e-mail confirmation), log-in with attempt
// limits, access and refresh tokens with rotation, log-out, the sessions list.
//
// Tokens are random (libsodium) and stored only as SHA-256 hashes. Access tokens are short-lived
// (Settings::access_ttl_ms); each refresh rotates the refresh token, and presenting a refresh
// token that was already rotated away revokes its whole session (it must have leaked).
#include "domain/auth/mailer.hpp"
#include "domain/common/context.hpp"
#include "domain/common/services.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace wendro::domain::auth {

inline constexpr const char* kContract = "2026-09-29.2";

struct DeviceInfo {
  std::string device_id;
  std::string name = "Navegador";
  std::string platform = "web";
  std::string contract = kContract;
};

struct Grant {
  std::string user_id;
  std::string session_id;
  std::string platform;
  std::string access_token;
  int64_t access_expires_at = 0;
  std::string refresh_token;
  int64_t refresh_expires_at = 0;

  // The AuthGrant record; the refresh token is left out for the web, which gets it as a cookie.
  nlohmann::json to_json() const;
  bool refresh_in_cookie() const { return platform == "web"; }
};

struct SignupInput {
  std::string name;
  std::string email;
  std::string password;
  std::optional<std::string> org_name;
  std::optional<std::string> org_invite_token;
  std::optional<std::string> title;
  DeviceInfo device;
  std::string password_hash;  // computed beforehand, outside the transaction; empty: hash here
};

// Either a result or a failure that must still be committed (attempt counters, revocations,
// a pending confirmation).
template <class T>
using Outcome = std::variant<T, Error>;

// Argon2id (libsodium's interactive limits).
std::string hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);

Grant open_session(Context& ctx, const Settings& s, const std::string& user_id,
                   const DeviceInfo& device);

// Signs up: creates the account and signs in, or (when confirmation is required) records the
// pending sign-up, mails the link and answers the `email_confirm_sent` failure.
Outcome<Grant> signup(Context& ctx, const Settings& s, Mailer& mailer, const SignupInput& in);
// GET /auth/signup/confirm/{token}: name, email, orgName, joining.
nlohmann::json preview_confirmation(Context& ctx, const std::string& token);
Grant confirm_signup(Context& ctx, const Settings& s, const std::string& token,
                     const DeviceInfo& device);

// The slow half of a log-in, done before the request's transaction so that hashing does not
// hold the database: reads the address's password hash (or a decoy, so unknown addresses cost
// the same) in a short transaction of its own and verifies the password against it. Nothing
// when the address or client is over its attempt limit (the log-in answers rate_limited
// without spending the work).
struct PasswordVerdict {
  std::string hash;  // the hash that was checked; empty for the decoy
  bool ok = false;
};
std::optional<PasswordVerdict> check_password(store::Store& store, const Settings& s,
                                              const Clock& clock, const std::string& email,
                                              const std::string& password,
                                              const std::string& client_address);

// `verdict` from check_password: used when the account's hash is still the one checked;
// otherwise the password is verified here.
Outcome<Grant> login(Context& ctx, const Settings& s, const std::string& email,
                     const std::string& password, const DeviceInfo& device,
                     const std::string& client_address,
                     const std::optional<PasswordVerdict>& verdict = std::nullopt);

Outcome<Grant> refresh(Context& ctx, const Settings& s, const std::string& refresh_token);

// Ends the session named by the refresh token, else the caller's.
void logout(Context& ctx, const std::optional<std::string>& refresh_token);

nlohmann::json list_sessions(Context& ctx);
void revoke_session(Context& ctx, const std::string& session_id);

// Bearer token → caller (nullopt when unknown, expired, revoked or the account is disabled).
std::optional<CallerContext> authenticate(Context& ctx, const std::string& access_token);

// Creates a user row (no session). Answers the new id. Throws conflict when the e-mail is taken.
std::string create_user(Context& ctx, const std::string& name, const std::string& email,
                        const std::string& password_hash, const std::optional<std::string>& title);

}  // namespace wendro::domain::auth
