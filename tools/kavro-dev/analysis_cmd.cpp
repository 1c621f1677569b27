// kavro-dev seed / run / view: test data into the database of
// $KAVRO_DATA_DIR, the analysis request bodies run as their commands will
// run them (one result line; "err: " and the error object on failure; every
// event as "event NAME PAYLOAD" on standard error), and the view dataset
// cache seen from a sequence of loads in one process.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/analysis/curves.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/args.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "tools/kavro-dev/analysis_records.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using app::AppContext;
using app::AppError;
namespace json = core::json;

// Prints the error object and hands back dev_fail's exit status, so callers can return it
// directly.
int app_fail(const AppError& e) { return dev_fail(e.to_json()); }

// The emitter is given standard error, so events raised while a command works do not mix with its
// result line.
std::expected<std::shared_ptr<AppContext>, AppError> open_data_dir() {
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  return app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
}

// "-" reads standard input to its end. Files are opened in binary mode, so the parser gets the
// bytes unchanged.
std::expected<std::string, std::string> read_all(std::string_view path) {
  if (path == "-") {
    std::string s((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return s;
  }
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::unexpected("cannot read " + std::string(path));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- seed

// One row of the seed file: its record read by the result tables once its
// accountId is taken out.
template <class T>
std::expected<std::pair<core::Uuid, T>, std::string> seed_row(const json::Value& v, std::string_view list,
                                                               bool with_account = true) {
  if (!v.is_object()) return std::unexpected(std::string(list) + ": expected objects");
  // Copied because the row is const and accountId has to be removed before the record is read.
  json::Object o = *v.as_object();
  core::Uuid account;
  // Accounts, groups and rates are read with with_account false; the id returned with them is then
  // a default one, and callers use only the record.
  if (with_account) {
    const json::Value* id = o.find("accountId");
    const std::string* text = id != nullptr ? id->as_string() : nullptr;
    // A missing id, one that is not a string and one that does not parse all end in the same
    // error.
    auto parsed = text != nullptr ? core::Uuid::parse(*text) : std::nullopt;
    if (!parsed) return std::unexpected(std::string(list) + ": every row needs its accountId");
    account = *parsed;
    o.erase("accountId");
  }
  T record{};
  results::ReadContext rc;
  auto r = results::read_record(json::Value::object(std::move(o)), record, rc);
  if (!r) return std::unexpected(std::string(list) + ": " + r.error());
  return std::pair{account, std::move(record)};
}

template <class T>
std::expected<std::map<core::Uuid, std::vector<T>>, std::string> seed_rows(const json::Object& doc,
                                                                            std::string_view list) {
  // Rows are grouped by account and keep the file's order within each. A list that is absent gives
  // an empty map, one that is not an array is an error, and the first bad row ends the reading.
  std::map<core::Uuid, std::vector<T>> out;
  const json::Value* v = doc.find(list);
  if (v == nullptr) return out;
  if (!v->is_array()) return std::unexpected(std::string(list) + ": expected a list");
  for (const json::Value& row : *v->as_array()) {
    auto r = seed_row<T>(row, list);
    if (!r) return std::unexpected(r.error());
    out[r->first].push_back(std::move(r->second));
  }
  return out;
}

// Works in three stages: read and check every row, store them, then rebuild the trades. The data
// directory is opened only after the first stage, so a malformed file leaves the database
// untouched.
int seed(Args args) {
  if (args.size() != 1) return dev_fail("usage: seed FILE");
  auto text = read_all(args[0]);
  if (!text) return dev_fail(text.error());
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return dev_fail("seed file: expected one JSON object");
  const json::Object& doc = *parsed->as_object();

  std::vector<db::Account> accounts;
  if (const json::Value* list = doc.find("accounts"); list != nullptr && list->is_array()) {
    for (const json::Value& row : *list->as_array()) {
      auto r = seed_row<db::Account>(row, "accounts", false);
      if (!r) return dev_fail(r.error());
      accounts.push_back(std::move(r->second));
    }
  }
  std::vector<db::AccountGroup> groups;
  if (const json::Value* list = doc.find("groups"); list != nullptr && list->is_array()) {
    for (const json::Value& row : *list->as_array()) {
      auto r = seed_row<db::AccountGroup>(row, "groups", false);
      if (!r) return dev_fail(r.error());
      groups.push_back(std::move(r->second));
    }
  }
  auto instruments = seed_rows<core::Instrument>(doc, "instruments");
  auto executions = seed_rows<db::Execution>(doc, "executions");
  auto ledger = seed_rows<db::LedgerEntry>(doc, "ledger");
  auto snapshots = seed_rows<db::EquitySnapshot>(doc, "snapshots");
  auto positions = seed_rows<db::OpenPosition>(doc, "positions");
  if (!instruments) return dev_fail(instruments.error());
  if (!executions) return dev_fail(executions.error());
  if (!ledger) return dev_fail(ledger.error());
  if (!snapshots) return dev_fail(snapshots.error());
  if (!positions) return dev_fail(positions.error());
  std::vector<db::FxRate> rates;
  if (const json::Value* list = doc.find("fxRates"); list != nullptr && list->is_array()) {
    for (const json::Value& row : *list->as_array()) {
      auto r = seed_row<db::FxRate>(row, "fxRates", false);
      if (!r) return dev_fail(r.error());
      rates.push_back(std::move(r->second));
    }
  }

  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  std::uint64_t execution_count = 0;
  auto stored = (*ctx)->with_writer([&](db::Connection& c) -> db::DbResult<void> {
    // Accounts go in before the rows that are filed under their ids.
    for (const db::Account& a : accounts) {
      if (auto r = db::account_insert(c, a, std::nullopt); !r) return r;
    }
    for (const db::AccountGroup& g : groups) {
      // The error is wrapped anew where a call's result type differs from the DbResult<void> this
      // function returns; the other calls return r as it is.
      if (auto r = db::account_group_save(c, g); !r) return std::unexpected(r.error());
    }
    // Goes by the accounts in the file, so rows whose accountId is not among them are not stored.
    for (const db::Account& a : accounts) {
      // One resolver serves all of an account's rows. The instruments go through it first, because
      // the executions, ledger entries and positions below are stored with its help.
      db::InstrumentResolver resolver(a.provider, a.id);
      if (auto it = instruments->find(a.id); it != instruments->end()) {
        if (auto r = resolver.upsert_all(c, it->second); !r) return r;
      }
      if (auto it = executions->find(a.id); it != executions->end()) {
        auto r = db::executions_insert(c, a.id, resolver, it->second, std::nullopt);
        if (!r) return std::unexpected(r.error());
        // The number reported comes from the insert's result, not from the count of rows in the
        // file.
        execution_count += r->first;
      }
      if (auto it = ledger->find(a.id); it != ledger->end()) {
        if (auto r = db::ledger_insert(c, a.id, resolver, it->second, std::nullopt); !r) {
          return std::unexpected(r.error());
        }
      }
      if (auto it = snapshots->find(a.id); it != snapshots->end()) {
        for (const db::EquitySnapshot& s : it->second) {
          if (auto r = db::equity_snapshots_put(c, a.id, s); !r) return r;
        }
      }
      if (auto it = positions->find(a.id); it != positions->end()) {
        if (auto r = db::open_positions_replace(c, a.id, resolver, "seed", it->second); !r) return r;
      }
    }
    if (!rates.empty()) {
      if (auto r = db::fx_rates_upsert(c, rates); !r) return std::unexpected(r.error());
    }
    return {};
  });
  if (!stored) return app_fail(AppError::from_db(stored.error()));
  std::uint64_t trades = 0;
  // Trades are not part of the seed file; each rebuild returns how many it has for its account. It
  // runs once all rows, the exchange rates included, are stored. A failure here ends the command,
  // but what was stored before stays.
  for (const db::Account& a : accounts) {
    auto n = app::rebuild_account_with_fx(**ctx, a.id);
    if (!n) return app_fail(n.error());
    trades += *n;
  }
  return dev_ok("{\"accounts\":" + std::to_string(accounts.size()) + ",\"executions\":" +
                std::to_string(execution_count) + ",\"trades\":" + std::to_string(trades) + "}");
}

// ---- run

template <class T>
int print_result(const std::expected<T, AppError>& r) {
  // The result's type picks the to_json overload, so one template serves the analysis calls below.
  if (!r) return app_fail(r.error());
  return dev_ok(results::to_json(*r));
}

int arg_fail(const args::ArgError& e) { return dev_fail(e.to_json()); }

// Takes the command's name, then its arguments as JSON text or "-" for standard input, then
// options in pairs. The view and the command's own arguments go through the args readers with the
// command's name, so an error can say which command and key it concerns.
int run(Args argv) {
  if (argv.size() < 2) return dev_fail("usage: run COMMAND ARGS|- [--now MS]");
  const std::string_view command = argv[0];
  // The clock is only the default: --now fixes the time, so that results which depend on it can be
  // repeated.
  std::int64_t now = core::now_ms();
  // Options start at index 2 and are taken two words at a time. A last word without a value is
  // ignored, as is a pair with another name; if --now is repeated, the last one counts.
  for (std::size_t i = 2; i + 1 < argv.size(); i += 2) {
    if (argv[i] == "--now") now = std::stoll(std::string(argv[i + 1]));
  }
  auto text = argv[1] == "-" ? read_all("-") : std::expected<std::string, std::string>(std::string(argv[1]));
  if (!text) return dev_fail(text.error());
  auto doc = json::parse(*text);
  if (!doc) return dev_fail("ARGS: " + doc.error().display());
  const args::Payload payload = *doc;

  // Read before the data directory is opened, so a bad view is reported without touching the
  // database. Every command needs a view, even one that takes nothing else.
  auto view = args::view_context_arg(command, payload);
  if (!view) return arg_fail(view.error());
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  // Borrowed from ctx, which has to stay alive until the result has been printed.
  AppContext& c = **ctx;

  const auto text_arg = [&](std::string_view key) { return args::read_command_arg(command, key, payload, args::read_text); };
  if (command == "dashboard") return print_result(app::build_dashboard(c, *view, now));
  if (command == "breakdowns") {
    auto dims = args::read_command_arg(command, "dimensions", payload, args::read_dimension_list);
    if (!dims) return arg_fail(dims.error());
    // Exactly 20 dimensions pass and 21 are refused, before anything is computed.
    if (dims->size() > 20) {
      return arg_fail(args::make_arg_error(command, "dimensions", "at most 20 dimensions"));
    }
    return print_result(app::compute_breakdowns(c, *view, *dims));
  }
  if (command == "day_detail") {
    auto date = text_arg("date");
    if (!date) return arg_fail(date.error());
    return print_result(app::load_day_detail(c, *view, *date));
  }
  if (command == "calendar_view") {
    // Checked before "to", so when both are bad the error is about "from".
    auto from = text_arg("from");
    if (!from) return arg_fail(from.error());
    auto to = text_arg("to");
    if (!to) return arg_fail(to.error());
    return print_result(app::load_calendar_view(c, *view, *from, *to, now));
  }
  if (command == "calendar_day") {
    auto date = text_arg("date");
    if (!date) return arg_fail(date.error());
    return print_result(app::load_calendar_day(c, *view, *date, now));
  }
  if (command == "calendar") return print_result(app::load_pnl_calendar(c, *view));
  if (command == "account_curves") return print_result(app::build_account_curves(c, *view));
  if (command == "drawdown_curve") {
    auto capital = args::read_optional_command_arg(command, "capital", payload, args::read_decimal);
    if (!capital) return arg_fail(capital.error());
    return print_result(app::build_drawdown_curve(c, *view, *capital, now));
  }
  if (command == "capital_base") {
    // Not a command of its own: the base the risk, portfolio and drawdown
    // pages share, for checks.
    auto capital = args::read_optional_command_arg(command, "capital", payload, args::read_decimal);
    if (!capital) return arg_fail(capital.error());
    auto base = app::resolve_capital_base(c, *view, *capital, now);
    if (!base) return app_fail(base.error());
    json::Object o;
    // The amount is written as a string, so its decimal digits are not put through a JSON number;
    // null stands for no amount.
    o.insert("capitalBase", base->amount ? json::Value::string(base->amount->to_string()) : json::Value::null());
    o.insert("capitalBaseNote", json::Value::string(base->note));
    return dev_ok(json::to_text(json::Value::object(std::move(o))));
  }
  // Reached only after the arguments parsed, the view was read and the data directory opened, so
  // an unknown name with a bad view reports the view.
  return dev_fail("run: no analysis command " + std::string(command));
}

// ---- view load

int view_load(Args argv) {
  if (argv.empty()) return dev_fail("usage: view load VIEW|bump ...");
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  AppContext& c = **ctx;
  for (std::string_view word : argv) {
    // Tested before parsing. The bare word is not valid JSON, so it cannot be mistaken for a view.
    if (word == "bump") {
      (void)app::notify_data_changed(c, "rebuild");
      continue;
    }
    auto doc = json::parse(word);
    if (!doc) return dev_fail("VIEW: " + doc.error().display());
    auto view = core::read_view_context(*doc);
    if (!view) return dev_fail("VIEW: " + view.error().display());
    // A load that leaves this counter as it was did not use the analysis reader and so came from
    // the cache: 4 before and 4 after gives "hit":true, 4 and then 5 gives false. The counter must
    // be read right before the load, or other reads would be counted with it.
    const std::uint64_t before = app::analysis_reader_uses();
    auto d = app::load_view_dataset(c, *view);
    if (!d) return app_fail(d.error());
    std::string line = "{\"hit\":";
    line += app::analysis_reader_uses() == before ? "true" : "false";
    // Counted after the load, so an entry this load added is included.
    line += ",\"entries\":" + std::to_string(app::view_cache_size(c));
    line += ",\"trades\":" + std::to_string((*d)->trades.size());
    line += ",\"missingRates\":" + results::to_json((*d)->missing_rates);
    line += ",\"accounts\":" + std::to_string((*d)->accounts.size()) + "}";
    // Printed directly because there is a line for each view and the loop goes on, whereas
    // dev_ok's result is what the other commands return to finish.
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

// The handlers receive only the words after the command's name: seed expects exactly one, FILE,
// and view_load's first word is already a view or "bump", with "load" taken off.
KAVRO_DEV_COMMAND("seed", "", "seed FILE", seed);
KAVRO_DEV_COMMAND("run", "", "run COMMAND ARGS|- [--now MS]", run);
KAVRO_DEV_COMMAND("view", "load", "view load VIEW|bump ...", view_load);

}  // namespace kavro::dev
