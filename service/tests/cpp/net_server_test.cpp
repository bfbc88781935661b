// The HTTP side of the transport against a real server on loopback: routing to the handler,
// body limits, static files, errors, TLS and the connection limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/server.hpp"
#include "net/tls.hpp"

namespace wendro::net {
namespace {

namespace fs = std::filesystem;

// status stays 0 when no full head arrived, which tests read as no answer. parse lowercases head,
// so has_header must be given lowercase text.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  bool has_header(std::string_view line) const { return head.find(line) != std::string::npos; }
};

// Connects to the loopback port and returns -1 if refused. The 5 s receive timeout bounds every
// read loop, so a silent server fails a test instead of hanging it.
int dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

Reply parse(const std::string& raw) {
  Reply r;
  auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return r;
  // "HTTP/1.1 " is 9 characters, so the three-digit status sits at offsets 9 to 11; for example
  // "HTTP/1.1 413 ..." gives 413.
  r.status = std::stoi(raw.substr(9, 3));
  r.head = raw.substr(0, end);
  for (auto& c : r.head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r.body = raw.substr(end + 4);
  return r;
}

// Sends a raw request (the connection is closed after it) and reads the whole answer.
Reply roundtrip(std::uint16_t port, const std::string& request) {
  // Reads until the peer closes or the timeout hits, so requests here ask for Connection: close to
  // end promptly. An unreachable port yields status 0.
  int fd = dial(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(raw);
}

Reply get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
  return roundtrip(port,
                   method + " " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
}

Reply post(std::uint16_t port, const std::string& target, const std::string& body) {
  return roundtrip(port, "POST " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
                             "Content-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Each test gets its own temporary tree, named from the process id and a counter. It holds a web
// root, a secret.txt outside that root, and a symlink inside the root pointing at that file.
class NetServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("wendro-net-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir / "web" / "assets");
    write(dir / "web" / "index.html", "<!doctype html><title>shell</title>");
    write(dir / "web" / "assets" / "app-1a2b.js", "console.log(1)");
    write(dir / "web" / "logo.svg", "<svg/>");
    write(dir / "secret.txt", "top secret");
    fs::create_symlink(dir / "secret.txt", dir / "web" / "escape.txt");
  }
  void TearDown() override {
    // The server stops before its files are removed.
    server.reset();
    fs::remove_all(dir);
  }

  static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

  // Builds and starts the server, keeping it in the fixture so TearDown stops it, and returns the
  // port the tests dial.
  std::uint16_t start(ServerOptions o) {
    server = std::make_unique<Server>(std::move(o));
    server->start();
    return server->port();
  }

  ServerOptions with_handler() {
    ServerOptions o;
    o.web_root = (dir / "web").string();
    // Body limits are set per path: 10 bytes for /api/small, 4,000,000 for /api/upload and 1000
    // for any other path.
    o.max_body_for = [](std::string_view, std::string_view path) -> std::size_t {
      return path == "/api/small" ? 10 : path == "/api/upload" ? 4'000'000 : 1000;
    };
    // Records each request under the mutex, because the handler runs on the server's side while
    // the test reads last after the reply. /api/throw raises; other paths get 201 echoing path and
    // body, with two Set-Cookie headers.
    o.handler = [this](const HttpRequest& r) {
      {
        std::lock_guard lock(mutex);
        last = r;
      }
      if (r.path == "/api/throw") throw std::runtime_error("boom");
      auto res = HttpResponse::json(201, {{"path", r.path}, {"body", r.body}});
      res.headers.add("Set-Cookie", "a=1");
      res.headers.add("Set-Cookie", "b=2");
      return res;
    };
    return o;
  }

  static inline int counter = 0;
  fs::path dir;
  std::unique_ptr<Server> server;
  std::mutex mutex;
  HttpRequest last;
};

// caf%C3%A9 decodes to café. In the query, + becomes a space and %26 an ampersand, and the
// repeated x keeps both entries, giving three.
TEST_F(NetServer, HandlerSeesTheDecodedRequestAndItsAnswerGoesOut) {
  auto port = start(with_handler());
  auto r = roundtrip(port,
                     "POST /api/v1/caf%C3%A9?q=a+b%26c&x=1&x=2 HTTP/1.1\r\nHost: t\r\n"
                     "X-Norvale-Client: desktop\r\nConnection: close\r\nContent-Length: 7\r\n\r\n"
                     "{\"a\":1}");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(nlohmann::json::parse(r.body),
            (nlohmann::json{{"path", "/api/v1/café"}, {"body", "{\"a\":1}"}}));
  EXPECT_TRUE(r.has_header("set-cookie: a=1"));
  EXPECT_TRUE(r.has_header("set-cookie: b=2"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.query_param("q"), "a b&c");
  EXPECT_EQ(last.query.size(), 3u);
  // Header lookup ignores case.
  EXPECT_EQ(last.headers.get("x-NORVALE-client"), "desktop");
  EXPECT_EQ(last.remote_address, "127.0.0.1");
  EXPECT_FALSE(last.secure);
}

TEST_F(NetServer, BodiesOverTheRouteLimitAreRefusedUnread) {
  auto port = start(with_handler());
  struct Case {
    std::string path;
    std::size_t size;
    int status;
  };
  // Exactly 10 bytes passes on /api/small and 11 is refused. /api/big falls under the default
  // 1000.
  for (const auto& c : {Case{"/api/small", 10, 201}, Case{"/api/small", 11, 413},
                        Case{"/api/big", 1000, 201}, Case{"/api/big", 5000, 413}}) {
    auto r = post(port, c.path, std::string(c.size, 'x'));
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.size;
    if (c.status == 413) {
      EXPECT_EQ(nlohmann::json::parse(r.body)["error"]["code"], "payload_too_large");
    }
  }
  // A chunked body has no length up front; the limit still holds while reading.
  auto r =
      roundtrip(port,
                "POST /api/small HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n");
  // Two 8-byte chunks total 16 bytes, which is over the 10-byte limit.
  EXPECT_EQ(r.status, 413);
}

TEST_F(NetServer, LargeBodiesWithinTheRouteLimitArriveWhole) {
  auto port = start(with_handler());
  const std::string body(3'000'000, 'u');  // above the HTTP parser's own default limit
  // 3,000,000 bytes is under the 4,000,000 limit of /api/upload.
  auto r = post(port, "/api/upload", body);
  EXPECT_EQ(r.status, 201);
  std::lock_guard lock(mutex);
  EXPECT_EQ(last.body.size(), body.size());
}

TEST_F(NetServer, ABodyMayTakeLongerThanTheIdleTimeoutWhileBytesKeepComing) {
  auto o = with_handler();
  o.idle_timeout = std::chrono::seconds(1);
  auto port = start(std::move(o));
  // Sends the head, then one body byte after each pause; answers the status (0: cut off).
  auto slow = [&](std::chrono::milliseconds pause, int bytes) {
    int fd = dial(port);
    const std::string head =
        "POST /api/upload HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: 6\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < bytes; ++i) {
      std::this_thread::sleep_for(pause);
      ::send(fd, "x", 1, MSG_NOSIGNAL);
    }
    std::string raw;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      raw.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return parse(raw).status;
  };
  EXPECT_EQ(slow(std::chrono::milliseconds(400), 6), 201);  // 2.4 s in all, never 1 s idle
  EXPECT_EQ(slow(std::chrono::milliseconds(1500), 1), 0);   // a stall is still cut off
}

// /conversations/42 has no file and gets the shell page, yet /missing.png is a 404. Encoded
// dot-dot segments and the symlink to secret.txt are refused, POST to a file is 405, and /api/
// paths reach the handler.
TEST_F(NetServer, StaticFilesWithClientRoutesAndNoWayOut) {
  auto port = start(with_handler());
  struct Case {
    std::string method, target;
    int status;
    std::string type, body;
  };
  const Case cases[] = {
      {"GET", "/", 200, "text/html", "<!doctype html><title>shell</title>"},
      {"GET", "/assets/app-1a2b.js", 200, "text/javascript", "console.log(1)"},
      {"GET", "/logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/conversations/42", 200, "text/html", "<!doctype html><title>shell</title>"},
      {"HEAD", "/logo.svg", 200, "image/svg+xml", ""},
      {"GET", "/missing.png", 404, "application/json", ""},
      {"GET", "/../secret.txt", 404, "application/json", ""},
      {"GET", "/%2e%2e/secret.txt", 404, "application/json", ""},
      {"GET", "/assets/..%2f..%2fsecret.txt", 404, "application/json", ""},
      {"GET", "/escape.txt", 404, "application/json", ""},
      {"POST", "/logo.svg", 405, "application/json", ""},
      {"GET", "/api/v1/x", 201, "application/json", ""},
  };
  for (const auto& c : cases) {
    auto r = c.method == "POST" ? post(port, c.target, "{}") : get(port, c.target, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(r.has_header("content-type: " + c.type)) << c.target << "\n" << r.head;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    // No answer, refused ones included, may leak the text of the file behind the symlink.
    EXPECT_EQ(r.body.find("top secret"), std::string::npos) << c.target;
  }
  // The hashed asset is cached as immutable and the shell page is revalidated. HEAD reports the
  // 6-byte length of <svg/> without sending a body.
  EXPECT_TRUE(get(port, "/assets/app-1a2b.js").has_header("immutable"));
  EXPECT_TRUE(get(port, "/").has_header("cache-control: no-cache"));
  EXPECT_TRUE(get(port, "/logo.svg", "HEAD").has_header("content-length: 6"));
}

// Each bad input is answered on its own connection. A throwing handler gives 500 internal_error, a
// bad request line or percent escape gives 400, and a 20000-byte header gives 431; the server
// still answers afterward.
TEST_F(NetServer, FaultsBecomeClearErrorsAndTheServerGoesOn) {
  auto port = start(with_handler());
  auto thrown = get(port, "/api/throw");
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(nlohmann::json::parse(thrown.body)["error"]["code"], "internal_error");
  EXPECT_EQ(roundtrip(port, "NONSENSE\r\n\r\n").status, 400);
  EXPECT_EQ(roundtrip(port, "GET /api/%zz HTTP/1.1\r\nHost: t\r\n\r\n").status, 400);
  EXPECT_EQ(
      roundtrip(port, "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n")
          .status,
      431);
  EXPECT_EQ(get(port, "/api/ok").status, 201);
}

TEST_F(NetServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  auto port = start(with_handler());
  // Both requests are sent at once. parse cuts the head at the first blank line, so status comes
  // from the first answer and body holds the rest of the stream, including the second answer's
  // /api/two.
  auto r = roundtrip(port,
                     "GET /api/one HTTP/1.1\r\nHost: t\r\n\r\n"
                     "GET /api/two HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.status, 201);
  EXPECT_NE(r.body.find("/api/two"), std::string::npos);
}

// With two connections held, a third is closed at once; the pauses let the server register opens
// and closes. After a closes, a new request succeeds while b is still open.
TEST_F(NetServer, RefusesConnectionsBeyondTheLimit) {
  auto o = with_handler();
  o.max_connections = 2;
  auto port = start(std::move(o));
  int a = dial(port), b = dial(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int c = dial(port);
  char byte;
  EXPECT_LE(::recv(c, &byte, 1, 0), 0);  // closed at once
  ::close(c);
  ::close(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(get(port, "/api/again").status, 201);
  ::close(b);
}

TEST_F(NetServer, ServesHttpsWithAGeneratedCertificate) {
  auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  tls::write_self_signed("127.0.0.1", cert, key);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::others_read, fs::perms::none);
  auto o = with_handler();
  o.tls = TlsFiles{cert, key};
  auto port = start(std::move(o));

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_load_verify_locations(ctx.get(), cert.c_str(), nullptr), 1);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  int fd = dial(port);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  SSL_set1_host(ssl.get(), "127.0.0.1");
  ASSERT_EQ(SSL_connect(ssl.get()), 1) << ERR_error_string(ERR_get_error(), nullptr);
  std::string req = "GET /api/tls HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  SSL_write(ssl.get(), req.data(), static_cast<int>(req.size()));
  std::string raw;
  char buf[4096];
  int n;
  while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) raw.append(buf, n);
  ::close(fd);
  EXPECT_EQ(parse(raw).status, 201);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(last.secure);

  // Plain HTTP to the TLS port gets nothing useful.
  EXPECT_EQ(get(port, "/api/tls").status, 0);
}

// A second server on the taken port must throw runtime_error naming the address and port it failed
// on.
TEST_F(NetServer, StartFailsClearlyWhenThePortIsTaken) {
  auto port = start(with_handler());
  ServerOptions o;
  o.port = port;
  Server second(std::move(o));
  try {
    second.start();
    FAIL() << "second server started on a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
  }
}

}  // namespace
}  // namespace wendro::net
