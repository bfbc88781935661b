#include "core/asset_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/identity.h"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

// Reads in binary, so the comparison with decompressed assets is byte for byte.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(AssetTable, HoldsEveryFileOfTheFolderCompressed) {
  const AssetTable& table = embedded_assets();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(WENDRO_TEST_PAGES)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are "/" plus the path relative to the pages folder with forward slashes; the table size
    // must equal the number of files, so it holds nothing else.
    std::string key = "/" + fs::relative(e.path(), WENDRO_TEST_PAGES).generic_string();
    AssetEntry entry;
    ASSERT_TRUE(table.find(key, entry)) << key;
    std::string original = read_file(e.path());
    // Stored as Brotli, never as the raw bytes.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(entry.data), entry.size), original) << key;
    std::string body;
    ASSERT_TRUE(decompress_asset(entry, body)) << key;
    EXPECT_EQ(body, original) << key;
  }
  EXPECT_EQ(table.size(), files);
  AssetEntry entry;
  EXPECT_FALSE(table.find("/Index.html", entry));  // keys are case-sensitive
  EXPECT_FALSE(table.find("index.html", entry));
}

TEST(AssetServer, ResolvesPathsThroughTheFallbacks) {
  struct Case {
    const char* url;
    const char* key;
  };
  // "/about" resolves through the ".html" suffix and "/docs" through "/docs/index.html"; "/docs/"
  // misses both and falls to the shell. App routes, missing hashed assets and a case-mismatched
  // "VERSION.json" also get the shell, and "%2E" decodes to "." before lookup.
  const Case cases[] = {
      {"app://localhost/", "/index.html"},
      {"app://localhost", "/index.html"},
      {"app://localhost/index.html", "/index.html"},
      {"app://localhost/version.json?t=1", "/version.json"},
      {"app://localhost/about", "/about.html"},
      {"app://localhost/docs", "/docs/index.html"},
      {"app://localhost/docs/", "/index.html"},  // "docs/" + ".html" and "/index.html" miss
      {"app://localhost/c/123?m=5", "/index.html"},
      {"app://localhost/auth/sso#x", "/index.html"},
      {"app://localhost/assets/index-AbCd1234.js#top", "/assets/index-AbCd1234.js"},
      {"app://localhost/assets/missing-12345678.js", "/index.html"},
      {"app://localhost/VERSION.json", "/index.html"},
      {"app://localhost/kinds/a%2Ecss", "/kinds/a.css"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_asset_key(embedded_assets(), request_path(c.url)), c.key) << c.url;
  }
}

TEST(AssetServer, ContentTypesByKind) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Content type comes from the extension; an unknown extension and a file without one are both
  // application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AbCd1234.js", "text/javascript"},
      {"/kinds/a.mjs", "text/javascript"},
      {"/kinds/a.css", "text/css"},
      {"/kinds/a.json", "application/json"},
      {"/kinds/a.svg", "image/svg+xml"},
      {"/kinds/a.png", "image/png"},
      {"/kinds/a.txt", "text/plain"},
      {"/kinds/a.wasm", "application/wasm"},
      {"/kinds/a.wav", "audio/wav"},
      {"/kinds/a.ttf", "font/ttf"},
      {"/kinds/a.pfb", "application/x-font-type1"},
      {"/kinds/a.bcmap", "application/octet-stream"},
      {"/kinds/a.webmanifest", "application/manifest+json"},
      {"/kinds/a.bin", "application/octet-stream"},
      {"/kinds/LICENSE", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(embedded_assets(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    ASSERT_NE(r.header("Content-Type"), nullptr) << c.path;
    EXPECT_EQ(*r.header("Content-Type"), c.type) << c.path;
  }
}

// The policy header goes only on HTML answers, including the shell served for an app route like
// /c/123; JSON and wasm get only the origin header.
TEST(AssetServer, HeadersOnEveryResponseAndPolicyOnlyOnPages) {
  struct Case {
    const char* url;
    bool policy;
  };
  const Case cases[] = {
      {"app://localhost/c/123?m=5", true},
      {"app://localhost/about", true},
      {"app://localhost/version.json", false},
      {"app://localhost/kinds/a.wasm", false},
  };
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(embedded_assets(), c.url);
    ASSERT_EQ(r.status, 200) << c.url;
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr) << c.url;
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "app://localhost");
    const std::string* csp = r.header("Content-Security-Policy");
    EXPECT_EQ(csp != nullptr, c.policy) << c.url;
    if (csp != nullptr) EXPECT_EQ(*csp, kContentSecurityPolicy);
  }
  // The query string is dropped before lookup, so the version file's own body comes back.
  AssetResponse version = serve_asset(embedded_assets(), "/version.json?x=1");
  EXPECT_EQ(version.body, R"({"build":"20260101123456-abcdef"})");
}

// Compared as one exact string, so directive order, spacing and every listed source matter.
TEST(AssetServer, PolicyDirectivesInOrderWithEverySourceSpelledOut) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
            "connect-src 'self' ipc: http://ipc.localhost https: wss:; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "font-src 'self' data: https://fonts.gstatic.com; img-src 'self' data: blob: https:; "
            "media-src 'self' data: blob: https:; worker-src 'self' blob:; frame-src https:");
}

// Builds a two-slot table by hand, placing the key at asset_key_hash(key) & 1 so lookup finds it;
// these bytes fail decompression, giving 500 still carrying the origin header. A table whose only
// slot is empty cannot even find the shell, so the answer is 404.
TEST(AssetServer, CorruptEntryAnswersAnErrorAndMissingShellNotFound) {
  static const std::uint8_t kBlob[] = {0xff, 0x13, 0x37, 0x00, 0x42, 0x99, 0x01, 0x02};
  const std::string kKey = "/index.html";
  AssetSlot slots[2] = {{nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}};
  slots[asset_key_hash(kKey) & 1] = {kKey.c_str(), static_cast<std::uint32_t>(kKey.size()), 0,
                                     sizeof kBlob};
  AssetTable corrupt(slots, 2, kBlob, 1);
  AssetResponse r = serve_asset(corrupt, "app://localhost/c/1");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), identity::kContentOrigin);

  AssetSlot none[1] = {{nullptr, 0, 0, 0}};
  AssetTable empty(none, 1, kBlob, 0);
  EXPECT_EQ(serve_asset(empty, "app://localhost/").status, 404);
}

// /c/1 resolves to "/index.html", so its decoded body is cached once and a later request for
// "/index.html" adds nothing. With a budget of 4 bytes the version file is larger than the budget,
// so it is served but never cached.
TEST(AssetServer, DecodesAnEntryOnceWithinItsBudget) {
  AssetServer server(embedded_assets());
  AssetResponse first = server.serve("app://localhost/c/1");
  std::size_t after_first = server.cached_bytes();
  EXPECT_EQ(after_first, first.body.size());
  AssetResponse again = server.serve("app://localhost/index.html");
  EXPECT_EQ(server.cached_bytes(), after_first);  // same key, kept once
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.headers, first.headers);
  EXPECT_EQ(server.serve("app://localhost/kinds/a.png").content_type, "image/png");

  AssetServer tight(embedded_assets(), 4);
  EXPECT_EQ(tight.serve("/version.json").status, 200);
  EXPECT_EQ(tight.cached_bytes(), 0u);  // over the budget: served, not kept
}
