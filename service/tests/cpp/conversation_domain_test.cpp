/*
 * Tests conversation and message rules through the World fixture. As these tests use it, World
 * supplies the users ana, bea, carl, dan, eve and gus, a shared workspace, a clock the test moves
 * and a notifier that records what it sent. w.as runs a function as a given user and returns its
 * result, and failureCode reports the error code a callable ends with. The tests cover: one direct
 * per pair of users, not_found for every stranger operation, limits on guests and the end of their
 * access, membership rules, history for newcomers, leaving a group, read marks and their
 * revisions, and the bootstrap list.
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

// Sends text as who with a new clientMessageId and returns the id of the stored message.
std::string say(World& w, const std::string& who, const std::string& conv, const std::string& text,
                std::vector<messages::Mention> mentions = {}) {
  return w.as(who, [&](Context& ctx) {
    messages::SendInput in;
    in.message.body = text;
    in.message.clientMessageId = new_uuid();
    in.message.mentions = std::move(mentions);
    return messages::send(ctx, conv, in)["message"]["id"].get<std::string>();
  });
}

// The conversation summary as the given user sees it.
json summaryOf(World& w, const std::string& who, const std::string& conv) {
  return w.as(who, [&](Context& ctx) { return conversations::summary(ctx, conv, who); });
}

}  // namespace

TEST(ConversationDirects, OneDirectPerPairNotesForSelfStrangersNotFound) {
  World w;
  // Opening a direct from either side must give the same conversation id.
  const std::string d1 =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.carl)["id"]; });
  const std::string d2 =
      w.as(w.carl, [&](Context& c) { return conversations::openDirect(c, w.ana)["id"]; });
  EXPECT_EQ(d1, d2);
  // A direct with oneself is the notes conversation: its only member is ana, and openNotes returns
  // the same id.
  const json notes = w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.ana); });
  EXPECT_EQ(notes["conversation"]["kind"], "direct");
  EXPECT_EQ(notes["conversation"]["memberIds"], json::array({w.ana}));
  EXPECT_EQ(notes["id"],
            w.as(w.ana, [&](Context& c) { return conversations::openNotes(c)["id"]; }));
  // Eve shares nothing with Ana; Dan shares a company with Carl only.
  EXPECT_EQ(
      failureCode([&] { w.as(w.ana, [&](Context& c) { conversations::openDirect(c, w.eve); }); }),
      "not_found");
  EXPECT_EQ(
      failureCode([&] { w.as(w.ana, [&](Context& c) { conversations::openDirect(c, w.dan); }); }),
      "not_found");
  // A chat that mixes a reachable member with an unreachable one fails as a whole with not_found.
  EXPECT_EQ(
      failureCode([&] {
        w.as(w.ana, [&](Context& c) { conversations::createChat(c, {w.carl, w.eve}, "Mezcla"); });
      }),
      "not_found");
}

TEST(ConversationAccess, StrangersGetNotFoundForEveryOperation) {
  World w;
  // carl is a member of this group and dan is not, though both are users of the fixture.
  const std::string g = w.as(w.ana, [&](Context& c) {
    return conversations::createInWorkspace(c, w.shared,
                                            {"Obra", "group", std::nullopt, {w.carl}})["id"];
  });
  const std::string m = say(w, w.carl, g, "hola equipo");
  struct Op {
    const char* name;
    std::function<void(Context&)> run;
  };
  // Every operation runs as dan and must fail with not_found. The op name is added to the failure
  // output so the failing operation is easy to find.
  const std::vector<Op> ops = {
      {"summary", [&](Context& c) { conversations::summary(c, g, w.dan); }},
      {"read", [&](Context& c) { conversations::markRead(c, g, 1); }},
      {"older", [&](Context& c) { messages::older(c, g, std::nullopt, 50); }},
      {"send",
       [&](Context& c) {
         messages::SendInput in;
         in.message.body = "hola";
         messages::send(c, g, in);
       }},
      {"react", [&](Context& c) { messages::react(c, m, "\U0001F44D", true); }},
      {"search", [&](Context& c) { messages::searchConversation(c, g, "hola", std::nullopt, 30); }},
      {"pin", [&](Context& c) { messages::pin(c, m, true); }},
      {"add members", [&](Context& c) { conversations::addMembers(c, g, {w.dan}, "now"); }},
      {"topics", [&](Context& c) { messages::topics(c, g); }},
  };
  for (const Op& op : ops)
    EXPECT_EQ(failureCode([&] { w.as(w.dan, op.run); }), "not_found") << op.name;
  // Nor does the global search or the list hand out anything of it.
  EXPECT_TRUE(w.as(w.dan, [&](Context& c) {
                 return messages::searchAll(c, "hola", std::nullopt, 20)["results"];
               }).empty());
  EXPECT_TRUE(
      w.as(w.dan, [&](Context& c) { return conversations::listForBootstrap(c, w.dan); }).empty());
}

TEST(ConversationAccess, GuestsCannotCreateOrManageAndLoseAccessWhenTheirTimeEnds) {
  World w;
  // A guest asking to create a group is refused with forbidden.
  EXPECT_EQ(failureCode([&] {
              w.as(w.gus, [&](Context& c) {
                conversations::createInWorkspace(c, w.shared, {"Mío", "group", std::nullopt, {}});
              });
            }),
            "forbidden");
  const std::string g = w.as(w.ana, [&](Context& c) {
    return conversations::createInWorkspace(c, w.shared,
                                            {"Obra", "group", std::nullopt, {w.gus}})["id"];
  });
  // ana makes gus an admin; the summary below still denies him management.
  w.as(w.ana, [&](Context& c) { conversations::setAdmin(c, g, w.gus, true); });
  const json seen = summaryOf(w, w.gus, g);
  EXPECT_TRUE(seen["canPost"]);
  EXPECT_FALSE(seen["canManage"]);  // an admin flag does not make a guest a manager
  EXPECT_EQ(failureCode([&] {
              w.as(w.gus, [&](Context& c) { conversations::addMembers(c, g, {w.bea}, "now"); });
            }),
            "forbidden");
  say(w, w.gus, g, "gracias");
  // Two days in milliseconds is 172,800,000. The test expects gus's access to end within that
  // time, after which his sends fail with not_found and his list is empty.
  w.clock.advance(2 * 86'400'000);
  EXPECT_EQ(failureCode([&] { say(w, w.gus, g, "sigo aquí"); }), "not_found");
  EXPECT_TRUE(
      w.as(w.gus, [&](Context& c) { return conversations::listForBootstrap(c, w.gus); }).empty());
}

TEST(ConversationGroups, MembersMustBelongToTheWorkspaceOrCompany) {
  World w;
  // One unreachable member, dan, fails the whole creation.
  EXPECT_EQ(failureCode([&] {
              w.as(w.ana, [&](Context& c) {
                conversations::createInWorkspace(c, w.shared,
                                                 {"Obra", "group", std::nullopt, {w.carl, w.dan}});
              });
            }),
            "not_found");  // Ana cannot see Dan at all
  // An internal group holds only people of Ana's company.
  try {
    w.as(w.ana, [&](Context& c) {
      conversations::createInWorkspace(c, w.shared,
                                       {"Interno", "internal", std::nullopt, {w.bea, w.carl}});
    });
    FAIL() << "carl is not of the company";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "bad_request");
    EXPECT_EQ(e.details()[0]["path"], "memberIds.1");
  }
}

TEST(ConversationMembers, HistoryChoiceDecidesWhatNewcomersSeeButNothingOldIsUnread) {
  World w;
  const std::string g = w.as(w.ana, [&](Context& c) {
    return conversations::createInWorkspace(c, w.shared, {"Obra", "group", std::nullopt, {}})["id"];
  });
  for (int i = 0; i < 3; ++i) say(w, w.ana, g, "antes " + std::to_string(i));
  // bea joins with history "now" and carl with "all", both after the three earlier messages.
  w.as(w.ana, [&](Context& c) { conversations::addMembers(c, g, {w.bea}, "now"); });
  w.as(w.ana, [&](Context& c) { conversations::addMembers(c, g, {w.carl}, "all"); });
  say(w, w.ana, g, "después");

  const json bea = summaryOf(w, w.bea, g), carl = summaryOf(w, w.carl, g);
  EXPECT_EQ(bea["historyFromSeq"], 4);  // group.created + 3 messages came before her
  EXPECT_EQ(carl["historyFromSeq"], 0);
  EXPECT_EQ(bea["unread"], 3);   // both "members.added" notices and "después"
  EXPECT_EQ(carl["unread"], 2);  // the notice of his arrival and "después"
  // Keeps only the bodies of text messages, leaving out notices. carl sees the three earlier texts
  // plus "después", which makes 4; bea sees only "después".
  const auto texts = [&](const std::string& who) {
    std::vector<std::string> out;
    const json page =
        w.as(who, [&](Context& c) { return messages::older(c, g, std::nullopt, 50); });
    for (const auto& m : page["messages"])
      if (m["kind"] == "text") out.push_back(m["body"].get<std::string>());
    return out;
  };
  EXPECT_EQ(texts(w.bea), std::vector<std::string>{"después"});
  EXPECT_EQ(texts(w.carl).size(), 4u);
}

TEST(ConversationMembers, LeavingHandsAdminOnAndTheLeaverHearsItOnce) {
  World w;
  const std::string g = w.as(w.ana, [&](Context& c) {
    return conversations::createInWorkspace(c, w.shared,
                                            {"Obra", "group", std::nullopt, {w.bea}})["id"];
  });
  // carl joins at a later instant than bea, and the test then expects the admin role to pass to
  // bea when ana leaves.
  w.clock.advance(1000);
  w.as(w.ana, [&](Context& c) { conversations::addMembers(c, g, {w.carl}, "now"); });
  // Clearing leaves only the events caused by the removal.
  w.notifier.sent.clear();
  const json after =
      w.as(w.ana, [&](Context& c) { return conversations::removeMember(c, g, w.ana); });
  EXPECT_EQ(after["memberIds"], json::array({w.bea, w.carl}));
  EXPECT_EQ(after["adminIds"], json::array({w.bea}));
  const auto changes = w.notifier.of("conv.event");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().payload["type"], "members.changed");
  // ana, the one who left, must be in the audience of the members.changed event.
  EXPECT_NE(std::find(changes.back().audience.begin(), changes.back().audience.end(), w.ana),
            changes.back().audience.end());
  // Once ana has left, the group is not_found for her.
  EXPECT_EQ(failureCode([&] { summaryOf(w, w.ana, g); }), "not_found");
  // Only managers remove others; a direct cannot be left.
  EXPECT_EQ(failureCode([&] {
              w.as(w.carl, [&](Context& c) { conversations::removeMember(c, g, w.bea); });
            }),
            "forbidden");
  // A direct between ana and bea; trying to leave it is forbidden.
  const std::string d =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  EXPECT_EQ(failureCode([&] {
              w.as(w.ana, [&](Context& c) { conversations::removeMember(c, d, w.ana); });
            }),
            "forbidden");
}

TEST(ConversationReadMarks, CountersRevisionsAndMentions) {
  World w;
  const std::string d =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.carl)["id"]; });
  say(w, w.ana, d, "uno");
  // The second message mentions carl over the "@Carl" text.
  say(w, w.ana, d, "@Carl dos", {{w.carl, 0, 5}});
  say(w, w.ana, d, "tres");
  json s = summaryOf(w, w.carl, d);
  EXPECT_EQ(s["unread"], 3);
  EXPECT_EQ(s["unreadMentions"], 1);
  EXPECT_EQ(summaryOf(w, w.ana, d)["unread"], 0);  // own messages are read

  // The three messages have sequence numbers 1, 2 and 3. Reading up to 2 covers the mention, so
  // unreadMentions drops to 0, and this first mark gives revision 1.
  const json r1 = w.as(w.carl, [&](Context& c) { return conversations::markRead(c, d, 2); });
  EXPECT_EQ(r1, (json{{"lastReadSeq", 2}, {"readRevision", 1}, {"unreadMentions", 0}}));
  // An older mark changes nothing and keeps the revision.
  const json r2 = w.as(w.carl, [&](Context& c) { return conversations::markRead(c, d, 1); });
  EXPECT_EQ(r2["lastReadSeq"], 2);
  EXPECT_EQ(r2["readRevision"], 1);
  // Marking 2 unread moves lastReadSeq back to 1 and raises the revision to 2. Messages 2 and 3
  // become unread again, and so does the mention in message 2.
  const json r3 = w.as(w.carl, [&](Context& c) { return conversations::markUnread(c, d, 2); });
  EXPECT_EQ(r3, (json{{"lastReadSeq", 1}, {"readRevision", 2}}));
  s = summaryOf(w, w.carl, d);
  EXPECT_EQ(s["unread"], 2);
  EXPECT_EQ(s["unreadMentions"], 1);
  // The user's other devices hear the confirmed mark.
  const auto updates = w.notifier.of("account.event");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().payload["type"], "read.updated");
  EXPECT_EQ(updates.back().payload["readRevision"], 2);

  const json tree = w.as(w.carl, [&](Context& c) {
    // The requested mark of 99 is clamped to the last sequence, which is 3.
    return conversations::markTreeRead(c, d, {{d, 99}});
  });
  EXPECT_EQ(tree["marked"][0]["lastReadSeq"], 3);
  // A conversation outside d's tree is rejected with not_found, even though carl is a member of
  // it.
  EXPECT_EQ(failureCode([&] {
              const std::string other = w.as(
                  w.carl, [&](Context& c) { return conversations::openDirect(c, w.dan)["id"]; });
              w.as(w.carl, [&](Context& c) { conversations::markTreeRead(c, d, {{other, 1}}); });
            }),
            "not_found");  // not part of this conversation's tree
}

TEST(ConversationBootstrap, ListsExactlyTheCallersConversations) {
  World w;
  const std::string d =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  // carl creates a group in the shared workspace with no other members; ana is not in it.
  const std::string g = w.as(w.carl, [&](Context& c) {
    return conversations::createInWorkspace(c, w.shared,
                                            {"Solo Bruma", "group", std::nullopt, {}})["id"];
  });
  std::set<std::string> ana, carl;
  const json anaList =
      w.as(w.ana, [&](Context& ctx) { return conversations::listForBootstrap(ctx, w.ana); });
  const json carlList =
      w.as(w.carl, [&](Context& ctx) { return conversations::listForBootstrap(ctx, w.carl); });
  for (const auto& c : anaList) ana.insert(c["id"]);
  for (const auto& c : carlList) carl.insert(c["id"]);
  // Each list holds exactly the caller's own conversations: ana sees only her direct and carl only
  // his group.
  EXPECT_EQ(ana, std::set<std::string>{d});
  EXPECT_EQ(carl, std::set<std::string>{g});
}
