#pragma once
// Who is making a request: resolved from the bearer token (HTTP) or the connection's token
// (real-time channel) before any domain code runs.
#include <string>

namespace wendro::domain {

struct CallerContext {
  std::string user_id;
  std::string session_id;
  std::string platform;  // web, macos, windows, android, ios, agent
};

}  // namespace wendro::domain
