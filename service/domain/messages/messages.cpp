/*
 * Handles the messages of a conversation: sending, editing, deleting, reactions, pins, view-once
 * opening, topics, search, the caller's mentions and typing. Each action first checks access
 * through requireMember, requirePoster or requireMessage, then changes rows. It then renders the
 * affected message with render() and appends an event for the members, so answers and events carry
 * the same JSON. A message's seq comes from conversations.last_message_seq. A member's
 * history_from_seq hides earlier messages from them in loading, replying, pins and search.
 * Mentions are kept both as JSON on the message and as message_mentions rows, and storeMentions
 * keeps the two in step.
 */
#include "domain/messages/messages.hpp"

#include <algorithm>
#include <regex>
#include <set>

#include "domain/common/clock.hpp"
#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/conversations/scope_view.hpp"
#include "domain/events/log.hpp"
#include "domain/files/files.hpp"
#include "domain/messages/emoji.hpp"
#include "domain/messages/search_text.hpp"
#include "domain/reminders/reminders.hpp"

namespace wendro::domain::messages {

using conversations::Access;
using nlohmann::json;

namespace {

json optStr(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
// Absent values become JSON null; present instants become ISO 8601 text.
json optInstant(const std::optional<int64_t>& v) { return v ? json(iso8601(*v)) : json(nullptr); }

json mentionsJson(const std::vector<Mention>& mentions) {
  json out = json::array();
  for (const auto& m : mentions)
    out.push_back({{"userId", m.userId}, {"start", m.start}, {"length", m.length}});
  return out;
}

int64_t countLinks(const std::string& body) {
  static const std::regex link(R"(https?://[^\s<>"']+)", std::regex::icase);
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator();
       ++it)
    seen.insert(it->str());
  return static_cast<int64_t>(seen.size());
}

// The few columns the permission and state checks need, without rendering the whole message.
struct MessageRow {
  std::string id, conversationId, authorId, kind, body;
  int64_t seq = 0;
  bool viewOnce = false;
  std::optional<int64_t> deletedAt;
  std::optional<std::string> topicId;
};

MessageRow loadRow(store::Connection& db, const std::string& messageId) {
  auto r = db.query_one(
      "SELECT id, conversation_id, author_id, kind, body, seq, view_once, deleted_at, topic_id "
      "FROM "
      "messages WHERE id = ?",
      {messageId});
  if (!r) throw not_found();
  return {r->str(0), r->str(1),     r->str(2),     r->str(3),    r->str(4),
          r->i64(5), r->boolean(6), r->opt_i64(7), r->opt_str(8)};
}

// The message and the caller's access to its conversation; messages from before the caller
// could see the conversation are out of reach like any stranger's.
std::pair<MessageRow, Access> requireMessage(Context& ctx, const std::string& messageId) {
  // An unknown id already throws not_found in loadRow, before any access check.
  MessageRow row = loadRow(ctx.db, messageId);
  Access a = conversations::requireMember(ctx, row.conversationId);
  // A message at or below the history start is hidden: with historyFromSeq 40, seq 40 answers
  // not_found and seq 41 is reachable.
  if (row.seq <= a.me.read.historyFromSeq) throw not_found();
  return {row, a};
}

json updated(Context& ctx, const std::string& conversationId, const std::string& messageId) {
  // Rendered after the change, so the event and the answer both carry the current state.
  // Recipients are the members at the time of the call.
  json message = render(ctx.db, messageId);
  events::append(ctx, conversationId, "message.updated", {{"message", message}},
                 conversations::memberIds(ctx.db, conversationId));
  return message;
}

void storeMentions(Context& ctx, const std::string& messageId, const std::string& conversationId,
                   int64_t seq, const std::vector<Mention>& mentions) {
  // Delete-then-insert replaces the mention rows. ON CONFLICT DO NOTHING skips any insert that
  // hits a constraint, such as the same user mentioned twice, instead of failing the call.
  ctx.db.exec("DELETE FROM message_mentions WHERE message_id = ?", {messageId});
  for (const auto& m : mentions)
    ctx.db.exec(
        "INSERT INTO message_mentions (message_id, conversation_id, seq, user_id) VALUES (?, ?, ?, "
        "?) ON CONFLICT DO NOTHING",
        {messageId, conversationId, seq, m.userId});
}

std::set<std::string> memberSet(Context& ctx, const std::string& conversationId) {
  const auto ids = conversations::memberIds(ctx.db, conversationId);
  return {ids.begin(), ids.end()};
}

}  // namespace

// Cuts to at most `max` UTF-16 units without splitting a character. A four-byte sequence counts 2.
// Example: "añ😀" with max 3 keeps "a" (1) and "ñ" (1), then stops because 😀 would reach 4, giving
// "añ".
std::string cutText(const std::string& text, size_t max) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const size_t w = len == 4 ? 2 : 1;
    if (units + w > max) break;
    units += w;
    i += len;
  }
  return text.substr(0, i);
}

json render(store::Connection& db, const std::string& messageId) {
  auto r = db.query_one(
      "SELECT id, conversation_id, seq, author_id, kind, body, created_at, edited_at, deleted_at, "
      "client_message_id, reply_to, forwarded, attachments, mentions, refs, topic_id, topic_by, "
      "view_once, link_previews, merged_from, merged_kind FROM messages WHERE id = ?",
      {messageId});
  if (!r) throw not_found();
  const bool viewOnce = r->boolean(17);
  json reactions = json::array();
  // Reactions are grouped by emoji in the order each emoji first appeared, with users in order of
  // reacting. created_at ties are broken by rowid.
  for (const auto& x : db.query(
           "SELECT emoji, user_id FROM message_reactions WHERE message_id = ? ORDER BY created_at, "
           "rowid",
           {messageId})) {
    auto it = std::find_if(reactions.begin(), reactions.end(),
                           [&](const json& g) { return g["emoji"] == x.str(0); });
    if (it == reactions.end()) {
      reactions.push_back({{"emoji", x.str(0)}, {"userIds", json::array()}});
      it = reactions.end() - 1;
    }
    (*it)["userIds"].push_back(x.str(1));
  }
  // link_previews must hold a JSON array; an empty array makes linkPreview null, otherwise
  // linkPreview is the first entry.
  const json linkPreviews = json::parse(r->str(18));
  // View-once messages render with empty body, attachments, mentions and refs for everyone; only
  // openViewOnce answers their content. Reactions and topic are still shown.
  json m = {
      {"id", r->str(0)},
      {"conversationId", r->str(1)},
      {"seq", r->i64(2)},
      {"authorId", r->str(3)},
      {"kind", r->str(4)},
      {"body", viewOnce ? std::string() : r->str(5)},
      {"createdAt", iso8601(r->i64(6))},
      {"editedAt", optInstant(r->opt_i64(7))},
      {"deletedAt", optInstant(r->opt_i64(8))},
      {"clientMessageId", optStr(r->opt_str(9))},
      {"replyTo", optStr(r->opt_str(10))},
      {"forwarded", r->is_null(11) ? json(nullptr) : json::parse(r->str(11))},
      {"attachments", viewOnce ? json::array() : json::parse(r->str(12))},
      {"mentions", viewOnce ? json::array() : json::parse(r->str(13))},
      {"refs", viewOnce ? json::array() : json::parse(r->str(14))},
      {"reactions", reactions},
      {"topicId", optStr(r->opt_str(15))},
      {"topicBy", optStr(r->opt_str(16))},
      {"linkPreview", linkPreviews.empty() ? json(nullptr) : linkPreviews[0]},
      {"linkPreviews", linkPreviews},
      {"mergedFrom", optStr(r->opt_str(19))},
      {"mergedKind", optStr(r->opt_str(20))},
      {"viewOnce", viewOnce},
  };
  // openedBy is always present on view-once messages. viewOnceState appears only once someone has
  // opened it.
  if (viewOnce) {
    json openedBy = json::array();
    for (const auto& o : db.query(
             "SELECT user_id, opened_at FROM message_opens WHERE message_id = ? ORDER BY opened_at",
             {messageId}))
      openedBy.push_back({{"userId", o.str(0)}, {"at", iso8601(o.i64(1))}});
    if (!openedBy.empty()) m["viewOnceState"] = "opened";
    m["openedBy"] = openedBy;
  }
  return m;
}

Inserted insert(Context& ctx, const std::string& conversationId, const std::string& authorId,
                const NewMessage& m) {
  // A repeat of (conversation, author, clientMessageId) answers the stored message with the flag
  // true and changes nothing, so a retried send never creates a second message.
  if (m.clientMessageId) {
    if (auto found = ctx.db.query_one(
            "SELECT id FROM messages WHERE conversation_id = ? AND author_id = ? AND "
            "client_message_id = ?",
            {conversationId, authorId, *m.clientMessageId}))
      return {render(ctx.db, found->str(0)), true};
  }
  const int64_t now = ctx.now();
  const int64_t links = m.kind == "text" ? countLinks(m.body) : 0;
  // One UPDATE ... RETURNING both increments and reads the seq, and also bumps last_message_at and
  // link_count. Example: last_message_seq 41 gives the new message seq 42. An unknown conversation
  // returns no row and stops before anything is inserted.
  auto seqRow = ctx.db.query_one(
      "UPDATE conversations SET last_message_seq = last_message_seq + 1, last_message_at = ?, "
      "link_count = link_count + ? WHERE id = ? RETURNING last_message_seq",
      {now, links, conversationId});
  if (!seqRow) throw not_found();
  const int64_t seq = seqRow->i64(0);
  const std::string id = new_uuid();
  // search_text is filled only for text that is not view-once, so other messages never match a
  // search. topic_by is the author when a topic is given at send time.
  ctx.db.exec(
      "INSERT INTO messages (id, conversation_id, seq, author_id, kind, body, search_text, "
      "created_at, client_message_id, reply_to, forwarded, attachments, mentions, refs, topic_id, "
      "topic_by, view_once, merged_from, merged_kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?)",
      {id, conversationId, seq, authorId, m.kind, m.body,
       (m.kind == "text" && !m.viewOnce) ? foldForSearch(m.body) : std::string(), now,
       m.clientMessageId, m.replyTo,
       m.forwarded.is_null() ? store::Value() : store::Value(m.forwarded.dump()),
       m.attachments.dump(), mentionsJson(m.mentions).dump(), m.refs.dump(), m.topicId,
       m.topicId ? store::Value(authorId) : store::Value(), m.viewOnce, m.mergedFrom,
       m.mergedKind});
  storeMentions(ctx, id, conversationId, seq, m.mentions);

  // The author's own message never counts as unread for them.
  if (auto mark = conversations::findMembership(ctx.db, conversationId, authorId)) {
    const auto next = conversations::afterOwnMessage(mark->read, seq);
    // The membership row is written only when afterOwnMessage moved the read revision, so a sender
    // already past this seq causes no write.
    if (next.readRevision != mark->read.readRevision)
      ctx.db.exec(
          "UPDATE conversation_members SET last_read_seq = ?, read_revision = ? WHERE "
          "conversation_id = ? AND user_id = ?",
          {next.lastReadSeq, next.readRevision, conversationId, authorId});
  }
  json message = render(ctx.db, id);
  // The created event goes to every current member, the author included.
  events::append(ctx, conversationId, "message.created", {{"message", message}},
                 conversations::memberIds(ctx.db, conversationId));
  return {message, false};
}

json send(Context& ctx, const std::string& conversationId, const SendInput& in) {
  const Access a = conversations::requirePoster(ctx, conversationId);
  const std::string& me = ctx.me().user_id;
  NewMessage m = in.message;
  // The kind is forced to text whatever the caller set in the input.
  m.kind = "text";
  // A repeat answers the stored message before anything else: its uploads are sent by now.
  if (m.clientMessageId) {
    if (auto found = ctx.db.query_one(
            "SELECT id FROM messages WHERE conversation_id = ? AND author_id = ? AND "
            "client_message_id = ?",
            {conversationId, me, *m.clientMessageId}))
      return {{"message", render(ctx.db, found->str(0))}};
  }
  // Attachments are resolved before the reply, topic and mention checks, so an upload problem is
  // reported first.
  m.attachments = files::forSend(ctx, conversationId, in.attachmentIds, in.forwardAttachmentIds);
  if (m.replyTo) {
    auto r = ctx.db.query_one("SELECT seq FROM messages WHERE id = ? AND conversation_id = ?",
                              {*m.replyTo, conversationId});
    // A reply target must be in this conversation and after the caller's history start; otherwise
    // the error is a bad request on replyTo, not not_found.
    if (!r || r->i64(0) <= a.me.read.historyFromSeq)
      throw bad_request_at("replyTo", "unknown_message");
  }
  if (m.topicId && !ctx.db.query_one("SELECT 1 FROM topics WHERE id = ? AND conversation_id = ?",
                                     {*m.topicId, conversationId}))
    throw bad_request_at("topicId", "unknown_topic");
  // Spans are checked against the full body before non-members are dropped, so an out-of-range
  // mention of anyone fails the send.
  if (!mentionsFit(m.mentions, utf16Length(m.body)))
    throw bad_request_at("mentions", "outside_body");
  // Mentions of non-members are removed from the stored message and reported as droppedMentions,
  // only when there are any.
  const MentionSplit split = splitMentions(m.mentions, memberSet(ctx, conversationId));
  m.mentions = split.kept;
  json out = {{"message", insert(ctx, conversationId, me, m).message}};
  // Attachments are linked only after insert returns the new message id.
  files::attach(ctx, out["message"]["id"].get<std::string>(), m.attachments);
  if (!split.dropped.empty()) out["droppedMentions"] = split.dropped;
  return out;
}

json edit(Context& ctx, const std::string& messageId, const std::string& body,
          const std::optional<std::vector<Mention>>& mentions, const std::optional<json>& refs) {
  auto [row, a] = requireMessage(ctx, messageId);
  // The checks run in order: author and text kind (forbidden), posting rights (forbidden), deleted
  // (conflict), view-once (failure). A deleted message from someone else therefore answers
  // forbidden.
  if (row.authorId != ctx.me().user_id || row.kind != "text")
    throw forbidden("Solo puedes editar tus mensajes");
  if (!a.canPost) throw forbidden();
  if (row.deletedAt) throw conflict("El mensaje fue eliminado");
  if (row.viewOnce)
    throw failure("view_once", "Los mensajes de una sola vista no se pueden editar");
  // The body is replaced and search_text refolded on every edit. Mentions and refs change only
  // when passed; absent means the stored ones stay.
  ctx.db.exec("UPDATE messages SET body = ?, search_text = ?, edited_at = ? WHERE id = ?",
              {body, foldForSearch(body), ctx.now(), messageId});
  json dropped = json::array();
  if (mentions) {
    if (!mentionsFit(*mentions, utf16Length(body)))
      throw bad_request_at("mentions", "outside_body");
    // Dropped mentions are filtered out here as in send, but the edit answer does not report them.
    const MentionSplit split = splitMentions(*mentions, memberSet(ctx, row.conversationId));
    ctx.db.exec("UPDATE messages SET mentions = ? WHERE id = ?",
                {mentionsJson(split.kept).dump(), messageId});
    storeMentions(ctx, messageId, row.conversationId, row.seq, split.kept);
  }
  if (refs) ctx.db.exec("UPDATE messages SET refs = ? WHERE id = ?", {refs->dump(), messageId});
  return updated(ctx, row.conversationId, messageId);
}

json remove(Context& ctx, const std::string& messageId) {
  auto [row, a] = requireMessage(ctx, messageId);
  if (row.authorId != ctx.me().user_id) throw forbidden("Solo puedes eliminar tus mensajes");
  // Deleting twice answers the current state without writing or sending another event.
  if (row.deletedAt) return render(ctx.db, messageId);
  // A deleted message keeps its place; its content is gone for everyone.
  ctx.db.exec(
      "UPDATE messages SET deleted_at = ?, body = '', search_text = '', attachments = '[]', "
      "mentions = '[]', refs = '[]', link_previews = '[]' WHERE id = ?",
      {ctx.now(), messageId});
  // Mention and pin rows go too, so the deleted message no longer shows among mentions or pins.
  ctx.db.exec("DELETE FROM message_mentions WHERE message_id = ?", {messageId});
  ctx.db.exec("DELETE FROM message_pins WHERE message_id = ?", {messageId});
  files::detach(ctx, messageId);
  (void)a;
  return updated(ctx, row.conversationId, messageId);
}

json older(Context& ctx, const std::string& conversationId, std::optional<int64_t> before,
           int limit) {
  // Members read from where their history starts; an organisation's owners and admins may read
  // the groups their people take part in from the beginning, without joining.
  std::optional<Access> member;
  // Only not_found from requireMember leads on to the overseer check; any other error, such as
  // forbidden, is rethrown.
  try {
    member = conversations::requireMember(ctx, conversationId);
  } catch (const Error& e) {
    if (e.status() != 404) throw;
  }
  const conversations::ConversationRow conv =
      member ? member->conversation : conversations::requireOverseer(ctx, conversationId);
  // Overseers have no history start and read from seq 1.
  const int64_t historyFrom = member ? member->me.read.historyFromSeq : 0;
  const int64_t upper = before.value_or(INT64_MAX);
  // limit + 1 rows are fetched to learn hasMore. With limit 50, a 51st row sets hasMore and is
  // dropped: it is the oldest, being last in descending order. The rest are returned oldest first,
  // and `before` is exclusive.
  auto rows = ctx.db.query(
      "SELECT id FROM messages WHERE conversation_id = ? AND seq > ? AND seq < ? ORDER BY seq DESC "
      "LIMIT ?",
      {conversationId, historyFrom, upper, limit + 1});
  const bool hasMore = static_cast<int>(rows.size()) > limit;
  if (hasMore) rows.pop_back();
  json list = json::array();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) list.push_back(render(ctx.db, it->str(0)));
  // lastEventSeq comes from the conversation row read at the start of the call.
  return {{"messages", list}, {"hasMore", hasMore}, {"lastEventSeq", conv.lastEventSeq}};
}

json openViewOnce(Context& ctx, const std::string& messageId) {
  auto [row, a] = requireMessage(ctx, messageId);
  // A message that is not view-once is a bad request; a deleted view-once one has expired.
  if (!row.viewOnce) throw bad_request_at("body", "not_view_once");
  if (row.deletedAt) throw failure("expired", "Este mensaje ya no está disponible");
  const std::string& me = ctx.me().user_id;
  auto content =
      ctx.db.query_one("SELECT body, attachments FROM messages WHERE id = ?", {messageId});
  json out = {{"body", content->str(0)}, {"attachments", json::parse(content->str(1))}};
  // The author can read their own message any number of times, and nothing is recorded.
  if (row.authorId == me) return out;  // the author already knows what they sent
  // Every other member gets the content once; a second call fails with already_opened.
  if (ctx.db.query_one("SELECT 1 FROM message_opens WHERE message_id = ? AND user_id = ?",
                       {messageId, me}))
    throw failure("already_opened", "Ya abriste este mensaje");
  // The open is recorded before the update event, so the rendered message carries the new openedBy
  // entry.
  ctx.db.exec("INSERT INTO message_opens (message_id, user_id, opened_at) VALUES (?, ?, ?)",
              {messageId, me, ctx.now()});
  updated(ctx, row.conversationId, messageId);
  return out;
}

json react(Context& ctx, const std::string& messageId, const std::string& emoji, bool add,
           std::optional<int64_t> remindAt) {
  // The emoji is checked before the message, so an invalid emoji answers 400 even for a message
  // the caller cannot see.
  const auto normal = normaliseEmoji(emoji);
  if (!normal) throw Error(400, "invalid_emoji", "Emoji no válido");
  auto [row, a] = requireMessage(ctx, messageId);
  if (!a.canPost) throw forbidden();
  if (row.deletedAt) throw conflict("El mensaje fue eliminado");
  const std::string& me = ctx.me().user_id;
  int64_t changed = 0;
  // Adding a reaction that already exists, or removing one that does not, changes 0 rows. The
  // message is then rendered without any event.
  if (add)
    changed = ctx.db.exec(
        "INSERT INTO message_reactions (message_id, emoji, user_id, created_at) VALUES (?, ?, ?, "
        "?) "
        "ON CONFLICT DO NOTHING",
        {messageId, *normal, me, ctx.now()});
  else
    changed = ctx.db.exec(
        "DELETE FROM message_reactions WHERE message_id = ? AND emoji = ? AND user_id = ?",
        {messageId, *normal, me});
  json message =
      changed > 0 ? updated(ctx, row.conversationId, messageId) : render(ctx.db, messageId);
  json out = {{"message", message}};
  // A reminder comes only from a newly added 👀, with remindAt set and reaction actions enabled for
  // the caller.
  if (add && changed > 0 && *normal == "👀" && remindAt && reminders::reactionActionsOn(ctx))
    out["reminder"] =
        reminders::create(ctx, {row.conversationId, messageId, std::nullopt, *remindAt});
  // ✅ closes reminders on the message whenever it is added, even if the caller had already reacted
  // with it.
  if (add && *normal == "✅") {
    const auto closed = reminders::closeOnMessage(ctx, messageId);
    if (!closed.empty()) out["closedReminderIds"] = closed;
  }
  return out;
}

namespace {
json pinnedIds(store::Connection& db, const std::string& conversationId) {
  json ids = json::array();
  // Pins are listed oldest pin first, with rowid breaking equal pinned_at.
  for (const auto& r : db.query("SELECT message_id FROM message_pins WHERE conversation_id = ? "
                                "ORDER BY pinned_at, rowid",
                                {conversationId}))
    ids.push_back(r.str(0));
  return ids;
}
}  // namespace

json pin(Context& ctx, const std::string& messageId, bool pinned) {
  auto [row, a] = requireMessage(ctx, messageId);
  if (!a.canPost) throw forbidden();
  // Only pinning is refused for view-once or deleted messages; unpinning such a message is still
  // allowed.
  if (pinned && row.viewOnce)
    throw failure("view_once", "Los mensajes de una sola vista no se pueden fijar");
  if (pinned && row.deletedAt) throw conflict("El mensaje fue eliminado");
  const int64_t changed =
      pinned ? ctx.db.exec(
                   "INSERT INTO message_pins (conversation_id, message_id, pinned_by, pinned_at) "
                   "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                   {row.conversationId, messageId, ctx.me().user_id, ctx.now()})
             : ctx.db.exec("DELETE FROM message_pins WHERE conversation_id = ? AND message_id = ?",
                           {row.conversationId, messageId});
  json ids = pinnedIds(ctx.db, row.conversationId);
  // An event goes out only when a row changed; the current list is answered either way.
  if (changed > 0)
    events::append(ctx, row.conversationId, "pins.changed", {{"messageIds", ids}},
                   conversations::memberIds(ctx.db, row.conversationId));
  return {{"messageIds", ids}};
}

json pins(Context& ctx, const std::string& conversationId) {
  const Access a = conversations::requireMember(ctx, conversationId);
  json list = json::array();
  for (const auto& id : pinnedIds(ctx.db, conversationId)) {
    json m = render(ctx.db, id.get<std::string>());
    // Pins of messages before the caller's history start are left out of their list, though they
    // remain pinned for others.
    if (m["seq"].get<int64_t>() > a.me.read.historyFromSeq) list.push_back(m);
  }
  return {{"messages", list}};
}

// ---- topics ----

namespace {

// New topics take the first color and icon not used by an active topic. When all are taken, the
// first of each list is used.
const std::vector<std::string> kColors = {"blue",    "green", "orange", "violet",
                                          "magenta", "aqua",  "red",    "yellow"};
const std::vector<std::string> kIcons = {
    "\U0001F310", "\U0001F331", "\U0001F4B0",   "\U0001F4E3", "\U0001F4C8", "\U0001F91D",
    "\U0001F3AF", "\U0001F9FE", "\u2699\uFE0F", "\U0001F4E6", "\U0001F393", "\u2696\uFE0F"};
// Archived topics do not count toward this limit.
constexpr int64_t kMaxActiveTopics = 50;

// Archived topics are listed too, flagged, in position order with created_at and then id breaking
// ties.
json topicList(store::Connection& db, const std::string& conversationId) {
  json list = json::array();
  for (const auto& r :
       db.query("SELECT id, name, color, icon, position, archived_at, created_by FROM topics WHERE "
                "conversation_id = ? ORDER BY position, created_at, id",
                {conversationId}))
    list.push_back({{"id", r.str(0)},
                    {"conversationId", conversationId},
                    {"name", r.str(1)},
                    {"color", r.str(2)},
                    {"icon", r.str(3)},
                    {"position", r.i64(4)},
                    {"archived", !r.is_null(5)},
                    {"archivedAt", optInstant(r.opt_i64(5))},
                    {"createdBy", r.str(6)}});
  return list;
}

int64_t activeTopics(store::Connection& db, const std::string& conversationId) {
  return db
      .query_one("SELECT COUNT(*) FROM topics WHERE conversation_id = ? AND archived_at IS NULL",
                 {conversationId})
      ->i64(0);
}

json topicsChanged(Context& ctx, const std::string& conversationId) {
  json list = topicList(ctx.db, conversationId);
  events::append(ctx, conversationId, "topics.changed", {{"topics", list}},
                 conversations::memberIds(ctx.db, conversationId));
  return list;
}

std::string topicConversation(Context& ctx, const std::string& topicId) {
  auto r = ctx.db.query_one("SELECT conversation_id FROM topics WHERE id = ?", {topicId});
  if (!r) throw not_found();
  return r->str(0);
}

// The message text matches kMaxActiveTopics.
Error tooManyTopics() { return Error(409, "conflict", "Ya hay 50 temas"); }

}  // namespace

json topics(Context& ctx, const std::string& conversationId) {
  conversations::requireMember(ctx, conversationId);
  return {{"topics", topicList(ctx.db, conversationId)}};
}

json createTopic(Context& ctx, const std::string& conversationId, const TopicChange& in) {
  conversations::requirePoster(ctx, conversationId);
  if (activeTopics(ctx.db, conversationId) >= kMaxActiveTopics) throw tooManyTopics();
  std::set<std::string> usedColors, usedIcons;
  for (const auto& r : ctx.db.query(
           "SELECT color, icon FROM topics WHERE conversation_id = ? AND archived_at IS NULL",
           {conversationId})) {
    usedColors.insert(r.str(0));
    usedIcons.insert(r.str(1));
  }
  // A missing or empty color picks a default. With blue and green in use, the new topic gets
  // orange.
  std::string color = in.color.value_or("");
  if (color.empty()) {
    color = "blue";
    for (const auto& c : kColors)
      if (!usedColors.contains(c)) {
        color = c;
        break;
      }
  }
  std::string icon = in.icon.value_or("");
  if (icon.empty()) {
    icon = kIcons[0];
    for (const auto& i : kIcons)
      if (!usedIcons.contains(i)) {
        icon = i;
        break;
      }
  }
  // Archived topics count here too. With a highest position of 4 the new topic gets 5; with no
  // topics it gets 0.
  const int64_t position =
      ctx.db
          .query_one("SELECT COALESCE(MAX(position) + 1, 0) FROM topics WHERE conversation_id = ?",
                     {conversationId})
          ->i64(0);
  const std::string id = new_uuid();
  ctx.db.exec(
      "INSERT INTO topics (id, conversation_id, name, color, icon, position, created_by, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id, conversationId, in.name.value_or(""), color, icon, position, ctx.me().user_id,
       ctx.now()});
  json list = topicsChanged(ctx, conversationId);
  json topic;
  // The new topic is taken from the list just broadcast, so the answer has the same shape as the
  // event.
  for (const auto& t : list)
    if (t["id"] == id) topic = t;
  return {{"topics", list}, {"topic", topic}};
}

json updateTopic(Context& ctx, const std::string& topicId, const TopicChange& in) {
  const std::string conversationId = topicConversation(ctx, topicId);
  conversations::requirePoster(ctx, conversationId);
  // Each given field is written separately, as sent. Color and icon are not checked against the
  // default lists here.
  if (in.name) ctx.db.exec("UPDATE topics SET name = ? WHERE id = ?", {*in.name, topicId});
  if (in.color) ctx.db.exec("UPDATE topics SET color = ? WHERE id = ?", {*in.color, topicId});
  if (in.icon) ctx.db.exec("UPDATE topics SET icon = ? WHERE id = ?", {*in.icon, topicId});
  if (in.position)
    ctx.db.exec("UPDATE topics SET position = ? WHERE id = ?", {*in.position, topicId});
  if (in.archived) {
    const bool wasArchived =
        !ctx.db.query_one("SELECT archived_at FROM topics WHERE id = ?", {topicId})->is_null(0);
    // Un-archiving is refused when 50 topics are already active; archiving is never limited.
    if (!*in.archived && wasArchived && activeTopics(ctx.db, conversationId) >= kMaxActiveTopics)
      throw tooManyTopics();
    // archived_at is written only when the state flips, so archiving an archived topic keeps its
    // first timestamp.
    if (*in.archived != wasArchived)
      ctx.db.exec("UPDATE topics SET archived_at = ? WHERE id = ?",
                  {*in.archived ? store::Value(ctx.now()) : store::Value(), topicId});
  }
  return {{"topics", topicsChanged(ctx, conversationId)}};
}

json deleteTopic(Context& ctx, const std::string& topicId) {
  const std::string conversationId = topicConversation(ctx, topicId);
  conversations::requirePoster(ctx, conversationId);
  // Messages lose the topic before it is deleted, and `cleared` reports how many did.
  const int64_t cleared = ctx.db.exec(
      "UPDATE messages SET topic_id = NULL, topic_by = NULL WHERE conversation_id = ? AND topic_id "
      "= ?",
      {conversationId, topicId});
  ctx.db.exec("DELETE FROM topics WHERE id = ?", {topicId});
  return {{"topics", topicsChanged(ctx, conversationId)}, {"cleared", cleared}};
}

json orderTopics(Context& ctx, const std::string& conversationId,
                 const std::vector<std::string>& ids) {
  conversations::requirePoster(ctx, conversationId);
  // Every id is checked before any write, so one unknown id (reported as ids.3 for the fourth)
  // leaves the order untouched.
  for (size_t i = 0; i < ids.size(); ++i)
    if (!ctx.db.query_one("SELECT 1 FROM topics WHERE id = ? AND conversation_id = ?",
                          {ids[i], conversationId}))
      throw bad_request_at("ids." + std::to_string(i), "unknown_topic");
  int64_t position = 0;
  // Listed topics get positions 0 to n-1. An id listed twice ends at its last position, and the
  // counter still advances for each entry.
  for (const auto& id : ids)
    ctx.db.exec("UPDATE topics SET position = ? WHERE id = ?", {position++, id});
  // Topics left out keep their order after the listed ones.
  for (const auto& r : ctx.db.query(
           "SELECT id FROM topics WHERE conversation_id = ? ORDER BY position, created_at, id",
           {conversationId}))
    if (std::find(ids.begin(), ids.end(), r.str(0)) == ids.end())
      ctx.db.exec("UPDATE topics SET position = ? WHERE id = ?", {position++, r.str(0)});
  return {{"topics", topicsChanged(ctx, conversationId)}};
}

json setTopic(Context& ctx, const std::string& messageId,
              const std::optional<std::string>& topicId) {
  auto [row, a] = requireMessage(ctx, messageId);
  if (!a.canPost) throw forbidden();
  if (row.viewOnce) throw failure("view_once", "Los mensajes de una sola vista no llevan tema");
  if (row.deletedAt) throw conflict("El mensaje fue eliminado");
  // A null topicId clears both the topic and topic_by; any other id must belong to this
  // conversation.
  if (topicId && !ctx.db.query_one("SELECT 1 FROM topics WHERE id = ? AND conversation_id = ?",
                                   {*topicId, row.conversationId}))
    throw bad_request_at("topicId", "unknown_topic");
  ctx.db.exec("UPDATE messages SET topic_id = ?, topic_by = ? WHERE id = ?",
              {topicId, topicId ? store::Value(ctx.me().user_id) : store::Value(), messageId});
  return updated(ctx, row.conversationId, messageId);
}

// ---- search and mentions ----

namespace {

// Messages whose folded text holds every word of the query. The SQL is constant: each word
// adds one bound LIKE, at most eight of them.
std::string matchClause(const std::vector<std::string>& tokens, store::Params& params) {
  std::string clause;
  for (const auto& t : tokens) {
    clause += " AND m.search_text LIKE ? ESCAPE '\\'";
    // Each token appends its pattern to params, so callers must push the values of earlier
    // placeholders first and later ones after.
    params.push_back(containsPattern(t));
  }
  return clause;
}

}  // namespace

json searchConversation(Context& ctx, const std::string& conversationId, const std::string& q,
                        std::optional<int64_t> beforeSeq, int limit) {
  const Access a = conversations::requireMember(ctx, conversationId);
  const auto tokens = searchTokens(q);
  // The cursor beforeSeq is exclusive. Only text that is not deleted and lies after the caller's
  // history start is searched. With no tokens the query adds no LIKE and returns every such
  // message, newest first.
  store::Params params = {conversationId, a.me.read.historyFromSeq, beforeSeq.value_or(INT64_MAX)};
  const std::string sql =
      "SELECT m.id FROM messages m WHERE m.conversation_id = ? AND m.seq > ? AND m.seq < ? AND "
      "m.kind = 'text' AND m.deleted_at IS NULL" +
      matchClause(tokens, params) + " ORDER BY m.seq DESC LIMIT ?";
  params.push_back(limit + 1);
  auto rows = ctx.db.query(sql, params);
  const bool hasMore = static_cast<int>(rows.size()) > limit;
  if (hasMore) rows.pop_back();
  json results = json::array();
  for (const auto& r : rows) results.push_back({{"message", render(ctx.db, r.str(0))}});
  return {{"results", results}, {"hasMore", hasMore}};
}

json searchAll(Context& ctx, const std::string& q, std::optional<int64_t> beforeMs, int limit) {
  const std::string& me = ctx.me().user_id;
  const auto tokens = searchTokens(q);
  store::Params params = {me, beforeMs.value_or(INT64_MAX)};
  // Each membership's own history_from_seq applies, and the cursor is on created_at rather than
  // seq.
  const std::string sql =
      "SELECT m.id, m.conversation_id, c.workspace_id FROM messages m JOIN conversation_members cm "
      "ON cm.conversation_id = m.conversation_id AND cm.user_id = ? JOIN conversations c ON c.id = "
      "m.conversation_id WHERE m.seq > cm.history_from_seq AND m.created_at < ? AND m.kind = "
      "'text' AND m.deleted_at IS NULL" +
      matchClause(tokens, params) + " ORDER BY m.created_at DESC, m.id LIMIT ?";
  params.push_back(limit + 1);
  auto rows = ctx.db.query(sql, params);
  const bool hasMore = static_cast<int>(rows.size()) > limit;
  if (hasMore) rows.pop_back();
  json results = json::array();
  for (const auto& r : rows) {
    // Conversations in a workspace where the caller is not active are skipped after the LIMIT, so
    // a page can hold fewer than `limit` results even when hasMore is true.
    if (auto ws = r.opt_str(2); ws && !conversations::activeInWorkspace(ctx, *ws, me)) continue;
    results.push_back({{"conversationId", r.str(1)}, {"message", render(ctx.db, r.str(0))}});
  }
  return {{"results", results}, {"hasMore", hasMore}};
}

json mentionsOfMe(Context& ctx, int limit, std::optional<int64_t> beforeMs,
                  const std::optional<std::string>& q, bool pendingOnly) {
  const std::string& me = ctx.me().user_id;
  store::Params params = {me, me, me, beforeMs.value_or(INT64_MAX)};
  // GROUP BY m.id folds a message that mentions the caller both by name and as all into one row.
  // MIN gives 1 only when every matched row is all, so such a message reports all as false.
  std::string sql =
      "SELECT m.id, m.conversation_id, m.seq, m.created_at, cm.last_read_seq, cm.history_from_seq, "
      "MIN(CASE WHEN mm.user_id = 'all' THEN 1 ELSE 0 END), c.workspace_id FROM message_mentions "
      "mm JOIN messages m ON m.id = "
      "mm.message_id JOIN conversation_members cm ON cm.conversation_id = mm.conversation_id AND "
      "cm.user_id = ? JOIN conversations c ON c.id = m.conversation_id WHERE (mm.user_id = ? OR "
      "mm.user_id = 'all') AND m.author_id <> ? AND m.deleted_at IS NULL AND m.seq > "
      "cm.history_from_seq AND m.created_at < ?";
  if (q) sql += matchClause(searchTokens(*q), params);
  // Answered: the user wrote in the conversation after being mentioned.
  const std::string answered =
      "EXISTS (SELECT 1 FROM messages r WHERE r.conversation_id = m.conversation_id AND r.seq > "
      "m.seq AND r.author_id = ? AND r.kind = 'text')";
  if (pendingOnly) {
    // The answered check's parameter is pushed after any search tokens, matching where its
    // placeholder falls in the SQL.
    sql += " AND NOT " + answered;
    params.emplace_back(std::string(me));
  }
  sql += " GROUP BY m.id ORDER BY m.created_at DESC, m.id LIMIT ?";
  params.push_back(limit + 1);
  auto rows = ctx.db.query(sql, params);
  const bool hasMore = static_cast<int>(rows.size()) > limit;
  if (hasMore) rows.pop_back();
  json list = json::array();
  for (const auto& r : rows) {
    if (auto ws = r.opt_str(7); ws && !conversations::activeInWorkspace(ctx, *ws, me)) continue;
    // Answered is computed again per row, since without pendingOnly the SQL does not filter on it.
    const bool isAnswered =
        ctx.db
            .query_one(
                "SELECT 1 FROM messages r WHERE r.conversation_id = ? AND r.seq > ? AND "
                "r.author_id = ? AND r.kind = 'text' LIMIT 1",
                {r.str(1), r.i64(2), me})
            .has_value();
    list.push_back({{"conversationId", r.str(1)},
                    {"message", render(ctx.db, r.str(0))},
                    {"createdAt", iso8601(r.i64(3))},
                    {"read", r.i64(2) <= std::max(r.i64(4), r.i64(5))},
                    {"answered", isAnswered},
                    {"all", r.i64(6) == 1}});
  }
  return {{"mentions", list}, {"hasMore", hasMore}};
}

void typing(Context& ctx, const std::string& conversationId) {
  conversations::requirePoster(ctx, conversationId);
  const std::string& me = ctx.me().user_id;
  std::vector<std::string> others;
  // Typing goes straight through the notifier to the other members and is not appended to the
  // event log.
  for (const auto& u : conversations::memberIds(ctx.db, conversationId))
    if (u != me) others.push_back(u);
  ctx.notifier.to_conversation(conversationId, others, "typing",
                               {{"conversationId", conversationId}, {"userId", me}});
}

}  // namespace wendro::domain::messages
