#pragma once
// Attachments: uploads into a conversation, who may fetch them, previews, their use when a
// message is sent (own uploads and forwarded ones, which reuse the stored bytes), and the
// storage each person and company uses.
//
// Who may fetch an attachment: the uploader until it is sent; after that, the members of a
// conversation where a message carrying it is visible to them (not deleted, not older than
// their history). A view-once message's attachments reach only its author and those who
// opened it.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/common/context.hpp"
#include "domain/files/blob_store.hpp"

namespace wendro::domain::files {

constexpr int64_t kSmallUploadBytes = 26214400;   // /attachments
constexpr int64_t kLargeUploadBytes = 157286400;  // /files
constexpr int64_t kPictureBytes = 5 * 1024 * 1024;

// Speech-to-text for voice notes, behind one seam so a provider can be plugged in. The
// service ships without one: a voice note's transcript then stays null.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // Called inside the upload's transaction for a voice note whose author consented; answers
  // the initial `transcript` object (e.g. {"status": "pending"}) or null.
  virtual nlohmann::json start(Context& ctx, const std::string& attachmentId,
                               const std::filesystem::path& audio,
                               const std::string& contentType) = 0;
};

// Blobs a change stopped using. They are removed only once the change has committed, so a
// rolled-back request never loses the bytes the database still points at.
using Dropped = std::vector<std::string>;

struct Upload {
  std::string name;         // as the client named it (cleaned here)
  std::string contentType;  // already normalised
  bool voice = false;
  std::optional<int64_t> durationMs, width, height;
  std::optional<std::vector<double>> waveform;
  bool aiConsent = false;
};

// Stores an upload for the caller, who must be able to post in the conversation. Answers
// {attachment}. `stored`: the blob already holding `bytes` (written before the transaction);
// otherwise the bytes are written here.
nlohmann::json upload(Context& ctx, BlobStore& blobs, const std::string& conversationId,
                      const Upload& in, const std::string& bytes,
                      Transcriber* transcriber = nullptr,
                      const std::optional<std::string>& stored = std::nullopt);

// The `Attachment` record.
nlohmann::json record(store::Connection& db, const std::string& attachmentId);

struct Content {
  std::string blob;
  std::string contentType;
  std::string name;
};
// The bytes to serve for the attachment (or its preview); `not_found` for anyone who may not
// fetch it.
Content content(Context& ctx, const std::string& attachmentId);
Content thumb(Context& ctx, const std::string& attachmentId);
// A short-lived address that plays (or downloads) the content without the bearer token, which a
// video element cannot send. It names the person it was made for, and serving it checks that
// person's access again. Answers {url, expiresIn}.
nlohmann::json playLink(Context& ctx, const std::string& attachmentId, bool download);
// The content behind a play address; `not_found` when it is forged, expired or no longer
// reachable by its person.
Content playContent(Context& ctx, const std::string& attachmentId, const std::string& userId,
                    const std::string& expires, const std::string& mode, const std::string& mac);
constexpr int64_t kPlayLinkSeconds = 3600;

// Sets the preview picture; only the uploader. Messages already carrying the attachment are
// updated for their members. Answers {attachment}.
nlohmann::json setThumb(Context& ctx, BlobStore& blobs, const std::string& attachmentId,
                        const std::string& bytes, Dropped& dropped);

// The records a new message in `conversationId` carries: the caller's own uploads to that
// conversation not sent yet, then attachments of messages the caller can see, sent again
// without copying their bytes. An id that is none of these fails `unknown_attachment` on its
// path (attachmentIds.N / forwardAttachmentIds.N).
nlohmann::json forSend(Context& ctx, const std::string& conversationId,
                       const std::vector<std::string>& attachmentIds,
                       const std::vector<std::string>& forwardAttachmentIds);
// Records that the message carries these attachments (records as answered by forSend).
void attach(Context& ctx, const std::string& messageId, const nlohmann::json& records);
// The message was deleted: its attachments are no longer reachable through it.
void detach(Context& ctx, const std::string& messageId);

// {totalBytes, breakdown: {videos, photos, files, voice}} of what the caller uploaded.
nlohmann::json myStorage(Context& ctx);
// {totalBytes, people} of an organisation's people; owners and admins only.
nlohmann::json orgStorage(Context& ctx, const std::string& orgId);

}  // namespace wendro::domain::files
