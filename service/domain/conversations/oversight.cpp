/*
 * Builds the supervision list for an organisation's owners and admins. It checks the caller's role
 * in org_members, then runs one query for live workspace groups, excluding side derivations, that
 * hold at least one member of the organisation. For each row it adds the workspace's organisation
 * ids, looked up once per workspace and kept in a map, and the organisation's own members in that
 * group. Rows keep the query order: newest activity first, with creation time standing in when
 * there are no messages.
 */
#include "domain/conversations/oversight.hpp"

#include <map>
#include <vector>

#include "domain/common/clock.hpp"
#include "domain/common/errors.hpp"

namespace wendro::domain::conversations {

using nlohmann::json;

// A caller outside the organisation gets not_found; a member whose role is neither owner nor admin
// gets forbidden.
json oversight(Context& ctx, const std::string& orgId) {
  const std::string& me = ctx.me().user_id;
  auto role = ctx.db.query_one("SELECT role FROM org_members WHERE org_id = ? AND user_id = ?",
                               {orgId, me});
  if (!role) throw not_found();
  if (role->str(0) != "owner" && role->str(0) != "admin") throw forbidden();

  // Every live workspace group with at least one current member from the organisation.
  auto rows = ctx.db.query(
      "SELECT c.id, c.workspace_id, w.name, c.name, c.kind, c.last_message_at, "
      "EXISTS (SELECT 1 FROM conversation_members x WHERE x.conversation_id = c.id AND "
      "x.user_id = ?), "
      "(SELECT COUNT(*) FROM conversation_members y WHERE y.conversation_id = c.id) "
      "FROM conversations c JOIN workspaces w ON w.id = c.workspace_id "
      "WHERE c.kind IN ('group', 'internal') AND c.archived_at IS NULL "
      "AND (c.derive_kind IS NULL OR c.derive_kind <> 'side') "
      "AND EXISTS (SELECT 1 FROM conversation_members cm JOIN org_members om "
      "ON om.user_id = cm.user_id WHERE cm.conversation_id = c.id AND om.org_id = ?) "
      "ORDER BY COALESCE(c.last_message_at, c.created_at) DESC, c.id",
      {me, orgId});

  // Groups in the same workspace share one workspace_orgs lookup, e.g. ten groups across two
  // workspaces cost two queries.
  std::map<std::string, json> orgsOfWorkspace;
  json groups = json::array();
  for (const auto& r : rows) {
    const std::string conversationId = r.str(0);
    const std::string workspaceId = r.str(1);
    auto orgs = orgsOfWorkspace.find(workspaceId);
    if (orgs == orgsOfWorkspace.end()) {
      json ids = json::array();
      for (const auto& o :
           ctx.db.query("SELECT org_id FROM workspace_orgs WHERE workspace_id = ? ORDER BY org_id",
                        {workspaceId}))
        ids.push_back(o.str(0));
      orgs = orgsOfWorkspace.emplace(workspaceId, std::move(ids)).first;
    }
    // Only this organisation's members, in join order; memberCount counts members of every
    // organisation.
    json mine = json::array();
    for (const auto& m :
         ctx.db.query("SELECT cm.user_id FROM conversation_members cm JOIN org_members om ON "
                      "om.user_id = cm.user_id AND om.org_id = ? WHERE cm.conversation_id = ? "
                      "ORDER BY cm.joined_at, cm.user_id",
                      {orgId, conversationId}))
      mine.push_back(m.str(0));
    // Null for a group that has no messages yet.
    const auto last = r.opt_i64(5);
    groups.push_back({{"conversationId", conversationId},
                      {"workspaceId", workspaceId},
                      {"workspaceName", r.str(2)},
                      {"organizationIds", orgs->second},
                      {"name", r.opt_str(3) ? json(*r.opt_str(3)) : json(nullptr)},
                      {"kind", r.str(4)},
                      {"iAmMember", r.boolean(6)},
                      {"myOrgMemberIds", std::move(mine)},
                      {"memberCount", r.i64(7)},
                      {"lastMessageAt", last ? json(iso8601(*last)) : json(nullptr)}});
  }
  return {{"groups", std::move(groups)}};
}

}  // namespace wendro::domain::conversations
