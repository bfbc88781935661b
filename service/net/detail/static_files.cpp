/*
 * Maps a decoded URL path to a file under a canonical web root and builds the HTTP answer.
 * serve_static rebuilds the path one segment at a time, rejecting "..", backslashes and NUL bytes.
 * It falls back to the root's index.html for paths with no extension, then canonicalizes the
 * result and checks it is still under the root before reading it. content_type_for picks the
 * header from the final extension, and the cache header depends on whether the request was for a
 * real file under /assets/.
 */
#include "net/detail/static_files.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace wendro::net::detail {
namespace fs = std::filesystem;

// Linear search for an exact, case-sensitive match that includes the dot; ".PNG" or an unknown
// extension gives application/octet-stream.
std::string_view content_type_for(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".pdf", "application/pdf"},
      {".bcmap", "application/octet-stream"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

namespace {

// Equal paths count as inside. Otherwise the root must be followed by '/', so a root of "/srv/web"
// does not accept "/srv/webx/a".
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.native();
  auto s = p.native();
  return s == r || (s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/');
}

// Reads the whole file in binary mode; nullopt only when it cannot be opened.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

}  // namespace

HttpResponse serve_static(const fs::path& root, std::string_view path,
                          const ErrorResponder& error) {
  auto not_found = [&] { return error(404, "not_found", "Not found"); };
  // Backslashes and NUL bytes are refused outright instead of being treated as path characters.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos) {
    return not_found();
  }
  // Empty and "." segments are skipped, so "//a/./b" becomes "a/b". last keeps the final non-empty
  // segment for the extension test below.
  fs::path rel;
  std::string last;
  std::size_t start = 1;
  // The loop uses <= so the text after the last slash is also a segment; "/" yields one empty
  // segment and an empty rel, meaning the root itself.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto seg = path.substr(start, end - start);
    if (seg == "..") return not_found();
    if (!seg.empty() && seg != ".") {
      rel /= std::string(seg);
      last = std::string(seg);
    }
    start = end + 1;
  }

  fs::path candidate = root / rel;
  std::error_code ec;
  // A folder is served through its index.html, if there is one.
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  bool spa = false;
  if (!fs::is_regular_file(candidate, ec)) {
    // A client route (no file extension) gets the page shell; a missing asset stays a 404.
    if (last.find('.') != std::string::npos) return not_found();
    candidate = root / "index.html";
    spa = true;
  }
  // weakly_canonical resolves symlinks, so a link inside the root that points outside it fails the
  // inside() check.
  auto real = fs::weakly_canonical(candidate, ec);
  if (ec || !inside(root, real) || !fs::is_regular_file(real, ec)) return not_found();
  auto body = read_file(real);
  if (!body) return not_found();

  HttpResponse r;
  r.status = 200;
  r.headers.set("content-type", content_type_for(real.extension().native()));
  r.headers.set("x-content-type-options", "nosniff");
  // Only a real file requested under /assets/ is cached for a year as immutable; fallback pages
  // and all other files are revalidated each time.
  bool hashed = !spa && path.starts_with("/assets/");
  r.headers.set("cache-control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
  r.body = std::move(*body);
  return r;
}

}  // namespace wendro::net::detail
