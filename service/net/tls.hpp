// TLS helpers for the service's start-up.
#pragma once

#include <string>

namespace wendro::net::tls {

// Writes a new self-signed certificate (EC P-256, valid 825 days, subjectAltName = `host` as a
// DNS name or IP address, plus "localhost" and 127.0.0.1) and its private key as PEM files.
// The key file is created with mode 0600. Throws std::runtime_error on failure.
void write_self_signed(const std::string& host, const std::string& cert_file,
                       const std::string& key_file);

}  // namespace wendro::net::tls
