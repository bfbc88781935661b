#include "store/sqlite_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using wendro::store::Connection;
using wendro::store::Migration;
using wendro::store::SqliteStore;

namespace {

// Creates a randomly named directory and removes it with its contents on destruction, so each test
// starts with no database.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("wendro-store-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<Migration> base_migrations() {
  return {
      {2, "notes",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, owner TEXT NOT NULL REFERENCES owners(id), body "
       "TEXT);"},
      {1, "owners", "CREATE TABLE owners (id TEXT PRIMARY KEY, name TEXT NOT NULL);"},
  };
}

}  // namespace

TEST(StoreSqlite, OpensInWalWithFullSyncAndForeignKeys) {
  TempDir dir;
  SqliteStore store(dir.path / "db.sqlite");
  store.transaction([](Connection& c) {
    EXPECT_EQ(c.query_one("PRAGMA journal_mode")->str(0), "wal");
    EXPECT_EQ(c.query_one("PRAGMA synchronous")->i64(0), 2);  // FULL
    EXPECT_EQ(c.query_one("PRAGMA foreign_keys")->i64(0), 1);
  });
}

TEST(StoreSqlite, MigrationsApplyInVersionOrderOnceAndSurviveReopen) {
  TempDir dir;
  {
    SqliteStore store(dir.path / "db.sqlite");
    // Version 2 references the table of version 1: order matters even when registered reversed.
    wendro::store::apply_migrations(store, base_migrations());
    wendro::store::apply_migrations(store, base_migrations());  // second start: nothing to do
    store.transaction([](Connection& c) {
      // After both calls there is one row per applied version, two in all.
      EXPECT_EQ(c.query_one("SELECT COUNT(*) FROM schema_migrations")->i64(0), 2);
    });
  }
  // Versions 1 and 2 are recorded in the reopened file, so only 3 runs; running the others again
  // would fail because their CREATE TABLE has no IF NOT EXISTS.
  SqliteStore again(dir.path / "db.sqlite");
  auto more = base_migrations();
  more.push_back({3, "tags", "CREATE TABLE tags (name TEXT);"});
  wendro::store::apply_migrations(again, more);
  again.transaction([](Connection& c) {
    EXPECT_EQ(c.query_one("SELECT MAX(version) FROM schema_migrations")->i64(0), 3);
  });
}

TEST(StoreSqlite, DuplicateMigrationVersionIsRefused) {
  TempDir dir;
  SqliteStore store(dir.path / "db.sqlite");
  auto m = base_migrations();
  // A second version 1 in the list makes apply_migrations throw.
  m.push_back({1, "again", "SELECT 1;"});
  EXPECT_THROW(wendro::store::apply_migrations(store, m), std::runtime_error);
}

TEST(StoreSqlite, TransactionCommitsOrRollsBackAsAWhole) {
  TempDir dir;
  SqliteStore store(dir.path / "db.sqlite");
  wendro::store::apply_migrations(store, base_migrations());
  store.transaction([](Connection& c) {
    c.exec("INSERT INTO owners VALUES (?, ?)", {"a", "Ana"});
  });
  // The throw inside the lambda rolls back Bea's row and reaches the caller.
  EXPECT_THROW(store.transaction([](Connection& c) {
    c.exec("INSERT INTO owners VALUES (?, ?)", {"b", "Bea"});
    throw std::runtime_error("fail half-way");
  }),
               std::runtime_error);
  // A foreign-key violation fails the statement and the whole transaction.
  EXPECT_THROW(store.transaction([](Connection& c) {
    c.exec("INSERT INTO owners VALUES (?, ?)", {"c", "Carla"});
    // No owner named nobody exists, so this insert fails and Carla's row is rolled back with it.
    c.exec("INSERT INTO notes VALUES (?, ?, ?)", {"n1", "nobody", "x"});
  }),
               std::runtime_error);
  store.transaction([](Connection& c) {
    // Only the row from the first transaction survives.
    auto rows = c.query("SELECT id FROM owners ORDER BY id");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].str(0), "a");
  });
}

TEST(StoreSqlite, ParametersAreBoundNotSpliced) {
  TempDir dir;
  SqliteStore store(dir.path / "db.sqlite");
  wendro::store::apply_migrations(store, base_migrations());
  // The text holds a quote and a statement separator. Bound as a value, it is stored and read back
  // unchanged, and the owners table remains.
  const std::string hostile = "x'); DROP TABLE owners; --";
  store.transaction([&](Connection& c) {
    c.exec("INSERT INTO owners VALUES (?, ?)", {"id1", hostile});
    // nullptr binds SQL NULL, which reads back as is_null and an empty opt_str.
    c.exec("INSERT INTO notes VALUES (?, ?, ?)", {"n", "id1", nullptr});
    auto r = c.query_one("SELECT name FROM owners WHERE id = ?", {"id1"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->str(0), hostile);
    auto n = c.query_one("SELECT body, LENGTH(id) FROM notes");
    EXPECT_TRUE(n->is_null(0));
    EXPECT_FALSE(n->opt_str(0));
    // The id n has a LENGTH of 1.
    EXPECT_EQ(n->i64(1), 1);
    // A query with one placeholder and no value to bind throws.
    EXPECT_THROW(c.query("SELECT * FROM owners WHERE id = ?", {}), std::runtime_error);
  });
}

TEST(StoreSqlite, UnusableFileGivesClearError) {
  TempDir dir;
  try {
    // The missing folder is not created, so the open fails with a message that names the problem.
    SqliteStore store(dir.path / "missing-folder" / "db.sqlite");
    FAIL() << "opened a database in a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open database"), std::string::npos);
  }
}
