#pragma once
// Routes of personal reminders: list, create, done, snooze.
#include "api/router.hpp"
#include "domain/common/services.hpp"

namespace wendro::api::reminders {

void register_routes(Router& router, domain::Services& services);

}  // namespace wendro::api::reminders
