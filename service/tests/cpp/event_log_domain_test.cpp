/*
 * Exercises the per-conversation event log through real domain calls in a World. Each change to a
 * conversation appends the next eventSeq, readAfter pages the log, and the same event goes out
 * live as "conv.event" once the change commits. Together the tests check ordering, numbering
 * without gaps after a failed change, and the reset answer readers get once the log has been
 * pruned past them.
 */
#include <gtest/gtest.h>

#include <set>

#include "conversation_test_world.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/events/log.hpp"
#include "domain/messages/messages.hpp"

using namespace wendro;
using namespace wendro::domain;
using convtest::World;
using nlohmann::json;

namespace {
// Sends a plain text message as `who` in one request and returns only the message object from the
// reply.
json sendIn(World& w, const std::string& who, const std::string& conv, const std::string& body) {
  return w.as(who, [&](Context& c) {
    messages::SendInput in;
    in.message.body = body;
    return messages::send(c, conv, in)["message"];
  });
}
}  // namespace

TEST(EventLog, EveryChangeAppendsTheNextEventAndTheLiveCopyMatchesTheLog) {
  World w;
  const std::string d =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  const std::string id = sendIn(w, w.ana, d, "hola")["id"];
  w.as(w.bea, [&](Context& c) { messages::react(c, id, "\U0001F44D", true); });
  w.as(w.bea, [&](Context& c) { messages::pin(c, id, true); });
  w.as(w.ana, [&](Context& c) { messages::edit(c, id, "hola!", std::nullopt, std::nullopt); });
  w.as(w.bea, [&](Context& c) {
    messages::createTopic(c, d, {"Plan", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  });

  const auto log = w.as(w.ana, [&](Context& c) { return events::readAfter(c, d, 0, 200); });
  std::vector<std::string> types;
  for (const auto& e : log.events) types.push_back(e["type"]);
  // Both the reaction and the edit show up as message.updated, while pinning and topic creation
  // have their own types.
  EXPECT_EQ(types, (std::vector<std::string>{"message.created", "message.updated", "pins.changed",
                                             "message.updated", "topics.changed"}));
  // Numbering starts at 1 and has no gaps.
  for (size_t i = 0; i < log.events.size(); ++i) EXPECT_EQ(log.events[i]["eventSeq"], i + 1);
  EXPECT_EQ(log.lastEventSeq, 5);
  const auto live = w.notifier.of("conv.event");
  ASSERT_EQ(live.size(), 5u);
  for (size_t i = 0; i < live.size(); ++i) {
    // Each live payload equals the logged event and goes to both members of the direct
    // conversation.
    EXPECT_EQ(live[i].payload, log.events[i]);
    EXPECT_EQ(std::set<std::string>(live[i].audience.begin(), live[i].audience.end()),
              (std::set<std::string>{w.ana, w.bea}));
  }
  // readAfter with after=3 and limit 1 starts at event 4 and stops there.
  EXPECT_EQ(
      w.as(w.ana, [&](Context& c) { return events::readAfter(c, d, 3, 1); }).events[0]["eventSeq"],
      4);
  // A reader already at the last event gets an empty page, not a reset.
  EXPECT_TRUE(
      w.as(w.ana, [&](Context& c) { return events::readAfter(c, d, 5, 200); }).events.empty());
}

TEST(EventLog, AFailedChangeLeavesNeitherEventNorGapNorLiveEvent) {
  World w;
  const std::string d =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  sendIn(w, w.ana, d, "uno");
  // The send succeeds, then the throw aborts the whole request, so its message, event and live
  // delivery are all rolled back.
  EXPECT_THROW(w.as(w.ana,
                    [&](Context& c) {
                      messages::SendInput in;
                      in.message.body = "dos";
                      messages::send(c, d, in);
                      throw std::runtime_error("disk full");
                    }),
               std::runtime_error);
  sendIn(w, w.ana, d, "tres");
  const auto log = w.as(w.ana, [&](Context& c) { return events::readAfter(c, d, 0, 200); });
  ASSERT_EQ(log.events.size(), 2u);
  // The third send gets message seq 2 and eventSeq 2, which shows the aborted send used up neither
  // number.
  EXPECT_EQ(log.events[1]["eventSeq"], 2);
  EXPECT_EQ(log.events[1]["message"]["seq"], 2);
  EXPECT_EQ(log.events[1]["message"]["body"], "tres");
  EXPECT_EQ(w.notifier.of("conv.event").size(), 2u);
}

TEST(EventLog, PrunedRangesAskForAReset) {
  World w;
  // policy() is shared state, so the old keep value is saved and put back before reading.
  const int64_t kept = events::policy().keep;
  events::policy().keep = 20;
  const std::string d =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  for (int i = 0; i < 40; ++i) sendIn(w, w.ana, d, "m" + std::to_string(i));
  events::policy().keep = kept;
  // Reading after 0 needs event 1, long pruned out of 40 events, so the answer is a reset with no
  // events.
  const auto old = w.as(w.bea, [&](Context& c) { return events::readAfter(c, d, 0, 200); });
  EXPECT_TRUE(old.resetRequired);
  EXPECT_TRUE(old.events.empty());
  // Reading after 35 returns events 36 to 40, all within the last 20 kept.
  const auto recent = w.as(w.bea, [&](Context& c) { return events::readAfter(c, d, 35, 200); });
  EXPECT_FALSE(recent.resetRequired);
  ASSERT_EQ(recent.events.size(), 5u);
  EXPECT_EQ(recent.events[0]["eventSeq"], 36);
  // Reading after 41 is ahead of the last event, 40, which also asks for a reset.
  EXPECT_TRUE(
      w.as(w.bea, [&](Context& c) { return events::readAfter(c, d, 41, 200); }).resetRequired);
}
