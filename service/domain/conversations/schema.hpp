#pragma once
// Tables of conversations, messages and the conversation event log.
#include <vector>

#include "store/store.hpp"

namespace wendro::domain::conversations {

std::vector<store::Migration> migrations();

}  // namespace wendro::domain::conversations
