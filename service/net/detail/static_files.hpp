// Serving the client's build folder: content types, SPA fallback, no escape from the root.
#pragma once

#include <filesystem>
#include <string_view>

#include "net/http.hpp"

namespace wendro::net::detail {

std::string_view content_type_for(std::string_view extension);

// `root` must be canonical. Answers 404 (via `error`) for anything outside it or missing.
HttpResponse serve_static(const std::filesystem::path& root, std::string_view decoded_path,
                          const ErrorResponder& error);

}  // namespace wendro::net::detail
