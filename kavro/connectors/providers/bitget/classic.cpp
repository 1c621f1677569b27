// The Classic history: three spot streams, four futures streams per product
// type, then the snapshot of balances, open orders, positions and total value.
#include "kavro/connectors/providers/bitget/sync.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"

namespace kavro::connectors::bitget {

namespace {

// The section name is always given to the demo rule, but reaches run_bitget_stream as a gap name
// only when has_gap_name is set. The demo rule decides whether a failed stream is passed over or
// ends the sync.
std::expected<void, ConnectorError> stream_section(HistoryContext& ctx, const BitgetStream& stream,
                                                   const RowReader& reader, std::string_view section,
                                                   bool has_gap_name) {
  auto done = run_bitget_stream(ctx, stream, reader,
                                has_gap_name ? std::optional<std::string_view>(section) : std::nullopt);
  if (done) return {};
  return bitget_demo_rule(ctx, section, std::move(done).error());
}

// The name must differ for each stream, since it is what sets the key apart: "spot:fills" becomes
// "bitget:classic:spot:fills". Futures callers put the lower-case product type in front for that
// reason, giving for example "bitget:classic:usdt-futures:fills".
BitgetStream classic_stream(std::string name, std::size_t endpoint, QueryPairs params, std::string_view label,
                            std::int64_t window, std::optional<std::string> list_field, std::string id_field,
                            std::uint32_t limit) {
  BitgetStream s;
  s.key = "bitget:classic:" + name;
  s.params = std::move(params);
  s.label = std::string(label);
  s.endpoint = endpoint;
  s.window = window;
  s.list_field = std::move(list_field);
  s.id_field = std::move(id_field);
  s.limit = limit;
  return s;
}

// One parsed order can bring several level events, which go to their own list in the batch. Taking
// the argument by value lets both parts be moved out.
void add_order(PageBatch& batch, OrderWithLevels o) {
  batch.orders.push_back(std::move(o.order));
  for (auto& l : o.levels) batch.levels.push_back(std::move(l));
}

// Collects balances, open orders and levels across all product types so that they reach the sink
// together at the end. Positions are not held here; they are handed over per product type.
struct Snapshot {
  std::int64_t time = 0;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
};

// A snapshot request under the demo rule: none when the section was skipped.
std::expected<std::optional<Value>, ConnectorError> snapshot_get(HistoryContext& ctx, std::size_t endpoint,
                                                                 QueryPairs query, std::string_view section) {
  // Three results are possible: the data, an empty optional when the demo rule accepts the
  // failure, or the error when it does not. Callers therefore test the optional before parsing.
  auto data = bitget_get(*ctx.client, ctx.signer, endpoint, query);
  if (data) return std::optional<Value>(std::move(*data));
  KAVRO_TRY_VOID(bitget_demo_rule(ctx, section, std::move(data).error()));
  return std::optional<Value>{};
}

}  // namespace

// The client, signer, catalogue and sink pointers in ctx are dereferenced without a test, so they
// must be set beforehand. The catalogue must also be ready, because the futures parsers take it
// from the first futures stream on. An error that the demo rule does not accept stops the run at
// that point, and the streams and snapshot parts after it are not requested.
std::expected<void, ConnectorError> bitget_classic_sync(HistoryContext& ctx) {
  // The window passed to the streams: 90 days for all but the futures bills, which are walked in
  // windows of 30.
  constexpr std::int64_t k90 = 90 * kDay;
  constexpr std::int64_t k30 = 30 * kDay;
  const FuturesCatalogue& catalogue = *ctx.catalogue;

  // Spot streams.
  KAVRO_TRY_VOID(stream_section(
      ctx, classic_stream("spot:fills", kSpotFills, {}, "Bitget: eseguiti spot", k90, std::nullopt, "tradeId", 100),
      [](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
        KAVRO_TRY(auto e, parse_bitget_spot_fill(row));
        b.executions.push_back(std::move(e));
        return {};
      },
      "eseguiti spot", true));
  KAVRO_TRY_VOID(stream_section(
      ctx, classic_stream("spot:orders", kSpotHistoryOrders, {}, "Bitget: ordini spot", k90, std::nullopt, "orderId",
                          100),
      [](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
        KAVRO_TRY(auto o, parse_bitget_spot_order(row));
        add_order(b, std::move(o));
        return {};
      },
      "ordini spot", true));
  KAVRO_TRY_VOID(stream_section(
      ctx, classic_stream("spot:bills", kSpotBills, {}, "Bitget: movimenti spot", k90, std::nullopt, "billId", 500),
      [](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
        // One bill can yield several ledger rows, or none, so the whole result is appended.
        KAVRO_TRY(auto rows, parse_bitget_spot_bill(row));
        for (auto& r : rows) b.ledger.push_back(std::move(r));
        return {};
      },
      "movimenti spot", true));

  // Futures streams, product type by product type.
  for (std::string_view pt_view : kProductTypes) {
    // The upper-case form goes into the query and the section names, the lower-case form into
    // stream keys and set_positions. The row readers below capture pt_up by reference, so they are
    // valid only within this pass of the loop.
    const std::string pt_up(pt_view);
    const std::string pt = ascii_lower(pt_view);
    const QueryPairs product{{"productType", pt_up}};
    KAVRO_TRY_VOID(stream_section(
        ctx,
        classic_stream(pt + ":fills", kMixFills, product, "Bitget: eseguiti futures", k90, "fillList", "tradeId", 100),
        [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
          KAVRO_TRY(auto e, parse_bitget_futures_fill(row, pt_up, catalogue));
          b.executions.push_back(std::move(e));
          return {};
        },
        "eseguiti " + pt_up, true));
    KAVRO_TRY_VOID(stream_section(
        ctx,
        classic_stream(pt + ":orders", kMixOrdersHistory, product, "Bitget: ordini futures", k90, "entrustedList",
                       "orderId", 100),
        [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
          KAVRO_TRY(auto o, parse_bitget_futures_order(row, pt_up, catalogue));
          add_order(b, std::move(o));
          return {};
        },
        "ordini " + pt_up, true));
    // Works on a copy so that planType is sent for this stream alone; the bills stream below still
    // uses the plain product query.
    QueryPairs plan = product;
    plan.emplace_back("planType", "profit_loss");
    KAVRO_TRY_VOID(stream_section(
        ctx,
        classic_stream(pt + ":tpsl", kMixPlanHistory, std::move(plan), "Bitget: TP/SL futures", k90, "entrustedList",
                       "orderId", 100),
        [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
          // These rows yield only level events, with no order added to the batch. This is also the
          // one stream run without a gap name, though its section name still serves the demo rule.
          KAVRO_TRY(auto levels, parse_bitget_plan_order(row, catalogue));
          for (auto& l : levels) b.levels.push_back(std::move(l));
          return {};
        },
        "TP/SL " + pt_up, false));
    KAVRO_TRY_VOID(stream_section(
        ctx,
        classic_stream(pt + ":bills", kMixBill, product, "Bitget: movimenti futures", k30, "bills", "billId", 100),
        [&](const Value& row, PageBatch& b) -> std::expected<void, ConnectorError> {
          KAVRO_TRY(auto rows, parse_bitget_futures_bill(row, pt_up, catalogue));
          for (auto& r : rows) b.ledger.push_back(std::move(r));
          return {};
        },
        "movimenti " + pt_up, true));
  }

  // Snapshot.
  Snapshot snap;
  // Taken once, before the first snapshot request, so that balances, positions and total value
  // carry the same time even though their requests run one after another.
  snap.time = now_ms(ctx.client->clock);
  // Last exit before the snapshot requests: cancelling here leaves the streams done and no
  // snapshot part sent to the sink.
  if (ctx.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  // An unreadable snapshot row is set aside with a warning naming it; the
  // others are stored.
  const std::function<void(std::string)> warn = [&ctx](std::string text) { ctx.sink->warn(std::move(text)); };
  const RowPage snapshot_rows{{}, {"orderId", "coin", "marginCoin", "symbol"}, {"cTime", "uTime"}};
  KAVRO_TRY(auto spot_assets, snapshot_get(ctx, kSpotAssets, {}, "saldi spot"));
  if (spot_assets) {
    KAVRO_TRY(snap.balances, read_page_setting_aside(*spot_assets, snapshot_rows, "Bitget: saldi spot", warn,
                                                     [&](const Value& v) { return parse_bitget_spot_assets(v, snap.time); }));
  }
  KAVRO_TRY(auto spot_open, snapshot_get(ctx, kSpotUnfilledOrders, {}, "ordini spot aperti"));
  // A reply that is not an array counts as no open orders and raises no error.
  if (spot_open && spot_open->is_array()) {
    KAVRO_TRY_VOID(read_each_setting_aside(*spot_open->as_array(), snapshot_rows, "Bitget: ordini spot aperti", warn,
                                           [&](const Value& row) -> std::expected<void, ConnectorError> {
                                             // Open orders go through the same parser as the order
                                             // history, so both yield the same order and level
                                             // shapes.
                                             KAVRO_TRY(auto o, parse_bitget_spot_order(row));
                                             snap.orders.push_back(std::move(o.order));
                                             for (auto& l : o.levels) snap.levels.push_back(std::move(l));
                                             return {};
                                           }));
  }
  for (std::string_view pt_view : kProductTypes) {
    const std::string pt_up(pt_view);
    const std::string pt = ascii_lower(pt_view);
    const QueryPairs product{{"productType", pt_up}};
    KAVRO_TRY(auto accounts, snapshot_get(ctx, kMixAccounts, product, "saldi " + pt_up));
    if (accounts) {
      KAVRO_TRY(auto rows, read_page_setting_aside(*accounts, snapshot_rows, "Bitget: saldi " + pt_up, warn,
                                                   [&](const Value& v) {
                                                     return parse_bitget_futures_accounts(v, pt_up, snap.time);
                                                   }));
      for (auto& r : rows) snap.balances.push_back(std::move(r));
    }
    KAVRO_TRY(auto positions, snapshot_get(ctx, kMixPositions, product, "posizioni " + pt_up));
    if (positions) {
      // The span points into positions, which must stay alive until parsing is done. A reply that
      // is not an array leaves it empty.
      std::span<const Value> items;
      if (const auto* a = positions->as_array()) items = *a;
      // Positions do not pass through the set-aside readers used for balances and orders: an error
      // returned by this parser ends the sync.
      KAVRO_TRY(auto rows, parse_bitget_positions(items, catalogue, PositionForm::Classic, snap.time));
      // Called even when there are no rows, so an account without positions is reported as such.
      // When the demo rule skipped the section, the call is not made at all.
      KAVRO_TRY_VOID(ctx.sink->set_positions(pt, std::move(rows)));
    }
    KAVRO_TRY(auto pending, snapshot_get(ctx, kMixOrdersPending, product, "ordini aperti " + pt_up));
    if (pending) {
      KAVRO_TRY_VOID(read_each_setting_aside(json_field_array(*pending, "entrustedList"), snapshot_rows,
                                             "Bitget: ordini aperti " + pt_up, warn,
                                             [&](const Value& row) -> std::expected<void, ConnectorError> {
                                               KAVRO_TRY(auto o, parse_bitget_futures_order(row, pt_up, catalogue));
                                               snap.orders.push_back(std::move(o.order));
                                               for (auto& l : o.levels) snap.levels.push_back(std::move(l));
                                               return {};
                                             }));
    }
  }
  // Counted before the move below, after which the size of snap.orders can no longer be relied on.
  ctx.counters.orders += snap.orders.size();
  // Reached only after the loop has finished for every product type. If one of its requests fails
  // for good, none of the collected orders, levels or balances are stored, while positions of
  // earlier product types have already been handed over.
  KAVRO_TRY_VOID(ctx.sink->add_orders(std::move(snap.orders)));
  KAVRO_TRY_VOID(ctx.sink->add_level_events(std::move(snap.levels)));
  KAVRO_TRY_VOID(ctx.sink->add_balances(std::move(snap.balances)));
  KAVRO_TRY(auto total, snapshot_get(ctx, kAllAccountBalance, {}, "valore totale del conto"));
  if (total) {
    KAVRO_TRY(auto equity, parse_bitget_usdt_balance(*total, snap.time));
    // The parser may find no total in a valid reply; then no equity is added and the sync still
    // succeeds.
    if (equity) KAVRO_TRY_VOID(ctx.sink->add_equity(std::move(*equity)));
  }
  return {};
}

}  // namespace kavro::connectors::bitget
