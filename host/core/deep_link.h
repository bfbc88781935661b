// Deep links: "wendro:" URLs turned into in-app paths, and the slot that keeps the newest one
// until the client takes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pending_path.h"

namespace wendro {

// The parts of a URL the deep-link rules look at, after the usual URL parsing: scheme
// lower-cased, tabs and newlines removed, spaces and bytes outside printable ASCII
// percent-encoded, dot segments of a hierarchical path resolved, the fragment dropped.
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> host;   // absent for "scheme:path" URLs
  std::string path;                  // encoded form
  std::optional<std::string> query;  // encoded form; present (maybe empty) when a "?" was seen
};

// Returns nothing when the text is not a URL at all (no scheme, bad port, bad host).
std::optional<ParsedUrl> parse_url(std::string_view input);

// The in-app path for one URL, or nothing when the URL is refused.
std::optional<std::string> deep_link_path(std::string_view url);

// True for a URL whose scheme is "wendro" (any case), the only kind the single-instance
// channel forwards.
bool is_deep_link(std::string_view url);

struct DeepLinkSinks {
  std::function<void(const std::string& path)> emit_navigate;  // "wendro:navigate" to all listeners
  std::function<void()> bring_forward;                         // un-minimise, show, focus "main"
};

// Handles one list of URLs in order: each accepted URL replaces the pending path and is
// announced; the window is brought forward once after the list, also when nothing was accepted.
void handle_deep_links(const std::vector<std::string>& urls, PendingPath& pending,
                       const DeepLinkSinks& sinks);

}  // namespace wendro
