/*
 * Keeps one current picture per person or group conversation, and serves it. The public set and
 * remove calls check the upload first. They then go through setUserPicture or
 * setConversationPicture. Both use replacePicture to swap the pictures row, write the new path
 * into users or conversations, and announce the change. Blob keys of replaced rows go to `dropped`
 * rather than being deleted here. picture() finds a row by id and checks that the caller may see
 * its owner before answering the blob.
 */
#include "domain/files/pictures.hpp"

#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/files/rules.hpp"
#include "domain/scope/scope.hpp"

namespace wendro::domain::files {

using nlohmann::json;

namespace {

const std::string kPicturePrefix = "/api/v1/pictures/";

std::string pictureUrl(const std::string& id) { return kPicturePrefix + id; }

// Stores the new picture of an owner (none: removes it) and drops the previous one; answers
// the new path, empty when removed.
std::string replacePicture(Context& ctx, BlobStore* blobs, const std::string& ownerKind,
                           const std::string& ownerId, const std::string* bytes,
                           const std::string& type, Dropped& dropped) {
  // Blob keys are read before the rows go, since afterwards nothing links them to the owner. Every
  // earlier row of the owner is deleted, so after this call the owner holds at most the row
  // inserted below.
  for (const auto& r : ctx.db.query(
           "SELECT blob FROM pictures WHERE owner_kind = ? AND owner_id = ?", {ownerKind, ownerId}))
    dropped.push_back(r.str(0));
  ctx.db.exec("DELETE FROM pictures WHERE owner_kind = ? AND owner_id = ?", {ownerKind, ownerId});
  std::string url;
  if (bytes) {
    // A fresh id per upload gives a new path each time, so a path once handed out never shows
    // other bytes. `blobs` is dereferenced only here, where `bytes` is set; the remove calls pass
    // null for both.
    const std::string id = new_uuid();
    const std::string blob = blobs->put(*bytes);
    ctx.db.exec(
        "INSERT INTO pictures (id, owner_kind, owner_id, content_type, size_bytes, blob, "
        "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, ownerKind, ownerId, type, static_cast<int64_t>(bytes->size()), blob, ctx.me().user_id,
         ctx.now()});
    url = pictureUrl(id);
  }
  return url;
}

json setUserPicture(Context& ctx, BlobStore* blobs, const std::string* bytes,
                    const std::string& type, Dropped& dropped) {
  const std::string& me = ctx.me().user_id;
  const std::string url = replacePicture(ctx, blobs, "user", me, bytes, type, dropped);
  ctx.db.exec("UPDATE users SET avatar_url = ? WHERE id = ?",
              {url.empty() ? store::Value() : store::Value(url), me});
  scope::announce_scope_changed(ctx, scope::visible_people(ctx, me));
  return {{"avatarUrl", url.empty() ? json(nullptr) : json(url)}};
}

json setConversationPicture(Context& ctx, BlobStore* blobs, const std::string& conversationId,
                            const std::string* bytes, const std::string& type, Dropped& dropped) {
  const auto access = conversations::requireManager(ctx, conversationId);
  // Removing while the conversation row has no avatar ends here: no rows change, no system message
  // is posted and no one is told.
  if (!bytes && !access.conversation.avatarUrl) return {{"avatarUrl", nullptr}};
  const std::string url =
      replacePicture(ctx, blobs, "conversation", conversationId, bytes, type, dropped);
  ctx.db.exec("UPDATE conversations SET avatar_url = ? WHERE id = ?",
              {url.empty() ? store::Value() : store::Value(url), conversationId});
  json message =
      conversations::postSystem(ctx, conversationId, ctx.me().user_id,
                                {{"k", bytes ? "group.photo_changed" : "group.photo_removed"}});
  scope::announce_scope_changed(ctx, conversations::memberIds(ctx.db, conversationId));
  return {{"avatarUrl", url.empty() ? json(nullptr) : json(url)}, {"message", message}};
}

}  // namespace

// The sniffed type is what gets stored; a declared type is only checked to be accepted. Declared
// image/png with JPEG bytes gives image/jpeg. Declared image/svg+xml is refused even for PNG
// bytes. An empty declared type leaves the bytes alone to decide.
std::string checkedPictureType(const std::string& bytes, const std::string& declaredType) {
  const auto sniffed = sniffPicture(bytes);
  if (!sniffed || (!declaredType.empty() && !acceptedPictureType(declaredType)))
    throw bad_request_at("body", "unsupported_image");
  return *sniffed;
}

json setMyAvatar(Context& ctx, BlobStore& blobs, const std::string& bytes,
                 const std::string& declaredType, Dropped& dropped) {
  const std::string type = checkedPictureType(bytes, declaredType);
  return setUserPicture(ctx, &blobs, &bytes, type, dropped);
}

json removeMyAvatar(Context& ctx, Dropped& dropped) {
  return setUserPicture(ctx, nullptr, nullptr, "", dropped);
}

json setGroupAvatar(Context& ctx, BlobStore& blobs, const std::string& conversationId,
                    const std::string& bytes, const std::string& declaredType, Dropped& dropped) {
  // Access is checked before the bytes, so a caller who is not a manager is refused before any
  // format error.
  conversations::requireManager(ctx, conversationId);
  const std::string type = checkedPictureType(bytes, declaredType);
  return setConversationPicture(ctx, &blobs, conversationId, &bytes, type, dropped);
}

json removeGroupAvatar(Context& ctx, const std::string& conversationId, Dropped& dropped) {
  return setConversationPicture(ctx, nullptr, conversationId, nullptr, "", dropped);
}

Content picture(Context& ctx, const std::string& pictureId) {
  auto r = ctx.db.query_one(
      "SELECT owner_kind, owner_id, content_type, blob FROM pictures WHERE id = ?", {pictureId});
  if (!r) throw not_found();
  const std::string& me = ctx.me().user_id;
  if (r->str(0) == "user") {
    // A person's own picture is always theirs to fetch. Anyone else's needs can_see_person, and
    // failing that answers not_found, the same as an unknown id.
    if (r->str(1) != me && !scope::can_see_person(ctx, me, r->str(1))) throw not_found();
  } else {
    // Any owner kind other than user is taken as a conversation, and only its members may fetch
    // the picture.
    conversations::requireMember(ctx, r->str(1));
  }
  return {r->str(3), r->str(2), "picture"};
}

}  // namespace wendro::domain::files
