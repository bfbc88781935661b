/*
 * Normalises text for message search: foldForSearch folds it, searchTokens splits a folded query
 * into distinct words, and containsPattern turns one word into a LIKE substring pattern.
 */
#include "domain/messages/search_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace wendro::domain::messages {

std::string foldForSearch(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // NFD separates accents into combining marks that the loop below drops; if ICU fails, the
  // undecomposed text is still case folded.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(in, status) : in;
  if (U_FAILURE(status)) decomposed = in;
  decomposed.foldCase();

  icu::UnicodeString out;
  bool pendingSpace = false;
  for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    if (u_isUWhiteSpace(c)) {
      // Blanks only arm a space that is written before the next kept character, so '  Canción
      // Azul ' becomes 'cancion azul'.
      pendingSpace = out.length() > 0;
      continue;
    }
    if (pendingSpace) out.append(static_cast<UChar>(' '));
    pendingSpace = false;
    out.append(c);
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::vector<std::string> searchTokens(std::string_view query, size_t maxTokens) {
  const std::string folded = foldForSearch(query);
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < folded.size() && tokens.size() < maxTokens) {
    size_t end = folded.find(' ', pos);
    if (end == std::string::npos) end = folded.size();
    std::string token = folded.substr(pos, end - pos);
    // Repeats are skipped and do not count toward maxTokens: 'Hola hola MUNDO' gives hola, mundo.
    if (!token.empty() && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
      tokens.push_back(std::move(token));
    }
    pos = end + 1;
  }
  return tokens;
}

std::string containsPattern(std::string_view token) {
  std::string pattern = "%";
  for (char c : token) {
    // Escapes the LIKE wildcards and the escape character itself: 50%_off becomes %50\%\_off%.
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

}  // namespace wendro::domain::messages
