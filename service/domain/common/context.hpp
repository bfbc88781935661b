#pragma once
// What a domain operation works with: the open transaction, the clock, the notifier and the
// caller. One Context lives for one request (or one real-time event).
#include "domain/common/caller.hpp"
#include "domain/common/clock.hpp"
#include "domain/common/errors.hpp"
#include "domain/common/notifier.hpp"
#include "store/store.hpp"

namespace wendro::domain {

struct Context {
  store::Connection& db;
  const Clock& clock;
  Notifier& notifier;
  const CallerContext* caller = nullptr;  // null on public routes

  const CallerContext& me() const {
    if (!caller) throw unauthorized();
    return *caller;
  }
  int64_t now() const { return clock.now_ms(); }
};

}  // namespace wendro::domain
