// kavro-dev app import-*: the import flow over a data folder, as the import
// commands run it. Results are printed as value trees (keys sorted), events
// as "event NAME PAYLOAD" lines before them.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "kavro/app/context.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace imp = connectors::importers;
using app::AppContext;
using app::AppError;
using core::json::Array;
using core::json::Object;
using core::json::Value;

int fail(const AppError& e) { return dev_fail(e.to_json()); }
int ok(const Value& v) { return dev_ok(core::json::to_text(v)); }

// Used by the commands that need a data folder; import_inspect does without it. Events are printed
// to stdout as they happen, before the result.
std::expected<std::shared_ptr<AppContext>, AppError> open(std::string_view dir) {
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stdout);
  return app::open_app_context_with_secrets(std::filesystem::path(std::string(dir)), emitter);
}

// What read_options gathers for a preview or a commit. account is used by import_preview alone;
// import_commit takes its account from its own positional argument.
struct ImportArgs {
  std::string importer;
  imp::ImportOptions options;
  std::optional<core::Uuid> account;
};

// --importer ID [--timezone Z] [--currency C] [--mapping JSON] [--day-first]
// [--round-trips] [--account ID]
std::expected<ImportArgs, std::string> read_options(Args args) {
  ImportArgs out;
  // Set before the loop, so times are read as UTC unless --timezone replaces it.
  out.options.timezone = "UTC";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // The two switches without a value are handled first and skip the rest of the round; below
    // them each option takes the argument after it.
    if (a == "--day-first") {
      out.options.day_first = true;
      continue;
    }
    if (a == "--round-trips") {
      out.options.rows_are_round_trips = true;
      continue;
    }
    // This runs before the name is compared, so an unknown option in last place also ends here,
    // which is why the message names both causes.
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("opzione '{}' senza valore o sconosciuta", a));
    const std::string v(args[++i]);
    if (a == "--importer") {
      out.importer = v;
    } else if (a == "--timezone") {
      out.options.timezone = v;
    } else if (a == "--currency") {
      out.options.account_currency = v;
    } else if (a == "--account") {
      auto id = core::Uuid::parse(v);
      if (!id) return std::unexpected(fmt::format("conto non valido '{}'", v));
      out.account = *id;
    } else if (a == "--mapping") {
      // Two separate checks: the text has to be JSON, and that JSON has to describe a column
      // mapping. Each has its own message.
      auto parsed = core::json::parse(v);
      if (!parsed) return std::unexpected("mappatura: JSON non valido");
      auto m = imp::column_mapping_from_json(*parsed);
      if (!m) return std::unexpected(m.error().display());
      out.options.mapping = std::move(*m);
    } else {
      return std::unexpected(fmt::format("opzione sconosciuta '{}'", a));
    }
  }
  // The one option that must be given. Whether the id names a real importer is not checked here.
  if (out.importer.empty()) return std::unexpected("--importer mancante");
  return out;
}

// A missing time becomes null and not 0, since 0 is itself a valid time value.
Value opt_time(const std::optional<std::int64_t>& t) { return t ? Value::integer(*t) : Value::null(); }

Value rejected_rows(const std::vector<imp::RejectedRow>& rows) {
  Array a;
  for (const auto& r : rows) {
    Object o;
    o.insert("row", Value::unsigned_integer(r.row));
    o.insert("reason", Value::string(r.reason));
    a.push_back(Value::object(std::move(o)));
  }
  return Value::array(std::move(a));
}

Value texts(const std::vector<std::string>& items) {
  Array a;
  for (const auto& s : items) a.push_back(Value::string(s));
  return Value::array(std::move(a));
}

// Needs only the file: no folder is opened and no account is named. The candidates are printed in
// the order the inspection returned them, and a candidate's importerId is the kind of text
// --importer takes.
int import_inspect(Args args) {
  if (args.size() != 1) return dev_fail("usage: app import-inspect FILE");
  // A relative name is resolved against the current directory, so the flow gets a full path.
  auto r = app::inspect_import_file(std::filesystem::absolute(std::string(args[0])));
  if (!r) return fail(r.error());
  Array candidates;
  for (const auto& c : r->candidates) {
    Object o;
    o.insert("importerId", Value::string(c.importer_id));
    o.insert("displayName", Value::string(c.display_name));
    o.insert("provider", Value::string(std::string(core::as_str(c.provider))));
    o.insert("confidence", Value::unsigned_integer(c.confidence));
    candidates.push_back(Value::object(std::move(o)));
  }
  Object o;
  o.insert("fileName", Value::string(r->file_name));
  o.insert("size", Value::unsigned_integer(r->size));
  o.insert("fileHash", Value::string(r->file_hash));
  o.insert("candidates", Value::array(std::move(candidates)));
  return ok(Value::object(std::move(o)));
}

// Options start after DIR and FILE, and the count check above keeps subspan(2) within the
// arguments. They are read before the folder is opened. --account may be left out, and the preview
// then runs with no account.
int import_preview(Args args) {
  if (args.size() < 2) return dev_fail("usage: app import-preview DIR FILE OPTIONS [--account ID]");
  auto opts = read_options(args.subspan(2));
  if (!opts) return dev_fail(opts.error());
  auto ctx = open(args[0]);
  if (!ctx) return fail(ctx.error());
  auto r = app::preview_import(**ctx, opts->account, std::string(args[1]), opts->importer, opts->options);
  if (!r) return fail(r.error());
  Object counts;
  counts.insert("instruments", Value::unsigned_integer(r->counts.instruments));
  counts.insert("executions", Value::unsigned_integer(r->counts.executions));
  counts.insert("orders", Value::unsigned_integer(r->counts.orders));
  counts.insert("ledger", Value::unsigned_integer(r->counts.ledger));
  counts.insert("equity", Value::unsigned_integer(r->counts.equity));
  counts.insert("positions", Value::unsigned_integer(r->counts.positions));
  counts.insert("levels", Value::unsigned_integer(r->counts.levels));
  Object o;
  o.insert("importerId", Value::string(r->importer_id));
  // Null when the file gave no account of its own; this is what was found in the file, not the
  // account passed with --account.
  o.insert("detectedAccount",
           r->detected_account ? app::import_account_meta_to_json(*r->detected_account) : Value::null());
  o.insert("counts", Value::object(std::move(counts)));
  o.insert("rowsTotal", Value::unsigned_integer(r->rows_total));
  o.insert("rejected", rejected_rows(r->rejected));
  // A field of its own, not the length of the list above, so use this one for the number of
  // refused rows.
  o.insert("rejectedTotal", Value::unsigned_integer(r->rejected_total));
  o.insert("warnings", texts(r->warnings));
  // The sample records' own JSON forms belong to the command results; here
  // their number is enough.
  o.insert("sample", Value::unsigned_integer(r->sample.size()));
  o.insert("sampleLedger", Value::unsigned_integer(r->sample_ledger.size()));
  o.insert("firstTime", opt_time(r->first_time));
  o.insert("lastTime", opt_time(r->last_time));
  o.insert("alreadyImported", Value::boolean(r->already_imported));
  // null says the preview has no figure for new rows; 0 says it has one and nothing is new.
  o.insert("newRows", r->new_rows ? Value::unsigned_integer(*r->new_rows) : Value::null());
  return ok(Value::object(std::move(o)));
}

// The three positional arguments are DIR, ACCOUNT and FILE, so options start at the fourth. With
// just those three the count check passes, but read_options then fails for want of --importer.
// Account and options are both checked before the folder is opened, so a typing error can't start
// an import.
int import_commit(Args args) {
  if (args.size() < 3) return dev_fail("usage: app import-commit DIR ACCOUNT FILE OPTIONS");
  auto account = core::Uuid::parse(args[1]);
  if (!account) return dev_fail(fmt::format("conto non valido '{}'", args[1]));
  auto opts = read_options(args.subspan(3));
  if (!opts) return dev_fail(opts.error());
  auto ctx = open(args[0]);
  if (!ctx) return fail(ctx.error());
  auto r = app::import_file(**ctx, *account, std::filesystem::absolute(std::string(args[2])), opts->importer, opts->options);
  if (!r) return fail(r.error());
  Object o;
  // This is the number import-undo takes as BATCH.
  o.insert("batchId", Value::integer(r->batch_id));
  o.insert("executionsInserted", Value::unsigned_integer(r->executions_inserted));
  o.insert("executionsDuplicate", Value::unsigned_integer(r->executions_duplicate));
  o.insert("ledgerInserted", Value::unsigned_integer(r->ledger_inserted));
  o.insert("ledgerDuplicate", Value::unsigned_integer(r->ledger_duplicate));
  o.insert("trades", Value::unsigned_integer(r->trades));
  o.insert("rejected", Value::unsigned_integer(r->rejected));
  o.insert("warnings", texts(r->warnings));
  return ok(Value::object(std::move(o)));
}

int import_undo(Args args) {
  if (args.size() != 3) return dev_fail("usage: app import-undo DIR ACCOUNT BATCH");
  auto account = core::Uuid::parse(args[1]);
  if (!account) return dev_fail(fmt::format("conto non valido '{}'", args[1]));
  std::int64_t batch = 0;
  // stoll throws one exception for text that doesn't start with a number and another for one
  // outside the 64-bit range. Both derive from std::exception, so this one handler turns either
  // into a usage error before the folder is opened.
  try {
    batch = std::stoll(std::string(args[2]));
  } catch (const std::exception&) {
    return dev_fail(fmt::format("importazione non valida '{}'", args[2]));
  }
  auto ctx = open(args[0]);
  if (!ctx) return fail(ctx.error());
  auto r = app::undo_import_batch(**ctx, *account, batch);
  if (!r) return fail(r.error());
  Object o;
  // undo_import_batch answers with a bare count, printed under the same key that import-commit
  // uses.
  o.insert("trades", Value::unsigned_integer(*r));
  return ok(Value::object(std::move(o)));
}

// Lists an account's imports. The id of an entry is what import-undo expects as BATCH, together
// with the same account.
int import_batches(Args args) {
  if (args.size() != 2) return dev_fail("usage: app import-batches DIR ACCOUNT");
  auto account = core::Uuid::parse(args[1]);
  if (!account) return dev_fail(fmt::format("conto non valido '{}'", args[1]));
  auto ctx = open(args[0]);
  if (!ctx) return fail(ctx.error());
  auto r = app::read_import_batches(**ctx, *account);
  if (!r) return fail(r.error());
  Array a;
  for (const auto& b : *r) {
    Object o;
    o.insert("id", Value::integer(b.id));
    o.insert("accountId", Value::string(b.account_id.to_string()));
    o.insert("importer", Value::string(b.importer));
    o.insert("fileName", Value::string(b.file_name));
    o.insert("fileHash", Value::string(b.file_hash));
    o.insert("rowsTotal", Value::integer(b.rows_total));
    o.insert("rowsImported", Value::integer(b.rows_imported));
    o.insert("rowsDuplicate", Value::integer(b.rows_duplicate));
    o.insert("rowsRejected", Value::integer(b.rows_rejected));
    // Inserted as the JSON value it already is, so the report appears nested in the object and not
    // as a quoted string.
    o.insert("report", b.report);
    o.insert("createdAt", Value::integer(b.created_at));
    a.push_back(Value::object(std::move(o)));
  }
  return ok(Value::array(std::move(a)));
}

}  // namespace

// The handler names are resolved in this file's unnamed namespace, which lets helpers such as open
// and fail exist under the same names in app_fx_cmd.cpp without clashing at link time.
KAVRO_DEV_COMMAND("app", "import-inspect", "app import-inspect FILE", import_inspect);
KAVRO_DEV_COMMAND("app", "import-preview", "app import-preview DIR FILE --importer ID [--timezone Z] [--account ID] …",
                  import_preview);
KAVRO_DEV_COMMAND("app", "import-commit", "app import-commit DIR ACCOUNT FILE --importer ID [--timezone Z] …",
                  import_commit);
KAVRO_DEV_COMMAND("app", "import-undo", "app import-undo DIR ACCOUNT BATCH", import_undo);
KAVRO_DEV_COMMAND("app", "import-batches", "app import-batches DIR ACCOUNT", import_batches);

}  // namespace kavro::dev
