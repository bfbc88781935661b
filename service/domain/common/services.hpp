#pragma once
// The long-lived parts every area is assembled with. app/ builds one Services and hands it to
// each area's registration function:
//   api::<area>::register_routes(Router&, Services&)        HTTP routes
//   domain::<area>::migrations()                             schema changes (own version range)
//   domain::<area>::register_realtime(RealtimeHandlers&, Services&)  client events, if any
#include "domain/common/clock.hpp"
#include "domain/common/notifier.hpp"
#include "domain/common/realtime.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace wendro::domain {

struct Settings {
  std::filesystem::path data_dir;
  // Where people reach the service (links in mails), e.g. "https://127.0.0.1:8443".
  std::string public_url;
  int64_t access_ttl_ms = 15 * 60 * 1000;
  int64_t refresh_ttl_ms = 60LL * 24 * 60 * 60 * 1000;
  int64_t confirm_ttl_ms = 48LL * 60 * 60 * 1000;
  bool require_email_confirmation = false;
  // Log-in attempt limits: failures allowed per window, per address and per client.
  int login_failures_per_address = 5;
  int login_failures_per_client = 20;
  int64_t login_window_ms = 15 * 60 * 1000;
  // Outgoing mail: always written to DATA/mail-spool; also sent over SMTP when a host is set.
  std::string smtp_host;
  int smtp_port = 25;
  std::string mail_from = "wendro <no-reply@wendro.local>";
  // Single sign-on (OpenID Connect, authorisation code with PKCE). Unset issuer: unavailable.
  std::string sso_issuer;  // e.g. "https://accounts.example.com"
  std::string sso_authorize_url;
  std::string sso_token_url;
  std::string sso_userinfo_url;
  std::string sso_client_id;
  std::string sso_client_secret;
  // Newest desktop version announced by /app-version, and where each platform downloads it
  // (empty: no download address is announced).
  std::string app_version = "0.3.20";
  std::string app_url_mac;
  std::string app_url_windows;
  // The language model that drafts thread results (a chat-completions endpoint); empty: none.
  std::string summary_model_url;
  std::string summary_model_key;  // sent as a bearer token; never logged
  std::string summary_model;
};

struct Services {
  store::Store& store;
  const Clock& clock;
  Notifier& notifier;
  RealtimeHandlers& realtime;
  const Settings& settings;
};

}  // namespace wendro::domain
