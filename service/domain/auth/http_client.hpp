#pragma once
// A small blocking HTTP(S) client for talking to outside providers (OpenID token and user-info
// endpoints). HTTPS verifies the peer against the system's certificate authorities.
#include <map>
#include <string>

namespace wendro::domain::auth {

struct HttpResult {
  int status = 0;
  std::string body;
};

// `url` is http://host[:port]/path or https://...; throws std::runtime_error on network errors.
HttpResult http_request(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers, const std::string& body);

// application/x-www-form-urlencoded component.
std::string form_encode(const std::string& text);

}  // namespace wendro::domain::auth
