#include "kavro/app/import/import_flow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/import/batch_store.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/storage/disk_space.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/core/fingerprint.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/core/result.hpp"
#include "kavro/core/time.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/sync.hpp"

namespace kavro::app {

namespace imp = connectors::importers;
using core::json::Array;
using core::json::Object;
using core::json::Value;

namespace {

std::mutex g_hook_mutex;
std::function<void(const std::filesystem::path&)> g_after_size_check;

// The last path component when it is valid UTF-8, else "file".
std::string file_name_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !imp::is_valid_utf8(name)) return "file";
  return name;
}

// A file descriptor closed on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Value opt_text(const std::optional<std::string>& s) { return s ? Value::string(*s) : Value::null(); }

template <class E>
Value opt_code(const std::optional<E>& e) {
  return e ? Value::string(std::string(core::as_str(*e))) : Value::null();
}

}  // namespace

namespace testing {
void set_after_size_check_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_after_size_check = std::move(hook);
}
}  // namespace testing

std::string unknown_importer_text(std::string_view importer_id) {
  return fmt::format("formato di importazione '{}' non disponibile", importer_id);
}

std::string rebuild_pending_text(std::string_view reason) {
  return fmt::format("Le righe del file sono salvate, ma le operazioni non sono ancora state ricostruite ({}): "
                     "Kavro le ricostruisce da sé appena può scrivere, senza bisogno di importare di nuovo.",
                     reason);
}

std::string differing_executions_text(std::uint64_t count) {
  return fmt::format("{} {} ma valori diversi: restano i valori salvati prima, finché l'importazione che li ha "
                     "portati non viene annullata.",
                     count,
                     count == 1 ? "esecuzione del file ha lo stesso identificativo di una già salvata"
                                : "esecuzioni del file hanno lo stesso identificativo di esecuzioni già salvate");
}

std::expected<imp::ImportFile, AppError> check_import_file(const std::filesystem::path& path) {
  // "/etc/passwd\0.csv" would open /etc/passwd; a relative path would
  // depend on the program's working folder.
  if (path.native().find('\0') != std::string::npos || !path.is_absolute()) {
    return std::unexpected(AppError::invalid_input(import_text::kBadPath));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(AppError::invalid_input(import_text::kFileNotFound));
  if (!S_ISREG(st.st_mode)) return std::unexpected(AppError::invalid_input(import_text::kNotAFile));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImportFileBytes) {
    return std::unexpected(AppError::invalid_input(import_text::kFileTooLarge));
  }
  {
    std::lock_guard lock(g_hook_mutex);
    if (g_after_size_check) g_after_size_check(path);
  }
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(AppError::from_errno(errno));
  // The file may grow between the size check and the read: read at most one
  // byte past the limit and refuse the file when that byte arrives.
  imp::ImportFile out;
  out.name = file_name_of(path);
  const std::size_t expected = static_cast<std::size_t>(st.st_size);
  out.bytes.resize(std::min<std::size_t>(expected, kMaxImportFileBytes) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.bytes.size()) {
      if (filled > kMaxImportFileBytes) return std::unexpected(AppError::invalid_input(import_text::kFileTooLarge));
      out.bytes.resize(std::min<std::size_t>(out.bytes.size() * 2, kMaxImportFileBytes + 1));
    }
    const ssize_t n = ::read(file.fd, out.bytes.data() + filled, out.bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError::from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxImportFileBytes) return std::unexpected(AppError::invalid_input(import_text::kFileTooLarge));
  out.bytes.resize(filled);
  return out;
}

AppError import_error(const connectors::ConnectorError& error) {
  // An importer reads a file and talks to no provider: what it finds wrong
  // is the file, said as such, without the advice meant for a venue.
  if (error.kind == connectors::ConnectorError::Kind::UnexpectedResponse) return AppError::invalid_input(error.text);
  return sync_remediation(error);
}

namespace {

struct OpenedImport {
  imp::ImportFile file;
  std::unique_ptr<imp::Importer> importer;
};

// The zone check, the file check and read, the importer, and what is wrong
// with the file before any importer looks at it.
std::expected<OpenedImport, AppError> open_import(const std::filesystem::path& path, std::string_view importer_id,
                                                  const imp::ImportOptions& options) {
  // The generic table needs an IANA name; the MetaTrader importers also read
  // server-zone forms such as "NY+7" and the Flex importer an empty zone, so
  // they check their own.
  if (importer_id == "generic-table") {
    if (auto zone = parse_timezone(options.timezone); !zone) return std::unexpected(zone.error());
  }
  KAVRO_TRY(auto file, check_import_file(path));
  auto importer = imp::importer_by_id(importer_id);
  if (!importer) return std::unexpected(AppError(code::kUnsupported, unknown_importer_text(importer_id)));
  if (auto problem = imp::file_problem(file)) return std::unexpected(AppError::invalid_input(*problem));
  return OpenedImport{std::move(file), std::move(importer)};
}

// Files from this size on count as large for the memory they take.
constexpr std::size_t kLargeFile = 4u << 20;

// While a large file is stored and its trades rebuilt, the writer's page
// cache is sized from the file (twice it, at least 16 MiB, never more than
// it was): a full cache would be the largest part of a middle-sized
// import's peak, while one much smaller than the key indexes makes every
// insert in random key order read a page back from disk, and decrypt it, so
// that the cost of a row grows with the history.
// Imports may overlap: the first to begin saves the size, the last to end
// puts it back.
// The cache in KiB for an import of `file_bytes`; `saved` is the cache_size
// pragma's value (negative: KiB, positive: pages of 4 KiB).
std::int64_t cache_kib(std::size_t file_bytes, std::int64_t saved) {
  const std::int64_t full = saved < 0 ? -saved : saved * 4;
  const std::int64_t wanted = std::max<std::int64_t>(16 * 1024, static_cast<std::int64_t>(file_bytes / 1024) * 2);
  return std::min(full, wanted);
}

class SmallWriterCache {
 public:
  SmallWriterCache(AppContext& ctx, std::size_t file_bytes) : ctx_(ctx), active_(file_bytes >= kLargeFile) {
    if (!active_) return;
    std::lock_guard lock(mutex());
    if (state().users++ > 0) return;
    (void)ctx_.with_writer([&](db::Connection& c) -> db::DbResult<void> {
      KAVRO_TRY(state().saved, c.query_row("PRAGMA cache_size", [](const db::Statement& r) { return r.col_i64(0); }));
      return c.execute_batch("PRAGMA cache_size = -" + std::to_string(cache_kib(file_bytes, *state().saved)));
    });
  }
  ~SmallWriterCache() {
    if (!active_) return;
    std::lock_guard lock(mutex());
    if (--state().users > 0 || !state().saved) return;
    const std::int64_t saved = *std::exchange(state().saved, std::nullopt);
    (void)ctx_.with_writer([&](db::Connection& c) { return c.execute_batch("PRAGMA cache_size = " + std::to_string(saved)); });
  }
  SmallWriterCache(const SmallWriterCache&) = delete;
  SmallWriterCache& operator=(const SmallWriterCache&) = delete;

  // Once the rows are stored: the rebuild writes each instrument's trades in
  // their id order and needs no cache the size of the file's key indexes,
  // whose pages would stay beside its fills and trades. Left as it is while
  // another large import still stores.
  void after_store() {
    if (!active_) return;
    std::lock_guard lock(mutex());
    if (state().users > 1 || !state().saved) return;
    (void)ctx_.with_writer([&](db::Connection& c) {
      return c.execute_batch("PRAGMA cache_size = -" + std::to_string(cache_kib(0, *state().saved)));
    });
  }

 private:
  struct Shared {
    int users = 0;
    std::optional<std::int64_t> saved;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static Shared& state() {
    static Shared s;
    return s;
  }

  AppContext& ctx_;
  bool active_;
};

// Batches of executions read from the file, handed from the thread that
// reads it to the writer that stores them: the reading, the building of the
// executions and the compression of their payloads run beside the inserts.
// At most kDepth batches wait, so the file's executions are never all held.
struct ReadBatch {
  std::vector<core::Instrument> instruments;
  std::vector<db::Execution> executions;
  std::vector<std::optional<std::vector<std::uint8_t>>> raw_frames;
};

class BatchHandOff {
 public:
  static constexpr std::size_t kDepth = 2;

  // Waits for room; false once the writer has stopped taking batches.
  bool push(ReadBatch batch) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || waiting_.size() < kDepth; });
    if (stopped_) return false;
    waiting_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // The next batch in the order read; none once the reader is done and
  // every batch was taken.
  std::optional<ReadBatch> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    ReadBatch batch = std::move(waiting_.front());
    waiting_.pop_front();
    room_.notify_one();
    return batch;
  }
  // The reader has handed on everything.
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    ready_.notify_all();
  }
  // The writer takes no more: the reader's next push fails.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    waiting_.clear();
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<ReadBatch> waiting_;
  bool done_ = false;
  bool stopped_ = false;
};

// A file already imported whole adds nothing the trades are built from.
bool adds_nothing(const StoredBatch& stored, const imp::ImportRecords& records) {
  return stored.executions_inserted == 0 && stored.ledger_inserted == 0 && records.orders.empty() &&
         records.equity.empty() && records.positions.empty() && records.level_events.empty() &&
         records.fx_rates.empty();
}

// A large import leaves much freed memory spread over the heap: hand it back.
void release_import_memory(AppContext& ctx, std::size_t file_bytes) {
  if (file_bytes < kLargeFile) return;
  (void)ctx.with_writer([](db::Connection& c) { return c.execute_batch("PRAGMA shrink_memory"); });
  core::release_free_heap();
}

// The instruments whose trades a batch's rows are built into: those of its
// executions, ledger rows and orders (rows the batch holds for another batch
// change nothing).
db::DbResult<std::vector<std::int64_t>> batch_instrument_ids(db::Connection& c, std::int64_t batch_id) {
  return c.query_map(
      "SELECT instrument_id FROM executions WHERE import_batch_id = ?1 UNION SELECT instrument_id FROM ledger "
      "WHERE import_batch_id = ?1 AND instrument_id IS NOT NULL UNION SELECT instrument_id FROM orders WHERE "
      "import_batch_id = ?1",
      [](const db::Statement& st) { return st.col_i64(0); }, batch_id);
}

// What a commit's rebuild must go through: none for every instrument (rates
// convert every trade).
db::DbResult<std::optional<std::vector<std::int64_t>>> commit_scope(db::Connection& c, db::InstrumentResolver& resolver,
                                                                    std::int64_t batch_id,
                                                                    const imp::ImportRecords& records) {
  using Scope = std::optional<std::vector<std::int64_t>>;
  if (!records.fx_rates.empty()) return Scope();
  KAVRO_TRY(auto ids, batch_instrument_ids(c, batch_id));
  // Orders the file updates and level events carry no batch: theirs too.
  for (const auto& o : records.orders) {
    KAVRO_TRY(const std::int64_t id, resolver.resolve(c, o.instrument));
    ids.push_back(id);
  }
  for (const auto& ev : records.level_events) {
    KAVRO_TRY(const std::int64_t id, resolver.resolve(c, ev.instrument));
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return Scope(std::move(ids));
}

}  // namespace

std::expected<std::pair<imp::ImportFile, imp::ImportRecords>, AppError> run_importer(
    const std::filesystem::path& path, std::string_view importer_id, const imp::ImportOptions& options) {
  KAVRO_TRY(auto opened, open_import(path, importer_id, options));
  auto records = opened.importer->import(opened.file, options);
  if (!records) return std::unexpected(import_error(records.error()));
  return std::pair{std::move(opened.file), std::move(*records)};
}

std::expected<ImportInspection, AppError> inspect_import_file(const std::filesystem::path& path) {
  KAVRO_TRY(auto file, check_import_file(path));
  ImportInspection out;
  out.file_name = file.name;
  out.size = file.bytes.size();
  out.file_hash = core::sha256_hex(std::string_view(file.bytes));
  out.candidates = imp::import_candidates(file);
  return out;
}

void FutureScan::add(std::int64_t time) {
  if (time <= now + kFutureToleranceMs) return;
  latest = count == 0 ? time : std::max(latest, time);
  ++count;
}

std::optional<std::string> FutureScan::warning() const {
  if (count == 0) return std::nullopt;
  std::string when = core::format_date_time(core::utc_ms_to_naive(latest));
  if (when.size() > 16) when.resize(16);  // minutes are enough to recognise it
  return fmt::format("{} {} una data futura (l'ultima: {} UTC): controlla il formato delle date (giorno/mese) e il "
                     "fuso orario.",
                     count, count == 1 ? "esecuzione ha" : "esecuzioni hanno", when);
}

std::optional<std::string> future_executions_warning(std::span<const db::Execution> executions, std::int64_t now) {
  FutureScan scan{now};
  for (const auto& e : executions) scan.add(e.time);
  return scan.warning();
}

std::expected<ImportPreview, AppError> preview_import(AppContext& ctx, const std::optional<core::Uuid>& account_id,
                                                      const std::filesystem::path& path, std::string_view importer_id,
                                                      const imp::ImportOptions& options) {
  KAVRO_TRY(auto opened, open_import(path, importer_id, options));
  ImportPreview out;
  out.importer_id = std::string(importer_id);
  auto widen = [&](std::int64_t time) {
    out.first_time = out.first_time ? std::min(*out.first_time, time) : time;
    out.last_time = out.last_time ? std::max(*out.last_time, time) : time;
  };
  // Executions are looked at batch by batch: the preview keeps its sample
  // and figures, never the whole file's records.
  std::uint64_t executions = 0;
  std::uint64_t instruments = 0;
  FutureScan future{core::now_ms()};
  if (account_id) {
    const std::string hash = core::sha256_hex(std::string_view(opened.file.bytes));
    auto exists = ctx.with_reader([&](db::Connection& c) { return db::import_batch_exists(c, *account_id, hash); });
    if (!exists) return std::unexpected(AppError::from_db(exists.error()));
    out.already_imported = *exists;
  }
  // A file imported before may read differently today (a reader mended since
  // keeps rows an older one lost): what the account does not hold is new.
  std::optional<db::UnstoredRows> unstored;
  if (out.already_imported) unstored.emplace(*account_id);
  std::optional<db::DbError> count_failed;
  auto records = opened.importer->import_in_batches(
      opened.file, options,
      [&](std::vector<core::Instrument>& inst, std::vector<db::Execution>& execs) -> std::expected<void, connectors::ConnectorError> {
        instruments += inst.size();
        executions += execs.size();
        if (unstored && !count_failed) {
          auto counted = ctx.with_reader([&](db::Connection& c) { return unstored->add_executions(c, execs); });
          if (!counted) count_failed = std::move(counted.error());
        }
        for (auto& e : execs) {
          widen(e.time);
          future.add(e.time);
          if (out.sample.size() < kPreviewExecutions) out.sample.push_back(std::move(e));
        }
        return {};
      });
  if (!records) return std::unexpected(import_error(records.error()));
  if (unstored && !count_failed) {
    auto counted = ctx.with_reader([&](db::Connection& c) { return unstored->add_ledger(c, records->ledger); });
    if (!counted) count_failed = std::move(counted.error());
  }
  if (count_failed) return std::unexpected(AppError::from_db(*count_failed));
  if (unstored) out.new_rows = unstored->count();
  for (const auto& l : records->ledger) widen(l.time);
  auto count = [](std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); };
  out.counts = {count(static_cast<std::size_t>(instruments)),
                count(static_cast<std::size_t>(executions)),
                count(records->orders.size()),
                count(records->ledger.size()),
                count(records->equity.size()),
                count(records->positions.size()),
                count(records->level_events.size())};
  out.rows_total = records->rows_total;
  out.rejected_total = count(records->rejected.size());
  out.rejected.assign(records->rejected.begin(),
                      records->rejected.begin() +
                          static_cast<std::ptrdiff_t>(std::min(records->rejected.size(), kPreviewRejected)));
  out.sample_ledger.assign(
      records->ledger.begin(),
      records->ledger.begin() + static_cast<std::ptrdiff_t>(std::min(records->ledger.size(), kPreviewLedger)));
  out.warnings = std::move(records->notes);
  if (auto w = future.warning()) out.warnings.push_back(std::move(*w));
  out.detected_account = std::move(records->account);
  return out;
}

Value import_account_meta_to_json(const imp::ImportAccountMeta& meta) {
  Object o;
  o.insert("provider", opt_code(meta.provider));
  o.insert("externalRef", opt_text(meta.external_ref));
  o.insert("name", opt_text(meta.name));
  o.insert("currency", opt_text(meta.currency));
  o.insert("server", opt_text(meta.server));
  o.insert("positionMode", opt_code(meta.position_mode));
  return Value::object(std::move(o));
}

Value build_import_report(const imp::ImportRecords& records) {
  Array warnings;
  for (const auto& note : records.notes) warnings.push_back(Value::string(note));
  Array rejected;
  const std::size_t n = std::min(records.rejected.size(), kReportRejected);
  for (std::size_t i = 0; i < n; ++i) {
    Object row;
    row.insert("row", Value::unsigned_integer(records.rejected[i].row));
    row.insert("reason", Value::string(records.rejected[i].reason));
    rejected.push_back(Value::object(std::move(row)));
  }
  Object report;
  report.insert("warnings", Value::array(std::move(warnings)));
  report.insert("rejected", Value::array(std::move(rejected)));
  report.insert("detectedAccount", records.account ? import_account_meta_to_json(*records.account) : Value::null());
  return Value::object(std::move(report));
}

namespace {

// The commits under way, by account id, so that a start after a stop part-way
// finds the account a commit was the first write to.
constexpr std::string_view kRunningImportsKey = "import_commits_running";

db::DbResult<bool> account_holds_nothing(db::Connection& c, const core::Uuid& account_id) {
  static constexpr std::string_view kHolds =
      "SELECT EXISTS(SELECT 1 FROM import_batches WHERE account_id = ?1) "
      "OR EXISTS(SELECT 1 FROM executions WHERE account_id = ?1) "
      "OR EXISTS(SELECT 1 FROM ledger WHERE account_id = ?1) "
      "OR EXISTS(SELECT 1 FROM equity_snapshots WHERE account_id = ?1) "
      "OR EXISTS(SELECT 1 FROM trades WHERE account_id = ?1)";
  KAVRO_TRY(auto holds, c.query_row(kHolds, [](const db::Statement& st) { return st.col_i64(0); },
                                    account_id.to_string()));
  return holds == 0;
}

std::expected<void, AppError> mark_import_running(AppContext& ctx, const db::Account& account,
                                                  const std::string& file_name) {
  auto r = ctx.with_writer([&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY(auto stored, settings_get_json(c, kRunningImportsKey));
    Object running;
    if (stored && stored->as_object()) running = *stored->as_object();
    bool empty = false;
    if (account.connection == core::ConnectionMethod::FileImport) {
      KAVRO_TRY(empty, account_holds_nothing(c, account.id));
    }
    Object entry;
    entry.insert("file", Value::string(file_name));
    entry.insert("emptyAccount", Value::boolean(empty));
    running.insert(account.id.to_string(), Value::object(std::move(entry)));
    KAVRO_TRY_VOID(settings_put_json(c, kRunningImportsKey, Value::object(std::move(running))));
    return txn.commit();
  });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return {};
}

void clear_import_running(AppContext& ctx, const core::Uuid& account_id) {
  auto r = ctx.with_writer([&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY(auto stored, settings_get_json(c, kRunningImportsKey));
    if (!stored || !stored->as_object()) return {};
    Object running = *stored->as_object();
    running.erase(account_id.to_string());
    if (running.empty()) {
      KAVRO_TRY_VOID(delete_setting(c, kRunningImportsKey));
    } else {
      KAVRO_TRY_VOID(settings_put_json(c, kRunningImportsKey, Value::object(std::move(running))));
    }
    return txn.commit();
  });
  // Left behind, the mark costs one look at the account at the next start.
  if (!r) spdlog::warn("[kavro_app::import] import mark not cleared: {}", r.error().display());
}

}  // namespace

std::expected<std::uint64_t, AppError> settle_interrupted_imports(AppContext& ctx) {
  auto stored = ctx.with_reader([](db::Connection& c) { return settings_get_json(c, kRunningImportsKey); });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  if (!*stored) return 0;
  std::uint64_t removed = 0;
  if (const Object* running = (*stored)->as_object()) {
    for (const auto& member : running->members()) {
      const auto id = core::Uuid::parse(member.key);
      const Object* entry = member.value.as_object();
      if (!id || entry == nullptr) continue;
      const Value* empty = entry->find("emptyAccount");
      const Value* file = entry->find("file");
      const std::string file_name = file && file->as_string() ? *file->as_string() : std::string();
      // Removed only while it still holds nothing and is still the file-import
      // account the commit found empty.
      auto gone = ctx.with_writer([&](db::Connection& c) -> db::DbResult<std::optional<std::string>> {
        KAVRO_TRY(auto txn, db::Transaction::begin(c));
        std::optional<std::string> name;
        auto account = db::account_by_id(c, *id);
        if (!account && account.error().kind != db::DbError::Kind::NotFound) return std::unexpected(account.error());
        if (account && empty && empty->as_bool() && *empty->as_bool() &&
            account->connection == core::ConnectionMethod::FileImport) {
          KAVRO_TRY(bool nothing, account_holds_nothing(c, *id));
          if (nothing) {
            KAVRO_TRY_VOID(db::account_delete(c, *id));
            name = account->name;
          }
        }
        KAVRO_TRY_VOID(txn.commit());
        return name;
      });
      if (!gone) return std::unexpected(AppError::from_db(gone.error()));
      // An account that holds data stays as it is: the stop may have come
      // just after its commit, which then landed whole.
      if (*gone) {
        ++removed;
        write_audit_entry(ctx, "import",
                          fmt::format("importazione di {} interrotta dalla chiusura: conto vuoto {} rimosso",
                                      file_name, **gone),
                          std::nullopt);
      }
    }
  }
  auto cleared = ctx.with_writer([](db::Connection& c) { return delete_setting(c, kRunningImportsKey); });
  if (!cleared) return std::unexpected(AppError::from_db(cleared.error()));
  if (removed > 0) notify_data_changed(ctx, "account");
  return removed;
}

std::expected<ImportCommitResult, AppError> import_file(AppContext& ctx, const core::Uuid& account_id,
                                                        const std::filesystem::path& path,
                                                        std::string_view importer_id,
                                                        const imp::ImportOptions& options) {
  auto account = ctx.with_reader([&](db::Connection& c) { return db::account_by_id(c, account_id); });
  if (!account) return std::unexpected(AppError::from_db(account.error()));
  KAVRO_TRY(auto opened, open_import(path, importer_id, options));
  const std::string hash = core::sha256_hex(std::string_view(opened.file.bytes));
  db::InstrumentResolver resolver(account->provider, account_id);
  SmallWriterCache small_cache(ctx, opened.file.bytes.size());
  // A stop before the commit ends is settled at the next start.
  if (auto r = mark_import_running(ctx, *account, file_name_of(path)); !r) return std::unexpected(r.error());

  // One transaction on the writer: the batch row, the executions as the
  // importer makes them (so the whole file's executions are never held at
  // once), then the rest of the records, the report and the counts. Any
  // failure, or a file with nothing importable, rolls all of it back.
  imp::ImportRecords records;
  std::optional<std::vector<std::int64_t>> scope;
  auto stored = ctx.with_writer([&](db::Connection& c) -> std::expected<StoredBatch, AppError> {
    auto txn = db::Transaction::begin(c);
    if (!txn) return std::unexpected(AppError::from_db(txn.error()));
    auto batch_id = db::import_batch_insert(c, account_id, importer_id, opened.file.name, hash, Value::object());
    if (!batch_id) return std::unexpected(AppError::from_db(batch_id.error()));
    BatchWriter writer(c, account_id, resolver, *batch_id);
    std::optional<db::DbError> failed;
    bool interrupted = false;
    BatchHandOff hand_off;
    // Payloads are compressed ahead while the batches bring new fills; a
    // file imported before brings fills the writer recognises by their key
    // alone, whose payloads it never compresses.
    std::atomic<bool> compress_ahead{true};
    std::optional<std::expected<imp::ImportRecords, connectors::ConnectorError>> read;
    std::exception_ptr thrown;
    std::thread reader([&] {
      try {
        read = opened.importer->import_in_batches(
            opened.file, options,
            [&](std::vector<core::Instrument>& inst, std::vector<db::Execution>& execs)
                -> std::expected<void, connectors::ConnectorError> {
              // At shutdown the file is left unimported: the transaction rolls back.
              if (ctx.shutting_down.load(std::memory_order_acquire)) {
                interrupted = true;
                return std::unexpected(connectors::ConnectorError::storage(std::string(text::kSyncInterrupted)));
              }
              ReadBatch batch{std::move(inst), std::move(execs), {}};
              inst.clear();
              execs.clear();
              if (compress_ahead.load(std::memory_order_relaxed)) {
                batch.raw_frames.reserve(batch.executions.size());
                for (const auto& e : batch.executions) batch.raw_frames.push_back(db::raw_compress(e.raw));
              }
              if (!hand_off.push(std::move(batch))) {
                return std::unexpected(connectors::ConnectorError::storage("storage stopped"));
              }
              return {};
            });
      } catch (...) {
        thrown = std::current_exception();
      }
      hand_off.finish();
    });
    // Also when storing throws, the reader is stopped and waited for.
    struct JoinReader {
      BatchHandOff& hand_off;
      std::thread& reader;
      ~JoinReader() {
        if (!reader.joinable()) return;
        hand_off.stop();
        reader.join();
      }
    } join_reader{hand_off, reader};
    while (auto batch = hand_off.pop()) {
      const std::uint64_t inserted = writer.stored().executions_inserted;
      if (auto r = writer.add_executions(batch->instruments, batch->executions, batch->raw_frames); !r) {
        failed = r.error();
        hand_off.stop();
        break;
      }
      const std::uint64_t fresh = writer.stored().executions_inserted - inserted;
      compress_ahead.store(fresh * 2 >= batch->executions.size(), std::memory_order_relaxed);
    }
    reader.join();
    if (thrown) std::rethrow_exception(thrown);
    if (failed) return std::unexpected(AppError::from_db(*failed));
    if (interrupted || ctx.shutting_down.load(std::memory_order_acquire)) {
      return std::unexpected(AppError(code::kInternal, text::kSyncInterrupted));
    }
    if (!*read) return std::unexpected(import_error(read->error()));
    records = std::move(**read);
    if (writer.executions_seen() == 0 && records.ledger.empty() && records.equity.empty() &&
        records.positions.empty()) {
      return std::unexpected(AppError::invalid_input(import_text::kNothingImportable));
    }
    if (auto r = db::import_batch_set_report(c, *batch_id, build_import_report(records)); !r) {
      return std::unexpected(AppError::from_db(r.error()));
    }
    if (auto r = writer.finish(records); !r) return std::unexpected(AppError::from_db(r.error()));
    if (!adds_nothing(writer.stored(), records)) {
      if (auto r = mark_rebuild_due(ctx, c, account_id); !r) return std::unexpected(AppError::from_db(r.error()));
      auto touched = commit_scope(c, resolver, *batch_id, records);
      if (!touched) return std::unexpected(AppError::from_db(touched.error()));
      scope = std::move(*touched);
    }
    if (auto r = txn->commit(); !r) return std::unexpected(AppError::from_db(r.error()));
    return writer.stored();
  });
  // A commit the program's close cut short keeps its mark, as a kill does:
  // the next start removes the account it was the first write to.
  const bool cut_short = !stored && ctx.shutting_down.load(std::memory_order_acquire);
  if (!cut_short) clear_import_running(ctx, account_id);
  const std::size_t file_bytes = opened.file.bytes.size();
  // The file's bytes are no longer needed. Assigning an empty file would
  // keep their block (a string assigned a short one keeps its capacity).
  { const OpenedImport gone = std::move(opened); }
  small_cache.after_store();
  // The file's table, read on a thread of its own, was freed in that
  // thread's heap, which the rebuild's allocations do not reuse.
  if (file_bytes >= kLargeFile) core::release_free_heap();
  if (!stored) {
    release_import_memory(ctx, file_bytes);
    return std::unexpected(std::move(stored.error()));
  }

  // From here on the batch is stored: whatever fails next, the pages must
  // reload, since the rebuild may already have replaced some trades; and the
  // answer says the rows are stored. A rebuild that cannot be written (a
  // full disk) leaves the account marked due and is tried again until it is.
  // A file already imported whole adds nothing the trades are built from:
  // the account's trades stay as they are, and only their count is read.
  const bool unchanged = adds_nothing(*stored, records);
  std::optional<AppError> rebuild_failed;
  std::uint64_t trades = 0;
  if (!unchanged) {
    auto fx = load_fx_converter(ctx);
    auto rebuilt = !fx ? std::expected<std::uint64_t, AppError>(std::unexpected(fx.error()))
                       : scope ? rebuild_account_instruments(ctx, account_id, *fx, *scope)
                               : rebuild_account_trades(ctx, account_id, *fx);
    if (rebuilt) {
      trades = *rebuilt;
    } else {
      rebuild_failed = std::move(rebuilt.error());
      (void)retry_rebuild_later(ctx, account_id);
    }
  }
  if (unchanged || rebuild_failed) {
    auto n = ctx.with_reader([&](db::Connection& c) {
      return c.query_row("SELECT count(*) FROM trades WHERE account_id = ?1",
                         [](const db::Statement& st) { return st.col_i64(0); }, account_id.to_string());
    });
    if (n) trades = static_cast<std::uint64_t>(*n);
  }
  auto state = ctx.with_writer([&](db::Connection& c) {
    return db::account_set_sync_state(c, account_id, core::SyncStatus::Ok, core::now_ms(), std::nullopt);
  });
  if (!state) {
    spdlog::warn("[kavro_app::import] sync state not updated after a stored import account={} error={}",
                 account_id.to_string(), AppError::from_db(state.error()).message());
  }
  release_import_memory(ctx, file_bytes);
  // The batch's transaction grew the log by what it wrote.
  truncate_write_log(ctx);
  const std::string name = file_name_of(path);
  write_audit_entry(ctx, "import",
                    fmt::format("importato {} ({} esecuzioni nuove)", name, stored->executions_inserted),
                    account_id.to_string());
  notify_data_changed(ctx, "import");

  ImportCommitResult out;
  out.batch_id = stored->batch_id;
  out.executions_inserted = stored->executions_inserted;
  out.executions_duplicate = stored->executions_duplicate;
  out.ledger_inserted = stored->ledger_inserted;
  out.ledger_duplicate = stored->ledger_duplicate;
  out.trades = trades;
  out.rejected = static_cast<std::uint32_t>(records.rejected.size());
  out.executions_differing = stored->executions_differing;
  out.warnings = std::move(records.notes);
  if (out.executions_differing > 0) out.warnings.push_back(differing_executions_text(out.executions_differing));
  if (rebuild_failed) {
    spdlog::warn("[kavro_app::import] rows stored, trades not rebuilt yet account={} error={}",
                 account_id.to_string(), rebuild_failed->message());
    out.warnings.push_back(rebuild_pending_text(rebuild_failed->message()));
  }
  return out;
}

std::expected<std::vector<db::ImportBatch>, AppError> read_import_batches(AppContext& ctx,
                                                                         const core::Uuid& account_id) {
  auto batches = ctx.with_reader([&](db::Connection& c) { return db::import_batches_list(c, account_id); });
  if (!batches) return std::unexpected(AppError::from_db(batches.error()));
  return std::move(*batches);
}

std::expected<std::uint64_t, AppError> undo_import_batch(AppContext& ctx, const core::Uuid& account_id,
                                                         std::int64_t batch_id) {
  KAVRO_TRY(auto batches, read_import_batches(ctx, account_id));
  const bool owned = std::any_of(batches.begin(), batches.end(), [&](const db::ImportBatch& b) {
    return b.id == batch_id;
  });
  if (!owned) return std::unexpected(AppError(code::kNotFound, import_text::kBatchNotFound));
  // The instruments whose trades the batch's rows are in, read before its
  // rows go; every instrument when the account was already due (an earlier
  // rebuild did not end: the rebuild widens the scope itself then).
  std::vector<std::int64_t> scope;
  auto deleted = ctx.with_writer([&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(scope, batch_instrument_ids(c, batch_id));
    return db::delete_import_batch(c, batch_id);
  });
  if (!deleted) return std::unexpected(AppError::from_db(deleted.error()));
  // From here on the batch is gone: the undo is done whatever the rebuild
  // meets. A rebuild that cannot be written (a full disk) leaves the account
  // marked due and is tried again until it is; the answer is then the count
  // of trades stored now, and the rebuild's event reloads the pages.
  auto fx = load_fx_converter(ctx);
  auto trades = fx ? rebuild_account_instruments(ctx, account_id, *fx, scope)
                   : std::expected<std::uint64_t, AppError>(std::unexpected(fx.error()));
  std::uint64_t answer = 0;
  if (trades) {
    answer = *trades;
    reclaim_free_pages(ctx);
  } else {
    spdlog::warn("[kavro_app::import] batch undone, trades not rebuilt yet account={} batch={} error={}",
                 account_id.to_string(), batch_id, trades.error().message());
    (void)retry_rebuild_later(ctx, account_id);
    auto n = ctx.with_reader([&](db::Connection& c) {
      return c.query_row("SELECT count(*) FROM trades WHERE account_id = ?1",
                         [](const db::Statement& st) { return st.col_i64(0); }, account_id.to_string());
    });
    if (n) answer = static_cast<std::uint64_t>(*n);
  }
  write_audit_entry(ctx, "import", fmt::format("importazione #{} annullata", batch_id), account_id.to_string());
  notify_data_changed(ctx, "import_undo");
  return answer;
}

}  // namespace kavro::app
