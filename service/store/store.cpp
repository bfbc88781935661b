/*
 * Reads typed values out of a Row and applies schema migrations. The Row accessors convert between
 * the three stored kinds instead of failing on a mismatch: NULL becomes zero or an empty string,
 * and the opt_ forms turn it into nullopt. apply_migrations sorts the migrations and checks their
 * versions, reads the versions already recorded in schema_migrations in one transaction, then runs
 * each missing migration together with its record in a transaction of its own.
 */
#include "store/store.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace wendro::store {

int64_t Row::i64(size_t i) const {
  const auto& v = cols_.at(i).v;
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  // A REAL cell is truncated toward zero, so 2.9 gives 2. A TEXT cell is parsed by std::stoll,
  // which throws on text such as "abc".
  if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
  if (auto p = std::get_if<std::string>(&v)) return std::stoll(*p);
  return 0;
}

double Row::f64(size_t i) const {
  const auto& v = cols_.at(i).v;
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::string>(&v)) return std::stod(*p);
  return 0;
}

std::string Row::str(size_t i) const {
  const auto& v = cols_.at(i).v;
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
  // std::to_string prints six decimals, so 1.5 comes back as "1.500000".
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  return {};
}

std::optional<std::string> Row::opt_str(size_t i) const {
  if (is_null(i)) return std::nullopt;
  return str(i);
}

std::optional<int64_t> Row::opt_i64(size_t i) const {
  if (is_null(i)) return std::nullopt;
  return i64(i);
}

void apply_migrations(Store& store, std::vector<Migration> migrations) {
  std::sort(migrations.begin(), migrations.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  // After sorting, equal versions sit next to each other, so one pass over neighbours finds any
  // duplicate.
  for (size_t i = 1; i < migrations.size(); ++i) {
    if (migrations[i].version == migrations[i - 1].version)
      throw std::runtime_error("two migrations share version " +
                               std::to_string(migrations[i].version));
  }
  std::set<int64_t> applied;
  // The table is created and read before any migration runs.
  store.transaction([&](Connection& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
        "name TEXT NOT NULL, applied_at INTEGER NOT NULL)");
    for (auto& r : c.query("SELECT version FROM schema_migrations")) applied.insert(r.i64(0));
  });
  for (const auto& m : migrations) {
    if (applied.count(m.version)) continue;
    // A script and its row commit together. If the script throws, its version is not recorded and
    // the loop stops, while migrations applied earlier stay committed.
    store.transaction([&](Connection& c) {
      c.exec_script(m.sql);
      // applied_at is stored in milliseconds: whole seconds from strftime multiplied by 1000.
      c.exec(
          "INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, "
          "CAST(strftime('%s','now') AS INTEGER) * 1000)",
          {m.version, m.name});
    });
  }
}

}  // namespace wendro::store
