// Closing hides the window and tells the page; the tray's menu opens and quits.
#include "desktop_host_fixture.h"

namespace wendro {
namespace {

using nlohmann::json;
using testing_support::DesktopHostTest;

// The close handler's true result is read as the close being prevented. The only platform call
// recorded is a hide, and the page's "wendro:closed" listener gets exactly one null payload.
// heard(5) reads back what the listener set up with the same number caught.
TEST_F(DesktopHostTest, CloseHidesAndTellsThePage) {
  start();
  listen("wendro:closed", 5);
  const auto& close = platform_.main()->options.on_close_requested;
  ASSERT_TRUE(close);
  EXPECT_TRUE(close()) << "the close is prevented";
  EXPECT_EQ(platform_.main()->calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(heard(5), std::vector<json>{nullptr});
}

// start() builds the tray, with id "tray", the tooltip "wendro" and two items whose labels are
// Spanish.
TEST_F(DesktopHostTest, TrayMenuOpensAndQuits) {
  start();
  ASSERT_TRUE(platform_.tray);
  const auto& tray = *platform_.tray;
  EXPECT_EQ(tray.id, "tray");
  EXPECT_EQ(tray.tooltip, "wendro");
  ASSERT_EQ(tray.items.size(), 2u);
  EXPECT_EQ(tray.items[0].id, "open");
  EXPECT_EQ(tray.items[0].text, "Abrir wendro");
  EXPECT_EQ(tray.items[1].id, "quit");
  EXPECT_EQ(tray.items[1].text, "Salir de wendro");

  // "open" restores the window with unminimize, show and focus in that order and does not quit.
  // "quit" then records one quit with exit code 0.
  tray.on_menu_item("open");
  EXPECT_EQ(platform_.main()->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(platform_.quits.empty());
  tray.on_menu_item("quit");
  EXPECT_EQ(platform_.quits, std::vector<int>{0});
}

// tray_error must be set before the Application is built. Here run() is called directly instead of
// start(), so the failed outcome can be inspected.
TEST_F(DesktopHostTest, TrayFailureFailsStartUp) {
  platform_.tray_error = "no status area";
  app_ = std::make_unique<Application>(platform_, embedded_assets());
  auto outcome = app_->run();
  ASSERT_TRUE(outcome.start_error);
  // The platform's message is passed through unchanged as the start error.
  EXPECT_EQ(*outcome.start_error, "no status area");
}

}  // namespace
}  // namespace wendro
