#pragma once
// Turning failures into HTTP answers: every failure body is {"error": {code, message, details}}.
#include "domain/common/errors.hpp"

#include <nlohmann/json.hpp>

namespace wendro::api {

struct Response;

// The answer for a domain error.
Response error_response(const domain::Error& e);
// The answer for an unexpected exception: 500 `internal`, without leaking its text.
Response internal_error_response();

}  // namespace wendro::api
