#pragma once
// Tables of uploaded attachments, their use in messages, and profile and group pictures
// (migrations 320-339).
#include <vector>

#include "store/store.hpp"

namespace wendro::domain::files {

std::vector<store::Migration> migrations();

}  // namespace wendro::domain::files
