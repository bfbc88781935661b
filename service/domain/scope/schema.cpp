/*
 * Declares the scope area's schema migrations for organisations, org members, workspaces,
 * workspace organisations and members, invitations and agent tokens. Each entry is
 * aggregate-initialised from a version number, a short description and the SQL text it runs.
 */
#include "domain/scope/schema.hpp"

namespace wendro::domain::scope {

// Returns versions 50 and 51 in ascending order. 50 creates the tables with their defaults:
// join_policy 'invite', history 'now', lang 'es', conversation_ids '[]', counters and flags 0. 51
// only alters the invitations table created by 50, so 51 needs 50's tables to exist first.
std::vector<store::Migration> migrations() {
  // Version 51 adds code_hash behind a unique index. Rows may still leave it NULL, because a
  // unique index does not treat NULLs as equal to each other. The email status, sent time and send
  // count columns are also added here, and send_count starts at 0 for rows that already exist.
  return {
      {50, "organisations and workspaces", R"SQL(
CREATE TABLE organizations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  mark TEXT NOT NULL,
  color_bg TEXT NOT NULL,
  color_fg TEXT NOT NULL,
  verified_domain TEXT UNIQUE,
  join_policy TEXT NOT NULL DEFAULT 'invite',
  reaction_actions INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE org_members (
  org_id TEXT NOT NULL REFERENCES organizations(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  role TEXT NOT NULL,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (org_id, user_id)
);
CREATE INDEX org_members_user ON org_members(user_id);
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  department TEXT,
  glyph TEXT,
  owning_org_id TEXT NOT NULL REFERENCES organizations(id),
  counterpart_name TEXT,
  is_org_home INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE workspace_orgs (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  org_id TEXT NOT NULL REFERENCES organizations(id),
  PRIMARY KEY (workspace_id, org_id)
);
CREATE TABLE workspace_members (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  role TEXT NOT NULL,
  guest_until INTEGER,
  pinned_at INTEGER,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
);
CREATE INDEX workspace_members_user ON workspace_members(user_id);
CREATE TABLE invitations (
  id TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  org_id TEXT REFERENCES organizations(id),
  workspace_id TEXT REFERENCES workspaces(id),
  email TEXT,
  role TEXT NOT NULL,
  conversation_ids TEXT NOT NULL DEFAULT '[]',
  history TEXT NOT NULL DEFAULT 'now',
  access_until INTEGER,
  lang TEXT NOT NULL DEFAULT 'es',
  multi_use INTEGER NOT NULL DEFAULT 0,
  invited_by TEXT NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  accepted_at INTEGER,
  accepted_count INTEGER NOT NULL DEFAULT 0,
  revoked_at INTEGER
);
CREATE TABLE agent_tokens (
  token_hash TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL REFERENCES users(id),
  org_id TEXT NOT NULL REFERENCES organizations(id),
  created_at INTEGER NOT NULL
);
)SQL"},
      {51, "invitation codes and mail status", R"SQL(
ALTER TABLE invitations ADD COLUMN code_hash TEXT;
CREATE UNIQUE INDEX invitations_code ON invitations(code_hash);
ALTER TABLE invitations ADD COLUMN email_status TEXT;
ALTER TABLE invitations ADD COLUMN email_sent_at INTEGER;
ALTER TABLE invitations ADD COLUMN send_count INTEGER NOT NULL DEFAULT 0;
)SQL"},
  };
}

}  // namespace wendro::domain::scope
