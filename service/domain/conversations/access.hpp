#pragma once
// Who may see, write in and manage a conversation. Every conversation and message operation
// starts here: a caller who is not a member gets `not_found`, never data.
#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"
#include "domain/conversations/read_marks.hpp"

namespace wendro::domain::conversations {

struct ConversationRow {
  std::string id;
  std::string kind;  // direct, multi, group, internal
  std::optional<std::string> name, workspaceId, internalOrgId, level, avatarUrl, parentId,
      deriveKind, deriveReason, parentMessageId, sideIssueId;
  std::optional<int64_t> parentMessageSeq, returnedAt, archivedAt, lastMessageAt;
  std::string createdBy;
  int64_t createdAt = 0;
  int64_t lastMessageSeq = 0;
  int64_t lastEventSeq = 0;
  int64_t linkCount = 0;
};

struct Membership {
  bool isAdmin = false;
  ReadMark read;
  std::optional<int64_t> pinnedAt, mutedUntil;
  std::optional<std::string> sound;
  std::string linkPreviews = "large";
};

struct Access {
  ConversationRow conversation;
  Membership me;
  bool canPost = false;
  bool canManage = false;
};

std::optional<ConversationRow> findConversation(store::Connection& db, const std::string& id);
std::optional<Membership> findMembership(store::Connection& db, const std::string& conversationId,
                                         const std::string& userId);
std::vector<std::string> memberIds(store::Connection& db, const std::string& conversationId);
std::vector<std::string> adminIds(store::Connection& db, const std::string& conversationId);

// The caller's view of a conversation they belong to; `not_found` otherwise.
Access requireMember(Context& ctx, const std::string& conversationId);
// A workspace group the caller may read without being a member: they own or administer an
// organisation whose people take part in it. Side conversations and chats stay private.
// `not_found` otherwise.
ConversationRow requireOverseer(Context& ctx, const std::string& conversationId);

// Same, and the caller may write (`forbidden` otherwise).
Access requirePoster(Context& ctx, const std::string& conversationId);
// Same, and the caller may manage members, name and archive (`forbidden` otherwise).
Access requireManager(Context& ctx, const std::string& conversationId);

}  // namespace wendro::domain::conversations
