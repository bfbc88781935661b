/*
 * Tests how deep_link_path turns a URL in the app's own scheme into an in-app path, or refuses it.
 * Also tests how parse_url splits http(s) URLs, and how PendingPath keeps only the newest path. It
 * then checks that handle_deep_links passes accepted paths to its emitter and runs its
 * bring-forward action once. The table shows the rules by example: the scheme matches in any case,
 * whitespace and control bytes are cut from the ends, tabs and newlines vanish everywhere, dot
 * segments resolve, unsafe bytes are percent-encoded and the fragment is dropped.
 */
#include "core/deep_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wendro {
namespace {

// One table row: the raw URL handed to deep_link_path and the exact result it must return.
struct PathCase {
  std::string url;
  std::optional<std::string> path;  // nullopt: refused
};

// gtest finds this overload by argument lookup, so a failing row is named by its quoted URL, with
// control bytes and the embedded NUL shown escaped rather than as raw output.
void PrintTo(const PathCase& c, std::ostream* os) { *os << testing::PrintToString(c.url); }

class DeepLinkPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DeepLinkPathTest, TurnsUrlIntoInAppPath) {
  const auto& c = GetParam();
  // Both sides are optionals, so a row expecting a refusal fails if any path comes back, and the
  // reverse.
  EXPECT_EQ(deep_link_path(c.url), c.path) << c.url;
}

// Rows worth reading: auth/callback maps to /auth/sso and keeps its query, but auth/callbackx does
// not match and passes through. Repeated ".." cannot climb above the root, so c/../../x ends as
// /c/x. A numeric in-range port is dropped (443) while a non-numeric or too large one refuses the
// URL. Userinfo before the host is dropped. One or three slashes after the scheme are refused. The
// 13-byte string keeps its NUL, which comes out as %00.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepLinkPathTest,
    testing::Values(
        PathCase{"wendro://c/123", "/c/123"}, PathCase{"wendro:c/123", "/c/123"},
        PathCase{"WENDRO://c/123", "/c/123"}, PathCase{"wEnDrO:c/9", "/c/9"},
        PathCase{"wendro://auth/callback?code=x&state=y", "/auth/sso?code=x&state=y"},
        PathCase{"wendro://auth/callback/", "/auth/sso"},
        PathCase{"wendro://auth/callbackx", "/auth/callbackx"},
        PathCase{"wendro://c/123/", "/c/123"}, PathCase{"wendro://c/123//", "/c/123"},
        PathCase{"wendro://", "/"}, PathCase{"wendro:", "/"}, PathCase{"wendro:///", "/"},
        PathCase{"wendro://c/12%2034", "/c/12%2034"}, PathCase{"wendro://c/a b", "/c/a%20b"},
        PathCase{"wendro:c/a b", "/c/a%20b"}, PathCase{"wendro://c/caf\xC3\xA9", "/c/caf%C3%A9"},
        PathCase{"wendro://c/\xFF\xFE", "/c/%FF%FE"}, PathCase{"wendro://c/a@b", std::nullopt},
        PathCase{"wendro:c/a:b", std::nullopt}, PathCase{"wendro://c/a:b", std::nullopt},
        PathCase{"wendro://c/123#m=5", "/c/123"}, PathCase{"wendro://c/123?", "/c/123?"},
        PathCase{"wendro://c/123?m=5#x", "/c/123?m=5"},
        PathCase{"wendro://c/1?q=a b&r=<x>", "/c/1?q=a%20b&r=%3Cx%3E"},
        PathCase{"wendro://c/1?next=//evil:x@y", "/c/1?next=//evil:x@y"},
        PathCase{"wendro:///c/123", std::nullopt}, PathCase{"wendro:/c/123", std::nullopt},
        PathCase{"wendro:////x", std::nullopt}, PathCase{"wendro://c/../../x", "/c/x"},
        PathCase{"wendro://c/a/./b/%2e%2E/d", "/c/a/d"}, PathCase{"wendro://c:443/1", "/c/1"},
        PathCase{"wendro://c:x/1", std::nullopt}, PathCase{"wendro://c:99999/1", std::nullopt},
        PathCase{"wendro://user@c/1", "/c/1"}, PathCase{"wendro://c|d/1", std::nullopt},
        PathCase{"wendro://c/x\\y", std::nullopt},
        PathCase{"wendro://c/<script>", "/c/%3Cscript%3E"}, PathCase{"  wendro://c/1 \n", "/c/1"},
        PathCase{"wen\tdro://c/\n1", "/c/1"}, PathCase{"wendro://c/1\x01", "/c/1"},
        PathCase{"wendro://c/\x01x", "/c/%01x"}, PathCase{"mailto:ana@example.com", std::nullopt},
        PathCase{"https://app.localhost/c/1", std::nullopt},
        PathCase{"wendrox://c/1", std::nullopt}, PathCase{"/c/123", std::nullopt},
        PathCase{"", std::nullopt}, PathCase{"1wendro://c", std::nullopt},
        PathCase{std::string("wendro://c/\0x", 13), "/c/%00x"},
        PathCase{"wendro://c/" + std::string(5000, 'a'), "/c/" + std::string(5000, 'a')}));

// The scheme and host come back lowercased, /a/../b resolves to /b, the query loses its '?' and
// the fragment is gone.
TEST(ParseUrlTest, SplitsHttpUrlsTheWayBrowsersDo) {
  auto url = parse_url("HTTPS://App.LocalHost:8443/a/../b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "app.localhost");
  EXPECT_EQ(url->path, "/b");
  EXPECT_EQ(url->query, "x");

  auto tricky = parse_url("http://app.localhost@evil.example/");
  ASSERT_TRUE(tricky);
  EXPECT_EQ(tricky->host, "evil.example");
  auto backslash = parse_url("https:\\\\evil.example\\app.localhost");
  ASSERT_TRUE(backslash);
  EXPECT_EQ(backslash->host, "evil.example");
  // A scheme with no host, and text with no scheme at all, both give an empty result.
  EXPECT_FALSE(parse_url("https://"));
  EXPECT_FALSE(parse_url("no scheme here"));
}

TEST(PendingPathTest, TakeEmptiesTheSlotAndNewerReplacesOlder) {
  PendingPath pending;
  EXPECT_EQ(pending.take(), std::nullopt);
  // Two writes before any read: the slot keeps only the second, and one take empties it.
  pending.replace("/c/1");
  pending.replace("/c/2");
  EXPECT_EQ(pending.take(), "/c/2");
  EXPECT_EQ(pending.take(), std::nullopt);
}

// Refused URLs are skipped without a call, accepted ones reach the emitter in input order, and the
// slot ends holding the last accepted path. The bring-forward action runs exactly once, after
// every emit, even when nothing was accepted or the list is empty.
TEST(HandleDeepLinksTest, EmitsAcceptedUrlsInOrderAndBringsForwardOnce) {
  struct Case {
    std::vector<std::string> urls;
    std::vector<std::string> emitted;
    std::optional<std::string> left;
  };
  const Case cases[] = {
      {{"wendro://c/1", "wendro://c/2"}, {"/c/1", "/c/2"}, "/c/2"},
      {{"mailto:x@y", "wendro:///bad", "wendro://c/ok", "garbage"}, {"/c/ok"}, "/c/ok"},
      {{"mailto:x@y"}, {}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    PendingPath pending;
    std::vector<std::string> emitted;
    int forward = 0;
    // The listener argument is built from two lambdas: the first gets each accepted path, the
    // second is the bring-forward action.
    handle_deep_links(c.urls, pending,
                      {[&](const std::string& p) {
                         emitted.push_back(p);
                         // The slot is already filled and not locked while listeners run.
                         auto seen = pending.take();
                         EXPECT_EQ(seen, p);
                         // Putting the path back keeps the slot as handle_deep_links left it, so
                         // the final take below still sees the expected leftover.
                         pending.replace(*seen);
                       },
                       [&] {
                         ++forward;
                         EXPECT_EQ(emitted.size(), c.emitted.size());
                       }});
    EXPECT_EQ(emitted, c.emitted);
    EXPECT_EQ(forward, 1);
    EXPECT_EQ(pending.take(), c.left);
  }
}

// The reader may miss intermediate paths, but the newest write is never lost. Either the reader
// took "/c/1999" last, or it stays in the slot for the take after join.
TEST(PendingPathTest, ConcurrentWriterAndReaderNeverLoseTheLastPath) {
  PendingPath pending;
  std::atomic<bool> done{false};
  std::vector<std::string> taken;
  std::thread reader([&] {
    while (!done) {
      if (auto p = pending.take()) {
        taken.push_back(*p);
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    pending.replace("/c/" + std::to_string(i));
  }
  // Setting done ends the reader loop; taken is read here only after join, so the two threads
  // never touch it at once.
  done = true;
  reader.join();
  if (auto p = pending.take()) {
    taken.push_back(*p);
  }
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.back(), "/c/1999");
}

}  // namespace
}  // namespace wendro
