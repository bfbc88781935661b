// Plain HTTP request/response values handed to application handlers. They carry no Beast
// types so the layers above never include Boost.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendro::net {

// Header names are stored lower-cased; lookups are case-insensitive.
class Headers {
 public:
  void add(std::string_view name, std::string_view value);
  void set(std::string_view name, std::string_view value);      // replaces every earlier value
  std::optional<std::string> get(std::string_view name) const;  // first value
  std::vector<std::string> get_all(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // raw request target, e.g. "/api/v1/x?a=1"
  std::string path;    // percent-decoded path without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string body;
  std::string remote_address;  // peer IP as text
  bool secure = false;         // arrived over TLS

  std::optional<std::string> query_param(std::string_view name) const;  // first value
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;

  static HttpResponse json(int status, const nlohmann::json& body);
  static HttpResponse text(int status, std::string body,
                           std::string_view content_type = "text/plain; charset=utf-8");
};

// Application handler. Runs on the server's worker pool (never on the I/O thread), so it may
// block on disk or database work. Several requests may run at once on different workers.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Body limit in bytes for a request, decided from its method and decoded path before the body
// is read. A larger body is answered 413 without being read.
using BodyLimit = std::function<std::size_t(std::string_view method, std::string_view path)>;

// Builds the body of an error the transport answers by itself (404, 405, 413, 431, 503, ...).
// `code` is a short snake_case word such as "payload_too_large".
using ErrorResponder =
    std::function<HttpResponse(int status, std::string_view code, std::string_view message)>;

// Default error body: {"error":{"code":..,"message":..,"details":null}}.
HttpResponse default_error_response(int status, std::string_view code, std::string_view message);

// Percent-decoding; '+' becomes a space only when `form` is true (query strings).
std::optional<std::string> percent_decode(std::string_view in, bool form);

}  // namespace wendro::net
