// kavro-dev db: open, query, copy and back up encrypted databases from scripts.
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kavro/db/backup.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using db::DbError;

// Writes the error to stdout, where the results also go, with the kind name first so that a script
// can match on it. The return value 1 becomes the command's result.
int db_err(const DbError& e) {
  std::string line = "err " + std::string(e.kind_name()) + ": " + e.display();
  std::fprintf(stdout, "%s\n", line.c_str());
  return 1;
}

// Reads 64 hex digits of either case into 32 bytes, high digit first: "1f" gives 1 * 16 + 15 = 31.
// A bad digit returns false with the earlier bytes already written, so callers must not use the
// array after a failure.
bool parse_key(std::string_view hex, std::array<std::uint8_t, 32>& out) {
  if (hex.size() != 64) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nib(hex[2 * i]);
    int lo = nib(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

// Runs every statement of the text, printing result rows as TSV lines.
db::DbResult<void> run_sql(db::Connection& c, const std::string& sql) {
  // The tail pointer walks through the caller's string, which must stay alive and unchanged until
  // the loop ends. The -1 passed to prepare makes SQLite read up to the terminating NUL.
  const char* tail = sql.c_str();
  while (*tail != '\0') {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(c.handle(), tail, -1, &raw, &next);
    if (rc != SQLITE_OK) return std::unexpected(c.last_error());
    // Advances before the null check. Blank text or a comment compiles to no statement, and
    // without this step the continue below would prepare the same text forever.
    tail = next;
    if (raw == nullptr) continue;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        if (i > 0) line += '\t';
        const unsigned char* t = sqlite3_column_text(raw, i);
        // SQLite returns a null pointer for an SQL NULL, and appending that to a string would be
        // undefined behaviour.
        line += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
      }
      std::fprintf(stdout, "%s\n", line.c_str());
    }
    if (rc != SQLITE_DONE) {
      // The error is taken from the connection before finalize, while it still describes the
      // failed step. Finalizing must still happen on this path, or the statement would leak. Rows
      // printed earlier stay printed.
      DbError e = c.last_error();
      sqlite3_finalize(raw);
      return std::unexpected(e);
    }
    sqlite3_finalize(raw);
  }
  return {};
}

int cmd_open(Args a) {
  std::array<std::uint8_t, 32> key{};
  std::size_t readers = 1;
  // The reader count is recognised only as the third and fourth arguments; any other shape gets
  // the usage message.
  if (a.size() == 4 && a[2] == "--readers") {
    std::string n(a[3]);
    char* end = nullptr;
    readers = static_cast<std::size_t>(std::strtoul(n.c_str(), &end, 10));
    // The number must reach the end of the text, so "4x" is refused. Empty text needs its own
    // test, because there strtoul stops directly at the NUL and looks complete.
    if (n.empty() || *end != '\0') return dev_fail("--readers takes a count");
  } else if (a.size() != 2) {
    return dev_fail("usage: db open PATH HEXKEY [--readers N]");
  }
  if (!parse_key(a[1], key)) return dev_fail("the key must be 64 hexadecimal digits");
  auto pool = db::pool_open(std::string(a[0]), key, readers);
  if (!pool) return db_err(pool.error());
  // Reading the version runs a query through the writer connection, so the command reports more
  // than the opening of the pool.
  auto v = pool->with_writer([](db::Connection& c) { return db::schema_version(c); });
  if (!v) return db_err(v.error());
  return dev_ok("ok created=" + std::string(pool->created() ? "1" : "0") + " version=" + std::to_string(*v));
}

int cmd_exec(Args a) {
  std::array<std::uint8_t, 32> key{};
  if (a.size() != 3) return dev_fail("usage: db exec PATH HEXKEY SQL");
  if (!parse_key(a[1], key)) return dev_fail("the key must be 64 hexadecimal digits");
  auto pool = db::pool_open(std::string(a[0]), key, 1);
  if (!pool) return db_err(pool.error());
  // The lambda runs while the pool lends out its writer, so the connection is used only inside the
  // call. Success adds no "ok" line, which leaves stdout with the result rows alone.
  auto r = pool->with_writer([&](db::Connection& c) { return run_sql(c, std::string(a[2])); });
  if (!r) return db_err(r.error());
  return 0;
}

// Both keys are decoded before the pool is opened, so a mistyped destination key fails before the
// source is touched. The two keys are independent and may differ.
int cmd_copy(Args a) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> dest_key{};
  if (a.size() != 4) return dev_fail("usage: db copy PATH HEXKEY DEST DESTHEXKEY");
  if (!parse_key(a[1], key) || !parse_key(a[3], dest_key)) return dev_fail("keys must be 64 hexadecimal digits");
  auto pool = db::pool_open(std::string(a[0]), key, 1);
  if (!pool) return db_err(pool.error());
  auto r = pool->with_writer(
      [&](db::Connection& c) { return db::backup_copy_into(c, std::string(a[2]), dest_key); });
  if (!r) return db_err(r.error());
  return dev_ok("ok");
}

int cmd_backup(Args a) {
  std::array<std::uint8_t, 32> key{};
  if (a.size() != 4) return dev_fail("usage: db backup PATH HEXKEY DEST PASSPHRASE");
  if (!parse_key(a[1], key)) return dev_fail("the key must be 64 hexadecimal digits");
  auto pool = db::pool_open(std::string(a[0]), key, 1);
  if (!pool) return db_err(pool.error());
  // The last argument is a passphrase passed on as typed, unlike the key, which must be
  // hexadecimal.
  auto r = pool->with_writer([&](db::Connection& c) { return db::backup_write(c, std::string(a[2]), a[3]); });
  if (!r) return db_err(r.error());
  return dev_ok(db::backup_contents_json(*r));
}

// Needs no pool or hexadecimal key: it works from the backup file and its passphrase, and prints
// the path of the resulting candidate with its contents.
int cmd_backup_open(Args a) {
  if (a.size() != 3) return dev_fail("usage: db backup-open FILE PASSPHRASE DEST");
  auto r = db::backup_open_candidate(std::string(a[0]), a[1], std::string(a[2]));
  if (!r) return db_err(r.error());
  return dev_ok("{\"candidatePath\":\"" + r->path.string() + "\",\"contents\":" + db::backup_contents_json(r->contents) +
                "}");
}

}  // namespace

KAVRO_DEV_COMMAND("db", "open", "PATH HEXKEY [--readers N]", cmd_open);
KAVRO_DEV_COMMAND("db", "exec", "PATH HEXKEY SQL", cmd_exec);
KAVRO_DEV_COMMAND("db", "copy", "PATH HEXKEY DEST DESTHEXKEY", cmd_copy);
KAVRO_DEV_COMMAND("db", "backup", "PATH HEXKEY DEST PASSPHRASE", cmd_backup);
KAVRO_DEV_COMMAND("db", "backup-open", "FILE PASSPHRASE DEST", cmd_backup_open);

}  // namespace kavro::dev
