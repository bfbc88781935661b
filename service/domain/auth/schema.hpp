#pragma once
// Tables of accounts, sessions and sign-in bookkeeping (migration versions 1-49).
#include "store/store.hpp"

#include <vector>

namespace wendro::domain::auth {

std::vector<store::Migration> migrations();

}  // namespace wendro::domain::auth
