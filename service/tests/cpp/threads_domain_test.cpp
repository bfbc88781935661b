/*
 * Tests for branching a conversation into threads and side conversations, for returning a thread's
 * result to its origin, and for drafting a summary suggestion, all run against a convtest World.
 * The Threads fixture builds the workspace group with Ana as creator, records Bea's question as
 * the message every test branches from, then clears the notifier. Its helpers send, derive, open
 * sides and read rendered messages as a chosen user, so each test only arranges cases and compares
 * payloads or failure codes. ThreadText needs no fixture and checks the pure text helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "conversation_test_world.hpp"
#include "domain/conversations/access.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/messages/messages.hpp"
#include "domain/threads/summary_model.hpp"
#include "domain/threads/thread_text.hpp"
#include "domain/threads/threads.hpp"

using namespace wendro;
using namespace wendro::domain;
using convtest::failureCode;
using convtest::World;
using nlohmann::json;

namespace {

// Takes the vector by value and sorts the copy, so member lists can be compared regardless of
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Ana (admin), Bea, Carl and the guest Gus in the workspace group "Obra"; Bea asked something.
// Ari is Ana's colleague outside the workspace.
struct Threads : ::testing::Test {
  World w;
  std::string ari, group, question;
  void SetUp() override {
    // Ari is created with the system context and joins orgA as a plain member without being added
    // to the workspace, which makes her reachable only through side conversations.
    w.system([&](Context& c) {
      ari = auth::create_user(c, "Ari Alba", "ari@alba.test", "unused", std::nullopt);
      scope::join_organization(c, w.orgA, ari, "member");
    });
    group = w.as(w.ana, [&](Context& c) {
      return conversations::createInWorkspace(
          c, w.shared, {"Obra", "group", std::nullopt, {w.bea, w.carl, w.gus}})["id"];
    });
    // The repeated spaces and the newline let the tests check that excerpts and names collapse
    // whitespace.
    question =
        send(w.bea, group, "¿Revisamos   el presupuesto\ndel muelle norte antes del viernes?");
    // Deliveries caused by creating the group and sending the question are dropped, so
    // notification checks see only what the test itself triggers.
    w.notifier.sent.clear();
  }
  std::string send(const std::string& who, const std::string& conv, const std::string& body,
                   bool viewOnce = false) {
    messages::SendInput in;
    in.message.body = body;
    in.message.viewOnce = viewOnce;
    // Each send gets a fresh client message id, so no two sends in a test share one.
    in.message.clientMessageId = new_uuid();
    return w.as(who, [&](Context& c) {
      return messages::send(c, conv, in)["message"]["id"].get<std::string>();
    });
  }
  json derive(const std::string& who, const std::string& conv, const std::string& messageId,
              const std::string& kind) {
    return w.as(who, [&](Context& c) {
      return threads::derive(c, conv, {messageId, kind, std::nullopt, std::nullopt});
    });
  }
  json side(const std::string& who, std::vector<std::string> users,
            std::optional<std::string> ask = std::nullopt) {
    return w.as(who, [&](Context& c) {
      // Always branches from the question in the group; the second slot is left empty here, and
      // the side test fills it with an unknown id to get not_found.
      return threads::openSide(c, group, {question, std::nullopt, users, ask});
    });
  }
  // Reads the newest n messages by descending seq and inserts each one at the front, so the result
  // is oldest first: seqs 5 and 4 come back as [4, 5].
  json lastMessages(const std::string& conv, int n) {
    return w.system([&](Context& c) {
      json out = json::array();
      for (const auto& r :
           c.db.query("SELECT id FROM messages WHERE conversation_id = ? ORDER BY seq DESC LIMIT ?",
                      {conv, n}))
        out.insert(out.begin(), messages::render(c.db, r.str(0)));
      return out;
    });
  }
  // Dereferences the lookup without a check, so it must only be called with an id that exists.
  conversations::ConversationRow row(const std::string& id) {
    return w.system([&](Context& c) { return *conversations::findConversation(c.db, id); });
  }
};

}  // namespace

TEST(ThreadText, ExcerptsNamesAndDigest) {
  using threads::excerpt;
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  hola \n\t mundo  ", 40, "hola mundo"},
      {"uno dos tres", 12, "uno dos tres"},
      {"uno dos tres", 9, "uno dos\u2026"},         // cut inside "tres": back to "dos"
      {"uno dos tres", 7, "uno dos\u2026"},         // cut right before a space: whole word
      {"supercalifragilistico", 5, "super\u2026"},  // one long word is cut hard
      {"ñandú ñandú ñandú", 8, "ñandú\u2026"},      // units, not bytes
      {"", 40, ""},
  };
  // Streaming the input text names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.max), c.want) << c.text;

  EXPECT_EQ(threads::defaultName("same", "Cerramos el tema hoy"), "Hilo · Cerramos el tema hoy");
  EXPECT_EQ(threads::defaultName("internal", "x y"), "Interno · x y");
  // The directive name uses the same word-boundary excerpt as the other kinds, so the long
  // sentence ends on "de" followed by an ellipsis.
  EXPECT_EQ(
      threads::defaultName("directive", "Necesitamos aprobar el cambio de proveedor para la obra"),
      "Decisión · Necesitamos aprobar el cambio de…");

  const std::vector<threads::DigestLine> talk = {
      {"Ana", "primero"}, {"Bea", "  segundo\n mensaje "}, {"Ana", ""}, {"Carl", "tercero"}};
  // Ana's empty line is dropped and Bea's inner whitespace is collapsed to single spaces.
  EXPECT_EQ(threads::digest(talk), "Ana: primero\nBea: segundo mensaje\nCarl: tercero");
  // Only the newest lines that fit are kept, newest last.
  EXPECT_EQ(threads::digest(talk, 35), "Bea: segundo mensaje\nCarl: tercero");
  // A single line that cannot fit is cut rather than dropped: "Ana: aaaa" is 9 units, and with the
  // ellipsis the result is exactly 10.
  EXPECT_EQ(threads::digest({{"Ana", std::string(50, 'a')}}, 10), "Ana: aaaa\u2026");
  EXPECT_EQ(threads::digest({}), "");
}

TEST_F(Threads, DeriveChoosesPeopleByKind) {
  struct Case {
    std::string who, kind, wantKind;
    std::vector<std::string> members;
    std::optional<std::string> level, org;
    std::string namePrefix;
  };
  const std::vector<Case> cases = {
      {w.ana, "same", "group", {w.ana, w.bea, w.carl, w.gus}, std::nullopt, std::nullopt, "Hilo"},
      {w.bea, "internal", "internal", {w.ana, w.bea}, std::nullopt, w.orgA, "Interno"},
      {w.carl, "internal", "internal", {w.carl}, std::nullopt, w.orgB, "Interno"},
      // The leads of both companies, the caller and the message's author.
      {w.carl, "directive", "group", {w.ana, w.carl, w.bea}, "directivo", std::nullopt, "Decisión"},
  };
  for (const auto& c : cases) {
    // Every case branches from the same question, so one message may be derived several times
    // within a test.
    const json out = derive(c.who, group, question, c.kind);
    const json& conv = out["conversation"];
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(conv["kind"], c.wantKind);
    EXPECT_EQ(sorted(conv["memberIds"]), sorted(c.members));
    EXPECT_EQ(conv["parentId"], group);
    EXPECT_EQ(conv["deriveKind"], c.kind);
    EXPECT_EQ(conv["parentMessageId"], question);
    // The question sits at seq 2 in the group.
    EXPECT_EQ(conv["parentMessageSeq"], 2);
    EXPECT_EQ(conv["workspaceId"], w.shared);
    EXPECT_EQ(conv["level"], c.level ? json(*c.level) : json(nullptr));
    EXPECT_EQ(conv["internalOrgId"], c.org ? json(*c.org) : json(nullptr));
    // The name is the kind's label plus an excerpt of the question, with its newline collapsed and
    // the cut made on a word.
    EXPECT_EQ(conv["name"], c.namePrefix + " · ¿Revisamos el presupuesto del muelle…");
    // The caller becomes the thread's only admin.
    EXPECT_EQ(conv["adminIds"], json::array({c.who}));

    // The newest message of the new thread is a system message whose body is JSON carrying the
    // parent's name and the full, whitespace-collapsed question.
    const json opening = lastMessages(out["id"], 1)[0];
    EXPECT_EQ(opening["kind"], "system");
    EXPECT_EQ(json::parse(opening["body"].get<std::string>()),
              (json{{"k", "derived.here"},
                    {"parent", "Obra"},
                    {"excerpt", "¿Revisamos el presupuesto del muelle norte antes del viernes?"}}));
    // The origin receives a derived.from mark that names the new thread.
    const json mark = json::parse(lastMessages(group, 1)[0]["body"].get<std::string>());
    EXPECT_EQ(mark["k"], "derived.from");
    EXPECT_EQ(mark["name"], conv["name"]);
  }
  // Every member of the last thread was told their scope changed.
  for (const auto& u : {w.ana, w.carl, w.bea}) {
    const auto told = w.notifier.of("account.event");
    // Each delivery must go to that single user and carry scope.changed; the notifier is not
    // cleared between cases, so deliveries from earlier derives are also present.
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const convtest::Delivery& d) {
      return d.audience == std::vector<std::string>{u} && d.payload["type"] == "scope.changed";
    }));
  }
}

TEST_F(Threads, DeriveRefusals) {
  // The view-once message, the deleted message and the thread of a direct chat give the refusal
  // cases something to aim at.
  const std::string secret = send(w.ana, group, "mírame una vez", true);
  const std::string gone = send(w.ana, group, "borrado");
  w.as(w.ana, [&](Context& c) { messages::remove(c, gone); });
  const std::string direct =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.bea)["id"]; });
  const std::string hello = send(w.ana, direct, "hola Bea");
  // A same-kind thread of the direct chat, used below as a thread that must not branch again.
  const std::string sameThread = derive(w.ana, direct, hello, "same")["id"];
  const std::string inThread = send(w.bea, sameThread, "sigo aquí");
  struct Case {
    std::string who, conv, message, kind, code;
  };
  const std::vector<Case> cases = {
      {w.gus, group, question, "same", "forbidden"},       // guests do not branch
      {w.eve, group, question, "same", "not_found"},       // stranger
      {w.dan, group, question, "directive", "not_found"},  // other company, not a member
      {w.ana, group, secret, "same", "view_once"},
      {w.ana, group, gone, "same", "conflict"},
      {w.ana, group, new_uuid(), "same", "not_found"},
      {w.ana, group, hello, "same", "not_found"},          // a message of another conversation
      {w.ana, direct, hello, "internal", "bad_request"},   // no company split outside a space
      {w.bea, sameThread, inThread, "same", "forbidden"},  // a chat thread does not branch again
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureCode([&] { derive(c.who, c.conv, c.message, c.kind); }), c.code)
        << c.code << " " << c.kind;
  // A direct chat's thread is a named chat of the same two people.
  const auto t = row(sameThread);
  EXPECT_EQ(t.kind, "multi");
  EXPECT_EQ(t.parentId, direct);
}

TEST_F(Threads, SideConversationPeopleAndOpening) {
  w.system([&](Context& c) {
    // Carl blocks Ana; the case below expects Ana adding Carl to be refused even though she is not
    // the one blocking.
    c.db.exec("INSERT INTO blocks (user_id, blocked_id) VALUES (?, ?)", {w.carl, w.ana});
  });
  struct Case {
    std::string who;
    std::vector<std::string> users;
    std::string code;
    std::string failingPath;
  };
  const std::vector<Case> cases = {
      {w.ana, {w.bea, ari}, "", ""},           // a member and a colleague
      {w.bea, {w.ana, w.ana, w.bea}, "", ""},  // repeats and the caller collapse
      {w.ana, {w.bea, w.dan}, "side_outsider", "userIds.1"},
      {w.ana, {new_uuid()}, "side_outsider", "userIds.0"},
      {w.ana, {w.carl}, "blocked_user", "userIds.0"},  // blocked by Carl: refused both ways
      {w.ana, {w.ana}, "bad_request", "userIds"},
      {w.eve, {w.ana}, "not_found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.failingPath);
    try {
      // On success the expected code must be empty; on failure the code must match and, when a
      // path is given, the first detail must point at the offending entry of userIds.
      const json out = side(c.who, c.users);
      EXPECT_EQ(c.code, "");
      // Expected members are the caller followed by each listed user once, mirroring the collapse
      // of repeats and of the caller.
      std::vector<std::string> want = {c.who};
      for (const auto& u : c.users)
        if (std::find(want.begin(), want.end(), u) == want.end()) want.push_back(u);
      EXPECT_EQ(sorted(out["conversation"]["memberIds"]), sorted(want));
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code);
      if (!c.failingPath.empty()) {
        EXPECT_EQ(e.details()[0]["path"], c.failingPath);
      }
    }
  }

  // Counts up to 100 of the origin's messages so the check below can show that opening a side adds
  // nothing to the group.
  const size_t originBefore = lastMessages(group, 100).size();
  const json out = side(w.ana, {ari}, "¿Tú sabes algo?");
  const json& conv = out["conversation"];
  EXPECT_EQ(conv["kind"], "multi");
  EXPECT_EQ(conv["deriveKind"], "side");
  // A side conversation is not tied to the workspace, which lets Ari, who is outside it, take
  // part.
  EXPECT_EQ(conv["workspaceId"], nullptr);
  EXPECT_EQ(conv["parentId"], group);
  EXPECT_EQ(conv["parentMessageSeq"], 2);
  const json msgs = lastMessages(out["id"], 10);
  // Exactly two messages: the side.started system message, then the ask sent as an ordinary text
  // from the caller.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(json::parse(msgs[0]["body"].get<std::string>()),
            (json{{"k", "side.started"},
                  {"authorName", "Bea Alba"},
                  {"excerpt", "¿Revisamos el presupuesto del muelle norte antes del viernes?"},
                  {"parentName", "Obra"}}));
  EXPECT_EQ(msgs[1]["kind"], "text");
  EXPECT_EQ(msgs[1]["authorId"], w.ana);
  EXPECT_EQ(msgs[1]["body"], "¿Tú sabes algo?");
  // Nothing reaches the origin.
  EXPECT_EQ(lastMessages(group, 100).size(), originBefore);
  // Tasks are not kept yet: none can be named.
  EXPECT_EQ(failureCode([&] {
              w.as(w.ana, [&](Context& c) {
                // The second slot holds an unknown id, and the call fails with not_found.
                threads::openSide(c, group, {std::nullopt, new_uuid(), {w.bea}, std::nullopt});
              });
            }),
            "not_found");
}

TEST_F(Threads, ReturnOnceIntoTheOrigin) {
  // Bea's internal thread holds Ana and Bea, so Carl, who is in orgB, cannot see it.
  const std::string thread = derive(w.bea, group, question, "internal")["id"];
  const std::string aside = side(w.ana, {ari})["id"];
  // Ari's message gives the side conversation content of its own before it is returned.
  send(ari, aside, "Sí, ya está revisado");  // Ari cannot see the origin, yet talks here
  auto ret = [&](const std::string& who, const std::string& id) {
    return w.as(who,
                [&](Context& c) { return threads::returnResult(c, id, "Aprobado el martes"); });
  };
  struct Case {
    std::string who, conv, code;
  };
  // Order matters: Ana's successful return comes first, so Bea's later attempt on the same thread
  // hits conflict.
  const std::vector<Case> cases = {
      {w.eve, thread, "not_found"},   // stranger
      {w.carl, thread, "not_found"},  // the other company's people do not see the thread
      {w.ana, group, "forbidden"},    // not a thread
      {ari, aside, "forbidden"},      // the origin is out of Ari's reach
      {w.ana, thread, ""},           {w.bea, thread, "conflict"},  // once only
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureCode([&] { EXPECT_EQ(ret(c.who, c.conv)["parentId"], group); }), c.code)
        << c.code;

  // The result arrives in the origin as a text from the returning user, with mergedFrom and
  // mergedKind pointing back at the thread.
  const json result = lastMessages(group, 1)[0];
  EXPECT_EQ(result["kind"], "text");
  EXPECT_EQ(result["authorId"], w.ana);
  EXPECT_EQ(result["body"], "Aprobado el martes");
  EXPECT_EQ(result["mergedFrom"], thread);
  EXPECT_EQ(result["mergedKind"], "internal");
  EXPECT_TRUE(row(thread).returnedAt.has_value());
  // The thread itself ends with a system message of kind returned, and the row and Bea's summary
  // both carry returnedAt.
  EXPECT_EQ(json::parse(lastMessages(thread, 1)[0]["body"].get<std::string>()),
            (json{{"k", "returned"}}));
  const json seen =
      w.as(w.bea, [&](Context& c) { return conversations::summary(c, thread, w.bea); });
  EXPECT_TRUE(seen["returnedAt"].is_string());
  // The side conversation still returns through someone who sees the origin.
  EXPECT_EQ(ret(w.ana, aside)["parentId"], group);
  EXPECT_EQ(lastMessages(group, 1)[0]["mergedKind"], "side");
}

namespace {

// Records every text it is asked to summarise and replies with the preset answer, where nullopt
// stands for a failed call.
struct FakeModel final : threads::SummaryModel {
  std::optional<std::string> answer;
  std::vector<std::string> asked;
  std::optional<std::string> summarise(const std::string& conversation) override {
    asked.push_back(conversation);
    return answer;
  }
};

}  // namespace

TEST_F(Threads, SuggestionFromRecentRepliesOrTheModel) {
  const std::string aside = side(w.ana, {ari}, "¿Tú sabes algo?")["id"];
  send(ari, aside, "Sí,\n ya está   revisado");
  const std::string secret = send(ari, aside, "clave", true);
  // The draft holds only text replies as a digest: the side.started message and Ari's view-once
  // "clave" are absent, and Ari's whitespace is collapsed.
  const auto draft = w.as(w.ana, [&](Context& c) { return threads::draftSuggestion(c, aside); });
  EXPECT_EQ(draft.recent, "Ana Alba: ¿Tú sabes algo?\nAri Alba: Sí, ya está revisado");
  EXPECT_EQ(
      failureCode([&] { w.as(w.eve, [&](Context& c) { threads::draftSuggestion(c, aside); }); }),
      "not_found");
  EXPECT_EQ(
      failureCode([&] { w.as(w.ana, [&](Context& c) { threads::draftSuggestion(c, group); }); }),
      "forbidden");

  struct Case {
    bool consent;
    bool withModel;
    std::optional<std::string> answer;
    bool emptyThread;
    std::string source, summary;
    size_t asked;
  };
  const std::vector<Case> cases = {
      {false, true, "Todo listo", false, "recent", draft.recent, 0},  // no consent: never asked
      {true, false, std::nullopt, false, "recent", draft.recent, 0},  // no model configured
      {true, true, "  Todo\nlisto\n", false, "ai", "Todo\nlisto", 1},
      {true, true, std::nullopt, false, "recent", draft.recent, 1},  // the model failed
      {true, true, " ", false, "recent", draft.recent, 1},
      {true, true, "Todo listo", true, "recent", "", 0},  // nothing to summarise
  };
  for (const auto& c : cases) {
    FakeModel model;
    model.answer = c.answer;
    // A default draft stands for a thread with nothing to summarise, which yields an empty recent
    // summary without calling the model.
    const threads::SuggestionDraft d = c.emptyThread ? threads::SuggestionDraft{} : draft;
    // suggest works from the draft alone; passing nullptr means no model is configured.
    const json out = threads::suggest(d, c.consent, c.withModel ? &model : nullptr);
    EXPECT_EQ(out["source"], c.source);
    EXPECT_EQ(out["summary"], c.summary);
    EXPECT_EQ(model.asked.size(), c.asked);
    if (!model.asked.empty()) {
      // Whenever the model is called, it receives exactly the recent digest.
      EXPECT_EQ(model.asked[0], draft.recent);
    }
  }
  (void)secret;
}
