/*
 * Builds HTTP responses from domain errors, copying the error's status and wrapping its JSON under
 * "error".
 */
#include "api/errors.hpp"

#include "api/router.hpp"

namespace wendro::api {

Response error_response(const domain::Error& e) {
  Response r;
  r.status = e.status();
  r.body = {{"error", e.to_json()}};
  return r;
}

Response internal_error_response() { return error_response(domain::internal()); }

}  // namespace wendro::api
