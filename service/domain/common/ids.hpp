#pragma once
// Identifiers and random secrets.
#include <string>
#include <string_view>

namespace wendro::domain {

// A random (version 4) UUID in canonical lower-case form.
std::string new_uuid();
// True for a canonical UUID string (8-4-4-4-12 hex digits, either case).
bool is_uuid(std::string_view text);
// `bytes` random bytes as URL-safe base64 without padding (tokens handed to clients).
std::string random_token(size_t bytes = 32);
// SHA-256 of `text` as lower-case hex; tokens are stored only in this form.
std::string token_hash(std::string_view text);
// URL-safe base64 without padding.
std::string base64url(std::string_view bytes);

}  // namespace wendro::domain
