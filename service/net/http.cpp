/*
 * Implements the plain HTTP value types: a header list whose names are stored lower-cased and
 * searched in order, first-match lookups for headers and query parameters, JSON and text response
 * builders, the default error body and percent-decoding. Headers keep repeated fields as separate
 * entries in arrival order; set() replaces all of them.
 */
#include "net/http.hpp"

#include <algorithm>
#include <cctype>

namespace wendro::net {
namespace {

// Each char is passed to tolower as unsigned char, so bytes above 0x7F never reach it as negative
// values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Keeps duplicates in order; the first one added is what get() returns.
void Headers::add(std::string_view name, std::string_view value) {
  items_.emplace_back(lower(name), std::string(value));
}

// Removes every earlier value of the name, then appends the new one at the end of the list.
void Headers::set(std::string_view name, std::string_view value) {
  auto key = lower(name);
  std::erase_if(items_, [&](const auto& item) { return item.first == key; });
  items_.emplace_back(std::move(key), std::string(value));
}

std::optional<std::string> Headers::get(std::string_view name) const {
  auto key = lower(name);
  for (const auto& [k, v] : items_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  auto key = lower(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : items_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The replace handler turns invalid UTF-8 in strings into replacement characters instead of
// throwing during the dump.
HttpResponse HttpResponse::json(int status, const nlohmann::json& body) {
  HttpResponse r;
  r.status = status;
  r.headers.set("content-type", "application/json; charset=utf-8");
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string_view content_type) {
  HttpResponse r;
  r.status = status;
  r.headers.set("content-type", content_type);
  r.body = std::move(body);
  return r;
}

HttpResponse default_error_response(int status, std::string_view code, std::string_view message) {
  return HttpResponse::json(
      status, {{"error", {{"code", code}, {"message", message}, {"details", nullptr}}}});
}

// Escapes are decoded to raw bytes without checking the result. For example, "a%2Fb+c" gives "a/b
// c" with form set and "a/b+c" without it; a cut-short or non-hex escape such as "%4" or "%zz"
// gives nullopt.
std::optional<std::string> percent_decode(std::string_view in, bool form) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // A '%' needs two more characters after it.
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && form) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace wendro::net
