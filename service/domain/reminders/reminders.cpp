/*
 * Stores per-user reminders and serves them as JSON: migrations creates the table, list, create,
 * done and snooze act for the caller, and fireDue runs without a caller to mark due reminders as
 * fired and push them to their owners. create, done, snooze and a closeOnMessage that closes
 * something tell the caller's own connections through changed. A reminder is open while done_at is
 * null. fired_at records that it went off, and snoozing clears fired_at so the same row can fire
 * again.
 */
#include "domain/reminders/reminders.hpp"

#include "domain/common/clock.hpp"
#include "domain/common/errors.hpp"
#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"

namespace wendro::domain::reminders {

using nlohmann::json;

std::vector<store::Migration> migrations() {
  return {{340, "reminders", R"SQL(
CREATE TABLE reminders (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  message_id TEXT REFERENCES messages(id),
  note TEXT,
  remind_at INTEGER NOT NULL,
  fired_at INTEGER,
  done_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX reminders_open ON reminders(user_id, done_at, remind_at);
)SQL"}};
}

namespace {

// Shared SELECT tail for list and one. The LEFT JOIN keeps reminders whose message_id is null or
// matches no message, and gives them a null messageSeq.
constexpr const char* kColumns =
    "r.id, r.conversation_id, r.message_id, m.seq, r.note, r.remind_at, r.fired_at FROM "
    "reminders r LEFT JOIN messages m ON m.id = r.message_id";

// Column positions follow kColumns: 0 id, 1 conversation, 2 message, 3 seq, 4 note, 5 remind_at, 6
// fired_at. Times become ISO 8601 strings.
json toJson(const store::Row& r) {
  const auto fired = r.opt_i64(6);
  const auto seq = r.opt_i64(3);
  return {{"id", r.str(0)},
          {"conversationId", r.str(1)},
          {"messageId", r.opt_str(2) ? json(*r.opt_str(2)) : json(nullptr)},
          {"messageSeq", seq ? json(*seq) : json(nullptr)},
          {"note", r.opt_str(4) ? json(*r.opt_str(4)) : json(nullptr)},
          {"remindAt", iso8601(r.i64(5))},
          {"firedAt", fired ? json(iso8601(*fired)) : json(nullptr)}};
}

json one(Context& ctx, const std::string& id) {
  auto r = ctx.db.query_one(std::string("SELECT ") + kColumns + " WHERE r.id = ?", {id});
  // Looks the row up by id alone with no owner filter, so callers check ownership first or have
  // just written the row.
  if (!r) throw not_found();
  return toJson(*r);
}

// The owner's other devices reload their list.
void changed(Context& ctx) {
  ctx.notifier.to_user(ctx.me().user_id, "account.event", {{"type", "reminders.changed"}});
}

// The caller's own open reminder; anyone else's is not_found.
void requireOwn(Context& ctx, const std::string& id) {
  // Calling done twice, or snooze after done, therefore also throws not_found.
  if (!ctx.db.query_one("SELECT 1 FROM reminders WHERE id = ? AND user_id = ? AND done_at IS NULL",
                        {id, ctx.me().user_id}))
    throw not_found();
}

}  // namespace

json list(Context& ctx) {
  json out = json::array();
  for (const auto& r :
       ctx.db.query(std::string("SELECT ") + kColumns +
                        " WHERE r.user_id = ? AND r.done_at IS NULL ORDER BY r.remind_at, r.id",
                    {ctx.me().user_id}))
    out.push_back(toJson(r));
  return {{"reminders", std::move(out)}};
}

json create(Context& ctx, const NewReminder& in) {
  // The membership check also yields the caller's history start, which the message check uses.
  const auto access = conversations::requireMember(ctx, in.conversationId);
  if (in.messageId) {
    auto m = ctx.db.query_one(
        "SELECT seq FROM messages WHERE id = ? AND conversation_id = ? AND deleted_at IS NULL",
        {*in.messageId, in.conversationId});
    // A message before the caller's history start is as unknown as a foreign one.
    if (!m || m->i64(0) <= access.me.read.historyFromSeq) throw not_found();
  }
  const std::string id = new_uuid();
  // fired_at and done_at start null, so the new reminder is open and can fire.
  ctx.db.exec(
      "INSERT INTO reminders (id, user_id, conversation_id, message_id, note, remind_at, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, ctx.me().user_id, in.conversationId, in.messageId, in.note, in.remindAt, ctx.now()});
  changed(ctx);
  return one(ctx, id);
}

json done(Context& ctx, const std::string& reminderId) {
  requireOwn(ctx, reminderId);
  ctx.db.exec("UPDATE reminders SET done_at = ? WHERE id = ?", {ctx.now(), reminderId});
  changed(ctx);
  return {{"ok", true}};
}

json snooze(Context& ctx, const std::string& reminderId, int64_t until) {
  requireOwn(ctx, reminderId);
  // A snoozed reminder goes off again at its new time.
  ctx.db.exec("UPDATE reminders SET remind_at = ?, fired_at = NULL WHERE id = ?",
              {until, reminderId});
  changed(ctx);
  return one(ctx, reminderId);
}

int fireDue(Context& ctx, int limit) {
  // Picks at most limit unfired open reminders whose time has passed, earliest first; the rest
  // wait for the next run.
  auto due = ctx.db.query(
      "SELECT id, user_id FROM reminders WHERE fired_at IS NULL AND done_at IS NULL AND "
      "remind_at <= ? ORDER BY remind_at, id LIMIT ?",
      {ctx.now(), limit});
  for (const auto& r : due) {
    // Marking the row fired before notifying keeps the next run from picking it up again, and one
    // reads the row after this update so the event carries firedAt.
    ctx.db.exec("UPDATE reminders SET fired_at = ? WHERE id = ?", {ctx.now(), r.str(0)});
    ctx.notifier.to_user(r.str(1), "account.event",
                         {{"type", "reminder.due"}, {"reminder", one(ctx, r.str(0))}});
  }
  return static_cast<int>(due.size());
}

bool reactionActionsOn(Context& ctx) {
  return ctx.db
      .query_one(
          "SELECT 1 FROM org_members m JOIN organizations o ON o.id = m.org_id WHERE "
          "m.user_id = ? AND o.reaction_actions = 1 LIMIT 1",
          {ctx.me().user_id})
      .has_value();
}

std::vector<std::string> closeOnMessage(Context& ctx, const std::string& messageId) {
  std::vector<std::string> ids;
  // Ids are read before the update because afterwards done_at is set and this query would find
  // none.
  for (const auto& r : ctx.db.query(
           "SELECT id FROM reminders WHERE user_id = ? AND message_id = ? AND done_at IS NULL "
           "ORDER BY remind_at, id",
           {ctx.me().user_id, messageId}))
    ids.push_back(r.str(0));
  ctx.db.exec(
      "UPDATE reminders SET done_at = ? WHERE user_id = ? AND message_id = ? AND done_at IS NULL",
      {ctx.now(), ctx.me().user_id, messageId});
  // No event is sent when nothing was open on that message.
  if (!ids.empty()) changed(ctx);
  return ids;
}

}  // namespace wendro::domain::reminders
