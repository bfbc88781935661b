#pragma once
// Single sign-on: OpenID Connect authorisation code flow with PKCE (S256) at both ends.
//
//   client --start(code_challenge)--> service --authorize(state, its own challenge)--> provider
//   provider --callback(code, state)--> service: trades the code, reads the verified e-mail,
//   finds or creates the account, then sends the browser back to the app with a one-time code
//   bound to the client's challenge; the app trades it with its verifier (/auth/sso/exchange).
//
// Without a configured provider every step answers `sso_unavailable`.
#include "domain/auth/accounts.hpp"

#include <string>
#include <utility>
#include <vector>

namespace wendro::domain::auth {

using Query = std::vector<std::pair<std::string, std::string>>;

// Answers the provider's authorisation URL to redirect to.
std::string sso_start(Context& ctx, const Settings& s, const std::string& provider, const Query& q);
// Answers where to send the browser: the app's return path with `code` (or `error`, `message`).
std::string sso_callback(Context& ctx, const Settings& s, const std::string& provider,
                         const Query& q);
Grant sso_exchange(Context& ctx, const Settings& s, const std::string& code,
                   const std::string& verifier, const DeviceInfo& device);

// S256 of a PKCE verifier: base64url(SHA-256(verifier)) without padding.
std::string pkce_challenge(const std::string& verifier);

}  // namespace wendro::domain::auth
