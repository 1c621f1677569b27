// The baseline the database benchmarks measure the encrypted engine against:
// the same SQLite, the same schema and the settings the pool gives its
// writer, on the system's plain VFS. It shows both what the encryption costs
// and what SQLite itself does on the machine at hand.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kavro/db/connection.hpp"
#include "kavro/db/migrations.hpp"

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

}  // namespace kavro::bench
