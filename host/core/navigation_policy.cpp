/*
 * Sorts a URL by scheme and host into Internal, External or Other. Both the navigation decision
 * and the new-window decision come from that one kind, so changing how a scheme is classed changes
 * both. It also supplies a page script that sends new-window link clicks to the host's
 * "opener.openUrl" operation.
 */
#include "core/navigation_policy.h"

#include "core/deep_link.h"

namespace wendro {

UrlKind classify_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) {
    return UrlKind::Other;
  }
  const std::string& s = url->scheme;
  if (s == "blob" || s == "data" || s == "about" || s == "app") {
    return UrlKind::Internal;
  }
  if (s == "http" || s == "https") {
    return url->host == "app.localhost" ? UrlKind::Internal : UrlKind::External;
  }
  if (s == "mailto" || s == "tel") {
    return UrlKind::External;
  }
  return UrlKind::Other;
}

NavigationDecision decide_navigation(std::string_view url) {
  UrlKind kind = classify_url(url);
  if (kind == UrlKind::Internal) {
    return {.allow = true};
  }
  return {.allow = false, .open_externally = kind == UrlKind::External};
}

NavigationDecision decide_new_window(std::string_view url) {
  return {.allow = false, .open_externally = classify_url(url) == UrlKind::External};
}

// The script ignores clicks that are already handled, clicks with a button other than the primary
// one, and Meta or Alt clicks. A failed invoke is swallowed, so a refused URL leaves no unhandled
// rejection in the page.
std::string_view link_interception_script() {
  return R"JS((() => {
  const outside = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find((node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    if (!outside.has(link.protocol)) return;
    event.preventDefault();
    const bridge = window.__HOST_BRIDGE__;
    if (bridge) bridge.invoke('opener.openUrl', { url: link.href }, {}).catch(() => {});
  });
})();
)JS";
}

}  // namespace wendro
