#pragma once
// Tables of organisations, workspaces, memberships and invitations (migration versions 50-99).
#include "store/store.hpp"

#include <vector>

namespace wendro::domain::scope {

std::vector<store::Migration> migrations();

}  // namespace wendro::domain::scope
