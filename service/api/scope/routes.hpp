#pragma once
// Routes of the account's scope: bootstrap, profile and personal settings, organisations,
// workspaces, agents and invitations.
#include "api/router.hpp"
#include "domain/auth/mailer.hpp"
#include "domain/common/services.hpp"
#include "domain/scope/scope.hpp"

namespace wendro::api::scope {

struct Hooks {
  // The `conversations` of Bootstrap (from the conversations area).
  domain::scope::ConversationLister conversations;
  // Adds a person to a conversation when they accept an invitation or an agent is created.
  domain::scope::ConversationJoiner join_conversation;
};

void register_routes(Router& router, domain::Services& services, domain::auth::Mailer& mailer,
                     Hooks hooks);

}  // namespace wendro::api::scope
