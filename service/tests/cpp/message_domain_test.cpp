/*
 * Drives the messages domain end to end: each test calls domain functions as a chosen user through
 * w.as, which hands them a Context, then checks the returned JSON, rows read back through
 * w.system, and events caught by w.notifier. The Chat fixture builds one group conversation before
 * every test and then empties the notifier, so event counts see only what the test itself did. The
 * send helpers add a fresh client message id when none is set, so ordinary sends never hit the
 * replay rule by accident. Later steps in a test read the effects of earlier sends, reactions,
 * pins and topic changes, so step order matters.
 */
#include <gtest/gtest.h>

#include "conversation_test_world.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/messages/messages.hpp"

using namespace wendro;
using namespace wendro::domain;
using convtest::failureCode;
using convtest::World;
using nlohmann::json;

namespace {

struct Chat : ::testing::Test {
  World w;
  std::string group;  // Ana (admin), Bea and Carl in the shared workspace
  void SetUp() override {
    // Ana creates the group, which makes her a member without being listed. Bea and Carl are the
    // invited members. Only the id field of the returned JSON is kept.
    group = w.as(w.ana, [&](Context& c) {
      return conversations::createInWorkspace(
          c, w.shared, {"Obra", "group", std::nullopt, {w.bea, w.carl}})["id"];
    });
    // Clearing after creation is what lets a test expect exactly one conv.event after a single
    // send.
    w.notifier.sent.clear();
  }
  json send(const std::string& who, messages::SendInput in) {
    // Only a missing key is filled. A test that sets clientMessageId keeps it across calls and can
    // replay a send, and a test that resets it gets a new key.
    if (!in.message.clientMessageId) in.message.clientMessageId = new_uuid();
    return w.as(who, [&](Context& c) { return messages::send(c, group, in); });
  }
  json send(const std::string& who, const std::string& body) {
    messages::SendInput in;
    in.message.body = body;
    return send(who, in);
  }
  // Runs the SQL with system rights and reads column 0 of the first row as a 64-bit integer. It
  // suits single-value queries such as COUNT(*).
  int64_t count(const std::string& sql) {
    return w.system([&](Context& c) { return c.db.query_one(sql)->i64(0); });
  }
};

}  // namespace

// With the same sender and the same clientMessageId, the second call returns the stored message
// unchanged, writes no row and sends no event. Carl's send with that key shows the key is scoped
// to the sender.
TEST_F(Chat, RepeatedClientMessageIdAnswersTheStoredMessage) {
  messages::SendInput in;
  in.message.body = "una sola vez";
  in.message.clientMessageId = "cm-000001";
  const json first = send(w.bea, in);
  in.message.body = "otro texto";  // a retry never creates a second message
  const json again = send(w.bea, in);
  EXPECT_EQ(first["message"]["id"], again["message"]["id"]);
  EXPECT_EQ(again["message"]["body"], "una sola vez");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE client_message_id = 'cm-000001'"), 1);
  EXPECT_EQ(w.notifier.of("conv.event").size(), 1u);
  // The same key from someone else is their own message.
  EXPECT_NE(send(w.carl, in)["message"]["id"], first["message"]["id"]);
}

// Offsets are UTF-16 units: @Carl spans 0..5, @Gus 6..10 and the last mention 11..17 of a 17-unit
// body. Gus is not in the group, so his mention is stripped and named in droppedMentions. Carl's
// mention and the all-members one stay in their given order.
TEST_F(Chat, MentionsOfOutsidersAreDroppedAndReported) {
  messages::SendInput in;
  in.message.body = "@Carl @Gus @todos";
  in.message.mentions = {{w.carl, 0, 5}, {w.gus, 6, 4}, {"all", 11, 6}};
  const json out = send(w.ana, in);
  EXPECT_EQ(out["droppedMentions"], json::array({w.gus}));
  ASSERT_EQ(out["message"]["mentions"].size(), 2u);
  EXPECT_EQ(out["message"]["mentions"][0]["userId"], w.carl);
  EXPECT_EQ(out["message"]["mentions"][1]["userId"], "all");
  // Bea is reached only through the all-members mention, and that still counts as one unread
  // mention for her.
  EXPECT_EQ(
      w.as(w.bea,
           [&](Context& c) { return conversations::summary(c, group, w.bea); })["unreadMentions"],
      1);
  const json mine = w.as(w.carl, [&](Context& c) {
    return messages::mentionsOfMe(c, 50, std::nullopt, std::nullopt, true);
  });
  ASSERT_EQ(mine["mentions"].size(), 1u);
  EXPECT_FALSE(mine["mentions"][0]["read"]);
  send(w.carl, "visto");  // answering takes it off the pending list
  EXPECT_TRUE(w.as(w.carl,
                   [&](Context& c) {
                     return messages::mentionsOfMe(c, 50, std::nullopt, std::nullopt, true);
                   })["mentions"]
                  .empty());
  // Spans that do not lie inside the body are refused.
  in.message.mentions = {{w.carl, 15, 5}};
  // A span from 15 of length 5 ends at 20, past the 17-unit body. The key is cleared so the helper
  // issues a new one and the call is not answered as a replay of the earlier send.
  in.message.clientMessageId.reset();
  EXPECT_EQ(failureCode([&] { send(w.ana, in); }), "bad_request");
}

// A view-once message comes back to its sender with an empty body, and the conversation preview
// shows a fixed marker instead of the text. Each recipient may open it once: Bea's second try
// fails with already_opened while Carl's first open still succeeds.
TEST_F(Chat, ViewOnceOpensOnceForEachRecipient) {
  messages::SendInput in;
  in.message.body = "secreto";
  in.message.viewOnce = true;
  const json m = send(w.ana, in)["message"];
  EXPECT_EQ(m["body"], "");
  const std::string id = m["id"];
  const json preview =
      w.as(w.bea, [&](Context& c) { return conversations::summary(c, group, w.bea); });
  EXPECT_EQ(preview["lastMessagePreview"], "\u2460");
  EXPECT_EQ(preview["lastHumanPreview"]["body"], "");
  const json opened = w.as(w.bea, [&](Context& c) { return messages::openViewOnce(c, id); });
  EXPECT_EQ(opened["body"], "secreto");
  EXPECT_EQ(failureCode([&] { w.as(w.bea, [&](Context& c) { messages::openViewOnce(c, id); }); }),
            "already_opened");
  EXPECT_EQ(w.as(w.carl, [&](Context& c) { return messages::openViewOnce(c, id); })["body"],
            "secreto");
  const json after = w.as(w.ana, [&](Context& c) { return messages::render(c.db, id); });
  EXPECT_EQ(after["viewOnceState"], "opened");
  EXPECT_EQ(after["openedBy"].size(), 2u);
  // Nor may it be edited, pinned or searched.
  EXPECT_EQ(failureCode([&] {
              w.as(w.ana,
                   [&](Context& c) { messages::edit(c, id, "x", std::nullopt, std::nullopt); });
            }),
            "view_once");
  EXPECT_EQ(failureCode([&] { w.as(w.ana, [&](Context& c) { messages::pin(c, id, true); }); }),
            "view_once");
  EXPECT_TRUE(w.as(w.ana,
                   [&](Context& c) {
                     return messages::searchConversation(c, group, "secreto", std::nullopt, 30);
                   })["results"]
                  .empty());
}

// Bea reacts with the bare heart and Carl with the heart plus variation selector. Both land in one
// group under the selector form, with holders listed in the order they reacted.
TEST_F(Chat, ReactionsAreStoredInTheirNormalForm) {
  const std::string id = send(w.ana, "¿vamos?")["message"]["id"];
  w.as(w.bea, [&](Context& c) { messages::react(c, id, "\u2764", true); });
  const json m = w.as(
      w.carl, [&](Context& c) { return messages::react(c, id, "\u2764\uFE0F", true); })["message"];
  ASSERT_EQ(m["reactions"].size(), 1u);
  EXPECT_EQ(m["reactions"][0]["emoji"], "\u2764\uFE0F");
  EXPECT_EQ(m["reactions"][0]["userIds"], json::array({w.bea, w.carl}));
  EXPECT_EQ(
      failureCode([&] { w.as(w.bea, [&](Context& c) { messages::react(c, id, "ab", true); }); }),
      "invalid_emoji");
  // Removal normalises too. Bea takes back with the selector form what she added bare, and Carl
  // with the bare form what he added with the selector.
  w.as(w.bea, [&](Context& c) { messages::react(c, id, "\u2764\uFE0F", false); });
  const json left =
      w.as(w.carl, [&](Context& c) { return messages::react(c, id, "\u2764", false); })["message"];
  EXPECT_TRUE(left["reactions"].empty());  // a group nobody holds is gone
}

// Ana is the group's admin yet still gets forbidden on Bea's message, so being admin gives no
// power over other people's messages here.
TEST_F(Chat, OnlyTheAuthorEditsOrDeletesAndDeletedMessagesKeepTheirPlace) {
  const std::string id = send(w.bea, "borrador")["message"]["id"];
  EXPECT_EQ(failureCode([&] {
              w.as(w.ana,
                   [&](Context& c) { messages::edit(c, id, "mío", std::nullopt, std::nullopt); });
            }),
            "forbidden");
  EXPECT_EQ(failureCode([&] { w.as(w.ana, [&](Context& c) { messages::remove(c, id); }); }),
            "forbidden");
  const json edited = w.as(w.bea, [&](Context& c) {
    return messages::edit(c, id, "final", std::nullopt, std::nullopt);
  });
  EXPECT_EQ(edited["body"], "final");
  EXPECT_FALSE(edited["editedAt"].is_null());
  // Deletion blanks the body and stamps deletedAt but keeps the seq, so the message holds its slot
  // in the history. A later edit of it is refused with conflict.
  const json deleted = w.as(w.bea, [&](Context& c) { return messages::remove(c, id); });
  EXPECT_EQ(deleted["body"], "");
  EXPECT_FALSE(deleted["deletedAt"].is_null());
  EXPECT_EQ(deleted["seq"], edited["seq"]);
  EXPECT_EQ(failureCode([&] {
              w.as(w.bea,
                   [&](Context& c) { messages::edit(c, id, "otra", std::nullopt, std::nullopt); });
            }),
            "conflict");
}

// The group gets three messages, two of which match once case and accents are folded. There is
// also one matching message in a direct conversation between Carl and Bea, which Ana is not part
// of.
TEST_F(Chat, SearchIgnoresCaseAndAccentsAndStaysInsideTheCallersScope) {
  send(w.ana, "Reunión del lunes");
  send(w.ana, "reunion cancelada");
  send(w.ana, "nada que ver");
  const std::string other =
      w.as(w.carl, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  w.as(w.carl, [&](Context& c) {
    messages::SendInput in;
    in.message.body = "reunión privada";
    messages::send(c, other, in);
  });
  const json here = w.as(w.ana, [&](Context& c) {
    return messages::searchConversation(c, group, "REUNION", std::nullopt, 30);
  });
  ASSERT_EQ(here["results"].size(), 2u);
  EXPECT_EQ(here["results"][0]["message"]["body"], "reunion cancelada");  // newest first
  // With a limit of 1 and two matches, one result is returned and hasMore is set.
  const json page = w.as(w.ana, [&](Context& c) {
    return messages::searchConversation(c, group, "reunión", std::nullopt, 1);
  });
  EXPECT_TRUE(page["hasMore"]);
  // Ana sees only the two group matches. Bea, a member of both conversations, sees three.
  EXPECT_EQ(w.as(w.ana,
                 [&](Context& c) {
                   return messages::searchAll(c, "reunion", std::nullopt, 20);
                 })["results"]
                .size(),
            2u);
  EXPECT_EQ(w.as(w.bea,
                 [&](Context& c) {
                   return messages::searchAll(c, "reunion", std::nullopt, 20);
                 })["results"]
                .size(),
            3u);
  // LIKE wildcards in the query are plain characters.
  EXPECT_TRUE(w.as(w.ana,
                   [&](Context& c) {
                     return messages::searchConversation(c, group, "%%", std::nullopt, 30);
                   })["results"]
                  .empty());
}

// Bea creates 50 topics and the fifty-first is refused with conflict. The first topic's id is kept
// for the rest of the test.
TEST_F(Chat, TopicsCapAtFiftyActiveAndDeletingClearsMessages) {
  std::string first;
  for (int i = 0; i < 50; ++i) {
    const json t = w.as(w.bea, [&](Context& c) {
      return messages::createTopic(
          c, group,
          {"Tema " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    });
    if (i == 0) first = t["topic"]["id"];
  }
  EXPECT_EQ(failureCode([&] {
              w.as(w.bea, [&](Context& c) {
                messages::createTopic(
                    c, group, {"Sobra", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
              });
            }),
            "conflict");
  messages::SendInput in;
  in.message.body = "con tema";
  in.message.topicId = first;
  const std::string id = send(w.ana, in)["message"]["id"];
  EXPECT_EQ(w.as(w.ana, [&](Context& c) { return messages::render(c.db, id); })["topicBy"], w.ana);
  // Deleting the topic clears its one message, which leaves 49 topics and sets the message's
  // topicId to null.
  const json gone = w.as(w.bea, [&](Context& c) { return messages::deleteTopic(c, first); });
  EXPECT_EQ(gone["cleared"], 1);
  EXPECT_EQ(gone["topics"].size(), 49u);
  EXPECT_TRUE(
      w.as(w.ana, [&](Context& c) { return messages::render(c.db, id); })["topicId"].is_null());
}

// Bea pins a and Carl pins b. Each pin call returns the full list of pinned ids. Unpinning a
// leaves only b, which pins then lists, and the last event the notifier saw is pins.changed.
TEST_F(Chat, PinsListTheConversationsPinnedIds) {
  const std::string a = send(w.ana, "uno")["message"]["id"];
  const std::string b = send(w.ana, "dos")["message"]["id"];
  w.as(w.bea, [&](Context& c) { messages::pin(c, a, true); });
  EXPECT_EQ(w.as(w.carl, [&](Context& c) { return messages::pin(c, b, true); })["messageIds"],
            json::array({a, b}));
  EXPECT_EQ(w.as(w.carl, [&](Context& c) { return messages::pin(c, a, false); })["messageIds"],
            json::array({b}));
  EXPECT_EQ(w.as(w.ana, [&](Context& c) { return messages::pins(c, group); })["messages"][0]["id"],
            b);
  EXPECT_EQ(w.notifier.of("conv.event").back().payload["type"], "pins.changed");
}

// With no cursor and a limit of 2, older returns the newest two in ascending order, m4 then m5,
// and sets hasMore. With cursor 3 only seq 1 and 2 lie below it, so two entries come back and
// hasMore is false.
TEST_F(Chat, OlderPagesWalkBackwards) {
  for (int i = 1; i <= 5; ++i)
    send(w.ana, "m" + std::to_string(i));  // seq 2..6 after group.created
  const json last =
      w.as(w.bea, [&](Context& c) { return messages::older(c, group, std::nullopt, 2); });
  EXPECT_EQ(last["messages"][0]["body"], "m4");
  EXPECT_EQ(last["messages"][1]["body"], "m5");
  EXPECT_TRUE(last["hasMore"]);
  const json first = w.as(w.bea, [&](Context& c) { return messages::older(c, group, 3, 50); });
  EXPECT_EQ(first["messages"].size(), 2u);
  EXPECT_FALSE(first["hasMore"]);
  EXPECT_EQ(first["lastEventSeq"], last["lastEventSeq"]);
}
