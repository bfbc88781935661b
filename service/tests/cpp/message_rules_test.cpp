/*
 * Checks the pure message rules with no database: which mentions survive a member set, whether
 * mention spans fit a body measured in UTF-16 units, and how text is folded, split and escaped for
 * search.
 */
#include <gtest/gtest.h>

#include "domain/messages/mentions.hpp"
#include "domain/messages/search_text.hpp"

using namespace wendro::domain::messages;

// Kept mentions stay in input order. Eva is mentioned twice but is reported as dropped only once,
// in order of first appearance.
TEST(MessageMentions, DropsPeopleWhoCannotSeeTheConversationOnce) {
  const std::set<std::string> members{"ana", "luis"};
  const auto split = splitMentions(
      {{"ana", 0, 4}, {"eva", 5, 4}, {"all", 10, 6}, {"eva", 20, 4}, {"zoe", 30, 4}}, members);
  ASSERT_EQ(split.kept.size(), 2u);
  EXPECT_EQ(split.kept[0].userId, "ana");
  EXPECT_EQ(split.kept[1].userId, "all");
  EXPECT_EQ(split.dropped, (std::vector<std::string>{"eva", "zoe"}));
}

TEST(MessageMentions, SpansMustLieInsideTheBody) {
  // "hola 👋 @Ana": the hand counts two UTF-16 units.
  const std::string body = "hola \U0001F44B @Ana";
  // The count is 5 units for "hola ", 2 for the hand, 1 for the space and 4 for "@Ana", giving 12.
  // A span from 8 of length 4 therefore ends exactly at the end.
  EXPECT_EQ(utf16Length(body), 12);
  EXPECT_TRUE(mentionsFit({{"ana", 8, 4}}, utf16Length(body)));
  EXPECT_FALSE(mentionsFit({{"ana", 9, 4}}, utf16Length(body)));
  EXPECT_FALSE(mentionsFit({{"ana", -1, 4}}, utf16Length(body)));
}

TEST(MessageSearchText, FoldsCaseAccentsAndBlanks) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"Canción  ÑANDÚ", "cancion nandu"},
                        Case{"  Straße\tgroß ", "strasse gross"}, Case{"", ""}}) {
    EXPECT_EQ(foldForSearch(c.in), c.out);
  }
  EXPECT_EQ(searchTokens("Reunión reunion  mañana"),
            (std::vector<std::string>{"reunion", "manana"}));
  // The input is wrapped in %, and each of its %, _ and backslash is escaped with a backslash.
  EXPECT_EQ(containsPattern("50%_a\\"), "%50\\%\\_a\\\\%");
}
