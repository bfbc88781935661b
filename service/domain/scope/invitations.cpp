/*
 * Handles invitations to an organisation or a workspace. Creating one makes a random link token
 * and a short typed code, both stored only as hashes; invitations are then listed, resent and
 * revoked within their scope, previewed by token or code, and accepted. Rows are read through
 * kColumns into Invitation by from_row, whose argument order must match kColumns. Accepting joins
 * the organisation and/or workspace, hands out the listed conversations through the supplied
 * joiner, and records the use.
 */
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "domain/common/ids.hpp"
#include "domain/scope/scope.hpp"

namespace wendro::domain::scope {

using nlohmann::json;

namespace {

// One day in milliseconds, so expiry times here are in milliseconds.
constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

// In-memory copy of one invitations row; field order is the order in which from_row fills them,
// which matches kColumns.
struct Invitation {
  std::string id, kind;
  std::optional<std::string> org_id, workspace_id, email;
  std::string role;
  // JSON array of conversation id strings, stored as its dump.
  json conversation_ids;
  std::string history;
  std::optional<int64_t> access_until;
  bool multi_use;
  std::string invited_by;
  int64_t expires_at;
  std::optional<int64_t> accepted_at, revoked_at;
  std::string lang;
  // Grows by one on each use, so multi-use invitations can go above one.
  int64_t accepted_count;
  std::optional<std::string> email_status;
  std::optional<int64_t> email_sent_at;
  int64_t send_count = 0;
  int64_t created_at = 0;
};

constexpr const char* kColumns =
    "id, kind, org_id, workspace_id, email, role, conversation_ids, history, access_until, "
    "multi_use, invited_by, expires_at, accepted_at, revoked_at, lang, accepted_count, "
    "email_status, email_sent_at, send_count, created_at";

// Aggregate initialisation is positional, so reordering fields or columns swaps values.
// conversation_ids is parsed from its stored JSON text.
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
          r.i64(15),
          r.opt_str(16),
          r.opt_i64(17),
          r.i64(18),
          r.i64(19)};
}

// Short codes people can type: eight characters from an alphabet without look-alikes (no I, O,
// 0 or 1), shown as two groups of four. Stored only hashed, like tokens.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Eight draws from the 32-character alphabet through libsodium's uniform generator, with a hyphen
// before the fifth, in the form ABCD-EF23.
std::string new_code() {
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    code += kCodeAlphabet[randombytes_uniform(static_cast<uint32_t>(kCodeAlphabet.size()))];
  }
  return code;
}

// The code's canonical form (upper case, without separators), or empty when `text` is no code.
std::string normal_code(std::string_view text) {
  // Hyphens and spaces are skipped and letters upper-cased, so 'abcd ef23' and 'ABCD-EF23' both
  // give ABCDEF23. Any other character, or a length other than eight, yields empty.
  std::string out;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kCodeAlphabet.find(c) == std::string_view::npos) return {};
    out += c;
  }
  return out.size() == 8 ? out : std::string();
}

// An invitation by its link token or by its typed code.
std::optional<Invitation> by_token(Context& ctx, const std::string& token) {
  // The link token is tried first. Only when no token hash matches is the text read as a code, and
  // text that normalises to no code ends the search.
  auto r =
      ctx.db.query_one(std::string("SELECT ") + kColumns + " FROM invitations WHERE token_hash = ?",
                       {token_hash(token)});
  if (!r) {
    const std::string code = normal_code(token);
    if (code.empty()) return std::nullopt;
    r = ctx.db.query_one(
        std::string("SELECT ") + kColumns + " FROM invitations WHERE code_hash = ?",
        {token_hash(code)});
  }
  if (!r) return std::nullopt;
  return from_row(*r);
}

bool valid(Context& ctx, const Invitation& inv) {
  // expires_at equal to now already counts as expired, which agrees with the expired flag in
  // invitation_json.
  return !inv.revoked_at && inv.expires_at > ctx.now() && (inv.multi_use || !inv.accepted_at);
}

// The scope's owner check: organisation invitations need an owner or admin of the
// organisation; workspace invitations an owner, admin or member of the workspace (guests
// cannot invite), and only owners and admins may invite admins.
void require_inviter(Context& ctx, const std::string& scope, const std::string& scope_id,
                     const std::string& role) {
  // Any scope other than 'organizations' is treated as a workspace.
  if (scope == "organizations") {
    require_org_role(ctx, scope_id, {"owner", "admin"});
  } else {
    auto mine = require_workspace_role(ctx, scope_id, {"owner", "admin", "member"});
    if (role == "admin" && mine == "member") throw forbidden();
  }
}

std::string name_of(Context& ctx, const std::string& user_id) {
  auto r = ctx.db.query_one("SELECT name FROM users WHERE id = ?", {user_id});
  // Gives an empty name when the user row is gone.
  return r ? r->str(0) : std::string();
}

json group_names(Context& ctx, const json& ids) {
  json out = json::array();
  for (const auto& id : ids) {
    auto r =
        ctx.db.query_one("SELECT name FROM conversations WHERE id = ?", {id.get<std::string>()});
    // Conversations that no longer exist or have a null name are left out, so the result can be
    // shorter than ids.
    if (r && !r->is_null(0)) out.push_back(r->str(0));
  }
  return out;
}

// valid and expired are computed against the current time, and invitedByName costs one extra query
// per invitation.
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
          {"valid", valid(ctx, inv)},
          {"expired", inv.expires_at <= ctx.now()},
          {"invitedByName", name_of(ctx, inv.invited_by)},
          {"emailStatus", inv.email_status ? json(*inv.email_status) : json(nullptr)},
          {"emailSentAt", inv.email_sent_at ? json(iso8601(*inv.email_sent_at)) : json(nullptr)},
          {"sendCount", inv.send_count},
          {"createdAt", iso8601(inv.created_at)}};
}

// Mails the link to the invitation's address and records how that went; answers whether the
// mail went out (false without an address).
bool mail_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer, const Invitation& inv,
                     const std::string& token) {
  if (!inv.email) return false;
  // Invitations that carry a workspace name the workspace; the others name the organisation.
  std::string where =
      inv.workspace_id
          ? ctx.db.query_one("SELECT name FROM workspaces WHERE id = ?", {*inv.workspace_id})
                ->str(0)
          : organization_name(ctx, *inv.org_id);
  // Organisation invitations link to signup with the token as a query parameter, and others to the
  // invite page; create_invitation builds the same url.
  std::string link =
      inv.kind == "org" ? s.public_url + "/signup?org=" + token : s.public_url + "/invite/" + token;
  // Any lang other than 'en' gets the Spanish text.
  bool en = inv.lang == "en";
  const bool sent = mailer.send(
      {*inv.email,
       en ? name_of(ctx, inv.invited_by) + " invited you to " + where + " on wendro"
          : name_of(ctx, inv.invited_by) + " te invitó a " + where + " en wendro",
       (en ? "Open this link to join:\n\n" : "Abre este enlace para unirte:\n\n") + link + "\n"});
  // send_count grows on every attempt, failed ones included; email_sent_at moves only when the
  // mail went out.
  ctx.db.exec(
      "UPDATE invitations SET email_status = ?, email_sent_at = CASE WHEN ? THEN ? ELSE "
      "email_sent_at END, send_count = send_count + 1 WHERE id = ?",
      {sent ? "sent" : "failed", sent, ctx.now(), inv.id});
  return sent;
}

// Resending and revoking: whoever sent the invitation, or an owner or admin of its scope.
bool can_manage(Context& ctx, const Invitation& inv) {
  const std::string& me = ctx.me().user_id;
  // The sender may manage it even after losing their role in the scope.
  if (inv.invited_by == me) return true;
  if (inv.kind == "org") {
    auto r = ctx.db.query_one("SELECT role FROM org_members WHERE org_id = ? AND user_id = ?",
                              {*inv.org_id, me});
    return r && (r->str(0) == "owner" || r->str(0) == "admin");
  }
  auto r =
      ctx.db.query_one("SELECT role FROM workspace_members WHERE workspace_id = ? AND user_id = ?",
                       {*inv.workspace_id, me});
  return r && (r->str(0) == "owner" || r->str(0) == "admin");
}

}  // namespace

json create_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer,
                       const InvitationInput& in) {
  const auto& me = ctx.me();
  // The right to invite with this role is checked before anything is written.
  require_inviter(ctx, in.scope, in.scope_id, in.role);
  Invitation inv;
  inv.id = new_uuid();
  inv.kind = in.scope == "organizations" ? "org" : "workspace";
  if (inv.kind == "org") {
    inv.org_id = in.scope_id;
    // An organisation invitation may also name a workspace, which must belong to that
    // organisation; otherwise not_found hides it.
    if (in.workspace_id) {
      auto w =
          ctx.db.query_one("SELECT owning_org_id FROM workspaces WHERE id = ?", {*in.workspace_id});
      if (!w || w->str(0) != in.scope_id) throw not_found();
      inv.workspace_id = in.workspace_id;
    }
  } else {
    inv.workspace_id = in.scope_id;
    // Workspace invitations also record the workspace's owning organisation, which the preview
    // shows as orgName.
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
  // access_until applies only to guests and is dropped for any other role.
  inv.access_until = in.role == "guest" ? in.access_until : std::nullopt;
  inv.multi_use = in.multi_use;
  inv.invited_by = me.user_id;
  // expires_in_days of 7 gives now + 7 * 86,400,000 ms.
  inv.expires_at = ctx.now() + in.expires_in_days * kDay;
  inv.lang = in.lang;
  inv.accepted_count = 0;
  inv.created_at = ctx.now();
  // The plain token is kept only for the mail and the response; the row stores its hash.
  std::string token = random_token(24);
  // Codes are short: draw again on the rare clash with a live one.
  std::string code = new_code();
  // The check covers every stored code hash, including revoked and expired invitations.
  while (ctx.db.query_one("SELECT 1 FROM invitations WHERE code_hash = ?",
                          {token_hash(normal_code(code))}))
    code = new_code();
  // The email status fields are written by mail_invitation right after this insert.
  ctx.db.exec(
      "INSERT INTO invitations (id, token_hash, code_hash, kind, org_id, workspace_id, email, "
      "role, "
      "conversation_ids, history, access_until, lang, multi_use, invited_by, created_at, "
      "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {inv.id, token_hash(token), token_hash(normal_code(code)), inv.kind, inv.org_id,
       inv.workspace_id, inv.email, inv.role, inv.conversation_ids.dump(), inv.history,
       inv.access_until, inv.lang, inv.multi_use, inv.invited_by, inv.created_at, inv.expires_at});
  const bool sent = mail_invitation(ctx, s, mailer, inv, token);
  // The in-memory copy is set to match what mail_invitation wrote, so the response shows it
  // without rereading the row.
  if (inv.email) {
    inv.email_status = sent ? "sent" : "failed";
    if (sent) inv.email_sent_at = ctx.now();
    inv.send_count = 1;
  }
  json j = invitation_json(ctx, inv);
  // Token and code are returned only here; afterwards only their hashes exist.
  j["token"] = token;
  j["code"] = code;
  j["url"] =
      inv.kind == "org" ? s.public_url + "/signup?org=" + token : s.public_url + "/invite/" + token;
  // link repeats url under a second key.
  j["link"] = j["url"];
  j["emailSent"] = sent;
  // The creator is the sender, so can_manage would answer true.
  j["canManage"] = true;
  return j;
}

json list_invitations(Context& ctx, const std::string& scope, const std::string& scope_id) {
  // Passing role member checks only the right to invite at all.
  require_inviter(ctx, scope, scope_id, "member");
  json out = json::array();
  // The column and kind come from two fixed strings, never from the scope text itself.
  const char* col = scope == "organizations" ? "org_id" : "workspace_id";
  const char* kind = scope == "organizations" ? "org" : "workspace";
  // Revoked invitations and used-up single-use invitations are left out, but expired ones are
  // listed with expired true.
  for (auto& r : ctx.db.query(std::string("SELECT ") + kColumns + " FROM invitations WHERE " + col +
                                  " = ? AND kind = ? AND revoked_at IS NULL "
                                  "AND (multi_use = 1 OR accepted_at IS NULL) ORDER BY created_at",
                              {scope_id, kind})) {
    const Invitation inv = from_row(r);
    json j = invitation_json(ctx, inv);
    j["canManage"] = can_manage(ctx, inv);
    out.push_back(std::move(j));
  }
  return {{"invitations", out}};
}

namespace {
// Loads an invitation only if it belongs to the given scope and kind, so an id from another scope
// is not_found; then it requires can_manage.
Invitation scoped(Context& ctx, const std::string& scope, const std::string& scope_id,
                  const std::string& invitation_id) {
  require_inviter(ctx, scope, scope_id, "member");
  const char* col = scope == "organizations" ? "org_id" : "workspace_id";
  const char* kind = scope == "organizations" ? "org" : "workspace";
  auto r = ctx.db.query_one(std::string("SELECT ") + kColumns +
                                " FROM invitations WHERE id = ? AND " + col + " = ? AND kind = ?",
                            {invitation_id, scope_id, kind});
  if (!r) throw not_found();
  Invitation inv = from_row(*r);
  if (!can_manage(ctx, inv)) throw forbidden();
  return inv;
}
}  // namespace

json resend_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer,
                       const std::string& scope, const std::string& scope_id,
                       const std::string& invitation_id) {
  Invitation inv = scoped(ctx, scope, scope_id, invitation_id);
  // A single-use invitation that was already accepted cannot be resent, but a multi-use one can.
  if (inv.revoked_at || (!inv.multi_use && inv.accepted_at))
    throw failure("link_revoked", "Este enlace ya no sirve. Pide uno nuevo.");
  if (!inv.email) throw bad_request_at("email", "La invitación no tiene correo");
  // Resending an expired invitation renews it for as long as it first ran.
  if (inv.expires_at <= ctx.now()) {
    // Renewal keeps the original lifetime, with a floor of one day: an invitation created with a
    // 7-day span gets 7 more days from now.
    inv.expires_at = ctx.now() + std::max<int64_t>(kDay, inv.expires_at - inv.created_at);
    ctx.db.exec("UPDATE invitations SET expires_at = ? WHERE id = ?", {inv.expires_at, inv.id});
  }
  // Only hashes are kept, so resending issues a fresh link; the earlier one stops working.
  std::string token = random_token(24);
  ctx.db.exec("UPDATE invitations SET token_hash = ? WHERE id = ?", {token_hash(token), inv.id});
  const bool sent = mail_invitation(ctx, s, mailer, inv, token);
  return {{"ok", true}, {"emailSent", sent}};
}

void revoke_invitation(Context& ctx, const std::string& scope, const std::string& scope_id,
                       const std::string& invitation_id) {
  Invitation inv = scoped(ctx, scope, scope_id, invitation_id);
  // The revoked_at IS NULL condition keeps the first revocation time when an invitation is revoked
  // twice.
  ctx.db.exec("UPDATE invitations SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
              {ctx.now(), inv.id});
}

json preview_invitation(Context& ctx, const std::string& token) {
  // Needs no caller identity, and it reports valid instead of rejecting unusable invitations.
  auto inv = by_token(ctx, token);
  if (!inv) throw not_found();
  std::string inviter_org;
  // Name of the inviter's primary organisation; the result holds null when there is none.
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
  // Workspace invitations are not_found here.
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
  // Only a usable organisation invitation yields its org, and one addressed to an email must match
  // it exactly, case included.
  if (!inv || inv->kind != "org" || !valid(ctx, *inv)) return std::nullopt;
  if (inv->email && *inv->email != email) return std::nullopt;
  return inv->org_id;
}

namespace {
// COALESCE keeps the first acceptance time, while accepted_count counts every use.
void mark_used(Context& ctx, const Invitation& inv) {
  ctx.db.exec(
      "UPDATE invitations SET accepted_at = COALESCE(accepted_at, ?), accepted_count = "
      "accepted_count + 1 WHERE id = ?",
      {ctx.now(), inv.id});
}
}  // namespace

void consume_org_invitation(Context& ctx, const std::string& token, const std::string& user_id) {
  // Unlike accept, this does not check validity and ignores an unknown token. It records one use
  // and, when the invitation names a workspace, adds the user with the invitation's role and no
  // access limit.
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
  // A known but unusable invitation gets link_revoked rather than not_found.
  if (!valid(ctx, *inv)) throw failure("link_revoked", "Este enlace ya no sirve. Pide uno nuevo.");
  auto email = ctx.db.query_one("SELECT email FROM users WHERE id = ?", {me.user_id});
  // An invitation addressed to one person is theirs only.
  if (inv->email && (!email || email->str(0) != *inv->email))
    throw forbidden("Esta invitación es para otra dirección de correo");
  std::optional<std::string> workspace = inv->workspace_id;
  if (inv->kind == "org") {
    join_organization(ctx, *inv->org_id, me.user_id, inv->role);
    // Without a named workspace, the organisation's home workspace is reported back but is not
    // joined here.
    if (!workspace)
      if (auto h = ctx.db.query_one(
              "SELECT id FROM workspaces WHERE owning_org_id = ? AND is_org_home = 1",
              {*inv->org_id}))
        workspace = h->str(0);
  }
  // Organisation invitations give workspace role admin only to admins and member to everyone else;
  // workspace invitations pass their own role and the guest access limit.
  if (inv->workspace_id)
    add_workspace_member(
        ctx, *inv->workspace_id, me.user_id,
        inv->kind == "org" ? (inv->role == "admin" ? "admin" : "member") : inv->role,
        inv->access_until);
  json convs = json::array();
  for (const auto& c : inv->conversation_ids) {
    std::string cid = c.get<std::string>();
    // Without a joiner the conversation ids are still returned, but nothing is joined.
    if (join) join(ctx, cid, me.user_id, inv->invited_by, inv->history);
    convs.push_back(cid);
  }
  // An exception earlier in accept skips this step, so no use is recorded.
  mark_used(ctx, *inv);
  announce_scope_changed(ctx, {me.user_id});
  return {{"conversationIds", convs},
          {"workspaceId", workspace ? json(*workspace) : json(nullptr)}};
}

}  // namespace wendro::domain::scope
