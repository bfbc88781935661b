// The main window's navigation, new-window and download handlers as the host wires them, and
// the page scripts injected after the bridge.
#include <fstream>

#include "core/navigation_policy.h"
#include "core/notification_script.h"
#include "desktop_host_fixture.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;
using testing_support::DesktopHostTest;

// URLs on the app origin load in place, web and mailto links go to the opener once, and file: and
// the app's own scheme are neither loaded nor opened. New-window requests follow the same opener
// rule, and the window count staying at 1 shows they never create a window.
TEST_F(DesktopHostTest, NavigationsStayInsideAndOutsideLinksGoToTheSystem) {
  start();
  const auto& o = platform_.main()->options;
  struct Case {
    std::string url;
    bool allowed;
    bool opened;
  };
  const Case cases[] = {
      {"app://localhost/c/1", true, false},  {"https://app.localhost/x", true, false},
      {"https://example.com/", false, true}, {"mailto:a@b.c", false, true},
      {"file:///etc/passwd", false, false},  {"wendro://c/1", false, false}};
  for (const auto& c : cases) {
    // The log is cleared before each handler call, so each count covers exactly one call.
    platform_.opener_.opened.clear();
    EXPECT_EQ(o.on_navigation(c.url), c.allowed) << c.url;
    EXPECT_EQ(platform_.opener_.opened.size(), c.opened ? 1u : 0u) << c.url;
    platform_.opener_.opened.clear();
    o.on_new_window(c.url);
    EXPECT_EQ(platform_.opener_.opened.size(), c.opened ? 1u : 0u) << "new window " << c.url;
  }
  EXPECT_EQ(platform_.windows.size(), 1u);
}

TEST_F(DesktopHostTest, DownloadsLandUnderSafeUniqueNamesAndAreAnnounced) {
  start();
  const auto& o = platform_.main()->options;
  // Two downloads with the same suggested name get the base name and then (1). The name taken from
  // the URL keeps its percent-encoding, and all three land in the fixture's Downloads folder.
  auto first = o.on_download("Informe: final?.pdf", "blob:app://localhost/1");
  auto second = o.on_download("Informe: final?.pdf", "blob:app://localhost/2");
  auto from_url = o.on_download("", "https://files.example/files/a%20b");
  ASSERT_TRUE(first && second && from_url);
  fs::path dl = dir_ / "Downloads";
  EXPECT_EQ(*first, (dl / "Informe_ final_.pdf").string());
  EXPECT_EQ(*second, (dl / "Informe_ final_ (1).pdf").string());
  EXPECT_EQ(*from_url, (dl / "a%20b").string());

  // Success and failure each post one notification in call order, with the app name as title and a
  // different body.
  o.on_download_finished(true);
  o.on_download_finished(false);
  EXPECT_EQ(platform_.notifier_.shown, (std::vector<std::pair<std::string, std::string>>{
                                           {"wendro", "Quedó en tu carpeta Descargas."},
                                           {"wendro", "No se pudo descargar el archivo."}}));
}

TEST_F(DesktopHostTest, DownloadsFallBackToTheTemporaryDirectory) {
  fs::create_directories(dir_);
  // A regular file sits where the Downloads folder would go, so the host saves into the temp
  // directory. The test deletes that file itself, since TearDown clears only dir_.
  std::ofstream(dir_ / "Downloads") << "a file where the folder should be";
  start();
  auto path = platform_.main()->options.on_download("x.txt", "");
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).parent_path(), fs::temp_directory_path());
  fs::remove(*path);
}

// find returns the first match, so both helper scripts must begin after the first mention of the
// bridge global in the init script.
TEST_F(DesktopHostTest, PageScriptsFollowTheBridge) {
  start();
  const std::string& init = platform_.main()->options.init_script;
  auto bridge = init.find("__HOST_BRIDGE__");
  auto links = init.find(link_interception_script());
  auto notifications = init.find(notification_forwarder_script());
  ASSERT_NE(links, std::string::npos);
  ASSERT_NE(notifications, std::string::npos);
  EXPECT_LT(bridge, links);
  EXPECT_LT(bridge, notifications);
}

}  // namespace
}  // namespace wendro
