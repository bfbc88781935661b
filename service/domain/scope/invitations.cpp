#include "domain/common/ids.hpp"
#include "domain/scope/scope.hpp"

namespace wendro::domain::scope {

using nlohmann::json;

namespace {

constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

struct Invitation {
  std::string id, kind;
  std::optional<std::string> org_id, workspace_id, email;
  std::string role;
  json conversation_ids;
  std::string history;
  std::optional<int64_t> access_until;
  bool multi_use;
  std::string invited_by;
  int64_t expires_at;
  std::optional<int64_t> accepted_at, revoked_at;
  std::string lang;
  int64_t accepted_count;
};

constexpr const char* kColumns =
    "id, kind, org_id, workspace_id, email, role, conversation_ids, history, access_until, "
    "multi_use, invited_by, expires_at, accepted_at, revoked_at, lang, accepted_count";

Invitation from_row(const store::Row& r) {
  return {r.str(0),
          r.str(1),
          r.opt_str(2),
          r.opt_str(3),
          r.opt_str(4),
          r.str(5),
          json::parse(r.str(6)),
          r.str(7),
          r.opt_i64(8),
          r.boolean(9),
          r.str(10),
          r.i64(11),
          r.opt_i64(12),
          r.opt_i64(13),
          r.str(14),
          r.i64(15)};
}

std::optional<Invitation> by_token(Context& ctx, const std::string& token) {
  auto r =
      ctx.db.query_one(std::string("SELECT ") + kColumns + " FROM invitations WHERE token_hash = ?",
                       {token_hash(token)});
  if (!r) return std::nullopt;
  return from_row(*r);
}

bool valid(Context& ctx, const Invitation& inv) {
  return !inv.revoked_at && inv.expires_at > ctx.now() && (inv.multi_use || !inv.accepted_at);
}

// The scope's owner check: organisation invitations need an owner or admin of the
// organisation; workspace invitations an owner, admin or member of the workspace (guests
// cannot invite), and only owners and admins may invite admins.
void require_inviter(Context& ctx, const std::string& scope, const std::string& scope_id,
                     const std::string& role) {
  if (scope == "organizations") {
    require_org_role(ctx, scope_id, {"owner", "admin"});
  } else {
    auto mine = require_workspace_role(ctx, scope_id, {"owner", "admin", "member"});
    if (role == "admin" && mine == "member") throw forbidden();
  }
}

std::string name_of(Context& ctx, const std::string& user_id) {
  auto r = ctx.db.query_one("SELECT name FROM users WHERE id = ?", {user_id});
  return r ? r->str(0) : std::string();
}

json group_names(Context& ctx, const json& ids) {
  json out = json::array();
  for (const auto& id : ids) {
    auto r =
        ctx.db.query_one("SELECT name FROM conversations WHERE id = ?", {id.get<std::string>()});
    if (r && !r->is_null(0)) out.push_back(r->str(0));
  }
  return out;
}

json invitation_json(Context& ctx, const Invitation& inv) {
  return {{"id", inv.id},
          {"kind", inv.kind},
          {"email", inv.email ? json(*inv.email) : json(nullptr)},
          {"role", inv.role},
          {"conversationIds", inv.conversation_ids},
          {"history", inv.history},
          {"multiUse", inv.multi_use},
          {"invitedBy", inv.invited_by},
          {"expiresAt", iso8601(inv.expires_at)},
          {"accessUntil", inv.access_until ? json(iso8601(*inv.access_until)) : json(nullptr)},
          {"acceptedCount", inv.accepted_count},
          {"valid", valid(ctx, inv)}};
}

void mail_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer, const Invitation& inv,
                     const std::string& token) {
  if (!inv.email) return;
  std::string where =
      inv.workspace_id
          ? ctx.db.query_one("SELECT name FROM workspaces WHERE id = ?", {*inv.workspace_id})
                ->str(0)
          : organization_name(ctx, *inv.org_id);
  std::string link =
      inv.kind == "org" ? s.public_url + "/signup?org=" + token : s.public_url + "/invite/" + token;
  bool en = inv.lang == "en";
  mailer.send(
      {*inv.email,
       en ? name_of(ctx, inv.invited_by) + " invited you to " + where + " on wendro"
          : name_of(ctx, inv.invited_by) + " te invitó a " + where + " en wendro",
       (en ? "Open this link to join:\n\n" : "Abre este enlace para unirte:\n\n") + link + "\n"});
}

}  // namespace

json create_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer,
                       const InvitationInput& in) {
  const auto& me = ctx.me();
  require_inviter(ctx, in.scope, in.scope_id, in.role);
  Invitation inv;
  inv.id = new_uuid();
  inv.kind = in.scope == "organizations" ? "org" : "workspace";
  if (inv.kind == "org") {
    inv.org_id = in.scope_id;
    if (in.workspace_id) {
      auto w =
          ctx.db.query_one("SELECT owning_org_id FROM workspaces WHERE id = ?", {*in.workspace_id});
      if (!w || w->str(0) != in.scope_id) throw not_found();
      inv.workspace_id = in.workspace_id;
    }
  } else {
    inv.workspace_id = in.scope_id;
    inv.org_id =
        ctx.db.query_one("SELECT owning_org_id FROM workspaces WHERE id = ?", {in.scope_id})
            ->str(0);
  }
  // Only conversations the inviter belongs to can be handed out.
  for (const auto& c : in.conversation_ids) {
    if (!ctx.db.query_one(
            "SELECT 1 FROM conversation_members WHERE conversation_id = ? AND user_id = ?",
            {c, me.user_id}))
      throw not_found();
  }
  inv.email = in.email;
  inv.role = in.role;
  inv.conversation_ids = in.conversation_ids;
  inv.history = in.history;
  inv.access_until = in.role == "guest" ? in.access_until : std::nullopt;
  inv.multi_use = in.multi_use;
  inv.invited_by = me.user_id;
  inv.expires_at = ctx.now() + in.expires_in_days * kDay;
  inv.lang = in.lang;
  inv.accepted_count = 0;
  std::string token = random_token(24);
  ctx.db.exec(
      "INSERT INTO invitations (id, token_hash, kind, org_id, workspace_id, email, role, "
      "conversation_ids, history, access_until, lang, multi_use, invited_by, created_at, "
      "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {inv.id, token_hash(token), inv.kind, inv.org_id, inv.workspace_id, inv.email, inv.role,
       inv.conversation_ids.dump(), inv.history, inv.access_until, inv.lang, inv.multi_use,
       inv.invited_by, ctx.now(), inv.expires_at});
  mail_invitation(ctx, s, mailer, inv, token);
  json j = invitation_json(ctx, inv);
  j["token"] = token;
  j["link"] =
      inv.kind == "org" ? s.public_url + "/signup?org=" + token : s.public_url + "/invite/" + token;
  return j;
}

json list_invitations(Context& ctx, const std::string& scope, const std::string& scope_id) {
  require_inviter(ctx, scope, scope_id, "member");
  json out = json::array();
  const char* col = scope == "organizations" ? "org_id" : "workspace_id";
  const char* kind = scope == "organizations" ? "org" : "workspace";
  for (auto& r : ctx.db.query(std::string("SELECT ") + kColumns + " FROM invitations WHERE " + col +
                                  " = ? AND kind = ? AND revoked_at IS NULL AND expires_at > ? "
                                  "AND (multi_use = 1 OR accepted_at IS NULL) ORDER BY created_at",
                              {scope_id, kind, ctx.now()}))
    out.push_back(invitation_json(ctx, from_row(r)));
  return {{"invitations", out}};
}

namespace {
Invitation scoped(Context& ctx, const std::string& scope, const std::string& scope_id,
                  const std::string& invitation_id) {
  require_inviter(ctx, scope, scope_id, "member");
  const char* col = scope == "organizations" ? "org_id" : "workspace_id";
  const char* kind = scope == "organizations" ? "org" : "workspace";
  auto r = ctx.db.query_one(std::string("SELECT ") + kColumns +
                                " FROM invitations WHERE id = ? AND " + col + " = ? AND kind = ?",
                            {invitation_id, scope_id, kind});
  if (!r) throw not_found();
  return from_row(*r);
}
}  // namespace

json resend_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer,
                       const std::string& scope, const std::string& scope_id,
                       const std::string& invitation_id) {
  Invitation inv = scoped(ctx, scope, scope_id, invitation_id);
  if (!valid(ctx, inv)) throw failure("link_revoked", "Este enlace ya no sirve. Pide uno nuevo.");
  if (!inv.email) throw bad_request_at("email", "La invitación no tiene correo");
  // Only hashes are kept, so resending issues a fresh link; the earlier one stops working.
  std::string token = random_token(24);
  ctx.db.exec("UPDATE invitations SET token_hash = ? WHERE id = ?", {token_hash(token), inv.id});
  mail_invitation(ctx, s, mailer, inv, token);
  return {{"ok", true}};
}

void revoke_invitation(Context& ctx, const std::string& scope, const std::string& scope_id,
                       const std::string& invitation_id) {
  Invitation inv = scoped(ctx, scope, scope_id, invitation_id);
  ctx.db.exec("UPDATE invitations SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
              {ctx.now(), inv.id});
}

json preview_invitation(Context& ctx, const std::string& token) {
  auto inv = by_token(ctx, token);
  if (!inv) throw not_found();
  std::string inviter_org;
  if (auto r = ctx.db.query_one("SELECT o.name FROM users u JOIN organizations o ON o.id = "
                                "u.primary_org_id WHERE u.id = ?",
                                {inv->invited_by}))
    inviter_org = r->str(0);
  json ws = nullptr;
  if (inv->workspace_id)
    if (auto r = ctx.db.query_one("SELECT name FROM workspaces WHERE id = ?", {*inv->workspace_id}))
      ws = r->str(0);
  return {{"kind", inv->kind},
          {"valid", valid(ctx, *inv)},
          {"email", inv->email ? json(*inv->email) : json(nullptr)},
          {"role", inv->role},
          {"workspaceName", ws},
          {"groupNames", group_names(ctx, inv->conversation_ids)},
          {"invitedByName", name_of(ctx, inv->invited_by)},
          {"invitedByOrg", inviter_org.empty() ? json(nullptr) : json(inviter_org)},
          {"orgName", inv->org_id ? json(organization_name(ctx, *inv->org_id)) : json(nullptr)},
          {"multiUse", inv->multi_use}};
}

json preview_org_invitation(Context& ctx, const std::string& token) {
  auto inv = by_token(ctx, token);
  if (!inv || inv->kind != "org") throw not_found();
  return {{"orgName", organization_name(ctx, *inv->org_id)},
          {"valid", valid(ctx, *inv)},
          {"invitedByName", name_of(ctx, inv->invited_by)},
          {"groupNames", group_names(ctx, inv->conversation_ids)},
          {"email", inv->email ? json(*inv->email) : json(nullptr)}};
}

std::optional<std::string> org_of_valid_org_invitation(Context& ctx, const std::string& token,
                                                       const std::string& email) {
  auto inv = by_token(ctx, token);
  if (!inv || inv->kind != "org" || !valid(ctx, *inv)) return std::nullopt;
  if (inv->email && *inv->email != email) return std::nullopt;
  return inv->org_id;
}

namespace {
void mark_used(Context& ctx, const Invitation& inv) {
  ctx.db.exec(
      "UPDATE invitations SET accepted_at = COALESCE(accepted_at, ?), accepted_count = "
      "accepted_count + 1 WHERE id = ?",
      {ctx.now(), inv.id});
}
}  // namespace

void consume_org_invitation(Context& ctx, const std::string& token, const std::string& user_id) {
  auto inv = by_token(ctx, token);
  if (!inv) return;
  mark_used(ctx, *inv);
  if (inv->workspace_id)
    add_workspace_member(ctx, *inv->workspace_id, user_id, inv->role, std::nullopt);
}

json accept_invitation(Context& ctx, const std::string& token, const ConversationJoiner& join) {
  const auto& me = ctx.me();
  auto inv = by_token(ctx, token);
  if (!inv) throw not_found();
  if (!valid(ctx, *inv)) throw failure("link_revoked", "Este enlace ya no sirve. Pide uno nuevo.");
  auto email = ctx.db.query_one("SELECT email FROM users WHERE id = ?", {me.user_id});
  // An invitation addressed to one person is theirs only.
  if (inv->email && (!email || email->str(0) != *inv->email))
    throw forbidden("Esta invitación es para otra dirección de correo");
  std::optional<std::string> workspace = inv->workspace_id;
  if (inv->kind == "org") {
    join_organization(ctx, *inv->org_id, me.user_id, inv->role);
    if (!workspace)
      if (auto h = ctx.db.query_one(
              "SELECT id FROM workspaces WHERE owning_org_id = ? AND is_org_home = 1",
              {*inv->org_id}))
        workspace = h->str(0);
  }
  if (inv->workspace_id)
    add_workspace_member(
        ctx, *inv->workspace_id, me.user_id,
        inv->kind == "org" ? (inv->role == "admin" ? "admin" : "member") : inv->role,
        inv->access_until);
  json convs = json::array();
  for (const auto& c : inv->conversation_ids) {
    std::string cid = c.get<std::string>();
    if (join) join(ctx, cid, me.user_id, inv->invited_by, inv->history);
    convs.push_back(cid);
  }
  mark_used(ctx, *inv);
  announce_scope_changed(ctx, {me.user_id});
  return {{"conversationIds", convs},
          {"workspaceId", workspace ? json(*workspace) : json(nullptr)}};
}

}  // namespace wendro::domain::scope
