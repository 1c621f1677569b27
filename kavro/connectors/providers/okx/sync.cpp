// The OKX sync: clock and key first, then the stages in their fixed order.
// A stage that fails is a warning of the run and the next stage runs,
// unless the failure makes the rest pointless (see okx_is_fatal).
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "kavro/connectors/providers/okx/sync.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors::okx {

namespace {

// Runs a whole OKX synchronisation and the shorter credential check, which share the client
// set-up, the clock reading and the key check. okx_sync fills an OkxRun with the market types,
// server time and history range, and okx_sync_history then passes that run through the stages.
// Each stage fetches rows, has a reader turn them into records and hands these to the sink or the
// run context. Stage results go through settle, which decides whether the run goes on. Instruments
// and bill names are loaded first because the later readers of fills and bills take them as input.
constexpr std::string_view kThreeMonths =
    "OKX: eseguiti, ordini, posizioni chiuse e movimenti del conto trading sono disponibili via API solo per gli "
    "ultimi 3 mesi";

bool has_type(const OkxRun& run, std::string_view type) {
  for (const auto& t : run.inst_types) {
    if (t == type) return true;
  }
  return false;
}

// The stage's error: fatal ones end the run, others become one warning.
std::expected<void, ConnectorError> settle(OkxRun& run, std::string_view label, std::expected<void, ConnectorError> r) {
  if (r) return {};
  // Handed back unchanged, so that KAVRO_TRY_VOID around the call in okx_sync_history ends the
  // run.
  if (okx_is_fatal(r.error())) return r;
  run.ctx.warn_once_text(fmt::format("{}: dati non letti ({})", label, r.error().display()));
  return {};
}

std::expected<void, ConnectorError> stage_bill_names(OkxRun& run) {
  KAVRO_TRY(auto rows, okx_get(run.client, "/api/v5/account/subtypes", {}));
  run.bill_names = okx_bill_type_names(rows);
  return {};
}

std::expected<void, ConnectorError> stage_instruments(OkxRun& run, const std::string& type) {
  KAVRO_TRY(auto rows, okx_get(run.client, "/api/v5/public/instruments", {{"instType", type}}));
  KAVRO_TRY(auto records, okx_instruments_to_records(rows, type));
  // Margin instruments are not requested separately: each spot record is copied under the margin
  // market. The copies must be made before the loop below, which moves the records away.
  if (type == "SPOT" && has_type(run, "MARGIN")) {
    for (const auto& inst : records) {
      core::Instrument copy = inst;
      copy.market = core::MarketType::Margin;
      copy.description = "OKX MARGIN";
      insert_known_instrument(run.instruments, std::move(copy));
    }
  }
  for (auto& inst : records) insert_known_instrument(run.instruments, std::move(inst));
  return {};
}

std::expected<void, ConnectorError> stage_trading_balance(OkxRun& run) {
  KAVRO_TRY(auto rows, okx_get(run.client, "/api/v5/account/balance", {}));
  KAVRO_TRY(auto balances, okx_trading_balances(rows, run.server_now));
  // Both kinds of record were parsed before this point, so a malformed row means that neither
  // balances nor equity reach the sink.
  if (!balances.balances.empty()) KAVRO_TRY_VOID(run.sink->add_balances(std::move(balances.balances)));
  if (balances.equity) KAVRO_TRY_VOID(run.sink->add_equity(std::move(*balances.equity)));
  return {};
}

std::expected<void, ConnectorError> stage_funding_balance(OkxRun& run) {
  KAVRO_TRY(auto rows, okx_get(run.client, "/api/v5/asset/balances", {}));
  KAVRO_TRY(auto balances, okx_funding_balances(rows, run.server_now));
  if (!balances.empty()) KAVRO_TRY_VOID(run.sink->add_balances(std::move(balances)));
  return {};
}

std::expected<void, ConnectorError> stage_positions(OkxRun& run) {
  KAVRO_TRY(auto rows, okx_get(run.client, "/api/v5/account/positions", {}));
  KAVRO_TRY(auto records, okx_positions(rows));
  std::map<std::string, std::vector<db::OpenPosition>> groups;
  for (const auto& t : run.inst_types) {
    // Creates an empty group for each type of the run, so a stream without open positions is still
    // passed on, as an empty list. With SPOT and SWAP selected and nothing open, "swap" gets an
    // empty vector. Spot has no positions and gets no group.
    if (t != "SPOT") groups[std::string(okx_inst_type_label(t))];
  }
  // The request has no type filter, so a row of a type outside the run simply adds a group of its
  // own.
  for (auto& p : records.positions) groups[p.stream].push_back(std::move(p.position));
  for (auto& [stream, positions] : groups) KAVRO_TRY_VOID(run.ctx.set_stream_positions(stream, std::move(positions)));
  return run.ctx.push_level_events(std::move(records.levels));
}

std::expected<void, ConnectorError> push_order_records(OkxRun& run, OrderRecords records) {
  KAVRO_TRY_VOID(run.ctx.push_orders(std::move(records.orders)));
  return run.ctx.push_level_events(std::move(records.levels));
}

OrderPush pushing_to(OkxRun& run) {
  // The callback holds a reference to run and must not outlive it; here it is only passed to
  // okx_fetch_all.
  return [&run](OrderRecords records) { return push_order_records(run, std::move(records)); };
}

std::expected<void, ConnectorError> stage_open_orders(OkxRun& run) {
  return okx_fetch_all(run, "/api/v5/trade/orders-pending", {}, "ordId", okx_orders_to_records, pushing_to(run));
}

std::expected<void, ConnectorError> stage_open_algo_orders(OkxRun& run) {
  // Three requests, the first covering two order types. An error in one ends the stage, and the
  // types after it are not requested.
  for (std::string_view ord_type : {"conditional,oco", "trigger", "move_order_stop"}) {
    KAVRO_TRY_VOID(okx_fetch_all(run, "/api/v5/trade/orders-algo-pending", {{"ordType", std::string(ord_type)}},
                                 "algoId", okx_algo_orders_to_records, pushing_to(run)));
  }
  return {};
}

std::expected<void, ConnectorError> stage_recent_orders(OkxRun& run, const std::string& type) {
  return okx_fetch_all(run, "/api/v5/trade/orders-history", {{"instType", type}}, "ordId", okx_orders_to_records,
                       pushing_to(run));
}

}  // namespace

// Decides for settle which errors stop the run: a refused key, cancellation, a storage failure or
// a network policy violation. Any other network error falls under false and costs only its own
// stage. A new error kind is non-fatal until it is listed here.
bool okx_is_fatal(const ConnectorError& error) {
  using K = ConnectorError::Kind;
  switch (error.kind) {
    case K::NotReadOnly:
    case K::InvalidCredentials:
    case K::Cancelled:
    case K::Storage:
      return true;
    case K::Network:
      return error.net.kind == net::NetError::Kind::PolicyViolation;
    default:
      return false;
  }
}

std::vector<std::string> okx_inst_types_for(const std::vector<core::MarketType>& markets) {
  std::vector<std::string> out;
  for (std::string_view t : {"SPOT", "MARGIN", "SWAP", "FUTURES"}) {
    // An empty market list selects all four types. The order follows the literal list, not the
    // request: margin and spot asked for in that order still give SPOT, MARGIN.
    if (markets.empty() || std::find(markets.begin(), markets.end(), okx_market_type(t)) != markets.end()) {
      out.emplace_back(t);
    }
  }
  return out;
}

// Both okx_sync and okx_check pass through here, so a key that okx_account_config refuses stops a
// sync before its first stage.
std::expected<OkxAccountConfig, ConnectorError> okx_read_account_config(OkxClient& client) {
  KAVRO_TRY(auto rows, okx_get(client, "/api/v5/account/config", {}));
  return okx_account_config(rows);
}

// Expects inst_types, server_now, history_start and full to be set already. An error comes back
// only when settle finds it fatal or when the final instrument step fails; other stage failures
// leave a warning and the result is still a success.
std::expected<void, ConnectorError> okx_sync_history(OkxRun& run) {
  SyncSink& sink = *run.sink;

  sink.progress("OKX: strumenti", 1, 6);
  KAVRO_TRY_VOID(settle(run, "OKX: descrizioni dei movimenti", stage_bill_names(run)));
  for (std::string_view t : {"SPOT", "SWAP", "FUTURES"}) {
    // With only MARGIN selected the SPOT list is still fetched, because stage_instruments builds
    // the margin records from it.
    const bool wanted = has_type(run, t) || (t == "SPOT" && has_type(run, "MARGIN"));
    if (!wanted) continue;
    KAVRO_TRY_VOID(settle(run, "OKX: elenco strumenti", stage_instruments(run, std::string(t))));
  }

  sink.progress("OKX: saldi e posizioni", 2, 6);
  KAVRO_TRY_VOID(settle(run, "OKX: saldo conto trading", stage_trading_balance(run)));
  KAVRO_TRY_VOID(settle(run, "OKX: saldo conto funding", stage_funding_balance(run)));
  KAVRO_TRY_VOID(settle(run, "OKX: posizioni aperte", stage_positions(run)));
  KAVRO_TRY_VOID(settle(run, "OKX: ordini aperti", stage_open_orders(run)));
  KAVRO_TRY_VOID(settle(run, "OKX: ordini algo aperti", stage_open_algo_orders(run)));

  sink.progress("OKX: eseguiti e ordini", 3, 6);
  for (const std::string& t : run.inst_types) {
    // The type is part of the stream name, so SPOT and SWAP fills run as separate streams,
    // "fills:SPOT" and "fills:SWAP". If one fails, the others are still read.
    OkxIdStream fills{"fills:" + t, {{"instType", t}}, "/api/v5/trade/fills-history", "billId", "ts", 0, false,
                      OkxRowKind::Fills};
    KAVRO_TRY_VOID(settle(run, "OKX: eseguiti", okx_id_stream(run, fills)));
    KAVRO_TRY_VOID(settle(run, "OKX: ordini degli ultimi 7 giorni", stage_recent_orders(run, t)));
    OkxIdStream orders{"orders:" + t, {{"instType", t}}, "/api/v5/trade/orders-history-archive", "ordId", "cTime", 0,
                       false, OkxRowKind::Orders};
    KAVRO_TRY_VOID(settle(run, "OKX: storico ordini", okx_id_stream(run, orders)));
  }

  for (std::string_view ord_type : {"conditional", "oco", "trigger", "move_order_stop"}) {
    // Four order types times three states make twelve streams, each with its own name, such as
    // "algo:oco:canceled". Each is settled separately, so one failure does not hide the other
    // eleven.
    for (std::string_view state : {"effective", "canceled", "order_failed"}) {
      OkxIdStream algo{fmt::format("algo:{}:{}", ord_type, state),
                       {{"ordType", std::string(ord_type)}, {"state", std::string(state)}},
                       "/api/v5/trade/orders-algo-history",
                       "algoId",
                       "cTime",
                       2,
                       false,
                       OkxRowKind::AlgoOrders};
      KAVRO_TRY_VOID(settle(run, "OKX: storico ordini algo (TP/SL)", okx_id_stream(run, algo)));
    }
  }

  // Closed positions are keyed by uTime, which also serves as their time field; the other streams
  // name a separate id such as billId or ordId.
  OkxIdStream closed{"positions-history", {}, "/api/v5/account/positions-history", "uTime", "uTime", 0, true,
                     OkxRowKind::ClosedPositions};
  KAVRO_TRY_VOID(settle(run, "OKX: posizioni chiuse", okx_id_stream(run, closed)));

  sink.progress("OKX: movimenti", 4, 6);
  OkxIdStream bills{"bills", {}, "/api/v5/account/bills-archive", "billId", "ts", 0, false, OkxRowKind::TradingBills};
  KAVRO_TRY_VOID(settle(run, "OKX: movimenti conto trading", okx_id_stream(run, bills)));
  OkxIdStream funding{"funding-bills", {{"pagingType", "2"}}, "/api/v5/asset/bills-history", "billId", "ts", 0, false,
                      OkxRowKind::FundingBills};
  KAVRO_TRY_VOID(settle(run, "OKX: movimenti conto funding", okx_id_stream(run, funding)));

  run.ctx.notice_once(kThreeMonths);

  sink.progress("OKX: strumenti utilizzati", 6, 6);
  // The move empties run.instruments, so a stage that looks up instruments must not be added after
  // this line. The call below bypasses settle, and any error from it ends the run.
  KnownInstruments instruments = std::move(run.instruments);
  KAVRO_TRY_VOID(run.ctx.add_used_instruments(instruments));
  return {};
}

std::expected<SyncStats, ConnectorError> okx_sync(const SyncRequest& request, SyncSink& sink,
                                                  std::optional<std::string_view> base_url, WallClock clock) {
  // The clock is passed on by copy because it is read again below for server_now; okx_check needs
  // it only once and moves it.
  KAVRO_TRY(auto client, okx_client_new(request, base_url, clock));
  OkxRun run(sink, std::move(client));
  sink.progress("OKX: orologio e permessi", 0, std::nullopt);
  // Errors from here to the account configuration are returned directly, never softened into
  // warnings, since no stage has run yet.
  KAVRO_TRY(auto offset, okx_server_time(run.client));
  KAVRO_TRY(auto config, okx_read_account_config(run.client));
  // The key's own facts (no IP bound, a sub-account) are notices: no data goes unread for them.
  for (const auto& w : config.warnings) run.ctx.notice_once(w);
  run.inst_types = okx_inst_types_for(request.account.markets);
  // Local time shifted onto the server's clock: a local 1,000,000 ms with an offset of -2,500
  // gives 997,500. The balance stages use it as their snapshot time.
  run.server_now = now_ms(clock) + offset;
  run.history_start = request.history_start;
  run.full = request.full;
  KAVRO_TRY_VOID(okx_sync_history(run));
  SyncStats stats = run.ctx.take_stats();
  // Read after the history has run, so that the count takes in the requests of its stages.
  stats.requests = okx_requests_sent(run.client);
  return stats;
}

// Needs no sink: it only reads the clock and the account configuration, and builds its answer from
// these and the requested markets. Failures are returned as errors; oddities of the account only
// add warnings, and ok stays true.
std::expected<CredentialCheck, ConnectorError> okx_check(const SyncRequest& request,
                                                         std::optional<std::string_view> base_url, WallClock clock) {
  KAVRO_TRY(auto client, okx_client_new(request, base_url, std::move(clock)));
  KAVRO_TRY(auto offset, okx_server_time(client));
  KAVRO_TRY(auto config, okx_read_account_config(client));
  CredentialCheck check;
  check.ok = true;
  check.warnings = config.warnings;
  const auto types = okx_inst_types_for(request.account.markets);
  bool beyond_spot = false;
  for (const auto& t : types) {
    check.markets.push_back(okx_market_type(t));
    if (t != "SPOT") beyond_spot = true;
  }
  // An empty market list also counts as beyond spot, because it expands to all four types.
  if (config.acct_lv == std::optional<std::string>("1") && beyond_spot) {
    check.warnings.emplace_back("Conto OKX in modalità Spot: margin e derivati non sono disponibili per questo conto");
  }
  // The limit is exclusive: 1000 ms gives no warning, while 1001 or -1001 does.
  if (offset > 1000 || offset < -1000) {
    check.warnings.push_back(fmt::format(
        "L'orologio del PC differisce di {} ms da quello di OKX: Kavro compensa, ma sincronizza {}",
        offset, platform::text(platform::kSystemTime)));
  }
  // The moves come last, after the warnings and acct_lv have been read from config.
  check.permissions = std::move(config.permissions);
  check.external_ref = std::move(config.uid);
  check.base_currency = "USD";
  check.position_mode = config.position_mode;
  check.clock_skew_ms = offset;
  return check;
}

}  // namespace kavro::connectors::okx
