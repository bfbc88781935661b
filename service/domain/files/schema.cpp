/*
 * Declares the files schema as one migration, numbered 320, that creates three tables. Attachments
 * holds uploaded files tied to a conversation, with optional thumbnail, size, duration, waveform
 * and transcript columns. Message_attachments records which attachment appears in which message
 * and at what position, each pair once. Pictures holds one row per stored picture, found by owner
 * kind and owner id.
 */
#include "domain/files/schema.hpp"

namespace wendro::domain::files {

std::vector<store::Migration> migrations() {
  // The message_attachments_attachment index serves lookups by attachment, which the primary key,
  // led by message_id, does not. The pictures_owner index matches the owner_kind and owner_id
  // filters used when a picture is replaced.
  return {
      {320, "attachments and pictures",
       R"sql(
CREATE TABLE attachments (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  uploader_id TEXT NOT NULL,
  kind TEXT,
  name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  blob TEXT NOT NULL,
  thumb_blob TEXT,
  thumb_type TEXT,
  width INTEGER,
  height INTEGER,
  duration_ms INTEGER,
  waveform TEXT,
  ai_consent INTEGER NOT NULL DEFAULT 0,
  transcript TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX attachments_uploader ON attachments(uploader_id);
CREATE TABLE message_attachments (
  message_id TEXT NOT NULL REFERENCES messages(id),
  attachment_id TEXT NOT NULL REFERENCES attachments(id),
  position INTEGER NOT NULL,
  PRIMARY KEY (message_id, attachment_id)
);
CREATE INDEX message_attachments_attachment ON message_attachments(attachment_id);
CREATE TABLE pictures (
  id TEXT PRIMARY KEY,
  owner_kind TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  blob TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX pictures_owner ON pictures(owner_kind, owner_id);
)sql"},
  };
}

}  // namespace wendro::domain::files
