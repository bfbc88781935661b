/*
 * Checks and filters the mention spans of a message. Members' mentions are kept and the rest are
 * listed as dropped. Spans are checked against the body length, which utf16Length measures in the
 * same UTF-16 units as the offsets.
 */
#include "domain/messages/mentions.hpp"

#include <algorithm>

namespace wendro::domain::messages {

MentionSplit splitMentions(const std::vector<Mention>& mentions,
                           const std::set<std::string>& members) {
  MentionSplit split;
  for (const Mention& m : mentions) {
    // Each kept mention stays, repeats included; only dropped ids are de-duplicated.
    if (m.userId == "all" || members.contains(m.userId)) {
      split.kept.push_back(m);
    } else if (std::find(split.dropped.begin(), split.dropped.end(), m.userId) ==
               split.dropped.end()) {
      split.dropped.push_back(m.userId);
    }
  }
  return split;
}

bool mentionsFit(const std::vector<Mention>& mentions, int64_t bodyUnits) {
  return std::all_of(mentions.begin(), mentions.end(), [&](const Mention& m) {
    // In a 10-unit body, start 6 with length 4 fits, while start 6 with length 5 does not.
    return m.start >= 0 && m.length > 0 && m.start + m.length <= bodyUnits;
  });
}

int64_t utf16Length(const std::string& utf8) {
  int64_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences are surrogate pairs
  }
  return units;
}

}  // namespace wendro::domain::messages
