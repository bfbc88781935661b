#pragma once
// A transport-agnostic router for the JSON API under /api/v1. The HTTP server hands it a raw
// request; it matches the route, checks the body size, parses JSON, authenticates the bearer
// token, opens one transaction, runs the handler and turns every failure into the `error` body.
//
// Handler rules:
//  - Throwing domain::Error rolls the transaction back and answers the error.
//  - Returning a Response (even a 4xx one, see Response::failure) commits what was written;
//    use that when a failure must still leave a trace (a failed log-in attempt, a revoked
//    session after refresh-token reuse).
//  - Events raised through ctx.notifier are delivered only after the commit.
#include "domain/common/context.hpp"
#include "domain/common/errors.hpp"
#include "store/store.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendro::api {

struct RawRequest {
  std::string method;  // upper case
  std::string target;  // path and query as sent, e.g. "/api/v1/bootstrap?x=1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string client_address;  // remote IP, for per-client limits
};

struct Request {
  std::string method;
  std::string path;                                        // decoded path relative to /api/v1
  std::map<std::string, std::string> params;               // decoded path parameters
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
  nlohmann::json body = nlohmann::json::object();          // parsed JSON (routes with json bodies)
  std::string raw_body;
  std::string client_address;
  std::optional<domain::CallerContext> caller;
  std::string bearer_token;  // as sent; empty when none
  nlohmann::json prepared;   // left by the route's `prepare` step, if any

  const std::string& param(const std::string& name) const { return params.at(name); }
  std::optional<std::string> query_value(const std::string& name) const;
  std::string header(const std::string& lower_name) const;
  // Value of one cookie from the `cookie` header.
  std::optional<std::string> cookie(const std::string& name) const;
};

struct Response {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, sent as is with `content_type` instead of the JSON body.
  std::optional<std::string> raw;
  std::string content_type = "application/json";
  // Work that must not hold the request's transaction (a call to an outside provider): run
  // after the commit, and its answer is sent instead of this one. It gets no database.
  std::function<Response()> then;

  static Response ok(nlohmann::json body, int status = 200) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Response no_content() {
    Response r;
    r.status = 204;
    r.body = nullptr;
    return r;
  }
  // A failure answered without rolling back the request's writes.
  static Response failure(const domain::Error& e);

  // The text sent on the wire.
  std::string serialized_body() const;
};

enum class Access {
  user,    // needs a valid bearer token; handler sees req.caller and ctx.caller
  public_  // no token needed; a token, when sent and valid, still fills the caller
};

enum class BodyKind {
  json,  // a JSON object (an empty body counts as {})
  raw,   // bytes kept in raw_body (uploads)
  none   // nothing expected; a body is ignored
};

struct RouteOptions {
  Access access = Access::user;
  BodyKind body = BodyKind::json;
  size_t max_body = 64 * 1024;
  // Slow work that needs no lock (password hashing, writing an upload to disk), run after the
  // body is read and before the request's transaction opens, so other requests are not held up
  // meanwhile. `req.caller` is set when the token is good. It leaves its results in
  // `Request::prepared`; the handler must still check them against what it reads.
  std::function<void(Request&)> prepare;
};

using Handler = std::function<Response(Request&, domain::Context&)>;
// Resolves a bearer token to its caller inside the request's transaction (nullopt: refused).
using Authenticator =
    std::function<std::optional<domain::CallerContext>(domain::Context&, const std::string&)>;

class Router {
 public:
  Router(store::Store& store, const domain::Clock& clock, domain::Notifier& notifier);

  // `pattern` is relative to /api/v1 and may hold `{name}` segments, e.g.
  // "/conversations/{conversationId}/messages".
  void add(const std::string& method, const std::string& pattern, Handler handler,
           RouteOptions options = {});
  void get(const std::string& p, Handler h, RouteOptions o = {}) {
    o.body = BodyKind::none;
    add("GET", p, std::move(h), o);
  }
  void post(const std::string& p, Handler h, RouteOptions o = {}) {
    add("POST", p, std::move(h), o);
  }
  void put(const std::string& p, Handler h, RouteOptions o = {}) { add("PUT", p, std::move(h), o); }
  void patch(const std::string& p, Handler h, RouteOptions o = {}) {
    add("PATCH", p, std::move(h), o);
  }
  void del(const std::string& p, Handler h, RouteOptions o = {}) {
    add("DELETE", p, std::move(h), o);
  }

  void set_authenticator(Authenticator auth) { auth_ = std::move(auth); }

  // True when the target belongs to the API (starts with /api/v1/ or is /api/v1).
  static bool handles(const std::string& target);
  // The body limit of the route the request would reach (the largest limit when unknown), so
  // the transport can stop reading an oversized body early.
  size_t body_limit(const std::string& method, const std::string& target) const;

  Response handle(const RawRequest& raw);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{x}" marks a parameter
    Handler handler;
    RouteOptions options;
  };
  const Route* match(const std::string& method, const std::vector<std::string>& segs,
                     std::map<std::string, std::string>* params, bool* path_known) const;

  store::Store& store_;
  const domain::Clock& clock_;
  domain::Notifier& notifier_;
  Authenticator auth_;
  std::vector<Route> routes_;
  size_t max_limit_ = 64 * 1024;
};

// Percent-decoding of one path segment or query component ('+' as blank only in queries).
std::optional<std::string> url_decode(std::string_view text, bool plus_is_space);
// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace wendro::api
