/*
 * Turns a raw request for the /api/v1 tree into a Response. handle splits and percent-decodes the
 * path, and match picks the most specific registered route. The body limit, query string, JSON
 * body and bearer token are then checked before one store transaction runs the handler. Routes and
 * the largest body limit are built up by add before requests arrive, and body_limit reuses the
 * same matching so the transport can stop reading early. An optional prepare step runs before that
 * transaction, handler events are held in a DeferredNotifier until it returns, and failures end as
 * error responses rather than exceptions.
 */
#include "api/router.hpp"

#include "api/errors.hpp"

#include <algorithm>
#include <iostream>

namespace wendro::api {

namespace {

constexpr std::string_view kPrefix = "/api/v1";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Empty segments are dropped: "//a//b/" gives ["a","b"] and "/" gives none, so a trailing slash
// reaches the same route as no slash.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Called after splitting, so "%2F" stays a '/' inside one segment or parameter instead of making a
// new one. A '%' without two hex digits after it ("%4" at the end, "%zz") or a result that is not
// UTF-8 ("%FF" alone) gives nullopt, while "%C3%A9" gives "é".
std::optional<std::string> url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int a = hex(text[i + 1]), b = hex(text[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

// Rejects bad lead bytes, missing continuation bytes, overlong forms, surrogates U+D800 to U+DFFF
// and values above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Example: C0 80 decodes to 0 with n = 1, below 0x80, so it is refused as overlong; C3 A9
    // gives 0xE9 and passes.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The first pair with this exact name wins; later repeats of the key are ignored.
std::optional<std::string> Request::query_value(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Each part split on ';' loses its leading spaces; the first exact name match wins and its value
// is returned undecoded.
std::optional<std::string> Request::cookie(const std::string& name) const {
  std::string all = header("cookie");
  size_t i = 0;
  while (i < all.size()) {
    size_t end = all.find(';', i);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(i, end - i);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    i = end + 1;
  }
  return std::nullopt;
}

Response Response::failure(const domain::Error& e) { return error_response(e); }

// -1 gives compact output, and the replace handler makes invalid UTF-8 inside strings come out as
// replacement characters instead of an exception.
std::string Response::serialized_body() const {
  if (raw) return *raw;
  if (body.is_null() && status == 204) return {};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Router::Router(store::Store& store, const domain::Clock& clock, domain::Notifier& notifier)
    : store_(store), clock_(clock), notifier_(notifier) {}

void Router::add(const std::string& method, const std::string& pattern, Handler handler,
                 RouteOptions options) {
  max_limit_ = std::max(max_limit_, options.max_body);
  routes_.push_back(Route{method, split_path(pattern), std::move(handler), options});
}

// Example: "/api/v1", "/api/v1/me" and "/api/v1?x" are handled; "/api/v10" is not.
bool Router::handles(const std::string& target) {
  if (target.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  return target.size() == kPrefix.size() || target[kPrefix.size()] == '/' ||
         target[kPrefix.size()] == '?';
}

// A pattern must have as many segments as the request; "{name}" segments match anything and the
// others must be equal. Among same-method matches the one with the most literal segments wins, the
// first registered on a tie. path_known is set when any path matches whatever its method, which
// handle turns into 405 instead of 404.
const Router::Route* Router::match(const std::string& method, const std::vector<std::string>& segs,
                                   std::map<std::string, std::string>* params,
                                   bool* path_known) const {
  const Route* best = nullptr;
  int best_literals = -1;
  *path_known = false;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    int literals = 0;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      const auto& s = r.segments[i];
      if (s.size() > 2 && s.front() == '{' && s.back() == '}') continue;
      if (s != segs[i]) ok = false;
      ++literals;
    }
    if (!ok) continue;
    *path_known = true;
    if (r.method != method) continue;
    // The most specific pattern wins ("/me/sessions" over "/me/{x}").
    if (literals > best_literals) {
      best = &r;
      best_literals = literals;
    }
  }
  if (best && params) {
    for (size_t i = 0; i < segs.size(); ++i) {
      const auto& s = best->segments[i];
      if (s.size() > 2 && s.front() == '{' && s.back() == '}')
        (*params)[s.substr(1, s.size() - 2)] = segs[i];
    }
  }
  return best;
}

// A segment that fails to decode is matched as sent; an unknown route gets max_limit_, the largest
// limit any route was added with.
size_t Router::body_limit(const std::string& method, const std::string& target) const {
  std::string path = target.substr(0, target.find('?'));
  if (path.compare(0, kPrefix.size(), kPrefix) == 0) path = path.substr(kPrefix.size());
  auto segs = split_path(path);
  for (auto& s : segs)
    if (auto d = url_decode(s, false)) s = *d;
  bool known;
  const Route* r = match(method, segs, nullptr, &known);
  return r ? r->options.max_body : max_limit_;
}

Response Router::handle(const RawRequest& raw) {
  try {
    Request req;
    req.method = raw.method;
    req.client_address = raw.client_address;
    for (const auto& [k, v] : raw.headers) req.headers[lower(k)] = v;

    std::string target = raw.target;
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    if (path.compare(0, kPrefix.size(), kPrefix) == 0) path = path.substr(kPrefix.size());
    auto segs = split_path(path);
    for (auto& s : segs) {
      auto d = url_decode(s, false);
      if (!d) throw domain::bad_request_at("path", "Ruta mal codificada");
      s = *d;
    }
    // Rebuilt from decoded segments: "/api/v1//me/" gives "/me", and an empty path gives "/".
    req.path = "/";
    for (size_t i = 0; i < segs.size(); ++i) req.path += (i ? "/" : "") + segs[i];

    bool known = false;
    const Route* route = match(raw.method, segs, &req.params, &known);
    if (!route) {
      if (known) throw domain::Error(405, "method_not_allowed", "Método no permitido en esta ruta");
      throw domain::not_found("Ruta desconocida");
    }

    // Checked after matching, so an unknown route answers 404 or 405 even when the body is
    // oversized.
    if (raw.body.size() > route->options.max_body)
      throw domain::too_large("El cuerpo supera el máximo de " +
                              std::to_string(route->options.max_body) + " bytes");

    if (q != std::string::npos) {
      std::string qs = target.substr(q + 1);
      size_t i = 0;
      // <= lets the part after the last '&' be read; empty parts are skipped, a part without '='
      // gets an empty value, and '+' means a space.
      while (i <= qs.size()) {
        size_t amp = qs.find('&', i);
        if (amp == std::string::npos) amp = qs.size();
        std::string part = qs.substr(i, amp - i);
        if (!part.empty()) {
          size_t eq = part.find('=');
          auto k = url_decode(part.substr(0, eq), true);
          auto v = url_decode(eq == std::string::npos ? "" : part.substr(eq + 1), true);
          if (!k || !v) throw domain::bad_request_at("query", "Consulta mal codificada");
          req.query.emplace_back(*k, *v);
        }
        i = amp + 1;
      }
    }

    switch (route->options.body) {
      case BodyKind::json: {
        std::string_view b = raw.body;
        bool blank = b.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!blank) {
          if (!valid_utf8(b)) throw domain::bad_request_at("body", "El cuerpo no es UTF-8 válido");
          auto parsed = nlohmann::json::parse(b, nullptr, false);
          if (parsed.is_discarded()) throw domain::bad_request_at("body", "JSON mal formado");
          if (!parsed.is_object())
            throw domain::bad_request_at("body", "Se esperaba un objeto JSON");
          req.body = std::move(parsed);
        }
        break;
      }
      case BodyKind::raw:
        req.raw_body = raw.body;
        break;
      case BodyKind::none:
        break;
    }

    std::string authz = req.header("authorization");
    // The scheme compares case-insensitively, and the size check keeps the token non-empty.
    if (authz.size() > 7 && lower(authz.substr(0, 7)) == "bearer ")
      req.bearer_token = authz.substr(7);

    if (route->options.prepare) {
      // The step sees who is calling (a short read of its own); the request's transaction
      // checks the token again.
      if (!req.bearer_token.empty() && auth_) {
        store_.transaction([&](store::Connection& db) {
          domain::NullNotifier quiet;
          domain::Context ctx{db, clock_, quiet, nullptr};
          req.caller = auth_(ctx, req.bearer_token);
        });
      }
      route->options.prepare(req);
      // Cleared so the request's own transaction resolves the caller again instead of trusting
      // this earlier read.
      req.caller.reset();
    }

    Response out;
    domain::DeferredNotifier deferred;
    store_.transaction([&](store::Connection& db) {
      // If the store runs this lambda again, events held from the earlier run are dropped first,
      // so only the last run's events are flushed.
      deferred.discard();
      domain::Context ctx{db, clock_, deferred, nullptr};
      if (!req.bearer_token.empty() && auth_) req.caller = auth_(ctx, req.bearer_token);
      // Public routes still authenticate a token that is sent; a refused one just leaves the
      // caller empty.
      if (route->options.access == Access::user && !req.caller)
        throw domain::unauthorized("Sesión no válida o vencida");
      ctx.caller = req.caller ? &*req.caller : nullptr;
      out = route->handler(req, ctx);
    });
    // Reached only when the transaction returns; a thrown error skips delivery.
    deferred.flush(notifier_);
    // then runs outside the transaction and its answer replaces this one; its exceptions are
    // caught below.
    if (out.then) return out.then();
    return out;
  } catch (const domain::Error& e) {
    return error_response(e);
  } catch (const std::exception& e) {
    // Paths may carry tokens: log the method and the failure only.
    std::cerr << "wendro-service: " << raw.method << " request failed: " << e.what() << "\n";
    return internal_error_response();
  }
}

}  // namespace wendro::api
