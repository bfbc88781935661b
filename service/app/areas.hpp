#pragma once
// The one place that lists every area of the service: its migrations, routes and real-time
// handlers. Adding an area means adding it here.
#include "api/router.hpp"
#include "domain/auth/mailer.hpp"
#include "domain/common/services.hpp"
#include "store/store.hpp"

#include <vector>

namespace wendro::app {

std::vector<store::Migration> collect_migrations();
void register_all_routes(api::Router& router, domain::Services& services,
                         domain::auth::Mailer& mailer);
void register_all_realtime(domain::RealtimeHandlers& handlers, domain::Services& services);
// Work that falls due with time (reminders going off). The service runs it every few seconds in
// a transaction of its own, without a caller.
void run_due_work(domain::Context& ctx);

}  // namespace wendro::app
