/*
 * Runs the attachment flow end to end against a World plus a BlobStore under its temp directory.
 * Upload stores bytes and a record, and sending a message attaches fresh uploads or forwards
 * visible ones. The content, thumb and storage queries then decide who may read a file or is
 * counted for it. Each test starts from a group conversation created by Ana with Bea and Carl, and
 * checks rights through the error codes the calls fail with.
 */
#include <gtest/gtest.h>

#include "conversation_test_world.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/files/files.hpp"
#include "domain/messages/messages.hpp"

using namespace wendro;
using namespace wendro::domain;
using convtest::failureCode;
using convtest::World;
using nlohmann::json;

namespace {

// The explicit length keeps the embedded zero bytes that a plain literal would cut off. setThumb
// accepts these bytes where it refuses "<svg/>".
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0", 29);

// SetUp runs after World's constructor, so the shared workspace and its members already exist when
// the group is created.
struct Files : ::testing::Test {
  World w;
  std::unique_ptr<files::BlobStore> blobs;
  std::string group;  // Ana (admin), Bea and Carl in the shared workspace

  void SetUp() override {
    blobs = std::make_unique<files::BlobStore>(w.dir / "files");
    group = w.as(w.ana, [&](Context& c) {
      return conversations::createInWorkspace(
          c, w.shared, {"Obra", "group", std::nullopt, {w.bea, w.carl}})["id"];
    });
  }
  // Uploads `size` bytes of 'x' named "f" into the group unless another conversation is given, and
  // returns the new attachment id.
  std::string up(const std::string& who, const std::string& type, size_t size,
                 const std::string& conv = "", bool voice = false) {
    files::Upload in;
    in.name = "f";
    in.contentType = type;
    in.voice = voice;
    return w.as(who, [&](Context& c) {
      return files::upload(c, *blobs, conv.empty() ? group : conv, in, std::string(size, 'x'));
    })["attachment"]["id"];
  }
  json send(const std::string& who, std::vector<std::string> ids, std::vector<std::string> fwd = {},
            bool viewOnce = false, const std::string& conv = "") {
    messages::SendInput in;
    in.message.clientMessageId = new_uuid();
    in.message.viewOnce = viewOnce;
    in.attachmentIds = std::move(ids);
    in.forwardAttachmentIds = std::move(fwd);
    return w.as(who, [&](Context& c) {
      return messages::send(c, conv.empty() ? group : conv, in);
    })["message"];
  }
  std::string fetch(const std::string& who, const std::string& id) {
    // Returns "" when the content call succeeds, otherwise the domain error code.
    return failureCode([&] { w.as(who, [&](Context& c) { files::content(c, id); }); });
  }
  // The path of the `bad_request` a send fails with ("" when it succeeds).
  std::string refusedPath(const std::string& who, std::vector<std::string> ids,
                          std::vector<std::string> fwd, const std::string& conv = "") {
    try {
      send(who, std::move(ids), std::move(fwd), false, conv);
    } catch (const Error& e) {
      // A refusal must be a bad_request whose first detail is unknown_attachment. The returned
      // path names the offending list and index.
      EXPECT_EQ(e.code(), "bad_request");
      EXPECT_EQ(e.details()[0]["message"], "unknown_attachment");
      return e.details()[0]["path"];
    }
    return "";
  }
};

}  // namespace

TEST_F(Files, WhoMayFetchFollowsTheMessagesThatCarryIt) {
  const std::string id = up(w.bea, "application/pdf", 10);
  // Before sending: only the uploader.
  EXPECT_EQ(fetch(w.bea, id), "");
  // An unsent upload is hidden even from the group's admin.
  EXPECT_EQ(fetch(w.ana, id), "not_found");
  const json m = send(w.bea, {id});
  ASSERT_EQ(m["attachments"].size(), 1u);
  EXPECT_EQ(m["attachments"][0]["url"], "/api/v1/attachments/" + id + "/content");
  // After: every member, nobody else; a member who joined later without the history neither.
  w.as(w.ana, [&](Context& c) { conversations::addMembers(c, group, {w.gus}, "now"); });
  struct Case {
    std::string who, code;
  };
  for (const Case& c :
       {Case{w.ana, ""}, Case{w.carl, ""}, Case{w.bea, ""}, Case{w.gus, "not_found"},
        Case{w.eve, "not_found"}, Case{w.dan, "not_found"}})
    EXPECT_EQ(fetch(c.who, id), c.code) << c.who;
  // A deleted message no longer hands it out; the uploader keeps their own file.
  w.as(w.bea, [&](Context& c) { messages::remove(c, m["id"]); });
  EXPECT_EQ(fetch(w.ana, id), "not_found");
  EXPECT_EQ(fetch(w.bea, id), "");
}

TEST_F(Files, ViewOnceAttachmentsReachOnlyTheAuthorAndWhoOpenedThem) {
  const std::string id = up(w.bea, "image/png", 5);
  const json m = send(w.bea, {id}, {}, true);
  // The sent message lists no attachments until it is opened.
  EXPECT_TRUE(m["attachments"].empty());
  EXPECT_EQ(fetch(w.ana, id), "not_found");
  const json opened = w.as(w.ana, [&](Context& c) { return messages::openViewOnce(c, m["id"]); });
  EXPECT_EQ(opened["attachments"][0]["id"], id);
  EXPECT_EQ(fetch(w.ana, id), "");
  // Opening grants access to the opener only, so carl, also a member, still gets not_found.
  EXPECT_EQ(fetch(w.carl, id), "not_found");
  EXPECT_EQ(fetch(w.bea, id), "");
  // Never sent on again.
  EXPECT_EQ(refusedPath(w.ana, {}, {id}), "forwardAttachmentIds.0");
}

TEST_F(Files, SendingTakesOnlyOwnFreshUploadsAndVisibleAttachments) {
  const std::string direct =
      w.as(w.bea, [&](Context& c) { return conversations::openDirect(c, w.ana)["id"]; });
  const std::string mine = up(w.bea, "text/plain", 3);
  const std::string carls = up(w.carl, "text/plain", 3);
  const std::string elsewhere = up(w.bea, "text/plain", 3, direct);
  const std::string sent = up(w.bea, "text/plain", 4);
  send(w.bea, {sent});
  const std::string carlsDirect =
      w.as(w.carl, [&](Context& c) { return conversations::openDirect(c, w.dan)["id"]; });
  const std::string hidden = up(w.carl, "text/plain", 3, carlsDirect);
  send(w.carl, {hidden}, {}, false, carlsDirect);
  struct Case {
    std::vector<std::string> ids, fwd;
    std::string path;
  };
  // In order: Carl's upload is not Bea's; `elsewhere` belongs to the direct conversation; `sent`
  // is already on a message; and a repeated id fails at its second position. Forwarding needs a
  // message Bea can see, so Carl's unsent upload, his file in the Carl–Dan conversation and an
  // unknown id all fail.
  for (const Case& c :
       {Case{{carls}, {}, "attachmentIds.0"}, Case{{mine, elsewhere}, {}, "attachmentIds.1"},
        Case{{sent}, {}, "attachmentIds.0"}, Case{{mine, mine}, {}, "attachmentIds.1"},
        Case{{}, {carls}, "forwardAttachmentIds.0"}, Case{{}, {hidden}, "forwardAttachmentIds.0"},
        Case{{}, {new_uuid()}, "forwardAttachmentIds.0"}})
    EXPECT_EQ(refusedPath(w.bea, c.ids, c.fwd), c.path) << c.path;
  // Nothing of the refused sends stuck: the fresh upload still goes out once.
  EXPECT_EQ(send(w.bea, {mine}, {sent})["attachments"].size(), 2u);
  // Forwarding into another conversation reuses the record and its bytes.
  const json fwd = send(w.ana, {}, {sent}, false, direct);
  // The forward keeps the original attachment id rather than creating a new record.
  EXPECT_EQ(fwd["attachments"][0]["id"], sent);
  EXPECT_EQ(fetch(w.ana, sent), "");
}

TEST_F(Files, StorageCountsEachUploadOnceByClass) {
  up(w.bea, "image/png", 100);
  up(w.bea, "video/mp4", 1000);
  up(w.bea, "audio/webm", 10, "", true);
  const std::string doc = up(w.bea, "application/pdf", 7);
  send(w.bea, {doc});
  const std::string direct =
      w.as(w.ana, [&](Context& c) { return conversations::openDirect(c, w.carl)["id"]; });
  send(w.ana, {}, {doc}, false, direct);  // a forwarded copy is not stored again
  // Bea's uploads sum to 100+1000+10+7=1117, split by class. The voice flag puts the audio/webm
  // upload under voice.
  EXPECT_EQ(
      w.as(w.bea, [&](Context& c) { return files::myStorage(c); }),
      json({{"totalBytes", 1117},
            {"breakdown", {{"photos", 100}, {"videos", 1000}, {"voice", 10}, {"files", 7}}}}));
  // Ana forwarded a file but uploaded nothing, so her total is 0.
  EXPECT_EQ(w.as(w.ana, [&](Context& c) { return files::myStorage(c); })["totalBytes"], 0);
  // The organization total is Bea's 1117 bytes, and people counts both Alba members.
  EXPECT_EQ(w.as(w.ana, [&](Context& c) { return files::orgStorage(c, w.orgA); }),
            json({{"totalBytes", 1117}, {"people", 2}}));
  // bea, a plain member of orgA, is refused. carl, outside it, gets not_found.
  EXPECT_EQ(failureCode([&] { w.as(w.bea, [&](Context& c) { files::orgStorage(c, w.orgA); }); }),
            "forbidden");
  EXPECT_EQ(failureCode([&] { w.as(w.carl, [&](Context& c) { files::orgStorage(c, w.orgA); }); }),
            "not_found");
}

TEST_F(Files, APreviewSetAfterSendingReachesTheMessage) {
  const std::string id = up(w.bea, "video/mp4", 50);
  const json m = send(w.bea, {id});
  // No preview exists yet when the message is sent.
  EXPECT_TRUE(m["attachments"][0]["thumbUrl"].is_null());
  files::Dropped dropped;
  EXPECT_EQ(failureCode([&] {
              // ana, who did not upload the video, is refused.
              w.as(w.ana, [&](Context& c) { files::setThumb(c, *blobs, id, kPng, dropped); });
            }),
            "forbidden");
  EXPECT_EQ(failureCode([&] {
              // An SVG body is refused as bad_request.
              w.as(w.bea, [&](Context& c) { files::setThumb(c, *blobs, id, "<svg/>", dropped); });
            }),
            "bad_request");
  // Cleared so that the only conv.event counted is the one the preview raises.
  w.notifier.sent.clear();
  w.as(w.bea, [&](Context& c) { files::setThumb(c, *blobs, id, kPng, dropped); });
  EXPECT_TRUE(dropped.empty());  // the first preview replaces nothing
  const auto events = w.notifier.of("conv.event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["type"], "message.updated");
  EXPECT_EQ(events[0].payload["message"]["attachments"][0]["thumbUrl"],
            "/api/v1/attachments/" + id + "/thumb");
  // Another group member, carl, can read the preview, which comes back as image/png with the
  // stored bytes.
  const auto t = w.as(w.carl, [&](Context& c) { return files::thumb(c, id); });
  EXPECT_EQ(blobs->read(t.blob), kPng);
  EXPECT_EQ(t.contentType, "image/png");
}

TEST_F(Files, TheConversationListTalliesAttachmentsWhateverTheirRecordLeavesNull) {
  // messages::insert skips upload and send, so the attachment records can carry a null kind and a
  // null name.
  w.system([&](Context& c) {
    messages::NewMessage m;
    m.attachments = json::array(
        {{{"id", new_uuid()}, {"kind", nullptr}, {"name", "a.png"}, {"contentType", "image/png"}},
         {{"id", new_uuid()}, {"kind", "voice"}, {"name", nullptr}, {"durationMs", 900}}});
    messages::insert(c, group, w.bea, m);
  });
  const json summary =
      w.as(w.ana, [&](Context& c) { return conversations::summary(c, group, w.ana); });
  // The null-kind image still counts as an image by its content type. firstName is a.png, the one
  // attachment with a name, and the voice note adds its 900 ms.
  EXPECT_EQ(summary["lastHumanPreview"]["attachments"], json({{"count", 2},
                                                              {"images", 1},
                                                              {"videos", 0},
                                                              {"files", 0},
                                                              {"firstName", "a.png"},
                                                              {"voices", 1},
                                                              {"voiceDurationMs", 900}}));
}
