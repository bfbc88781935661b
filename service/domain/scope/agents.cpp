/*
 * Manages an organisation's agent accounts: users rows with kind 'agent' and that organisation as
 * primary_org_id, each with at most one bearer token that is kept only as a hash. Creating an
 * agent also makes it an org member and announces the scope change to the org's members. Rotating
 * and disabling go through require_agent, which limits them to owners and admins and to agents of
 * that same organisation.
 */
#include "domain/common/ids.hpp"
#include "domain/scope/scope.hpp"

namespace wendro::domain::scope {

using nlohmann::json;

namespace {
// Adds the disabled flag and creation time to the person view of the user.
json agent_json(Context& ctx, const std::string& id) {
  auto j = person_json(ctx, id);
  auto r = ctx.db.query_one("SELECT disabled, created_at FROM users WHERE id = ?", {id});
  j["disabled"] = r->boolean(0);
  j["createdAt"] = iso8601(r->i64(1));
  return j;
}

std::string issue_agent_token(Context& ctx, const std::string& org_id,
                              const std::string& agent_id) {
  // Deleting first makes each new token replace the previous one, so rotating invalidates the old
  // token.
  ctx.db.exec("DELETE FROM agent_tokens WHERE agent_id = ?", {agent_id});
  // Only the hash is stored; the plain token reaches the caller once, in the response.
  std::string token = "wat_" + random_token(32);
  ctx.db.exec(
      "INSERT INTO agent_tokens (token_hash, agent_id, org_id, created_at) VALUES (?, ?, ?, ?)",
      {token_hash(token), agent_id, org_id, ctx.now()});
  return token;
}

void require_agent(Context& ctx, const std::string& org_id, const std::string& agent_id) {
  require_org_role(ctx, org_id, {"owner", "admin"});
  if (!ctx.db.query_one(
          "SELECT 1 FROM users WHERE id = ? AND kind = 'agent' AND primary_org_id = ?",
          {agent_id, org_id}))
    throw not_found();
}
}  // namespace

bool valid_agent_name(const std::string& name) {
  // An optional leading @ is skipped. The next character must be a letter, a digit or any
  // non-ASCII byte, and later ones may also be space, dot, underscore or hyphen: '@bot-1' passes,
  // '@' and '-bot' fail.
  size_t i = name.size() > 0 && name[0] == '@' ? 1 : 0;
  if (i >= name.size()) return false;
  auto letter_or_digit = [](unsigned char c) { return std::isalnum(c) || c >= 0x80; };
  if (!letter_or_digit(static_cast<unsigned char>(name[i]))) return false;
  for (++i; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (!letter_or_digit(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

json list_agents(Context& ctx, const std::string& org_id) {
  require_org_role(ctx, org_id, {"owner", "admin", "member"});
  json out = json::array();
  for (auto& r : ctx.db.query(
           "SELECT id FROM users WHERE kind = 'agent' AND primary_org_id = ? ORDER BY created_at",
           {org_id}))
    out.push_back(agent_json(ctx, r.str(0)));
  return {{"agents", out}};
}

json create_agent(Context& ctx, const std::string& org_id, const std::string& name,
                  const std::optional<std::string>& title) {
  const auto& me = ctx.me();
  require_org_role(ctx, org_id, {"owner", "admin"});
  std::string id = new_uuid();
  // The stored name drops a leading @.
  std::string clean = name[0] == '@' ? name.substr(1) : name;
  ctx.db.exec(
      "INSERT INTO users (id, email, name, kind, title, primary_org_id, created_by, created_at) "
      "VALUES (?, NULL, ?, 'agent', ?, ?, ?, ?)",
      {id, clean, title, org_id, me.user_id, ctx.now()});
  join_organization(ctx, org_id, id, "member");
  std::string token = issue_agent_token(ctx, org_id, id);
  std::vector<std::string> members;
  // The org members listed here are told that the scope changed.
  for (auto& r : ctx.db.query("SELECT user_id FROM org_members WHERE org_id = ?", {org_id}))
    members.push_back(r.str(0));
  announce_scope_changed(ctx, members);
  return {{"agent", agent_json(ctx, id)}, {"token", token}};
}

json rotate_agent_token(Context& ctx, const std::string& org_id, const std::string& agent_id) {
  require_agent(ctx, org_id, agent_id);
  return {{"token", issue_agent_token(ctx, org_id, agent_id)}};
}

void disable_agent(Context& ctx, const std::string& org_id, const std::string& agent_id) {
  require_agent(ctx, org_id, agent_id);
  ctx.db.exec("UPDATE users SET disabled = 1 WHERE id = ?", {agent_id});
  ctx.db.exec("DELETE FROM agent_tokens WHERE agent_id = ?", {agent_id});
}

}  // namespace wendro::domain::scope
