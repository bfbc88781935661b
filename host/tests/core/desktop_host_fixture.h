/*
 * DesktopPlatform adds recorded launch-URL, deep-link, tray and quit hooks to the fake platform.
 * DesktopHostTest gives each test its own temp folder for data, config and downloads, and start()
 * builds and runs an Application over that platform. Tests call start() before anything else.
 * call() then sends bridge commands carrying the bridge's own token, and heard() reads back
 * deliveries by scanning the scripts the fake web view was asked to run.
 */
#pragma once

// The host over the fake platform, with the deep-link, tray and quit services the desktop
// features use, and a page listener that records the events it hears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "core/application.h"
#include "fake_platform.h"

namespace wendro::testing_support {

class DesktopPlatform : public fakes::FakePlatform {
 public:
  std::vector<std::string> launch;
  // Holds whatever handler the core registers, so a test can invoke it directly with a URL list.
  std::function<void(const std::vector<std::string>&)> deep_link_handler;
  std::optional<platform::TrayOptions> tray;
  // When set, create_tray returns this error and leaves tray empty.
  platform::MaybeError tray_error;
  std::vector<int> quits;

  std::vector<std::string> launch_urls() override { return launch; }
  void on_deep_links(std::function<void(const std::vector<std::string>&)> h) override {
    deep_link_handler = std::move(h);
  }
  platform::MaybeError create_tray(const platform::TrayOptions& o) override {
    if (tray_error) return tray_error;
    tray = o;
    return std::nullopt;
  }
  void quit(int code) override { quits.push_back(code); }
};

class DesktopHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and test name, so separate processes and tests never
    // share a folder; remove_all clears leftovers of an earlier run with the same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("wendro-dh-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    platform_.paths_.data = (dir_ / "data").string();
    platform_.paths_.config = (dir_ / "config").string();
    platform_.paths_.downloads = (dir_ / "Downloads").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void start() {
    app_ = std::make_unique<Application>(platform_, embedded_assets());
    auto outcome = app_->run();
    // The streamed message dereferences start_error, which gtest evaluates only when the assertion
    // fails, that is when the error is set.
    ASSERT_FALSE(outcome.start_error) << *outcome.start_error;
  }

  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    nlohmann::json msg = {{"token", app_->bridge().token()}, {"cmd", cmd}, {"args", args}};
    // The request is sent from the app's index page URL. The reply is parsed as JSON, and
    // nlohmann::json::parse throws if it is not valid JSON.
    return nlohmann::json::parse(app_->bridge().handle("app://localhost/index.html", msg.dump()));
  }

  // A page listener of `event` under callback handle `handler`.
  void listen(const std::string& event, int handler) {
    auto r = call("event.listen",
                  {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  }

  // What the page heard: the payloads delivered to `handler`, in order.
  std::vector<nlohmann::json> heard(int handler) {
    std::vector<nlohmann::json> out;
    std::string prefix = "window.__HOST_BRIDGE__&&window.__HOST_BRIDGE__.runCallback(" +
                         std::to_string(handler) + ",";
    for (const auto& s : platform_.main()->view.scripts) {
      // rfind with position 0 works as a starts-with test, so scripts for other handlers and
      // unrelated scripts are skipped.
      if (s.rfind(prefix, 0) != 0) continue;
      // The part between the prefix and the final two characters is parsed as a JSON object, and
      // its payload field is what the listener received.
      std::string body = s.substr(prefix.size(), s.size() - prefix.size() - 2);  // drop ");"
      out.push_back(nlohmann::json::parse(body)["payload"]);
    }
    return out;
  }

  std::filesystem::path dir_;
  DesktopPlatform platform_;
  std::unique_ptr<Application> app_;
};

}  // namespace wendro::testing_support
