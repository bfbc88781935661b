#pragma once
// SQLite backend: one file, WAL journal, synchronous=FULL (an acknowledged write survives a
// power cut), foreign keys on, a busy timeout. One connection serialised by a mutex: the
// service's writes are short and SQLite allows one writer at a time anyway.
#include "store/store.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

struct sqlite3;

namespace wendro::store {

class SqliteStore final : public Store {
 public:
  // Opens (creating when missing) the database file. Throws std::runtime_error with a clear
  // message when the file cannot be opened.
  explicit SqliteStore(const std::filesystem::path& file);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  void transaction(const std::function<void(Connection&)>& fn) override;
  std::string engine() const override { return "sqlite"; }

 private:
  class Conn;
  std::recursive_mutex mutex_;
  std::unique_ptr<Conn> conn_;
  int depth_ = 0;
};

}  // namespace wendro::store
