// The host put together over a fake platform: start-up order, setup and theme, and every
// command and built-in operation through the real bridge message path.
#include "core/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/permissions.h"
#include "core/theme.h"
#include "fake_platform.h"

namespace fs = std::filesystem;
using namespace wendro;
using fakes::FakePlatform;
using nlohmann::json;
using platform::WindowTheme;

namespace {

// Each test gets its own directory under the system temp folder, named from the process id and the
// test name, so tests never see each other's theme file or data; start() assembles the Application
// over platform_, and call/ok/error speak to it through the same bridge entry point a page uses.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wendro-app-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind by an earlier run with the same pid and name, so every test
    // starts with no theme file and an empty data folder.
    fs::remove_all(dir_);
    // Pointing the data and config paths under dir_ keeps every write of the host inside the tree
    // that TearDown deletes.
    platform_.paths_.data = (dir_ / "data").string();
    platform_.paths_.config = (dir_ / "config").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the application over platform_ and runs start-up; call() reads the bridge token from
  // app_, so start() must come first in any test that sends messages.
  void start() {
    app_ = std::make_unique<Application>(platform_, embedded_assets());
    auto outcome = app_->run();
    ASSERT_FALSE(outcome.start_error) << *outcome.start_error;
  }

  // Sends one message as the injected bridge script would and parses the reply.
  json call(const std::string& cmd, json args = json::object(),
            const std::string& page = "app://localhost/index.html") {
    // The token is the bridge's own and the default page is on the app origin, so such a message
    // passes the token and origin checks and reaches command dispatch.
    json msg = {{"token", app_->bridge().token()}, {"cmd", cmd}, {"args", std::move(args)}};
    return json::parse(app_->bridge().handle(page, msg.dump()));
  }
  // Expects an ok reply and returns its "value"; on a non-const json, operator[] yields null for
  // an absent member, so a reply without a value compares equal to nullptr.
  json ok(const std::string& cmd, json args = json::object()) {
    json r = call(cmd, std::move(args));
    EXPECT_TRUE(r["ok"].get<bool>()) << cmd << ": " << r.dump();
    return r["value"];
  }
  // Expects a failed reply and returns its error text; json::value returns "" when the reply has
  // no "error" member, so a missing message shows up as an empty string.
  std::string error(const std::string& cmd, json args = json::object()) {
    json r = call(cmd, std::move(args));
    EXPECT_FALSE(r["ok"].get<bool>()) << cmd << ": " << r.dump();
    return r.value("error", "");
  }

  fs::path dir_;
  // Configured before start() and read afterwards: installed services, windows, keyring,
  // clipboard, opener and notifier all record what the host did to them.
  FakePlatform platform_;
  std::unique_ptr<Application> app_;
};

}  // namespace

// A primary launch installs five services in this exact order and opens a main window; a second
// launch (primary_instance false) installs only the single-instance service, reports no start
// error, skips setup and opens no window.
TEST_F(HostTest, ServicesInstalledInOrderAndSecondLaunchEndsBeforeAnyWindow) {
  start();
  EXPECT_EQ(platform_.installed,
            (std::vector<std::string>{"single-instance", "deep-links", "notifications", "opener",
                                      "window-state"}));
  ASSERT_NE(platform_.main(), nullptr);

  // A separate FakePlatform, so the second launch's records are not mixed with the first's.
  FakePlatform second;
  second.primary_instance = false;
  Application app(second, embedded_assets());
  auto outcome = app.run();
  EXPECT_FALSE(outcome.start_error);
  EXPECT_EQ(second.installed, std::vector<std::string>{"single-instance"});
  EXPECT_FALSE(second.ran_setup);
  EXPECT_TRUE(second.windows.empty());
}

// The theme file is trimmed, so " dark\n" reads as Dark, but matching is case-sensitive, so "Dark"
// falls back to System; with System, and with no file at all, the background follows system_dark.
// Example: "Dark" with system_dark true gives System and the dark background, with system_dark
// false the light one.
TEST_F(HostTest, MainWindowFollowsTheThemeFile) {
  struct Case {
    const char* file;  // nullptr: no file
    bool system_dark;
    WindowTheme theme;
    platform::Color background;
  };
  const Case cases[] = {
      {" dark\n", false, WindowTheme::Dark, kDarkBackground},
      {"light", true, WindowTheme::Light, kLightBackground},
      {"Dark", false, WindowTheme::System, kLightBackground},
      {"Dark", true, WindowTheme::System, kDarkBackground},
      {"system", true, WindowTheme::System, kDarkBackground},
      {nullptr, false, WindowTheme::System, kLightBackground},
  };
  for (const auto& c : cases) {
    FakePlatform p;
    // All cases share one subfolder, cleared before each, so a file written by an earlier case
    // cannot reach the no-file case.
    p.paths_.data = (dir_ / "theme-case").string();
    fs::remove_all(p.paths_.data);
    if (c.file != nullptr) {
      ASSERT_TRUE(write_theme_file(p.paths_.data, c.file));
    }
    p.system_dark = c.system_dark;
    Application app(p, embedded_assets());
    ASSERT_FALSE(app.run().start_error);
    auto* w = p.main();
    ASSERT_NE(w, nullptr);
    std::string name = c.file ? c.file : "(none)";
    EXPECT_EQ(w->theme, c.theme) << name;
    EXPECT_EQ(w->background, c.background) << name;
    EXPECT_EQ(w->view.background, c.background) << name;
    // Title, start URL, inner size 1280 x 820 and minimum size 380 x 560 do not depend on the
    // theme, so every case checks them too.
    EXPECT_EQ(w->options.title, "wendro");
    EXPECT_EQ(w->options.url, "app://localhost/index.html");
    EXPECT_EQ(w->options.inner_size.width, 1280);
    EXPECT_EQ(w->options.inner_size.height, 820);
    EXPECT_EQ(w->options.min_inner_size.width, 380);
    EXPECT_EQ(w->options.min_inner_size.height, 560);
  }
}

// A window that cannot be created makes run() fail with the platform's own message as start_error.
TEST_F(HostTest, WindowCreationFailureFailsStartUp) {
  platform_.create_error = "no display";
  Application app(platform_, embedded_assets());
  auto outcome = app.run();
  ASSERT_TRUE(outcome.start_error);
  EXPECT_EQ(*outcome.start_error, "no display");
}

TEST_F(HostTest, MalformedOrForeignMessagesGetErrorReplies) {
  start();
  const std::string token = app_->bridge().token();
  struct Case {
    const char* name;
    std::string page;
    std::string raw;
  };
  const Case cases[] = {
      {"foreign origin", "https://evil.example/",
       json{{"token", token}, {"cmd", "app.version"}}.dump()},
      {"look-alike origin", "app://localhost.evil/",
       json{{"token", token}, {"cmd", "app.version"}}.dump()},
      {"no page", "", json{{"token", token}, {"cmd", "app.version"}}.dump()},
      {"wrong token", "app://localhost/", json{{"token", "x"}, {"cmd", "app.version"}}.dump()},
      {"no token", "app://localhost/", json{{"cmd", "app.version"}}.dump()},
      {"not json", "app://localhost/", "{not json"},
      {"not an object", "app://localhost/", "[1,2]"},
      {"empty", "app://localhost/", ""},
      {"command not text", "app://localhost/", json{{"token", token}, {"cmd", 5}}.dump()},
      {"arguments not object", "app://localhost/",
       json{{"token", token}, {"cmd", "app.version"}, {"args", "x"}}.dump()},
      {"unknown command", "app://localhost/", json{{"token", token}, {"cmd", "rm_rf"}}.dump()},
      {"refused operation", "app://localhost/",
       json{{"token", token}, {"cmd", "window.create"}}.dump()},
      {"wrong argument type", "app://localhost/",
       json{{"token", token}, {"cmd", "secret_set"}, {"args", {{"value", 5}}}}.dump()},
      {"missing argument", "app://localhost/",
       json{{"token", token}, {"cmd", "set_theme"}, {"args", {{"pref", "dark"}}}}.dump()},
      {"bytes out of range", "app://localhost/",
       json{{"token", token}, {"cmd", "copy_image"}, {"args", {{"png", {1, 300}}}}}.dump()},
  };
  for (const auto& c : cases) {
    json r = json::parse(app_->bridge().handle(c.page, c.raw));
    EXPECT_FALSE(r["ok"].get<bool>()) << c.name;
    EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty()) << c.name;
  }
  // The secret_set case with a numeric value was rejected before the keyring was touched.
  EXPECT_TRUE(platform_.keyring_.items.empty());
  // A page URL that is only the origin, with no path, is accepted, so the refusals above come from
  // their content and not from the bridge being unusable.
  EXPECT_TRUE(call("app.version", {}, "app://localhost")["ok"].get<bool>());
}

// access_for sorts command names into host commands, permitted built-in operations, refused
// operations and unknown names; the match is exact, so "APP.VERSION" and the empty name are
// unknown.
TEST_F(HostTest, PermissionTable) {
  struct Case {
    const char* name;
    Access access;
  };
  const Case cases[] = {
      {"take_pending_path", Access::HostCommand},
      {"secret_get", Access::HostCommand},
      {"secret_set", Access::HostCommand},
      {"copy_image", Access::HostCommand},
      {"set_theme", Access::HostCommand},
      {"app.version", Access::Permitted},
      {"opener.openUrl", Access::Permitted},
      {"event.listen", Access::Permitted},
      {"event.unlisten", Access::Permitted},
      {"event.emit", Access::Permitted},
      {"event.emitTo", Access::Permitted},
      {"window.setSize", Access::Permitted},
      {"window.requestUserAttention", Access::Permitted},
      {"window.setBadgeCount", Access::Permitted},
      {"window.isVisible", Access::Permitted},
      {"notification.notify", Access::Permitted},
      {"window-state.save", Access::Refused},
      {"window-state.restore", Access::Refused},
      {"opener.openPath", Access::Refused},
      {"window.create", Access::Refused},
      {"window.close", Access::Refused},
      {"webview.create", Access::Refused},
      {"shell.execute", Access::Unknown},
      {"", Access::Unknown},
      {"APP.VERSION", Access::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(access_for(c.name), c.access) << c.name;

  // Every permitted name has a handler, so nothing permitted falls through to "unknown".
  start();
  // Every name the table allows must have a handler registered in commands(), so an allowed call
  // never ends in an unknown-command reply.
  for (const auto& c : cases) {
    if (c.access == Access::HostCommand || c.access == Access::Permitted) {
      EXPECT_NE(app_->commands().find(c.name), nullptr) << c.name;
    }
  }
  // A refused operation answers with an error containing "not allowed" and is not carried out: the
  // main window is still there.
  EXPECT_NE(error("window.close", {{"label", "main"}}).find("not allowed"), std::string::npos);
  EXPECT_NE(platform_.main(), nullptr);
}

// take_pending_path answers null when nothing waits; replace keeps only the newest path, and
// taking it empties the slot, so a second take answers null again.
TEST_F(HostTest, PendingPathIsTakenOnce) {
  start();
  EXPECT_EQ(ok("take_pending_path"), nullptr);
  app_->pending_path().replace("/c/42");
  app_->pending_path().replace("/c/43");  // the newest path wins
  EXPECT_EQ(ok("take_pending_path"), "/c/43");
  EXPECT_EQ(ok("take_pending_path"), nullptr);
}

// Secrets live in one keyring item addressed by a fixed service and account pair. An empty string
// or null value deletes the item, and deleting an absent item still succeeds; a locked keyring
// makes secret_get answer null while secret_set reports "keyring is locked".
TEST_F(HostTest, SecretsOnTheKeyringItem) {
  start();
  const auto item = std::make_pair(std::string("com.wendro.desktop"), std::string("refresh-token"));
  EXPECT_EQ(ok("secret_get"), nullptr);
  EXPECT_EQ(ok("secret_set", {{"value", "tok-1"}}), nullptr);
  EXPECT_EQ(platform_.keyring_.items[item], "tok-1");
  EXPECT_EQ(ok("secret_get"), "tok-1");
  EXPECT_EQ(ok("secret_set", {{"value", "tok-2"}}), nullptr);
  EXPECT_EQ(ok("secret_get"), "tok-2");
  EXPECT_EQ(ok("secret_set", {{"value", ""}}), nullptr);
  EXPECT_EQ(platform_.keyring_.items.count(item), 0u);
  EXPECT_EQ(ok("secret_set", {{"value", ""}}), nullptr);  // again with no item
  EXPECT_EQ(ok("secret_set", {{"value", nullptr}}), nullptr);
  EXPECT_EQ(ok("secret_get"), nullptr);

  platform_.keyring_.items[item] = "kept";
  platform_.keyring_.locked = true;
  EXPECT_EQ(ok("secret_get"), nullptr);  // never an error
  EXPECT_EQ(error("secret_set", {{"value", "x"}}), "keyring is locked");
}

// The test PNG is decoded before it reaches the clipboard, so the stored image has real dimensions
// (192 wide); 23 bytes fail the PNG check, and a clipboard failure passes its message through
// unchanged.
TEST_F(HostTest, CopyImagePutsTheDecodedPictureOnTheClipboard) {
  start();
  std::ifstream in(std::string(WENDRO_TEST_PAGES) + "/kinds/a.png", std::ios::binary);
  std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(ok("copy_image", {{"png", png}}), nullptr);
  ASSERT_TRUE(platform_.clipboard_.image);
  EXPECT_EQ(platform_.clipboard_.image->width, 192u);

  EXPECT_EQ(error("copy_image", {{"png", std::vector<int>(23, 1)}}), "Invalid PNG");
  platform_.clipboard_.error = "clipboard busy";
  EXPECT_EQ(error("copy_image", {{"png", png}}), "clipboard busy");
}

// set_theme writes the preference word to the data folder's theme file, then applies the theme to
// the window and the background to both window and view; with "system" the background comes from
// the "dark" flag.
TEST_F(HostTest, SetThemeWritesTheFileAndPaintsTheWindow) {
  start();
  auto* w = platform_.main();
  EXPECT_EQ(ok("set_theme", {{"pref", "system"}, {"dark", true}}), nullptr);
  EXPECT_EQ(w->theme, WindowTheme::System);
  EXPECT_EQ(w->background, kDarkBackground);
  EXPECT_EQ(w->view.background, kDarkBackground);
  std::ifstream in(fs::path(platform_.paths_.data) / "theme");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "system");

  EXPECT_EQ(ok("set_theme", {{"pref", "light"}, {"dark", false}}), nullptr);
  EXPECT_EQ(w->theme, WindowTheme::Light);
  EXPECT_EQ(w->background, kLightBackground);
  EXPECT_EQ(read_theme_file(platform_.paths_.data), WindowTheme::Light);

  // The file is written before the window is asked, so a refused window theme still leaves "dark"
  // on disk while the reply carries the window's error.
  w->theme_error = "theme refused";
  EXPECT_EQ(error("set_theme", {{"pref", "dark"}, {"dark", true}}), "theme refused");
  EXPECT_EQ(read_theme_file(platform_.paths_.data), WindowTheme::Dark);  // written first

  // With no main window only the file is written, and the reply is still a success.
  platform_.windows.clear();  // no main window: still a success
  EXPECT_EQ(ok("set_theme", {{"pref", "dark"}, {"dark", true}}), nullptr);
}

// opener.openUrl passes only mailto, tel, http and https URLs, with the scheme matched
// case-insensitively ("HTTPS" passes); other schemes, bare paths and the empty string are errors.
// The opener's record equals the allowed list in order, so no refused URL reached it.
TEST_F(HostTest, VersionAndOpenerAllowList) {
  start();
  EXPECT_EQ(ok("app.version"), "0.3.20");
  const char* allowed[] = {"mailto:a@b.c", "tel:+34123", "http://x.test/", "HTTPS://x.test/a"};
  for (const char* url : allowed) EXPECT_EQ(ok("opener.openUrl", {{"url", url}}), nullptr) << url;
  const char* refused[] = {"file:///etc/passwd",
                           "javascript:alert(1)",
                           "/etc/passwd",
                           "ftp://x.test/",
                           "httpx://x",
                           "smb://host/share",
                           ""};
  for (const char* url : refused) error("opener.openUrl", {{"url", url}});
  EXPECT_EQ(platform_.opener_.opened,
            std::vector<std::string>(std::begin(allowed), std::end(allowed)));
}

// event.listen returns an integer id; a delivered event becomes callback_script(handler, {event,
// id, payload}) run in the main view. A Window target hears only emits aimed at its own label,
// while an AnyLabel emit for "main" reaches it. After unlisten nothing runs, nothing runs once the
// view shows another origin, and a bad event name or a non-integer handler is an error.
TEST_F(HostTest, EventsReachListenersAsCallbacks) {
  start();
  auto& scripts = platform_.main()->view.scripts;
  json id = ok("event.listen",
               {{"event", "wendro:navigate"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(id.is_number_integer());
  ok("event.listen",
     {{"event", "other"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 8}});

  app_->emit("wendro:navigate", "/c/1");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            callback_script(7, {{"event", "wendro:navigate"}, {"id", id}, {"payload", "/c/1"}}));

  ok("event.emitTo",
     {{"event", "other"}, {"target", {{"kind", "Window"}, {"label", "mini"}}}, {"payload", 1}});
  EXPECT_EQ(scripts.size(), 1u);  // listener 8 hears only its own label
  ok("event.emitTo",
     {{"event", "other"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"payload", 2}});
  EXPECT_EQ(scripts.size(), 2u);

  ok("event.unlisten", {{"event", "wendro:navigate"}, {"eventId", id}});
  app_->emit("wendro:navigate", "/c/2");
  EXPECT_EQ(scripts.size(), 2u);

  // A page of another origin never hears events.
  ok("event.listen", {{"event", "wendro:closed"}, {"handler", 9}});
  platform_.main()->view.uri = "https://elsewhere.example/";
  app_->emit("wendro:closed", nullptr);
  EXPECT_EQ(scripts.size(), 2u);

  error("event.listen", {{"event", "bad name!"}, {"handler", 1}});
  error("event.listen", {{"event", "x"}, {"handler", "1"}});
}

// The window reports scale factor 2, so queries answer physical units: inner size 1280 x 820 comes
// back as 2560 x 1640, and a Physical size of 1000 x 600 sets a logical width of 1000 / 2 = 500.
// Null clears the minimum size and the badge. calls records actions in order. An unknown label
// makes actions succeed doing nothing and queries fail, and an unknown unit or attention type is
// an error.
TEST_F(HostTest, WindowOperationsByLabel) {
  start();
  auto* w = platform_.main();
  EXPECT_EQ(ok("window.scaleFactor", {{"label", "main"}}), 2.0);
  EXPECT_EQ(ok("window.innerSize", {{"label", "main"}}), json({{"width", 2560}, {"height", 1640}}));
  EXPECT_EQ(ok("window.outerPosition", {{"label", "main"}}), json({{"x", 20}, {"y", 40}}));
  ok("window.setSize",
     {{"label", "main"}, {"value", {{"Logical", {{"width", 400}, {"height", 300}}}}}});
  EXPECT_EQ(w->size.width, 400);
  ok("window.setSize",
     {{"label", "main"}, {"value", {{"Physical", {{"width", 1000}, {"height", 600}}}}}});
  EXPECT_EQ(w->size.width, 500);  // physical over scale 2
  ok("window.setMinSize", {{"label", "main"}, {"value", nullptr}});
  EXPECT_FALSE(w->min_size);
  ok("window.setPosition", {{"label", "main"}, {"value", {{"Logical", {{"x", 5}, {"y", 6}}}}}});
  EXPECT_EQ(w->position.y, 6);
  ok("window.setBadgeCount", {{"label", "main"}, {"value", 3}});
  EXPECT_EQ(w->badge, 3);
  ok("window.setBadgeCount", {{"label", "main"}, {"value", nullptr}});
  EXPECT_FALSE(w->badge);
  ok("window.setAlwaysOnTop", {{"label", "main"}, {"value", true}});
  ok("window.unminimize", {{"label", "main"}});
  ok("window.show", {{"label", "main"}});
  ok("window.setFocus", {{"label", "main"}});
  ok("window.requestUserAttention", {{"label", "main"}, {"value", {{"type", "Critical"}}}});
  ok("window.requestUserAttention", {{"label", "main"}, {"value", nullptr}});
  EXPECT_EQ(w->calls, (std::vector<std::string>{"on-top", "unminimize", "show", "focus",
                                                "attention-critical", "attention-off"}));
  EXPECT_EQ(ok("window.title", {{"label", "main"}}), "wendro");

  // Another label: actions do nothing, queries say so.
  EXPECT_EQ(ok("window.show", {{"label", "mini"}}), nullptr);
  EXPECT_EQ(error("window.innerSize", {{"label", "mini"}}), "window not found");
  error("window.setSize", {{"label", "main"}, {"value", {{"Inches", {{"width", 1}}}}}});
  error("window.requestUserAttention", {{"label", "main"}, {"value", {{"type", "Loud"}}}});
}

// A title with no body is shown with an empty body, and the tag is not part of what is shown;
// permission queries answer granted, and options that are not an object are an error.
TEST_F(HostTest, NotificationsAreRouted) {
  start();
  ok("notification.notify", {{"options", {{"title", "x"}}}});
  ok("notification.notify", {{"options", {{"title", "t"}, {"body", "b"}, {"tag", "c1"}}}});
  EXPECT_EQ(platform_.notifier_.shown,
            (std::vector<std::pair<std::string, std::string>>{{"x", ""}, {"t", "b"}}));
  EXPECT_EQ(ok("notification.requestPermission"), "granted");
  EXPECT_EQ(ok("notification.isPermissionGranted"), true);
  error("notification.notify", {{"options", "x"}});
}
