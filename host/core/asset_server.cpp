/*
 * Answers content-origin requests from the embedded table. request_path strips scheme, host, query
 * and fragment and percent-decodes what is left. resolve_asset_key picks the first key present
 * among four candidates, decompress_asset Brotli-decodes the entry, and found or error_response
 * builds the response with its headers. serve_asset decodes on every call, while
 * AssetServer::serve keeps decoded bodies by resolved key until its byte budget is used up.
 */
#include "core/asset_server.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

#include "core/identity.h"

namespace wendro {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character; request_path
// uses the -1 to leave a malformed escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Error responses carry the reason as a plain-text body; for example, a 404 has the body Not
// Found.
AssetResponse error_response(int status, std::string reason) {
  AssetResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.content_type = "text/plain";
  r.body = r.reason;
  r.headers = {{"Content-Type", r.content_type},
               {"Access-Control-Allow-Origin", identity::kContentOrigin}};
  return r;
}

}  // namespace

const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) {
      return &v;
    }
  }
  return nullptr;
}

std::string request_path(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  }
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) {
    url = url.substr(0, cut);
  }
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Example: %41 becomes A, while %4G, or a % followed by fewer than two characters, is copied
    // literally. Decoding happens after the query cut, so an encoded ? stays in the path.
    if (url[i] == '%' && i + 2 < url.size()) {
      int hi = hex_value(url[i + 1]);
      int lo = hex_value(url[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += url[i];
  }
  return out;
}

std::string resolve_asset_key(const AssetTable& table, std::string_view path) {
  std::string base(path);
  if (!base.empty() && base.front() == '/') {
    base.erase(0, 1);
  }
  if (base.empty()) {
    base = "index.html";
  }
  // Example: /docs tries /docs, /docs.html, /docs/index.html and then /index.html. Because of the
  // last candidate, any unknown path falls back to the index page, and the result is empty only
  // when that entry is missing too.
  const std::array<std::string, 4> candidates = {"/" + base, "/" + base + ".html",
                                                 "/" + base + "/index.html", "/index.html"};
  AssetEntry entry;
  for (const auto& key : candidates) {
    if (table.find(key, entry)) {
      return key;
    }
  }
  return {};
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".ttf", "font/ttf"},
      {".pfb", "application/x-font-type1"},
      {".bcmap", "application/octet-stream"},
      {".webmanifest", "application/manifest+json"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".map", "application/json"},
  };
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  for (const auto& k : kKinds) {
    // The length check keeps a bare name such as .html from matching; the first extension that
    // matches wins.
    if (ends_with(name, k.ext) && name.size() > k.ext.size()) {
      return k.type;
    }
  }
  return "application/octet-stream";
}

bool decompress_asset(const AssetEntry& entry, std::string& out) {
  out.clear();
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) {
    return false;
  }
  const std::uint8_t* next_in = entry.data;
  std::size_t avail_in = entry.size;
  std::array<std::uint8_t, 64 * 1024> buf;
  BrotliDecoderResult res;
  do {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    // The whole input is given at once, so each pass only drains the decoder into the 64 KiB
    // buffer. A truncated stream ends with a result other than success and is reported as corrupt.
    res = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after the stream also mean the entry is damaged.
  return res == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
}

namespace {

AssetResponse found(const std::string& key, std::string body) {
  AssetResponse r;
  r.body = std::move(body);
  r.content_type = std::string(content_type_for(key));
  r.headers.emplace_back("Content-Type", r.content_type);
  r.headers.emplace_back("Access-Control-Allow-Origin", identity::kContentOrigin);
  if (ends_with(key, ".html")) {
    r.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
  }
  return r;
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view url) {
  std::string key = resolve_asset_key(table, request_path(url));
  AssetEntry entry;
  if (key.empty() || !table.find(key, entry)) {
    return error_response(404, "Not Found");
  }
  std::string body;
  if (!decompress_asset(entry, body)) {
    return error_response(500, "Internal Server Error");
  }
  return found(key, std::move(body));
}

AssetResponse AssetServer::serve(std::string_view url) {
  std::string key = resolve_asset_key(table_, request_path(url));
  // The cache is checked before the table, by resolved key. The cached body is copied into the
  // response, so the map keeps its own copy.
  if (auto it = decoded_.find(key); it != decoded_.end()) {
    return found(key, it->second);
  }
  AssetEntry entry;
  if (key.empty() || !table_.find(key, entry)) {
    return error_response(404, "Not Found");
  }
  std::string body;
  if (!decompress_asset(entry, body)) {
    return error_response(500, "Internal Server Error");
  }
  // An entry that would exceed the budget is served but never stored, so it is decoded on every
  // request, while smaller entries that come later can still be cached.
  if (cached_bytes_ + body.size() <= budget_) {
    cached_bytes_ += body.size();
    decoded_.emplace(key, body);
  }
  return found(key, std::move(body));
}

}  // namespace wendro
