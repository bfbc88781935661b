#pragma once
// Routes of conversations: creation (/groups, /directs, /chats, /me/notes, workspace groups),
// members, archive, preferences and read marks.
#include "api/router.hpp"
#include "domain/common/services.hpp"

namespace wendro::api::conversations {

void register_routes(Router& router, domain::Services& services);

}  // namespace wendro::api::conversations
