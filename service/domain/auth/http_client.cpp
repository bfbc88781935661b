/*
 * Sends one blocking HTTP/1.1 request and answers its status and body, and percent-encodes form
 * fields. http_request splits the URL into scheme, host, port and target, builds a Beast request,
 * then resolves, connects, writes and reads on a fresh io_context made for the call. For https it
 * also sets the TLS server name, checks the certificate's host name and does the handshake before
 * writing. Nothing is shared between calls.
 */
#include "domain/auth/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <regex>
#include <stdexcept>

namespace wendro::domain::auth {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Keeps only the unreserved characters (letters, digits, - _ . ~ in the default C locale) and
// turns every other byte into %XX, so a space becomes %20 rather than '+'. Example: "a b@" gives
// "a%20b%40".
std::string form_encode(const std::string& text) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

HttpResult http_request(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers,
                        const std::string& body) {
  static const std::regex re(R"(^(https?)://([^/:]+)(?::(\d+))?(/.*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, re)) throw std::runtime_error("bad provider URL");
  bool tls = m[1] == "https";
  std::string host = m[2], port = m[3].matched ? m[3].str() : (tls ? "443" : "80");
  std::string target = m[4].matched ? m[4].str() : "/";

  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host);
  req.set(http::field::user_agent, "wendro-service");
  // Caller headers are set after Host and User-Agent, and set replaces a field, so a caller header
  // of the same name wins.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Fills in the length fields from the body, so it must come after the body is assigned.
  req.prepare_payload();

  asio::io_context io;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(host, port);
  http::response<http::string_body> res;
  beast::flat_buffer buf;
  if (tls) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
    // Sends the host name in the handshake (SNI), so a server hosting several names can present
    // the matching certificate.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
      throw std::runtime_error("TLS server name could not be set");
    // Without this, any certificate trusted by the system's authorities would pass, whatever name
    // it was issued for.
    stream.set_verify_callback(ssl::host_name_verification(host));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(15));
    beast::get_lowest_layer(stream).connect(endpoints);
    stream.handshake(ssl::stream_base::client);
    http::write(stream, req);
    http::read(stream, buf, res);
    beast::error_code ec;
    // The shutdown error is ignored: the response is already read, and servers that close without
    // a TLS close_notify would otherwise turn a good answer into a failure.
    stream.shutdown(ec);
  } else {
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(15));
    stream.connect(endpoints);
    http::write(stream, req);
    http::read(stream, buf, res);
  }
  // Any status, 4xx and 5xx included, is answered rather than thrown; only resolve, connect,
  // handshake and I/O errors throw.
  return {static_cast<int>(res.result_int()), res.body()};
}

}  // namespace wendro::domain::auth
