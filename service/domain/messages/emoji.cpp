/*
 * Brings a reaction to one canonical emoji string using ICU. It decodes the UTF-8, trims
 * whitespace, caps the length and strips every U+FE0F. It then splits on zero-width joiners and
 * lets normalisePiece put U+FE0F back where the canonical form wants it. Finally it rejoins the
 * pieces and requires one grapheme cluster that contains something emoji-like.
 */
#include "domain/messages/emoji.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace wendro::domain::messages {
namespace {

constexpr UChar32 kVs16 = 0xFE0F;
constexpr UChar32 kZwj = 0x200D;
constexpr UChar32 kKeycap = 0x20E3;

bool isSkinTone(UChar32 c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool isPictographic(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }
bool isRegionalIndicator(UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool isKeycapBase(UChar32 c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }
bool isTrimmed(UChar32 c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

std::vector<UChar32> normalisePiece(const std::vector<UChar32>& piece) {
  std::vector<UChar32> out;
  for (size_t i = 0; i < piece.size(); ++i) {
    // Keycaps always get U+FE0F between base and U+20E3, so 31 20E3 becomes 31 FE0F 20E3.
    if (isKeycapBase(piece[i]) && i + 1 < piece.size() && piece[i + 1] == kKeycap) {
      out.insert(out.end(), {piece[i], kVs16, kKeycap});
      ++i;
      continue;
    }
    out.push_back(piece[i]);
  }
  // A leading pictograph without default emoji presentation gets U+FE0F after it, unless a skin
  // tone follows, in which case nothing is added.
  if (!out.empty() && isPictographic(out[0]) &&
      !u_hasBinaryProperty(out[0], UCHAR_EMOJI_PRESENTATION) &&
      !(out.size() > 1 && isSkinTone(out[1]))) {
    out.insert(out.begin() + 1, kVs16);
  }
  return out;
}

}  // namespace

std::optional<std::string> normaliseEmoji(std::string_view utf8) {
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // fromUTF8 turns malformed input into U+FFFD, so any U+FFFD is refused, including one typed on
  // purpose.
  if (input.indexOf(static_cast<UChar>(0xFFFD)) >= 0) return std::nullopt;  // broken UTF-8

  std::vector<UChar32> cps;
  for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1))
    cps.push_back(input.char32At(i));
  size_t b = 0, e = cps.size();
  while (b < e && isTrimmed(cps[b])) ++b;
  while (e > b && isTrimmed(cps[e - 1])) --e;
  if (b == e) return std::nullopt;
  size_t units = 0;
  for (size_t i = b; i < e; ++i) units += U16_LENGTH(cps[i]);
  // The limit is 32 UTF-16 units, measured on the trimmed input before any U+FE0F is removed or
  // added.
  if (units > 32) return std::nullopt;

  std::vector<std::vector<UChar32>> pieces(1);
  for (size_t i = b; i < e; ++i) {
    if (cps[i] == kVs16) continue;
    if (cps[i] == kZwj) {
      pieces.emplace_back();
      continue;
    }
    pieces.back().push_back(cps[i]);
  }

  icu::UnicodeString result;
  bool qualifies = false;
  for (size_t p = 0; p < pieces.size(); ++p) {
    if (p > 0) result.append(kZwj);
    for (UChar32 c : normalisePiece(pieces[p])) {
      result.append(c);
      // Plain text such as "a" never qualifies; a pictograph, a regional indicator or a keycap is
      // needed.
      if (isPictographic(c) || isRegionalIndicator(c) || c == kKeycap) qualifies = true;
    }
  }
  if (!qualifies) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::nullopt;
  graphemes->setText(result);
  graphemes->first();
  // The first break after the start must fall at the end of the text: "👍👍" fails, while a flag
  // made of two regional indicators passes.
  if (graphemes->next() != result.length()) return std::nullopt;

  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace wendro::domain::messages
