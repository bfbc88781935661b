/*
 * Defines the auth tables as one migration, version 1, run as a single SQL script. Sessions belong
 * to users; refresh and access tokens belong to sessions and are stored only by hash.
 * login_failures, signup_confirmations, sso_flows and sso_codes hold short-lived sign-in
 * bookkeeping, and blocks pairs two users. Timestamps are integers; the single sign-on code
 * compares them with ctx.now() using millisecond spans.
 */
#include "domain/auth/schema.hpp"

namespace wendro::domain::auth {

// The list holds a single entry: version 1, its label and its SQL text.
std::vector<store::Migration> migrations() {
  // users.email is UNIQUE but nullable, and password_hash may be NULL, as it is for accounts
  // created through single sign-on. login_failures has no key of its own; its index on (key, at)
  // serves lookups by key over a time range. sso_flows and sso_codes key rows by the hash of the
  // random state or code, never the raw value.
  return {
      {1, "accounts and sessions", R"SQL(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'human',
  password_hash TEXT,
  primary_org_id TEXT,
  title TEXT, area TEXT, phone TEXT, company TEXT, bio TEXT,
  avatar_url TEXT,
  link_digest INTEGER NOT NULL DEFAULT 0,
  ai_consent INTEGER NOT NULL DEFAULT 0,
  dnd_until INTEGER,
  availability TEXT,
  sleep TEXT,
  message_sound TEXT,
  ringtone TEXT,
  personal_prefs TEXT,
  disabled INTEGER NOT NULL DEFAULT 0,
  created_by TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  contract TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX sessions_user ON sessions(user_id);
-- Every refresh token ever issued for a session; only the newest is current. Presenting an
-- older one means the token leaked: the session is revoked.
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  current INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  expires_at INTEGER NOT NULL
);
CREATE INDEX access_tokens_session ON access_tokens(session_id);
CREATE TABLE login_failures (
  key TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX login_failures_key ON login_failures(key, at);
CREATE TABLE signup_confirmations (
  token_hash TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  title TEXT,
  org_name TEXT,
  org_invite_token TEXT,
  joining_org_id TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE TABLE sso_flows (
  state_hash TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  client_challenge TEXT NOT NULL,
  provider_verifier TEXT NOT NULL,
  platform TEXT NOT NULL,
  org_token TEXT,
  org_name TEXT,
  next TEXT,
  redirect_scheme TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE sso_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  client_challenge TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE TABLE blocks (
  user_id TEXT NOT NULL REFERENCES users(id),
  blocked_id TEXT NOT NULL REFERENCES users(id),
  PRIMARY KEY (user_id, blocked_id)
);
)SQL"},
  };
}

}  // namespace wendro::domain::auth
