// The desktop host's entry point: the Linux platform, the host's core, and the fatal path.
#include <cstdio>
#include <exception>

#include "core/application.h"
#include "core/asset_table.h"
#include "platform/gtk/gtk_platform.h"

int main() {
  try {
    wendro::gtk::GtkPlatform platform;
    wendro::Application app(platform, wendro::embedded_assets());
    wendro::Application::Outcome outcome = app.run();
    if (outcome.start_error) {
      std::fprintf(stderr, "error al iniciar wendro: %s\n", outcome.start_error->c_str());
      return 1;
    }
    return outcome.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error al iniciar wendro: %s\n", e.what());
    return 1;
  }
}
