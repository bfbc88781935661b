/*
 * Applies the attachment rules over the attachments and message_attachments tables. upload stores
 * bytes through BlobStore and inserts a row. content, thumb, setThumb and playLink first go
 * through requireFetchable, which loads the row and applies mayFetch. mayFetch lets the uploader
 * in until any message_attachments row names the attachment, then defers to
 * reachableThroughMessage, which forSend also uses for forwards. Messages embed copies of record's
 * output, so setThumb rewrites each carrying message and appends a message.updated event. Play
 * addresses carry a MAC under a per-process key, and playContent rebuilds a Context for the named
 * user to check access again.
 */
#include "domain/files/files.hpp"

#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"
#include "domain/conversations/scope_view.hpp"
#include "domain/events/log.hpp"
#include "domain/files/rules.hpp"
#include "domain/messages/messages.hpp"
#include "domain/scope/scope.hpp"

#include <sodium.h>

#include <array>
#include <charconv>
#include <mutex>
#include <set>

namespace wendro::domain::files {

using nlohmann::json;

namespace {

// Both url and thumbUrl in record are built from this prefix and the attachment id.
const std::string kUrlPrefix = "/api/v1/attachments/";

struct Row {
  std::string id, conversationId, uploaderId, name, contentType, blob;
  std::optional<std::string> thumbBlob, thumbType;
};

// Columns are read by position, so the SELECT order must match the order of Row's fields.
std::optional<Row> load(store::Connection& db, const std::string& id) {
  auto r = db.query_one(
      "SELECT id, conversation_id, uploader_id, name, content_type, blob, thumb_blob, thumb_type "
      "FROM attachments WHERE id = ?",
      {id});
  if (!r) return std::nullopt;
  return Row{r->str(0), r->str(1), r->str(2),     r->str(3),
             r->str(4), r->str(5), r->opt_str(6), r->opt_str(7)};
}

// Any message_attachments row counts, whatever the state of its message, and its presence ends the
// uploader's access to the unsent upload.
bool sent(store::Connection& db, const std::string& id) {
  return db.query_one("SELECT 1 FROM message_attachments WHERE attachment_id = ? LIMIT 1", {id})
      .has_value();
}

// A message carrying the attachment that the caller can see. View-once messages count only for
// reading, and then only for their author and whoever opened them; they are never forwarded.
bool reachableThroughMessage(Context& ctx, const std::string& id, bool forForward) {
  const std::string& me = ctx.me().user_id;
  // The joins keep only messages that are not deleted, sit in a conversation the caller belongs
  // to, and are newer than the caller's history_from_seq; each carrying message is tried in turn.
  for (const auto& r : ctx.db.query(
           "SELECT m.id, m.view_once, m.author_id, c.workspace_id FROM message_attachments ma "
           "JOIN messages m ON m.id = ma.message_id JOIN conversation_members cm ON "
           "cm.conversation_id = m.conversation_id AND cm.user_id = ? JOIN conversations c ON "
           "c.id = m.conversation_id WHERE ma.attachment_id = ? AND m.deleted_at IS NULL AND "
           "m.seq > cm.history_from_seq",
           {me, id})) {
    // A conversation tied to a workspace counts only while the caller is still active there;
    // conversations without workspace_id skip this check.
    if (auto ws = r.opt_str(3); ws && !conversations::activeInWorkspace(ctx, *ws, me)) continue;
    if (r.boolean(1)) {
      if (forForward) continue;
      // The author always counts as having opened their own view-once message.
      const bool opened =
          r.str(2) == me ||
          ctx.db
              .query_one("SELECT 1 FROM message_opens WHERE message_id = ? AND user_id = ?",
                         {r.str(0), me})
              .has_value();
      if (!opened) continue;
    }
    return true;
  }
  return false;
}

bool mayFetch(Context& ctx, const Row& row) {
  // Only an unsent upload is open to its uploader by ownership alone; once sent, the uploader
  // needs a visible carrying message like anyone else.
  if (row.uploaderId == ctx.me().user_id && !sent(ctx.db, row.id)) return true;
  return reachableThroughMessage(ctx, row.id, false);
}

Row requireFetchable(Context& ctx, const std::string& id) {
  auto row = load(ctx.db, id);
  // A missing attachment and a forbidden one both answer not_found, so the answer does not reveal
  // whether the id exists.
  if (!row || !mayFetch(ctx, *row)) throw not_found();
  return *row;
}

json optInt(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

// Play addresses are signed with a key that lives only as long as the process: after a restart
// old addresses stop working and the client asks for a new one.
const std::array<unsigned char, crypto_auth_KEYBYTES>& playKey() {
  static std::array<unsigned char, crypto_auth_KEYBYTES> key;
  static std::once_flag once;
  // The key is made once on first use. If sodium_init fails, the exception propagates, and
  // call_once lets a later call try again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    crypto_auth_keygen(key.data());
  });
  return key;
}

std::string playMac(const std::string& id, const std::string& user, const std::string& expires,
                    const std::string& mode) {
  // The four fields are joined with '|' in a fixed order; playLink and playContent must pass the
  // same strings for the MACs to match.
  const std::string text = id + "|" + user + "|" + expires + "|" + mode;
  std::array<unsigned char, crypto_auth_BYTES> mac;
  crypto_auth(mac.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
              playKey().data());
  // base64url keeps the MAC usable as a path segment of the play address.
  return base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

}  // namespace

json record(store::Connection& db, const std::string& id) {
  auto r = db.query_one(
      "SELECT id, kind, name, content_type, size_bytes, thumb_blob, width, height, duration_ms, "
      "waveform, transcript FROM attachments WHERE id = ?",
      {id});
  if (!r) throw not_found();
  // waveform and transcript hold JSON text and are parsed into JSON values; width, height and
  // durationMs become null when the column is empty.
  json a = {{"id", r->str(0)},
            {"name", r->str(2)},
            {"contentType", r->str(3)},
            {"sizeBytes", r->i64(4)},
            {"url", kUrlPrefix + id + "/content"},
            {"thumbUrl", r->is_null(5) ? json(nullptr) : json(kUrlPrefix + id + "/thumb")},
            {"width", optInt(r->opt_i64(6))},
            {"height", optInt(r->opt_i64(7))},
            {"durationMs", optInt(r->opt_i64(8))},
            {"transcript", r->is_null(10) ? json(nullptr) : json::parse(r->str(10))}};
  // `kind` is present only on voice notes; other attachments are told apart by their type.
  if (!r->is_null(1)) a["kind"] = r->str(1);
  if (!r->is_null(9)) a["waveform"] = json::parse(r->str(9));
  return a;
}

json upload(Context& ctx, BlobStore& blobs, const std::string& conversationId, const Upload& in,
            const std::string& bytes, Transcriber* transcriber,
            const std::optional<std::string>& stored) {
  // Posting rights are checked before this function writes any blob, so a refused caller stores
  // nothing here.
  conversations::requirePoster(ctx, conversationId);
  std::optional<int64_t> width = in.width, height = in.height;
  // Only photos that lack a width or height are measured; sizes the client sent are kept, and a
  // picture whose size cannot be read leaves the gaps null.
  if (!in.voice && classify("", in.contentType) == MediaClass::photo && (!width || !height)) {
    if (auto size = pictureSize(bytes)) {
      width = size->width;
      height = size->height;
    }
  }
  const std::string id = new_uuid();
  // When stored is given, bytes is used only for its size and for measuring, and nothing is
  // written again.
  const std::string blob = stored ? *stored : blobs.put(bytes);
  // kind is "voice" or null, and ai_consent can be true only for a voice note.
  ctx.db.exec(
      "INSERT INTO attachments (id, conversation_id, uploader_id, kind, name, content_type, "
      "size_bytes, blob, width, height, duration_ms, waveform, ai_consent, created_at) VALUES (?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, conversationId, ctx.me().user_id, in.voice ? store::Value("voice") : store::Value(),
       cleanFileName(in.name), in.contentType, static_cast<int64_t>(bytes.size()), blob, width,
       height, in.durationMs,
       in.waveform ? store::Value(json(*in.waveform).dump()) : store::Value(),
       in.voice && in.aiConsent, ctx.now()});
  // The transcriber runs only for a voice note with consent and only when one is supplied; a
  // non-null answer is stored as JSON text.
  if (in.voice && in.aiConsent && transcriber) {
    const json t = transcriber->start(ctx, id, blobs.path_of(blob), in.contentType);
    if (!t.is_null())
      ctx.db.exec("UPDATE attachments SET transcript = ? WHERE id = ?", {t.dump(), id});
  }
  return {{"attachment", record(ctx.db, id)}};
}

Content content(Context& ctx, const std::string& id) {
  const Row row = requireFetchable(ctx, id);
  return {row.blob, row.contentType, row.name};
}

json playLink(Context& ctx, const std::string& id, bool download) {
  requireFetchable(ctx, id);
  const std::string& me = ctx.me().user_id;
  // ctx.now() is treated as milliseconds, so expires is in seconds: a now of 5,000,000 ms gives
  // 5000 + 3600 = 8600.
  const std::string expires = std::to_string(ctx.now() / 1000 + kPlayLinkSeconds);
  const std::string mode = download ? "download" : "play";
  // The path segments id, user, expires, mode and MAC follow the order of playContent's
  // parameters.
  return {{"url", "/api/v1/media/" + id + "/" + me + "/" + expires + "/" + mode + "/" +
                      playMac(id, me, expires, mode)},
          {"expiresIn", kPlayLinkSeconds}};
}

Content playContent(Context& ctx, const std::string& id, const std::string& userId,
                    const std::string& expires, const std::string& mode, const std::string& mac) {
  const std::string expected = playMac(id, userId, expires, mode);
  int64_t until = 0;
  const auto [end, ec] = std::from_chars(expires.data(), expires.data() + expires.size(), until);
  // The MAC is checked with sodium_memcmp after a length check. expires must parse entirely as an
  // integer. The address is refused once until*1000 is no longer greater than now, including at
  // exactly that moment.
  const bool valid = mac.size() == expected.size() &&
                     sodium_memcmp(mac.data(), expected.data(), mac.size()) == 0 &&
                     ec == std::errc() && end == expires.data() + expires.size() &&
                     until * 1000 > ctx.now();
  if (!valid) throw not_found();
  // Served as the person the address was made for: their access may have ended since.
  const CallerContext as{userId, "", "web"};
  // This Context shares the caller's db, clock and notifier but carries userId as the caller, so
  // the access checks in content run for that person.
  Context theirs{ctx.db, ctx.clock, ctx.notifier, &as};
  return content(theirs, id);
}

Content thumb(Context& ctx, const std::string& id) {
  const Row row = requireFetchable(ctx, id);
  if (!row.thumbBlob) throw not_found();
  // A preview with no stored type is served as image/jpeg.
  return {*row.thumbBlob, row.thumbType.value_or("image/jpeg"), "preview"};
}

json setThumb(Context& ctx, BlobStore& blobs, const std::string& id, const std::string& bytes,
              Dropped& dropped) {
  const Row row = requireFetchable(ctx, id);
  if (row.uploaderId != ctx.me().user_id)
    throw forbidden("Solo quien subió el archivo puede cambiar su vista previa");
  const auto type = sniffPicture(bytes);
  if (!type) throw bad_request_at("body", "unsupported_image");
  // The new blob is written before the row changes, and the old preview is only appended to
  // dropped at the end, for removal after commit.
  const std::string blob = blobs.put(bytes);
  ctx.db.exec("UPDATE attachments SET thumb_blob = ?, thumb_type = ? WHERE id = ?",
              {blob, *type, id});
  const json rec = record(ctx.db, id);
  // Messages already carrying it show the new preview to their members.
  for (const auto& m : ctx.db.query(
           "SELECT m.id, m.conversation_id, m.attachments FROM message_attachments ma JOIN "
           "messages m ON m.id = ma.message_id WHERE ma.attachment_id = ? AND m.deleted_at IS NULL",
           {id})) {
    json list = json::parse(m.str(2));
    // Every entry with this id is replaced by the fresh record.
    for (auto& a : list)
      if (a.value("id", "") == id) a = rec;
    ctx.db.exec("UPDATE messages SET attachments = ? WHERE id = ?", {list.dump(), m.str(0)});
    // One message.updated event goes out per carrying message, addressed to that conversation's
    // members.
    events::append(ctx, m.str(1), "message.updated",
                   {{"message", messages::render(ctx.db, m.str(0))}},
                   conversations::memberIds(ctx.db, m.str(1)));
  }
  if (row.thumbBlob) dropped.push_back(*row.thumbBlob);
  return {{"attachment", rec}};
}

json forSend(Context& ctx, const std::string& conversationId,
             const std::vector<std::string>& attachmentIds,
             const std::vector<std::string>& forwardAttachmentIds) {
  const std::string& me = ctx.me().user_id;
  json records = json::array();
  std::set<std::string> seen;
  // An own upload fails if someone else uploaded it, it belongs to another conversation, it was
  // already sent, or it repeats an earlier id. The path names its index, so the third id fails as
  // attachmentIds.2.
  for (size_t i = 0; i < attachmentIds.size(); ++i) {
    const std::string& id = attachmentIds[i];
    const auto row = load(ctx.db, id);
    if (!row || row->uploaderId != me || row->conversationId != conversationId ||
        sent(ctx.db, id) || !seen.insert(id).second)
      throw bad_request_at("attachmentIds." + std::to_string(i), "unknown_attachment");
    records.push_back(record(ctx.db, id));
  }
  for (size_t i = 0; i < forwardAttachmentIds.size(); ++i) {
    const std::string& id = forwardAttachmentIds[i];
    // seen is shared with the first list, so an id that appears in both lists fails on its forward
    // entry.
    if (!load(ctx.db, id) || !reachableThroughMessage(ctx, id, true) || !seen.insert(id).second)
      throw bad_request_at("forwardAttachmentIds." + std::to_string(i), "unknown_attachment");
    records.push_back(record(ctx.db, id));
  }
  return records;
}

void attach(Context& ctx, const std::string& messageId, const json& records) {
  // position follows the order of records: own uploads first, then forwarded ones, as forSend
  // built them.
  int64_t position = 0;
  for (const auto& a : records)
    ctx.db.exec(
        "INSERT INTO message_attachments (message_id, attachment_id, position) VALUES (?, ?, ?) "
        "ON CONFLICT DO NOTHING",
        {messageId, a.at("id").get<std::string>(), position++});
}

void detach(Context& ctx, const std::string& messageId) {
  ctx.db.exec("DELETE FROM message_attachments WHERE message_id = ?", {messageId});
}

json myStorage(Context& ctx) {
  json breakdown = {{"videos", 0}, {"photos", 0}, {"files", 0}, {"voice", 0}};
  int64_t total = 0;
  for (const auto& r : ctx.db.query(
           "SELECT kind, content_type, SUM(size_bytes) FROM attachments WHERE uploader_id = ? "
           "GROUP BY kind, content_type",
           {ctx.me().user_id})) {
    // Groups of kind and content type are folded into four buckets; several groups can land in one
    // bucket and are added together.
    const char* key = breakdownKey(classify(r.str(0), r.str(1)));
    breakdown[key] = breakdown[key].get<int64_t>() + r.i64(2);
    total += r.i64(2);
  }
  return {{"totalBytes", total}, {"breakdown", breakdown}};
}

json orgStorage(Context& ctx, const std::string& orgId) {
  scope::require_org_role(ctx, orgId, {"owner", "admin"});
  // COUNT(*) and the COALESCE'd SUM each return exactly one row, giving 0 for an empty
  // organisation.
  const int64_t people =
      ctx.db.query_one("SELECT COUNT(*) FROM org_members WHERE org_id = ?", {orgId})->i64(0);
  // The total counts every upload by the organisation's current members, whatever conversation it
  // went to.
  const int64_t total = ctx.db
                            .query_one(
                                "SELECT COALESCE(SUM(size_bytes), 0) FROM attachments WHERE "
                                "uploader_id IN (SELECT user_id FROM org_members WHERE org_id = ?)",
                                {orgId})
                            ->i64(0);
  return {{"totalBytes", total}, {"people", people}};
}

}  // namespace wendro::domain::files
