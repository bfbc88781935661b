/*
 * Answers the account-scope questions that conversation code asks, each with a single query on
 * users, workspace_members, org_members or workspaces, plus one write that sets a workspace's
 * counterpart name. workspaceRole underlies activeInWorkspace and isWorkspaceGuest, so all three
 * treat a guest whose guest_until has passed as not a member.
 */
#include "domain/conversations/scope_view.hpp"

#include "domain/scope/scope.hpp"

namespace wendro::domain::conversations {

// Guests whose access ended count as gone from the workspace.
static constexpr const char* kActiveMember =
    "SELECT role FROM workspace_members WHERE workspace_id = ? AND user_id = ? AND "
    "(guest_until IS NULL OR guest_until > ?)";

// True as soon as a users row with this id is found; no other column is read.
bool personExists(Context& ctx, const std::string& userId) {
  return ctx.db.query_one("SELECT 1 FROM users WHERE id = ?", {userId}).has_value();
}

bool canSeePerson(Context& ctx, const std::string& me, const std::string& other) {
  // A person can always see themself, so scope::can_see_person is only asked about other people.
  return me == other || scope::can_see_person(ctx, me, other);
}

std::optional<std::string> workspaceRole(Context& ctx, const std::string& workspaceId,
                                         const std::string& userId) {
  // ctx.now() is the cut-off and the test is guest_until > now, so access that ends exactly now
  // already counts as ended.
  auto r = ctx.db.query_one(kActiveMember, {workspaceId, userId, ctx.now()});
  if (!r) return std::nullopt;
  return r->str(0);
}

bool activeInWorkspace(Context& ctx, const std::string& workspaceId, const std::string& userId) {
  return workspaceRole(ctx, workspaceId, userId).has_value();
}

bool isWorkspaceGuest(Context& ctx, const std::string& workspaceId, const std::string& userId) {
  // Comparing the optional with "guest" is false for nullopt, so a non-member or a guest whose
  // access has ended is not reported as a guest.
  return workspaceRole(ctx, workspaceId, userId) == "guest";
}

std::optional<std::string> primaryOrg(Context& ctx, const std::string& userId) {
  auto r = ctx.db.query_one("SELECT primary_org_id FROM users WHERE id = ?", {userId});
  if (!r) return std::nullopt;
  // An unknown user and a user whose primary_org_id is null both answer nullopt.
  return r->opt_str(0);
}

std::optional<std::string> orgRole(Context& ctx, const std::string& orgId,
                                   const std::string& userId) {
  auto r = ctx.db.query_one("SELECT role FROM org_members WHERE org_id = ? AND user_id = ?",
                            {orgId, userId});
  if (!r) return std::nullopt;
  return r->str(0);
}

std::optional<std::string> orgHomeWorkspace(Context& ctx, const std::string& orgId) {
  // LIMIT 1 keeps a single row even if several workspaces of the organisation are flagged as home.
  auto r = ctx.db.query_one(
      "SELECT id FROM workspaces WHERE owning_org_id = ? AND is_org_home = 1 LIMIT 1", {orgId});
  if (!r) return std::nullopt;
  return r->str(0);
}

std::string personName(Context& ctx, const std::string& userId) {
  auto r = ctx.db.query_one("SELECT name FROM users WHERE id = ?", {userId});
  // An unknown user yields an empty name rather than an error.
  return r ? r->str(0) : std::string();
}

void setCounterpart(Context& ctx, const std::string& workspaceId, const std::string& name) {
  ctx.db.exec("UPDATE workspaces SET counterpart_name = ? WHERE id = ?", {name, workspaceId});
}

}  // namespace wendro::domain::conversations
