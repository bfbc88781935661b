#pragma once
// Profile and group pictures. Each upload gets a new id, so its path never changes meaning and
// can be cached; the previous picture is dropped. A picture is fetched by anyone signed in who
// can see its person or conversation.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "domain/common/context.hpp"
#include "domain/files/blob_store.hpp"
#include "domain/files/files.hpp"

namespace wendro::domain::files {

// The media type of picture bytes: JPEG, PNG, WebP or GIF by their signature, and a declared
// type (empty: none) that names one of those. `bad_request` on `body` otherwise.
std::string checkedPictureType(const std::string& bytes, const std::string& declaredType);

// Answer {avatarUrl}; the people who can see the caller reload their scope.
nlohmann::json setMyAvatar(Context& ctx, BlobStore& blobs, const std::string& bytes,
                           const std::string& declaredType, Dropped& dropped);
nlohmann::json removeMyAvatar(Context& ctx, Dropped& dropped);

// Managers only. Posts `group.photo_changed` / `group.photo_removed` and tells the members.
// Answer {avatarUrl, message?}.
nlohmann::json setGroupAvatar(Context& ctx, BlobStore& blobs, const std::string& conversationId,
                              const std::string& bytes, const std::string& declaredType,
                              Dropped& dropped);
nlohmann::json removeGroupAvatar(Context& ctx, const std::string& conversationId, Dropped& dropped);

Content picture(Context& ctx, const std::string& pictureId);

}  // namespace wendro::domain::files
