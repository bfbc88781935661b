#pragma once
// Threads, side conversations and returned results: derive, side, return, return/suggest.
#include <memory>

#include "api/router.hpp"
#include "domain/common/services.hpp"
#include "domain/threads/summary_model.hpp"

namespace wendro::api::threads {

// `model` drafts result summaries for people who consent; null when none is configured.
void register_routes(Router& router, domain::Services& services,
                     std::shared_ptr<domain::threads::SummaryModel> model);

}  // namespace wendro::api::threads
