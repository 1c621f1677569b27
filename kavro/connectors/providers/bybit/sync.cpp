/*
 * Runs one account sync as a fixed sequence of steps over a shared BybitSyncCtx. Most requests sit
 * in a unit that fetches, parses and hands over rows; its failure either ends the run or turns
 * into a warning, as handle_step_error decides. The steps depend on their order: the account mode
 * selects which wallets are read, the instrument lists fill the lookup that position and order
 * parsing needs, and the last step resolves instruments that earlier records used but the lists
 * did not contain.
 */
#include "kavro/connectors/providers/bybit/sync.hpp"

#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/request.hpp"
#include "kavro/connectors/providers/bybit/windows.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/settings.hpp"

namespace kavro::connectors::bybit {

namespace {

using core::MarketType;

constexpr std::string_view kLabelMode = "Bybit: modalità del conto";
constexpr std::string_view kLabelInstruments = "Bybit: elenco strumenti";
constexpr std::string_view kLabelUnified = "Bybit: saldo del conto unificato";
constexpr std::string_view kLabelContract = "Bybit: saldo derivati inverse (UTA 1.0)";
constexpr std::string_view kLabelFunding = "Bybit: saldo conto Funding";
constexpr std::string_view kLabelPositions = "Bybit: posizioni aperte";
constexpr std::string_view kLabelOpenOrders = "Bybit: ordini aperti";
constexpr std::string_view kLabelDelisted = "Bybit: strumenti non più quotati";

// A step's unit of work: its error goes through handle_step_error.
template <typename F>
std::expected<void, ConnectorError> unit(BybitSyncCtx& ctx, std::string_view label, F&& body) {
  // KAVRO_TRY inside a body returns from the body alone, so a failure skips the rest of that unit
  // and nothing else. Callers wrap unit in KAVRO_TRY_VOID, which therefore stops the step for
  // fatal errors only.
  std::expected<void, ConnectorError> r = body();
  if (r) return {};
  return handle_step_error(ctx, label, std::move(r).error());
}

std::expected<void, ConnectorError> account_mode_step(BybitSyncCtx& ctx) {
  return unit(ctx, kLabelMode, [&]() -> std::expected<void, ConnectorError> {
    KAVRO_TRY(auto result, bybit_request(*ctx.client, bybit_endpoint("/v5/account/info"), {}));
    // The mode stays empty when the request fails without being fatal. An empty optional equals no
    // number, so the comparisons with 1, 3 and 4 are then false and the sync goes on without the
    // separate contract wallet.
    ctx.account_mode = json_field_i64_opt(result, "unifiedMarginStatus");
    if (ctx.account_mode == 1) {
      ctx.ctx->warn_once(
          "Bybit: conto classico, non più supportato da Bybit; i dati disponibili sono solo quelli degli endpoint "
          "pre-upgrade");
    }
    return {};
  });
}

std::expected<void, ConnectorError> instruments_step(BybitSyncCtx& ctx) {
  for (const std::string& category : bybit_categories(ctx.spot, ctx.derivatives)) {
    KAVRO_TRY_VOID(unit(ctx, kLabelInstruments, [&]() -> std::expected<void, ConnectorError> {
      QueryPairs q{{"category", category}};
      // Spot is requested without a limit parameter, while linear and inverse ask for 1000 rows
      // per page.
      if (category != "spot") q.emplace_back("limit", "1000");
      KAVRO_TRY(auto pages, list_pages(ctx, bybit_endpoint("/v5/market/instruments-info"), q, kLabelInstruments));
      for (const Value& page : pages) {
        KAVRO_TRY(auto rows, bybit_instrument_rows(page, category));
        for (auto& i : rows) {
          // The lookup must be fed before the next line, which moves the row away.
          bybit_remember_instrument(ctx.instrument_lookup, category, i);
          insert_known_instrument(ctx.instruments, std::move(i));
        }
      }
      return {};
    }));
  }
  return {};
}

std::expected<void, ConnectorError> wallet_balance(BybitSyncCtx& ctx, std::string_view account_type,
                                                   std::string_view wallet) {
  KAVRO_TRY(auto result, bybit_request(*ctx.client, bybit_endpoint("/v5/account/wallet-balance"),
                                       {{"accountType", std::string(account_type)}}));
  KAVRO_TRY(auto page, bybit_wallet_balance_rows(result, ctx.run_now_ms, wallet));
  if (!page.balances.empty()) KAVRO_TRY_VOID(ctx.sink->add_balances(std::move(page.balances)));
  if (page.equity) KAVRO_TRY_VOID(ctx.sink->add_equity(std::move(*page.equity)));
  return {};
}

std::vector<QueryPairs> snapshot_queries(std::string_view category, std::string_view limit) {
  // Linear needs one query per settle coin, so a limit of "200" yields a USDT and a USDC query;
  // other categories yield a single query without settleCoin.
  if (category == "linear") {
    return {{{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", std::string(limit)}},
            {{"category", "linear"}, {"settleCoin", "USDC"}, {"limit", std::string(limit)}}};
  }
  return {{{"category", std::string(category)}, {"limit", std::string(limit)}}};
}

std::expected<void, ConnectorError> balances_positions_step(BybitSyncCtx& ctx) {
  KAVRO_TRY_VOID(unit(ctx, kLabelUnified, [&] { return wallet_balance(ctx, "UNIFIED", "unified"); }));
  // Modes 3 and 4 keep inverse derivatives in a wallet of their own, so it is read in addition to
  // the unified one, and only if derivatives are wanted.
  if ((ctx.account_mode == 3 || ctx.account_mode == 4) && ctx.derivatives) {
    KAVRO_TRY_VOID(unit(ctx, kLabelContract, [&] { return wallet_balance(ctx, "CONTRACT", "contract"); }));
    ctx.ctx->warn_once(
        "Bybit UTA 1.0: il registro movimenti del portafoglio inverse non viene letto (endpoint classico dismesso)");
  }
  KAVRO_TRY_VOID(unit(ctx, kLabelFunding, [&]() -> std::expected<void, ConnectorError> {
    KAVRO_TRY(auto result, bybit_request(*ctx.client, bybit_endpoint("/v5/asset/transfer/query-account-coins-balance"),
                                         {{"accountType", "FUND"}}));
    KAVRO_TRY(auto rows, bybit_fund_balance_rows(result, ctx.run_now_ms));
    return ctx.ctx->push_balances_if_any(std::move(rows));
  }));
  for (const std::string& category : bybit_derivative_categories(ctx.derivatives)) {
    KAVRO_TRY_VOID(unit(ctx, kLabelPositions, [&]() -> std::expected<void, ConnectorError> {
      // Rows of every query and page gather here first. If the USDC query fails after the USDT one
      // succeeded, the unit returns before set_stream_positions and the half-read linear list is
      // dropped.
      std::vector<db::OpenPosition> positions;
      std::vector<db::LevelEvent> levels;
      for (const QueryPairs& q : snapshot_queries(category, "200")) {
        KAVRO_TRY(auto pages, list_pages(ctx, bybit_endpoint("/v5/position/list"), q, kLabelPositions));
        for (const Value& page : pages) {
          KAVRO_TRY(auto rows, bybit_position_rows(page, category, ctx.instrument_lookup));
          for (auto& p : rows.positions) positions.push_back(std::move(p));
          for (auto& l : rows.levels) levels.push_back(std::move(l));
        }
      }
      // Only a category read whole replaces what the store holds for it.
      for (const auto& p : positions) ctx.used.insert(p.instrument);
      // The call is made for an empty list too, so a category whose positions have been closed is
      // also replaced.
      KAVRO_TRY_VOID(ctx.ctx->set_stream_positions(category, std::move(positions)));
      return push_levels(ctx, std::move(levels));
    }));
  }
  for (const std::string& category : bybit_categories(ctx.spot, ctx.derivatives)) {
    KAVRO_TRY_VOID(unit(ctx, kLabelOpenOrders, [&]() -> std::expected<void, ConnectorError> {
      for (const QueryPairs& q : snapshot_queries(category, "50")) {
        KAVRO_TRY(auto pages, list_pages(ctx, bybit_endpoint("/v5/order/realtime"), q, kLabelOpenOrders));
        for (const Value& page : pages) {
          KAVRO_TRY(auto rows, bybit_order_rows(page, category, ctx.instrument_lookup));
          // Unlike positions, orders are handed over page by page, so pages read before a failure
          // have already been passed on.
          KAVRO_TRY_VOID(push_orders(ctx, std::move(rows.orders)));
          KAVRO_TRY_VOID(push_levels(ctx, std::move(rows.levels)));
        }
      }
      return {};
    }));
  }
  return {};
}

std::expected<void, ConnectorError> used_instruments_step(BybitSyncCtx& ctx) {
  for (const core::InstrumentKey& key : ctx.used) {
    // Instruments found in the current lists need no lookup; what remains is asked for one symbol
    // at a time with status Closed.
    if (ctx.instruments.contains(key)) continue;
    const std::string category(bybit_delisted_category(key));
    KAVRO_TRY_VOID(unit(ctx, kLabelDelisted, [&]() -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto result, bybit_request(*ctx.client, bybit_endpoint("/v5/market/instruments-info"),
                                           {{"category", category}, {"symbol", key.symbol}, {"status", "Closed"}}));
      KAVRO_TRY(auto rows, bybit_instrument_rows(result, category));
      for (auto& i : rows) insert_known_instrument(ctx.instruments, std::move(i));
      return {};
    }));
  }
  // The map is moved out and reset to a known empty state before the hand-over, so ctx.instruments
  // holds nothing once this step has run.
  KnownInstruments all = std::move(ctx.instruments);
  ctx.instruments = {};
  KAVRO_TRY_VOID(ctx.ctx->add_used_instruments(all));
  return {};
}

}  // namespace

std::vector<std::string> bybit_categories(bool spot, bool derivatives) {
  // The order spot, linear, inverse is also the order in which the steps send their requests.
  std::vector<std::string> out;
  if (spot) out.emplace_back("spot");
  if (derivatives) {
    out.emplace_back("linear");
    out.emplace_back("inverse");
  }
  return out;
}

std::vector<std::string> bybit_derivative_categories(bool derivatives) { return bybit_categories(false, derivatives); }

std::expected<void, ConnectorError> handle_step_error(BybitSyncCtx& ctx, std::string_view label, ConnectorError error) {
  using K = ConnectorError::Kind;
  // These kinds would affect the rest of the run as well, so they end it. A network error is fatal
  // only for a policy violation; a timeout, for example, costs just the current unit.
  const bool fatal = error.kind == K::NotReadOnly || error.kind == K::InvalidCredentials || error.kind == K::Cancelled ||
                     error.kind == K::Storage ||
                     (error.kind == K::Network && error.net.kind == net::NetError::Kind::PolicyViolation);
  if (fatal) return std::unexpected(std::move(error));
  ctx.ctx->warn_once_text(fmt::format("{}: dati non letti ({})", label, error.display()));
  return {};
}

std::string_view bybit_delisted_category(const core::InstrumentKey& key) {
  if (key.market == MarketType::Spot || key.market == MarketType::Margin) return "spot";
  const std::string& s = key.symbol;
  const bool usd = s.find("USD") != std::string::npos;
  // "USD" is also found inside "USDT" and "USDC", hence the exclusions. BTCUSDH25 passes them and
  // is inverse; BTCUSDT is linear, and so is SOLBTC, which has no "USD" at all.
  if (usd && s.find("USDT") == std::string::npos && s.find("USDC") == std::string::npos &&
      s.find("PERP") == std::string::npos) {
    return "inverse";
  }
  return "linear";
}

std::expected<void, ConnectorError> bybit_sync(BybitSyncCtx& ctx) {
  constexpr std::uint64_t kStages = 6;
  // This runs before the first progress line and must precede balances_positions_step, which reads
  // the mode it stores.
  KAVRO_TRY_VOID(account_mode_step(ctx));
  ctx.sink->progress("Bybit: strumenti", 1, kStages);
  KAVRO_TRY_VOID(instruments_step(ctx));
  ctx.sink->progress("Bybit: saldi e posizioni", 2, kStages);
  KAVRO_TRY_VOID(balances_positions_step(ctx));
  ctx.sink->progress("Bybit: ordini ed eseguiti", 3, kStages);
  KAVRO_TRY_VOID(history_step(ctx));
  ctx.sink->progress("Bybit: movimenti", 4, kStages);
  KAVRO_TRY_VOID(ledger_step(ctx));
  ctx.ctx->notice_once("Bybit: eseguiti, ordini e P&L chiuso sono disponibili via API solo per gli ultimi 2 anni");
  // Stage 5 is reported only with this setting. Without it the progress goes from 4/6 straight to
  // 6/6, as the total stays fixed.
  if (setting_flag(*ctx.request, "preUpgrade")) {
    ctx.sink->progress("Bybit: storico pre-upgrade", 5, kStages);
    KAVRO_TRY_VOID(pre_upgrade_step(ctx));
  }
  ctx.sink->progress("Bybit: strumenti utilizzati", 6, kStages);
  // This has to be last, because the steps before it add to the set of used instruments that it
  // resolves.
  return used_instruments_step(ctx);
}

}  // namespace kavro::connectors::bybit
