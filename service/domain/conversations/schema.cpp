/*
 * Declares the conversations storage as one migration, numbered 100. It creates the conversation,
 * membership, message, mention, reaction, message-open, pin, topic and event tables with their
 * indexes. Times are stored as integers, which the code elsewhere formats with iso8601.
 */
#include "domain/conversations/schema.hpp"

namespace wendro::domain::conversations {

// Key rules: direct_key is unique, one conversation per pair key. The member primary key is what
// insertMember's ON CONFLICT relies on. seq is unique per conversation, and a client_message_id
// repeated by one author in one conversation is rejected. message_mentions.user_id also holds
// 'all', and its copied seq lets the indexes filter by conversation and seq.
std::vector<store::Migration> migrations() {
  return {
      {100, "conversations",
       R"sql(
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT,
  workspace_id TEXT,
  internal_org_id TEXT,
  level TEXT,
  avatar_url TEXT,
  parent_id TEXT,
  derive_kind TEXT,
  derive_reason TEXT,
  parent_message_id TEXT,
  parent_message_seq INTEGER,
  side_issue_id TEXT,
  returned_at INTEGER,
  archived_at INTEGER,
  direct_key TEXT UNIQUE,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_message_seq INTEGER NOT NULL DEFAULT 0,
  last_message_at INTEGER,
  last_event_seq INTEGER NOT NULL DEFAULT 0,
  oldest_event_seq INTEGER NOT NULL DEFAULT 0,
  link_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX conversations_workspace ON conversations(workspace_id);
CREATE TABLE conversation_members (
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  user_id TEXT NOT NULL,
  is_admin INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL,
  history_from_seq INTEGER NOT NULL DEFAULT 0,
  last_read_seq INTEGER NOT NULL DEFAULT 0,
  read_revision INTEGER NOT NULL DEFAULT 0,
  pinned_at INTEGER,
  muted_until INTEGER,
  sound TEXT,
  link_previews TEXT NOT NULL DEFAULT 'large',
  PRIMARY KEY (conversation_id, user_id)
);
CREATE INDEX conversation_members_user ON conversation_members(user_id);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  seq INTEGER NOT NULL,
  author_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  search_text TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  edited_at INTEGER,
  deleted_at INTEGER,
  client_message_id TEXT,
  reply_to TEXT,
  forwarded TEXT,
  attachments TEXT NOT NULL DEFAULT '[]',
  mentions TEXT NOT NULL DEFAULT '[]',
  refs TEXT NOT NULL DEFAULT '[]',
  topic_id TEXT,
  topic_by TEXT,
  view_once INTEGER NOT NULL DEFAULT 0,
  link_previews TEXT NOT NULL DEFAULT '[]',
  merged_from TEXT,
  merged_kind TEXT,
  UNIQUE (conversation_id, seq),
  UNIQUE (conversation_id, author_id, client_message_id)
);
CREATE INDEX messages_created ON messages(created_at);
CREATE TABLE message_mentions (
  message_id TEXT NOT NULL REFERENCES messages(id),
  conversation_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (message_id, user_id)
);
CREATE INDEX message_mentions_user ON message_mentions(user_id, conversation_id, seq);
CREATE INDEX message_mentions_conversation ON message_mentions(conversation_id, seq);
CREATE TABLE message_reactions (
  message_id TEXT NOT NULL REFERENCES messages(id),
  emoji TEXT NOT NULL,
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, emoji, user_id)
);
CREATE TABLE message_opens (
  message_id TEXT NOT NULL REFERENCES messages(id),
  user_id TEXT NOT NULL,
  opened_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, user_id)
);
CREATE TABLE message_pins (
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  message_id TEXT NOT NULL REFERENCES messages(id),
  pinned_by TEXT NOT NULL,
  pinned_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, message_id)
);
CREATE TABLE topics (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  name TEXT NOT NULL,
  color TEXT NOT NULL,
  icon TEXT NOT NULL,
  position INTEGER NOT NULL,
  archived_at INTEGER,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX topics_conversation ON topics(conversation_id);
CREATE TABLE conversation_events (
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  event_seq INTEGER NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, event_seq)
);
)sql"},
  };
}

}  // namespace wendro::domain::conversations
