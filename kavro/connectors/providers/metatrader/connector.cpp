#include "kavro/connectors/providers/metatrader/connector.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include <fmt/core.h>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::metatrader {
namespace {

namespace mt = importers::mt;
using core::json::Value;

constexpr std::size_t kCancelEvery = 500;

void warn_and_record(SyncSink& sink, std::vector<std::string>& warnings, std::string text) {
  warnings.push_back(text);
  sink.warn(std::move(text));
}

// A fixed notice (the terminal allows trading): shown, but the run stays `ok`.
void notice_and_record(SyncSink& sink, std::vector<std::string>& warnings, std::vector<std::string>& notices,
                       std::string text) {
  warnings.push_back(text);
  notices.push_back(text);
  sink.notice(std::move(text));
}

// The stored cursor, or all zero when absent, unreadable or of the wrong shape.
std::optional<Cursor> stored_cursor(SyncSink& sink) {
  auto v = sink.cursor(kCursorKey);
  if (!v) return std::nullopt;
  auto c = cursor_from_value(*v);
  if (!c) return std::nullopt;
  return *c;
}

std::int64_t raw_seconds(const CsvRecords& rec, std::size_t row, std::string_view column) {
  return parse_ticket(csv_cell(rec, row, column));
}

// The raw server-time seconds of an MT4 history row: close time, else open time, else 0.
std::int64_t mt4_row_time(const CsvRecords& rec, std::size_t row) {
  const std::int64_t close = raw_seconds(rec, row, "close_time");
  if (close > 0) return close;
  const std::int64_t open = raw_seconds(rec, row, "open_time");
  return open > 0 ? open : 0;
}

struct RunBuffers {
  std::vector<db::Execution> executions;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::OpenPosition> positions;
  std::set<std::string> symbols;
  std::vector<std::string> warnings;
  std::vector<std::string> notices;
};

std::int64_t snapshot_time(const BridgeConfig& cfg, const WallClock& clock) {
  const auto g = account_json_int(cfg.account_json, "time_gmt");
  if (g && *g > 0 && *g <= std::numeric_limits<std::int64_t>::max() / 1000) return *g * 1000;
  return now_ms(clock);
}

std::expected<void, ConnectorError> push_account_snapshot(const BridgeConfig& cfg, SyncSink& sink) {
  const auto g = account_json_int(cfg.account_json, "time_gmt");
  if (!g || *g <= 0 || *g > std::numeric_limits<std::int64_t>::max() / 1000) return {};
  const std::int64_t t = *g * 1000;
  const Value& doc = cfg.account_json.doc;
  const auto balance = account_json_decimal(doc, "balance");
  if (balance) {
    db::BalanceSnapshot b;
    b.time = t;
    b.wallet = "main";
    b.asset = cfg.currency;
    b.total = *balance;
    b.available = account_json_decimal(doc, "margin_free");
    b.locked = account_json_decimal(doc, "margin");
    b.source = core::SourceKind::Bridge;
    if (auto r = sink.add_balances({std::move(b)}); !r) return r;
  }
  db::EquitySnapshot e;
  e.time = t;
  e.currency = cfg.currency;
  e.balance = balance;
  e.equity = account_json_decimal(doc, "equity");
  e.margin_used = account_json_decimal(doc, "margin");
  e.unrealized_pnl = account_json_decimal(doc, "profit");
  e.source = core::SourceKind::Bridge;
  e.quality = core::DataQuality::Complete;
  return sink.add_equity(std::move(e));
}

std::expected<SyncStats, ConnectorError> finish(const BridgeConfig& cfg, const mt::MtConvertContext& ctx,
                                                RunBuffers& run, SyncSink& sink, bool with_levels,
                                                const Cursor& cursor) {
  std::vector<core::Instrument> instruments;
  for (const auto& s : run.symbols) {
    auto it = ctx.instruments.find(s);
    instruments.push_back(it != ctx.instruments.end()
                              ? it->second
                              : core::Instrument::make(s, core::MarketType::Cfd, core::AssetClass::Other));
  }
  SyncStats stats;
  stats.streams = {ctx.stream};
  stats.executions = run.executions.size();
  stats.orders = run.orders.size();
  stats.ledger = run.ledger.size();
  stats.requests = 0;
  stats.history_quality = cfg.clock_configured ? core::DataQuality::Complete : core::DataQuality::Estimated;
  if (auto r = sink.add_instruments(std::move(instruments)); !r) return std::unexpected(r.error());
  if (auto r = sink.add_executions(std::move(run.executions)); !r) return std::unexpected(r.error());
  if (auto r = sink.add_ledger(std::move(run.ledger)); !r) return std::unexpected(r.error());
  if (auto r = sink.add_orders(std::move(run.orders)); !r) return std::unexpected(r.error());
  if (with_levels) {
    if (auto r = sink.add_level_events(std::move(run.levels)); !r) return std::unexpected(r.error());
  }
  if (auto r = sink.set_positions(ctx.stream, std::move(run.positions)); !r) return std::unexpected(r.error());
  if (auto r = push_account_snapshot(cfg, sink); !r) return std::unexpected(r.error());
  if (auto r = sink.commit(std::pair<std::string, Value>(std::string(kCursorKey), cursor_to_json(cursor))); !r) {
    return std::unexpected(r.error());
  }
  stats.warnings = std::move(run.warnings);
  stats.notices = std::move(run.notices);
  return stats;
}

// An export file read for a sync. A half-written file is never stored as
// data: its last line without a line end is left out, and a file with fewer
// rows than account.json says were written (`count_key`) is not read at all
// this time. Either way the run warns and the cursor stays before what was
// left out, so the next complete export stores it.
std::expected<std::optional<CsvRecords>, ConnectorError> read_complete_csv(const BridgeConfig& cfg, SyncSink& sink,
                                                                          RunBuffers& run, std::string_view platform,
                                                                          std::string_view name,
                                                                          std::string_view count_key,
                                                                          bool* held_back = nullptr) {
  auto records = read_export_csv(cfg.folder, name);
  if (!records || !*records) return records;
  const CsvRecords& rec = **records;
  if (rec.last_line_cut) {
    warn_and_record(sink, run.warnings,
                    fmt::format("{}: {} incompleto (ultima riga senza fine riga): la riga non è stata letta, verrà "
                                "letta alla prossima esportazione",
                                platform, name));
  }
  if (!count_key.empty()) {
    const auto written = account_json_int(cfg.account_json, count_key);
    const std::size_t rows = rec.rows.size() + (rec.last_line_cut ? 1 : 0);
    if (written && *written >= 0 && rows < static_cast<std::uint64_t>(*written)) {
      warn_and_record(sink, run.warnings,
                      fmt::format("{}: {} ha {} righe ma account.json ne indica {}: il file non è stato letto, verrà "
                                  "letto alla prossima esportazione completa",
                                  platform, name, rows, *written));
      if (held_back != nullptr) *held_back = true;
      return std::optional<CsvRecords>{};
    }
  }
  return records;
}

std::expected<SymbolMap, ConnectorError> read_symbols(const BridgeConfig& cfg) {
  auto rec = read_export_csv(cfg.folder, "symbols.csv");
  if (!rec) return std::unexpected(std::move(rec.error()));
  if (!*rec) return SymbolMap{};
  return read_mt_symbols(**rec, cfg.currency);
}

mt::MtConvertContext row_context(const BridgeConfig& cfg, SymbolMap symbols, std::string stream) {
  mt::MtConvertContext ctx;
  ctx.currency = cfg.currency;
  ctx.stream = std::move(stream);
  ctx.instruments = std::move(symbols);
  ctx.source = core::SourceKind::Bridge;
  ctx.quality = cfg.clock_configured ? core::DataQuality::Complete : core::DataQuality::Estimated;
  ctx.lower_case_mt4_operation = true;
  return ctx;
}

// A deal row that may be a fill: a buy or a sell (by name or MQL5 number),
// or one whose type is missing but which names a symbol.
bool may_be_fill(const CsvRecords& rec, std::size_t n) {
  const auto symbol = csv_cell(rec, n, "symbol");
  if (!symbol || symbol->find_first_not_of(" \t") == std::string_view::npos) return false;
  std::string type(csv_cell(rec, n, "type").value_or(""));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type.find_first_not_of(" \t") == std::string::npos) return true;
  if (type.find_first_not_of("0123456789") == std::string::npos) return type == "0" || type == "1";
  return type.find("BUY") != std::string::npos || type.find("SELL") != std::string::npos;
}

// An unreadable deal that may be a fill is set aside like every venue's
// fill row: its trades are marked incomplete until a later read stores it.
// One whose time does not read is bounded by its place: the terminal
// writes deals in ticket order, so it lies before the next deal's time
// (`times`, every row's, read only once some deal needs them).
void set_aside_deal(const BridgeConfig& cfg, const CsvRecords& rec, std::size_t n, SyncSink& sink,
                    std::vector<std::optional<std::int64_t>>& times) {
  if (!may_be_fill(rec, n)) return;
  AsideFill fill;
  const auto ticket = csv_cell(rec, n, "ticket");
  if (ticket && !ticket->empty()) fill.id = std::string(*ticket);
  fill.label = fill.id ? "deal " + *fill.id : "deal n. " + std::to_string(n + 1);
  fill.symbol = std::string(*csv_cell(rec, n, "symbol"));
  fill.time = csv_server_time(rec, n, "time_msc", "time", cfg.clock);
  if (!fill.time) {
    if (times.empty()) {
      times.reserve(rec.rows.size());
      for (std::size_t i = 0; i < rec.rows.size(); ++i) {
        times.push_back(csv_server_time(rec, i, "time_msc", "time", cfg.clock));
      }
    }
    fill.time = time_bound(times, n);
  }
  sink.set_aside_fill(std::move(fill));
}

std::expected<SyncStats, ConnectorError> sync_mt5(const BridgeConfig& cfg, const SyncRequest& request,
                                                  SyncSink& sink, RunBuffers& run, const WallClock& clock) {
  auto symbols = read_symbols(cfg);
  if (!symbols) return std::unexpected(std::move(symbols.error()));
  const mt::MtConvertContext ctx = row_context(cfg, std::move(*symbols), "deals");
  const std::optional<Cursor> stored = request.full ? std::nullopt : stored_cursor(sink);
  const std::int64_t history_from = account_json_int(cfg.account_json, "history_from").value_or(0);
  Cursor kept;
  if (stored && history_from >= stored->history_from) {
    kept = *stored;
  }
  Cursor next = kept;
  next.history_from = history_from;

  auto deals = read_complete_csv(cfg, sink, run, "MT5", "deals.csv", "deals_count");
  if (!deals) return std::unexpected(std::move(deals.error()));
  if (*deals) {
    const CsvRecords& rec = **deals;
    const std::size_t total = rec.rows.size();
    std::vector<std::optional<std::int64_t>> times;  // of every deal, once one set aside needs them
    for (std::size_t n = 0; n < total; ++n) {
      if (n % kCancelEvery == 0) {
        if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
        sink.progress("Deal MetaTrader 5", n, total);
      }
      const std::int64_t ticket = parse_ticket(csv_cell(rec, n, "ticket"));
      if (ticket <= kept.last_deal) continue;
      // Raised before reading: a row that fails is not reported again.
      next.last_deal = std::max(next.last_deal, ticket);
      auto row = read_mt5_deal_row(rec, n, cfg.clock);
      if (!row) {
        warn_and_record(sink, run.warnings, "MT5: riga deals.csv scartata: " + row.error());
        set_aside_deal(cfg, rec, n, sink, times);
        continue;
      }
      auto outcome = mt::mt5_deal_to_records(*row, ctx);
      if (!outcome) {
        warn_and_record(sink, run.warnings, "MT5: riga deals.csv scartata: " + outcome.error());
        set_aside_deal(cfg, rec, n, sink, times);
        continue;
      }
      // A deal of a symbol whose type reads as no known one would be kept as
      // a balance movement: it is a fill whose type did not read.
      if (std::holds_alternative<db::LedgerEntry>(*outcome) && may_be_fill(rec, n)) {
        const auto type = csv_cell(rec, n, "type");
        const bool missing = !type || type->find_first_not_of(" \t") == std::string_view::npos;
        warn_and_record(sink, run.warnings,
                        fmt::format("MT5: riga deals.csv scartata: deal {}: campo 'type' {}", row->ticket,
                                    missing ? "mancante" : "non valido"));
        set_aside_deal(cfg, rec, n, sink, times);
        continue;
      }
      if (auto* e = std::get_if<db::Execution>(&*outcome)) {
        run.symbols.insert(e->instrument.symbol);
        run.executions.push_back(std::move(*e));
      } else if (auto* l = std::get_if<db::LedgerEntry>(&*outcome)) {
        run.ledger.push_back(std::move(*l));
      } else {
        warn_and_record(sink, run.warnings, std::get<mt::MtSkipNote>(*outcome).text);
      }
    }
  }

  // History orders enter the file when they are done, not in ticket order: a
  // pending order filled after a higher ticket was seen would be lost to a
  // ticket filter, so the whole file is read (the unique keys dedupe) and
  // last_order is only kept up to date.
  auto orders = read_complete_csv(cfg, sink, run, "MT5", "orders.csv", "orders_count");
  if (!orders) return std::unexpected(std::move(orders.error()));
  if (*orders) {
    const CsvRecords& rec = **orders;
    for (std::size_t n = 0; n < rec.rows.size(); ++n) {
      const std::int64_t ticket = parse_ticket(csv_cell(rec, n, "ticket"));
      if (ticket <= 0) continue;
      next.last_order = std::max(next.last_order, ticket);
      auto row = read_mt5_order_row(rec, n, cfg.clock);
      if (!row) {
        warn_and_record(sink, run.warnings, "MT5: riga orders.csv scartata: " + row.error());
        continue;
      }
      auto built = mt::mt5_order_to_record(*row, ctx);
      run.symbols.insert(built.order.instrument.symbol);
      run.orders.push_back(std::move(built.order));
      for (auto& level : built.levels) run.levels.push_back(std::move(level));
    }
  }

  const std::int64_t snap = snapshot_time(cfg, clock);
  auto positions = read_complete_csv(cfg, sink, run, "MT5", "positions.csv", "");
  if (!positions) return std::unexpected(std::move(positions.error()));
  if (*positions) {
    const CsvRecords& rec = **positions;
    for (std::size_t n = 0; n < rec.rows.size(); ++n) {
      auto row = read_mt5_position_row(rec, n, cfg.clock);
      if (!row) {
        warn_and_record(sink, run.warnings, "MT5: riga positions.csv scartata: " + row.error());
        continue;
      }
      run.symbols.insert(row->symbol);
      run.positions.push_back(mt::mt5_position_to_record(*row, ctx, snap));
    }
  }
  return finish(cfg, ctx, run, sink, true, next);
}

std::expected<SyncStats, ConnectorError> sync_mt4(const BridgeConfig& cfg, const SyncRequest& request,
                                                  SyncSink& sink, RunBuffers& run, const WallClock& clock) {
  auto symbols = read_symbols(cfg);
  if (!symbols) return std::unexpected(std::move(symbols.error()));
  const mt::MtConvertContext ctx = row_context(cfg, std::move(*symbols), "orders");
  const std::optional<Cursor> stored = request.full ? std::nullopt : stored_cursor(sink);
  Cursor kept = stored.value_or(Cursor{});

  bool history_held_back = false;
  auto history = read_complete_csv(cfg, sink, run, "MT4", "history.csv", "history_count", &history_held_back);
  if (!history) return std::unexpected(std::move(history.error()));
  Cursor next = kept;
  if (history_held_back) {
    // Read at the next complete export; the cursor stays.
  } else if (!*history || (*history)->rows.empty()) {
    warn_and_record(sink, run.warnings,
                    "MT4: nessuna operazione nello storico esportato. Nella scheda Cronologia conto seleziona 'Tutta "
                    "la cronologia' (Kavro Bridge riesporta da solo; con lo script Kavro_Export va rieseguito).");
  } else {
    const CsvRecords& rec = **history;
    const std::size_t total = rec.rows.size();
    // The earliest row time of this export. When the user widens the account
    // history in the terminal, older rows appear below last_close: a smaller
    // earliest time than the one stored reads the whole file again.
    std::int64_t earliest = 0;
    for (std::size_t n = 0; n < total; ++n) {
      const std::int64_t t = mt4_row_time(rec, n);
      if (t > 0 && (earliest == 0 || t < earliest)) earliest = t;
    }
    if (stored && kept.history_from > 0 && earliest > 0 && earliest < kept.history_from) {
      kept.last_close = 0;
    }
    next = kept;
    if (earliest > 0) next.history_from = earliest;
    for (std::size_t n = 0; n < total; ++n) {
      if (n % kCancelEvery == 0) {
        if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
        sink.progress("Storico MetaTrader 4", n, total);
      }
      const std::int64_t t = mt4_row_time(rec, n);
      if (t < kept.last_close) continue;
      next.last_close = std::max(next.last_close, t);
      auto row = read_mt4_trade_row(rec, n, cfg.clock);
      if (!row) {
        warn_and_record(sink, run.warnings, "MT4: riga history.csv scartata: " + row.error());
        continue;
      }
      auto built = mt::mt4_history_to_records(*row, ctx);
      if (!built) {
        warn_and_record(sink, run.warnings, "MT4: riga history.csv scartata: " + built.error());
        continue;
      }
      for (auto& e : built->executions) {
        run.symbols.insert(e.instrument.symbol);
        run.executions.push_back(std::move(e));
      }
      for (auto& l : built->ledger) run.ledger.push_back(std::move(l));
      for (auto& o : built->orders) run.orders.push_back(std::move(o));
    }
  }

  const std::int64_t snap = snapshot_time(cfg, clock);
  auto trades = read_complete_csv(cfg, sink, run, "MT4", "trades.csv", "");
  if (!trades) return std::unexpected(std::move(trades.error()));
  if (*trades) {
    const CsvRecords& rec = **trades;
    for (std::size_t n = 0; n < rec.rows.size(); ++n) {
      auto row = read_mt4_trade_row(rec, n, cfg.clock);
      if (!row) {
        warn_and_record(sink, run.warnings, "MT4: riga trades.csv scartata: " + row.error());
        continue;
      }
      auto built = mt::mt4_open_trade_to_position(*row, ctx, snap);
      if (!built) {
        warn_and_record(sink, run.warnings, "MT4: riga trades.csv scartata: " + built.error());
        continue;
      }
      for (auto& e : built->executions) {
        run.symbols.insert(e.instrument.symbol);
        run.executions.push_back(std::move(e));
      }
      for (auto& o : built->orders) run.orders.push_back(std::move(o));
      if (built->position) run.positions.push_back(std::move(*built->position));
    }
  }
  return finish(cfg, ctx, run, sink, false, next);
}

std::string format_utc_minute(std::int64_t ms) {
  const core::NaiveDateTime t = core::utc_ms_to_naive(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d UTC", t.date.year, t.date.month, t.date.day, t.hour,
                t.minute);
  return buf;
}

std::int64_t timeframe_minutes(core::Timeframe tf) { return core::timeframe_length_ms(tf) / 60'000; }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t saturating_ms(std::int64_t seconds) {
  constexpr std::int64_t lim = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > lim) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -lim) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

}  // namespace

PermissionFlags bridge_permission_flags(const Value& account_json) {
  static constexpr std::pair<std::string_view, std::string_view> flags[] = {
      {"trade_allowed", "ACCOUNT_TRADE_ALLOWED"},
      {"trade_expert", "ACCOUNT_TRADE_EXPERT"},
      {"terminal_trade_allowed", "TERMINAL_TRADE_ALLOWED"},
      {"mql_trade_allowed", "MQL_TRADE_ALLOWED"}};
  PermissionFlags out;
  std::string active;
  for (const auto& [key, label] : flags) {
    const bool on = json_field_bool(account_json, key).value_or(false);
    out.raw.push_back(std::string(label) + "=" + (on ? "true" : "false"));
    if (on && key != "trade_expert") {
      if (!active.empty()) active += ", ";
      active += label;
    }
  }
  if (!active.empty()) {
    out.warning = "ATTENZIONE: il terminale permette il trading (" + active +
                  "). Kavro non invia mai ordini, ma per sicurezza accedi con la password investitore e disattiva il "
                  "trading algoritmico.";
  }
  return out;
}

std::optional<core::Decimal> account_json_decimal(const Value& doc, std::string_view key) {
  auto text = json_field_text(doc, key);
  if (!text) return std::nullopt;
  auto d = mt::parse_optional_decimal_cell(std::string_view(*text));
  if (!d) return std::nullopt;
  return *d;
}

std::optional<double> parse_finite_number(std::string_view text) {
  const std::string_view t = importers::trim_white_space(text);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  std::string_view body = t;
  if (body.starts_with('+')) body.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

const ProviderDescriptor& BridgeConnector::descriptor() const {
  const ProviderDescriptor* d = connector_descriptor(platform_ == Platform::Mt5 ? "mt5-bridge" : "mt4-bridge");
  if (d == nullptr) std::abort();  // the catalogue always carries both bridge entries
  return *d;
}

std::expected<SyncStats, ConnectorError> BridgeConnector::sync(const SyncRequest& request, SyncSink& sink) {
  auto cfg = resolve_bridge_config(platform_, request.account, clock_);
  if (!cfg) return std::unexpected(std::move(cfg.error()));
  RunBuffers run;
  for (const auto& w : cfg->warnings) warn_and_record(sink, run.warnings, w);
  if (auto w = bridge_permission_flags(cfg->account_json.doc).warning) {
    notice_and_record(sink, run.warnings, run.notices, *w);
  }
  return platform_ == Platform::Mt5 ? sync_mt5(*cfg, request, sink, run, clock_)
                                    : sync_mt4(*cfg, request, sink, run, clock_);
}

std::expected<CredentialCheck, ConnectorError> BridgeConnector::check(const SyncRequest& request) {
  auto cfg = resolve_bridge_config(platform_, request.account, clock_);
  if (!cfg) return std::unexpected(std::move(cfg.error()));
  CredentialCheck c;
  c.ok = true;
  c.warnings = cfg->warnings;
  auto flags = bridge_permission_flags(cfg->account_json.doc);
  if (flags.warning) c.warnings.push_back(*flags.warning);
  KeyPermissions p;
  p.raw_permissions = std::move(flags.raw);
  p.can_read = true;
  p.notes = {"Kavro legge solo i file scritti da Kavro Bridge o dallo script Kavro_Export, che non contengono "
             "funzioni di trading.",
             "Per la massima sicurezza usa la password investitore (sola lettura) e tieni disattivato il trading "
             "automatico.",
             "Cartella: " + cfg->folder.string()};
  c.permissions = std::move(p);
  const auto g = account_json_int(cfg->account_json, "time_gmt");
  if (g && *g > 0) {
    const std::int64_t at = saturating_ms(*g);
    if (now_ms(clock_) - at > 86'400'000) {
      c.warnings.push_back("L'ultima esportazione risale a " + format_utc_minute(at) +
                           " (più di 24 ore fa): apri il terminale con Kavro Bridge attivo su un grafico (o esegui di "
                           "nuovo lo script Kavro_Export).");
    }
  } else {
    c.warnings.emplace_back("Data dell'esportazione non disponibile.");
  }
  if (platform_ == Platform::Mt4) {
    const auto h = account_json_int(cfg->account_json, "history_count");
    if (!h || *h == 0) {
      c.warnings.emplace_back(
          "Storico MT4 vuoto: seleziona 'Tutta la cronologia' nella scheda Cronologia conto (Kavro Bridge la "
          "riesporta da solo entro pochi minuti).");
    }
    c.position_mode = core::PositionMode::Hedging;
  } else {
    std::string mode = json_field_text(cfg->account_json.doc, "margin_mode").value_or("");
    for (char& ch : mode) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    if (mode.find("HEDGING") != std::string::npos) {
      c.position_mode = core::PositionMode::Hedging;
    } else if (mode.find("NETTING") != std::string::npos || mode.find("EXCHANGE") != std::string::npos) {
      c.position_mode = core::PositionMode::Netting;
    }
  }
  c.external_ref = cfg->account_json.login;
  if (!cfg->currency.empty()) c.base_currency = cfg->currency;
  c.markets = {core::MarketType::Forex, core::MarketType::Cfd};
  return c;
}

std::expected<std::optional<std::vector<Candle>>, ConnectorError> BridgeConnector::trendbars(
    const SyncRequest& request, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to) {
  auto cfg = resolve_bridge_config(platform_, request.account, clock_);
  if (!cfg) return std::unexpected(std::move(cfg.error()));
  return read_bridge_candles(cfg->folder, cfg->clock, instrument.symbol, timeframe, from, to);
}

std::expected<std::optional<std::vector<Candle>>, ConnectorError> read_bridge_candles(
    const fs::path& folder, const ServerClock& clock, std::string_view symbol, core::Timeframe timeframe,
    std::int64_t start, std::int64_t end) {
  auto index = read_rates_index(folder);
  if (!index) return std::unexpected(std::move(index.error()));
  const std::int64_t wanted = timeframe_minutes(timeframe);
  struct Candidate {
    const RatesIndexEntry* entry;
    std::int64_t minutes;
    std::int64_t first;
  };
  std::vector<Candidate> candidates;
  const std::string want_symbol = importers::ascii_lower(symbol);
  for (const auto& e : *index) {
    if (importers::ascii_lower(e.symbol) != want_symbol) continue;
    auto m = parse_timeframe_minutes(e.timeframe);
    if (!m || *m <= 0 || wanted % *m != 0) continue;
    candidates.push_back({&e, *m, server_ms_to_utc(clock, saturating_ms(e.first_time))});
  }
  if (candidates.empty()) return std::optional<std::vector<Candle>>{};
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    const bool ca = a.first <= start;
    const bool cb = b.first <= start;
    if (ca != cb) return ca;
    if (a.minutes != b.minutes) return a.minutes > b.minutes;
    return a.first < b.first;
  });
  const auto path = rates_file_path(folder, candidates.front().entry->file);
  if (!path) return std::optional<std::vector<Candle>>{};
  auto records = read_export_csv(path->parent_path(), path->filename().string());
  if (!records) return std::unexpected(std::move(records.error()));
  if (!*records) return std::optional<std::vector<Candle>>{};
  const CsvRecords& rec = **records;
  const std::int64_t length = core::timeframe_length_ms(timeframe);
  const std::int64_t origin = timeframe == core::Timeframe::W1 ? 345'600'000 : 0;
  std::map<std::int64_t, Candle> merged;
  for (std::size_t n = 0; n < rec.rows.size(); ++n) {
    auto time = csv_i64(rec, n, "time");
    auto number = [&](std::string_view column) -> std::optional<double> {
      auto cell = csv_cell(rec, n, column);
      return cell ? parse_finite_number(*cell) : std::nullopt;
    };
    auto open = number("open");
    auto high = number("high");
    auto low = number("low");
    auto close = number("close");
    if (!time || !open || !high || !low || !close) continue;
    const std::int64_t t = server_ms_to_utc(clock, saturating_ms(*time));
    if (t <= std::numeric_limits<std::int64_t>::min() / 2 || t >= std::numeric_limits<std::int64_t>::max() / 2) continue;
    const std::int64_t b = origin + floor_div(t - origin, length) * length;
    if (b >= end || b < start) continue;
    const auto volume = number("tick_volume");
    auto [it, inserted] = merged.try_emplace(b, Candle{b, *open, *high, *low, *close, volume});
    if (inserted) continue;
    Candle& c = it->second;
    c.high = std::max(c.high, *high);
    c.low = std::min(c.low, *low);
    c.close = *close;
    if (c.volume) {
      *c.volume += volume.value_or(0.0);
    } else {
      c.volume = volume;
    }
  }
  std::vector<Candle> out;
  out.reserve(merged.size());
  for (auto& [t, c] : merged) out.push_back(c);
  return std::optional<std::vector<Candle>>(std::move(out));
}

}  // namespace kavro::connectors::metatrader
