/*
 * Stores blobs under root_ by way of a tmp/ folder. put creates a unique .part file, writes it and
 * fsyncs it, renames it into a two-character shard folder, and then fsyncs that folder. path_of is
 * the only route from a name to a file: put, read, exists and remove all pass through it, so each
 * accepts only names shaped the way put makes them. The constructor empties tmp/ before any put.
 */
#include "domain/files/blob_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "domain/common/ids.hpp"

namespace wendro::domain::files {

namespace {

[[noreturn]] void fail(const std::string& what) {
  // Turns the current errno into a std::system_error whose message is `what`.
  throw std::system_error(errno, std::generic_category(), what);
}

void syncPath(const std::filesystem::path& p, int flags) {
  // Opens a path only so that it can be fsynced; put passes O_DIRECTORY to flush a folder's
  // entries.
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) fail("open for sync");
  // The descriptor is closed before the fsync result is checked, so a failed sync does not keep it
  // open.
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) fail("fsync");
}

}  // namespace

BlobStore::BlobStore(std::filesystem::path root) : root_(std::move(root)) {
  // What is still in tmp/ was being written when the service stopped: never renamed into
  // place, so nothing refers to it.
  std::error_code ec;
  // The error_code overloads turn a missing or unlistable tmp/ into a silent no-op instead of a
  // constructor failure.
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "tmp", ec))
    std::filesystem::remove(entry.path(), ec);
}

std::string BlobStore::put(std::string_view bytes) {
  const std::string id = new_uuid();
  // The shard folder is the id's first two characters: an id beginning "ab" becomes "ab/<id>", the
  // shape path_of later requires.
  const std::string name = id.substr(0, 2) + "/" + id;
  const auto tmpDir = root_ / "tmp";
  const auto finalPath = path_of(name);
  std::filesystem::create_directories(tmpDir);
  std::filesystem::create_directories(finalPath.parent_path());
  const auto tmpPath = tmpDir / (id + ".part");

  // O_EXCL refuses an existing file, so a repeated id fails here instead of overwriting; mode 0600
  // limits access to the service's own user.
  const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("create upload file");
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at done; EINTR retries the same
  // call.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmpPath.c_str());
      fail("write upload file");
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name never points at bytes that are not
  // yet on disk.
  if (::fsync(fd) != 0) {
    ::close(fd);
    ::unlink(tmpPath.c_str());
    fail("fsync upload file");
  }
  ::close(fd);
  // On a failed rename the .part file is unlinked, so nothing for this id stays in tmp/.
  if (::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
    ::unlink(tmpPath.c_str());
    fail("rename upload file");
  }
  // The rename itself must survive a power cut too.
  syncPath(finalPath.parent_path(), O_RDONLY | O_DIRECTORY);
  return name;
}

std::filesystem::path BlobStore::path_of(const std::string& name) const {
  // The name must be exactly 39 characters: two characters, a slash, then a uuid of 36 characters
  // whose first two characters equal the prefix. So "ab/ab…" passes and "cd/ab…" does not.
  const bool shaped = name.size() == 39 && name[2] == '/' && is_uuid(name.substr(3)) &&
                      name.compare(0, 2, name, 3, 2) == 0;
  if (!shaped) throw std::invalid_argument("not a blob name");
  // The path is rebuilt from the checked pieces and joined under root_.
  return root_ / name.substr(0, 2) / name.substr(3);
}

std::string BlobStore::read(const std::string& name) const {
  std::ifstream in(path_of(name), std::ios::binary);
  if (!in) throw std::runtime_error("blob missing");
  std::string out;
  in.seekg(0, std::ios::end);
  // The size is found by seeking to the end, and the whole file is then read in one call; a short
  // read leaves the stream failed and throws below.
  out.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (!in) throw std::runtime_error("blob unreadable");
  return out;
}

bool BlobStore::exists(const std::string& name) const {
  std::error_code ec;
  // The error_code overload reports an unreadable path as false, but a malformed name still throws
  // from path_of.
  return std::filesystem::is_regular_file(path_of(name), ec);
}

void BlobStore::remove(const std::string& name) noexcept {
  // The catch absorbs path_of's invalid_argument and any other exception to keep the noexcept
  // promise; filesystem errors land in ec and are ignored.
  try {
    std::error_code ec;
    std::filesystem::remove(path_of(name), ec);
  } catch (...) {
  }
}

}  // namespace wendro::domain::files
