#pragma once
// Parsing of the command line:
//   wendro-service serve --listen HOST:PORT --data DIR [--cert FILE --key FILE] [--web-root DIR]
//   wendro-service seed --demo --data DIR
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendro::app {

enum ExitCode { kOk = 0, kFailure = 1, kUsage = 2, kBadData = 3 };

struct CommandLine {
  std::string command;  // "serve", "seed" or "help"
  std::string host;
  uint16_t port = 0;
  std::string data_dir;
  std::optional<std::string> cert, key, web_root;
  bool demo = false;
};

struct ParseResult {
  std::optional<CommandLine> line;
  std::string error;  // set when line is empty
};

ParseResult parse_command_line(const std::vector<std::string>& args);
// "127.0.0.1:8443", "[::1]:8443", "localhost:0". nullopt when malformed.
std::optional<std::pair<std::string, uint16_t>> parse_listen(const std::string& text);
// Creates DIR when missing and checks it can be written; answers an error text or "".
std::string prepare_data_dir(const std::string& dir);

extern const char* const kUsageText;

}  // namespace wendro::app
