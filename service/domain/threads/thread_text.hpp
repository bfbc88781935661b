#pragma once
// Texts a thread or side conversation is built from: message excerpts, default names and the
// readable digest of the latest replies. Plain functions, no database.
#include <cstddef>
#include <string>
#include <vector>

namespace wendro::domain::threads {

// Whitespace runs become one space; blanks at both ends go.
std::string collapseWhitespace(const std::string& text);

// The collapsed text; when longer than `max` UTF-16 units, its first `max` cut back to the last
// whole word, plus "…".
std::string excerpt(const std::string& text, size_t max);

// "Hilo", "Interno" or "Decisión", " · " and the message's 40-unit excerpt.
std::string defaultName(const std::string& kind, const std::string& messageText);

struct DigestLine {
  std::string author;
  std::string text;
};

// "Name: text" per line, oldest first and newest last, keeping the newest lines that fit in
// `max` UTF-16 units (a newest line longer than that is cut). Empty when there is nothing.
std::string digest(const std::vector<DigestLine>& oldestFirst, size_t max = 4000);

}  // namespace wendro::domain::threads
