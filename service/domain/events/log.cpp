/*
 * Keeps each conversation's event log. append raises the conversation's last_event_seq, takes the
 * new value as the event's number, stores the event, prunes old rows in batches and then pushes
 * the event to the audience. readAfter pages through whatever rows remain. Both use the
 * process-wide policy(), whose keep sets how far behind the newest event rows survive.
 */
#include "domain/events/log.hpp"

#include "domain/common/errors.hpp"

namespace wendro::domain::events {

EventLogPolicy& policy() {
  // A function-local static, created on first call and shared by every caller in the process, so
  // changes made through the returned reference apply to later appends.
  static EventLogPolicy p;
  return p;
}

nlohmann::json append(Context& ctx, const std::string& conversationId, const std::string& type,
                      nlohmann::json fields, const std::vector<std::string>& audience) {
  // Raising and reading back the counter in one UPDATE … RETURNING gives the exact number stored;
  // without a conversation row, not_found is thrown before anything is written.
  auto row = ctx.db.query_one(
      "UPDATE conversations SET last_event_seq = last_event_seq + 1 WHERE id = ? "
      "RETURNING last_event_seq, oldest_event_seq",
      {conversationId});
  if (!row) throw not_found();
  const int64_t seq = row->i64(0);
  // Fields that are not an object are replaced by an empty one. type, conversationId and eventSeq
  // are set afterwards, so they override keys of the same name in fields.
  nlohmann::json event = fields.is_object() ? std::move(fields) : nlohmann::json::object();
  event["type"] = type;
  event["conversationId"] = conversationId;
  event["eventSeq"] = seq;
  ctx.db.exec(
      "INSERT INTO conversation_events (conversation_id, event_seq, type, payload, created_at) "
      "VALUES (?, ?, ?, ?, ?)",
      {conversationId, seq, type, event.dump(), ctx.now()});

  // Prune in batches, not on every append.
  const int64_t through = pruneThrough(seq, policy());
  const int64_t oldest = row->i64(1);
  // A prune happens only once a whole batch of keep/10 rows (at least 1) is due. Example with keep
  // 10000: the batch is 1000. Before any prune oldest is 0, which counts as 1. At seq 11000,
  // through is 1000 and 1000+1−1 ≥ 1000, so events up to 1000 are deleted and oldest becomes 1001.
  // The next prune comes at seq 12000.
  if (through > 0 &&
      through + 1 - std::max<int64_t>(oldest, 1) >= std::max<int64_t>(1, policy().keep / 10)) {
    ctx.db.exec("DELETE FROM conversation_events WHERE conversation_id = ? AND event_seq <= ?",
                {conversationId, through});
    ctx.db.exec("UPDATE conversations SET oldest_event_seq = ? WHERE id = ?",
                {through + 1, conversationId});
  }

  // The audience is notified after the insert and any pruning, with the same object that is
  // returned to the caller.
  ctx.notifier.to_conversation(conversationId, audience, "conv.event", event);
  return event;
}

EventsAfter readAfter(Context& ctx, const std::string& conversationId, int64_t after, int limit) {
  auto conv =
      ctx.db.query_one("SELECT last_event_seq FROM conversations WHERE id = ?", {conversationId});
  if (!conv) throw not_found();
  EventsAfter out;
  out.lastEventSeq = conv->i64(0);
  // What the log still holds decides, whatever removed the older events.
  int64_t oldestKept = 0;
  auto first = ctx.db.query_one(
      "SELECT MIN(event_seq) FROM conversation_events WHERE conversation_id = ?", {conversationId});
  // A smallest stored seq of 1 means nothing is missing, so 0 is used. An empty log with
  // lastEventSeq > 0 sets oldestKept past the end. With last 50, after 49 must reset, while after
  // 50 gets an empty page.
  if (first && !first->is_null(0))
    oldestKept = first->i64(0) > 1 ? first->i64(0) : 0;
  else if (out.lastEventSeq > 0)
    oldestKept = out.lastEventSeq + 1;
  const EventPage page = planEventPage(after, oldestKept, out.lastEventSeq);
  if (page.resetRequired) {
    out.resetRequired = true;
    return out;
  }
  // fromSeq is after+1, so >= returns exactly the events newer than after; limit goes straight
  // into the query's LIMIT.
  for (const auto& r : ctx.db.query(
           "SELECT payload FROM conversation_events WHERE conversation_id = ? AND event_seq >= ? "
           "ORDER BY event_seq LIMIT ?",
           {conversationId, page.fromSeq, limit})) {
    // Each payload is the full event that append stored, so it already carries type,
    // conversationId and eventSeq.
    out.events.push_back(nlohmann::json::parse(r.str(0)));
  }
  return out;
}

}  // namespace wendro::domain::events
