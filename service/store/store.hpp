#pragma once
// The storage seam. Domain code sees only Connection and Store; each engine (SQLite now,
// PostgreSQL later) implements them. SQL reaches the engine only as constant text with `?`
// placeholders and bound parameters: never build SQL from outside input.
//
// Portable SQL: write statements both engines accept (TEXT/INTEGER/REAL columns, `?`
// placeholders, ON CONFLICT ... DO, RETURNING). Ids are UUID text, instants are INTEGER
// milliseconds since the epoch, booleans are INTEGER 0/1.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wendro::store {

// One bound parameter or one column value.
struct Value {
  std::variant<std::monostate, int64_t, double, std::string> v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int x) : v(static_cast<int64_t>(x)) {}
  Value(long x) : v(static_cast<int64_t>(x)) {}
  Value(long long x) : v(static_cast<int64_t>(x)) {}
  Value(unsigned x) : v(static_cast<int64_t>(x)) {}
  Value(unsigned long x) : v(static_cast<int64_t>(x)) {}
  Value(bool x) : v(static_cast<int64_t>(x ? 1 : 0)) {}
  Value(double x) : v(x) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
};

class Row {
 public:
  explicit Row(std::vector<Value> cols) : cols_(std::move(cols)) {}
  size_t size() const { return cols_.size(); }
  bool is_null(size_t i) const { return cols_.at(i).is_null(); }
  int64_t i64(size_t i) const;
  double f64(size_t i) const;
  bool boolean(size_t i) const { return i64(i) != 0; }
  std::string str(size_t i) const;  // "" for NULL
  std::optional<std::string> opt_str(size_t i) const;
  std::optional<int64_t> opt_i64(size_t i) const;
  const Value& at(size_t i) const { return cols_.at(i); }

 private:
  std::vector<Value> cols_;
};

using Params = std::vector<Value>;

// One open connection inside a transaction. Statements are prepared once and cached.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual std::vector<Row> query(std::string_view sql, const Params& params = {}) = 0;
  // Runs a statement; answers the number of rows changed.
  virtual int64_t exec(std::string_view sql, const Params& params = {}) = 0;
  // Runs a script of several statements without parameters (migrations only).
  virtual void exec_script(std::string_view sql) = 0;

  std::optional<Row> query_one(std::string_view sql, const Params& params = {}) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
};

class Store {
 public:
  virtual ~Store() = default;
  // Runs fn in one transaction: commit when it returns, roll back when it throws (and rethrow).
  // A call made while a transaction is already open on this thread joins it.
  virtual void transaction(const std::function<void(Connection&)>& fn) = 0;
  virtual std::string engine() const = 0;

  template <class F>
  auto with(F&& fn) -> decltype(fn(std::declval<Connection&>())) {
    using R = decltype(fn(std::declval<Connection&>()));
    if constexpr (std::is_void_v<R>) {
      transaction(fn);
    } else {
      std::optional<R> out;
      transaction([&](Connection& c) { out.emplace(fn(c)); });
      return std::move(*out);
    }
  }
};

// A versioned schema change. Versions are global and never change once committed; every area
// owns a range (1-99 accounts and scope, 100-199 conversations and messages, ...).
struct Migration {
  int version;
  std::string name;
  std::string sql;  // one or more statements
};

// Applies, in version order, every migration not yet recorded in `schema_migrations`, each in
// its own transaction. Throws on a duplicate version.
void apply_migrations(Store& store, std::vector<Migration> migrations);

}  // namespace wendro::store
