#pragma once
// Routes of sign-up, log-in, refresh, log-out, single sign-on and sessions.
#include "api/router.hpp"
#include "domain/auth/mailer.hpp"
#include "domain/common/services.hpp"

namespace wendro::api::auth {

// The cookie that carries the web edition's refresh token.
inline constexpr const char* kRefreshCookie = "wendro_rt";

void register_routes(Router& router, domain::Services& services, domain::auth::Mailer& mailer);

}  // namespace wendro::api::auth
