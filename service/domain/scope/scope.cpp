/*
 * Implements organisations, workspaces, memberships and people lookups over ctx.db, and assembles
 * the account's working set. Writes run as a chain: create_organization inserts the organisation,
 * its home workspace and their link row, then join_organization adds the owner, which calls
 * add_workspace_member for that home workspace. A workspace membership counts only while it is
 * active, meaning guest_until is null or later than ctx.now(); the shared kActive fragment applies
 * that test. Role checks run through require_org_role and require_workspace_role. Changes that
 * alter what people see end with announce_scope_changed.
 */
#include "domain/scope/scope.hpp"

#include "domain/common/ids.hpp"

#include <algorithm>
#include <set>

namespace wendro::domain::scope {

using nlohmann::json;

namespace {

// Maps a nullable text column to JSON null or a string, so optional fields keep their key with a
// null value instead of being dropped.
json opt(const store::Row& r, size_t i) { return r.is_null(i) ? json(nullptr) : json(r.str(i)); }
// Same as opt, but formats the integer timestamp with iso8601.
json opt_time(const store::Row& r, size_t i) {
  return r.is_null(i) ? json(nullptr) : json(iso8601(r.i64(i)));
}

// Badge text: the initials of the first two words (or the first two letters).
std::string mark_for(const std::string& name) {
  // Splits on single spaces only, and skips empty pieces, so leading, trailing or repeated spaces
  // never produce an empty word. Other whitespace stays inside words.
  std::vector<std::string> words;
  std::string cur;
  for (char c : name) {
    if (c == ' ') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  // Takes the whole UTF-8 sequence from the lead byte's range: 0xF0 and up gives 4 bytes, 0xE0
  // gives 3, 0xC0 gives 2. This keeps a multibyte letter from being cut in half. Callers only pass
  // non-empty words, so reading w[0] is in bounds.
  auto first_char = [](const std::string& w) {
    size_t n = 1;
    auto c = static_cast<unsigned char>(w[0]);
    if (c >= 0xF0)
      n = 4;
    else if (c >= 0xE0)
      n = 3;
    else if (c >= 0xC0)
      n = 2;
    // substr clamps at the end of the string, so a truncated sequence yields what is there.
    return w.substr(0, n);
  };
  std::string m;
  // Two or more words give one initial from each of the first two. For example, "acme labs"
  // becomes "al" and then "AL". A single word "Zeta" gives "Z" plus the first character of "eta",
  // which ends as "ZE".
  if (words.size() >= 2) {
    m = first_char(words[0]) + first_char(words[1]);
  } else if (!words.empty()) {
    m = first_char(words[0]);
    std::string rest = words[0].substr(m.size());
    if (!rest.empty()) m += first_char(rest);
  }
  // Uppercases ASCII letters only. Bytes of multibyte characters are left as they are.
  for (auto& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // An empty or all-space name has no words, so the badge falls back to "?".
  return m.empty() ? "?" : m;
}

// Picks a background and foreground pair from the id with a 31-multiplier rolling hash. The
// unsigned arithmetic wraps, and the result is reduced modulo the 8 entries. For example, id "a"
// hashes to 97, and 97 % 8 = 1 selects the second pair. The same id always gets the same colours.
std::pair<std::string, std::string> colors_for(const std::string& id) {
  static const std::vector<std::pair<std::string, std::string>> palette = {
      {"#1f6feb", "#ffffff"}, {"#8250df", "#ffffff"}, {"#bf3989", "#ffffff"},
      {"#cf222e", "#ffffff"}, {"#bc4c00", "#ffffff"}, {"#4d2d00", "#fff8c5"},
      {"#116329", "#ffffff"}, {"#0a3069", "#ddf4ff"}};
  unsigned h = 0;
  for (char c : id) h = h * 31 + static_cast<unsigned char>(c);
  return palette[h % palette.size()];
}

// Needs the membership alias wm and consumes one bound parameter, the current time. Callers must
// bind ctx.now() after every placeholder that comes before this fragment in the statement.
constexpr const char* kActive = "(wm.guest_until IS NULL OR wm.guest_until > ?)";

}  // namespace

// ---- organisations -------------------------------------------------------------------------

std::string create_organization(Context& ctx, const std::string& name, const std::string& owner_id,
                                const std::optional<std::string>& verified_domain) {
  // The colours derive from the new id, while the badge derives from the name.
  std::string id = new_uuid();
  auto [bg, fg] = colors_for(id);
  ctx.db.exec(
      "INSERT INTO organizations (id, name, mark, color_bg, color_fg, verified_domain, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, name, mark_for(name), bg, fg, verified_domain, ctx.now()});
  // The home workspace takes the organisation's name and is flagged is_org_home = 1.
  // join_organization finds it by that flag.
  std::string ws = new_uuid();
  ctx.db.exec(
      "INSERT INTO workspaces (id, name, owning_org_id, is_org_home, created_at) VALUES (?, ?, ?, "
      "1, ?)",
      {ws, name, id, ctx.now()});
  ctx.db.exec("INSERT INTO workspace_orgs (workspace_id, org_id) VALUES (?, ?)", {ws, id});
  // Must run after the home workspace exists, because join_organization looks it up to add the
  // owner there as well.
  join_organization(ctx, id, owner_id, "owner");
  return id;
}

void join_organization(Context& ctx, const std::string& org_id, const std::string& user_id,
                       const std::string& role) {
  // DO NOTHING keeps an existing member's role, so joining again never changes it.
  ctx.db.exec(
      "INSERT INTO org_members (org_id, user_id, role, joined_at) VALUES (?, ?, ?, ?) ON CONFLICT "
      "(org_id, user_id) DO NOTHING",
      {org_id, user_id, role, ctx.now()});
  // The primary organisation is set only when the person has none yet. A later organisation never
  // replaces the first.
  ctx.db.exec("UPDATE users SET primary_org_id = ? WHERE id = ? AND primary_org_id IS NULL",
              {org_id, user_id});
  // If there is no home workspace, the person joins only the organisation.
  auto home = ctx.db.query_one(
      "SELECT id FROM workspaces WHERE owning_org_id = ? AND is_org_home = 1", {org_id});
  if (home) add_workspace_member(ctx, home->str(0), user_id, role, std::nullopt);
}

std::optional<DomainOrg> organization_for_email(Context& ctx, const std::string& email) {
  // Everything after the first '@' is used as the domain. For example, "ana@x@y" looks up "x@y".
  // Text without '@' finds nothing.
  auto at = email.find('@');
  if (at == std::string::npos) return std::nullopt;
  auto r =
      ctx.db.query_one("SELECT id, name, join_policy FROM organizations WHERE verified_domain = ?",
                       {email.substr(at + 1)});
  if (!r) return std::nullopt;
  return DomainOrg{r->str(0), r->str(1), r->str(2)};
}

// An unknown id returns an empty string rather than throwing.
std::string organization_name(Context& ctx, const std::string& org_id) {
  auto r = ctx.db.query_one("SELECT name FROM organizations WHERE id = ?", {org_id});
  return r ? r->str(0) : std::string();
}

json organization_json(Context& ctx, const std::string& org_id, const std::string& viewer) {
  // The LEFT JOIN keeps the organisation row for a viewer who is not a member, and myRole then
  // comes back null. not_found is thrown only when the organisation itself is missing.
  auto r = ctx.db.query_one(
      "SELECT o.id, o.name, o.mark, o.color_bg, o.color_fg, o.verified_domain, o.join_policy, "
      "o.reaction_actions, m.role FROM organizations o LEFT JOIN org_members m ON m.org_id = o.id "
      "AND m.user_id = ? WHERE o.id = ?",
      {viewer, org_id});
  if (!r) throw not_found();
  return {{"id", r->str(0)},
          {"name", r->str(1)},
          {"myRole", opt(*r, 8)},
          {"mark", r->str(2)},
          {"colorBg", r->str(3)},
          {"colorFg", r->str(4)},
          {"verifiedDomain", opt(*r, 5)},
          {"joinPolicy", r->str(6)},
          {"reactionActions", r->boolean(7)}};
}

// A caller with no membership row gets not_found, so an outsider cannot tell the organisation
// exists. A member whose role is not listed gets forbidden. On success the caller's role is
// returned.
std::string require_org_role(Context& ctx, const std::string& org_id,
                             const std::vector<std::string>& roles) {
  const auto& me = ctx.me();
  auto r = ctx.db.query_one("SELECT role FROM org_members WHERE org_id = ? AND user_id = ?",
                            {org_id, me.user_id});
  if (!r) throw not_found();
  if (std::find(roles.begin(), roles.end(), r->str(0)) == roles.end()) throw forbidden();
  return r->str(0);
}

// Because of kActive, a guest whose guest_until has passed is treated as a non-member and gets
// not_found, not forbidden.
std::string require_workspace_role(Context& ctx, const std::string& workspace_id,
                                   const std::vector<std::string>& roles) {
  const auto& me = ctx.me();
  auto r = ctx.db.query_one(std::string("SELECT wm.role FROM workspace_members wm WHERE "
                                        "wm.workspace_id = ? AND wm.user_id = ? AND ") +
                                kActive,
                            {workspace_id, me.user_id, ctx.now()});
  if (!r) throw not_found();
  if (std::find(roles.begin(), roles.end(), r->str(0)) == roles.end()) throw forbidden();
  return r->str(0);
}

namespace {
std::vector<std::string> org_member_ids(Context& ctx, const std::string& org_id) {
  std::vector<std::string> out;
  for (auto& r : ctx.db.query("SELECT user_id FROM org_members WHERE org_id = ?", {org_id}))
    out.push_back(r.str(0));
  return out;
}
}  // namespace

// The policy text is stored as given, with no check of its value here. Every current member is
// notified, the caller included, before the reply is built.
json set_join_policy(Context& ctx, const std::string& org_id, const std::string& policy) {
  require_org_role(ctx, org_id, {"owner", "admin"});
  ctx.db.exec("UPDATE organizations SET join_policy = ? WHERE id = ?", {policy, org_id});
  announce_scope_changed(ctx, org_member_ids(ctx, org_id));
  return organization_json(ctx, org_id, ctx.me().user_id);
}

// Stores the flag as 0 or 1. organization_json reads it back as a boolean.
json set_reaction_actions(Context& ctx, const std::string& org_id, bool on) {
  require_org_role(ctx, org_id, {"owner", "admin"});
  ctx.db.exec("UPDATE organizations SET reaction_actions = ? WHERE id = ?", {on, org_id});
  announce_scope_changed(ctx, org_member_ids(ctx, org_id));
  return organization_json(ctx, org_id, ctx.me().user_id);
}

// ---- workspaces ----------------------------------------------------------------------------

void add_workspace_member(Context& ctx, const std::string& workspace_id, const std::string& user_id,
                          const std::string& role, std::optional<int64_t> guest_until) {
  // On re-adding, a guest is promoted to the new role, but an existing non-guest keeps their role.
  // guest_until follows the incoming role: it is kept when that role is 'guest' and cleared
  // otherwise. For example, a guest re-added as 'member' becomes a member with guest_until NULL.
  // guest_until is bound only for guests, so other roles never carry an expiry.
  ctx.db.exec(
      "INSERT INTO workspace_members (workspace_id, user_id, role, guest_until, joined_at) VALUES "
      "(?, ?, ?, ?, ?) ON CONFLICT (workspace_id, user_id) DO UPDATE SET role = CASE WHEN "
      "workspace_members.role = 'guest' THEN excluded.role ELSE workspace_members.role END, "
      "guest_until = CASE WHEN excluded.role = 'guest' THEN excluded.guest_until ELSE NULL END",
      {workspace_id, user_id, role, role == "guest" ? guest_until : std::nullopt, ctx.now()});
  // The person's organisation takes part in the space unless they come as a guest.
  if (role != "guest") {
    // A user with no primary organisation adds no organisation link. ON CONFLICT DO NOTHING covers
    // the case where the organisation already takes part.
    auto org = ctx.db.query_one("SELECT primary_org_id FROM users WHERE id = ?", {user_id});
    if (org && !org->is_null(0))
      ctx.db.exec(
          "INSERT INTO workspace_orgs (workspace_id, org_id) VALUES (?, ?) ON CONFLICT DO NOTHING",
          {workspace_id, org->str(0)});
  }
}

json create_workspace(Context& ctx, const WorkspaceInput& in) {
  const auto& me = ctx.me();
  std::string org_id;
  // With an explicit orgId the caller must belong to that organisation in any listed role.
  // Otherwise the caller's primary organisation is used, and a caller without one gets bad_request
  // on orgId.
  if (in.org_id) {
    require_org_role(ctx, *in.org_id, {"owner", "admin", "member"});
    org_id = *in.org_id;
  } else {
    auto r = ctx.db.query_one(
        "SELECT primary_org_id FROM users WHERE id = ? AND primary_org_id IS NOT NULL",
        {me.user_id});
    if (!r) throw bad_request_at("orgId", "Necesitas una empresa para crear un espacio de trabajo");
    org_id = r->str(0);
  }
  std::string id = new_uuid();
  ctx.db.exec(
      "INSERT INTO workspaces (id, name, department, glyph, owning_org_id, is_org_home, "
      "created_at) VALUES (?, ?, ?, ?, ?, 0, ?)",
      {id, in.name, in.department, in.glyph, org_id, ctx.now()});
  // The owning organisation is linked first. The creator's own primary organisation may then be
  // linked too, by add_workspace_member, if it is a different one.
  ctx.db.exec("INSERT INTO workspace_orgs (workspace_id, org_id) VALUES (?, ?)", {id, org_id});
  add_workspace_member(ctx, id, me.user_id, "owner", std::nullopt);
  // Only the creator is told, since they are the only member so far.
  announce_scope_changed(ctx, {me.user_id});
  return workspace_json(ctx, id, me.user_id);
}

json workspace_json(Context& ctx, const std::string& workspace_id, const std::string& viewer) {
  // The inner join with kActive means the viewer must be an active member, or the call throws
  // not_found. Parameters bind in the order viewer, workspace id, now.
  auto r = ctx.db.query_one(
      std::string("SELECT w.id, w.name, wm.role, w.owning_org_id, w.counterpart_name, "
                  "w.is_org_home, wm.pinned_at, w.department, w.glyph FROM workspaces w JOIN "
                  "workspace_members wm ON wm.workspace_id = w.id AND wm.user_id = ? WHERE w.id = "
                  "? AND ") +
          kActive,
      {viewer, workspace_id, ctx.now()});
  if (!r) throw not_found();
  json orgs = json::array(), members = json::array();
  for (auto& o :
       ctx.db.query("SELECT org_id FROM workspace_orgs WHERE workspace_id = ? ORDER BY org_id",
                    {workspace_id}))
    orgs.push_back(o.str(0));
  // Lists only active members, ordered by join time with user_id as the tie-break, so the order is
  // stable.
  for (auto& m : ctx.db.query(std::string("SELECT wm.user_id FROM workspace_members wm WHERE "
                                          "wm.workspace_id = ? AND ") +
                                  kActive + " ORDER BY wm.joined_at, wm.user_id",
                              {workspace_id, ctx.now()}))
    members.push_back(m.str(0));
  json j = {
      {"id", r->str(0)},          {"name", r->str(1)},          {"myRole", r->str(2)},
      {"owningOrgId", r->str(3)}, {"organizationIds", orgs},    {"counterpartName", opt(*r, 4)},
      {"memberIds", members},     {"isOrgHome", r->boolean(5)}, {"pinnedAt", opt_time(*r, 6)}};
  // department and glyph are omitted when null, rather than sent as null like the other optional
  // fields.
  if (!r->is_null(7)) j["department"] = r->str(7);
  if (!r->is_null(8)) j["glyph"] = r->str(8);
  return j;
}

json set_workspace_pinned(Context& ctx, const std::string& workspace_id, bool pinned) {
  // Any role may pin, guests included. The pin is stored on the caller's own membership row, so it
  // affects only that caller's view.
  require_workspace_role(ctx, workspace_id, {"owner", "admin", "member", "guest"});
  const auto& me = ctx.me();
  ctx.db.exec("UPDATE workspace_members SET pinned_at = ? WHERE workspace_id = ? AND user_id = ?",
              {pinned ? store::Value(ctx.now()) : store::Value(nullptr), workspace_id, me.user_id});
  // Only the caller's own connections hear about it, as a prefs.updated event instead of
  // scope.changed.
  ctx.notifier.to_user(me.user_id, "account.event", {{"type", "prefs.updated"}});
  return {{"workspaceId", workspace_id},
          {"pinnedAt", pinned ? json(iso8601(ctx.now())) : json(nullptr)}};
}

// ---- people --------------------------------------------------------------------------------

std::vector<std::string> visible_people(Context& ctx, const std::string& user_id) {
  // A std::set removes duplicates and keeps the ids sorted. The returned vector is therefore
  // sorted, which the binary_search in can_see_person depends on. Organisation co-members count
  // with no guest test at all.
  std::set<std::string> ids = {user_id};
  for (auto& r : ctx.db.query(
           "SELECT b.user_id FROM org_members a JOIN org_members b ON a.org_id = b.org_id WHERE "
           "a.user_id = ?",
           {user_id}))
    ids.insert(r.str(0));
  // Both memberships must be active: the user's own and the other person's.
  for (auto& r : ctx.db.query(
           "SELECT b.user_id FROM workspace_members a JOIN workspace_members b ON a.workspace_id "
           "= b.workspace_id WHERE a.user_id = ? AND (a.guest_until IS NULL OR a.guest_until > ?) "
           "AND (b.guest_until IS NULL OR b.guest_until > ?)",
           {user_id, ctx.now(), ctx.now()}))
    ids.insert(r.str(0));
  // Conversations can join people who share no space (multi-company chats).
  for (auto& r : ctx.db.query(
           "SELECT DISTINCT b.user_id FROM conversation_members a JOIN conversation_members b "
           "ON a.conversation_id = b.conversation_id WHERE a.user_id = ?",
           {user_id}))
    ids.insert(r.str(0));
  return {ids.begin(), ids.end()};
}

// Rebuilds the whole visible list on every call, at the cost of three queries.
bool can_see_person(Context& ctx, const std::string& viewer, const std::string& other) {
  auto v = visible_people(ctx, viewer);
  return std::binary_search(v.begin(), v.end(), other);
}

json person_json(Context& ctx, const std::string& user_id) {
  auto r = ctx.db.query_one(
      "SELECT id, name, kind, primary_org_id, title, area, avatar_url, availability FROM users "
      "WHERE id = ?",
      {user_id});
  if (!r) throw not_found();
  json j = {{"id", r->str(0)},         {"name", r->str(1)},   {"kind", r->str(2)},
            {"orgId", opt(*r, 3)},     {"title", opt(*r, 4)}, {"area", opt(*r, 5)},
            {"avatarUrl", opt(*r, 6)}, {"guest", false},      {"guestUntil", nullptr}};
  // Availability is stored as JSON text. nlohmann's parse throws if that text is malformed.
  if (!r->is_null(7)) j["availability"] = json::parse(r->str(7));
  // A person is a guest when they take part in the viewer's spaces only as a guest.
  if (ctx.caller && ctx.caller->user_id != user_id) {
    // With no shared workspace, the aggregate still returns one row, but with NULLs, so that case
    // is not a guest. A MAX of 0 means the other person is a guest in every shared workspace. For
    // example, guest in W1 and member in W2 gives MAX 1, so the person is not a guest. MAX ignores
    // NULL expiries, so guestUntil is the latest set date.
    auto g = ctx.db.query_one(
        "SELECT MAX(CASE WHEN b.role = 'guest' THEN 0 ELSE 1 END), MAX(b.guest_until) FROM "
        "workspace_members a JOIN workspace_members b ON a.workspace_id = b.workspace_id WHERE "
        "a.user_id = ? AND b.user_id = ?",
        {ctx.caller->user_id, user_id});
    bool shares_org = ctx.db
                          .query_one(
                              "SELECT 1 FROM org_members a JOIN org_members b ON a.org_id = "
                              "b.org_id WHERE a.user_id = ? AND b.user_id = ?",
                              {ctx.caller->user_id, user_id})
                          .has_value();
    // Sharing an organisation overrides guest status. The check is skipped when there is no caller
    // or when people view themselves.
    if (g && !g->is_null(0) && g->i64(0) == 0 && !shares_org) {
      j["guest"] = true;
      j["guestUntil"] = opt_time(*g, 1);
    }
  }
  return j;
}

json me_json(Context& ctx, const std::string& user_id) {
  auto r = ctx.db.query_one(
      "SELECT id, name, email, primary_org_id, title, area, phone, company, bio, link_digest, "
      "ai_consent, dnd_until, availability, sleep, message_sound, ringtone, avatar_url FROM users "
      "WHERE id = ?",
      {user_id});
  if (!r) throw not_found();
  // The column indexes follow the SELECT order. Indexes 12 and 13 are parsed below as JSON and are
  // left out when null.
  json j = {{"id", r->str(0)},
            {"name", r->str(1)},
            {"email", opt(*r, 2)},
            {"primaryOrgId", opt(*r, 3)},
            {"title", opt(*r, 4)},
            {"area", opt(*r, 5)},
            {"phone", opt(*r, 6)},
            {"company", opt(*r, 7)},
            {"bio", opt(*r, 8)},
            {"linkDigest", r->boolean(9)},
            {"aiConsent", r->boolean(10)},
            {"dndUntil", opt_time(*r, 11)},
            {"messageSound", opt(*r, 14)},
            {"ringtone", opt(*r, 15)},
            {"avatarUrl", opt(*r, 16)}};
  if (!r->is_null(12)) j["availability"] = json::parse(r->str(12));
  if (!r->is_null(13)) j["sleep"] = json::parse(r->str(13));
  return j;
}

// ---- the working set -----------------------------------------------------------------------

json bootstrap(Context& ctx, const ConversationLister& conversations) {
  const auto& me = ctx.me();
  json people = json::array();
  std::set<std::string> org_ids;
  // Every visible person is loaded one by one. Their primary organisations are gathered so that
  // the organisations list can describe them.
  for (const auto& id : visible_people(ctx, me.user_id)) {
    auto p = person_json(ctx, id);
    if (p["orgId"].is_string()) org_ids.insert(p["orgId"].get<std::string>());
    people.push_back(std::move(p));
  }
  json workspaces = json::array();
  // Home workspaces come first, then workspaces by creation time, with id as the tie-break. Only
  // active memberships are listed.
  for (auto& r : ctx.db.query(
           std::string("SELECT wm.workspace_id FROM workspace_members wm JOIN workspaces w ON "
                       "w.id = wm.workspace_id WHERE wm.user_id = ? AND ") +
               kActive + " ORDER BY w.is_org_home DESC, w.created_at, w.id",
           {me.user_id, ctx.now()})) {
    auto w = workspace_json(ctx, r.str(0), me.user_id);
    for (auto& o : w["organizationIds"]) org_ids.insert(o.get<std::string>());
    workspaces.push_back(std::move(w));
  }
  for (auto& r : ctx.db.query("SELECT org_id FROM org_members WHERE user_id = ?", {me.user_id}))
    org_ids.insert(r.str(0));
  json orgs = json::array();
  // org_ids is a set, so each organisation appears once, ordered by id. Organisations of visible
  // people that the caller does not belong to come back with myRole null.
  for (const auto& id : org_ids) orgs.push_back(organization_json(ctx, id, me.user_id));
  return {{"me", me_json(ctx, me.user_id)},
          {"people", people},
          {"organizations", orgs},
          {"workspaces", workspaces},
          {"conversations", conversations ? conversations(ctx, me.user_id) : json::array()},
          {"features", {{"calls", false}, {"mail", false}}},
          {"waInbox", json::array()},
          {"mailPins", json::array()},
          {"missedCalls", 0}};
}

// Sends one scope.changed event for each id. A repeated id is notified twice, and an empty list
// sends nothing.
void announce_scope_changed(Context& ctx, const std::vector<std::string>& user_ids) {
  for (const auto& u : user_ids)
    ctx.notifier.to_user(u, "account.event", {{"type", "scope.changed"}});
}

}  // namespace wendro::domain::scope
