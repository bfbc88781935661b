/*
 * Turns domain errors into JSON and maps error codes to HTTP statuses. Each shorthand fixes its
 * own status and code. failure() looks the status up by code, so codes such as sso_unavailable or
 * link_revoked carry their own status without a shorthand of their own.
 */
#include "domain/common/errors.hpp"

#include <map>

namespace wendro::domain {

// details is written as given, so it is null when the error was built without details.
nlohmann::json Error::to_json() const {
  return {{"code", code_}, {"message", message()}, {"details", details_}};
}

// The table is a function-local static, built on the first call only. Several codes share one
// status, for example 409 for conflict, view_once and domain_claimed.
int status_for_code(const std::string& code) {
  static const std::map<std::string, int> table = {
      {"bad_request", 400},
      {"unauthorized", 401},
      {"forbidden", 403},
      {"not_found", 404},
      {"conflict", 409},
      {"too_large", 413},
      {"rate_limited", 429},
      {"internal", 500},
      {"email_confirm_sent", 409},
      {"confirm_used", 409},
      {"confirm_expired", 410},
      {"domain_claimed", 409},
      {"sso_expired", 400},
      {"sso_state", 400},
      {"sso_cancelled", 400},
      {"sso_failed", 400},
      {"sso_unavailable", 503},
      {"sso_email_unverified", 400},
      {"sso_personal_account", 400},
      {"account_disabled", 403},
      {"link_revoked", 410},
      {"blocked_user", 403},
      {"view_once", 409},
      {"already_opened", 409},
      {"expired", 410},
      {"storage_unavailable", 503},
      {"unsupported_media_type", 415},
  };
  auto it = table.find(code);
  // A code that is not in the table answers 400: "sso_unavailable" gives 503, but an unlisted code
  // gives 400.
  return it == table.end() ? 400 : it->second;
}

Error bad_request(nlohmann::json details, std::string message) {
  return Error(400, "bad_request", std::move(message), std::move(details));
}
Error bad_request_at(const std::string& path, const std::string& message) {
  // details becomes a one-element array such as [{"path": "email", "message": "..."}], and the
  // default message of bad_request is used.
  return bad_request(nlohmann::json::array({{{"path", path}, {"message", message}}}));
}
Error unauthorized(std::string message) { return Error(401, "unauthorized", std::move(message)); }
Error forbidden(std::string message) { return Error(403, "forbidden", std::move(message)); }
Error not_found(std::string message) { return Error(404, "not_found", std::move(message)); }
Error conflict(std::string message) { return Error(409, "conflict", std::move(message)); }
Error too_large(std::string message) { return Error(413, "too_large", std::move(message)); }
Error rate_limited(std::string message) { return Error(429, "rate_limited", std::move(message)); }
Error internal(std::string message) { return Error(500, "internal", std::move(message)); }
// failure("expired", msg) answers 410 from the table; details default to null.
Error failure(const std::string& code, std::string message, nlohmann::json details) {
  return Error(status_for_code(code), code, std::move(message), std::move(details));
}

}  // namespace wendro::domain
