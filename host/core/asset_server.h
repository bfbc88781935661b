#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/asset_table.h"

namespace wendro {

// The content policy sent with every page; host-injected scripts are not bound by it.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "connect-src 'self' ipc: http://ipc.localhost https: wss:; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' data: https://fonts.gstatic.com; "
    "img-src 'self' data: blob: https:; "
    "media-src 'self' data: blob: https:; "
    "worker-src 'self' blob:; "
    "frame-src https:";

struct AssetResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::string body;
  // Every header, Content-Type included.
  std::vector<std::pair<std::string, std::string>> headers;

  const std::string* header(std::string_view name) const;
};

// The path part of a request URL ("app://localhost/a/b?x#y" -> "/a/b"), percent-decoded.
std::string request_path(std::string_view url);

// The table key a request path resolves to: the path, then with ".html", then with
// "/index.html", then "/index.html". Empty when none of them is present.
std::string resolve_asset_key(const AssetTable& table, std::string_view path);

// Media type of a key by its extension.
std::string_view content_type_for(std::string_view key);

// Brotli-decodes an entry; false when the stream is corrupt.
bool decompress_asset(const AssetEntry& entry, std::string& out);

// Answers one request of the content origin.
AssetResponse serve_asset(const AssetTable& table, std::string_view url);

// serve_asset with the decoded bodies kept, up to a byte budget, so an entry is decoded once
// per process. Used from the event-loop thread only.
class AssetServer {
 public:
  explicit AssetServer(const AssetTable& table, std::size_t budget = 32u << 20)
      : table_(table), budget_(budget) {}

  AssetResponse serve(std::string_view url);
  std::size_t cached_bytes() const { return cached_bytes_; }

 private:
  const AssetTable& table_;
  std::size_t budget_;
  std::size_t cached_bytes_ = 0;
  std::unordered_map<std::string, std::string> decoded_;
};

}  // namespace wendro
