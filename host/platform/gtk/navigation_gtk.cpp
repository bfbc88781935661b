/*
 * Feeds WebKit's decide-policy and create signals into the host's NavigationHandlers.
 * attach_navigation moves the handlers to the heap, ties their deletion to the view's lifetime and
 * passes that one pointer to both callbacks. Response decisions keep WebKit's default handling.
 * New-window requests are always refused and reported, and other navigations are used or ignored
 * as the navigation handler says.
 */
#include "platform/gtk/navigation_gtk.h"

namespace wendro::gtk {

namespace {

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* handlers = static_cast<NavigationHandlers*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;  // default handling
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(nav));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link aimed at another browsing context: never a second window.
    webkit_policy_decision_ignore(decision);
    if (handlers->new_window) {
      handlers->new_window(uri);
    }
    // TRUE tells WebKit the decision is taken, so its default handling does not run.
    return TRUE;
  }
  // Without a navigation handler, every navigation is allowed.
  if (!handlers->navigation || handlers->navigation(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open reaches the host here; refusing means returning no view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* handlers = static_cast<NavigationHandlers*>(data);
  if (handlers->new_window) {
    handlers->new_window(request_uri(action));
  }
  return nullptr;
}

}  // namespace

void attach_navigation(WebKitWebView* view, NavigationHandlers handlers) {
  // Deleted by the destroy notify below when the view is finalised.
  auto* owned = new NavigationHandlers(std::move(handlers));
  g_object_set_data_full(G_OBJECT(view), "wendro-navigation", owned,
                         [](gpointer p) { delete static_cast<NavigationHandlers*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), owned);
  g_signal_connect(view, "create", G_CALLBACK(on_create), owned);
}

}  // namespace wendro::gtk
