// Hands the web view's navigation and new-window requests to the host's policy.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace wendro::gtk {

struct NavigationHandlers {
  // True to let the page go there; the handler itself opens refused outside addresses.
  std::function<bool(const std::string& url)> navigation;
  // A new window is never made; the handler may open the address elsewhere.
  std::function<void(const std::string& url)> new_window;
};

// The handlers live as long as the view.
void attach_navigation(WebKitWebView* view, NavigationHandlers handlers);

}  // namespace wendro::gtk
