#include "kavro/db/migrations.hpp"

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/kept_copies.hpp"
#include "kavro/db/statement_figures.hpp"
#include "kavro/db/statement_snapshots.hpp"

#include <openssl/evp.h>
#include <fmt/ranges.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavro::db {

namespace schema {
extern const std::string_view kV1;
extern const std::string_view kV2;
extern const std::string_view kV3;
extern const std::string_view kV4;
extern const std::string_view kV5;
extern const std::string_view kV6;
extern const std::string_view kV7;
extern const std::string_view kV8;
extern const std::string_view kV9;
extern const std::string_view kV10;
extern const std::string_view kV11;
extern const std::string_view kV12;
extern const std::string_view kV13;
extern const std::string_view kV14;
extern const std::string_view kV15;
extern const std::string_view kV16;
extern const std::string_view kV17;
extern const std::string_view kV18;
extern const std::string_view kV19;
extern const std::string_view kV20;
extern const std::string_view kV21;
extern const std::string_view kV22;
extern const std::string_view kV23;
extern const std::string_view kV24;
extern const std::string_view kV25;
}  // namespace schema

namespace {

std::atomic<std::uint64_t> g_failing_version{0};

const std::array<Migration, 25>& table() {
  static const std::array<Migration, 25> kTable = {{
      {1, schema::kV1},
      {2, schema::kV2},
      {3, schema::kV3},
      {4, schema::kV4},
      {5, schema::kV5},
      {6, schema::kV6},
      {7, schema::kV7},
      {8, schema::kV8},
      {9, schema::kV9},
      {10, schema::kV10},
      {11, schema::kV11},
      {12, schema::kV12},
      {13, schema::kV13},
      {14, schema::kV14},
      {15, schema::kV15},
      {16, schema::kV16},
      {17, schema::kV17},
      {18, schema::kV18},
      {19, schema::kV19},
      {20, schema::kV20, &relink_statement_snapshots},
      {21, schema::kV21, &unlink_untold_statement_snapshots},
      {22, schema::kV22},
      {23, schema::kV23},
      {24, schema::kV24, &keep_statement_figures},
      {25, schema::kV25, &statements_follow_their_rows},
  }};
  return kTable;
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

bool valid_utf8_name(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The update under way: the name of the copy made before its first step
// (a JSON text). Written in that step's transaction, so a start
// that finds it resumes an update whose copy is already made; removed once
// the update has ended and its older copies are gone.
constexpr std::string_view kUpdateKey = "schema_update_running";

// One step: BEGIN DEFERRED, the script, user_version, COMMIT; `also` runs in
// the same transaction (the update's note on its first step).
DbResult<void> apply(Connection& conn, const Migration& m, const std::function<DbResult<void>()>& also = {}) {
  KAVRO_TRY_VOID(conn.execute_batch("BEGIN DEFERRED"));
  auto body = [&]() -> DbResult<void> {
    if (g_failing_version.load() == m.version) {
      return std::unexpected(DbError::sqlite(1, "migration step " + std::to_string(m.version) + " failed"));
    }
    KAVRO_TRY_VOID(conn.execute_batch(m.script));
    if (m.code != nullptr) KAVRO_TRY_VOID(m.code(conn));
    if (also) KAVRO_TRY_VOID(also());
    return conn.execute_batch("PRAGMA user_version = " + std::to_string(m.version));
  }();
  if (!body) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return body;
  }
  auto commit = conn.execute_batch("COMMIT");
  if (!commit && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return commit;
}

// Each pre-migration copy has its own name, so the copy routine never meets
// the half-written "<copy>.part" of an earlier run that was cut short; such
// leftovers (never a finished copy) are removed here. Failures only leave them.
void remove_interrupted_copies(const std::filesystem::path& folder, const std::string& prefix) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> leftovers;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().native();
    if (file.starts_with(prefix) && (file.ends_with(".bak.part") || file.ends_with(".bak.part-journal"))) {
      leftovers.push_back(it->path());
    }
  }
  for (const auto& p : leftovers) std::filesystem::remove(p, ec);
}

using Digest = std::array<unsigned char, 32>;

// One digest of what a database holds: its version, its schema and every
// table's rows in their stored order, each value with its type. Two files
// with the same digest hold the same data, whatever their pages look like.
DbResult<Digest> content_digest(Connection& conn) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(DbError::sqlite(SQLITE_NOMEM, "sha-256 non disponibile"));
  }
  auto feed = [&](const void* data, std::size_t n) { EVP_DigestUpdate(md.get(), data, n); };
  auto feed_value = [&](sqlite3_stmt* st, int i) {
    const int type = sqlite3_column_type(st, i);
    const auto tag = static_cast<unsigned char>(type);
    feed(&tag, 1);
    if (type == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_column_int64(st, i);
      feed(&v, sizeof v);
    } else if (type == SQLITE_FLOAT) {
      const double v = sqlite3_column_double(st, i);
      feed(&v, sizeof v);
    } else if (type != SQLITE_NULL) {
      const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(st, i) : sqlite3_column_text(st, i);
      const auto n = static_cast<std::uint64_t>(sqlite3_column_bytes(st, i));
      feed(&n, sizeof n);
      if (n > 0) feed(bytes, n);
    }
  };
  auto feed_query = [&](const std::string& sql) -> DbResult<void> {
    KAVRO_TRY(auto st, conn.prepare(sql));
    for (;;) {
      KAVRO_TRY(bool row, st.step());
      if (!row) return {};
      for (int i = 0; i < st.column_count(); ++i) feed_value(st.handle(), i);
    }
  };
  KAVRO_TRY_VOID(feed_query("PRAGMA user_version"));
  KAVRO_TRY_VOID(feed_query("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name"));
  KAVRO_TRY(auto tables, conn.query_map("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
                                        [](const Statement& r) { return r.col_text(0); }));
  for (const auto& t : tables) {
    KAVRO_TRY_VOID(feed_query("SELECT * FROM " + quoted_identifier(t)));
  }
  Digest out{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(md.get(), out.data(), &n) != 1 || n != out.size()) {
    return std::unexpected(DbError::sqlite(SQLITE_ERROR, "sha-256 non riuscito"));
  }
  return out;
}

// A copy an earlier start made of this very database at this version and
// finished (a finished copy has its final name; one cut short is still a
// ".part"), when it holds what the database holds now: an interrupted
// start rolls its step back, so the database is what was copied unless an
// older program wrote to it since. The newest such copy, or none.
std::optional<std::filesystem::path> same_copy_at(Connection& writer, const std::filesystem::path& folder,
                                                  const std::string& prefix, std::int64_t version, DbKey key) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> found;
  constexpr std::size_t kStampAndEnd = 15 + 4;  // "%Y%m%d-%H%M%S" and ".bak"
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().native();
    if (file.size() == prefix.size() + kStampAndEnd && file.starts_with(prefix) && file.ends_with(".bak")) {
      found.push_back(it->path());
    }
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end(), std::greater<>());  // the stamp orders them: newest first
  auto ours = content_digest(writer);
  if (!ours) return std::nullopt;  // the copy is made, and fails with its own error
  for (const auto& path : found) {
    auto copy = connection_open(path, key, kVerifyFlags);
    if (!copy) continue;
    auto v = schema_version(*copy);
    if (!v || *v != version) continue;
    auto theirs = content_digest(*copy);
    if (theirs && *theirs == *ours) return path;
  }
  return std::nullopt;
}

// A pre-update copy of this database by its name alone: the file name,
// ".pre-v", the version, "-", a "%Y%m%d-%H%M%S" stamp and ".bak". Its order
// is the stamp, then (two in one second) the version. Anything else in the
// folder is not ours to touch.
std::optional<std::string> update_copy_order(std::string_view file, std::string_view db_name) {
  const std::string head = std::string(db_name) + ".pre-v";
  if (!file.starts_with(head) || !file.ends_with(".bak")) return std::nullopt;
  file = file.substr(head.size(), file.size() - head.size() - 4);
  const auto dash = file.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 18) return std::nullopt;
  const std::string_view version = file.substr(0, dash);
  if (!std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const std::string_view stamp = file.substr(dash + 1);
  if (!is_copy_stamp(stamp)) return std::nullopt;
  // Leading zeros make the versions compare as numbers.
  return std::string(stamp) + std::string(18 - version.size(), '0') + std::string(version);
}

// Keeps the copies made before the two newest updates, the one made for
// this update (`made`) always among them; older copies of this database go
// with their "-wal" and "-shm" files and are named in the log.
void remove_older_update_copies(const std::filesystem::path& folder, const std::string& db_name,
                                const std::string& made, spdlog::logger& log) {
  static constexpr std::array<std::string_view, 2> kCompanions{"-wal", "-shm"};
  const auto removed = remove_older_copies(
      folder, [&](std::string_view file) { return update_copy_order(file, db_name); }, kCompanions, kKeptCopies,
      made);
  if (removed.empty()) return;
  log.info("older pre-update copies removed removed={} kept={}", fmt::join(removed, ", "), kKeptCopies);
}

// The copy named by the note of an update under way, when the note reads.
DbResult<std::optional<std::string>> running_update_copy(Connection& conn) {
  KAVRO_TRY(auto exists, conn.query_row("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'settings'",
                                        [](const Statement& r) { return r.col_i64(0); }));
  if (exists == 0) return std::optional<std::string>();
  KAVRO_TRY(auto text, conn.query_optional("SELECT value FROM settings WHERE key = ?1",
                                           [](const Statement& r) { return r.col_text(0); }, std::string(kUpdateKey)));
  if (!text) return std::optional<std::string>();
  auto value = core::json::parse(*text);
  const std::string* file = value ? value->as_string() : nullptr;
  // Only a plain file name beside the database.
  if (file == nullptr || file->empty() || file->find('/') != std::string::npos || *file == "." || *file == "..") {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(*file);
}

DbResult<void> forget_running_update(Connection& conn) {
  KAVRO_TRY_VOID(conn.execute("DELETE FROM settings WHERE key = ?1", std::string(kUpdateKey)));
  return {};
}

}  // namespace

std::span<const Migration> migrations() { return table(); }

void set_failing_migration_for_test(std::uint64_t version) { g_failing_version.store(version); }

DbResult<std::int64_t> schema_version(Connection& conn) {
  KAVRO_TRY(auto st, conn.prepare("PRAGMA user_version"));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  return st.col_i64(0);
}

DbResult<void> migrate_to(Connection& conn, std::int64_t target) {
  KAVRO_TRY(std::int64_t v, schema_version(conn));
  for (const Migration& m : table()) {
    if (static_cast<std::int64_t>(m.version) <= v || static_cast<std::int64_t>(m.version) > target) continue;
    KAVRO_TRY_VOID(apply(conn, m));
  }
  return {};
}

DbResult<void> run_migrations(Connection& writer, const std::filesystem::path& path, DbKey key) {
  KAVRO_TRY(std::int64_t v, schema_version(writer));
  if (v > SCHEMA_VERSION) return std::unexpected(DbError::schema_too_new(v, SCHEMA_VERSION));
  std::string name = path.filename().native();
  if (name.empty() || !valid_utf8_name(name)) name = "kavro.db";
  auto log = spdlog::default_logger()->clone("kavro_db::migrations");
  // An update that got this far before the program stopped: its copy holds
  // the data from before it, and this start only finishes its steps.
  std::optional<std::string> resumed;
  if (v > 0) {
    KAVRO_TRY(resumed, running_update_copy(writer));
    if (resumed) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path.parent_path() / *resumed, ec)) resumed.reset();
    }
  }
  if (v == SCHEMA_VERSION) {
    // Stopped after the last step and before the older copies went.
    if (resumed) {
      remove_older_update_copies(path.parent_path(), name, *resumed, *log);
      KAVRO_TRY_VOID(forget_running_update(writer));
    }
    return {};
  }
  std::optional<std::filesystem::path> copy;
  if (resumed) {
    copy = path.parent_path() / *resumed;
    log->info("resuming the interrupted database update at={} to={} backup={}", v, SCHEMA_VERSION, copy->string());
  } else if (v > 0) {
    const std::string prefix = name + ".pre-v" + std::to_string(v) + "-";
    remove_interrupted_copies(path.parent_path(), name + ".pre-v");
    // A start cut short after its copy leaves the database at this version:
    // the next start keeps that copy rather than writing the same data again.
    copy = same_copy_at(writer, path.parent_path(), prefix, v, key);
    if (!copy) {
      copy = path;
      copy->replace_filename(prefix + utc_stamp() + ".bak");
      KAVRO_TRY_VOID(backup_copy_into(writer, *copy, key));
    }
    log->info("migrating database from={} to={} backup={}", v, SCHEMA_VERSION, copy->string());
  }
  std::string note;
  if (copy) core::json::write_string(note, copy->filename().string());
  bool first = true;
  for (const Migration& m : table()) {
    if (static_cast<std::int64_t>(m.version) <= v) continue;
    // The first step of an update with a copy notes it, so that a start
    // after a stop part-way resumes under that copy instead of copying the
    // half-updated data as if it were the data from before.
    std::function<DbResult<void>()> also;
    if (first && copy && !resumed) {
      also = [&]() -> DbResult<void> {
        KAVRO_TRY_VOID(writer.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                      std::string(kUpdateKey), note));
        return {};
      };
    }
    first = false;
    KAVRO_TRY_VOID(apply(writer, m, also));
  }
  if (copy) {
    remove_older_update_copies(path.parent_path(), name, copy->filename().native(), *log);
    KAVRO_TRY_VOID(forget_running_update(writer));
  }
  return {};
}

}  // namespace kavro::db
