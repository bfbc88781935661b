/*
 * Updates the caller's own profile and preferences in the users row and informs the right people.
 * Profile field changes and availability reach everyone visible_people returns, while
 * do-not-disturb, sleep, sounds and personal preferences go only to the caller's own connections.
 * It also reads the caller's blocked users and turns a version string into a comparable build
 * number.
 */
#include "domain/scope/profile.hpp"

#include "domain/scope/scope.hpp"

namespace wendro::domain::scope {

using nlohmann::json;

namespace {
void tell_self(Context& ctx, const json& event) {
  ctx.notifier.to_user(ctx.me().user_id, "account.event", event);
}
}  // namespace

json update_profile(Context& ctx, const json& fields) {
  const auto& me = ctx.me();
  // Maps request keys to users columns; only the keys listed here are ever written, and other keys
  // in fields are ignored.
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"phone", "phone"},
      {"company", "company"},
      {"bio", "bio"},
      {"name", "name"},
      {"title", "title"},
      {"area", "area"},
      {"linkDigest", "link_digest"}};
  json changed = json::object();
  for (const auto& [key, column] : columns) {
    if (!fields.contains(key)) continue;
    const auto& v = fields[key];
    // null clears the column and a boolean is stored as such; any other value must be a JSON
    // string.
    store::Value value = v.is_null()      ? store::Value(nullptr)
                         : v.is_boolean() ? store::Value(v.get<bool>())
                                          : store::Value(v.get<std::string>());
    // Column names come from the fixed table above, never from the request.
    ctx.db.exec("UPDATE users SET " + column + " = ? WHERE id = ?", {value, me.user_id});
    // changed echoes only the keys actually written, so an empty result means nothing was updated
    // and nobody is told.
    changed[key] = v;
  }
  if (!changed.empty()) {
    std::vector<std::string> everyone = visible_people(ctx, me.user_id);
    announce_scope_changed(ctx, everyone);
  }
  return changed;
}

json set_availability(Context& ctx, const std::optional<std::string>& mode,
                      std::optional<int64_t> /*until*/,
                      const std::optional<std::string>& until_text) {
  const auto& me = ctx.me();
  auto cur = ctx.db.query_one("SELECT availability FROM users WHERE id = ?", {me.user_id});
  int64_t revision = 0;
  // The revision rises by one on each call, starting from 1 when no availability was stored.
  if (cur && !cur->is_null(0)) revision = json::parse(cur->str(0)).value("revision", 0);
  // dnd, focus and rest are the modes marked silent; any other mode, or none, is not.
  bool silent = mode && (*mode == "dnd" || *mode == "focus" || *mode == "rest");
  json a = {{"mode", mode ? json(*mode) : json(nullptr)},
            {"until", until_text ? json(*until_text) : json(nullptr)},
            {"silent", silent},
            {"revision", revision + 1}};
  ctx.db.exec("UPDATE users SET availability = ? WHERE id = ?", {a.dump(), me.user_id});
  json event = {{"type", "person.availability"}, {"userId", me.user_id}, {"availability", a}};
  for (const auto& u : visible_people(ctx, me.user_id))
    ctx.notifier.to_user(u, "account.event", event);
  return {{"availability", a}};
}

json set_dnd(Context& ctx, std::optional<int64_t> until) {
  const auto& me = ctx.me();
  // A null until clears dnd_until.
  ctx.db.exec("UPDATE users SET dnd_until = ? WHERE id = ?", {until, me.user_id});
  json v = until ? json(iso8601(*until)) : json(nullptr);
  tell_self(ctx, {{"type", "me.dnd"}, {"dndUntil", v}});
  return {{"dndUntil", v}};
}

json set_sleep(Context& ctx, const json& fields) {
  const auto& me = ctx.me();
  auto cur = ctx.db.query_one("SELECT sleep FROM users WHERE id = ?", {me.user_id});
  // Defaults come first, then the stored object, then the request fields, and update replaces
  // top-level keys, so later ones win: stored start 23:00 plus fields {on: true} gives on true,
  // start 23:00, end 07:00.
  json s = {{"on", false}, {"start", "22:00"}, {"end", "07:00"}, {"tz", "UTC"}, {"tzAuto", true}};
  if (cur && !cur->is_null(0)) s.update(json::parse(cur->str(0)));
  s.update(fields);
  ctx.db.exec("UPDATE users SET sleep = ? WHERE id = ?", {s.dump(), me.user_id});
  tell_self(ctx, {{"type", "me.sleep"}, {"sleep", s}});
  return {{"sleep", s}};
}

json set_sounds(Context& ctx, const json& fields) {
  const auto& me = ctx.me();
  json out = json::object();
  if (fields.contains("messageSound")) {
    const auto& v = fields["messageSound"];
    ctx.db.exec(
        "UPDATE users SET message_sound = ? WHERE id = ?",
        {v.is_null() ? store::Value(nullptr) : store::Value(v.get<std::string>()), me.user_id});
  }
  if (fields.contains("ringtone")) {
    const auto& v = fields["ringtone"];
    ctx.db.exec(
        "UPDATE users SET ringtone = ? WHERE id = ?",
        {v.is_null() ? store::Value(nullptr) : store::Value(v.get<std::string>()), me.user_id});
  }
  // Both columns are read back, so the response shows the stored state even when fields named
  // neither key.
  auto r = ctx.db.query_one("SELECT message_sound, ringtone FROM users WHERE id = ?", {me.user_id});
  out["messageSound"] = r->is_null(0) ? json(nullptr) : json(r->str(0));
  out["ringtone"] = r->is_null(1) ? json(nullptr) : json(r->str(1));
  // The event is sent even when nothing changed.
  tell_self(ctx, {{"type", "prefs.updated"}});
  return out;
}

json personal_preferences(Context& ctx) {
  auto r = ctx.db.query_one("SELECT personal_prefs FROM users WHERE id = ?", {ctx.me().user_id});
  json p = (r && !r->is_null(0)) ? json::parse(r->str(0)) : json::object();
  return {{"preferences", p}};
}

json replace_personal_preferences(Context& ctx, const json& prefs) {
  // Stores prefs whole, replacing any earlier object.
  ctx.db.exec("UPDATE users SET personal_prefs = ? WHERE id = ?", {prefs.dump(), ctx.me().user_id});
  tell_self(ctx, {{"type", "prefs.updated"}});
  return {{"preferences", prefs}};
}

json patch_personal_preferences(Context& ctx, const json& patch) {
  json p = personal_preferences(ctx)["preferences"];
  // With merge_patch, a null value deletes that key and nested objects merge instead of being
  // replaced.
  p.merge_patch(patch);
  return replace_personal_preferences(ctx, p);
}

json blocked_users(Context& ctx) {
  json ids = json::array();
  for (auto& r :
       ctx.db.query("SELECT blocked_id FROM blocks WHERE user_id = ?", {ctx.me().user_id}))
    ids.push_back(r.str(0));
  return {{"userIds", ids}};
}

// Accepts exactly three dot-separated numbers of one to six digits each, and nothing else; any
// other shape gives null. '1.12.3' gives 1*10000 + 12*100 + 3 = 11203.
json version_build(const std::string& version) {
  int64_t parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = at;
    while (end < version.size() && end - at < 6 && version[end] >= '0' && version[end] <= '9')
      ++end;
    if (end == at) return nullptr;
    parts[i] = std::stoll(version.substr(at, end - at));
    // The first two numbers must be followed by a dot, and the third must end the string.
    if (i < 2 && (end >= version.size() || version[end] != '.')) return nullptr;
    if (i == 2 && end != version.size()) return nullptr;
    at = end + 1;
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

}  // namespace wendro::domain::scope
