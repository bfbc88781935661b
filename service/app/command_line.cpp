/*
 * Turns the raw argument list into a CommandLine or an error text, and prepares the data folder.
 * parse_command_line walks the options once, accepting each only for the command it belongs to,
 * then checks combinations and files. parse_listen splits HOST:PORT, including bracketed IPv6
 * hosts. prepare_data_dir creates the folder and proves it writable, returning "" on success.
 */
#include "app/command_line.hpp"

#include <filesystem>
#include <fstream>

namespace wendro::app {

namespace fs = std::filesystem;

const char* const kUsageText =
    "usage:\n"
    "  wendro-service serve --listen HOST:PORT --data DIR [--cert FILE --key FILE] "
    "[--web-root DIR]\n"
    "  wendro-service seed --demo --data DIR\n";

std::optional<std::pair<std::string, uint16_t>> parse_listen(const std::string& text) {
  std::string host, port;
  // A bracketed host is used as given: "[::1]:8443" gives host "::1", port "8443". "[]:80" is
  // refused later because the host is empty.
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Without brackets the split is at the last colon, and any colon left in the host is refused.
    // "::1:80" therefore fails.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return std::nullopt;
  }
  // Five digits at most keeps std::stoi in range. Port 0 passes.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  int p = std::stoi(port);
  if (p > 65535) return std::nullopt;
  return std::make_pair(host, static_cast<uint16_t>(p));
}

ParseResult parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return {std::nullopt, "missing command (serve or seed)"};
  CommandLine c;
  c.command = args[0];
  if (c.command == "--help" || c.command == "-h" || c.command == "help") {
    c.command = "help";
    return {c, ""};
  }
  if (c.command != "serve" && c.command != "seed")
    return {std::nullopt, "unknown command '" + c.command + "' (expected serve or seed)"};
  bool have_listen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) -> bool {
      // A following argument that starts with "--" is not taken as a value, so "--data --listen"
      // reports that --data needs a folder.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    // Repeated options overwrite earlier ones. An option that belongs to the other command falls
    // through to "unknown option".
    if (a == "--demo" && c.command == "seed") {
      c.demo = true;
    } else if (a == "--data") {
      if (!value(v)) return {std::nullopt, "--data needs a folder"};
      c.data_dir = v;
    } else if (a == "--listen" && c.command == "serve") {
      if (!value(v)) return {std::nullopt, "--listen needs HOST:PORT"};
      auto hp = parse_listen(v);
      if (!hp) return {std::nullopt, "--listen '" + v + "' is not HOST:PORT"};
      c.host = hp->first;
      c.port = hp->second;
      have_listen = true;
    } else if (a == "--cert" && c.command == "serve") {
      if (!value(v)) return {std::nullopt, "--cert needs a file"};
      c.cert = v;
    } else if (a == "--key" && c.command == "serve") {
      if (!value(v)) return {std::nullopt, "--key needs a file"};
      c.key = v;
    } else if (a == "--web-root" && c.command == "serve") {
      if (!value(v)) return {std::nullopt, "--web-root needs a folder"};
      c.web_root = v;
    } else {
      return {std::nullopt, "unknown option '" + a + "' for " + c.command};
    }
  }
  if (c.data_dir.empty()) return {std::nullopt, "--data DIR is required"};
  if (c.command == "serve") {
    if (!have_listen) return {std::nullopt, "--listen HOST:PORT is required"};
    // Either both --cert and --key are given or neither is.
    if (c.cert.has_value() != c.key.has_value())
      return {std::nullopt, "--cert and --key go together"};
    for (const auto* f : {&c.cert, &c.key})
      if (*f && !fs::is_regular_file(**f)) return {std::nullopt, "cannot read '" + **f + "'"};
    if (c.web_root && !fs::is_directory(*c.web_root))
      return {std::nullopt, "--web-root '" + *c.web_root + "' is not a folder"};
  } else if (!c.demo) {
    return {std::nullopt, "seed needs --demo"};
  }
  return {c, ""};
}

std::string prepare_data_dir(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    return "data folder '" + dir + "' is not a folder";
  // On an existing folder create_directories reports no error, so only real creation failures
  // return here.
  fs::create_directories(dir, ec);
  if (ec) return "cannot create data folder '" + dir + "': " + ec.message();
  fs::path probe = fs::path(dir) / ".write-test";
  {
    // A real write proves the folder can be written. A failed open leaves the stream failed, so
    // the check after the write catches both cases.
    std::ofstream out(probe);
    out << "ok";
    if (!out) return "data folder '" + dir + "' is not writable";
  }
  // Failure to remove the probe file is ignored.
  fs::remove(probe, ec);
  return "";
}

}  // namespace wendro::app
