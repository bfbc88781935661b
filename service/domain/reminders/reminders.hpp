#pragma once
// Personal reminders: "look at this later" on a conversation or one of its messages. They are
// the user's own; nobody else sees them. A reminder is open until it is done.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"
#include "store/store.hpp"

namespace wendro::domain::reminders {

std::vector<store::Migration> migrations();

struct NewReminder {
  std::string conversationId;
  std::optional<std::string> messageId;
  std::optional<std::string> note;
  int64_t remindAt = 0;
};

// The caller's open reminders, soonest first: {reminders}.
nlohmann::json list(Context& ctx);
// The caller must see the conversation (and the message, which must belong to it).
nlohmann::json create(Context& ctx, const NewReminder& in);
nlohmann::json done(Context& ctx, const std::string& reminderId);
nlohmann::json snooze(Context& ctx, const std::string& reminderId, int64_t until);

// Marks the reminders whose time has come as gone off and tells each owner's connections
// (`reminder.due`). Runs without a caller; answers how many went off.
int fireDue(Context& ctx, int limit = 200);

// Reaction actions: whether any organisation of the caller has them on.
bool reactionActionsOn(Context& ctx);
// The caller's open reminders on one message are closed; answers their ids.
std::vector<std::string> closeOnMessage(Context& ctx, const std::string& messageId);

}  // namespace wendro::domain::reminders
