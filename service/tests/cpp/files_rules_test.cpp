/*
 * Unit checks of the pure file rules: storage classes, media type cleanup, file name cleanup,
 * inline display, Content-Disposition, picture sniffing and sizing, and waveform parsing. A
 * BlobStore on a random temp directory is also checked. The helpers below build just enough of
 * each picture header for sniffPicture and pictureSize to find the format and its dimensions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "domain/files/blob_store.hpp"
#include "domain/files/rules.hpp"

using namespace wendro::domain::files;

namespace {

// Each int becomes one char from its low byte, so values from 0 to 255 give raw bytes.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Minimal headers of each picture format with a known size.
std::string png(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1A\n", 8);
  // Writes a chunk length of 13 and the chunk type, then width and height each as four big-endian
  // bytes; 640 becomes 0,0,2,128.
  s += bytes({0, 0, 0, 13}) + "IHDR";
  for (uint32_t v : {w, h})
    s += bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 255),
                static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)});
  return s + bytes({8, 6, 0, 0, 0});
}
// Width and height are written as two little-endian bytes each, so 300 becomes 44,1.
std::string gif(int w, int h) { return "GIF89a" + bytes({w & 255, w >> 8, h & 255, h >> 8, 0}); }
std::string jpeg(int w, int h) {
  // SOI, an APP0 segment of 16 bytes, then SOF0 with height and width.
  return bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + std::string(14, 'j') +
         bytes({0xFF, 0xC0, 0, 17, 8, h >> 8, h & 255, w >> 8, w & 255, 3});
}
std::string webpVp8x(int w, int h) {
  std::string s = "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8X" + bytes({10, 0, 0, 0, 0, 0, 0, 0});
  // Width−1 and height−1 are written little-endian in three bytes, the top one always 0 here. 1920
  // is stored as 1919, giving bytes 127,7,0.
  return s + bytes({(w - 1) & 255, (w - 1) >> 8, 0, (h - 1) & 255, (h - 1) >> 8, 0});
}

}  // namespace

TEST(FilesRules, ClassifiesForStorageUse) {
  struct Case {
    const char* kind;
    const char* type;
    const char* key;
  };
  // A voice kind wins over the media type. Otherwise the type is matched ignoring case and
  // surrounding spaces, and plain audio/mpeg counts as files.
  for (const Case& c : {Case{"voice", "audio/webm;codecs=opus", "voice"},
                        Case{"", "IMAGE/PNG", "photos"}, Case{"", " image/heic ", "photos"},
                        Case{"", "video/mp4", "videos"}, Case{"", "audio/mpeg", "files"},
                        Case{"", "application/pdf", "files"}, Case{"", "", "files"}}) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.type);
    EXPECT_STREQ(breakdownKey(classify(c.kind, c.type)), c.key);
  }
}

TEST(FilesRules, MediaTypesFromClientsAreCheckedBeforeTheyAreEchoed) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Valid types are trimmed and lowercased. Anything malformed, including a line break or a
  // parameter without a value, falls back to application/octet-stream.
  for (const Case& c :
       {Case{"image/PNG", "image/png"},
        Case{" audio/webm; codecs=opus ", "audio/webm; codecs=opus"},
        Case{"text/plain; charset=\"utf-8\"", "text/plain; charset=\"utf-8\""},
        Case{"", "application/octet-stream"}, Case{"png", "application/octet-stream"},
        Case{"text/html\r\nSet-Cookie: a=b", "application/octet-stream"},
        Case{"image/png; x", "application/octet-stream"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normaliseMediaType(c.in), c.out);
  }
  // mediaEssence drops the parameters and lowercases what is left.
  EXPECT_EQ(mediaEssence("Audio/WebM; codecs=opus"), "audio/webm");
}

TEST(FilesRules, FileNamesKeepOnlyWhatPeopleShouldSee) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string long300(300, 'a');
  // Directory parts of either slash style are dropped, tabs, right-to-left override marks and
  // invalid UTF-8 bytes are removed, and outer spaces are trimmed. Names left empty or ".." become
  // "archivo". The limit is 255 bytes, so 254 a's plus the two-byte ñ (256 bytes) lose the whole ñ
  // rather than half of it.
  for (const Case& c : {
           Case{"informe final.pdf", "informe final.pdf"}, Case{"../../etc/passwd", "passwd"},
           Case{"C:\\Users\\ana\\foto.jpg", "foto.jpg"}, Case{"  año\tnuevo.txt  ", "añonuevo.txt"},
           Case{"foto\u202Egpj.exe", "fotogpj.exe"},  // no right-to-left trick
           Case{"bad\xFF\xFEname.txt", "badname.txt"}, Case{"..", "archivo"}, Case{"", "archivo"},
           Case{long300, std::string(255, 'a')},
           Case{std::string(254, 'a') + "ñ", std::string(254, 'a')},  // whole characters only
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanFileName(c.in), c.out);
  }
}

TEST(FilesRules, OnlySafeMediaShowsInPlace) {
  // Common pictures, audio, video and PDF show in place, matched ignoring case and parameters.
  for (const char* t :
       {"image/png", "image/JPEG", "video/mp4", "audio/webm;codecs=opus", "application/pdf"})
    EXPECT_TRUE(showsInline(t)) << t;
  // Markup and script types, plain text, unknown types and the empty type are not shown in place.
  for (const char* t : {"text/html", "image/svg+xml", "application/xhtml+xml", "text/javascript",
                        "application/octet-stream", "text/plain", ""})
    EXPECT_FALSE(showsInline(t)) << t;
}

TEST(FilesRules, ContentDispositionCarriesAnAsciiFallbackAndTheExactName) {
  // The ASCII fallback puts a single '_' for ñ, though it is two bytes, and one for each double
  // quote. filename* percent-encodes the UTF-8 bytes, so ñ becomes %C3%B1 and a space %20.
  EXPECT_EQ(contentDisposition(false, "Año \"2026\".pdf"),
            "attachment; filename=\"A_o _2026_.pdf\"; "
            "filename*=UTF-8''A%C3%B1o%20%222026%22.pdf");
  EXPECT_EQ(contentDisposition(true, "a.png"),
            "inline; filename=\"a.png\"; filename*=UTF-8''a.png");
}

TEST(FilesRules, PicturesAreKnownByTheirFirstBytesAndTheirSizeIsRead) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
    int64_t w, h;
  };
  // Only PNG, GIF, JPEG and WebP are recognised; SVG, HTML and empty input give neither a type nor
  // a size.
  for (const Case& c :
       {Case{png(640, 480), "image/png", 640, 480}, Case{gif(300, 2), "image/gif", 300, 2},
        Case{jpeg(1024, 768), "image/jpeg", 1024, 768},
        Case{webpVp8x(1920, 1080), "image/webp", 1920, 1080},
        Case{"<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt, 0, 0},
        Case{"<html>", std::nullopt, 0, 0}, Case{"", std::nullopt, 0, 0}}) {
    SCOPED_TRACE(c.bytes.substr(0, 6));
    EXPECT_EQ(sniffPicture(c.bytes), c.type);
    const auto size = pictureSize(c.bytes);
    EXPECT_EQ(size.has_value(), c.type.has_value());
    if (size) {
      EXPECT_EQ(size->width, c.w);
      EXPECT_EQ(size->height, c.h);
    }
  }
  // A truncated header names the format but has no size.
  EXPECT_EQ(sniffPicture(png(1, 1).substr(0, 10)), "image/png");
  EXPECT_FALSE(pictureSize(png(1, 1).substr(0, 10)).has_value());
  // acceptedPictureType admits WebP but not HEIC or SVG.
  EXPECT_TRUE(acceptedPictureType("image/webp"));
  EXPECT_FALSE(acceptedPictureType("image/heic"));
  EXPECT_FALSE(acceptedPictureType("image/svg+xml"));
}

TEST(FilesRules, WaveformsAreLevelsFromZeroToOne) {
  // Spaces around values are allowed, and empty input gives an empty list rather than a failure.
  EXPECT_EQ(parseWaveform("0.12,0.50, 1.00,0"), (std::vector<double>{0.12, 0.5, 1.0, 0}));
  EXPECT_EQ(parseWaveform(""), std::vector<double>{});
  // Empty items, values outside 0 to 1, other separators and nan are all rejected.
  for (const char* bad : {"0.1,,0.2", "1.5", "-0.1", "abc", "0.1;0.2", "nan"})
    EXPECT_FALSE(parseWaveform(bad).has_value()) << bad;
  // The second argument caps the count, so three values with a cap of 2 fail.
  EXPECT_FALSE(parseWaveform("0,0,0", 2).has_value());
}

TEST(FilesBlobStore, WritesUnderServiceChosenNamesAndLeavesNoTemporaryFile) {
  std::random_device rd;
  const auto root =
      std::filesystem::temp_directory_path() / ("wendro-blobs-" + std::to_string(rd()));
  {
    BlobStore blobs(root);
    const std::string payload("bytes\0with a zero", 17);
    // put chooses the name itself, and storing the same bytes again gets a different name.
    const std::string name = blobs.put(payload);
    EXPECT_EQ(blobs.read(name), payload);
    EXPECT_TRUE(blobs.exists(name));
    // Names resolve two levels below the root, that is, one subdirectory deep.
    EXPECT_EQ(blobs.path_of(name).parent_path().parent_path(), root);
    // Writes pass through tmp and leave nothing there once put returns.
    EXPECT_TRUE(std::filesystem::is_empty(root / "tmp"));
    EXPECT_NE(blobs.put(payload), name);
    blobs.remove(name);
    EXPECT_FALSE(blobs.exists(name));
    EXPECT_THROW(blobs.read(name), std::runtime_error);
    // path_of rejects names that climb out of the root, the empty name, and a name in a form it
    // does not accept.
    for (const char* bad :
         {"../../etc/passwd", "ab/../../x", "", "zz/00000000-0000-4000-8000-000000000000"})
      EXPECT_THROW(blobs.path_of(bad), std::invalid_argument) << bad;
  }
  {
    // A write cut short by a crash is cleared on the next start; stored blobs stay.
    BlobStore before(root);
    const std::string kept = before.put("kept");
    std::ofstream(root / "tmp" / "cut.part") << "half";
    // Opening a store on the same root clears leftover files in tmp but keeps stored blobs.
    BlobStore after(root);
    EXPECT_FALSE(std::filesystem::exists(root / "tmp" / "cut.part"));
    EXPECT_EQ(after.read(kept), "kept");
  }
  std::filesystem::remove_all(root);
}
