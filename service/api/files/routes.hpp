#pragma once
// Uploads and downloads of attachments, previews, profile and group pictures, storage use.
#include "api/router.hpp"
#include "domain/common/services.hpp"

namespace wendro::api::files {

void register_routes(Router& router, domain::Services& services);

}  // namespace wendro::api::files
