// kavro-dev sync: one venue connector against a loopback stand-in (or
// captured replies served locally), through the program's own sync run over
// a data folder, so a connector is checked exactly as the program uses it.
//
//   kavro-dev sync --provider P --base-url URL --db DIR [--credentials FILE]
//       [--markets LIST] [--settings JSON] [--currency CCY] [--history-start MS]
//       [--external-ref R] [--full] [--now MS] [--fast-timing] [--check] [--records]
//       [--store-credentials] [--die-in-rebuild]
//
// The credentials file is a JSON object of texts handed to the connector with
// every request; it is never printed or logged. With --store-credentials the
// sync reads them as the program does: they are written to the folder's
// credential store under the account's target (KAVRO_SECRETS_DIR picks the
// store's folder), and the run loads them from there.
//
// --die-in-rebuild ends the process abruptly (no cleanup, exit status 137,
// as a kill -9) once the run's rebuild has loaded everything and before it
// writes: the stored rows stay, their trades are never written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/log_sink.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/progress.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/security/credentials.hpp"
#include "shell/results/account_results.hpp"
#include "tools/kavro-dev/registry.hpp"
#include "tools/kavro-dev/sql_rows.hpp"

namespace kavro::dev {
namespace {

using app::AppContext;
using app::AppError;
using core::ProviderId;
using core::json::Value;
namespace json = core::json;

// Runs one connector outside the full program and reports the outcome as JSON lines. The options
// pick a row of the venue table, the row's connector is built, and an account for it is found or
// made in the data folder. A check calls the connector directly; a sync hands it to the program's
// run through a factory hook, wrapped so that requests carry the command's inputs and progress
// calls are recorded. The command then waits for the run's threads, reads the stored rows back and
// prints a closing line. Hooks must be set before the run starts, and results read only after the
// wait.
struct Venue {
  std::string_view name;
  ProviderId provider;
  std::string_view connector_id;
};

// The provider alone does not identify a row: Kraken appears twice, once for spot and once for
// futures, so account lookup and connector choice go by connector_id. Options keeps a pointer into
// this table, which works because the table lives as long as the program.
constexpr Venue kVenues[] = {
    {"binance", ProviderId::Binance, "binance-api"},
    {"bybit", ProviderId::Bybit, "bybit-api"},
    {"okx", ProviderId::Okx, "okx-api"},
    {"coinbase", ProviderId::Coinbase, "coinbase-api"},
    {"kucoin", ProviderId::Kucoin, "kucoin-api"},
    {"kraken-spot", ProviderId::Kraken, "kraken-spot-api"},
    {"kraken-futures", ProviderId::Kraken, "kraken-futures-api"},
    {"bitget", ProviderId::Bitget, "bitget-api"},
    {"ibkr-flex", ProviderId::InteractiveBrokers, "ibkr-flex"},
    {"mt4", ProviderId::Metatrader4, "mt4-bridge"},
    {"mt5", ProviderId::Metatrader5, "mt5-bridge"},
    {"ctrader", ProviderId::Ctrader, "ctrader-openapi"},
};

// Maps a table row to its factory by connector id. The two MetaTrader rows have no branch of their
// own: "mt4-bridge" and "mt5-bridge" fall through to the last line, where the provider tells them
// apart. A new row in kVenues therefore needs its own branch here, or it silently becomes a bridge
// connector.
std::unique_ptr<connectors::Connector> build_connector(const Venue& v, const connectors::ConnectorOptions& o) {
  using namespace connectors;
  const std::string_view id = v.connector_id;
  if (id == "binance-api") return make_binance_connector(o);
  if (id == "bybit-api") return make_bybit_connector(o);
  if (id == "okx-api") return make_okx_connector(o);
  if (id == "coinbase-api") return make_coinbase_connector(o);
  if (id == "kucoin-api") return make_kucoin_connector(o);
  if (id == "kraken-spot-api") return make_kraken_spot_connector(o);
  if (id == "kraken-futures-api") return make_kraken_futures_connector(o);
  if (id == "bitget-api") return make_bitget_connector(o);
  if (id == "ibkr-flex") return make_flex_connector(o);
  if (id == "ctrader-openapi") return make_ctrader_connector(o);
  return make_bridge_connector(v.provider, o);
}

// The parsed command line. Only venue and dir are required, and read_options refuses to return
// without them. An empty optional means the option was not given, so the account's or the run's
// own value stays in force.
struct Options {
  const Venue* venue = nullptr;
  std::optional<std::string> base_url;
  std::string dir;
  std::optional<std::string> credentials_file;
  std::optional<std::string> markets;
  std::optional<Value> settings;
  std::optional<std::string> currency;
  std::optional<std::int64_t> history_start;
  std::optional<std::int64_t> now;
  std::optional<std::string> external_ref;
  bool fast_timing = false;  // the venue's own waits a hundredfold shorter
  bool full = false;
  bool check = false;
  bool records = false;
  bool store_credentials = false;
  bool die_in_rebuild = false;
};

// Walks the words once. The bare flags are tested first because each other option takes the
// following word as its value. That word is taken as it is, even when it looks like an option:
// "--db --full" sets the folder to "--full" and leaves the full flag off.
std::expected<Options, std::string> read_options(Args args) {
  Options o;
  bool has_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Moves the loop's own index, captured by reference, so the value is not read again as an
    // option. On the last word it returns nothing and leaves the index alone.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--full") {
      o.full = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--records") {
      o.records = true;
    } else if (a == "--store-credentials") {
      o.store_credentials = true;
    } else if (a == "--fast-timing") {
      o.fast_timing = true;
    } else if (a == "--die-in-rebuild") {
      o.die_in_rebuild = true;
    } else {
      // The value is taken before the name is recognised, so an unknown option as the last word is
      // reported as lacking a value, and one followed by another word as unknown.
      auto v = value();
      if (!v) return std::unexpected(fmt::format("{}: valore mancante", a));
      if (a == "--provider") {
        // The short name or the connector id ("mt5" or "mt5-bridge").
        for (const auto& venue : kVenues) {
          if (venue.name == *v || venue.connector_id == *v) o.venue = &venue;
        }
        if (o.venue == nullptr) return std::unexpected(fmt::format("--provider: fornitore sconosciuto '{}'", *v));
      } else if (a == "--base-url") {
        // Loopback only: a developer route must never point a connector at a real host.
        if (!v->starts_with("http://127.0.0.1:") && !v->starts_with("https://127.0.0.1:") &&
            !v->starts_with("ws://127.0.0.1:") && !v->starts_with("wss://127.0.0.1:") &&
            !v->starts_with("http://localhost:") && !v->starts_with("ws://localhost:")) {
          return std::unexpected("--base-url: solo indirizzi di loopback (127.0.0.1)");
        }
        o.base_url = std::string(*v);
      } else if (a == "--db") {
        o.dir = std::string(*v);
        has_dir = true;
      } else if (a == "--credentials") {
        o.credentials_file = std::string(*v);
      } else if (a == "--markets") {
        o.markets = std::string(*v);
      } else if (a == "--settings") {
        auto parsed = json::parse(*v);
        // Arrays, numbers and plain texts are refused here because venue_account later walks the
        // value as an object without testing it again.
        if (!parsed || !parsed->is_object()) return std::unexpected("--settings: serve un oggetto JSON");
        o.settings = std::move(*parsed);
      } else if (a == "--external-ref") {
        o.external_ref = std::string(*v);
      } else if (a == "--currency") {
        o.currency = std::string(*v);
      } else if (a == "--history-start" || a == "--now") {
        // Both options share one reader and one error text; the conditional below yields a
        // reference to the chosen field, so a single assignment serves both.
        auto ms = connectors::parse_i64_text(*v);
        if (!ms) return std::unexpected(fmt::format("{}: millisecondi non validi '{}'", a, *v));
        (a == "--now" ? o.now : o.history_start) = *ms;
      } else {
        return std::unexpected(fmt::format("opzione sconosciuta {}", a));
      }
    }
  }
  // Tested after the loop, since the options may come in any order.
  if (o.venue == nullptr) return std::unexpected("--provider mancante");
  if (!has_dir) return std::unexpected("--db mancante");
  return o;
}

// Reads the whole file and turns a flat JSON object into a credential map. An unreadable file,
// malformed JSON or a top level that is not an object each end in an error and no map.
std::expected<security::CredentialMap, std::string> read_credentials(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("--credentials: file non leggibile");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(text);
  // The file's content never reaches an error text.
  if (!parsed || !parsed->is_object()) return std::unexpected("--credentials: serve un oggetto JSON di testi");
  security::CredentialMap map;
  for (const auto& [k, v] : *parsed->as_object()) {
    // A single value that is not text refuses the whole file, so a numeric account number such as
    // 123 must be written in quotes.
    if (!v.is_string()) return std::unexpected(fmt::format("--credentials: '{}' non è un testo", k));
    map.set(k, *v.as_string());
  }
  return map;
}

// The progress calls of a run as the connector made them: [stage, done, total].
struct ProgressCalls {
  // Guards calls, which the connector's side appends to during the run and sync_cmd copies into
  // the closing line.
  std::mutex mutex;
  json::Array calls;
};

// Records every progress call as the connector makes it, before the run's
// throttle, and forwards everything else.
class ProgressTap final : public connectors::SyncSink {
 public:
  // Holds two references and owns neither: the run's sink and the record must both outlive the
  // tap. DevConnector::sync meets this by making the tap on its stack for one call and holding the
  // record through a shared pointer.
  ProgressTap(connectors::SyncSink& inner, ProgressCalls& record) : inner_(inner), record_(record) {}
  std::expected<void, connectors::ConnectorError> add_balances(std::vector<db::BalanceSnapshot> r) override {
    return inner_.add_balances(std::move(r));
  }
  std::expected<void, connectors::ConnectorError> add_executions(std::vector<db::Execution> r) override {
    return inner_.add_executions(std::move(r));
  }
  std::expected<void, connectors::ConnectorError> add_instruments(std::vector<core::Instrument> r) override {
    return inner_.add_instruments(std::move(r));
  }
  std::expected<void, connectors::ConnectorError> add_ledger(std::vector<db::LedgerEntry> r) override {
    return inner_.add_ledger(std::move(r));
  }
  std::expected<void, connectors::ConnectorError> add_level_events(std::vector<db::LevelEvent> r) override {
    return inner_.add_level_events(std::move(r));
  }
  std::expected<void, connectors::ConnectorError> add_orders(std::vector<db::Order> r) override {
    return inner_.add_orders(std::move(r));
  }
  std::expected<void, connectors::ConnectorError> set_positions(std::string s,
                                                               std::vector<db::OpenPosition> r) override {
    return inner_.set_positions(std::move(s), std::move(r));
  }
  std::expected<void, connectors::ConnectorError> commit(
      std::optional<std::pair<std::string, Value>> cursor) override {
    return inner_.commit(std::move(cursor));
  }
  std::optional<Value> cursor(std::string_view key) override { return inner_.cursor(key); }
  bool is_cancelled() override { return inner_.is_cancelled(); }
  void warn(std::string text) override { inner_.warn(std::move(text)); }
  void notice(std::string text) override { inner_.notice(std::move(text)); }
  void set_aside_fill(connectors::AsideFill fill) override { inner_.set_aside_fill(std::move(fill)); }
  std::expected<void, connectors::ConnectorError> add_equity(db::EquitySnapshot s) override {
    return inner_.add_equity(std::move(s));
  }
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    {
      // The lock covers only the append and is released before the call is forwarded, so the run's
      // own progress handling never executes while the record is locked.
      std::lock_guard lock(record_.mutex);
      json::Array row;
      // The stage is copied into the row here because the forwarding call below moves it away. A
      // call with stage "orders", 50 done and no known total is stored as ["orders", 50, null].
      row.push_back(Value::string(stage));
      row.push_back(Value::unsigned_integer(done));
      row.push_back(total ? Value::unsigned_integer(*total) : Value::null());
      record_.calls.push_back(Value::array(std::move(row)));
    }
    inner_.progress(std::move(stage), done, total);
  }
  std::expected<void, connectors::ConnectorError> add_fx_rates(std::vector<db::FxRate> r) override {
    return inner_.add_fx_rates(std::move(r));
  }
 private:
  connectors::SyncSink& inner_;
  ProgressCalls& record_;
};

// The connector the run gets: the real one, with the file's credentials in
// every request and the progress tap on its sink.
class DevConnector final : public connectors::Connector {
 public:
  // Takes over the real connector and keeps copies of the inputs. The progress record is shared
  // with sync_cmd, which still reads it after the run may have destroyed this object.
  DevConnector(std::unique_ptr<connectors::Connector> inner, std::optional<security::CredentialMap> creds,
               std::optional<std::int64_t> history_start, std::shared_ptr<ProgressCalls> progress)
      : inner_(std::move(inner)),
        creds_(std::move(creds)),
        history_start_(history_start),
        progress_(std::move(progress)) {}
  const connectors::ProviderDescriptor& descriptor() const override { return inner_->descriptor(); }
  std::expected<connectors::CredentialCheck, connectors::ConnectorError> check(
      const connectors::SyncRequest& request) override {
    // A check has no sink, so nothing is recorded here; only the request is changed.
    return inner_->check(with_inputs(request));
  }
  std::expected<connectors::SyncStats, connectors::ConnectorError> sync(const connectors::SyncRequest& request,
                                                                        connectors::SyncSink& sink) override {
    // The tap exists for this one call, so the inner connector must not keep a reference to its
    // sink after sync returns.
    ProgressTap tap(sink, *progress_);
    return inner_->sync(with_inputs(request), tap);
  }
  std::expected<std::optional<std::vector<connectors::Candle>>, connectors::ConnectorError> trendbars(
      const connectors::SyncRequest& request, const core::Instrument& instrument, core::Timeframe timeframe,
      std::int64_t from, std::int64_t to) override {
    return inner_->trendbars(with_inputs(request), instrument, timeframe, from, to);
  }

 private:
  // Works on a copy because the caller's request is const. Credentials replace the whole map
  // instead of being merged into it. An input that was not given leaves the request's field as the
  // run filled it, which is how credentials loaded from the store get through.
  connectors::SyncRequest with_inputs(const connectors::SyncRequest& request) const {
    connectors::SyncRequest r = request;
    if (creds_) r.credentials = *creds_;
    if (history_start_) r.history_start = history_start_;
    return r;
  }
  std::unique_ptr<connectors::Connector> inner_;
  std::optional<security::CredentialMap> creds_;
  std::optional<std::int64_t> history_start_;
  std::shared_ptr<ProgressCalls> progress_;
};

// Splits on commas and turns each code into a market type. Empty items are skipped, so "a,,b"
// gives two entries and an empty list gives an empty vector; one unknown code refuses the whole
// list. Spaces are not trimmed and count as part of the code.
std::expected<std::vector<core::MarketType>, std::string> read_markets(std::string_view list) {
  std::vector<core::MarketType> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (!item.empty()) {
      auto m = core::find_code<core::MarketType>(item);
      if (!m) return std::unexpected(fmt::format("--markets: mercato sconosciuto '{}'", item));
      out.push_back(*m);
    }
    // Without a comma the item was the rest of the list. The loop must end here, since npos + 1
    // wraps round to 0 and nothing would be removed.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The folder's first account of the venue, created on first use; the
// options given (markets, settings merged, currency) are applied first.
std::expected<db::Account, std::string> venue_account(AppContext& ctx, const Options& o) {
  // The result is written back to the folder before it is returned, so the run, which is given
  // only the account's id, finds the same options in the stored record.
  const Venue& v = *o.venue;
  const auto* descriptor = connectors::connector_descriptor(v.connector_id);
  if (descriptor == nullptr) return std::unexpected("connettore senza descrizione");
  auto all = ctx.with_reader([](db::Connection& c) { return db::accounts_list(c, true); });
  if (!all) return std::unexpected(AppError::from_db(all.error()).to_json());
  std::optional<db::Account> account;
  for (const auto& a : *all) {
    // Both the provider and the stored connectorId must match. With the provider alone, a
    // kraken-futures run could pick up the folder's kraken-spot account. An account whose settings
    // lack the key is passed over.
    const auto* cid = a.settings.find("connectorId");
    if (a.provider == v.provider && cid != nullptr && cid->is_string() && *cid->as_string() == v.connector_id) {
      account = a;
      break;
    }
  }
  // Remembered now because account is filled in either way below, and the final write must still
  // choose between insert and update.
  const bool created = !account;
  if (created) {
    auto id = app::random_uuid_v4();
    if (!id) return std::unexpected(id.error().to_json());
    db::Account a;
    a.id = *id;
    a.name = std::string(descriptor->display_name);
    a.provider = v.provider;
    a.connection = descriptor->method;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USD";
    a.markets.assign(descriptor->markets.begin(), descriptor->markets.end());
    json::Object settings;
    // This entry is what the search above looks for, so the next run on the same folder finds this
    // account instead of making another.
    settings.insert("connectorId", Value::string(std::string(v.connector_id)));
    a.settings = Value::object(std::move(settings));
    // Without --now the creation time is 0, the start of the Unix epoch, and not the current time.
    a.created_at = o.now.value_or(0);
    account = std::move(a);
  }
  if (o.markets) {
    auto m = read_markets(*o.markets);
    if (!m) return std::unexpected(m.error());
    // A list holding nothing but commas parses to no markets; the account then keeps the ones it
    // had.
    if (!m->empty()) account->markets = *m;
  }
  if (o.currency) account->base_currency = *o.currency;
  if (o.external_ref) account->external_ref = *o.external_ref;
  if (o.settings) {
    // The merge is shallow. Stored {"a":1,"b":{"x":1}} with the option {"b":{"y":2}} becomes
    // {"a":1,"b":{"y":2}}: keys not mentioned stay, and a nested object is replaced whole. Stored
    // settings that are not an object count as empty.
    json::Object merged = account->settings.is_object() ? *account->settings.as_object() : json::Object{};
    for (const auto& [k, val] : *o.settings->as_object()) {
      // Removing the key first leaves a single entry per key, holding the option's value.
      merged.erase(k);
      merged.insert(k, val);
    }
    account->settings = Value::object(std::move(merged));
  }
  auto stored = created ? app::insert_account_record(ctx, *account, std::nullopt)
                        : ctx.with_writer([&](db::Connection& c) { return db::account_update(c, *account); });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()).to_json());
  return *account;
}

// One JSON line per stored record of the account, table by table.
struct Dump {
  // Printed as "kind" in each record line and used as the key of the row count in the closing
  // line.
  std::string_view kind;
  std::string_view sql;
};

// Each query takes the account id as its only parameter, ?1, and fixes its order by the data's own
// columns instead of row ids. Ledger and level events use a LEFT JOIN so that rows without an
// instrument still appear, with a null symbol; executions, orders and positions use an inner join.
// The instrument query gathers only instruments that this account's executions, orders, positions
// or ledger refer to.
constexpr Dump kDumps[] = {
    {"instrument",
     "SELECT i.* FROM instruments i WHERE i.id IN (SELECT instrument_id FROM executions WHERE account_id = ?1 "
     "UNION SELECT instrument_id FROM orders WHERE account_id = ?1 UNION SELECT instrument_id FROM open_positions "
     "WHERE account_id = ?1 UNION SELECT instrument_id FROM ledger WHERE account_id = ?1) ORDER BY i.symbol, i.market"},
    {"execution",
     "SELECT i.symbol AS symbol, i.market AS market, e.* FROM executions e JOIN instruments i ON i.id = "
     "e.instrument_id WHERE e.account_id = ?1 ORDER BY e.time, e.stream, e.external_id"},
    {"order",
     "SELECT i.symbol AS symbol, i.market AS market, o.* FROM orders o JOIN instruments i ON i.id = o.instrument_id "
     "WHERE o.account_id = ?1 ORDER BY o.created_at, o.stream, o.external_id"},
    {"ledger",
     "SELECT i.symbol AS symbol, l.* FROM ledger l LEFT JOIN instruments i ON i.id = l.instrument_id "
     "WHERE l.account_id = ?1 ORDER BY l.time, l.stream, l.external_id"},
    {"balance", "SELECT * FROM balance_snapshots WHERE account_id = ?1 ORDER BY time, wallet, asset"},
    {"equity", "SELECT * FROM equity_snapshots WHERE account_id = ?1 ORDER BY time, currency"},
    {"position",
     "SELECT i.symbol AS symbol, i.market AS market, p.* FROM open_positions p JOIN instruments i ON i.id = "
     "p.instrument_id WHERE p.account_id = ?1 ORDER BY p.stream, i.symbol, p.position_external_id"},
    {"level_event",
     "SELECT i.symbol AS symbol, v.* FROM level_events v LEFT JOIN instruments i ON i.id = v.instrument_id "
     "WHERE v.account_id = ?1 ORDER BY v.time, v.kind, v.order_external_id"},
    {"trade", "SELECT * FROM trades WHERE account_id = ?1 ORDER BY open_time, key"},
    {"cursor", "SELECT key, value FROM sync_cursors WHERE account_id = ?1 ORDER BY key"},
};

// Row ids, the account and the instrument reference say nothing about the
// venue's data; the stored raw payload is printed by execution_raw instead.
bool skipped_column(std::string_view name) {
  return name == "id" || name == "account_id" || name == "instrument_id" || name == "raw";
}

// Runs every query of kDumps within one reader call and returns the number of rows per kind. Rows
// are stepped and counted even when print is false, so the counts do not depend on --records. A
// database error ends the dump at once, possibly after some lines have been printed.
std::expected<json::Object, AppError> dump_records(AppContext& ctx, const core::Uuid& account, bool print) {
  json::Object counts;
  auto r = ctx.with_reader([&](db::Connection& c) -> db::DbResult<void> {
    for (const auto& d : kDumps) {
      KAVRO_TRY(auto st, c.prepare(d.sql));
      KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
      std::uint64_t n = 0;
      for (;;) {
        KAVRO_TRY(bool row, st.step());
        if (!row) break;
        ++n;
        if (!print) continue;
        json::Object o;
        o.insert("kind", Value::string(std::string(d.kind)));
        for (int i = 0; i < st.column_count(); ++i) {
          const std::string_view name = st.column_name(i);
          // The first column of a given name wins. The queries put the joined symbol and market
          // ahead of the table's own columns, so a later column of the same name does not replace
          // them.
          if (skipped_column(name) || o.find(name) != nullptr) continue;
          Value v = column_value(st, i);
          // Cursors are stored as JSON text. Parsing them prints {"a":1} as a nested object
          // instead of one escaped string; text that does not parse is printed unchanged.
          if (d.kind == "cursor" && name == "value" && v.is_string()) {
            if (auto parsed = json::parse(*v.as_string())) v = std::move(*parsed);
          }
          o.insert(std::string(name), std::move(v));
        }
        fmt::print("{}\n", json::to_text(Value::object(std::move(o))));
      }
      counts.insert(std::string(d.kind), Value::unsigned_integer(n));
    }
    return {};
  });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return counts;
}

// The switch has no default, so a compiler with switch warnings on can point out a kind added to
// the enum but not here. The return after it covers values outside the listed kinds.
std::string_view kind_name(connectors::ConnectorError::Kind k) {
  using K = connectors::ConnectorError::Kind;
  switch (k) {
    case K::NotReadOnly: return "NotReadOnly";
    case K::InvalidCredentials: return "InvalidCredentials";
    case K::MissingPermission: return "MissingPermission";
    case K::RateLimited: return "RateLimited";
    case K::Provider: return "Provider";
    case K::Network: return "Network";
    case K::UnexpectedResponse: return "UnexpectedResponse";
    case K::Config: return "Config";
    case K::Cancelled: return "Cancelled";
    case K::Storage: return "Storage";
    case K::Unsupported: return "Unsupported";
  }
  return "Unknown";
}

// Prints a failed check as a JSON line on standard output and returns the exit status 1, so the
// caller can return the result directly.
int check_line(const connectors::ConnectorError& e) {
  json::Object err;
  err.insert("kind", Value::string(std::string(kind_name(e.kind))));
  err.insert("text", Value::string(e.display()));
  json::Object o;
  o.insert("error", Value::object(std::move(err)));
  fmt::print("{}\n", json::to_text(Value::object(std::move(o))));
  return 1;
}

int sync_cmd(Args args) {
  auto opts = read_options(args);
  if (!opts) return dev_fail(opts.error());
  // Credentials are read before the folder is opened, so a bad file stops the command before an
  // account is created or changed.
  std::optional<security::CredentialMap> creds;
  if (opts->credentials_file) {
    auto c = read_credentials(*opts->credentials_file);
    if (!c) return dev_fail(c.error());
    creds = std::move(*c);
  }
  app::send_logs_to_stderr();
  auto runtime = std::make_shared<app::testing::ThreadRuntime>();
  auto emitter = std::make_shared<app::testing::RecordingEmitter>();
  auto ctx = app::open_app_context_with_secrets(std::filesystem::path(opts->dir), emitter, runtime);
  if (!ctx) return dev_fail(ctx.error().to_json());
  auto account = venue_account(**ctx, *opts);
  if (!account) return dev_fail(account.error());

  connectors::ConnectorOptions copts;
  copts.base_url = opts->base_url;
  // Fixes the connector's clock only; the run's clock is a separate hook, set further down from
  // the same value. The lambda copies the number and does not depend on opts.
  if (opts->now) copts.clock = [ms = *opts->now] { return ms; };
  // With a scale of 0.01, a wait of 30 seconds becomes 0.3 seconds.
  if (opts->fast_timing) copts.wait_scale = 0.01;
  auto inner = build_connector(*opts->venue, copts);
  if (!inner) return dev_fail("connettore non costruibile");

  // A check bypasses the run: no hooks, no sync and no dump. It returns before the credential
  // store is reached, so --store-credentials has no effect with it and the credentials go straight
  // into the request. The account has already been written to the folder by this point.
  if (opts->check) {
    DevConnector conn(std::move(inner), creds, std::nullopt, std::make_shared<ProgressCalls>());
    connectors::SyncRequest request;
    request.account = *account;
    auto checked = conn.check(request);
    if (!checked) return check_line(checked.error());
    fmt::print("{}\n", results::to_json(*checked));
    return 0;
  }

  // Without a credentials file there is nothing to store, and the flag is passed over.
  if (opts->store_credentials && creds) {
    auto* store = (*ctx)->credentials();
    if (store == nullptr) return dev_fail("archivio credenziali non disponibile");
    const std::string target = security::account_credential_target_name(account->id);
    // The secrets are written first and the account is pointed at them second. If the write fails,
    // the command ends without the account naming a target that was never filled.
    if (auto w = store->write(target, *creds); !w) return dev_fail(AppError::from_security(w.error()).to_json());
    if (auto u = app::update_account_credentials_record(**ctx, account->id, target); !u) {
      return dev_fail(AppError::from_db(u.error()).to_json());
    }
    // Must happen before the factory below copies creds. Otherwise DevConnector would overwrite
    // the stored credentials in each request, and the store would not be exercised.
    creds.reset();  // the run reads them from the store
  }

  app::SyncHooks hooks;
  // A lambda that owned the unique_ptr itself could not be copied. The shared holder lets every
  // copy of the factory refer to the same single connector.
  auto shared_inner = std::make_shared<std::unique_ptr<connectors::Connector>>(std::move(inner));
  auto progress = std::make_shared<ProgressCalls>();
  hooks.connector_factory = [shared_inner, creds, hs = opts->history_start, progress](
                                ProviderId, std::string_view) -> std::unique_ptr<connectors::Connector> {
    // The first call moves the connector out and leaves the holder empty, so any later call gets
    // null: this factory serves one run.
    if (!*shared_inner) return nullptr;
    return std::make_unique<DevConnector>(std::move(*shared_inner), creds, hs, progress);
  };
  if (opts->now) hooks.wall_clock = [ms = *opts->now] { return ms; };
  app::set_sync_hooks(hooks);
  // _Exit skips destructors, atexit handlers and the flushing of streams. The status 137 is 128
  // plus 9, the number of SIGKILL.
  if (opts->die_in_rebuild) app::testing::set_before_write_hook([](const core::Uuid&) { std::_Exit(137); });
  // The hooks must already be in place here, because the run takes its connector from the factory.
  auto started = app::start_sync(*ctx, account->id, "manual", opts->full);
  if (!started) return dev_fail(started.error().to_json());
  // The run works on the runtime's threads. Without this wait the dump, the events and the
  // progress record below could be read while it is still writing them.
  runtime->wait_all();

  auto counts = dump_records(**ctx, account->id, opts->records);
  if (!counts) return dev_fail(counts.error().to_json());

  // The run's end: its stored row and its last progress event.
  Value end_event;
  // Later events overwrite earlier ones, so the last sync event remains. If there was none,
  // end_event stays a plain value and the fields taken from it come out as null.
  for (const auto& e : emitter->events()) {
    if (e.name == app::kSyncEvent) end_event = e.payload;
  }
  // The highest id is this account's most recent run. Earlier runs in the same folder keep their
  // rows, hence the descending order and the limit of one.
  auto row = (*ctx)->with_reader([&](db::Connection& c) {
    return c.query_row(
        "SELECT status, summary, warnings FROM sync_runs WHERE account_id = ?1 ORDER BY id DESC LIMIT 1",
        [](const db::Statement& s) -> db::DbResult<std::tuple<std::string, std::string, std::string>> {
          KAVRO_TRY(auto st, s.col_text(0));
          KAVRO_TRY(auto su, s.col_text(1));
          KAVRO_TRY(auto w, s.col_text(2));
          return std::tuple{st, su, w};
        },
        account->id.to_string());
  });
  if (!row) return dev_fail(AppError::from_db(row.error()).to_json());
  const auto& [status, summary, warnings] = *row;
  auto field = [&](std::string_view key) -> Value {
    if (!end_event.is_object()) return Value::null();
    const Value* v = end_event.find(key);
    return v != nullptr ? *v : Value::null();
  };
  json::Object o;
  o.insert("status", Value::string(status));
  o.insert("message", field("message"));
  o.insert("remediation", field("remediation"));
  auto parsed_warnings = json::parse(warnings);
  // Stored text that does not parse does not fail the command: warnings become an empty array, and
  // the summary below becomes null.
  o.insert("warnings", parsed_warnings ? std::move(*parsed_warnings) : Value::array({}));
  auto parsed_summary = json::parse(summary);
  o.insert("summary", parsed_summary ? std::move(*parsed_summary) : Value::null());
  {
    std::lock_guard lock(progress->mutex);
    o.insert("progress", Value::array(progress->calls));
  }
  o.insert("counts", Value::object(std::move(*counts)));
  fmt::print("{}\n", json::to_text(Value::object(std::move(o))));
  // The comparison binds tighter than the conditional, so both "ok" and "partial" give 0 and every
  // other status gives 1. The closing line has been printed in either case.
  return status == "ok" || status == "partial" ? 0 : 1;
}

}  // namespace

KAVRO_DEV_COMMAND("sync", "",
                  "sync --provider P --base-url URL --db DIR [--credentials FILE] [--markets LIST] [--settings JSON] "
                  "[--currency CCY] [--external-ref R] [--history-start MS] [--full] [--now MS] [--fast-timing] [--check] "
                  "[--records] [--store-credentials] [--die-in-rebuild]",
                  sync_cmd);

}  // namespace kavro::dev
