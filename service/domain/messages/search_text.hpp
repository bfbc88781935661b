#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wendro::domain::messages {

// The form message text is stored and searched in: case folded, accents removed, runs of
// blanks made one space ("Canción" and "cancion" find each other).
std::string foldForSearch(std::string_view utf8);

// The words of a search query, folded, distinct, in order; at most `maxTokens`.
std::vector<std::string> searchTokens(std::string_view query, size_t maxTokens = 8);

// A LIKE pattern matching text that contains `token` anywhere (escape character '\').
std::string containsPattern(std::string_view token);

}  // namespace wendro::domain::messages
