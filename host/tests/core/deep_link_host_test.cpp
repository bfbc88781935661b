// Deep links through the assembled host: launch links wait for the page, later links reach it
// as "wendro:navigate", and the window comes forward after every list.
#include "desktop_host_fixture.h"

namespace wendro {
namespace {

using nlohmann::json;
using testing_support::DesktopHostTest;

TEST_F(DesktopHostTest, LaunchLinkWaitsInThePendingPathForThePage) {
  platform_.launch = {"wendro://c/1", "wendro://auth/callback?code=x&state=y"};
  start();
  EXPECT_EQ(call("take_pending_path")["value"], "/auth/sso?code=x&state=y");
  EXPECT_EQ(call("take_pending_path")["value"], nullptr);
}

TEST_F(DesktopHostTest, PlainStartLeavesNothingPendingAndBringsNothingForward) {
  start();
  EXPECT_EQ(call("take_pending_path")["value"], nullptr);
  EXPECT_TRUE(platform_.main()->calls.empty());
}

TEST_F(DesktopHostTest, LaterLinksAreAnnouncedThenTheWindowComesForward) {
  start();
  ASSERT_TRUE(platform_.deep_link_handler);
  listen("wendro:navigate", 3);

  platform_.deep_link_handler({"wendro://c/123", "mailto:a@b.c", "wendro:///x", "wendro://c/9#m"});
  EXPECT_EQ(heard(3), (std::vector<json>{"/c/123", "/c/9"}));
  EXPECT_EQ(platform_.main()->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(call("take_pending_path")["value"], "/c/9");

  // A second launch without links still brings the window forward, announcing nothing.
  platform_.deep_link_handler({});
  EXPECT_EQ(heard(3).size(), 2u);
  EXPECT_EQ(platform_.main()->calls.size(), 6u);
}

}  // namespace
}  // namespace wendro
