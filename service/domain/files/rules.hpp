#pragma once
// Pure rules of attachments and pictures: media classes, media types, file names shown to
// people, how a download is presented, picture formats by their first bytes, voice-note levels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::domain::files {

// The class an attachment counts in for storage use.
enum class MediaClass { voice, photo, video, file };
MediaClass classify(std::string_view kind, std::string_view contentType);
// The `breakdown` key of a class: voice, photos, videos, files.
const char* breakdownKey(MediaClass c);

// The media type without parameters, trimmed and lower-cased ("Audio/WebM; codecs=opus" ->
// "audio/webm").
std::string mediaEssence(std::string_view type);
// A media type sent by a client, lower-cased; `fallback` when missing or not of the form
// type/subtype[; name=value]* (it is echoed in a response header later, so nothing else
// gets through).
std::string normaliseMediaType(std::string_view raw,
                               std::string_view fallback = "application/octet-stream");

// The name shown for an uploaded file: its last path segment, without control characters or
// characters that confuse file systems, trimmed, at most 255 bytes (whole characters);
// "archivo" when nothing is left. Invalid UTF-8 bytes are dropped.
std::string cleanFileName(std::string_view name);

// Whether a browser may show the content in place: pictures other than SVG, audio, video and
// PDF. Anything else (HTML, SVG, scripts, unknown) is only ever offered as a download.
bool showsInline(std::string_view contentType);
// The `content-disposition` value: an ASCII fallback name and the exact name in UTF-8.
std::string contentDisposition(bool inlineView, std::string_view name);

// Picture formats accepted for profile and group pictures and previews.
// The format the bytes are, by their signature: image/jpeg, image/png, image/webp, image/gif.
std::optional<std::string> sniffPicture(std::string_view bytes);
bool acceptedPictureType(std::string_view mediaType);

struct PixelSize {
  int64_t width = 0;
  int64_t height = 0;
};
// The pixel size written in a picture's header (JPEG, PNG, GIF, WebP), when readable.
std::optional<PixelSize> pictureSize(std::string_view bytes);

// Voice-note level samples as sent ("0.12,0.50,1.00"): each a number from 0 to 1, at most
// `maxSamples`; nullopt when malformed. An empty text is an empty list.
std::optional<std::vector<double>> parseWaveform(std::string_view text, size_t maxSamples = 1000);

}  // namespace wendro::domain::files
