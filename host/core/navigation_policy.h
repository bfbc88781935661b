// What the main window may show: the client's own pages stay inside, the outside world opens in
// the user's default programs, and no second window is ever made.
#pragma once

#include <string_view>

namespace wendro {

enum class UrlKind {
  Internal,  // blob:, data:, about:, app:, and http(s) on exactly app.localhost
  External,  // tel:, mailto:, http(s) anywhere else
  Other,     // anything else: refused, nothing opens
};

UrlKind classify_url(std::string_view url);

struct NavigationDecision {
  bool allow = false;
  bool open_externally = false;
};

// Only internal pages are ever shown; anything external is handed to the system instead. The
// web view does not say which frame navigates, so frames follow the same rule: the client
// frames no outside pages.
NavigationDecision decide_navigation(std::string_view url);

// A request for a new window (window.open, a link to a new browsing context) is always refused;
// an external address is opened by the system instead.
NavigationDecision decide_new_window(std::string_view url);

// Injected into every page before its own scripts: links meant for a new window (target _blank,
// Ctrl or Shift) to web, mail and phone addresses go to the system's default handler.
std::string_view link_interception_script();

}  // namespace wendro
