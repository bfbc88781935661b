/*
 * Reads conversation and membership rows and turns them into access decisions. requireMember is
 * the gate: it names the caller through ctx.me(), and answers not_found when the caller is no
 * member or has lost active standing in the workspace. It then works out canPost and canManage,
 * and requirePoster and requireManager add a forbidden check on top. requireOverseer is a separate
 * read path for organisation owners and admins that needs no membership.
 */
#include "domain/conversations/access.hpp"

#include "domain/conversations/scope_view.hpp"

namespace wendro::domain::conversations {

namespace {
// findConversation reads these columns by position, so any change to this list must move its
// indexes with it.
constexpr const char* kConversationColumns =
    "SELECT id, kind, name, workspace_id, internal_org_id, level, avatar_url, parent_id, "
    "derive_kind, derive_reason, parent_message_id, side_issue_id, parent_message_seq, "
    "returned_at, archived_at, last_message_at, created_by, created_at, last_message_seq, "
    "last_event_seq, link_count FROM conversations WHERE id = ?";
}

std::optional<ConversationRow> findConversation(store::Connection& db, const std::string& id) {
  auto r = db.query_one(kConversationColumns, {id});
  if (!r) return std::nullopt;
  ConversationRow c;
  c.id = r->str(0);
  c.kind = r->str(1);
  c.name = r->opt_str(2);
  c.workspaceId = r->opt_str(3);
  c.internalOrgId = r->opt_str(4);
  c.level = r->opt_str(5);
  c.avatarUrl = r->opt_str(6);
  c.parentId = r->opt_str(7);
  c.deriveKind = r->opt_str(8);
  c.deriveReason = r->opt_str(9);
  c.parentMessageId = r->opt_str(10);
  c.sideIssueId = r->opt_str(11);
  c.parentMessageSeq = r->opt_i64(12);
  c.returnedAt = r->opt_i64(13);
  c.archivedAt = r->opt_i64(14);
  c.lastMessageAt = r->opt_i64(15);
  c.createdBy = r->str(16);
  c.createdAt = r->i64(17);
  c.lastMessageSeq = r->i64(18);
  c.lastEventSeq = r->i64(19);
  c.linkCount = r->i64(20);
  return c;
}

std::optional<Membership> findMembership(store::Connection& db, const std::string& conversationId,
                                         const std::string& userId) {
  auto r = db.query_one(
      "SELECT is_admin, last_read_seq, read_revision, history_from_seq, pinned_at, muted_until, "
      "sound, link_previews FROM conversation_members WHERE conversation_id = ? AND user_id = ?",
      {conversationId, userId});
  if (!r) return std::nullopt;
  Membership m;
  m.isAdmin = r->boolean(0);
  // The three read-mark columns go in select order: last_read_seq, read_revision,
  // history_from_seq.
  m.read = ReadMark{r->i64(1), r->i64(2), r->i64(3)};
  m.pinnedAt = r->opt_i64(4);
  m.mutedUntil = r->opt_i64(5);
  m.sound = r->opt_str(6);
  m.linkPreviews = r->str(7);
  return m;
}

std::vector<std::string> memberIds(store::Connection& db, const std::string& conversationId) {
  std::vector<std::string> ids;
  // Sorted by join time and then by user id, so members who joined at the same moment still come
  // back in a fixed order.
  for (const auto& r : db.query(
           "SELECT user_id FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at, "
           "user_id",
           {conversationId}))
    ids.push_back(r.str(0));
  return ids;
}

std::vector<std::string> adminIds(store::Connection& db, const std::string& conversationId) {
  std::vector<std::string> ids;
  for (const auto& r : db.query(
           "SELECT user_id FROM conversation_members WHERE conversation_id = ? AND is_admin = 1 "
           "ORDER BY joined_at, user_id",
           {conversationId}))
    ids.push_back(r.str(0));
  return ids;
}

Access requireMember(Context& ctx, const std::string& conversationId) {
  // ctx.me() throws unauthorized on public routes before any query runs.
  const std::string& me = ctx.me().user_id;
  auto conv = findConversation(ctx.db, conversationId);
  if (!conv) throw not_found();
  auto membership = findMembership(ctx.db, conversationId, me);
  // A guest whose access ended sees nothing of the workspace's conversations any more.
  if (!membership || (conv->workspaceId && !activeInWorkspace(ctx, *conv->workspaceId, me)))
    throw not_found();
  Access a{*conv, *membership};
  const bool guest = conv->workspaceId && isWorkspaceGuest(ctx, *conv->workspaceId, me);
  // An archived conversation is read-only for everyone, admins included.
  a.canPost = !conv->archivedAt.has_value();
  // Direct chats are never manageable and guests never manage. In a multi conversation any member
  // manages; in a group or internal conversation only admins do. For example, a non-admin gets
  // false in a group but true in a multi.
  a.canManage = !conv->archivedAt && !guest && conv->kind != "direct" &&
                (membership->isAdmin || conv->kind == "multi");
  return a;
}

ConversationRow requireOverseer(Context& ctx, const std::string& conversationId) {
  auto conv = findConversation(ctx.db, conversationId);
  // Only workspace group or internal conversations qualify. deriveKind == "side" is false when
  // deriveKind is empty, so plain conversations pass.
  if (!conv || !conv->workspaceId || (conv->kind != "group" && conv->kind != "internal") ||
      conv->deriveKind == "side")
    throw not_found();
  // True when the caller is owner or admin of some organisation that has at least one member in
  // this conversation.
  const bool overseer =
      ctx.db
          .query_one(
              "SELECT 1 FROM org_members mine JOIN org_members theirs "
              "ON theirs.org_id = mine.org_id JOIN conversation_members cm "
              "ON cm.user_id = theirs.user_id WHERE mine.user_id = ? AND "
              "mine.role IN ('owner', 'admin') AND cm.conversation_id = ? LIMIT 1",
              {ctx.me().user_id, conversationId})
          .has_value();
  // Answers not_found rather than forbidden, keeping the same hiding as for non-members.
  if (!overseer) throw not_found();
  return *conv;
}

Access requirePoster(Context& ctx, const std::string& conversationId) {
  Access a = requireMember(ctx, conversationId);
  // The membership check runs first, so a non-member still gets not_found, and only a member of an
  // archived conversation sees forbidden.
  if (!a.canPost) throw forbidden();
  return a;
}

Access requireManager(Context& ctx, const std::string& conversationId) {
  Access a = requireMember(ctx, conversationId);
  // A member who cannot manage gets forbidden: any guest, anyone in a direct chat or an archived
  // conversation, and a non-admin outside multi conversations.
  if (!a.canManage) throw forbidden();
  return a;
}

}  // namespace wendro::domain::conversations
