#pragma once
// Supervision for an organisation's owners and admins: the workspace groups where the
// organisation's people take part, members or not. Reading their messages goes through
// `requireOverseer` (access.hpp); nothing here lets an overseer write.
#include <nlohmann/json.hpp>
#include <string>

#include "domain/common/context.hpp"

namespace wendro::domain::conversations {

// {groups: [{conversationId, workspaceId, workspaceName, organizationIds, name, kind, iAmMember,
// myOrgMemberIds, memberCount, lastMessageAt}]}, newest activity first. `not_found` for a caller
// outside the organisation, `forbidden` for a member who is neither owner nor admin.
nlohmann::json oversight(Context& ctx, const std::string& orgId);

}  // namespace wendro::domain::conversations
