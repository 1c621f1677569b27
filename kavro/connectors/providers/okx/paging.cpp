// Id paging of OKX history lists (newest first, older rows by `after`).
#include "kavro/connectors/providers/okx/sync.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/db/repo/ingest.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

namespace kavro::connectors::okx {

namespace {

std::optional<std::string> row_id(const Value& row, std::string_view member) { return json_field_text(row, member); }

bool newer(const std::string& id, const std::optional<std::string>& stop, bool inclusive) {
  if (!stop) return true;
  const auto c = cmp_numeric_text(id, *stop);
  return inclusive ? c >= 0 : c > 0;
}

// Rows older than the history start are dropped; rows without a time are kept.
Rows after_history_start(const OkxRun& run, const OkxIdStream& stream, Rows rows) {
  if (!run.history_start) return rows;
  std::erase_if(rows, [&](const Value& row) {
    auto t = json_field_epoch_ms(row, stream.time_member);
    return t && *t < *run.history_start;
  });
  return rows;
}

std::expected<void, ConnectorError> commit_state(OkxRun& run, const OkxIdStream& stream, const IdState& state) {
  return run.sink->commit(std::pair{stream.cursor_key, id_state_to_json(state)});
}

}  // namespace

IdState okx_stream_state(SyncSink& sink, const std::string& key, bool full) {
  if (full) return {};
  auto stored = sink.cursor(key);
  if (!stored) return {};
  auto state = id_state_from_value(*stored);
  if (!state || !state->newest) return {};
  return *state;
}

std::expected<core::json::Array, ConnectorError> okx_id_page(OkxRun& run, const OkxIdStream& stream,
                                                             const std::optional<std::string>& after) {
  if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  QueryPairs query = stream.query;
  if (after) query.emplace_back("after", *after);
  query.emplace_back("limit", "100");
  return okx_get(run.client, stream.path, query);
}

namespace {

enum class Stray { None, Empty, Repeated };

struct WalkPage {
  Rows rows;
  Stray stray = Stray::None;
  std::size_t sent = 0;  // rows the venue sent, the last row read asked again included
};

// The page below `after`, asked again while it is stray: empty although the
// page before was full (`mid`), or holding no row older than `after` (an
// earlier page again, or a venue ignoring `after`), which would loop. A page
// still stray after the retries comes back without rows.
//
// OKX ends a list with an empty page, also after a full one, and a stray
// empty page looks the same. So an empty page after a full one is asked
// again from one row higher, below `before_last` (the row read before the
// last one): a list that ended answers with the last row read alone, a
// stray page with the rows below it (read on) or nothing again.
std::expected<WalkPage, ConnectorError> walk_page(OkxRun& run, const OkxIdStream& stream,
                                                  const std::optional<std::string>& after,
                                                  const std::optional<std::string>& before_last, bool mid,
                                                  EmptyPageRetry& retry) {
  bool probe = false;
  for (;;) {
    KAVRO_TRY(auto rows, okx_id_page(run, stream, probe ? before_last : after));
    bool last_read_again = false;
    if (probe) {
      const auto n = rows.size();
      std::erase_if(rows, [&](const Value& row) { return row_id(row, stream.id_member) == after; });
      last_read_again = rows.size() != n;
    }
    Stray stray = Stray::None;
    if (rows.empty()) {
      if (mid && !last_read_again) stray = Stray::Empty;
    } else if (after) {
      const bool older = std::any_of(rows.begin(), rows.end(), [&](const Value& row) {
        auto id = row_id(row, stream.id_member);
        return id && cmp_numeric_text(*id, *after) < 0;
      });
      if (!older) stray = Stray::Repeated;
    }
    if (stray == Stray::None) {
      retry.reset();
      const std::size_t sent = rows.size() + (last_read_again ? 1 : 0);
      return WalkPage{std::move(rows), Stray::None, sent};
    }
    const bool ask_higher = stray == Stray::Empty && before_last && after;
    // The first ask again is another request, not a wait for the same one.
    if ((ask_higher && !probe) || retry.again()) {
      probe = ask_higher;
      continue;
    }
    return WalkPage{{}, stray};
  }
}

// The row read before the last one of a full page (rows newest first).
std::optional<std::string> row_before_last(const Rows& rows, const OkxIdStream& stream) {
  if (rows.size() < 2) return std::nullopt;
  return row_id(rows[rows.size() - 2], stream.id_member);
}

void warn_stray(OkxRun& run, const OkxIdStream& stream, Stray stray, const std::optional<std::string>& after) {
  std::string_view label = "OKX: eseguiti";
  switch (stream.kind) {
    case OkxRowKind::Fills: break;
    case OkxRowKind::Orders: label = "OKX: ordini"; break;
    case OkxRowKind::AlgoOrders: label = "OKX: ordini condizionali"; break;
    case OkxRowKind::TradingBills: label = "OKX: movimenti conto trading"; break;
    case OkxRowKind::FundingBills: label = "OKX: movimenti conto funding"; break;
    case OkxRowKind::ClosedPositions: label = "OKX: posizioni chiuse"; break;
  }
  const std::string where = after ? fmt::format("prima dell'id {}", *after) : std::string("in cima all'elenco");
  run.ctx.warn_once_text(stray == Stray::Empty ? empty_page_warning(label, where) : repeated_page_warning(label, where));
}

// Reads a page's rows one at a time through `read` (rows → records): an
// unreadable row becomes one warning of the run naming the stream, the row
// and the field; the others are kept and the paging goes on past it. With
// `fills`, a row set aside is also handed to it as a set-aside fill.
template <class Read>
auto read_setting_aside(OkxRun& run, Rows rows, const RowPage& page, std::string_view stream, Read&& read,
                        const FillAside& fills = {}) {
  return read_rows_setting_aside(Value::array(std::move(rows)), page, stream,
                                 [&run](std::string text) { run.ctx.warn_once_text(std::move(text)); },
                                 [&read](Value v) { return read(std::move(*v.as_array())); }, fills);
}

// The instrument type a stream's query names (fills are read per type), or
// empty.
std::string_view stream_inst_type(const OkxIdStream& stream) {
  for (const auto& [key, value] : stream.query) {
    if (key == "instType") return value;
  }
  return {};
}

// A fill is stored at its `fillTime` (else `ts`): a row whose time does not
// read is bounded by its neighbours' in that order.
const RowPage kFillRows{{}, {"billId", "tradeId"}, {"fillTime", "ts"}, false, {"instId"}};
const RowPage kOrderRows{{}, {"ordId", "algoId"}, {"cTime"}};
const RowPage kBillRows{{}, {"billId"}, {"ts"}};
const RowPage kPositionRows{{}, {"posId"}, {"uTime", "cTime"}};

}  // namespace

std::expected<void, ConnectorError> okx_push_rows(OkxRun& run, OkxRowKind kind, Rows rows,
                                                   std::string_view inst_type) {
  if (rows.empty()) return {};
  switch (kind) {
    case OkxRowKind::Fills: {
      // Fills are read per instrument type: a row set aside keeps the stream
      // and market it would be stored under, so its gap cuts that instrument
      // only (a spot row never cuts the swap of the same coins).
      const FillAside aside = inst_type.empty() ? FillAside(run.sink)
                                                : FillAside(run.sink, std::string(okx_inst_type_label(inst_type)),
                                                            okx_market_type(inst_type));
      KAVRO_TRY(auto records, read_setting_aside(run, std::move(rows), kFillRows, "OKX: eseguiti", [&](Rows r) {
        return okx_fills_to_executions(std::move(r), run.instruments);
      }, aside));
      KAVRO_TRY_VOID(run.ctx.push_executions(std::move(records)));
      return {};
    }
    case OkxRowKind::Orders:
    case OkxRowKind::AlgoOrders: {
      const bool plain = kind == OkxRowKind::Orders;
      KAVRO_TRY(auto records, read_setting_aside(run, std::move(rows), kOrderRows,
                                                 plain ? "OKX: ordini" : "OKX: ordini condizionali", [&](Rows r) {
                                                   return plain ? okx_orders_to_records(std::move(r))
                                                                : okx_algo_orders_to_records(std::move(r));
                                                 }));
      KAVRO_TRY_VOID(run.ctx.push_orders(std::move(records.orders)));
      return run.ctx.push_level_events(std::move(records.levels));
    }
    case OkxRowKind::TradingBills: {
      KAVRO_TRY(auto records, read_setting_aside(run, std::move(rows), kBillRows, "OKX: movimenti conto trading",
                                                 [&](Rows r) { return okx_bills_to_ledger(std::move(r), run.bill_names); }));
      KAVRO_TRY_VOID(run.ctx.push_ledger(std::move(records)));
      return {};
    }
    case OkxRowKind::FundingBills: {
      KAVRO_TRY(auto records, read_setting_aside(run, std::move(rows), kBillRows, "OKX: movimenti conto funding",
                                                 [](Rows r) { return okx_funding_bills_to_ledger(std::move(r)); }));
      KAVRO_TRY_VOID(run.ctx.push_ledger(std::move(records)));
      return {};
    }
    case OkxRowKind::ClosedPositions: {
      KAVRO_TRY(auto records, read_setting_aside(run, std::move(rows), kPositionRows, "OKX: posizioni chiuse",
                                                 [](Rows r) { return okx_positions_history_to_ledger(std::move(r)); }));
      KAVRO_TRY_VOID(run.ctx.push_ledger(std::move(records)));
      return {};
    }
  }
  return {};
}

std::expected<void, ConnectorError> okx_id_stream(OkxRun& run, const OkxIdStream& stream) {
  IdState state = okx_stream_state(*run.sink, stream.cursor_key, run.full);

  // Forward pass: from the top down to the newest id stored by an earlier run.
  if (state.newest) {
    const std::optional<std::string> stop = state.newest;
    std::optional<std::string> run_newest;
    std::optional<std::string> after;
    std::optional<std::string> before_last;
    bool cut = false;
    bool stray = false;
    EmptyPageRetry retry(run.client.net);
    for (std::size_t p = 0;; ++p) {
      if (p >= run.max_pages) {
        cut = true;
        break;
      }
      KAVRO_TRY(auto page, walk_page(run, stream, after, before_last, p > 0, retry));
      if (page.stray != Stray::None) {
        // Rows between this run's and the stored newest were never read.
        warn_stray(run, stream, page.stray, after);
        cut = true;
        stray = true;
        break;
      }
      Rows rows = std::move(page.rows);
      if (rows.empty()) break;
      if (!run_newest) run_newest = row_id(rows.front(), stream.id_member);
      bool all_new = true;
      for (const Value& row : rows) {
        auto id = row_id(row, stream.id_member);
        if (!id || !newer(*id, stop, stream.inclusive)) {
          all_new = false;
          break;
        }
      }
      const std::size_t count = page.sent;
      after = row_id(rows.back(), stream.id_member);
      before_last = row_before_last(rows, stream);
      Rows batch;
      if (p < stream.whole_pages) {
        batch = std::move(rows);
      } else {
        for (Value& row : rows) {
          auto id = row_id(row, stream.id_member);
          if (id && newer(*id, stop, stream.inclusive)) batch.push_back(std::move(row));
        }
      }
      KAVRO_TRY_VOID(okx_push_rows(run, stream.kind, after_history_start(run, stream, std::move(batch)),
                                   stream_inst_type(stream)));
      if (!((all_new || p + 1 < stream.whole_pages) && count >= kOkxPageLimit && after)) break;
    }
    if (run_newest && cmp_numeric_text(*run_newest, *state.newest) > 0) state.newest = run_newest;
    if (cut) {
      // More new rows than one pass reads: the backfill goes on below the last
      // row read, through the gap, so nothing between is lost.
      state.oldest = after;
      state.done = false;
    }
    KAVRO_TRY_VOID(commit_state(run, stream, state));
    // The gap is the backfill's next run: asked now, it would meet the same page.
    if (stray) return {};
  }

  // Backfill: from the oldest id read so far (or the top) down to the end or the history start.
  if (!state.done) {
    std::optional<std::string> after = state.oldest;
    std::optional<std::string> before_last;
    EmptyPageRetry retry(run.client.net);
    for (std::size_t p = 0; p < run.max_pages; ++p) {
      KAVRO_TRY(auto page, walk_page(run, stream, after, before_last, p > 0, retry));
      if (page.stray != Stray::None) {
        // The stored oldest stays: the next run asks below it again.
        warn_stray(run, stream, page.stray, after);
        return {};
      }
      Rows rows = std::move(page.rows);
      if (rows.empty()) {
        state.done = true;
        return commit_state(run, stream, state);
      }
      if (!state.newest) state.newest = row_id(rows.front(), stream.id_member);
      const std::size_t count = page.sent;
      state.oldest = row_id(rows.back(), stream.id_member);
      before_last = row_before_last(rows, stream);
      const std::size_t fresh = rows.size();
      Rows batch = after_history_start(run, stream, std::move(rows));
      const std::size_t kept = batch.size();
      KAVRO_TRY_VOID(okx_push_rows(run, stream.kind, std::move(batch), stream_inst_type(stream)));
      state.done = count < kOkxPageLimit || kept < fresh || !state.oldest;
      KAVRO_TRY_VOID(commit_state(run, stream, state));
      if (state.done) return {};
      after = state.oldest;
    }
  }
  return {};
}

std::expected<void, ConnectorError> okx_fetch_all(OkxRun& run, std::string_view path, const QueryPairs& query,
                                                  std::string_view id_member, const OrderReader& reader,
                                                  const OrderPush& push) {
  // Nothing may reach the sink before the last page, but 2000 pages of
  // records with their raw rows are hundreds of MB: past the first page each
  // page is kept as its rows' compressed text (a few KB) and read into
  // records again when handed on. Reading it on arrival too makes a bad row
  // end the list at its own page, before any later request.
  using Held = std::variant<OrderRecords, std::vector<std::uint8_t>>;
  std::vector<Held> pages;
  std::optional<std::string> after;
  EmptyPageRetry retry(run.client.net);
  for (std::size_t p = 0; p < run.max_pages; ++p) {
    if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    QueryPairs q = query;
    if (after) q.emplace_back("after", *after);
    q.emplace_back("limit", "100");
    KAVRO_TRY(auto rows, okx_get(run.client, path, q));
    // Nothing older than the last row read (an earlier page again, or a
    // venue ignoring `after`): asked again, then the list ends there.
    if (after && !rows.empty() && std::none_of(rows.begin(), rows.end(), [&](const Value& row) {
          auto id = row_id(row, id_member);
          return id && cmp_numeric_text(*id, *after) < 0;
        })) {
      if (retry.again()) {
        --p;
        continue;
      }
      run.ctx.warn_once_text(repeated_page_warning(fmt::format("OKX: {}", path), fmt::format("prima dell'id {}", *after)));
      break;
    }
    retry.reset();
    const std::size_t count = rows.size();
    if (count > 0) after = row_id(rows.back(), id_member);
    std::optional<std::vector<std::uint8_t>> packed;
    if (p > 0 && count > 0) packed = db::raw_compress(Value::array(rows));
    KAVRO_TRY(auto records, reader(std::move(rows)));
    if (packed) {
      pages.emplace_back(std::move(*packed));
    } else {
      pages.emplace_back(std::move(records));  // the first page, or one that could not be packed
    }
    if (count < kOkxPageLimit || !after) break;
  }
  for (Held& page : pages) {
    if (auto* records = std::get_if<OrderRecords>(&page)) {
      KAVRO_TRY_VOID(push(std::move(*records)));
      continue;
    }
    auto& bytes = std::get<std::vector<std::uint8_t>>(page);
    auto rows = db::raw_decompress(bytes);
    if (!rows || !rows->is_array()) return std::unexpected(ConnectorError::storage("lista ordini non rileggibile"));
    std::vector<std::uint8_t>().swap(bytes);
    KAVRO_TRY(auto records, reader(std::move(*rows->as_array())));
    KAVRO_TRY_VOID(push(std::move(records)));
  }
  return {};
}

}  // namespace kavro::connectors::okx
