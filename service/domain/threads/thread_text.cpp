/*
 * Turns raw message text into short display strings measured in UTF-16 units. collapseWhitespace
 * normalises blanks and feeds excerpt, which trims to a word boundary and adds an ellipsis.
 * defaultName prefixes an excerpt by thread kind. digest packs the newest non-empty lines into a
 * unit budget.
 */
#include "domain/threads/thread_text.hpp"

#include "domain/messages/mentions.hpp"
#include "domain/messages/messages.hpp"

namespace wendro::domain::threads {

namespace {

size_t units(const std::string& text) { return static_cast<size_t>(messages::utf16Length(text)); }

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string collapseWhitespace(const std::string& text) {
  std::string out;
  bool pendingSpace = false;
  for (unsigned char c : text) {
    if (isBlank(c)) {
      // A blank becomes a pending space only once something has been written, so leading blanks
      // vanish. Trailing blanks leave the flag set, but nothing appends it. Example: "  a \n b "
      // gives "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::string excerpt(const std::string& text, size_t max) {
  const std::string collapsed = collapseWhitespace(text);
  if (units(collapsed) <= max) return collapsed;
  std::string cut = messages::cutText(collapsed, max);
  // The cut ends on a whole word when the next character is a space; otherwise drop the
  // partial word (unless it is the only one).
  if (collapsed[cut.size()] != ' ') {
    const size_t space = cut.rfind(' ');
    // The npos check keeps a single long word as its own cut instead of emptying it. Example:
    // excerpt("hello world", 8) cuts to "hello wo"; the next character is 'r', so it is cut back
    // to "hello", giving "hello…".
    if (space != std::string::npos && space > 0) cut.resize(space);
  }
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\u2026";
}

std::string defaultName(const std::string& kind, const std::string& messageText) {
  const char* prefix = kind == "internal" ? "Interno" : kind == "directive" ? "Decisión" : "Hilo";
  const std::string ex = excerpt(messageText, 40);
  return ex.empty() ? std::string(prefix) : std::string(prefix) + " · " + ex;
}

std::string digest(const std::vector<DigestLine>& oldestFirst, size_t max) {
  std::vector<std::string> kept;  // newest first
  size_t used = 0;
  for (auto it = oldestFirst.rbegin(); it != oldestFirst.rend(); ++it) {
    const std::string text = collapseWhitespace(it->text);
    if (text.empty()) continue;
    std::string line = it->author + ": " + text;
    // The extra 1 pays for the newline that will join this line to the ones already kept.
    const size_t size = units(line) + (kept.empty() ? 0 : 1);
    // The first line that overflows ends the walk, so no older, shorter line is squeezed in after
    // it. Example: max 10, newest "A: hi" uses 5, then "B: yo" costs 6 and 11 > 10, so the result
    // is "A: hi".
    if (used + size > max) {
      // Only when the newest line alone is too long is it cut to max - 1 units, so the ellipsis
      // brings it to max.
      if (kept.empty()) kept.push_back(messages::cutText(line, max - 1) + "\u2026");
      break;
    }
    used += size;
    kept.push_back(std::move(line));
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

}  // namespace wendro::domain::threads
