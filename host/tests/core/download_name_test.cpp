/*
 * Tests the download naming chain. download_file_name picks a name from the suggested name, or
 * else from the URL's last path segment, and cleans it. split_file_name and numbered_file_name
 * build " (n)" variants within 255 bytes. reserve_download_path creates the first free numbered
 * file in a folder, and usable_download_directory chooses the folder to save into. The reservation
 * tests work on the real filesystem inside a fresh per-test temp folder.
 */
#include "core/download_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

namespace wendro {
namespace {

namespace fs = std::filesystem;

// Input pair for download_file_name and the exact name it must return.
struct NameCase {
  std::string suggested;
  std::string url;
  std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.suggested) << " " << testing::PrintToString(c.url);
}

class DownloadFileNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DownloadFileNameTest, ChoosesAndCleansTheName) {
  EXPECT_EQ(download_file_name(GetParam().suggested, GetParam().url), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFileNameTest,
    testing::Values(NameCase{"/tmp/x/Informe: final?.pdf", "blob:app://localhost/1",
                             "Informe_ final_.pdf"},
                    NameCase{"Informe: final?.pdf", "", "Informe_ final_.pdf"},
                    NameCase{"a\\b:c*d?e\"f<g>h|i", "", "a_b_c_d_e_f_g_h_i"},
                    NameCase{"", "https://files.example/files/a%20b", "a%20b"},
                    NameCase{"", "https://files.example/files/", "archivo"},
                    NameCase{"", "blob:app://localhost/3f2a", "archivo"},
                    NameCase{"", "data:text/plain,hola", "archivo"}, NameCase{"", "", "archivo"},
                    NameCase{"dir/", "https://x.example/r.txt", "r.txt"},
                    NameCase{"/..", "https://x.example/a/..", "archivo"},
                    NameCase{"..", "https://x.example/ok.txt", "ok.txt"},
                    NameCase{"...", "", "..."}, NameCase{".bashrc", "", ".bashrc"},
                    NameCase{"tab\there\nnew\x7F.txt", "", "tab_here_new_.txt"},
                    NameCase{"caf\xC3\xA9.txt", "", "caf\xC3\xA9.txt"},
                    NameCase{"bad\xFF\xC3.txt", "", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
                    NameCase{"over\xC0\xAFlong", "", "over\xEF\xBF\xBD\xEF\xBF\xBDlong"}));

// The extension runs from the last dot to the end. A leading dot belongs to the stem, and a
// trailing dot is an extension of its own. A 41-character tail after the dot is not treated as an
// extension at all.
TEST(SplitFileNameTest, StemAndExtension) {
  struct Case {
    std::string name, stem, ext;
  };
  const Case cases[] = {{"a.pdf", "a", ".pdf"},
                        {"a.tar.gz", "a.tar", ".gz"},
                        {".bashrc", ".bashrc", ""},
                        {"noext", "noext", ""},
                        {"trailing.", "trailing", "."},
                        {"a." + std::string(40, 'x'), "a." + std::string(40, 'x'), ""}};
  for (const auto& c : cases) {
    auto parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.ext) << c.name;
  }
}

TEST(NumberedFileNameTest, SuffixesAndLengthLimit) {
  // Number 0 adds no suffix; any other number goes between stem and extension as " (n)".
  EXPECT_EQ(numbered_file_name({"Informe_ final_", ".pdf"}, 0), "Informe_ final_.pdf");
  EXPECT_EQ(numbered_file_name({"Informe_ final_", ".pdf"}, 1), "Informe_ final_ (1).pdf");
  EXPECT_EQ(numbered_file_name({".bashrc", ""}, 2), ".bashrc (2)");

  // 300 two-byte characters: cut to fit 255 bytes without splitting a character.
  std::string long_stem;
  for (int i = 0; i < 300; ++i) {
    long_stem += "\xC3\xA9";
  }
  // For suffixes of 0, 3 and 6 characters the result stays within 250 to 255 bytes and still ends
  // in the suffix and ".pdf", so only the stem is shortened.
  for (int n : {0, 7, 1234}) {
    std::string name = numbered_file_name({long_stem, ".pdf"}, n);
    EXPECT_LE(name.size(), 255u);
    EXPECT_GE(name.size(), 250u);
    EXPECT_TRUE(name.ends_with(n == 0 ? ".pdf" : " (" + std::to_string(n) + ").pdf"));
    // download_file_name replaces invalid UTF-8, so getting the name back unchanged shows the cut
    // landed on a character boundary.
    EXPECT_EQ(download_file_name(name, ""), name) << "still valid UTF-8";
  }
}

class ReserveDownloadTest : public testing::Test {
 protected:
  // Each test gets a folder named by process id and test name, wiped and recreated, so it starts
  // empty.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("wendro-dl-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReserveDownloadTest, TakesTheFirstFreeNameAndSkipsDirectoriesAndLinks) {
  // Reserving creates the file, so the second call with the same name finds it taken and moves on
  // to (1).
  auto first = reserve_download_path(dir_, "Informe_ final_.pdf");
  auto second = reserve_download_path(dir_, "Informe_ final_.pdf");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir_ / "Informe_ final_.pdf");
  EXPECT_EQ(*second, dir_ / "Informe_ final_ (1).pdf");
  EXPECT_TRUE(fs::is_regular_file(*second));

  // A directory on the base name and a dangling symlink on (1) both count as taken, so the next
  // free name is (2). The link is not followed, so its target is never created.
  fs::create_directory(dir_ / "r.txt");
  fs::create_symlink(dir_ / "missing-target", dir_ / "r (1).txt");
  auto third = reserve_download_path(dir_, "r.txt");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, dir_ / "r (2).txt");
  EXPECT_FALSE(fs::exists(dir_ / "missing-target")) << "a dangling link is never followed";
}

// Whatever download_file_name makes of each raw name, the reserved file must be a regular file
// directly inside dir_.
TEST_F(ReserveDownloadTest, HostileNamesStayInsideTheFolder) {
  const std::string hostile[] = {
      "../../etc/passwd",          "..",      "/", "a/../../b", std::string(5000, 'x'),
      std::string("nul\0byte", 8), "\x01\x02"};
  for (const auto& raw : hostile) {
    std::string name = download_file_name(raw, "https://x.example/../../y");
    auto path = reserve_download_path(dir_, name);
    ASSERT_TRUE(path) << raw;
    EXPECT_EQ(path->parent_path(), dir_) << raw;
    EXPECT_TRUE(fs::is_regular_file(*path)) << raw;
  }
}

// 16 threads ask for the same name at once, and each must come back with a path no other thread
// got.
TEST_F(ReserveDownloadTest, SimultaneousReservationsNeverShareAFile) {
  std::vector<std::optional<fs::path>> got(16);
  std::vector<std::thread> threads;
  threads.reserve(got.size());
  for (auto& slot : got) {
    threads.emplace_back([&] { slot = reserve_download_path(dir_, "same.bin"); });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::set<fs::path> unique;
  for (const auto& p : got) {
    ASSERT_TRUE(p);
    unique.insert(*p);
  }
  EXPECT_EQ(unique.size(), got.size());
}

TEST_F(ReserveDownloadTest, UnwritableFolderGivesNothing) {
  // A missing folder is not created here; the reservation just yields an empty optional.
  EXPECT_FALSE(reserve_download_path(dir_ / "does-not-exist", "a.txt"));
}

// A missing Downloads folder under an existing parent gets created. The temp directory is used
// instead when a path part is a regular file, the path is empty, or the path is relative.
TEST_F(ReserveDownloadTest, DownloadsFolderIsMadeOrTheTemporaryDirectoryServes) {
  EXPECT_EQ(usable_download_directory((dir_ / "Downloads").string()), dir_ / "Downloads");
  EXPECT_TRUE(fs::is_directory(dir_ / "Downloads"));
  std::ofstream(dir_ / "file-home") << "x";
  EXPECT_EQ(usable_download_directory((dir_ / "file-home" / "Downloads").string()),
            fs::temp_directory_path());
  EXPECT_EQ(usable_download_directory(""), fs::temp_directory_path());
  EXPECT_EQ(usable_download_directory("relative/Downloads"), fs::temp_directory_path());
}

}  // namespace
}  // namespace wendro
