#pragma once
// Conversations: the record each member sees, creation (directs, multi-company chats, groups,
// the private notes space), membership, archive, preferences and read marks.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"

namespace wendro::domain::conversations {

// The `Conversation` record as `userId` sees it, with read counters. The caller has checked
// that `userId` is a member.
nlohmann::json summary(Context& ctx, const std::string& conversationId, const std::string& userId);

// Every conversation of the caller, with read counters: the `conversations` of `Bootstrap`.
nlohmann::json listForBootstrap(Context& ctx, const std::string& userId);

// Opens (creating when needed) the caller's direct conversation with `userId`; with the caller
// itself, the private notes space.
nlohmann::json openDirect(Context& ctx, const std::string& userId);
// The caller's private notes space, created on first use.
nlohmann::json openNotes(Context& ctx);
// A multi-company chat with `userIds` (the caller is added); one other person opens the direct.
nlohmann::json createChat(Context& ctx, const std::vector<std::string>& userIds,
                          const std::optional<std::string>& name);

struct GroupInput {
  std::string name;
  std::string kind = "group";  // group or internal
  std::optional<std::string> level;
  std::vector<std::string> memberIds;
};
// A group inside a workspace the caller belongs to (not as a guest).
nlohmann::json createInWorkspace(Context& ctx, const std::string& workspaceId,
                                 const GroupInput& in);

// Members and administration.
nlohmann::json addMembers(Context& ctx, const std::string& conversationId,
                          const std::vector<std::string>& userIds, const std::string& history);
nlohmann::json removeMember(Context& ctx, const std::string& conversationId,
                            const std::string& userId);
nlohmann::json setAdmin(Context& ctx, const std::string& conversationId, const std::string& userId,
                        bool admin);
nlohmann::json archive(Context& ctx, const std::string& conversationId);

struct PrefsInput {
  std::optional<bool> pinned;
  bool mutedUntilSet = false;
  std::optional<int64_t> mutedUntil;
  std::optional<std::string> linkPreviews;
  bool soundSet = false;
  std::optional<std::string> sound;
};
nlohmann::json setPrefs(Context& ctx, const std::string& conversationId, const PrefsInput& in);

// Read marks. Each answer carries the new `readRevision`.
nlohmann::json markRead(Context& ctx, const std::string& conversationId, int64_t seq);
nlohmann::json markUnread(Context& ctx, const std::string& conversationId, int64_t seq);
struct TreeItem {
  std::string conversationId;
  int64_t seq = 0;
};
nlohmann::json markTreeRead(Context& ctx, const std::string& conversationId,
                            const std::vector<TreeItem>& items);

// Messages the user has not read that mention them or everyone.
int64_t unreadMentions(Context& ctx, const std::string& conversationId, const std::string& userId,
                       int64_t floor);

// Posts a system message (`k` and parameters) as `authorId`; answers the message record.
nlohmann::json postSystem(Context& ctx, const std::string& conversationId,
                          const std::string& authorId, nlohmann::json body);

}  // namespace wendro::domain::conversations
