#pragma once
// The assembled service: storage, clock, mailer, router, real-time handlers and the network
// server, wired together for `wendro-service serve`.
#include "api/router.hpp"
#include "domain/auth/mailer.hpp"
#include "domain/common/services.hpp"
#include "store/sqlite_store.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wendro::net {
class Server;
}

namespace wendro::app {

struct ServeOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8443;
  std::filesystem::path data_dir;
  std::optional<std::string> cert_file, key_file;
  std::optional<std::string> web_root;
};

// Settings that are not on the command line come from the environment (see README).
domain::Settings settings_from_environment(const std::filesystem::path& data_dir,
                                           const std::string& public_url);

// Opens (creating when needed) DATA/wendro.sqlite and applies every migration.
std::unique_ptr<store::SqliteStore> open_store(const std::filesystem::path& data_dir);

class Service {
 public:
  explicit Service(ServeOptions options);
  ~Service();
  // Listens; throws std::runtime_error with a clear message when it cannot.
  void start();
  uint16_t port() const;
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendro::app
