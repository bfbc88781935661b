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

std::string pathId(const Request& req, const char* name) {
  const std::string& id = req.param(name);
  if (!domain::is_uuid(id)) throw domain::not_found();
  return id;
}

// A whole non-negative number in a header, within [min, max]; absent when the header is.
std::optional<int64_t> headerInteger(const Request& req, const std::string& name, int64_t min,
                                     int64_t max, Issues& issues) {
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
  if (const std::string raw = req.header("x-file-name"); !raw.empty()) {
    if (auto decoded = url_decode(raw, false))
      in.name = *decoded;
    else
      issues.add("x-file-name", "Nombre de archivo mal codificado");
  }
  in.contentType = df::normaliseMediaType(req.header("x-file-type"));
  in.voice = req.header("x-voice-note") == "1";
  in.aiConsent = req.header("x-ai-consent") == "1";
  in.durationMs = headerInteger(req, "x-duration-ms", 0, 24LL * 3600 * 1000, issues);
  in.width = headerInteger(req, "x-width", 1, 100000, issues);
  in.height = headerInteger(req, "x-height", 1, 100000, issues);
  if (const std::string wave = req.header("x-waveform"); !wave.empty()) {
    in.waveform = df::parseWaveform(wave);
    if (!in.waveform) issues.add("x-waveform", "Niveles no válidos");
  }
  issues.throw_if_any();
  return in;
}

// Stored bytes as a response. Content that a browser could run (HTML, SVG, scripts) is only
// ever offered as a download, never sniffed, and sandboxed if opened anyway.
Response serve(const df::BlobStore& blobs, const df::Content& c, bool immutable) {
  Response r;
  try {
    r.raw = blobs.read(c.blob);
  } catch (const std::runtime_error&) {
    throw domain::not_found();
  }
  r.content_type = c.contentType;
  r.headers = {
      {"Content-Disposition", df::contentDisposition(df::showsInline(c.contentType), c.name)},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "sandbox"},
      {"Cache-Control", immutable ? "private, max-age=31536000, immutable" : "private, no-cache"}};
  return r;
}

// The answer, and once the change has committed, the blobs it stopped using are removed.
Response droppingAfterCommit(const std::shared_ptr<df::BlobStore>& blobs, json body,
                             df::Dropped dropped) {
  Response r = Response::ok(std::move(body));
  if (dropped.empty()) return r;
  const Response answer = r;
  r.then = [blobs, dropped = std::move(dropped), answer] {
    for (const auto& b : dropped) blobs->remove(b);
    return answer;
  };
  return r;
}

RouteOptions rawBody(size_t max) {
  RouteOptions o;
  o.body = BodyKind::raw;
  o.max_body = max;
  return o;
}

}  // namespace

void register_routes(Router& router, domain::Services& services) {
  auto blobs = std::make_shared<df::BlobStore>(services.settings.data_dir / "files");

  auto upload = [blobs](Request& req, domain::Context& ctx) {
    const std::string id = pathId(req, "conversationId");
    const df::Upload in = readUpload(req);
    return Response::ok(df::upload(ctx, *blobs, id, in, req.raw_body), 201);
  };
  router.post("/conversations/{conversationId}/attachments", upload,
              rawBody(df::kSmallUploadBytes));
  router.post("/conversations/{conversationId}/files", upload, rawBody(df::kLargeUploadBytes));
  // A video prepared on the device: its type is the request's own content type.
  router.post(
      "/conversations/{conversationId}/videos",
      [blobs](Request& req, domain::Context& ctx) {
        const std::string id = pathId(req, "conversationId");
        df::Upload in = readUpload(req);
        in.voice = false;
        in.contentType = df::normaliseMediaType(req.header("content-type"), "video/mp4");
        if (df::classify("", in.contentType) != df::MediaClass::video) in.contentType = "video/mp4";
        return Response::ok(df::upload(ctx, *blobs, id, in, req.raw_body), 201);
      },
      rawBody(df::kLargeUploadBytes));

  router.get("/attachments/{attachmentId}/content", [blobs](Request& req, domain::Context& ctx) {
    return serve(*blobs, df::content(ctx, pathId(req, "attachmentId")), true);
  });
  router.get("/attachments/{attachmentId}/thumb", [blobs](Request& req, domain::Context& ctx) {
    return serve(*blobs, df::thumb(ctx, pathId(req, "attachmentId")), false);
  });
  router.post(
      "/attachments/{attachmentId}/thumb",
      [blobs](Request& req, domain::Context& ctx) {
        df::Dropped dropped;
        json out = df::setThumb(ctx, *blobs, pathId(req, "attachmentId"), req.raw_body, dropped);
        return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
      },
      rawBody(df::kPictureBytes));

  router.get("/pictures/{pictureId}", [blobs](Request& req, domain::Context& ctx) {
    return serve(*blobs, df::picture(ctx, pathId(req, "pictureId")), true);
  });
  router.post(
      "/me/avatar",
      [blobs](Request& req, domain::Context& ctx) {
        df::Dropped dropped;
        json out = df::setMyAvatar(ctx, *blobs, req.raw_body, req.header("content-type"), dropped);
        return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
      },
      rawBody(df::kPictureBytes));
  router.del("/me/avatar", [blobs](Request&, domain::Context& ctx) {
    df::Dropped dropped;
    json out = df::removeMyAvatar(ctx, dropped);
    return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
  });
  router.post(
      "/conversations/{conversationId}/avatar",
      [blobs](Request& req, domain::Context& ctx) {
        df::Dropped dropped;
        json out = df::setGroupAvatar(ctx, *blobs, pathId(req, "conversationId"), req.raw_body,
                                      req.header("content-type"), dropped);
        return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
      },
      rawBody(df::kPictureBytes));
  router.del("/conversations/{conversationId}/avatar", [blobs](Request& req, domain::Context& ctx) {
    df::Dropped dropped;
    json out = df::removeGroupAvatar(ctx, pathId(req, "conversationId"), dropped);
    return droppingAfterCommit(blobs, std::move(out), std::move(dropped));
  });

  router.get("/me/storage",
             [](Request&, domain::Context& ctx) { return Response::ok(df::myStorage(ctx)); });
  router.get("/organizations/{orgId}/storage", [](Request& req, domain::Context& ctx) {
    return Response::ok(df::orgStorage(ctx, pathId(req, "orgId")));
  });
}

}  // namespace wendro::api::files
