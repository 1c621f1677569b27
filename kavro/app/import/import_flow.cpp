#include "kavro/app/import/import_flow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/import/batch_store.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/core/fingerprint.hpp"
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

std::expected<std::pair<imp::ImportFile, imp::ImportRecords>, AppError> run_importer(
    const std::filesystem::path& path, std::string_view importer_id, const imp::ImportOptions& options) {
  // The generic table needs an IANA name; the MetaTrader importers also read
  // server-zone forms such as "NY+7" and the Flex importer an empty zone, so
  // they check their own.
  if (importer_id == "generic-table") {
    auto zone = core::TimeZone::from_name(options.timezone);
    if (!zone) return std::unexpected(AppError::invalid_input(zone.error().display()));
  }
  KAVRO_TRY(auto file, check_import_file(path));
  auto importer = imp::importer_by_id(importer_id);
  if (!importer) return std::unexpected(AppError(code::kUnsupported, unknown_importer_text(importer_id)));
  auto records = importer->import(file, options);
  if (!records) return std::unexpected(sync_remediation(records.error()));
  return std::pair{std::move(file), std::move(*records)};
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

std::expected<ImportPreview, AppError> preview_import(AppContext& ctx, const std::optional<core::Uuid>& account_id,
                                                      const std::filesystem::path& path, std::string_view importer_id,
                                                      const imp::ImportOptions& options) {
  KAVRO_TRY(auto run, run_importer(path, importer_id, options));
  auto& [file, records] = run;
  ImportPreview out;
  out.importer_id = std::string(importer_id);
  if (account_id) {
    const std::string hash = core::sha256_hex(std::string_view(file.bytes));
    auto exists = ctx.with_reader([&](db::Connection& c) { return db::import_batch_exists(c, *account_id, hash); });
    if (!exists) return std::unexpected(AppError::from_db(exists.error()));
    out.already_imported = *exists;
  }
  for (const auto& e : records.executions) {
    out.first_time = out.first_time ? std::min(*out.first_time, e.time) : e.time;
    out.last_time = out.last_time ? std::max(*out.last_time, e.time) : e.time;
  }
  for (const auto& l : records.ledger) {
    out.first_time = out.first_time ? std::min(*out.first_time, l.time) : l.time;
    out.last_time = out.last_time ? std::max(*out.last_time, l.time) : l.time;
  }
  auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  out.counts = {count(records.instruments.size()), count(records.executions.size()), count(records.orders.size()),
                count(records.ledger.size()),      count(records.equity.size()),     count(records.positions.size()),
                count(records.level_events.size())};
  out.rows_total = records.rows_total;
  out.rejected_total = count(records.rejected.size());
  out.rejected.assign(records.rejected.begin(),
                      records.rejected.begin() +
                          static_cast<std::ptrdiff_t>(std::min(records.rejected.size(), kPreviewRejected)));
  out.sample.assign(records.executions.begin(),
                    records.executions.begin() +
                        static_cast<std::ptrdiff_t>(std::min(records.executions.size(), kPreviewExecutions)));
  out.sample_ledger.assign(
      records.ledger.begin(),
      records.ledger.begin() + static_cast<std::ptrdiff_t>(std::min(records.ledger.size(), kPreviewLedger)));
  out.warnings = std::move(records.notes);
  out.detected_account = std::move(records.account);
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

std::expected<ImportCommitResult, AppError> import_file(AppContext& ctx, const core::Uuid& account_id,
                                                        const std::filesystem::path& path,
                                                        std::string_view importer_id,
                                                        const imp::ImportOptions& options) {
  auto account = ctx.with_reader([&](db::Connection& c) { return db::account_by_id(c, account_id); });
  if (!account) return std::unexpected(AppError::from_db(account.error()));
  KAVRO_TRY(auto run, run_importer(path, importer_id, options));
  auto& [file, records] = run;
  if (records.executions.empty() && records.ledger.empty() && records.equity.empty() && records.positions.empty()) {
    return std::unexpected(AppError::invalid_input(import_text::kNothingImportable));
  }
  const std::string hash = core::sha256_hex(std::string_view(file.bytes));
  const Value report = build_import_report(records);
  db::InstrumentResolver resolver(account->provider, account_id);
  auto stored = ctx.with_writer([&](db::Connection& c) {
    return store_import_batch(c, account_id, importer_id, file.name, hash, report, resolver, records);
  });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));

  // From here on the batch is stored: whatever fails next, the pages must
  // reload, since the rebuild may already have replaced the trades.
  auto finish = [&]() -> std::expected<std::uint64_t, AppError> {
    KAVRO_TRY(auto trades, rebuild_account_with_fx(ctx, account_id));
    auto state = ctx.with_writer([&](db::Connection& c) {
      return db::account_set_sync_state(c, account_id, core::SyncStatus::Ok, core::now_ms(), std::nullopt);
    });
    if (!state) return std::unexpected(AppError::from_db(state.error()));
    return trades;
  };
  auto trades = finish();
  if (!trades) {
    notify_data_changed(ctx, "import");
    return std::unexpected(std::move(trades).error());
  }
  write_audit_entry(ctx, "import",
                    fmt::format("importato {} ({} esecuzioni nuove)", file.name, stored->executions_inserted),
                    account_id.to_string());
  notify_data_changed(ctx, "import");

  ImportCommitResult out;
  out.batch_id = stored->batch_id;
  out.executions_inserted = stored->executions_inserted;
  out.executions_duplicate = stored->executions_duplicate;
  out.ledger_inserted = stored->ledger_inserted;
  out.ledger_duplicate = stored->ledger_duplicate;
  out.trades = *trades;
  out.rejected = static_cast<std::uint32_t>(records.rejected.size());
  out.warnings = std::move(records.notes);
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
  auto deleted = ctx.with_writer([&](db::Connection& c) { return db::delete_import_batch(c, batch_id); });
  if (!deleted) return std::unexpected(AppError::from_db(deleted.error()));
  auto trades = rebuild_account_with_fx(ctx, account_id);
  if (!trades) {
    notify_data_changed(ctx, "import_undo");
    return std::unexpected(std::move(trades).error());
  }
  write_audit_entry(ctx, "import", fmt::format("importazione #{} annullata", batch_id), account_id.to_string());
  notify_data_changed(ctx, "import_undo");
  return *trades;
}

}  // namespace kavro::app
