#pragma once
// Demo data for a first run: two companies, a shared workspace, people, a guest, an agent,
// groups, directs, a multi-company chat and a few hundred messages.
#include "store/store.hpp"

#include <string>

namespace wendro::app {

struct SeedResult {
  bool created = false;  // false: the demo data was already there
  std::string sign_in_email;
  int people = 0;
  int conversations = 0;
  int messages = 0;
};

// The demo password comes from WENDRO_DEMO_PASSWORD (default "wendro-demo-2026").
std::string demo_password();
SeedResult seed_demo(store::Store& store);

}  // namespace wendro::app
