/*
 * Picks a file name for a download and reserves a fresh file for it. download_file_name runs each
 * candidate source through to_valid_utf8 and clean_name and takes the first non-empty result.
 * reserve_download_path splits that name once with split_file_name, then tries numbered_file_name
 * for n = 0, 1, 2 and onwards in the given directory, creating each candidate exclusively until
 * one succeeds or an error other than "already exists" stops it.
 */
#include "core/download_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/deep_link.h"

namespace wendro {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr int kMaxCandidates = 10000;

// Copies valid UTF-8 through and replaces every invalid sequence by U+FFFD.
std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a stray continuation byte or 0xF8 and up gets 0 and is replaced.
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and code points past U+10FFFF.
      auto c1 = static_cast<unsigned char>(in[i + 1]);
      if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) ||
          (len == 3 && c == 0xED && c1 >= 0xA0) || (len == 4 && c == 0xF0 && c1 < 0x90) ||
          (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))) {
        ok = false;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      // Only the bad lead byte is replaced, then decoding resyncs at the next byte, so a truncated
      // three-byte sequence of two bytes at the end becomes two replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string clean_name(std::string_view raw) {
  std::string name = to_valid_utf8(raw);
  // Only ASCII bytes are changed, so multi-byte UTF-8 sequences pass through intact and the length
  // stays the same.
  for (char& ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      ch = '_';
      continue;
    }
    switch (ch) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        ch = '_';
        break;
      default:
        break;
    }
  }
  // The check runs after replacement; the empty result tells download_file_name to try its next
  // source.
  if (name == "." || name == "..") {
    return {};
  }
  return name;
}

std::string_view last_component(std::string_view s) {
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Longest prefix of `s` of at most `max` bytes that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) {
    return s;
  }
  std::size_t end = max;
  // Walks back over continuation bytes: with max 4 and a three-byte character at offsets 2 to 4,
  // end moves from 4 to 2 and the result is the first two bytes.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  return s.substr(0, end);
}

}  // namespace

std::string download_file_name(std::string_view suggested_destination, std::string_view url) {
  if (auto name = clean_name(last_component(suggested_destination)); !name.empty()) {
    return name;
  }
  // Only a hierarchical path starting with "/" is used, and its segments stay percent-encoded:
  // "/a%20b.pdf" gives "a%20b.pdf".
  if (auto parsed = parse_url(url); parsed && !parsed->path.empty() && parsed->path[0] == '/') {
    if (auto name = clean_name(last_component(parsed->path)); !name.empty()) {
      return name;
    }
  }
  return "archivo";
}

FileNameParts split_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  // A very long "extension" is no extension: keeping it whole could leave no room for the stem.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return {std::string(name), {}};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_file_name(const FileNameParts& parts, int n) {
  std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  // With an extension of at most 32 bytes from split_file_name and a suffix of at most " (9999)",
  // 7 bytes, room is at least 216. Example: stem "report", ".pdf", n = 3 gives "report (3).pdf".
  std::size_t room = kMaxNameBytes - suffix.size() - parts.extension.size();
  std::string out(utf8_prefix(parts.stem, room));
  // A stem that is empty, or cut down to nothing, is replaced by "archivo".
  if (out.empty()) {
    out = "archivo";
  }
  return out + suffix + parts.extension;
}

std::filesystem::path usable_download_directory(const std::string& preferred) {
  std::error_code ec;
  // Only an absolute path is tried; create_directories succeeds quietly when the folder exists,
  // and a non-directory at that path fails the is_directory check.
  if (!preferred.empty() && preferred[0] == '/') {
    std::filesystem::path dir(preferred);
    std::filesystem::create_directories(dir, ec);
    if (!ec && std::filesystem::is_directory(dir, ec)) {
      return dir;
    }
  }
  auto tmp = std::filesystem::temp_directory_path(ec);
  // "/tmp" is used when the system temporary directory cannot be found.
  return ec ? std::filesystem::path("/tmp") : tmp;
}

std::optional<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir,
                                                           std::string_view name) {
  FileNameParts parts = split_file_name(name);
  for (int n = 0; n < kMaxCandidates; ++n) {
    std::filesystem::path candidate = dir / numbered_file_name(parts, n);
    // With O_CREAT and O_EXCL, checking and creating are one step, failing with EEXIST when the
    // name is taken, and a symbolic link already at the name also counts as taken.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Any other error, such as a missing directory or no permission, ends the search at once.
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace wendro
