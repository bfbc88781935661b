#pragma once
// Routes of messages and the conversation event log, and the real-time `message.send` (with
// acknowledgement) and `typing` handlers.
#include "api/router.hpp"
#include "domain/common/realtime.hpp"
#include "domain/common/services.hpp"

namespace wendro::api::messages {

void register_routes(Router& router, domain::Services& services);
void register_realtime(domain::RealtimeHandlers& handlers, domain::Services& services);

}  // namespace wendro::api::messages
