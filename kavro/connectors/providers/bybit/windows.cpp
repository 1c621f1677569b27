/*
 * Reads Bybit's order, fill, closed P&L, ledger and pre-upgrade lists window by window and hands
 * the parsed rows to the sink side of the sync. A step describes each stream with a WalkSpec and a
 * body; walk_windows picks the windows from the stored state and calls the body, which fetches
 * through window_pages, parses page by page, pushes the rows and returns how many it received. The
 * state is committed after the body has succeeded, so a window that fails is still due on the next
 * run. ctx.stray is the side channel between the two levels: note_stray raises it while pages are
 * fetched, and walk_windows reads it once the body returns. The push functions also gather the
 * instruments they see in ctx.used.
 */
#include "kavro/connectors/providers/bybit/windows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/time.hpp"
#include "kavro/connectors/support/rows.hpp"

namespace kavro::connectors::bybit {

namespace {

constexpr std::string_view kLabelHistory = "Bybit: storico ordini ed eseguiti";
constexpr std::string_view kLabelClosedPnl = "Bybit: P&L chiuso";
constexpr std::string_view kLabelTxlog = "Bybit: registro movimenti";
constexpr std::string_view kLabelDeposits = "Bybit: depositi";
constexpr std::string_view kLabelInternal = "Bybit: depositi interni";
constexpr std::string_view kLabelWithdrawals = "Bybit: prelievi";
constexpr std::string_view kLabelTransfers = "Bybit: trasferimenti tra conti";
constexpr std::string_view kLabelPreExecutions = "Bybit: eseguiti pre-upgrade";
constexpr std::string_view kLabelPreLog = "Bybit: registro USDC pre-upgrade";

// The 500 is literal text, not taken from the pager, so a change of the page bound has to be made
// here as well.
void warn_cut(BybitSyncCtx& ctx, std::string_view label) {
  ctx.ctx->warn_once_text(fmt::format("{}: più di 500 pagine, alcuni dati potrebbero mancare", label));
}

std::string utc_text(std::int64_t ms) { return core::format_date_time(core::utc_ms_to_naive(ms)) + " UTC"; }

// A walk that ended on a stray page: said once, and the stream's window is
// left due (see walk_windows).
void note_stray(BybitSyncCtx& ctx, const BybitPages& pages, std::string_view label, std::string_view where) {
  // Returns without clearing ctx.stray. When a window is split, a clean second half must not erase
  // the flag that the first half raised.
  if (pages.stray == BybitPages::Stray::None) return;
  ctx.stray = true;
  ctx.ctx->warn_once_text(pages.stray == BybitPages::Stray::Empty ? empty_page_warning(label, where)
                                                                  : repeated_page_warning(label, where));
}

// A stream's walk; its error goes through handle_step_error.
std::expected<void, ConnectorError> stream(BybitSyncCtx& ctx, std::string_view label, const WalkSpec& spec,
                                           const WindowBody& body) {
  // The result of handle_step_error is the result of the stream, so a failed stream ends the whole
  // step when that call hands back an error, and otherwise the step goes on to its next stream.
  auto r = walk_windows(ctx, spec, body);
  if (r) return {};
  return handle_step_error(ctx, label, std::move(r).error());
}

// The later of two lower bounds. With a history floor five years back the result is run_now_ms -
// kTwoYears; with a floor three months back the floor itself wins.
std::int64_t two_year_floor(const BybitSyncCtx& ctx) {
  return std::max(ctx.history_floor_ms, ctx.run_now_ms - kTwoYears);
}

}  // namespace

// The body is trusted to have pushed its rows by the time it returns. An error from it leaves
// through KAVRO_TRY before finish_window and commit, so the stored state still shows the window as
// unread.
std::expected<void, ConnectorError> walk_windows(BybitSyncCtx& ctx, const WalkSpec& spec, const WindowBody& body) {
  // The stored cursor under spec.key is the memory between runs, so renaming a key makes its
  // stream start over. ctx.full is passed along with the limits of the spec, and ctx.run_now_ms
  // gives one upper bound to all the streams of a run.
  WindowPager pager = window_state_from_value(ctx.sink->cursor(spec.key), spec.key, spec.floor, ctx.run_now_ms,
                                              spec.window, spec.overlap, spec.stop_on_empty, spec.max_empty, ctx.full);
  while (auto w = pager.next_window()) {
    // Checked before the requests of a window are sent, so a cancelled run stops between windows,
    // with the earlier ones already committed.
    if (ctx.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    // A body that fails after note_stray leaves the flag raised. Clearing it here keeps that
    // leftover from stopping a later stream that read its window in full.
    ctx.stray = false;
    KAVRO_TRY(const std::uint64_t rows, body(w->start, w->end));
    if (ctx.stray) {
      // A page of the window was never read: the window stays due, and the
      // stream stops here for this run (what was read is stored with the
      // next commit, the cursor does not move past it).
      ctx.stray = false;
      // Success, not an error: the warning was already given by note_stray, and the other streams
      // of the step can still run.
      return {};
    }
    // The pager learns whether the window held rows, which is what the stop_on_empty and max_empty
    // limits are counted from. It must run before the commit below, since the state saved there
    // has to include this window.
    pager.finish_window(*w, rows > 0);
    KAVRO_TRY_VOID(ctx.sink->commit(std::pair{spec.key, window_state_to_json(pager.state)}));
  }
  // Reached when the pager has no window left for this run.
  return {};
}

std::expected<std::vector<Value>, ConnectorError> list_pages(BybitSyncCtx& ctx, const net::ReadEndpoint& endpoint,
                                                             const QueryPairs& query, std::string_view label) {
  KAVRO_TRY(auto pages, bybit_get_pages(*ctx.client, endpoint, query));
  // Without a time range there is nothing to split, so a cut list is kept as far as it was read
  // and the user is warned.
  if (pages.cut) warn_cut(ctx, label);
  note_stray(ctx, pages, label, "nell'elenco");
  ctx.stray = false;  // a list has no window to keep due
  return std::move(pages.pages);
}

// Works by recursion: one read of the whole range, and if the page bound cut it, two reads of its
// halves. The caller gets one flat list of pages and cannot tell whether a split took place.
std::expected<std::vector<Value>, ConnectorError> window_pages(BybitSyncCtx& ctx, const net::ReadEndpoint& endpoint,
                                                               const QueryPairs& before, std::int64_t start,
                                                               std::int64_t end, std::string_view limit,
                                                               std::string_view label) {
  // A copy, because the recursive calls below need `before` without the time and limit pairs;
  // adding to the original would send startTime and endTime twice.
  QueryPairs q = before;
  q.emplace_back("startTime", std::to_string(start));
  // Bybit includes endTime in the range, while `end` is exclusive here. Split halves [0, 60000)
  // and [60000, 120000) ask for 0 to 59999 and 60000 to 119999, so a row on the border is not
  // returned by both.
  q.emplace_back("endTime", std::to_string(end - 1));
  q.emplace_back("limit", std::string(limit));
  KAVRO_TRY(auto pages, bybit_get_pages(*ctx.client, endpoint, q));
  note_stray(ctx, pages, label, fmt::format("tra {} e {}", utc_text(start), utc_text(end)));
  if (!pages.cut) return std::move(pages.pages);
  // Ends the recursion. A range of eight minutes can split into four, two and one; at one minute
  // the pages that were read are kept and the gap is reported instead of split further.
  if (end - start <= kMinute) {
    warn_cut(ctx, label);
    return std::move(pages.pages);
  }
  // The partial pages are dropped because the halves cover the same range from its start; keeping
  // them would deliver those rows twice. It also frees them before the deeper calls.
  pages.pages.clear();
  // `mid` belongs to the newer half alone. For an odd width such as 60001 ms from 0, mid is 30000
  // and the halves are 30000 and 30001 ms wide, with no gap between them.
  const std::int64_t mid = start + (end - start) / 2;
  KAVRO_TRY(auto older, window_pages(ctx, endpoint, before, start, mid, limit, label));
  KAVRO_TRY(auto newer, window_pages(ctx, endpoint, before, mid, end, limit, label));
  // The older half's pages come first in the result, whatever the order of the rows inside a page.
  for (auto& p : newer) older.push_back(std::move(p));
  return older;
}

// Counts rows as received, not as stored. A window whose rows were all set aside as unreadable
// therefore still counts as non-empty and does not bring a stop_on_empty stream closer to its end.
std::uint64_t count_rows(const std::vector<Value>& pages, std::string_view member) {
  std::uint64_t n = 0;
  for (const Value& p : pages) n += json_field_array(p, member).size();
  return n;
}

std::expected<void, ConnectorError> push_orders(BybitSyncCtx& ctx, std::vector<db::Order> rows) {
  // The instruments are read before the rows are moved into the push call, since the vector must
  // not be relied on afterwards. The other push functions keep the same order.
  for (const auto& r : rows) ctx.used.insert(r.instrument);
  KAVRO_TRY_VOID(ctx.ctx->push_orders(std::move(rows)));
  return {};
}

std::expected<void, ConnectorError> push_levels(BybitSyncCtx& ctx, std::vector<db::LevelEvent> rows) {
  // Noted even if the push then fails; the error goes to the caller unchanged.
  for (const auto& r : rows) ctx.used.insert(r.instrument);
  return ctx.ctx->push_level_events(std::move(rows));
}

std::expected<void, ConnectorError> push_executions(BybitSyncCtx& ctx, std::vector<db::Execution> rows) {
  for (const auto& r : rows) ctx.used.insert(r.instrument);
  KAVRO_TRY_VOID(ctx.ctx->push_executions(std::move(rows)));
  return {};
}

std::expected<void, ConnectorError> push_ledger(BybitSyncCtx& ctx, std::vector<db::LedgerEntry> rows) {
  for (const auto& r : rows) {
    // Ledger rows may carry no instrument, and such rows add nothing to ctx.used.
    if (r.instrument) ctx.used.insert(*r.instrument);
  }
  KAVRO_TRY_VOID(ctx.ctx->push_ledger(std::move(rows)));
  return {};
}

namespace {

// Where each history page keeps its rows and what names one in a warning.
const RowPage kOrderRows{{"list"}, {"orderId"}, {"createdTime"}};
// Besides its id and time, a fill also names its symbol.
const RowPage kFillRows{{"list"}, {"execId"}, {"execTime"}, false, {"symbol"}};
const RowPage kPnlRows{{"list"}, {"orderId"}, {"updatedTime"}};

// One description serves the whole ledger family, whose replies name their ids and times
// differently; the lists hold the candidate names, and the array member is the one part that
// varies.
RowPage ledger_rows(std::string_view member) {
  return RowPage{{member}, {"id", "transferId", "withdrawId", "txID"},
                 {"transactionTime", "successAt", "createTime", "timestamp"}};
}

// Reads a page through `read`; an unreadable row becomes one warning of the
// run (stream, row, field) and the other rows are kept.
// A fill row set aside also goes to `fills`: the trades around it are marked.
template <class Read>
auto read_setting_aside(BybitSyncCtx& ctx, const Value& page, const RowPage& rows, std::string_view stream,
                        Read&& read, const FillAside& fills = {}) {
  return read_page_setting_aside(page, rows, stream,
                                 [&ctx](std::string text) { ctx.ctx->warn_once_text(std::move(text)); },
                                 std::forward<Read>(read), fills);
}

}  // namespace

// Orders and fills share one walk and one cursor per category, so they advance together: if the
// fills of a window fail, its orders are due again as well. Closed P&L is walked afterwards under
// its own key and cannot hold the first cursor back.
std::expected<void, ConnectorError> history_step(BybitSyncCtx& ctx) {
  const net::ReadEndpoint& orders_ep = bybit_endpoint("/v5/order/history");
  const net::ReadEndpoint& fills_ep = bybit_endpoint("/v5/execution/list");
  for (const std::string& category : bybit_categories(ctx.spot, ctx.derivatives)) {
    // With stop_on_empty false, weeks without trades do not end the walk before the two-year
    // floor.
    const WalkSpec spec{category + ":history", two_year_floor(ctx), kWeek, kTenMinutes, false, 0};
    KAVRO_TRY_VOID(stream(ctx, kLabelHistory, spec,
                          [&](std::int64_t start, std::int64_t end) -> std::expected<std::uint64_t, ConnectorError> {
                            const QueryPairs before{{"category", category}};
                            // Every order page first, so the fills find their position side.
                            KAVRO_TRY(auto order_pages,
                                      window_pages(ctx, orders_ep, before, start, end, "50", kLabelHistory));
                            // Lives for one window. A fill whose order is not among this window's
                            // order pages finds no entry here.
                            PositionIdxByOrder positions;
                            for (const Value& page : order_pages) {
                              KAVRO_TRY(auto rows, read_setting_aside(ctx, page, kOrderRows, "Bybit: ordini " + category,
                                                                      [&](const Value& v) {
                                                                        return bybit_order_rows(v, category,
                                                                                                ctx.instrument_lookup);
                                                                      }));
                              // If an order id turns up on more than one page, the index from the
                              // last page read wins.
                              for (auto& [id, idx] : rows.position_idx) positions.insert_or_assign(id, idx);
                              KAVRO_TRY_VOID(push_orders(ctx, std::move(rows.orders)));
                              KAVRO_TRY_VOID(push_levels(ctx, std::move(rows.levels)));
                            }
                            KAVRO_TRY(auto fill_pages,
                                      window_pages(ctx, fills_ep, before, start, end, "100", kLabelHistory));
                            for (const Value& page : fill_pages) {
                              KAVRO_TRY(auto rows, read_setting_aside(ctx, page, kFillRows, "Bybit: eseguiti " + category,
                                                                      [&](const Value& v) {
                                                                        return bybit_execution_rows(
                                                                            v, category, ctx.instrument_lookup,
                                                                            positions, false);
                                                                      },
                                                                      FillAside(ctx.sink, category, std::nullopt)));
                              KAVRO_TRY_VOID(push_executions(ctx, std::move(rows.executions)));
                            }
                            // Either list is enough to make the window non-empty: no orders and 3
                            // fills give 3.
                            return count_rows(order_pages, "list") + count_rows(fill_pages, "list");
                          }));
  }
  const net::ReadEndpoint& pnl_ep = bybit_endpoint("/v5/position/closed-pnl");
  // Spot is left out, because closed P&L is asked for derivative categories alone.
  for (const std::string& category : bybit_derivative_categories(ctx.derivatives)) {
    const WalkSpec spec{category + ":closedpnl", two_year_floor(ctx), kWeek, kTenMinutes, false, 0};
    KAVRO_TRY_VOID(stream(ctx, kLabelClosedPnl, spec,
                          [&](std::int64_t start, std::int64_t end) -> std::expected<std::uint64_t, ConnectorError> {
                            KAVRO_TRY(auto pages, window_pages(ctx, pnl_ep, {{"category", category}}, start, end,
                                                               "100", kLabelClosedPnl));
                            for (const Value& page : pages) {
                              KAVRO_TRY(auto rows, read_setting_aside(ctx, page, kPnlRows, "Bybit: P&L chiuso " + category,
                                                                      [&](const Value& v) {
                                                                        return bybit_closed_pnl_rows(
                                                                            v, category, ctx.instrument_lookup);
                                                                      }));
                              // Closed P&L is stored as ledger entries, not as executions.
                              KAVRO_TRY_VOID(push_ledger(ctx, std::move(rows)));
                            }
                            return count_rows(pages, "list");
                          }));
  }
  return {};
}

namespace {

using LedgerParser = std::function<std::expected<std::vector<db::LedgerEntry>, ConnectorError>(const Value&)>;

// One ledger stream: every page of each window through `parser`.
WindowBody ledger_body(BybitSyncCtx& ctx, const net::ReadEndpoint& endpoint, QueryPairs before,
                       std::string_view limit, std::string_view label, std::string_view member, LedgerParser parser) {
  // The body keeps ctx and endpoint by reference and limit, label and member as views, so it must
  // not outlive them. The callers here pass it straight to a walk with literals and constants;
  // `before` and `parser` are moved in and owned.
  return [&ctx, &endpoint, before = std::move(before), limit, label, member,
          parser = std::move(parser)](std::int64_t start,
                                      std::int64_t end) -> std::expected<std::uint64_t, ConnectorError> {
    KAVRO_TRY(auto pages, window_pages(ctx, endpoint, before, start, end, limit, label));
    for (const Value& page : pages) {
      KAVRO_TRY(auto rows, read_setting_aside(ctx, page, ledger_rows(member), label, parser));
      KAVRO_TRY_VOID(push_ledger(ctx, std::move(rows)));
    }
    return count_rows(pages, member);
  };
}

// On-chain deposits, internal deposits and withdrawals: 30-day windows with
// a week of overlap, down to the history floor, stopping after 12 empty windows.
std::expected<void, ConnectorError> bybit_asset_history(BybitSyncCtx& ctx, const net::ReadEndpoint& endpoint,
                                                        std::string key, QueryPairs extra, std::string_view label,
                                                        LedgerParser parser) {
  // Calls walk_windows and not stream, so the raw error returns to ledger_step, which passes it to
  // handle_step_error once.
  const WalkSpec spec{std::move(key), ctx.history_floor_ms, kThirtyDays, kWeek, true, 12};
  return walk_windows(ctx, spec, ledger_body(ctx, endpoint, std::move(extra), "50", label, "rows", std::move(parser)));
}

}  // namespace

std::expected<void, ConnectorError> ledger_step(BybitSyncCtx& ctx) {
  const BybitInstrumentMap& map = ctx.instrument_lookup;
  // The parser type takes just a page, so the instrument map and the final flag are bound in a
  // lambda. The flag is false here and true for the pre-upgrade log.
  KAVRO_TRY_VOID(stream(ctx, kLabelTxlog, WalkSpec{"txlog", two_year_floor(ctx), kWeek, kTenMinutes, false, 0},
                        ledger_body(ctx, bybit_endpoint("/v5/account/transaction-log"), {{"accountType", "UNIFIED"}},
                                    "50", kLabelTxlog, "list",
                                    [&map](const Value& page) { return bybit_transaction_log_rows(page, map, false); })));
  // These lists differ only in path, cursor key, label, parser and one extra query pair, so a new
  // asset list needs one more row here. The key must be unique, or two lists would move the same
  // cursor.
  const struct {
    std::string_view path;
    std::string_view key;
    std::string_view label;
    LedgerParser parser;
    bool withdraw;
  } assets[] = {
      {"/v5/asset/deposit/query-record", "deposits", kLabelDeposits, bybit_deposit_rows, false},
      {"/v5/asset/deposit/query-internal-record", "deposits:internal", kLabelInternal, bybit_internal_deposit_rows,
       false},
      {"/v5/asset/withdraw/query-record", "withdrawals", kLabelWithdrawals, bybit_withdrawal_rows, true},
  };
  for (const auto& a : assets) {
    QueryPairs extra;
    if (a.withdraw) extra.push_back(bybit_withdraw_type_pair());
    auto r = bybit_asset_history(ctx, bybit_endpoint(a.path), std::string(a.key), std::move(extra), a.label, a.parser);
    // When handle_step_error absorbs the failure of one list, the loop carries on with the next.
    if (!r) KAVRO_TRY_VOID(handle_step_error(ctx, a.label, std::move(r).error()));
  }
  // Reaches down to the full history floor, not the two-year one, but gives up after 26 empty
  // windows of a week, which is 182 days.
  return stream(ctx, kLabelTransfers, WalkSpec{"transfers", ctx.history_floor_ms, kWeek, kTenMinutes, true, 26},
                ledger_body(ctx, bybit_endpoint("/v5/asset/transfer/query-inter-transfer-list"), {}, "50",
                            kLabelTransfers, "list", bybit_transfer_rows));
}

std::expected<void, ConnectorError> pre_upgrade_step(BybitSyncCtx& ctx) {
  const net::ReadEndpoint& fills_ep = bybit_endpoint("/v5/pre-upgrade/execution/list");
  for (const std::string& category : bybit_derivative_categories(ctx.derivatives)) {
    // The "pre:" prefix keeps these cursors apart from those of history_step, for example
    // "pre:linear:executions" beside "linear:history". Here eight empty windows end the walk.
    const WalkSpec spec{"pre:" + category + ":executions", two_year_floor(ctx), kWeek, kTenMinutes, true, 8};
    KAVRO_TRY_VOID(stream(ctx, kLabelPreExecutions, spec,
                          [&](std::int64_t start, std::int64_t end) -> std::expected<std::uint64_t, ConnectorError> {
                            KAVRO_TRY(auto pages, window_pages(ctx, fills_ep, {{"category", category}}, start, end,
                                                               "100", kLabelPreExecutions));
                            for (const Value& page : pages) {
                              KAVRO_TRY(auto rows, read_setting_aside(ctx, page, kFillRows,
                                                                      "Bybit: eseguiti pre-upgrade " + category,
                                                                      [&](const Value& v) {
                                                                        // This step reads no orders, so the parser gets an
                                                                        // empty position index.
                                                                        return bybit_execution_rows(
                                                                            v, category, ctx.instrument_lookup,
                                                                            PositionIdxByOrder{}, true);
                                                                      },
                                                                      FillAside(ctx.sink, category, std::nullopt)));
                              KAVRO_TRY_VOID(push_executions(ctx, std::move(rows.executions)));
                              // Pre-upgrade fills can also yield ledger rows, which are pushed
                              // here; history_step takes only the executions from the same parser.
                              KAVRO_TRY_VOID(push_ledger(ctx, std::move(rows.ledger)));
                            }
                            return count_rows(pages, "list");
                          }));
  }
  // The log below is asked for the linear category, so it makes no sense for a sync without
  // derivatives.
  if (!ctx.derivatives) return {};
  const BybitInstrumentMap& map = ctx.instrument_lookup;
  // A shorter reach than the fills above: the floor is kHalfYear back, or the history floor if
  // that is later.
  const WalkSpec spec{"pre:linear:txlog", std::max(ctx.history_floor_ms, ctx.run_now_ms - kHalfYear), kWeek,
                      kTenMinutes, false, 0};
  return stream(ctx, kLabelPreLog, spec,
                ledger_body(ctx, bybit_endpoint("/v5/pre-upgrade/account/transaction-log"), {{"category", "linear"}},
                            "50", kLabelPreLog, "list",
                            [&map](const Value& page) { return bybit_transaction_log_rows(page, map, true); }));
}

}  // namespace kavro::connectors::bybit
