// kavro-dev import / analyze: run a statement file through one importer from
// the shell. `import` prints one JSON line per record, then the notes, the
// rejected rows and a closing summary line; `analyze` keeps the records in
// memory, reconstructs the trades per instrument and prints the statistics
// summary.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kavro/connectors/importers/importer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/stats.hpp"
#include "registry.hpp"
#include "shell/results/tables.hpp"

namespace {

namespace imp = kavro::connectors::importers;
namespace core = kavro::core;
namespace db = kavro::db;
namespace json = kavro::core::json;
using json::Value;

// One parsed command line: the statement's bytes and name, the id of the importer to use, and the
// options that importer receives. import and analyze share it, so both accept the same options.
struct Request {
  imp::ImportFile file;
  std::string importer;
  imp::ImportOptions options;
};

// Turns the arguments into a Request, or into a message for dev_fail. FILE has to come first; the
// options after it may come in any order, and a repeated one keeps its last value. The options are
// checked before the file is opened, so a mistyped option is reported even when the path is wrong
// too.
std::expected<Request, std::string> read_request(kavro::dev::Args args) {
  if (args.empty()) return std::unexpected("FILE mancante");
  Request r;
  // Set before the loop so that --timezone can replace it.
  r.options.timezone = "UTC";
  const std::string path(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Takes the argument after the current option and moves i onto it, so the loop doesn't read it
    // again as an option. The next word is taken whatever it looks like: "--importer --day-first"
    // makes "--day-first" the importer id. As the last argument an option has no value and the
    // result is nullopt.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    if (a == "--day-first") {
      r.options.day_first = true;
    } else if (a == "--round-trips") {
      r.options.rows_are_round_trips = true;
    } else if (a == "--importer" || a == "--timezone" || a == "--currency" || a == "--mapping") {
      // Called once for the four options that share this branch, because a second call would
      // consume a further argument. The view a was copied before i moved, so it still holds the
      // option's name in the tests below.
      auto v = value();
      if (!v) return std::unexpected(fmt::format("{} senza valore", a));
      if (a == "--importer") r.importer = *v;
      if (a == "--timezone") r.options.timezone = *v;
      if (a == "--currency") r.options.account_currency = *v;
      if (a == "--mapping") {
        // The mapping goes through two checks with separate messages: first that the text is JSON
        // at all, then that the JSON describes a column mapping, where the importer code's own
        // error is passed on.
        auto parsed = json::parse(*v);
        if (!parsed) return std::unexpected("mappatura: JSON non valido");
        auto m = imp::column_mapping_from_json(*parsed);
        if (!m) return std::unexpected(m.error().display());
        r.options.mapping = std::move(*m);
      }
    } else {
      return std::unexpected(fmt::format("opzione sconosciuta '{}'", a));
    }
  }
  // An empty id given on the command line ends here as well, just like a missing --importer.
  if (r.importer.empty()) return std::unexpected("--importer mancante");
  // Binary mode keeps line endings and any non-text content exactly as they are on disk. The
  // importer gets the raw bytes and no decoding happens here.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("file non leggibile: {}", path));
  std::stringstream ss;
  ss << in.rdbuf();
  // An empty file is not an error at this point: bytes is then empty and the importer decides what
  // to do with it.
  r.file.bytes = ss.str();
  // Only the part after the last slash is passed on: "statements/may.csv" gives "may.csv", and
  // "may.csv" stays as it is.
  const auto slash = path.find_last_of('/');
  r.file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash leaves nothing after it, so the importer gets a fixed name instead
  // of an empty one.
  if (r.file.name.empty()) r.file.name = "file";
  return r;
}

Value text(const std::string& s) { return Value::string(s); }
// The opt_ helpers write an explicit null for a missing value, so a record's line has the same
// keys whether or not the statement supplied the field.
Value opt_text(const std::optional<std::string>& s) { return s ? Value::string(*s) : Value::null(); }
// Decimals go out as JSON strings, so a reader that loads numbers as floating point can't round
// them.
Value dec(const core::Decimal& d) { return Value::string(d.to_string()); }
Value opt_dec(const std::optional<core::Decimal>& d) { return d ? dec(*d) : Value::null(); }
Value opt_i64(const std::optional<std::int64_t>& v) { return v ? Value::integer(*v) : Value::null(); }
Value opt_bool(const std::optional<bool>& v) { return v ? Value::boolean(*v) : Value::null(); }
// Writes an enum as the text core::as_str gives for it, so the output doesn't depend on the enum's
// numeric values.
template <typename E>
Value code(E e) {
  return Value::string(std::string(core::as_str(e)));
}
template <typename E>
Value opt_code(const std::optional<E>& e) {
  return e ? code(*e) : Value::null();
}

void put(json::Object& o, std::string key, Value v) { o.insert(std::move(key), std::move(v)); }

// Adds the record type under "kind" and prints the object on its own line. Callers must keep that
// key free for it, which is why a ledger row's own kind is written as "ledgerKind".
void print_line(const std::string& kind, json::Object o) {
  put(o, "kind", text(kind));
  fmt::print("{}\n", json::to_text(Value::object(std::move(o))));
}

// Prints the lists in a fixed order, each in the order the importer produced it, and closes with
// the summary. Nothing is sorted, merged or converted, so the lines can be compared directly with
// what the importer returned.
void print_records(const imp::ImportRecords& r) {
  for (const auto& i : r.instruments) {
    json::Object o;
    put(o, "symbol", text(i.symbol));
    put(o, "market", code(i.market));
    put(o, "assetClass", code(i.asset_class));
    put(o, "base", opt_text(i.base));
    put(o, "quote", opt_text(i.quote));
    put(o, "contractSize", dec(i.contract_size));
    put(o, "description", opt_text(i.description));
    print_line("instrument", std::move(o));
  }
  for (const auto& e : r.executions) {
    json::Object o;
    put(o, "externalId", text(e.external_id));
    put(o, "stream", text(e.stream));
    put(o, "symbol", text(e.instrument.symbol));
    put(o, "market", code(e.instrument.market));
    put(o, "orderExternalId", opt_text(e.order_external_id));
    put(o, "positionExternalId", opt_text(e.position_external_id));
    put(o, "side", code(e.side));
    put(o, "entry", opt_code(e.entry));
    put(o, "qty", dec(e.qty));
    put(o, "price", dec(e.price));
    put(o, "fee", opt_dec(e.fee));
    put(o, "feeAsset", opt_text(e.fee_asset));
    put(o, "realizedPnl", opt_dec(e.realized_pnl));
    put(o, "pnlAsset", opt_text(e.pnl_asset));
    put(o, "swap", opt_dec(e.swap));
    put(o, "sl", opt_dec(e.sl));
    put(o, "tp", opt_dec(e.tp));
    put(o, "closedByStop", opt_bool(e.closed_by_stop));
    put(o, "time", Value::integer(e.time));
    put(o, "source", code(e.source));
    put(o, "quality", code(e.quality));
    print_line("execution", std::move(o));
  }
  for (const auto& x : r.orders) {
    json::Object o;
    put(o, "externalId", text(x.external_id));
    put(o, "stream", text(x.stream));
    put(o, "symbol", text(x.instrument.symbol));
    put(o, "side", code(x.side));
    put(o, "orderType", code(x.order_type));
    put(o, "status", code(x.status));
    put(o, "qty", dec(x.qty));
    put(o, "filledQty", opt_dec(x.filled_qty));
    put(o, "price", opt_dec(x.price));
    put(o, "stopPrice", opt_dec(x.stop_price));
    put(o, "sl", opt_dec(x.sl));
    put(o, "tp", opt_dec(x.tp));
    put(o, "createdAt", Value::integer(x.created_at));
    put(o, "updatedAt", opt_i64(x.updated_at));
    print_line("order", std::move(o));
  }
  for (const auto& l : r.ledger) {
    json::Object o;
    put(o, "externalId", text(l.external_id));
    put(o, "stream", text(l.stream));
    put(o, "ledgerKind", code(l.kind));
    put(o, "asset", text(l.asset));
    put(o, "amount", dec(l.amount));
    put(o, "time", Value::integer(l.time));
    // A ledger row may belong to the account as a whole and then has no instrument, so the pointer
    // is tested before the symbol is read.
    put(o, "symbol", l.instrument ? text(l.instrument->symbol) : Value::null());
    put(o, "relatedExecutionExternalId", opt_text(l.related_execution_external_id));
    put(o, "description", opt_text(l.description));
    print_line("ledger", std::move(o));
  }
  for (const auto& s : r.equity) {
    json::Object o;
    put(o, "time", Value::integer(s.time));
    put(o, "currency", text(s.currency));
    put(o, "balance", opt_dec(s.balance));
    put(o, "equity", opt_dec(s.equity));
    put(o, "marginUsed", opt_dec(s.margin_used));
    put(o, "unrealizedPnl", opt_dec(s.unrealized_pnl));
    print_line("equity", std::move(o));
  }
  for (const auto& p : r.positions) {
    json::Object o;
    put(o, "symbol", text(p.instrument.symbol));
    put(o, "positionExternalId", opt_text(p.position_external_id));
    put(o, "direction", code(p.direction));
    put(o, "qty", dec(p.qty));
    put(o, "entryPrice", opt_dec(p.entry_price));
    put(o, "markPrice", opt_dec(p.mark_price));
    put(o, "unrealizedPnl", opt_dec(p.unrealized_pnl));
    put(o, "openedAt", opt_i64(p.opened_at));
    put(o, "updatedAt", Value::integer(p.updated_at));
    print_line("position", std::move(o));
  }
  for (const auto& n : r.notes) {
    json::Object o;
    put(o, "text", text(n));
    print_line("note", std::move(o));
  }
  for (const auto& rej : r.rejected) {
    json::Object o;
    put(o, "row", Value::unsigned_integer(rej.row));
    put(o, "reason", text(rej.reason));
    print_line("rejected", std::move(o));
  }
  // rowsTotal is the importer's own figure, while the counts after it are the sizes of the lists
  // printed above. They need not add up to it. Notes are printed but not counted here.
  json::Object s;
  put(s, "importer", text(r.importer));
  put(s, "rowsTotal", Value::unsigned_integer(r.rows_total));
  put(s, "instruments", Value::unsigned_integer(r.instruments.size()));
  put(s, "executions", Value::unsigned_integer(r.executions.size()));
  put(s, "orders", Value::unsigned_integer(r.orders.size()));
  put(s, "ledger", Value::unsigned_integer(r.ledger.size()));
  put(s, "equity", Value::unsigned_integer(r.equity.size()));
  put(s, "positions", Value::unsigned_integer(r.positions.size()));
  put(s, "rejected", Value::unsigned_integer(r.rejected.size()));
  // A null account means the importer returned no account data. An object whose fields are null
  // means it returned an account but not those details.
  if (r.account) {
    json::Object a;
    put(a, "provider", opt_code(r.account->provider));
    put(a, "externalRef", opt_text(r.account->external_ref));
    put(a, "name", opt_text(r.account->name));
    put(a, "currency", opt_text(r.account->currency));
    put(a, "server", opt_text(r.account->server));
    put(a, "positionMode", opt_code(r.account->position_mode));
    put(s, "account", Value::object(std::move(a)));
  } else {
    put(s, "account", Value::null());
  }
  print_line("summary", std::move(s));
}

// Looks up the importer and runs it on the file, reducing every failure to one text. The provider
// from the importer's descriptor is returned with the records because cmd_analyze needs it for the
// account it builds; cmd_import ignores it.
std::expected<std::pair<imp::ImportRecords, core::ProviderId>, std::string> run(const Request& req) {
  auto importer = imp::importer_by_id(req.importer);
  if (!importer) return std::unexpected(fmt::format("importatore sconosciuto '{}'", req.importer));
  // An error here ends the command. Single rows that the importer refused are not errors: they
  // arrive in records->rejected beside the accepted ones.
  auto records = importer->import(req.file, req.options);
  if (!records) return std::unexpected(records.error().display());
  return std::pair{std::move(*records), importer->descriptor().provider};
}

int cmd_import(kavro::dev::Args args) {
  auto req = read_request(args);
  if (!req) return kavro::dev::dev_fail(req.error());
  auto out = run(*req);
  if (!out) return kavro::dev::dev_fail(out.error());
  // Reached only after the whole import has succeeded, so a failed run prints no records. Rejected
  // rows don't change the exit code, which stays 0.
  print_records(out->first);
  return 0;
}

// Reconstructs the imported records as if they were stored: row ids in
// import order, one instrument id per (symbol, market).
int cmd_analyze(kavro::dev::Args args) {
  auto req = read_request(args);
  if (!req) return kavro::dev::dev_fail(req.error());
  auto out = run(*req);
  if (!out) return kavro::dev::dev_fail(out.error());
  const imp::ImportRecords& r = out->first;

  // Stands in for the account row the engine expects. A currency named by the statement wins over
  // --currency, and without either it stays empty until the reference currency is chosen further
  // down.
  db::Account account;
  account.provider = out->second;
  account.base_currency = r.account && r.account->currency ? *r.account->currency
                                                          : req->options.account_currency.value_or("");
  account.position_mode = r.account ? r.account->position_mode : std::nullopt;

  // Holds the instruments actually used by an execution, a ledger row or an order with levels;
  // those merely listed in the statement are not added. Ids follow first use, but loops over the
  // map run in key order, so trades come out grouped by key and not in file order.
  std::map<core::InstrumentKey, db::StoredInstrument> instruments;
  auto instrument_of = [&](const core::InstrumentKey& key) -> db::StoredInstrument& {
    auto it = instruments.find(key);
    if (it != instruments.end()) return it->second;
    db::StoredInstrument s;
    // The size is read before the insertion, so the first instrument gets id 1 and the third gets
    // 3.
    s.id = static_cast<std::int64_t>(instruments.size()) + 1;
    s.provider = account.provider;
    s.symbol = key.symbol;
    s.market = key.market;
    // Starting values for a symbol the statement trades but doesn't describe: a contract size of 1
    // leaves quantities unscaled, and the symbol serves as the display name.
    s.contract_size = core::Decimal::from_i64(1);
    s.display = key.symbol;
    // There is no break, so if the statement lists the same symbol and market twice, the later
    // entry overwrites the earlier one.
    for (const auto& i : r.instruments) {
      if (i.symbol == key.symbol && i.market == key.market) {
        s.asset_class = i.asset_class;
        s.base = i.base;
        s.quote = i.quote;
        s.settle = i.settle;
        s.contract_size = i.contract_size;
        s.inverse = i.inverse;
        s.description = i.description;
      }
    }
    // Inserting into a std::map doesn't move its existing elements, so references returned by
    // earlier calls stay valid while more instruments are added.
    return instruments.emplace(key, std::move(s)).first->second;
  };

  std::map<std::int64_t, std::vector<db::StoredExecution>> execs;
  // One counter serves executions and ledger rows, so an id is never used for both. With 3
  // executions, these get 1 to 3 and the first ledger row gets 4.
  std::int64_t next_id = 1;
  for (const auto& e : r.executions) {
    const auto& inst = instrument_of(e.instrument);
    db::StoredExecution s;
    s.id = next_id++;
    s.account_id = account.id;
    s.instrument_id = inst.id;
    s.external_id = e.external_id;
    s.stream = e.stream;
    s.symbol = e.instrument.symbol;
    s.market = e.instrument.market;
    s.order_external_id = e.order_external_id;
    s.position_external_id = e.position_external_id;
    s.side = e.side;
    s.position_side = e.position_side;
    s.entry = e.entry;
    s.qty = e.qty;
    s.price = e.price;
    s.quote_qty = e.quote_qty;
    s.fee = e.fee;
    s.fee_asset = e.fee_asset;
    s.is_maker = e.is_maker;
    s.realized_pnl = e.realized_pnl;
    s.pnl_asset = e.pnl_asset;
    s.swap = e.swap;
    s.sl = e.sl;
    s.tp = e.tp;
    s.closed_by_stop = e.closed_by_stop;
    s.time = e.time;
    s.source = e.source;
    s.quality = e.quality;
    execs[inst.id].push_back(std::move(s));
  }
  std::map<std::int64_t, std::vector<db::StoredLedgerEntry>> ledger;
  // Runs parallel to r.ledger: ledger_ids[i] is the id of r.ledger[i]. The sum of movements
  // outside trades relies on this.
  std::vector<std::int64_t> ledger_ids;
  for (const auto& l : r.ledger) {
    // The id is assigned before the instrument test, so a row without an instrument still takes
    // its place in ledger_ids. Skipping it first would shift the ids of the rows after it.
    ledger_ids.push_back(next_id++);
    // Rows that name no instrument can't be given to an instrument's reconstruction. They count
    // again only in the ledgerOutsideTrades total.
    if (!l.instrument) continue;
    const auto& inst = instrument_of(*l.instrument);
    db::StoredLedgerEntry s;
    s.id = ledger_ids.back();
    s.account_id = account.id;
    s.external_id = l.external_id;
    s.stream = l.stream;
    s.kind = l.kind;
    s.asset = l.asset;
    s.amount = l.amount;
    s.time = l.time;
    s.instrument_id = inst.id;
    s.symbol = inst.symbol;
    s.related_execution_external_id = l.related_execution_external_id;
    s.related_position_external_id = l.related_position_external_id;
    s.description = l.description;
    s.source = l.source;
    ledger[inst.id].push_back(std::move(s));
  }

  // Orders with a stop or target give the trades' initial levels, per
  // instrument in creation order.
  std::map<std::int64_t, std::vector<kavro::engine::OrderLevel>> levels;
  for (const auto& o : r.orders) {
    // An order without any of the three prices has no level to offer. It also doesn't create an
    // instrument, since instrument_of comes after this test.
    if (!o.stop_price && !o.sl && !o.tp) continue;
    const auto& inst = instrument_of(o.instrument);
    levels[inst.id].push_back({o.external_id, o.position_external_id, o.created_at, o.stop_price, o.sl, o.tp});
  }
  for (auto& [id, list] : levels) {
    // Stable, so orders created at the same time keep the order of the statement.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  }

  const auto fx = kavro::engine::build_fx_converter(std::span<const db::FxRate>(r.fx_rates));
  std::vector<kavro::engine::Trade> trades;
  std::vector<std::string> warnings;
  for (auto& [key, inst] : instruments) {
    // An instrument known only from a ledger row or an order gets an empty list here and is still
    // passed to the reconstruction. The lookups in ledger and levels below add empty lists in the
    // same way.
    auto& list = execs[inst.id];
    // Equal times are common in statements with coarse timestamps. The id then decides, which
    // keeps the statement's order and makes the result the same on each run, though std::sort
    // itself isn't stable.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    kavro::engine::ReconstructionInput in;
    in.executions = list;
    in.ledger_entries = ledger[inst.id];
    in.order_levels = levels[inst.id];
    // The input points to fx, account and the map's instrument, which all outlive this loop pass.
    in.fx = &fx;
    in.account = &account;
    in.instrument = &inst;
    auto result = kavro::engine::reconstruct_trades(in);
    // Only the codes are kept, so a warning raised for two instruments appears twice in the totals
    // line.
    for (auto& w : result.warnings) warnings.push_back(w.code);
    for (auto& t : result.trades) trades.push_back(std::move(t));
  }
  std::vector<kavro::engine::AnalysisTradeSource> sources;
  // Runs after all instruments are done because the sources keep pointers into trades. Adding a
  // trade once this loop has begun could reallocate the vector and leave those pointers dangling.
  // The ids are numbered from 1 across all instruments.
  for (std::size_t i = 0; i < trades.size(); ++i) {
    trades[i].id = static_cast<std::int64_t>(i) + 1;
    kavro::engine::AnalysisTradeSource s;
    s.trade = &trades[i];
    s.realizations = trades[i].realizations;
    s.provider = account.provider;
    // The map is keyed by symbol and market, while a trade carries the instrument id, hence the
    // search through the values.
    for (const auto& [key, inst] : instruments) {
      if (inst.id == trades[i].instrument_id) {
        s.quote_currency = inst.quote;
        s.inverse = inst.inverse;
      }
    }
    sources.push_back(s);
  }
  // Conversion needs a target currency, so US dollars are used when neither the statement nor
  // --currency gave one.
  const std::string reference = account.base_currency.empty() ? "USD" : account.base_currency;
  // The statistics are computed on the converted trades. The trade lines printed later come from
  // the trades themselves and name their own currency in pnlCurrency.
  const auto converted = kavro::engine::convert_analysis_trades(sources, fx, reference);
  kavro::engine::SummaryOptions opts;
  const auto summary = kavro::engine::trade_stats_summary(converted.trades, opts);

  core::Decimal net = core::Decimal::from_i64(0);
  std::size_t closed = 0;
  for (const auto& t : trades) {
    // Trades that aren't closed are left out of both figures. A closed trade without a net result
    // is counted but adds nothing to the sum.
    if (t.status != core::TradeStatus::Closed) continue;
    ++closed;
    if (t.net_pnl) net = net + *t.net_pnl;
  }
  // Money movements of the account that no trade carries (taxes, interest,
  // ...), so that trade results plus these give the statement's own total.
  std::set<std::int64_t> attributed;
  // Collects the ids of the ledger rows the reconstruction has already put into a trade, so that
  // they aren't counted a second time below.
  for (const auto& t : trades) attributed.insert(t.ledger_ids.begin(), t.ledger_ids.end());
  core::Decimal outside = core::Decimal::from_i64(0);
  for (std::size_t i = 0; i < r.ledger.size(); ++i) {
    using core::LedgerKind;
    const LedgerKind k = r.ledger[i].kind;
    // Deposits, withdrawals, transfers and adjustments move capital and aren't results, so they
    // are skipped. With a deposit of 1000, a fee of -2 attached to a trade and a tax of -5
    // attached to none, the sum is -5.
    if (k == LedgerKind::Deposit || k == LedgerKind::Withdrawal || k == LedgerKind::TransferIn ||
        k == LedgerKind::TransferOut || k == LedgerKind::Adjustment || attributed.contains(ledger_ids[i])) {
      continue;
    }
    outside = outside + r.ledger[i].amount;
  }
  // The summary as the interface receives it.
  fmt::print("{}\n", kavro::results::to_json(summary));
  // One line per trade, for checking figures against the statement by hand.
  for (const auto& t : trades) {
    // Figures a trade may lack are written through opt_dec and become null, so an unknown result
    // can be told from a result of zero.
    json::Object o;
    put(o, "symbol", text(t.symbol));
    put(o, "direction", code(t.direction));
    put(o, "status", code(t.status));
    put(o, "openTime", Value::integer(t.open_time));
    put(o, "entryQty", dec(t.entry_qty));
    put(o, "avgEntry", dec(t.avg_entry));
    put(o, "avgExit", opt_dec(t.avg_exit));
    put(o, "grossPnl", opt_dec(t.gross_pnl));
    put(o, "commission", dec(t.commission));
    put(o, "swap", dec(t.swap));
    put(o, "otherFees", dec(t.other_fees));
    put(o, "netPnl", opt_dec(t.net_pnl));
    put(o, "reportedPnl", opt_dec(t.reported_pnl));
    put(o, "pnlCurrency", text(t.pnl_currency));
    put(o, "initialSl", opt_dec(t.initial_sl));
    put(o, "riskAmount", opt_dec(t.risk_amount));
    put(o, "rMultiple", opt_dec(t.r_multiple));
    put(o, "returnPct", opt_dec(t.return_pct));
    put(o, "quality", code(t.quality));
    json::Array notes;
    for (const auto& n : t.quality_notes) notes.push_back(text(n));
    put(o, "notes", Value::array(std::move(notes)));
    print_line("trade", std::move(o));
  }
  json::Object totals;
  put(totals, "trades", Value::unsigned_integer(trades.size()));
  put(totals, "closedTrades", Value::unsigned_integer(closed));
  put(totals, "netPnl", dec(net.normalize()));
  put(totals, "ledgerOutsideTrades", dec(outside.normalize()));
  put(totals, "currency", text(reference));
  json::Array w;
  for (auto& code_text : warnings) w.push_back(text(code_text));
  put(totals, "warnings", Value::array(std::move(w)));
  print_line("totals", std::move(totals));
  return 0;
}

// Both handlers read FILE from args[0], so the arguments they get must begin after the command's
// name.
KAVRO_DEV_COMMAND("import", "",
                  "FILE --importer ID [--timezone ZONE] [--currency CCY] [--mapping JSON] [--day-first] "
                  "[--round-trips]  -> one JSON line per record, then notes, rejected rows, summary",
                  cmd_import);
KAVRO_DEV_COMMAND("analyze", "",
                  "FILE --importer ID [same options]  -> statistics summary JSON, one line per trade, then a totals line",
                  cmd_analyze);

}  // namespace
