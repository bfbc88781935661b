/*
 * Implements conversation lifecycle over the conversations and conversation_members tables:
 * directs keyed by a sorted pair of user ids, the self-keyed notes space, multi-person chats and
 * workspace groups, membership and admin changes, archiving, per-member preferences and read
 * marks. Chats and groups are created in a fixed order: insert the conversation row, insert the
 * members, post a system message, then push a scope.changed account event to each affected user.
 * Every open or create call answers with the caller's summary. Membership changes also append a
 * members.changed event through membersChanged. Read handlers compute new marks with the
 * read_marks functions, persist them, and echo them to the user's other devices.
 */
#include "domain/conversations/conversations.hpp"

#include <algorithm>
#include <set>

#include "domain/common/clock.hpp"
#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"
#include "domain/conversations/scope_view.hpp"
#include "domain/events/log.hpp"
#include "domain/messages/messages.hpp"

namespace wendro::domain::conversations {

using nlohmann::json;

namespace {

// Absent values become JSON null rather than a missing key, so every summary carries the same set
// of keys.
json optStr(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json optInstant(const std::optional<int64_t>& v) { return v ? json(iso8601(*v)) : json(nullptr); }

// Builds the attachment digest for a preview, counting items by category; a non-array or empty
// list yields null. Example: [voice with durationMs 3000, image/png, application/pdf] gives count
// 3, voices 1, images 1, files 1, voiceDurationMs 3000.
json attachmentTally(const json& attachments) {
  if (!attachments.is_array() || attachments.empty()) return nullptr;
  json t = {{"count", 0},
            {"images", 0},
            {"videos", 0},
            {"files", 0},
            {"firstName", nullptr},
            {"voices", 0},
            {"voiceDurationMs", nullptr}};
  for (const json& a : attachments) {
    t["count"] = t["count"].get<int>() + 1;
    // Absent and null fields read as empty: an attachment record may carry `kind: null`.
    auto text = [&a](const char* key) {
      auto it = a.find(key);
      return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Only the first attachment sets firstName; if it has no name it becomes an empty string,
    // which is no longer null, so later names are ignored.
    if (t["firstName"].is_null()) t["firstName"] = text("name");
    const std::string type = text("contentType");
    // Voice is tested before the content type, so a voice note never counts as a file; the
    // duration comes from the first voice attachment that carries durationMs.
    if (text("kind") == "voice") {
      if (t["voiceDurationMs"].is_null() && a.contains("durationMs"))
        t["voiceDurationMs"] = a["durationMs"];
      t["voices"] = t["voices"].get<int>() + 1;
    } else if (type.rfind("image/", 0) == 0) {
      t["images"] = t["images"].get<int>() + 1;
    } else if (type.rfind("video/", 0) == 0) {
      t["videos"] = t["videos"].get<int>() + 1;
    } else {
      t["files"] = t["files"].get<int>() + 1;
    }
  }
  return t;
}

// The event carries no conversation id, only the scope.changed type.
void announceScope(Context& ctx, const std::vector<std::string>& users) {
  for (const auto& u : users) ctx.notifier.to_user(u, "account.event", {{"type", "scope.changed"}});
}

// Drops the caller and repeats while keeping first-seen order, e.g. [b, me, a, b] gives [b, a].
std::vector<std::string> distinctOthers(const std::vector<std::string>& ids,
                                        const std::string& me) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (id != me && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

// Nonexistent and out-of-scope people raise the same not_found, so the two cases cannot be told
// apart.
void requireVisiblePerson(Context& ctx, const std::string& userId) {
  if (!personExists(ctx, userId) || !canSeePerson(ctx, ctx.me().user_id, userId))
    throw not_found("Persona no encontrada o fuera de tu alcance");
}

// direct_key is UNIQUE in the schema, so callers look a key up before inserting it.
std::string insertConversation(Context& ctx, const std::string& kind,
                               const std::optional<std::string>& name,
                               const std::optional<std::string>& workspaceId,
                               const std::optional<std::string>& internalOrgId,
                               const std::optional<std::string>& level,
                               const std::optional<std::string>& directKey) {
  const std::string id = new_uuid();
  ctx.db.exec(
      "INSERT INTO conversations (id, kind, name, workspace_id, internal_org_id, level, "
      "direct_key, "
      "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, kind, name, workspaceId, internalOrgId, level, directKey, ctx.me().user_id, ctx.now()});
  return id;
}

// ON CONFLICT DO NOTHING turns re-adding a member into a no-op that keeps their admin flag and
// read marks; historyFrom and lastRead set where the newcomer's unread count starts.
void insertMember(Context& ctx, const std::string& conversationId, const std::string& userId,
                  bool admin, int64_t historyFrom, int64_t lastRead) {
  ctx.db.exec(
      "INSERT INTO conversation_members (conversation_id, user_id, is_admin, joined_at, "
      "history_from_seq, last_read_seq) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
      {conversationId, userId, admin, ctx.now(), historyFrom, lastRead});
}

// Common answer of the open and create calls: the id plus the caller's summary.
json opened(Context& ctx, const std::string& id) {
  return {{"id", id}, {"conversation", summary(ctx, id, ctx.me().user_id)}};
}

// Reads members and admins after the change and addresses the event to them plus extraAudience,
// which lets a removed user, no longer in memberIds, still receive it.
json membersChanged(Context& ctx, const std::string& conversationId,
                    const std::vector<std::string>& extraAudience) {
  const auto members = memberIds(ctx.db, conversationId);
  const auto admins = adminIds(ctx.db, conversationId);
  std::vector<std::string> audience = members;
  for (const auto& u : extraAudience)
    if (std::find(audience.begin(), audience.end(), u) == audience.end()) audience.push_back(u);
  events::append(ctx, conversationId, "members.changed",
                 {{"memberIds", members}, {"adminIds", admins}}, audience);
  return {{"memberIds", members}, {"adminIds", admins}};
}

// Members a workspace conversation may hold: people active in its workspace (and, for an
// internal one, of its company).
void checkEligible(Context& ctx, const ConversationRow& c, const std::vector<std::string>& ids,
                   const std::string& path) {
  // The error path indexes the input list, e.g. "memberIds.2" for the third id. Visibility is
  // checked first, so an unknown person gets not_found, not bad_request. A person with no primary
  // org fails the company check.
  for (size_t i = 0; i < ids.size(); ++i) {
    requireVisiblePerson(ctx, ids[i]);
    if (c.workspaceId && !activeInWorkspace(ctx, *c.workspaceId, ids[i]))
      throw bad_request_at(path + "." + std::to_string(i), "not_in_workspace");
    if (c.internalOrgId && primaryOrg(ctx, ids[i]) != c.internalOrgId)
      throw bad_request_at(path + "." + std::to_string(i), "not_in_company");
  }
}

}  // namespace

// DISTINCT counts a message once when it mentions both the user and 'all'. Only messages above
// floor count; the user's own messages and deleted ones never do. No row yields 0.
int64_t unreadMentions(Context& ctx, const std::string& conversationId, const std::string& userId,
                       int64_t floor) {
  auto r = ctx.db.query_one(
      "SELECT COUNT(DISTINCT mm.message_id) FROM message_mentions mm JOIN messages m ON m.id = "
      "mm.message_id WHERE mm.conversation_id = ? AND mm.seq > ? AND (mm.user_id = ? OR "
      "mm.user_id = 'all') AND m.author_id <> ? AND m.deleted_at IS NULL",
      {conversationId, floor, userId, userId});
  return r ? r->i64(0) : 0;
}

// Throws not_found when the conversation or the membership is missing.
json summary(Context& ctx, const std::string& conversationId, const std::string& userId) {
  auto c = findConversation(ctx.db, conversationId);
  auto m = findMembership(ctx.db, conversationId, userId);
  if (!c || !m) throw not_found();
  const bool guest = c->workspaceId && isWorkspaceGuest(ctx, *c->workspaceId, userId);

  // Built from the newest message of any kind: view-once shows a fixed marker instead of the body,
  // a deleted message shows an empty string, and any other body is cut to 140.
  json preview = "";
  json human = nullptr;
  if (auto last = ctx.db.query_one(
          "SELECT body, view_once, deleted_at FROM messages WHERE conversation_id = ? ORDER BY seq "
          "DESC LIMIT 1",
          {conversationId})) {
    preview = last->boolean(1)   ? std::string("\u2460")
              : last->is_null(2) ? messages::cutText(last->str(0), 140)
                                 : std::string();
  }
  // Only text messages after historyFromSeq are considered, so a member added without history
  // never sees a pre-join message here.
  if (auto h = ctx.db.query_one(
          "SELECT id, seq, author_id, body, created_at, attachments, view_once FROM messages WHERE "
          "conversation_id = ? AND kind = 'text' AND deleted_at IS NULL AND seq > ? ORDER BY seq "
          "DESC LIMIT 1",
          {conversationId, m->read.historyFromSeq})) {
    // A view-once message keeps its body and attachments out of the preview and flags viewOnce
    // instead.
    const bool viewOnce = h->boolean(6);
    human = {{"messageId", h->str(0)},
             {"seq", h->i64(1)},
             {"authorId", h->str(2)},
             {"body", viewOnce ? std::string() : h->str(3)},
             {"createdAt", iso8601(h->i64(4))},
             {"attachments", viewOnce ? json(nullptr) : attachmentTally(json::parse(h->str(5)))}};
    if (viewOnce) human["viewOnce"] = true;
  }

  // The larger of lastReadSeq and historyFromSeq, shared by the mention count and the unread
  // count.
  const int64_t floor = readFloor(m->read);
  // canManage is false for archived conversations, workspace guests and directs; otherwise any
  // member of a multi chat may manage, but only admins in workspace groups.
  return {
      {"id", c->id},
      {"kind", c->kind},
      {"name", optStr(c->name)},
      {"workspaceId", optStr(c->workspaceId)},
      {"internalOrgId", optStr(c->internalOrgId)},
      {"level", optStr(c->level)},
      {"avatarUrl", optStr(c->avatarUrl)},
      {"memberIds", memberIds(ctx.db, conversationId)},
      {"adminIds", adminIds(ctx.db, conversationId)},
      {"canPost", !c->archivedAt.has_value()},
      {"canManage",
       !c->archivedAt && !guest && c->kind != "direct" && (m->isAdmin || c->kind == "multi")},
      {"parentId", optStr(c->parentId)},
      {"deriveKind", optStr(c->deriveKind)},
      {"deriveReason", optStr(c->deriveReason)},
      {"parentMessageId", optStr(c->parentMessageId)},
      {"parentMessageSeq", c->parentMessageSeq ? json(*c->parentMessageSeq) : json(nullptr)},
      {"sideIssueId", optStr(c->sideIssueId)},
      {"returnedAt", optInstant(c->returnedAt)},
      {"archivedAt", optInstant(c->archivedAt)},
      {"pinnedAt", optInstant(m->pinnedAt)},
      {"mutedUntil", optInstant(m->mutedUntil)},
      {"sound", optStr(m->sound)},
      {"linkPreviews", m->linkPreviews},
      {"linkCount", c->linkCount},
      {"lastMessageAt", optInstant(c->lastMessageAt)},
      {"lastMessageSeq", c->lastMessageSeq},
      {"lastMessagePreview", preview},
      {"lastHumanPreview", human},
      {"lastReadSeq", m->read.lastReadSeq},
      {"readRevision", m->read.readRevision},
      {"historyFromSeq", m->read.historyFromSeq},
      {"unread", unreadCount(c->lastMessageSeq, m->read)},
      {"unreadMentions", unreadMentions(ctx, conversationId, userId, floor)},
      {"lastEventSeq", c->lastEventSeq},
      {"openIssues", 0},
  };
}

// Ordered by creation time, then id. Workspace conversations are skipped while the user is not
// active in that workspace, even though the membership row remains.
json listForBootstrap(Context& ctx, const std::string& userId) {
  json list = json::array();
  for (const auto& r :
       ctx.db.query("SELECT cm.conversation_id, c.workspace_id FROM conversation_members cm JOIN "
                    "conversations c ON c.id = cm.conversation_id WHERE cm.user_id = ? ORDER BY "
                    "c.created_at, c.id",
                    {userId})) {
    if (auto ws = r.opt_str(1); ws && !activeInWorkspace(ctx, *ws, userId)) continue;
    list.push_back(summary(ctx, r.str(0), userId));
  }
  return list;
}

// The notes space is a direct keyed "me:me" with the caller as its sole, non-admin member; no
// system message or scope event is sent.
json openNotes(Context& ctx) {
  const std::string& me = ctx.me().user_id;
  const std::string key = me + ":" + me;
  if (auto r = ctx.db.query_one("SELECT id FROM conversations WHERE direct_key = ?", {key}))
    return opened(ctx, r->str(0));
  const std::string id = insertConversation(ctx, "direct", std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, key);
  insertMember(ctx, id, me, false, 0, 0);
  return opened(ctx, id);
}

// Sorting the pair gives both sides one key: u2 opening with u1 and u1 opening with u2 both use
// "u1:u2". Visibility is checked before the lookup, so an out-of-scope person cannot reopen an
// existing direct.
json openDirect(Context& ctx, const std::string& userId) {
  const std::string& me = ctx.me().user_id;
  if (userId == me) return openNotes(ctx);
  requireVisiblePerson(ctx, userId);
  const std::string key = std::min(me, userId) + ":" + std::max(me, userId);
  if (auto r = ctx.db.query_one("SELECT id FROM conversations WHERE direct_key = ?", {key}))
    return opened(ctx, r->str(0));
  const std::string id = insertConversation(ctx, "direct", std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, key);
  insertMember(ctx, id, me, false, 0, 0);
  insertMember(ctx, id, userId, false, 0, 0);
  announceScope(ctx, {me, userId});
  return opened(ctx, id);
}

// No other person leads to notes, and one person without a name to their direct. With a name, even
// a single other person gets a multi chat, with the caller as admin.
json createChat(Context& ctx, const std::vector<std::string>& userIds,
                const std::optional<std::string>& name) {
  const std::string& me = ctx.me().user_id;
  const auto others = distinctOthers(userIds, me);
  if (others.empty()) return openNotes(ctx);
  if (others.size() == 1 && !name) return openDirect(ctx, others.front());
  for (const auto& u : others) requireVisiblePerson(ctx, u);
  const std::string id = insertConversation(ctx, "multi", name, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt);
  insertMember(ctx, id, me, true, 0, 0);
  for (const auto& u : others) insertMember(ctx, id, u, false, 0, 0);
  postSystem(ctx, id, me, {{"k", "chat.created"}, {"name", personName(ctx, me)}});
  std::vector<std::string> everyone = others;
  everyone.push_back(me);
  announceScope(ctx, everyone);
  return opened(ctx, id);
}

// Callers without a role get not_found and guests get forbidden; an internal group takes the
// caller's primary org as its company.
json createInWorkspace(Context& ctx, const std::string& workspaceId, const GroupInput& in) {
  const std::string& me = ctx.me().user_id;
  const auto role = workspaceRole(ctx, workspaceId, me);
  if (!role) throw not_found();
  if (*role == "guest") throw forbidden("Los invitados no pueden crear grupos");
  std::optional<std::string> internalOrg;
  if (in.kind == "internal") {
    internalOrg = primaryOrg(ctx, me);
    if (!internalOrg) throw forbidden();
  }
  const std::string id =
      insertConversation(ctx, in.kind, in.name, workspaceId, internalOrg, in.level, std::nullopt);
  const auto others = distinctOthers(in.memberIds, me);
  // The row is read back so checkEligible sees the workspace and company just stored; the caller
  // is not checked.
  checkEligible(ctx, *findConversation(ctx.db, id), others, "memberIds");
  insertMember(ctx, id, me, true, 0, 0);
  for (const auto& u : others) insertMember(ctx, id, u, false, 0, 0);
  postSystem(ctx, id, me, {{"k", "group.created"}, {"name", in.name}});
  std::vector<std::string> everyone = others;
  everyone.push_back(me);
  announceScope(ctx, everyone);
  return opened(ctx, id);
}

// Needs manager rights. Eligibility is checked for the whole list before any insert, so one
// ineligible id rejects the request.
json addMembers(Context& ctx, const std::string& conversationId,
                const std::vector<std::string>& userIds, const std::string& history) {
  const Access a = requireManager(ctx, conversationId);
  const std::string& me = ctx.me().user_id;
  checkEligible(ctx, a.conversation, userIds, "userIds");
  std::vector<std::string> added;
  const int64_t last = a.conversation.lastMessageSeq;
  for (const auto& u : userIds) {
    if (findMembership(ctx.db, conversationId, u) ||
        std::find(added.begin(), added.end(), u) != added.end())
      continue;
    // With "all" the newcomer may read the history, but none of it counts as unread.
    insertMember(ctx, conversationId, u, false, history == "all" ? 0 : last, last);
    added.push_back(u);
  }
  // With nobody new, no message or events are sent and the current lists are returned.
  if (!added.empty()) {
    std::string names;
    for (const auto& u : added) names += (names.empty() ? "" : ", ") + personName(ctx, u);
    postSystem(ctx, conversationId, me,
               {{"k", "members.added"}, {"names", names}, {"history", history}});
    announceScope(ctx, added);
  }
  json out = added.empty() ? json{{"memberIds", memberIds(ctx.db, conversationId)},
                                  {"adminIds", adminIds(ctx.db, conversationId)}}
                           : membersChanged(ctx, conversationId, {});
  out["added"] = added;
  return out;
}

// Leaving oneself only needs membership; removing someone else needs manager rights. Directs are
// refused in both cases.
json removeMember(Context& ctx, const std::string& conversationId, const std::string& userId) {
  const std::string& me = ctx.me().user_id;
  const Access a =
      userId == me ? requireMember(ctx, conversationId) : requireManager(ctx, conversationId);
  if (a.conversation.kind == "direct") throw forbidden("No se puede salir de un chat directo");
  if (!findMembership(ctx.db, conversationId, userId)) throw not_found();
  ctx.db.exec("DELETE FROM conversation_members WHERE conversation_id = ? AND user_id = ?",
              {conversationId, userId});
  // A group is never left without someone to manage it.
  if (adminIds(ctx.db, conversationId).empty())
    ctx.db.exec(
        "UPDATE conversation_members SET is_admin = 1 WHERE conversation_id = ? AND user_id = "
        "(SELECT user_id FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at, "
        "user_id LIMIT 1)",
        {conversationId, conversationId});
  // The promotion above picks the earliest joined_at, with ties broken by user_id. When the last
  // member leaves, no system message is posted.
  if (!memberIds(ctx.db, conversationId).empty()) {
    if (userId == me)
      postSystem(ctx, conversationId, me, {{"k", "member.left"}, {"name", personName(ctx, me)}});
    else
      postSystem(ctx, conversationId, me,
                 {{"k", "member.removed"}, {"name", personName(ctx, userId)}});
  }
  // The removed user gets the scope change and, through extraAudience, the members.changed event.
  announceScope(ctx, {userId});
  return membersChanged(ctx, conversationId, {userId});
}

// Nothing happens when the flag already matches: no message and no event. Demoting when only one
// admin exists means demoting the target themself, which raises conflict.
json setAdmin(Context& ctx, const std::string& conversationId, const std::string& userId,
              bool admin) {
  const Access a = requireManager(ctx, conversationId);
  auto target = findMembership(ctx.db, conversationId, userId);
  if (!target) throw not_found();
  if (target->isAdmin != admin) {
    if (!admin && adminIds(ctx.db, conversationId).size() == 1)
      throw conflict("El grupo necesita al menos un administrador");
    ctx.db.exec(
        "UPDATE conversation_members SET is_admin = ? WHERE conversation_id = ? AND user_id = ?",
        {admin, conversationId, userId});
    postSystem(ctx, conversationId, ctx.me().user_id,
               {{"k", admin ? "admin.added" : "admin.removed"}, {"name", personName(ctx, userId)}});
    membersChanged(ctx, conversationId, {});
  }
  (void)a;
  return {{"adminIds", adminIds(ctx.db, conversationId)}};
}

// Only group and internal conversations can be archived, by managers. Once archived, summary
// reports canPost and canManage as false.
json archive(Context& ctx, const std::string& conversationId) {
  const Access a = requireManager(ctx, conversationId);
  if (a.conversation.kind != "group" && a.conversation.kind != "internal")
    throw forbidden("Solo se archivan grupos");
  ctx.db.exec("UPDATE conversations SET archived_at = ? WHERE id = ?", {ctx.now(), conversationId});
  announceScope(ctx, memberIds(ctx.db, conversationId));
  return {{"archivedAt", iso8601(ctx.now())}};
}

// Each field is written only when the input carries it.
json setPrefs(Context& ctx, const std::string& conversationId, const PrefsInput& in) {
  const Access a = requireMember(ctx, conversationId);
  const std::string& me = ctx.me().user_id;
  // Re-pinning keeps the original pinnedAt, so the pinned order does not move; false clears it.
  if (in.pinned) {
    ctx.db.exec(
        "UPDATE conversation_members SET pinned_at = ? WHERE conversation_id = ? AND user_id = ?",
        {*in.pinned ? store::Value(a.me.pinnedAt.value_or(ctx.now())) : store::Value(nullptr),
         conversationId, me});
  }
  // mutedUntilSet tells "clear" (set with no value, stored as NULL) from "leave unchanged";
  // soundSet works the same for sound.
  if (in.mutedUntilSet)
    ctx.db.exec(
        "UPDATE conversation_members SET muted_until = ? WHERE conversation_id = ? AND user_id = ?",
        {in.mutedUntil, conversationId, me});
  if (in.linkPreviews)
    ctx.db.exec(
        "UPDATE conversation_members SET link_previews = ? WHERE conversation_id = ? AND user_id = "
        "?",
        {*in.linkPreviews, conversationId, me});
  if (in.soundSet)
    ctx.db.exec(
        "UPDATE conversation_members SET sound = ? WHERE conversation_id = ? AND user_id = ?",
        {in.sound, conversationId, me});
  // The account event carries no details. The answer re-reads the stored row.
  ctx.notifier.to_user(me, "account.event", {{"type", "prefs.updated"}});
  const auto m = *findMembership(ctx.db, conversationId, me);
  return {{"pinnedAt", optInstant(m.pinnedAt)},
          {"mutedUntil", optInstant(m.mutedUntil)},
          {"sound", optStr(m.sound)},
          {"linkPreviews", m.linkPreviews}};
}

namespace {

// Writes only lastReadSeq and readRevision; historyFromSeq is left as it is.
void storeReadMark(Context& ctx, const std::string& conversationId, const ReadMark& mark) {
  ctx.db.exec(
      "UPDATE conversation_members SET last_read_seq = ?, read_revision = ? WHERE "
      "conversation_id = ? AND user_id = ?",
      {mark.lastReadSeq, mark.readRevision, conversationId, ctx.me().user_id});
}

// Mentions are counted from the new floor. Other devices are told only when the revision changed.
json readAnswer(Context& ctx, const std::string& conversationId, const ReadMark& before,
                const ReadMark& after) {
  const std::string& me = ctx.me().user_id;
  const int64_t mentions = unreadMentions(ctx, conversationId, me, readFloor(after));
  json out = {{"conversationId", conversationId},
              {"lastReadSeq", after.lastReadSeq},
              {"readRevision", after.readRevision},
              {"unreadMentions", mentions}};
  // The user's other devices follow the confirmed mark.
  if (after.readRevision != before.readRevision)
    ctx.notifier.to_user(me, "account.event",
                         {{"type", "read.updated"},
                          {"conversationId", conversationId},
                          {"seq", after.lastReadSeq},
                          {"readRevision", after.readRevision},
                          {"unreadMentions", mentions}});
  return out;
}

}  // namespace

// Stores only when the mark moved; an unmoved mark is still answered with its current values.
json markRead(Context& ctx, const std::string& conversationId, int64_t seq) {
  const Access a = requireMember(ctx, conversationId);
  const ReadMark next = conversations::markRead(a.me.read, seq, a.conversation.lastMessageSeq);
  if (next.readRevision != a.me.read.readRevision) storeReadMark(ctx, conversationId, next);
  json out = readAnswer(ctx, conversationId, a.me.read, next);
  out.erase("conversationId");
  return out;
}

// Always stores, since markUnread always bumps the revision; the answer omits unreadMentions.
json markUnread(Context& ctx, const std::string& conversationId, int64_t seq) {
  const Access a = requireMember(ctx, conversationId);
  const ReadMark next = conversations::markUnread(a.me.read, seq, a.conversation.lastMessageSeq);
  storeReadMark(ctx, conversationId, next);
  json out = readAnswer(ctx, conversationId, a.me.read, next);
  out.erase("conversationId");
  out.erase("unreadMentions");
  return out;
}

// Membership in the root is checked first. Each item must be the root or a direct child whose
// parentId is the root; a deeper descendant raises not_found.
json markTreeRead(Context& ctx, const std::string& conversationId,
                  const std::vector<TreeItem>& items) {
  requireMember(ctx, conversationId);
  json marked = json::array();
  for (const TreeItem& item : items) {
    const Access a = requireMember(ctx, item.conversationId);
    if (item.conversationId != conversationId && a.conversation.parentId != conversationId)
      throw not_found();
    const ReadMark next =
        conversations::markRead(a.me.read, item.seq, a.conversation.lastMessageSeq);
    if (next.readRevision != a.me.read.readRevision) storeReadMark(ctx, item.conversationId, next);
    json one = readAnswer(ctx, item.conversationId, a.me.read, next);
    one.erase("unreadMentions");
    marked.push_back(one);
  }
  return {{"marked", marked}};
}

// The JSON body is serialised into a system-kind message, and the inserted message record is
// returned.
json postSystem(Context& ctx, const std::string& conversationId, const std::string& authorId,
                json body) {
  messages::NewMessage m;
  m.kind = "system";
  m.body = body.dump();
  return messages::insert(ctx, conversationId, authorId, m).message;
}

}  // namespace wendro::domain::conversations
