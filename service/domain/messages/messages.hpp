#pragma once
// Messages of a conversation: sending (idempotent by `clientMessageId`), editing, deleting,
// older pages, view-once, reactions, pins, topics, search and the mentions list. Every change
// appends its event to the conversation's log in the same transaction.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"
#include "domain/messages/mentions.hpp"

namespace wendro::domain::messages {

struct NewMessage {
  std::string kind = "text";  // text or system
  std::string body;
  std::optional<std::string> clientMessageId;
  std::optional<std::string> replyTo;
  nlohmann::json forwarded = nullptr;
  nlohmann::json attachments = nlohmann::json::array();
  std::vector<Mention> mentions;
  nlohmann::json refs = nlohmann::json::array();
  std::optional<std::string> topicId;
  bool viewOnce = false;
  // A thread's result returned to its origin: the thread and its kind.
  std::optional<std::string> mergedFrom;
  std::optional<std::string> mergedKind;
};

struct Inserted {
  nlohmann::json message;
  bool existed = false;  // the clientMessageId was already stored: this is that message
};

// Stores a message with the next `seq` and appends `message.created`. No access check: callers
// check first (send) or act for the service itself (system messages, seeding).
Inserted insert(Context& ctx, const std::string& conversationId, const std::string& authorId,
                const NewMessage& m);

// The `Message` record (view-once body and attachments are never in it).
nlohmann::json render(store::Connection& db, const std::string& messageId);

// The first `max` characters of `text` (by UTF-16 units, never splitting a character).
std::string cutText(const std::string& text, size_t max);

struct SendInput {
  NewMessage message;
  std::vector<std::string> attachmentIds;
  std::vector<std::string> forwardAttachmentIds;
};
// Answers {message, droppedMentions?}; a repeat of a stored clientMessageId answers that message.
nlohmann::json send(Context& ctx, const std::string& conversationId, const SendInput& in);

nlohmann::json edit(Context& ctx, const std::string& messageId, const std::string& body,
                    const std::optional<std::vector<Mention>>& mentions,
                    const std::optional<nlohmann::json>& refs);
nlohmann::json remove(Context& ctx, const std::string& messageId);
nlohmann::json older(Context& ctx, const std::string& conversationId, std::optional<int64_t> before,
                     int limit);
nlohmann::json openViewOnce(Context& ctx, const std::string& messageId);

// Answers {message}; `emoji` is normalised first (`invalid_emoji` otherwise).
// With reaction actions on for the caller, adding 👀 with `remindAt` creates a personal
// reminder (answered as `reminder`) and adding ✅ closes the caller's open reminders on the
// message (`closedReminderIds`).
nlohmann::json react(Context& ctx, const std::string& messageId, const std::string& emoji, bool add,
                     std::optional<int64_t> remindAt = std::nullopt);

nlohmann::json pin(Context& ctx, const std::string& messageId, bool pinned);
nlohmann::json pins(Context& ctx, const std::string& conversationId);

struct TopicChange {
  std::optional<std::string> name, color, icon;
  std::optional<bool> archived;
  std::optional<int64_t> position;
};
nlohmann::json topics(Context& ctx, const std::string& conversationId);
nlohmann::json createTopic(Context& ctx, const std::string& conversationId, const TopicChange& in);
nlohmann::json updateTopic(Context& ctx, const std::string& topicId, const TopicChange& in);
nlohmann::json deleteTopic(Context& ctx, const std::string& topicId);
nlohmann::json orderTopics(Context& ctx, const std::string& conversationId,
                           const std::vector<std::string>& ids);
nlohmann::json setTopic(Context& ctx, const std::string& messageId,
                        const std::optional<std::string>& topicId);

nlohmann::json searchConversation(Context& ctx, const std::string& conversationId,
                                  const std::string& q, std::optional<int64_t> beforeSeq,
                                  int limit);
nlohmann::json searchAll(Context& ctx, const std::string& q, std::optional<int64_t> beforeMs,
                         int limit);
nlohmann::json mentionsOfMe(Context& ctx, int limit, std::optional<int64_t> beforeMs,
                            const std::optional<std::string>& q, bool pendingOnly);

// Relays a typing signal to the other members.
void typing(Context& ctx, const std::string& conversationId);

}  // namespace wendro::domain::messages
