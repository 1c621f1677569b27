// The Unified-account history: fills, order history per trading category and
// financial records per ledger category on the shared stream engine, then the
// snapshot of assets, open orders and the futures categories' positions.
#include "kavro/connectors/providers/bitget/sync.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"

namespace kavro::connectors::bitget {

namespace {

constexpr std::string_view kTradingCategories[] = {"SPOT", "MARGIN", "USDT-FUTURES", "COIN-FUTURES",
                                                   "USDC-FUTURES"};
constexpr std::string_view kLedgerCategories[] = {"SPOT",         "MARGIN",       "USDT-FUTURES",
                                                  "COIN-FUTURES", "USDC-FUTURES", "OTHER"};

bool is_futures_category(std::string_view category) { return category.ends_with("FUTURES"); }

// A stream under the demo rule; its section is also its gap name.
std::expected<void, ConnectorError> uta_section(HistoryContext& ctx, const BitgetStream& stream,
                                                const RowReader& reader, const std::string& section) {
  // An error is not final here: bitget_demo_rule gets it and decides. If the rule returns success,
  // the caller moves on to its next section; if it returns an error, the KAVRO_TRY_VOID around
  // this call ends the whole sync.
  auto done = run_bitget_stream(ctx, stream, reader, section);
  if (done) return {};
  return bitget_demo_rule(ctx, section, std::move(done).error());
}

// A snapshot request under the demo rule: none when the section was skipped.
std::expected<std::optional<Value>, ConnectorError> snapshot_get(HistoryContext& ctx, std::size_t endpoint,
                                                                 const QueryPairs& query,
                                                                 const std::string& section) {
  // There are three outcomes: data, an empty optional when the demo rule absorbs the error, or an
  // error that ends the sync. Callers must test the optional before reading it.
  auto data = bitget_get(*ctx.client, ctx.signer, endpoint, query);
  if (data) return std::optional<Value>(std::move(*data));
  KAVRO_TRY_VOID(bitget_demo_rule(ctx, section, std::move(data).error()));
  return std::optional<Value>{};
}

}  // namespace

// Runs strictly in sequence, histories first and snapshot last. The first error that the demo rule
// does not absorb returns at once, so the later sections are not requested.
std::expected<void, ConnectorError> sync_bitget_unified(HistoryContext& ctx) {
  const FuturesCatalogue& catalogue = *ctx.catalogue;
  const bool hedge = ctx.hedge;

  // Fills are asked for once, without a category, because the parser takes the category from each
  // row. The account-wide hedge flag goes in as well, since a fill's position side is worked out
  // from it, while an order row states its own hold mode.
  KAVRO_TRY_VOID(uta_section(
      ctx, bitget_uta_stream("fills", kUtaFills, {}, "Bitget: eseguiti"),
      [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
        KAVRO_TRY(auto e, parse_bitget_uta_fill(row, catalogue, hedge));
        b.executions.push_back(std::move(e));
        return {};
      },
      "eseguiti"));
  for (std::string_view category : kTradingCategories) {
    const std::string cat(category);
    KAVRO_TRY_VOID(uta_section(
        ctx, bitget_uta_stream(ascii_lower(cat) + ":orders", kUtaHistoryOrders, {{"category", cat}}, "Bitget: ordini"),
        [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
          KAVRO_TRY(auto o, parse_bitget_uta_order(row, catalogue));
          b.orders.push_back(std::move(o.order));
          for (auto& l : o.levels) b.levels.push_back(std::move(l));
          return {};
        },
        "ordini " + cat));
  }
  for (std::string_view category : kLedgerCategories) {
    const std::string cat(category);
    KAVRO_TRY_VOID(uta_section(
        ctx,
        bitget_uta_stream(ascii_lower(cat) + ":ledger", kUtaFinancialRecords, {{"category", cat}},
                          "Bitget: movimenti"),
        [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
          // One record can give no rows (it restates a trade), one, or two (the amount and its
          // fee), hence the loop.
          KAVRO_TRY(auto rows, parse_bitget_uta_financial_record(row, catalogue));
          for (auto& r : rows) b.ledger.push_back(std::move(r));
          return {};
        },
        "movimenti " + cat));
  }

  // Taken once, before the first snapshot request, so that balances, equity and positions carry
  // the same time even though their replies arrive one after another.
  const std::int64_t snapshot_time = now_ms(ctx.client->clock);
  if (ctx.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  KAVRO_TRY(auto assets, snapshot_get(ctx, kUtaAssets, {}, "saldi"));
  if (assets) {
    KAVRO_TRY(auto parsed, parse_bitget_uta_assets(*assets, snapshot_time));
    KAVRO_TRY_VOID(ctx.sink->add_balances(std::move(parsed.balances)));
    KAVRO_TRY_VOID(ctx.sink->add_equity(std::move(parsed.equity)));
  }
  // Open orders and their levels gather here across the categories and reach the sink together
  // after the loop. If a later category fails, none of them is added, although balances and
  // earlier positions have already been handed over.
  std::vector<db::Order> open;
  std::vector<db::LevelEvent> levels;
  for (std::string_view category : kTradingCategories) {
    const std::string cat(category);
    const QueryPairs query{{"category", cat}};
    KAVRO_TRY(auto orders, snapshot_get(ctx, kUtaUnfilledOrders, query, "ordini aperti " + cat));
    if (orders) {
      // An unreadable open order is set aside with a warning naming it.
      KAVRO_TRY_VOID(read_each_setting_aside(
          json_field_array(*orders, "list"), RowPage{{}, {"orderId"}, {"createdTime", "updatedTime"}},
          "Bitget: ordini aperti " + cat, [&ctx](std::string text) { ctx.sink->warn(std::move(text)); },
          [&](const Value& row) -> std::expected<void, ConnectorError> {
            // KAVRO_TRY returns from the lambda, not from the sync, so a parse error goes to
            // read_each_setting_aside. Nothing is pushed before the parse succeeds, so a failed
            // row leaves no trace in either vector.
            KAVRO_TRY(auto o, parse_bitget_uta_order(row, catalogue));
            open.push_back(std::move(o.order));
            for (auto& l : o.levels) levels.push_back(std::move(l));
            return {};
          }));
    }
    // SPOT and MARGIN stop here. The test must stay below the open-order request, which applies to
    // them too.
    if (!is_futures_category(cat)) continue;
    KAVRO_TRY(auto positions, snapshot_get(ctx, kUtaPositions, query, "posizioni " + cat));
    // When the section was skipped, set_positions is not called for this category; that differs
    // from calling it with an empty list.
    if (positions) {
      KAVRO_TRY(auto rows, parse_bitget_positions(json_field_array(*positions, "list"), catalogue,
                                                  PositionForm::Unified, snapshot_time));
      KAVRO_TRY_VOID(ctx.sink->set_positions(ascii_lower(cat), std::move(rows)));
    }
  }
  // Counted before the next line moves the vector away.
  ctx.counters.orders += open.size();
  KAVRO_TRY_VOID(ctx.sink->add_orders(std::move(open)));
  KAVRO_TRY_VOID(ctx.sink->add_level_events(std::move(levels)));
  return {};
}

}  // namespace kavro::connectors::bitget
