// The baseline the database benchmarks measure the encrypted engine against:
// the same SQLite, the same schema and the settings the pool gives its
// writer, on the system's plain VFS. It shows both what the encryption costs
// and what SQLite itself does on the machine at hand.
#pragma once

#include <sqlite3.h>

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kavro/db/connection.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"

namespace kavro::bench {

inline void remove_database(const std::filesystem::path& p) {
  for (const char* s : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(p.native() + s);
}

// Opens (creating when absent) a plain database with the writer's pragmas;
// with `schema`, migrated to the current schema. Aborts on failure.
inline db::Connection open_plain_writer(const std::filesystem::path& p, bool schema = true) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(p.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "plain engine: cannot open %s\n", p.c_str());
    std::abort();
  }
  db::Connection c(raw);
  sqlite3_extended_result_codes(raw, 1);
  auto ok = c.execute_batch(
      "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 10000; PRAGMA temp_store = MEMORY;"
      "PRAGMA cache_size = -32768; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
      "PRAGMA cache_size = -131072");
  if (!ok || (schema && !db::migrate_to(c, db::SCHEMA_VERSION))) {
    std::fprintf(stderr, "plain engine: setup failed\n");
    std::abort();
  }
  return c;
}

// A benchmark's database in a fresh temporary folder: the pool on the
// encrypted engine, or one plain connection for the baseline. Writes go
// through with_writer either way; the folder is removed at the end.
class BenchDatabase {
 public:
  BenchDatabase(const char* name, const std::array<std::uint8_t, 32>& key, bool plain_engine) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    if (plain_engine) {
      plain_.emplace(open_plain_writer(dir_ / "kavro.db"));
    } else {
      auto p = db::pool_open(dir_ / "kavro.db", key, 1);
      if (!p) std::abort();
      pool_.emplace(std::move(*p));
    }
  }
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;
  ~BenchDatabase() {
    pool_.reset();
    plain_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  template <class F>
  void with_writer(F&& f) {
    if (plain_) {
      f(*plain_);
    } else {
      pool_->with_writer(std::forward<F>(f));
    }
  }

  // The encrypted engine's pool (not there for the plain baseline).
  db::Pool& pool() {
    if (!pool_) std::abort();
    return *pool_;
  }

 private:
  std::filesystem::path dir_;
  std::optional<db::Pool> pool_;
  std::optional<db::Connection> plain_;
};

}  // namespace kavro::bench
