#pragma once

#include <string_view>

namespace wendro {

enum class Access {
  HostCommand,  // one of the host's own commands
  Permitted,    // a built-in operation the page may call
  Refused,      // a built-in operation kept from the page
  Unknown,      // no such name
};

// What the page of the content origin may call by name.
Access access_for(std::string_view name);

}  // namespace wendro
