// Where a download lands: the name the page or the URL gives, made safe for the file system,
// and a unique file reserved for it in the Downloads folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendro {

// First non-empty of: the last component of the suggested destination, the last segment of the
// URL's path (still encoded), "archivo". The nine characters / \ : * ? " < > | and control
// characters become "_", invalid UTF-8 becomes U+FFFD, and "." or ".." never count as a name.
std::string download_file_name(std::string_view suggested_destination, std::string_view url);

struct FileNameParts {
  std::string stem;
  std::string extension;  // with its dot, or empty
};

// Splits at the last dot; a name with no dot or whose only dot leads keeps it all as stem.
FileNameParts split_file_name(std::string_view name);

// The n-th candidate: n = 0 is the name itself, then "stem (n).ext". The stem is shortened on a
// character boundary so the result fits one file-name component (255 bytes).
std::string numbered_file_name(const FileNameParts& parts, int n);

// `preferred` (created when missing) when it can hold files, else the temporary directory.
std::filesystem::path usable_download_directory(const std::string& preferred);

// Creates the first free candidate in `dir` exclusively (so two downloads starting at once
// never share a file) and returns its path; nothing when no candidate can be created.
std::optional<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir,
                                                           std::string_view name);

}  // namespace wendro
