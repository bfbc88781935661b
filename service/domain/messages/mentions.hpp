#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace wendro::domain::messages {

// A mention span in a message body (offsets in UTF-16 code units); userId is "all" for everyone.
struct Mention {
  std::string userId;
  int64_t start = 0;
  int64_t length = 0;
};

struct MentionSplit {
  std::vector<Mention> kept;
  std::vector<std::string> dropped;  // distinct user ids, in order of first appearance
};

// Mentions of people who cannot see the conversation are removed (they would learn nothing
// from it and must not be notified); "all" always stays.
MentionSplit splitMentions(const std::vector<Mention>& mentions,
                           const std::set<std::string>& members);

// Every span lies inside a body of `bodyUnits` UTF-16 code units.
bool mentionsFit(const std::vector<Mention>& mentions, int64_t bodyUnits);

// Length of a UTF-8 string in UTF-16 code units.
int64_t utf16Length(const std::string& utf8);

}  // namespace wendro::domain::messages
