// wendro-service: the local hosted service.
#include "app/command_line.hpp"
#include "app/seed.hpp"
#include "app/service.hpp"

#include <pthread.h>
#include <csignal>
#include <iostream>
#include <thread>

using namespace wendro::app;

int main(int argc, char** argv) {
  // Skips the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_command_line(args);
  if (!parsed.line) {
    std::cerr << "wendro-service: " << parsed.error << "\n" << kUsageText;
    return kUsage;
  }
  const CommandLine& c = *parsed.line;
  if (c.command == "help") {
    std::cout << kUsageText;
    return kOk;
  }
  // Both seed and serve need the data folder, so it is checked before either runs.
  if (auto err = prepare_data_dir(c.data_dir); !err.empty()) {
    std::cerr << "wendro-service: " << err << "\n";
    return kBadData;
  }

  if (c.command == "seed") {
    try {
      auto store = open_store(c.data_dir);
      auto r = seed_demo(*store);
      if (r.created)
        std::cout << "demo data created: " << r.people << " people, " << r.conversations
                  << " conversations, " << r.messages << " messages\n";
      else
        std::cout << "demo data already present\n";
      std::cout << "sign in as " << r.sign_in_email << " (password from WENDRO_DEMO_PASSWORD, "
                << "default \"wendro-demo-2026\")\n";
      return kOk;
    } catch (const std::exception& e) {
      std::cerr << "wendro-service: seeding failed: " << e.what() << "\n";
      return kBadData;
    }
  }

  // Signals are taken by one thread that stops the server; every other thread blocks them.
  sigset_t set;
  // The mask must be set before Service starts any thread, because threads inherit the mask of
  // their creator. That leaves sigwait below as the only receiver of SIGINT and SIGTERM.
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writes to a closed socket then fail with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Service> service;
  try {
    ServeOptions o;
    o.host = c.host;
    o.port = c.port;
    o.data_dir = c.data_dir;
    o.cert_file = c.cert;
    o.key_file = c.key;
    o.web_root = c.web_root;
    // Failures while constructing the service exit with kBadData. Failures in start() exit with
    // kFailure.
    service = std::make_unique<Service>(o);
  } catch (const std::exception& e) {
    std::cerr << "wendro-service: cannot open the data in '" << c.data_dir << "': " << e.what()
              << "\n";
    return kBadData;
  }
  try {
    service->start();
  } catch (const std::exception& e) {
    std::cerr << "wendro-service: cannot listen on " << c.host << ":" << c.port << ": " << e.what()
              << "\n";
    return kFailure;
  }
  // IPv6 literals are printed in brackets, for example "[::1]".
  std::string shown = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
  std::cout << "wendro-service listening on https://" << shown << ":" << service->port()
            << std::endl;

  std::thread signals([&] {
    int sig = 0;
    // Receives SIGINT or SIGTERM synchronously, then stops the service, which ends the wait()
    // below.
    sigwait(&set, &sig);
    service->stop();
  });
  service->wait();
  // Woken by stop() from elsewhere: release the signal thread too.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return kOk;
}
