#pragma once
// Threads (conversations derived from a message, with the same people, one company's people or
// the leads), side conversations (a private question about a message to chosen people) and the
// result a thread returns to its origin.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"

namespace wendro::domain::threads {

struct DeriveInput {
  std::string messageId;
  std::string kind;  // same, internal, directive
  std::optional<std::string> name;
  std::optional<std::string> reason;
};
// Creates the thread with its members and posts `derived.here` in it and `derived.from` in the
// origin. Answers {id, conversation} as the caller sees it.
nlohmann::json derive(Context& ctx, const std::string& originId, const DeriveInput& in);

struct SideInput {
  std::optional<std::string> messageId;
  std::optional<std::string> issueId;
  std::vector<std::string> userIds;
  std::optional<std::string> question;
};
// A private conversation of the caller and `userIds` about one message of the origin; nothing
// is posted in the origin. Answers {id, conversation}.
nlohmann::json openSide(Context& ctx, const std::string& originId, const SideInput& in);

// Posts `summary` in the origin as the thread's result (once). Answers {parentId}.
nlohmann::json returnResult(Context& ctx, const std::string& threadId, const std::string& summary);

// What a result suggestion starts from: the digest of the latest replies.
struct SuggestionDraft {
  std::string recent;  // "Name: text" lines, newest last, at most 4,000 characters
};
// Access checks and the digest, inside the request's transaction.
SuggestionDraft draftSuggestion(Context& ctx, const std::string& threadId);

class SummaryModel;
// {summary, source}: with the person's consent and a model that answers, the model's summary
// ("ai"); otherwise the digest ("recent"). Runs outside any transaction: the model may take
// seconds.
nlohmann::json suggest(const SuggestionDraft& draft, bool aiConsent, SummaryModel* model);

}  // namespace wendro::domain::threads
