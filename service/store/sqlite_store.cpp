/*
 * Wraps one SQLite database handle behind the Connection interface and runs every Store
 * transaction on it. Conn opens the file for reading and writing, creating it when missing, sets a
 * 5-second busy timeout, turns on WAL with full sync and foreign keys, and throws if WAL did not
 * take effect. query and exec both go through prepare, which keeps one prepared statement per
 * distinct SQL text for the life of the connection and rebinds the parameters on each use; fail
 * turns a step error into an exception. SqliteStore::transaction holds a recursive mutex and a
 * depth counter, so a nested call runs inside the outer BEGIN IMMEDIATE ... COMMIT instead of
 * opening its own.
 */
#include "store/sqlite_store.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <unordered_map>

namespace wendro::store {

class SqliteStore::Conn final : public Connection {
 public:
  // The handle is opened with SQLITE_OPEN_NOMUTEX and does no locking of its own. Conn is private
  // to SqliteStore and is reached only through transaction, which holds the mutex.
  explicit Conn(const std::filesystem::path& file) {
    int rc =
        sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // sqlite3_open_v2 can hand back a handle even when it fails. In that case the handle's own
      // message is used and the handle is closed before throwing; with no handle, the generic text
      // for the result code is used instead.
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("cannot open database " + file.string() + ": " + msg);
    }
    // A statement that meets another writer's lock waits up to 5000 ms before it fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    // journal_mode answers a row; make sure WAL really took.
    auto mode = query_one("PRAGMA journal_mode");
    if (!mode || mode->str(0) != "wal")
      throw std::runtime_error("database " + file.string() + " cannot use WAL mode");
  }
  ~Conn() override {
    // Every cached statement is finalized before the handle is closed; sqlite3_close will not
    // release a handle that still has live statements.
    for (auto& [_, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  // Steps the cached statement to the end and copies each row. Each cell's type comes from its
  // SQLite storage class, so one column can yield an int64_t in one row and a string in the next.
  std::vector<Row> query(std::string_view sql, const Params& params) override {
    sqlite3_stmt* st = prepare(sql, params);
    std::vector<Row> rows;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(st, sql);
      int n = sqlite3_column_count(st);
      std::vector<Value> cols(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER:
            cols[i].v = static_cast<int64_t>(sqlite3_column_int64(st, i));
            break;
          case SQLITE_FLOAT:
            cols[i].v = sqlite3_column_double(st, i);
            break;
          case SQLITE_NULL:
            break;
          // TEXT and BLOB cells both land here. The copy uses the byte count rather than a
          // terminating NUL, so a value with embedded NUL bytes is kept whole.
          default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            cols[i].v = std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
          }
        }
      }
      rows.emplace_back(std::move(cols));
    }
    // Resetting returns the cached statement to its start so the next prepare can reuse it.
    sqlite3_reset(st);
    return rows;
  }

  int64_t exec(std::string_view sql, const Params& params) override {
    sqlite3_stmt* st = prepare(sql, params);
    int rc;
    // Rows that a statement returns, such as a RETURNING clause, are stepped past and discarded.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(st, sql);
    sqlite3_reset(st);
    // Gives the rows changed by the most recent INSERT, UPDATE or DELETE on this connection. A
    // SELECT run through exec therefore reports the count left by an earlier write.
    return sqlite3_changes64(db_);
  }

  void exec_script(std::string_view sql) override {
    std::string text(sql);
    char* err = nullptr;
    // sqlite3_exec runs each statement of the text in turn with no binding, and stops at the first
    // error. The message it allocates must be freed with sqlite3_free.
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }

 private:
  // The cache is keyed on the exact SQL text, so two texts that differ only in spacing are
  // prepared and cached separately. A cache hit is reset and its old bindings are cleared before
  // the new ones are bound.
  sqlite3_stmt* prepare(std::string_view sql, const Params& params) {
    std::string key(sql);
    sqlite3_stmt* st;
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      st = it->second;
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    } else {
      // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused many times.
      if (sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                             SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_) + " in " +
                                 key);
      cache_.emplace(std::move(key), st);
    }
    // The counts must match exactly. For example, "VALUES (?, ?)" given one parameter throws here,
    // before anything is stepped.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
      throw std::runtime_error("sqlite: wrong parameter count for " + std::string(sql));
    for (size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers its parameters from 1.
      int idx = static_cast<int>(i) + 1;
      const auto& v = params[i].v;
      if (auto p = std::get_if<int64_t>(&v))
        sqlite3_bind_int64(st, idx, *p);
      else if (auto p = std::get_if<double>(&v))
        sqlite3_bind_double(st, idx, *p);
      else if (auto p = std::get_if<std::string>(&v))
        sqlite3_bind_text(st, idx, p->data(), static_cast<int>(p->size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(st, idx);
    }
    return st;
  }

  [[noreturn]] void fail(sqlite3_stmt* st, std::string_view sql) {
    // The message and extended code are read first; the statement is then reset so the cached copy
    // is usable on the next call.
    std::string msg = sqlite3_errmsg(db_);
    int code = sqlite3_extended_errcode(db_);
    sqlite3_reset(st);
    throw std::runtime_error("sqlite (" + std::to_string(code) + "): " + msg + " in " +
                             std::string(sql));
  }

  sqlite3* db_ = nullptr;
  // Maps each SQL text to its prepared statement. Conn owns these statements and finalizes them in
  // its destructor.
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// The database is opened at once, so a bad path fails when the store is constructed rather than on
// first use.
SqliteStore::SqliteStore(const std::filesystem::path& file) : conn_(std::make_unique<Conn>(file)) {}
SqliteStore::~SqliteStore() = default;

void SqliteStore::transaction(const std::function<void(Connection&)>& fn) {
  std::lock_guard lock(mutex_);
  // A nested call on the same thread gets past the recursive mutex and runs fn inside the outer
  // transaction. An exception from it reaches the outer call, which then rolls back everything.
  if (depth_ > 0) {
    fn(*conn_);
    return;
  }
  // BEGIN IMMEDIATE takes the write lock at the start, so any busy wait happens here and not
  // partway through fn.
  conn_->exec_script("BEGIN IMMEDIATE");
  depth_ = 1;
  try {
    fn(*conn_);
    // depth_ is cleared before COMMIT, so a failing COMMIT still leaves the depth at zero as the
    // catch tries ROLLBACK.
    depth_ = 0;
    conn_->exec_script("COMMIT");
  } catch (...) {
    depth_ = 0;
    // A ROLLBACK error is swallowed so that the exception from fn or COMMIT is the one rethrown.
    try {
      conn_->exec_script("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace wendro::store
