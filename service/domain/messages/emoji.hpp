#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendro::domain::messages {

// Brings a reaction emoji to the one form stored and compared: "❤" and "❤️" are the same
// reaction, keycaps always carry U+FE0F, skin tones are kept. Answers nothing when the text
// is not exactly one emoji (the caller reports `invalid_emoji`).
std::optional<std::string> normaliseEmoji(std::string_view utf8);

}  // namespace wendro::domain::messages
