/*
 * Checks classify_url, decide_navigation and decide_new_window against one table. Internal URLs
 * load in place: the app scheme, http(s) on app.localhost with any port, and blob:, data: and
 * about:. External http(s), mailto and tel go to the system. Everything else, including file:,
 * javascript:, other schemes and unparsable text, is blocked and not opened. A new-window request
 * is never allowed in place and is opened only when external.
 */
#include "core/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace wendro {
namespace {

TEST(NavigationPolicyTest, ClassifiesAndDecides) {
  struct Case {
    std::string url;
    UrlKind kind;
    bool allow;   // top-frame navigation allowed
    bool opened;  // handed to the system, by navigation and by a new-window request alike
  };
  // Lookalikes count as external: a longer domain that starts with the app host, userinfo before a
  // different host, and the app host appearing only in the query. Plain localhost is external too.
  const Case cases[] = {
      {"app://localhost/index.html", UrlKind::Internal, true, false},
      {"APP://localhost/c/1", UrlKind::Internal, true, false},
      {"http://app.localhost/x", UrlKind::Internal, true, false},
      {"https://APP.localhost:1430/x", UrlKind::Internal, true, false},
      {"blob:app://localhost/3f2a", UrlKind::Internal, true, false},
      {"data:text/html,<p>x</p>", UrlKind::Internal, true, false},
      {"about:blank", UrlKind::Internal, true, false},
      {"https://example.com/a", UrlKind::External, false, true},
      {"http://localhost/", UrlKind::External, false, true},
      {"https://app.localhost.evil.example/", UrlKind::External, false, true},
      {"https://app.localhost@evil.example/", UrlKind::External, false, true},
      {"https://evil.example/?app.localhost", UrlKind::External, false, true},
      {"mailto:ana@example.com", UrlKind::External, false, true},
      {"TEL:+34600000000", UrlKind::External, false, true},
      {"file:///etc/passwd", UrlKind::Other, false, false},
      {"javascript:alert(1)", UrlKind::Other, false, false},
      {"wendro://c/1", UrlKind::Other, false, false},
      {"ftp://example.com/", UrlKind::Other, false, false},
      {"not a url", UrlKind::Other, false, false},
      {"", UrlKind::Other, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_url(c.url), c.kind) << c.url;
    auto nav = decide_navigation(c.url);
    EXPECT_EQ(nav.allow, c.allow) << c.url;
    EXPECT_EQ(nav.open_externally, c.opened) << c.url;
    auto win = decide_new_window(c.url);
    EXPECT_FALSE(win.allow) << c.url;
    EXPECT_EQ(win.open_externally, c.opened) << c.url;
  }
}

}  // namespace
}  // namespace wendro
