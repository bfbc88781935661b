#pragma once
// Routes of conversations: creation (/groups, /directs, /chats, /me/notes, workspace groups),
// members, archive, preferences and read marks.
#include "api/router.hpp"
#include "domain/auth/mailer.hpp"
#include "domain/common/services.hpp"

namespace wendro::api::conversations {

// `mailer` sends the invitations a new group may carry.
void register_routes(Router& router, domain::Services& services, domain::auth::Mailer& mailer);

}  // namespace wendro::api::conversations
