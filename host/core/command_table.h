#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wendro {

// A command's answer: a JSON value, or a plain error text for the page.
struct CommandResult {
  bool ok = true;
  nlohmann::json value;
  std::string error;

  static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Thrown by argument readers; the bridge turns it into an error reply.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Argument readers: a missing or mistyped member throws ArgumentError.
const std::string& string_arg(const nlohmann::json& args, const char* name);
bool bool_arg(const nlohmann::json& args, const char* name);
const nlohmann::json& arg(const nlohmann::json& args, const char* name);

using CommandHandler = std::function<CommandResult(const nlohmann::json& args)>;

// Handlers by name, for the host commands and the built-in operations alike. Whether the page
// may reach a name is decided by the permission table, not here.
class CommandTable {
 public:
  void add(std::string name, CommandHandler handler) {
    handlers_[std::move(name)] = std::move(handler);
  }
  const CommandHandler* find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace wendro
