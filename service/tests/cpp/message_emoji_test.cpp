#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/messages/emoji.hpp"

using wendro::domain::messages::normaliseEmoji;

struct EmojiCase {
  const char* input;
  std::optional<std::string> expected;
};

class EmojiNormalisation : public ::testing::TestWithParam<EmojiCase> {};

TEST_P(EmojiNormalisation, GivesTheStoredForm) {
  const EmojiCase& c = GetParam();
  EXPECT_EQ(normaliseEmoji(c.input), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmojiNormalisation,
    ::testing::Values(
        // Heart without and with the variation selector become one reaction.
        EmojiCase{"\u2764", "\u2764\uFE0F"}, EmojiCase{"\u2764\uFE0F", "\u2764\uFE0F"},
        EmojiCase{"  \U0001F44D \n", "\U0001F44D"},
        // Skin tone is kept and no selector is slipped between.
        EmojiCase{"\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"},
        EmojiCase{"\u270C\U0001F3FB", "\u270C\U0001F3FB"},
        // Keycaps always carry the selector.
        EmojiCase{"1\u20E3", "1\uFE0F\u20E3"}, EmojiCase{"#\uFE0F\u20E3", "#\uFE0F\u20E3"},
        // A ZWJ sequence stays one grapheme; a text-default first piece gains the selector.
        EmojiCase{"\U0001F468\u200D\U0001F469\u200D\U0001F467",
                  "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        EmojiCase{"\U0001F3F3\u200D\U0001F308", "\U0001F3F3\uFE0F\u200D\U0001F308"},
        EmojiCase{"\U0001F1EA\U0001F1F8", "\U0001F1EA\U0001F1F8"}, EmojiCase{"\u2705", "\u2705"},
        EmojiCase{"\U0001F440", "\U0001F440"},
        // Refused: empty, plain text, two emoji, over 32 UTF-16 units, a lone digit.
        EmojiCase{"", std::nullopt}, EmojiCase{"   ", std::nullopt}, EmojiCase{"ab", std::nullopt},
        EmojiCase{"\U0001F44D\U0001F44D", std::nullopt}, EmojiCase{"7", std::nullopt},
        EmojiCase{"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
                  "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
                  "\U0001F600\U0001F600\U0001F600",
                  std::nullopt},
        EmojiCase{"\xff\xfe", std::nullopt}));
