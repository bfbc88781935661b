#pragma once
// What conversations need to know of the account scope (people, organisations, workspaces).
#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"

namespace wendro::domain::conversations {

// `other` is among the people `me` may see (shares an organisation or a workspace).
bool canSeePerson(Context& ctx, const std::string& me, const std::string& other);
// The user exists and is active.
bool personExists(Context& ctx, const std::string& userId);
// The user's role in the workspace (owner, admin, member, guest); nothing for non-members and
// guests whose access has ended.
std::optional<std::string> workspaceRole(Context& ctx, const std::string& workspaceId,
                                         const std::string& userId);
bool activeInWorkspace(Context& ctx, const std::string& workspaceId, const std::string& userId);
bool isWorkspaceGuest(Context& ctx, const std::string& workspaceId, const std::string& userId);
// The user's home organisation.
std::optional<std::string> primaryOrg(Context& ctx, const std::string& userId);
// The user's role in the organisation (owner, admin, member).
std::optional<std::string> orgRole(Context& ctx, const std::string& orgId,
                                   const std::string& userId);
// The home workspace of an organisation.
std::optional<std::string> orgHomeWorkspace(Context& ctx, const std::string& orgId);
std::string personName(Context& ctx, const std::string& userId);
// Names the outside company of a workspace it shares with one that has not joined yet.
void setCounterpart(Context& ctx, const std::string& workspaceId, const std::string& name);

}  // namespace wendro::domain::conversations
