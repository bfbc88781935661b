/*
 * Reads named members out of a JSON argument object, turning a missing member or one of the wrong
 * type into an ArgumentError that names the argument.
 */
#include "core/command_table.h"

namespace wendro {

const nlohmann::json& arg(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end()) {
    throw ArgumentError(std::string("missing argument `") + name + "`");
  }
  return *it;
}

const std::string& string_arg(const nlohmann::json& args, const char* name) {
  const auto& v = arg(args, name);
  if (!v.is_string()) {
    throw ArgumentError(std::string("argument `") + name + "` must be a string");
  }
  // Returns a reference into args, so it stays valid only as long as that JSON object does.
  return v.get_ref<const std::string&>();
}

bool bool_arg(const nlohmann::json& args, const char* name) {
  const auto& v = arg(args, name);
  if (!v.is_boolean()) {
    throw ArgumentError(std::string("argument `") + name + "` must be a boolean");
  }
  return v.get<bool>();
}

}  // namespace wendro
