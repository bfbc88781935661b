/*
 * Parses URL text into scheme, host, path and query with a simplified form of standard URL
 * parsing, then turns "wendro" URLs into in-app paths. parse_url cleans the text, splits off
 * scheme, fragment and query, reads an authority when one is present, and hands hierarchical paths
 * to resolve_path, which percent-encodes each segment before resolving dot segments.
 * deep_link_path joins host and path, trims and filters the result, and handle_deep_links stores
 * and announces each accepted path through PendingPath and the caller's sinks.
 */
#include "core/deep_link.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace wendro {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// These six schemes take a backslash as a path separator, always have an authority even without
// "//", get lower-cased hosts and use the query set that also encodes "'".
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

enum class EncodeSet { kControls, kPath, kQuery, kSpecialQuery };

// Bytes at or below 0x20 and from 0x7F up are encoded in every set, and each set adds its own
// printable characters, kControls none. Example: a space and byte 0xC3 become "%20" and "%C3" in
// any set, while "?" is encoded only in a path segment.
bool needs_encoding(unsigned char c, EncodeSet set) {
  // Spaces are always encoded: a link pasted with a space must still make a valid path.
  if (c <= 0x20 || c >= 0x7F) {
    return true;
  }
  switch (set) {
    case EncodeSet::kControls:
      return false;
    case EncodeSet::kPath:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kQuery:
      return c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  // Each encoded byte becomes "%" and two upper-case hex digits, high nibble first: 0x0A gives
  // "%0A".
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

bool is_forbidden_host_char(char c) {
  // The explicit length of 17 keeps the leading NUL byte, which the constructor taking only a char
  // pointer would stop at.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// Splits a hierarchical path (starting with a separator) into segments and resolves "." and
// ".." the way URL parsing does.
std::string resolve_path(std::string_view raw, bool special) {
  std::vector<std::string> segments;
  std::size_t pos = 1;  // skip the leading separator
  while (true) {
    std::size_t end = pos;
    // A backslash splits segments only for special schemes.
    while (end < raw.size() && raw[end] != '/' && !(special && raw[end] == '\\')) {
      ++end;
    }
    std::string segment;
    append_encoded(segment, raw.substr(pos, end - pos), EncodeSet::kPath);
    bool last = end >= raw.size();
    // Segments are compared after encoding, so "%2e" and "%2E" count as dots while a literal "%"
    // passes through unencoded. Example: "/a/./b/../c" gives "/a/c"; a dot segment at the very end
    // leaves an empty last segment, so "/a/b/.." gives "/a/" and "/.." gives "/".
    if (is_double_dot(segment)) {
      // A ".." above the root is dropped, not refused.
      if (!segments.empty()) {
        segments.pop_back();
      }
      if (last) {
        segments.emplace_back();
      }
    } else if (is_single_dot(segment)) {
      if (last) {
        segments.emplace_back();
      }
    } else {
      segments.push_back(std::move(segment));
    }
    if (last) {
      break;
    }
    pos = end + 1;
  }
  // Each segment is preceded by "/", so an empty segment from "//" in the input survives as a
  // doubled slash: "/a//b" stays "/a//b".
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces go, tabs and newlines go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
    input.remove_suffix(1);
  }
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') {
      text += c;
    }
  }

  ParsedUrl url;
  // A scheme starts with a letter and continues with letters, digits, "+", "-" or "."; text
  // without a ":" after it is not a URL.
  if (text.empty() || !is_alpha(text[0])) {
    return std::nullopt;
  }
  std::size_t colon = 1;
  while (colon < text.size() && text[colon] != ':') {
    char c = text[colon];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    ++colon;
  }
  if (colon >= text.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    url.scheme += to_lower(text[i]);
  }
  const bool special = is_special_scheme(url.scheme);

  std::string_view rest(text);
  rest.remove_prefix(colon + 1);
  // The fragment is cut before the query is looked for, so a "?" after "#" never starts a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  std::string_view query_text;
  bool has_query = false;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query_text = rest.substr(q + 1);
    rest = rest.substr(0, q);
    has_query = true;
  }
  auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  if (special) {
    // For special schemes any run of separators, even none, leads to the authority:
    // "https:example.com" and "https:\\example.com" both have host "example.com".
    while (!rest.empty() && is_sep(rest.front())) {
      rest.remove_prefix(1);
    }
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) {
      ++end;
    }
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    bool had_at = false;
    // Userinfo up to the last "@" is dropped; "u@" with nothing after it is refused below.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
      had_at = true;
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed literal runs to the first "]" and may only be followed by ":port": "[::1]:8080"
    // gives host "[::1]" and port "8080".
    if (!host.empty() && host.front() == '[') {
      auto close = host.find(']');
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      std::string_view after = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!after.empty()) {
        if (after.front() != ':') {
          return std::nullopt;
        }
        port = after.substr(1);
      }
    } else if (auto c = host.find(':'); c != std::string_view::npos) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
    }
    // At most five digits keeps stoul in range; an empty port after ":" is accepted and discarded.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) {
      return std::nullopt;
    }
    if (!port.empty() && std::stoul(std::string(port)) > 65535) {
      return std::nullopt;
    }
    if (had_at && host.empty()) {
      return std::nullopt;
    }
    // Every special scheme except "file" needs a host.
    if (special && host.empty() && url.scheme != "file") {
      return std::nullopt;
    }
    std::string parsed_host;
    if (host.size() >= 2 && host.front() == '[') {
      // An address literal; no rule here looks inside it.
      for (char c : host) {
        parsed_host += to_lower(c);
      }
    } else {
      for (char c : host) {
        if (is_forbidden_host_char(c)) {
          return std::nullopt;
        }
      }
      // Special hosts are lower-cased; other hosts keep their case and only get control and
      // non-ASCII bytes encoded.
      if (special) {
        for (char c : host) {
          parsed_host += to_lower(c);
        }
      } else {
        append_encoded(parsed_host, host, EncodeSet::kControls);
      }
    }
    url.host = std::move(parsed_host);
    // With an authority the path is what follows it; a special URL with nothing after the host
    // gets "/", a non-special one keeps an empty path.
    if (!rest.empty()) {
      url.path = resolve_path(rest, special);
    } else if (special) {
      url.path = "/";
    }
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = resolve_path(rest, special);
  } else {
    // A path without authority and without a leading "/" stays opaque: no dot resolution, only
    // control and non-ASCII bytes encoded.
    append_encoded(url.path, rest, EncodeSet::kControls);
  }

  if (has_query) {
    // The query exists, possibly empty, whenever a "?" was seen, so "wendro:x?" keeps a trailing
    // "?" in its deep-link path.
    url.query.emplace();
    append_encoded(*url.query, query_text, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  }
  return url;
}

bool is_deep_link(std::string_view url) {
  auto parsed = parse_url(url);
  // The scheme is already lower-cased, so "WENDRO:" matches too.
  return parsed && parsed->scheme == "wendro";
}

std::optional<std::string> deep_link_path(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->scheme != "wendro") {
    return std::nullopt;
  }

  std::string path = "/" + url->host.value_or("") + url->path;
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  // A path made only of slashes is trimmed to nothing and becomes "/".
  if (path.empty()) {
    path = "/";
  }
  // Single sign-on from the desktop returns to wendro://auth/callback; the client finishes it
  // on its own sign-on view.
  if (path == "/auth/callback") {
    path = "/auth/sso";
  }
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    return std::nullopt;
  }
  // Only the path is checked against this character list; the query is appended afterwards in its
  // encoded form.
  for (char c : path) {
    bool ok = is_alpha(c) || is_digit(c) || c == '/' || c == '-' || c == '_' || c == '.' ||
              c == '~' || c == '%';
    if (!ok) {
      return std::nullopt;
    }
  }
  if (url->query) {
    path += '?';
    path += *url->query;
  }
  return path;
}

void handle_deep_links(const std::vector<std::string>& urls, PendingPath& pending,
                       const DeepLinkSinks& sinks) {
  for (const auto& url : urls) {
    // A refused URL is skipped without touching the pending path or announcing anything.
    auto path = deep_link_path(url);
    if (!path) {
      continue;
    }
    pending.replace(*path);  // the lock is released before anyone hears of it
    if (sinks.emit_navigate) {
      sinks.emit_navigate(*path);
    }
  }
  if (sinks.bring_forward) {
    sinks.bring_forward();
  }
}

}  // namespace wendro
