#pragma once
// The bytes of uploaded files and pictures, kept under DATA/files with names the service
// picks. A write goes to a temporary file first, is flushed to disk and then renamed into
// place, so a crash never leaves a half-written file under a name the database knows.
#include <filesystem>
#include <string>
#include <string_view>

namespace wendro::domain::files {

class BlobStore {
 public:
  // Clears what an interrupted write left in the temporary folder.
  explicit BlobStore(std::filesystem::path root);

  // Stores `bytes` durably; answers the new blob's name ("ab/<uuid>").
  std::string put(std::string_view bytes);
  // The file of a blob name this store made; throws std::invalid_argument for any other shape,
  // so a name can never point outside the store.
  std::filesystem::path path_of(const std::string& name) const;
  // The bytes of a blob (std::runtime_error when it is missing).
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Removes a blob; a missing one is not an error.
  void remove(const std::string& name) noexcept;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace wendro::domain::files
