#pragma once

// The program's identity. Everything else (window title, keyring service, version command,
// data directory, URL scheme) reads it from here.
namespace wendro::identity {

inline constexpr const char* kProductName = "wendro";
inline constexpr const char* kVersion = "0.3.20";
inline constexpr const char* kBundleId = "com.wendro.desktop";
inline constexpr const char* kUrlScheme = "wendro";

// Where the client is served from, and the label of the one window.
inline constexpr const char* kContentOrigin = "app://localhost";
inline constexpr const char* kContentScheme = "app";
inline constexpr const char* kMainWindowLabel = "main";

// Keyring item of the session's refresh token.
inline constexpr const char* kSecretAccount = "refresh-token";

}  // namespace wendro::identity
