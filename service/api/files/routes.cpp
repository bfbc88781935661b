/*
 * Turns HTTP requests into file operations: uploads, byte-range downloads, signed public media
 * links, thumbnails, profile and group pictures, and storage totals. One BlobStore under the data
 * directory's "files" folder is shared by every handler. For uploads, the route's prepare hook
 * writes the body to the store before the handler runs, and withStoredBlob passes that blob id to
 * df::upload and deletes it if anything throws. Downloads go through serve, which maps an
 * unreadable blob to not_found and adds range, disposition and caching headers. Picture changes
 * report replaced blobs in a Dropped list that droppingAfterCommit deletes in the response's then
 * step.
 */
#include "api/files/routes.hpp"

#include <charconv>
#include <memory>

#include "api/validate.hpp"
#include "domain/common/ids.hpp"
#include "domain/files/files.hpp"
#include "domain/files/pictures.hpp"
#include "domain/files/rules.hpp"

namespace wendro::api::files {

namespace df = domain::files;
using nlohmann::json;

namespace {

// A whole non-negative number in a header, within [min, max]; absent when the header is.
std::optional<int64_t> headerInteger(const Request& req, const std::string& name, int64_t min,
                                     int64_t max, Issues& issues) {
  // An absent or empty header yields nullopt with no issue; text that from_chars cannot read
  // completely, or a value outside the bounds, records an issue under the header's name. Example:
  // "x-width: 0" parses to 0, fails min 1 and returns nullopt with an issue; "12px" stops at 'p'
  // and fails the end check.
  const std::string text = req.header(name);
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    issues.add(name, "Debe ser un número entero entre " + std::to_string(min) + " y " +
                         std::to_string(max));
    return std::nullopt;
  }
  return v;
}

df::Upload readUpload(const Request& req) {
  Issues issues;
  df::Upload in;
  // A badly encoded x-file-name is recorded as an issue rather than thrown here, leaving the name
  // empty.
  if (const std::string raw = req.header("x-file-name"); !raw.empty()) {
    if (auto decoded = url_decode(raw, false))
      in.name = *decoded;
    else
      issues.add("x-file-name", "Nombre de archivo mal codificado");
  }
  in.contentType = df::normaliseMediaType(req.header("x-file-type"));
  // These flags are true only for the exact value "1"; "true" or "yes" count as false.
  in.voice = req.header("x-voice-note") == "1";
  in.aiConsent = req.header("x-ai-consent") == "1";
  // Duration accepts 0 up to 86,400,000 ms, which is 24 hours; width and height accept 1 to
  // 100000.
  in.durationMs = headerInteger(req, "x-duration-ms", 0, 24LL * 3600 * 1000, issues);
  in.width = headerInteger(req, "x-width", 1, 100000, issues);
  in.height = headerInteger(req, "x-height", 1, 100000, issues);
  if (const std::string wave = req.header("x-waveform"); !wave.empty()) {
    in.waveform = df::parseWaveform(wave);
    if (!in.waveform) issues.add("x-waveform", "Niveles no válidos");
  }
  // Throws once with every collected header issue, so the client sees all bad headers in one
  // answer.
  issues.throw_if_any();
  return in;
}

// Stored bytes as a response. Content that a browser could run (HTML, SVG, scripts) is only
// ever offered as a download, never sniffed, and sandboxed if opened anyway.
// One byte range ("bytes=a-b", "bytes=a-"), as players ask when seeking; nullopt for anything
// else, which is answered whole.
std::optional<std::pair<size_t, size_t>> byteRange(const std::string& header) {
  // Only a header starting with "bytes=" is read. A dash at position 0 (the suffix form
  // "bytes=-500"), a missing dash or a comma (several ranges) all return nullopt, so the whole
  // body is sent.
  if (header.rfind("bytes=", 0) != 0) return std::nullopt;
  const std::string spec = header.substr(6);
  const size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos)
    return std::nullopt;
  // last defaults to SIZE_MAX for an open range: "bytes=100-" gives (100, SIZE_MAX), which serve
  // later clamps to the blob size.
  size_t first = 0, last = SIZE_MAX;
  // The start must fill exactly the text before the dash, so "bytes=1x-5" is rejected.
  auto [e1, c1] = std::from_chars(spec.data(), spec.data() + dash, first);
  if (c1 != std::errc() || e1 != spec.data() + dash) return std::nullopt;
  if (dash + 1 < spec.size()) {
    auto [e2, c2] = std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
    // An end before the start, as in "bytes=9-3", also falls back to a whole answer.
    if (c2 != std::errc() || e2 != spec.data() + spec.size() || last < first) return std::nullopt;
  }
  return std::make_pair(first, last);
}

Response serve(const df::BlobStore& blobs, const df::Content& c, bool immutable,
               const std::string& range = "", std::optional<bool> forceDownload = std::nullopt) {
  Response r;
  try {
    // A read failure in the store is reported as not_found rather than as an internal error.
    r.raw = blobs.read(c.blob);
  } catch (const std::runtime_error&) {
    throw domain::not_found();
  }
  r.content_type = c.contentType;
  const size_t size = r.raw->size();
  if (auto want = byteRange(range)) {
    // A start at or past the end gets 416 with an empty body and only a Content-Range naming the
    // size; this also covers an empty blob, so size - 1 below never underflows.
    if (want->first >= size) {
      r.status = 416;
      r.raw = std::string();
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    // Example: a 1000-byte blob and "bytes=900-" clamp SIZE_MAX to 999, so 100 bytes are sent as
    // 206 with "bytes 900-999/1000".
    const size_t last = std::min(want->second, size - 1);
    r.status = 206;
    r.raw = r.raw->substr(want->first, last - want->first + 1);
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(want->first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
  }
  // An explicit forceDownload decides inline versus attachment, but the disposition is inline only
  // when showsInline also accepts the type, so no caller can force inline a type that showsInline
  // rejects.
  const bool inlineView = forceDownload ? !*forceDownload : df::showsInline(c.contentType);
  r.headers.insert(r.headers.end(),
                   {{"Accept-Ranges", "bytes"},
                    {"Content-Disposition",
                     df::contentDisposition(inlineView && df::showsInline(c.contentType), c.name)},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Content-Security-Policy", "sandbox"},
                    {"Cache-Control",
                     immutable ? "private, max-age=31536000, immutable" : "private, no-cache"}});
  return r;
}

// The answer, and once the change has committed, the blobs it stopped using are removed.
Response droppingAfterCommit(const std::shared_ptr<df::BlobStore>& blobs, json body,
                             df::Dropped dropped) {
  // With nothing dropped there is no follow-up step. Otherwise the answer is copied before then is
  // set, so the captured copy has no then of its own and the closure returns it unchanged after
  // removing each blob; the captured shared_ptr keeps the store alive for that step.
  Response r = Response::ok(std::move(body));
  if (dropped.empty()) return r;
  const Response answer = r;
  r.then = [blobs, dropped = std::move(dropped), answer] {
    for (const auto& b : dropped) blobs->remove(b);
    return answer;
  };
  return r;
}

// A raw body capped at max bytes.
RouteOptions rawBody(size_t max) {
  RouteOptions o;
  o.body = BodyKind::raw;
  o.max_body = max;
  return o;
}

// Uploads are written to disk before the request's transaction, for signed-in callers only, so
// a large file does not hold the database while it is flushed.
RouteOptions uploadBody(size_t max, std::shared_ptr<df::BlobStore> blobs) {
  RouteOptions o = rawBody(max);
  // Only requests with a caller get a blob; the others reach the handler without prepared["blob"],
  // and withStoredBlob then passes nullopt.
  o.prepare = [blobs](Request& req) {
    if (req.caller) req.prepared["blob"] = blobs->put(req.raw_body);
  };
  return o;
}

// Runs `store` with the blob written beforehand; a refused upload removes it again.
template <class Fn>
Response withStoredBlob(Request& req, df::BlobStore& blobs, Fn&& store) {
  std::optional<std::string> blob;
  // The blob id is present only when uploadBody's prepare step wrote one.
  if (req.prepared.contains("blob")) blob = req.prepared["blob"].get<std::string>();
  try {
    return store(blob);
  } catch (...) {
    // Any exception, including header issues thrown by readUpload inside store, deletes the
    // already written blob before rethrowing.
    if (blob) blobs.remove(*blob);
    throw;
  }
}

}  // namespace

void register_routes(Router& router, domain::Services& services) {
  // One store shared by every handler below, kept alive by each lambda's copy of the pointer.
  auto blobs = std::make_shared<df::BlobStore>(services.settings.data_dir / "files");

  auto upload = [blobs](Request& req, domain::Context& ctx) {
    return withStoredBlob(req, *blobs, [&](const std::optional<std::string>& blob) {
      const std::string id = path_uuid(req, "conversationId");
      const df::Upload in = readUpload(req);
      return Response::ok(df::upload(ctx, *blobs, id, in, req.raw_body, nullptr, blob), 201);
    });
  };
  // The same handler serves both upload routes; only the body cap differs, small for attachments
  // and large for files.
  router.post("/conversations/{conversationId}/attachments", upload,
              uploadBody(df::kSmallUploadBytes, blobs));
  router.post("/conversations/{conversationId}/files", upload,
              uploadBody(df::kLargeUploadBytes, blobs));
  // A video prepared on the device: its type is the request's own content type.
  router.post(
      "/conversations/{conversationId}/videos",
      [blobs](Request& req, domain::Context& ctx) {
        return withStoredBlob(req, *blobs, [&](const std::optional<std::string>& blob) {
          const std::string id = path_uuid(req, "conversationId");
          df::Upload in = readUpload(req);
          // A video is never stored as a voice note, whatever x-voice-note says.
          in.voice = false;
          // The request's content-type header replaces x-file-type, with video/mp4 as the default;
          // any type that classify does not count as video is stored as video/mp4 too.
          in.contentType = df::normaliseMediaType(req.header("content-type"), "video/mp4");
          if (df::classify("", in.contentType) != df::MediaClass::video)
            in.contentType = "video/mp4";
          return Response::ok(df::upload(ctx, *blobs, id, in, req.raw_body, nullptr, blob), 201);
        });
      },
      uploadBody(df::kLargeUploadBytes, blobs));

  router.get("/attachments/{attachmentId}/content", [blobs](Request& req, domain::Context& ctx) {
    // Attachment content is served as immutable and honours a Range header.
    return serve(*blobs, df::content(ctx, path_uuid(req, "attachmentId")), true,
                 req.header("range"));
  });
  router.get("/attachments/{attachmentId}/play", [](Request& req, domain::Context& ctx) {
    // A download query of exactly "1" asks for a link that downloads instead of playing.
    return Response::ok(
        df::playLink(ctx, path_uuid(req, "attachmentId"), req.query_value("download") == "1"));
  });
  RouteOptions publicGet;
  publicGet.access = Access::public_;
  // A public route: no signed-in caller, so df::playContent works from the user id, expiry, mode
  // and mac given in the path.
  router.get(
      "/media/{attachmentId}/{userId}/{expires}/{mode}/{mac}",
      [blobs](Request& req, domain::Context& ctx) {
        const std::string& mode = req.param("mode");
        const df::Content c =
            df::playContent(ctx, path_uuid(req, "attachmentId"), req.param("userId"),
                            req.param("expires"), mode, req.param("mac"));
        // Not served as immutable; any mode other than "download" passes false, so the file shows
        // inline when its type allows.
        return serve(*blobs, c, false, req.header("range"), mode == "download");
      },
      publicGet);
  router.get("/attachments/{attachmentId}/thumb", [blobs](Request& req, domain::Context& ctx) {
    // Thumbnails are sent whole, with no range handling, and revalidated on each request.
    return serve(*blobs, df::thumb(ctx, path_uuid(req, "attachmentId")), false);
  });
  router.post(
      "/attachments/{attachmentId}/thumb",
      [blobs](Request& req, domain::Context& ctx) {
        df::Dropped dropped;
        // setThumb fills dropped with the blobs its change replaced, for removal in the response's
        // then step.
        json out = df::setThumb(ctx, *blobs, path_uuid(req, "attachmentId"), req.raw_body, dropped);
        return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
      },
      rawBody(df::kPictureBytes));

  router.get("/pictures/{pictureId}", [blobs](Request& req, domain::Context& ctx) {
    return serve(*blobs, df::picture(ctx, path_uuid(req, "pictureId")), true);
  });
  router.post(
      "/me/avatar",
      [blobs](Request& req, domain::Context& ctx) {
        df::Dropped dropped;
        // The request's own content-type header is passed along with the raw picture bytes.
        json out = df::setMyAvatar(ctx, *blobs, req.raw_body, req.header("content-type"), dropped);
        return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
      },
      rawBody(df::kPictureBytes));
  router.del("/me/avatar", [blobs](Request&, domain::Context& ctx) {
    df::Dropped dropped;
    // Removing an avatar writes nothing to the store; the old blob is deleted only through
    // dropped.
    json out = df::removeMyAvatar(ctx, dropped);
    return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
  });
  router.post(
      "/conversations/{conversationId}/avatar",
      [blobs](Request& req, domain::Context& ctx) {
        df::Dropped dropped;
        json out = df::setGroupAvatar(ctx, *blobs, path_uuid(req, "conversationId"), req.raw_body,
                                      req.header("content-type"), dropped);
        return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
      },
      rawBody(df::kPictureBytes));
  router.del("/conversations/{conversationId}/avatar", [blobs](Request& req, domain::Context& ctx) {
    df::Dropped dropped;
    json out = df::removeGroupAvatar(ctx, path_uuid(req, "conversationId"), dropped);
    return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
  });

  // Storage totals for the caller, and below for an organization given by id.
  router.get("/me/storage",
             [](Request&, domain::Context& ctx) { return Response::ok(df::myStorage(ctx)); });
  router.get("/organizations/{orgId}/storage", [](Request& req, domain::Context& ctx) {
    return Response::ok(df::orgStorage(ctx, path_uuid(req, "orgId")));
  });
}

}  // namespace wendro::api::files
