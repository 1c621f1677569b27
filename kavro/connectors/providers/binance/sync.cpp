#include "kavro/connectors/providers/binance/sync.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kavro/connectors/providers/binance/errors.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::binance {

using core::json::Value;

namespace {

constexpr std::string_view kPermissionPath = "/sapi/v1/account/apiRestrictions";
constexpr std::int64_t kWindowMinimum = 60'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNinetyDaysLessHour = 7'772'400'000;
constexpr std::int64_t kWeek = 604'800'000;
constexpr std::int64_t kTenMinutes = 600'000;
constexpr std::int64_t kThirtyDays = 2'592'000'000;

Query with_window(Query q, std::int64_t start, std::int64_t end) {
  q.emplace_back("startTime", std::to_string(start));
  q.emplace_back("endTime", std::to_string(end - 1));
  return q;
}

Value array_of(std::vector<Value> rows) { return Value::array(std::move(rows)); }

// Where each history reply keeps its rows and what names one in a warning.
const RowPage kTradeRows{{}, {"id"}, {"time"}, false, {"symbol"}};
const RowPage kOrderRows{{}, {"orderId"}, {"time"}};
const RowPage kAlgoRows{{}, {"algoId"}, {"createTime"}};
const RowPage kIncomeRows{{}, {"tranId"}, {"time"}};
const RowPage kRowsRows{{"rows"}, {"tranId", "txId", "id"}, {"timestamp", "interestAccuredTime", "divTime"}};
const RowPage kWalletRows{{}, {"id", "txId"}, {"insertTime", "applyTime"}};

// Reads a history reply row by row: an unreadable row becomes one warning
// of the run (stream, row, field) and the others are kept.
// On the fill pages (kTradeRows) a row set aside also goes to the sink as a
// set-aside fill, so the trades around it are marked.
template <class Read>
auto read_setting_aside(BinanceRun& run, Value reply, const RowPage& page, std::string_view stream, Read&& read) {
  return read_rows_setting_aside(std::move(reply), page, stream,
                                 [&run](std::string text) { run.ctx.warn_once_text(std::move(text)); },
                                 std::forward<Read>(read), &page == &kTradeRows ? run.sink : nullptr);
}

// The same for a fill page: the set-aside rows keep the fills' stream and
// market, and their id's scope (Binance numbers trades per symbol).
template <class Read>
auto read_fills_setting_aside(BinanceRun& run, Value reply, std::string fills_stream,
                              std::optional<core::MarketType> market,
                              std::string_view stream, Read&& read) {
  return read_rows_setting_aside(std::move(reply), kTradeRows, stream,
                                 [&run](std::string text) { run.ctx.warn_once_text(std::move(text)); },
                                 std::forward<Read>(read),
                                 FillAside(run.sink, std::move(fills_stream), market, true));
}

void add_all(std::set<std::string>& into, const std::set<std::string>& from) { into.insert(from.begin(), from.end()); }

// A futures symbol met in a reply joins the run's USDⓈ-M symbols or, for
// COIN-M, its pair joins the run's pairs, whichever service answered.
void note_futures_symbol(BinanceRun& run, const std::string& symbol, bool coinm_reply) {
  if (symbol.empty()) return;
  if (futures_symbol_kind(run.contracts, symbol, coinm_reply).stream == "usdm") {
    run.usdm_symbols.insert(symbol);
  } else {
    run.coinm_pairs.insert(coinm_pair(run.contracts, symbol));
  }
}

std::expected<void, ConnectorError> push_orders_and_levels(BinanceRun& run, OrdersAndLevels batch, bool coinm) {
  for (const auto& o : batch.orders) note_futures_symbol(run, o.instrument.symbol, coinm);
  KAVRO_TRY(auto pushed, run.ctx.push_orders(std::move(batch.orders)));
  (void)pushed;
  return run.ctx.push_level_events(std::move(batch.levels));
}

std::expected<void, ConnectorError> push_positions_by_stream(BinanceRun& run,
                                                             std::vector<std::pair<std::string, db::OpenPosition>> rows,
                                                             std::string_view default_stream) {
  std::map<std::string, std::vector<db::OpenPosition>> by_stream;
  by_stream[std::string(default_stream)];
  for (auto& [stream, p] : rows) {
    if (stream == "usdm") {
      run.usdm_symbols.insert(p.instrument.symbol);
    } else {
      run.coinm_pairs.insert(coinm_pair(run.contracts, p.instrument.symbol));
    }
    by_stream[stream].push_back(std::move(p));
  }
  for (auto& [stream, list] : by_stream) {
    KAVRO_TRY_VOID(run.ctx.set_stream_positions(stream, std::move(list)));
  }
  return {};
}

// Runs one step; a failure that is not fatal becomes the step's warning.
std::expected<void, ConnectorError> step(BinanceRun& run, std::string_view label,
                                         const std::function<std::expected<void, ConnectorError>()>& body) {
  auto r = body();
  if (r) return {};
  if (is_fatal_sync_error(r.error())) return std::unexpected(r.error());
  run.ctx.warn_once_text(fmt::format("{}: dati non letti ({})", label, r.error().display()));
  return {};
}


std::optional<std::int64_t> highest_id(const std::vector<std::string>& ids) {
  std::optional<std::int64_t> best;
  for (const auto& id : ids) {
    if (auto v = parse_i64_text(id); v && (!best || *v > *best)) best = *v;
  }
  return best;
}

// What an id walk does with the page it got.
enum class PageTurn { Read, Again, Stop };

// Where an id walk stands. Binance ends a list with an empty page, also
// after a full one, and a stray empty page mid-history looks the same. So
// the page after a full one, when empty, is asked again from the last id
// read: a list that ended answers with that row alone, a stray page with
// the rows past it (read on) or nothing again (asked again after the
// back-off, then the warning).
struct IdWalk {
  std::int64_t from = 0;
  bool more = false;   // the page before was full: more rows may lie ahead
  bool probe = false;  // the next ask starts at the last row read
  [[nodiscard]] std::int64_t ask() const { return probe ? from - 1 : from; }
};

// Takes the row `id` (the last one read, asked again) out of `reply`;
// whether it was there.
bool drop_row_read(Value& reply, std::string_view member, std::int64_t id) {
  auto* list = reply.as_array();
  if (list == nullptr) return false;
  const auto n = list->size();
  std::erase_if(*list, [&](const Value& row) {
    auto text = json_field_text(row, member);
    return text && parse_i64_text(*text) == id;
  });
  return list->size() != n;
}

PageTurn id_page_turn(BinanceRun& run, EmptyPageRetry& retry, std::string_view stream, IdWalk& walk, bool empty,
                      bool last_read_again, std::optional<std::int64_t> highest) {
  const bool probed = std::exchange(walk.probe, false);
  if (empty) {
    // An empty first page is the end (or nothing new since the last run).
    if (!walk.more) return PageTurn::Stop;
    if (probed && last_read_again) return PageTurn::Stop;
    // The first ask again is another request, not a wait for the same one.
    if (!probed || retry.again()) {
      walk.probe = true;
      return PageTurn::Again;
    }
    run.ctx.warn_once_text(empty_page_warning(stream, fmt::format("dall'id {}", walk.from)));
    return PageTurn::Stop;
  }
  if (highest && *highest >= walk.from) {
    retry.reset();
    return PageTurn::Read;
  }
  // Nothing at or past the id asked for: an earlier page again, or a venue
  // ignoring where to start. Paging on would loop; the cursor stays.
  if (retry.again()) return PageTurn::Again;
  run.ctx.warn_once_text(repeated_page_warning(stream, fmt::format("dall'id {}", walk.from)));
  return PageTurn::Stop;
}

}  // namespace

MarketFlags market_flags(const SyncRequest& request) {
  const auto& markets = request.account.markets;
  if (markets.empty()) return {};
  MarketFlags f{false, false, false};
  for (auto m : markets) {
    if (m == core::MarketType::Spot) f.spot = true;
    if (m == core::MarketType::Margin) f.margin = true;
    if (m == core::MarketType::Perpetual || m == core::MarketType::Futures) f.futures = true;
  }
  return f;
}

bool is_fatal_sync_error(const ConnectorError& e) {
  using K = ConnectorError::Kind;
  switch (e.kind) {
    case K::NotReadOnly:
    case K::InvalidCredentials:
    case K::Cancelled:
    case K::Storage:
      return true;
    case K::Network:
      return e.net.kind == net::NetError::Kind::PolicyViolation;
    default:
      return false;
  }
}

// ---- requests ------------------------------------------------------------------------

std::expected<net::NetResponse, ConnectorError> binance_send(BinanceClient& client, std::string_view path,
                                                            const Query& query) {
  // The entry of the client's own policy; a path it lacks still goes to the
  // guard with Binance's entry, which refuses it and counts the refusal.
  const net::ReadEndpoint* ep = net::find_read(*client.net.policy, net::RequestMethod::Get, path);
  if (ep == nullptr) ep = net::find_read(net::binance_policy(), net::RequestMethod::Get, path);
  if (ep == nullptr) {
    return std::unexpected(ConnectorError::network(
        net::NetError::policy_violation(fmt::format("GET {} is not a Binance read", path))));
  }
  if (ep->signed_ && !client.signer) return std::unexpected(ConnectorError::config("credenziali API mancanti"));
  net::NetRequest req = net::net_request(*ep);
  req.query = query;
  auto sent = net::send_with_retry(client.net, std::move(req), ep->signed_ ? client.signer.get() : nullptr);
  if (!sent) return std::unexpected(ConnectorError::network(std::move(sent).error()));
  return std::move(*sent);
}

std::expected<std::int64_t, ConnectorError> sync_server_time(BinanceClient& client) {
  const std::int64_t t0 = now_ms(client.clock);
  KAVRO_TRY(auto reply, binance_send(client, "/api/v3/time", {}));
  const std::int64_t t1 = now_ms(client.clock);
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(binance_http_error(reply.status, reply.body, false));
  }
  KAVRO_TRY(auto json, parse_json_body(reply.body));
  auto server = json_field_i64_opt(json, "serverTime");
  if (!server) return std::unexpected(ConnectorError::unexpected_response("serverTime mancante"));
  const std::int64_t offset = *server - t0 - (t1 - t0) / 2;
  client.clock_offset->store(offset);
  return offset;
}

std::expected<Value, ConnectorError> signed_get_json(BinanceClient& client, std::string_view path,
                                                     const Query& query) {
  bool retried = false;
  for (;;) {
    KAVRO_TRY(auto reply, binance_send(client, path, query));
    if (reply.status >= 200 && reply.status <= 299) return parse_json_body(reply.body);
    if (!retried) {
      if (auto body = binance_error_body(reply.body); body && body->code == -1021) {
        retried = true;
        KAVRO_TRY(auto offset, sync_server_time(client));
        (void)offset;
        continue;
      }
    }
    return std::unexpected(binance_http_error(reply.status, reply.body, path == kPermissionPath));
  }
}

std::expected<std::vector<Value>, ConnectorError> fetch_limit_paged(BinanceRun& run, std::string_view path,
                                                                   const Query& base,
                                                                   std::optional<std::string_view> list_key,
                                                                   std::uint32_t limit, std::int64_t start,
                                                                   std::int64_t end) {
  std::vector<std::pair<std::int64_t, std::int64_t>> stack{{start, end}};
  std::vector<Value> out;
  while (!stack.empty()) {
    const auto [s, e] = stack.back();
    stack.pop_back();
    Query q = with_window(base, s, e);
    q.emplace_back("limit", std::to_string(limit));
    KAVRO_TRY(auto reply, signed_get_json(*run.client, path, q));
    std::vector<Value> rows;
    if (list_key) {
      if (const Value* member = reply.is_object() ? reply.find(*list_key) : nullptr) {
        if (auto* a = const_cast<Value*>(member)->as_array()) rows = std::move(*a);
      }
    } else {
      auto* a = reply.as_array();
      if (a == nullptr) return std::unexpected(ConnectorError::unexpected_response(fmt::format("{}: attesa una lista", path)));
      rows = std::move(*a);
    }
    if (rows.size() >= limit && e - s > kWindowMinimum) {
      const std::int64_t m = s + (e - s) / 2;
      stack.emplace_back(m, e);
      stack.emplace_back(s, m);
      continue;
    }
    if (rows.size() >= limit) {
      // The window cannot be split further: keep what came and say so.
      run.ctx.warn_once_text(
          fmt::format("Binance {}: più di {} righe in un minuto, alcune potrebbero mancare", path, limit));
    }
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

std::expected<void, ConnectorError> window_walk(BinanceRun& run, const WalkParams& p, const WindowStep& body) {
  std::optional<Value> stored;
  if (!run.reset) stored = run.sink->cursor(p.key);
  WindowPager pager = window_state_from_value(stored, p.key, p.floor, run.now_ms, p.span, p.look_back,
                                              p.stop_after_empty, p.empty_count, run.reset);
  while (auto w = pager.next_window()) {
    if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    KAVRO_TRY(auto seen, body(w->start, w->end));
    pager.finish_window(*w, seen > 0);
    KAVRO_TRY_VOID(run.sink->commit(std::pair{p.key, window_state_to_json(pager.state)}));
  }
  return {};
}

std::expected<void, ConnectorError> sync_income_history(BinanceRun& run, bool coinm) {
  const std::string_view path = coinm ? "/dapi/v1/income" : "/fapi/v1/income";
  WalkParams p;
  if (coinm) {
    p = {"coinm:income", run.history_floor_ms, kThirtyDays, kTenMinutes, true, 6};
  } else {
    p = {"usdm:income", std::max(run.history_floor_ms, run.now_ms - kNinetyDaysLessHour), kWeek, kTenMinutes, false, 0};
  }
  return window_walk(run, p, [&](std::int64_t s, std::int64_t e) -> std::expected<std::uint64_t, ConnectorError> {
    KAVRO_TRY(auto rows, fetch_limit_paged(run, path, {}, std::nullopt, 1000, s, e));
    const std::uint64_t n = rows.size();
    // The symbols of every row, skipped ones included, count once the page reads.
    std::vector<std::string> symbols;
    for (const auto& row : rows) {
      if (auto symbol = json_field_text(row, "symbol"); symbol && row.is_object()) symbols.push_back(std::move(*symbol));
    }
    KAVRO_TRY(auto entries, read_setting_aside(run, array_of(std::move(rows)), kIncomeRows,
                                               coinm ? "Binance: income COIN-M" : "Binance: income USDⓈ-M",
                                               [&](Value v) { return binance_income_rows(std::move(v), run.contracts, coinm); }));
    for (const auto& symbol : symbols) note_futures_symbol(run, symbol, coinm);
    KAVRO_TRY(auto pushed, run.ctx.push_ledger(std::move(entries)));
    (void)pushed;
    return n;
  });
}

std::expected<void, ConnectorError> load_futures_contracts(BinanceRun& run, bool coinm) {
  KAVRO_TRY(auto reply, signed_get_json(*run.client, coinm ? "/dapi/v1/exchangeInfo" : "/fapi/v1/exchangeInfo", {}));
  KAVRO_TRY(auto list, binance_futures_instruments(reply, coinm, run.contracts));
  for (auto& i : list) insert_known_instrument(run.instruments, std::move(i));
  return {};
}

// ---- spot and margin pairs -------------------------------------------------------------

namespace {

std::string_view pair_prefix(bool margin, bool isolated) {
  if (isolated) return "isolated";
  return margin ? "margin" : "spot";
}

}  // namespace

std::expected<std::uint64_t, ConnectorError> sync_pair_trades(BinanceRun& run, const std::string& symbol, bool margin,
                                                              bool isolated) {
  const std::string_view path = margin ? "/sapi/v1/margin/myTrades" : "/api/v3/myTrades";
  const std::string key = fmt::format("{}:trades:{}", pair_prefix(margin, isolated), symbol);
  IdWalk walk{run.reset ? 0 : cursor_field_i64(*run.sink, key, "fromId").value_or(0)};
  std::uint64_t total = 0;
  const std::string stream = fmt::format("Binance: eseguiti {} {}", pair_prefix(margin, isolated), symbol);
  EmptyPageRetry retry(run.client->net);
  for (;;) {
    if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    Query q{{"symbol", symbol}};
    if (margin) q.emplace_back("isIsolated", isolated ? "TRUE" : "FALSE");
    q.emplace_back("fromId", std::to_string(walk.ask()));
    q.emplace_back("limit", "1000");
    KAVRO_TRY(auto reply, signed_get_json(*run.client, path, q));
    const bool last_read_again = walk.probe && drop_row_read(reply, "id", walk.from - 1);
    // The next page starts after the highest id the venue sent, a row set
    // aside included, so an unreadable row is not asked for again.
    std::vector<std::string> ids;
    if (const auto* list = reply.as_array()) {
      ids.reserve(list->size());
      for (const auto& row : *list) {
        if (auto id = json_field_text(row, "id")) ids.push_back(std::move(*id));
      }
    }
    const std::optional<std::int64_t> highest = highest_id(ids);
    const PageTurn turn = id_page_turn(run, retry, stream, walk, ids.empty(), last_read_again, highest);
    if (turn == PageTurn::Again) continue;
    if (turn == PageTurn::Stop) break;
    const auto market = margin ? core::MarketType::Margin : core::MarketType::Spot;
    KAVRO_TRY(auto fills, read_fills_setting_aside(run, std::move(reply), !margin ? "spot" : isolated ? "margin_isolated" : "margin", market, stream,
                                             [&](Value v) { return binance_spot_trade_rows(std::move(v), market); }));
    // Rows the venue sent: the last row read, asked again, counts too.
    const std::size_t n = ids.size() + (last_read_again ? 1 : 0);
    total += fills.size();
    KAVRO_TRY(auto pushed, run.ctx.push_executions(std::move(fills)));
    (void)pushed;
    walk.from = *highest + 1;
    Value cursor = Value::object();
    cursor.as_object()->insert("fromId", Value::integer(walk.from));
    KAVRO_TRY_VOID(run.sink->commit(std::pair{key, std::move(cursor)}));
    walk.more = n >= 1000;
    if (!walk.more) break;
  }
  return total;
}

std::expected<void, ConnectorError> sync_pair_orders(BinanceRun& run, const std::string& symbol, bool margin,
                                                     bool isolated) {
  const std::string_view path = margin ? "/sapi/v1/margin/allOrders" : "/api/v3/allOrders";
  const std::uint32_t limit = margin ? 500 : 1000;
  const std::string key = fmt::format("{}:orders:{}", pair_prefix(margin, isolated), symbol);
  IdWalk walk{run.reset ? 0 : cursor_field_i64(*run.sink, key, "orderId").value_or(0)};
  std::optional<std::int64_t> lowest_open;
  const std::string stream = fmt::format("Binance: ordini {} {}", pair_prefix(margin, isolated), symbol);
  EmptyPageRetry retry(run.client->net);
  for (;;) {
    if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    Query q{{"symbol", symbol}};
    if (margin) q.emplace_back("isIsolated", isolated ? "TRUE" : "FALSE");
    q.emplace_back("orderId", std::to_string(walk.ask()));
    q.emplace_back("limit", std::to_string(limit));
    KAVRO_TRY(auto reply, signed_get_json(*run.client, path, q));
    const bool last_read_again = walk.probe && drop_row_read(reply, "orderId", walk.from - 1);
    std::vector<std::string> ids;
    if (const auto* list = reply.as_array()) {
      for (const auto& row : *list) {
        if (auto id = json_field_text(row, "orderId")) ids.push_back(std::move(*id));
      }
    }
    const std::optional<std::int64_t> highest = highest_id(ids);
    const PageTurn turn = id_page_turn(run, retry, stream, walk, ids.empty(), last_read_again, highest);
    if (turn == PageTurn::Again) continue;
    if (turn == PageTurn::Stop) break;
    const auto market = margin ? core::MarketType::Margin : core::MarketType::Spot;
    KAVRO_TRY(auto orders, read_setting_aside(run, std::move(reply), kOrderRows, stream,
                                              [&](Value v) { return binance_spot_order_rows(std::move(v), market); }));
    const std::size_t n = ids.size() + (last_read_again ? 1 : 0);
    for (const auto& o : orders) {
      using S = core::OrderStatus;
      if (o.status == S::New || o.status == S::PartiallyFilled || o.status == S::Other) {
        if (auto id = parse_i64_text(o.external_id); id && (!lowest_open || *id < *lowest_open)) lowest_open = *id;
      }
    }
    KAVRO_TRY(auto pushed, run.ctx.push_orders(std::move(orders)));
    (void)pushed;
    walk.from = *highest + 1;
    walk.more = n >= limit;
    if (!walk.more) break;
  }
  const std::int64_t value = (lowest_open && *lowest_open <= walk.from) ? *lowest_open : walk.from;
  Value cursor = Value::object();
  cursor.as_object()->insert("orderId", Value::integer(value));
  return run.sink->commit(std::pair{key, std::move(cursor)});
}

std::expected<void, ConnectorError> sync_spot_margin_pairs(BinanceRun& run, bool margin) {
  const std::string_view family = margin ? "margin" : "spot";
  const std::string key = fmt::format("{}:discovery", family);
  Discovery state;
  if (!run.reset) {
    if (auto stored = run.sink->cursor(key)) {
      if (auto d = discovery_from_value(*stored)) state = *d;
    }
  }
  add_all(state.assets, margin ? run.margin_assets : run.assets);
  std::set<std::string> wanted;
  for (auto& s : setting_list(*run.account, margin ? "marginSymbols" : "symbols")) wanted.insert(std::move(s));
  if (!margin) add_all(wanted, run.spot_order_symbols);
  const auto candidates = discovery_candidates(run.instruments, margin ? core::MarketType::Margin : core::MarketType::Spot,
                                               state.assets, wanted);
  const bool full = run.reset || !state.last_full || run.now_ms - *state.last_full > kDay;
  const std::vector<std::string> active(state.active.begin(), state.active.end());
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    run.sink->progress(margin ? "Binance: margin" : "Binance: spot", i, active.size());
    KAVRO_TRY(auto n, sync_pair_trades(run, active[i], margin, false));
    (void)n;
    KAVRO_TRY_VOID(sync_pair_orders(run, active[i], margin, false));
  }
  // A full probe skips the pairs already probed in this cycle, so that a
  // long candidate list is worked through over several runs.
  std::vector<std::string> probes;
  for (const auto& c : candidates) {
    if (state.active.contains(c)) continue;
    auto probed = state.probed.find(c);
    if (probed != state.probed.end()) {
      if (!full) continue;
      if (!state.last_full || probed->second > *state.last_full) continue;
    }
    probes.push_back(c);
  }
  constexpr std::size_t kMaxProbes = 300;
  const bool truncated = probes.size() > kMaxProbes;
  if (truncated) {
    probes.resize(kMaxProbes);
    run.ctx.warn_once_text(fmt::format(
        "Binance {}: troppe coppie candidate, ne sono state verificate {}; le altre alla prossima sincronizzazione",
        family, kMaxProbes));
  }
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    KAVRO_TRY(auto n, sync_pair_trades(run, probes[i], margin, false));
    if (n == 0) {
      state.probed.insert_or_assign(probes[i], run.now_ms);
    } else {
      state.active.insert(probes[i]);
      state.probed.erase(probes[i]);
      KAVRO_TRY_VOID(sync_pair_orders(run, probes[i], margin, false));
    }
    if (i % 25 == 24) KAVRO_TRY_VOID(run.sink->commit(std::pair{key, discovery_to_json(state)}));
  }
  if (margin) {
    for (const auto& s : run.isolated_symbols) {
      if (run.sink->is_cancelled()) return std::unexpected(ConnectorError::cancelled());
      KAVRO_TRY(auto n, sync_pair_trades(run, s, true, true));
      (void)n;
      KAVRO_TRY_VOID(sync_pair_orders(run, s, true, true));
    }
  }
  if (full && !truncated) state.last_full = run.now_ms;
  KAVRO_TRY_VOID(run.sink->commit(std::pair{key, discovery_to_json(state)}));
  if (!margin && !state.assets.empty() && state.active.empty()) {
    run.ctx.warn_once(
        "Binance spot: nessun eseguito trovato sulle coppie individuate; se manca una coppia aggiungila nelle "
        "impostazioni del conto (\"symbols\")");
  }
  return {};
}

// ---- phase 2: balances, positions, open orders -----------------------------------------

namespace {

std::expected<void, ConnectorError> spot_balances(BinanceRun& run) {
  KAVRO_TRY(auto reply, signed_get_json(*run.client, "/api/v3/account", {{"omitZeroBalances", "true"}}));
  KAVRO_TRY(auto parsed, binance_spot_balance_rows(reply, run.now_ms));
  add_all(run.assets, parsed.assets);
  return run.ctx.push_balances_if_any(std::move(parsed.rows));
}

std::expected<void, ConnectorError> wallet_balances(BinanceRun& run) {
  const std::string quote = wallet_quote_asset(run.account->account.base_currency);
  KAVRO_TRY(auto reply, signed_get_json(*run.client, "/sapi/v1/asset/wallet/balance",
                                        {{"quoteAsset", quote}, {"needBalanceDetail", "true"}}));
  KAVRO_TRY(auto parsed, binance_wallet_balance_rows(reply, run.now_ms, quote));
  add_all(run.assets, parsed.assets);
  KAVRO_TRY_VOID(run.ctx.push_balances_if_any(std::move(parsed.rows)));
  if (parsed.equity) return run.sink->add_equity(*parsed.equity);
  return {};
}

std::expected<void, ConnectorError> margin_balances(BinanceRun& run) {
  KAVRO_TRY(auto reply, signed_get_json(*run.client, "/sapi/v1/margin/account", {}));
  KAVRO_TRY(auto cross, binance_cross_margin_rows(reply, run.now_ms));
  add_all(run.margin_assets, cross.assets);
  add_all(run.assets, cross.assets);
  KAVRO_TRY_VOID(run.ctx.push_balances_if_any(std::move(cross.rows)));
  auto isolated = signed_get_json(*run.client, "/sapi/v1/margin/isolated/account", {});
  if (!isolated) {
    if (is_fatal_sync_error(isolated.error())) return std::unexpected(isolated.error());
    run.ctx.warn_once_text(fmt::format("Binance: margin isolato: dati non letti ({})", isolated.error().display()));
    return {};
  }
  KAVRO_TRY(auto parsed, binance_isolated_margin_rows(*isolated, run.now_ms));
  run.isolated_symbols = std::move(parsed.symbols);
  return run.ctx.push_balances_if_any(std::move(parsed.rows));
}

// Open conditional orders: their orders and levels are pushed, their
// triggers returned for the positions. A failed request is its own warning.
std::expected<TriggerLevels, ConnectorError> open_algo_orders(BinanceRun& run, bool coinm) {
  auto reply = signed_get_json(*run.client, coinm ? "/dapi/v1/openAlgoOrders" : "/fapi/v1/openAlgoOrders", {});
  if (!reply) {
    if (is_fatal_sync_error(reply.error())) return std::unexpected(reply.error());
    run.ctx.warn_once_text(fmt::format("Binance: ordini condizionali {}: dati non letti ({})",
                                       coinm ? "COIN-M" : "USDⓈ-M", reply.error().display()));
    return TriggerLevels{};
  }
  KAVRO_TRY(auto batch, binance_algo_order_rows(*reply, run.contracts, coinm));
  TriggerLevels levels;
  if (const auto* rows = reply->as_array()) {
    KAVRO_TRY(levels, binance_trigger_levels(*rows));
  }
  KAVRO_TRY_VOID(push_orders_and_levels(run, std::move(batch), coinm));
  return levels;
}

std::expected<void, ConnectorError> usdm_account(BinanceRun& run) {
  KAVRO_TRY(auto account, signed_get_json(*run.client, "/fapi/v3/account", {}));
  KAVRO_TRY(auto rows, binance_usdm_balance_rows(account, run.now_ms));
  KAVRO_TRY_VOID(run.ctx.push_balances_if_any(std::move(rows)));
  LeverageMap leverage;
  if (auto config = signed_get_json(*run.client, "/fapi/v1/symbolConfig", {}); config) {
    KAVRO_TRY(leverage, binance_leverage_rows(*config));
  } else {
    if (is_fatal_sync_error(config.error())) return std::unexpected(config.error());
    run.ctx.warn_once_text(fmt::format("Binance: leva USDⓈ-M: dati non letti ({})", config.error().display()));
  }
  KAVRO_TRY(auto levels, open_algo_orders(run, false));
  KAVRO_TRY(auto risk, signed_get_json(*run.client, "/fapi/v3/positionRisk", {}));
  KAVRO_TRY(auto positions, binance_position_rows(risk, run.contracts, false, leverage, levels));
  KAVRO_TRY_VOID(push_positions_by_stream(run, std::move(positions), "usdm"));
  KAVRO_TRY(auto open, signed_get_json(*run.client, "/fapi/v1/openOrders", {}));
  KAVRO_TRY(auto batch, binance_futures_order_rows(std::move(open), run.contracts, false));
  return push_orders_and_levels(run, std::move(batch), false);
}

std::expected<void, ConnectorError> coinm_account(BinanceRun& run) {
  KAVRO_TRY(auto balance, signed_get_json(*run.client, "/dapi/v1/balance", {}));
  KAVRO_TRY(auto rows, binance_coinm_balance_rows(balance, run.now_ms));
  KAVRO_TRY_VOID(run.ctx.push_balances_if_any(std::move(rows)));
  KAVRO_TRY(auto levels, open_algo_orders(run, true));
  KAVRO_TRY(auto risk, signed_get_json(*run.client, "/dapi/v1/positionRisk", {}));
  KAVRO_TRY(auto positions, binance_position_rows(risk, run.contracts, true, LeverageMap{}, levels));
  KAVRO_TRY_VOID(push_positions_by_stream(run, std::move(positions), "coinm"));
  KAVRO_TRY(auto open, signed_get_json(*run.client, "/dapi/v1/openOrders", {}));
  KAVRO_TRY(auto batch, binance_futures_order_rows(std::move(open), run.contracts, true));
  return push_orders_and_levels(run, std::move(batch), true);
}

std::expected<void, ConnectorError> open_spot_orders(BinanceRun& run) {
  KAVRO_TRY(auto reply, signed_get_json(*run.client, "/api/v3/openOrders", {}));
  KAVRO_TRY(auto orders, binance_spot_order_rows(std::move(reply), core::MarketType::Spot));
  for (const auto& o : orders) run.spot_order_symbols.insert(o.instrument.symbol);
  KAVRO_TRY(auto pushed, run.ctx.push_orders(std::move(orders)));
  (void)pushed;
  return {};
}

// ---- phase 3: wallet movements --------------------------------------------------------

std::expected<void, ConnectorError> paged_wallet_stream(BinanceRun& run, WalkParams p, std::string_view path,
                                                        std::optional<std::string_view> list_key, std::uint32_t limit,
                                                        std::expected<WalletRows, ConnectorError> (*parse)(Value)) {
  return window_walk(run, p, [&](std::int64_t s, std::int64_t e) -> std::expected<std::uint64_t, ConnectorError> {
    KAVRO_TRY(auto rows, fetch_limit_paged(run, path, {}, list_key, limit, s, e));
    const std::uint64_t n = rows.size();
    Value reply = array_of(std::move(rows));
    if (list_key) {
      Value wrapped = Value::object();
      wrapped.as_object()->insert(std::string(*list_key), std::move(reply));
      reply = std::move(wrapped);
    }
    KAVRO_TRY(auto parsed, read_setting_aside(run, std::move(reply), list_key ? kRowsRows : kWalletRows,
                                              fmt::format("Binance: {}", p.key), parse));
    add_all(run.assets, parsed.assets);
    KAVRO_TRY(auto pushed, run.ctx.push_ledger(std::move(parsed.entries)));
    (void)pushed;
    return n;
  });
}

// Pages of "current"/"size" 100 within one window.
std::expected<std::uint64_t, ConnectorError> current_pages(
    BinanceRun& run, std::string_view path, const Query& base, std::int64_t s, std::int64_t e,
    const std::function<std::expected<std::vector<db::LedgerEntry>, ConnectorError>(Value)>& parse) {
  std::uint64_t seen = 0;
  for (std::uint32_t page = 1;; ++page) {
    Query q = with_window(base, s, e);
    q.emplace_back("current", std::to_string(page));
    q.emplace_back("size", "100");
    KAVRO_TRY(auto reply, signed_get_json(*run.client, path, q));
    std::size_t n = 0;
    if (reply.is_object()) {
      if (const Value* rows = reply.find("rows"); rows != nullptr && rows->as_array() != nullptr) {
        n = rows->as_array()->size();
      }
    }
    seen += n;
    KAVRO_TRY(auto entries, read_setting_aside(run, std::move(reply), kRowsRows, fmt::format("Binance: {}", path), parse));
    KAVRO_TRY(auto pushed, run.ctx.push_ledger(std::move(entries)));
    (void)pushed;
    if (n < 100) return seen;
  }
}

std::vector<std::string_view> transfer_types(const BinanceRun& run) {
  std::vector<std::string_view> t{"MAIN_FUNDING", "FUNDING_MAIN"};
  if (run.futures) {
    t.insert(t.end(), {"MAIN_UMFUTURE", "UMFUTURE_MAIN", "MAIN_CMFUTURE", "CMFUTURE_MAIN", "FUNDING_UMFUTURE",
                       "UMFUTURE_FUNDING", "FUNDING_CMFUTURE", "CMFUTURE_FUNDING"});
  }
  if (run.margin) t.insert(t.end(), {"MAIN_MARGIN", "MARGIN_MAIN", "MARGIN_FUNDING", "FUNDING_MARGIN"});
  if (run.margin && run.futures) {
    t.insert(t.end(), {"UMFUTURE_MARGIN", "MARGIN_UMFUTURE", "CMFUTURE_MARGIN", "MARGIN_CMFUTURE"});
  }
  return t;
}

std::expected<void, ConnectorError> transfers(BinanceRun& run) {
  const std::int64_t floor = std::max(run.history_floor_ms, run.now_ms - 15'721'200'000);
  for (std::string_view type : transfer_types(run)) {
    WalkParams p{fmt::format("transfers:{}", type), floor, kThirtyDays, kTenMinutes, false, 0};
    KAVRO_TRY_VOID(window_walk(run, p, [&](std::int64_t s, std::int64_t e) {
      return current_pages(run, "/sapi/v1/asset/transfer", {{"type", std::string(type)}}, s, e,
                           [&](Value reply) { return binance_transfer_rows(std::move(reply), type); });
    }));
  }
  return {};
}

const RowPage kDustRows{{"userAssetDribbletDetails"}, {"transId"}, {"operateTime"}};
const RowPage kConvertRows{{"list"}, {"orderId"}, {"createTime"}};

std::expected<void, ConnectorError> dust(BinanceRun& run) {
  KAVRO_TRY(auto reply, signed_get_json(*run.client, "/sapi/v1/asset/dribblet", {}));
  Value* groups = reply.as_object() != nullptr ? reply.as_object()->find("userAssetDribblets") : nullptr;
  if (groups == nullptr || groups->as_array() == nullptr) {
    KAVRO_TRY(auto parsed, binance_dust_rows(std::move(reply)));
    add_all(run.assets, parsed.assets);
    KAVRO_TRY(auto pushed, run.ctx.push_ledger(std::move(parsed.entries)));
    (void)pushed;
    return {};
  }
  // The dust log nests its rows in groups (one per conversion): each group
  // is read on its own, so that one unreadable row is set aside alone.
  WalletRows all;
  for (Value& group : *groups->as_array()) {
    auto read_group = [](Value g) {
      core::json::Array one;
      one.push_back(std::move(g));
      Value wrapped = Value::object();
      wrapped.as_object()->insert("userAssetDribblets", Value::array(std::move(one)));
      return binance_dust_rows(std::move(wrapped));
    };
    KAVRO_TRY(auto parsed, read_setting_aside(run, std::move(group), kDustRows, "Binance: conversioni polvere", read_group));
    all.merge(std::move(parsed));
  }
  add_all(run.assets, all.assets);
  KAVRO_TRY(auto pushed, run.ctx.push_ledger(std::move(all.entries)));
  (void)pushed;
  return {};
}

std::expected<void, ConnectorError> convert(BinanceRun& run) {
  WalkParams p{"convert", run.history_floor_ms, kThirtyDays, kTenMinutes, true, 12};
  return window_walk(run, p, [&](std::int64_t start, std::int64_t end) -> std::expected<std::uint64_t, ConnectorError> {
    std::vector<std::pair<std::int64_t, std::int64_t>> stack{{start, end}};
    std::uint64_t seen = 0;
    while (!stack.empty()) {
      const auto [s, e] = stack.back();
      stack.pop_back();
      Query q = with_window({}, s, e);
      q.emplace_back("limit", "1000");
      KAVRO_TRY(auto reply, signed_get_json(*run.client, "/sapi/v1/convert/tradeFlow", q));
      if (json_field_bool(reply, "moreData").value_or(false) && e - s > kWindowMinimum) {
        const std::int64_t m = s + (e - s) / 2;
        stack.emplace_back(m, e);
        stack.emplace_back(s, m);
        continue;
      }
      KAVRO_TRY(auto parsed, read_setting_aside(run, std::move(reply), kConvertRows, "Binance: Convert",
                                                [](Value v) -> std::expected<WalletRows, ConnectorError> {
                                                  KAVRO_TRY(auto r, binance_convert_rows(std::move(v)));
                                                  return std::move(r.first);
                                                }));
      seen += parsed.entries.size();
      add_all(run.assets, parsed.assets);
      KAVRO_TRY(auto pushed, run.ctx.push_ledger(std::move(parsed.entries)));
      (void)pushed;
    }
    return seen;
  });
}

std::expected<void, ConnectorError> margin_interest(BinanceRun& run) {
  WalkParams p{"margin:interest", std::max(run.history_floor_ms, run.now_ms - kNinetyDaysLessHour), kThirtyDays,
               kTenMinutes, false, 0};
  return window_walk(run, p, [&](std::int64_t s, std::int64_t e) {
    return current_pages(run, "/sapi/v1/margin/interestHistory", {}, s, e,
                         [](Value reply) { return binance_margin_interest_rows(std::move(reply)); });
  });
}

// ---- phase 5: futures history ---------------------------------------------------------

std::expected<void, ConnectorError> futures_walk(BinanceRun& run, std::string key, std::string_view path,
                                                 Query base, std::int64_t span, std::uint32_t limit,
                                                 const std::function<std::expected<void, ConnectorError>(Value)>& handle) {
  const std::int64_t floor = std::max(run.history_floor_ms, run.now_ms - kNinetyDaysLessHour);
  WalkParams p{std::move(key), floor, span, kTenMinutes, false, 0};
  return window_walk(run, p, [&](std::int64_t s, std::int64_t e) -> std::expected<std::uint64_t, ConnectorError> {
    KAVRO_TRY(auto rows, fetch_limit_paged(run, path, base, std::nullopt, limit, s, e));
    const std::uint64_t n = rows.size();
    KAVRO_TRY_VOID(handle(array_of(std::move(rows))));
    return n;
  });
}

std::vector<std::string> symbol_list(BinanceRun& run, std::string_view key, const std::set<std::string>& met,
                                     std::string_view setting, std::map<std::string, std::int64_t>& items) {
  if (!run.reset) {
    if (auto stored = run.sink->cursor(key)) {
      if (auto seen = seen_set_from_value(*stored)) items = seen->items;
    }
  }
  items = refresh_seen_symbols(std::move(items), met, setting_list(*run.account, setting), run.now_ms);
  std::vector<std::string> out;
  for (const auto& [s, t] : items) out.push_back(s);
  return out;
}

constexpr std::int64_t kOrderSpan = 604'799'999;

std::expected<void, ConnectorError> usdm_history(BinanceRun& run) {
  std::map<std::string, std::int64_t> items;
  const auto symbols = symbol_list(run, "usdm:symbols", run.usdm_symbols, "futuresSymbols", items);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::string& sym = symbols[i];
    run.sink->progress("Binance: USDⓈ-M", i, symbols.size());
    // /fapi/v1/allOrders requires a symbol: orders are walked per symbol, before its fills.
    KAVRO_TRY_VOID(futures_walk(run, "usdm:orders:" + sym, "/fapi/v1/allOrders", {{"symbol", sym}}, kOrderSpan, 1000,
                                [&](Value rows) -> std::expected<void, ConnectorError> {
                                  KAVRO_TRY(auto batch, read_setting_aside(run, std::move(rows), kOrderRows, "Binance: ordini USDⓈ-M " + sym, [&](Value v) {
                                    return binance_futures_order_rows(std::move(v), run.contracts, false);
                                  }));
                                  return push_orders_and_levels(run, std::move(batch), false);
                                }));
    KAVRO_TRY_VOID(futures_walk(run, "usdm:trades:" + sym, "/fapi/v1/userTrades", {{"symbol", sym}}, kWeek, 1000,
                                [&](Value rows) -> std::expected<void, ConnectorError> {
                                  KAVRO_TRY(auto fills, read_fills_setting_aside(run, std::move(rows), std::string(futures_symbol_kind(run.contracts, sym, false).stream), futures_symbol_kind(run.contracts, sym, false).market, "Binance: eseguiti USDⓈ-M " + sym, [&](Value v) {
                                    return binance_futures_trade_rows(std::move(v), run.contracts, false);
                                  }));
                                  KAVRO_TRY(auto n, run.ctx.push_executions(std::move(fills)));
                                  (void)n;
                                  return {};
                                }));
    KAVRO_TRY_VOID(futures_walk(run, "usdm:algo:" + sym, "/fapi/v1/allAlgoOrders", {{"symbol", sym}}, kOrderSpan,
                                1000, [&](Value rows) -> std::expected<void, ConnectorError> {
                                  KAVRO_TRY(auto batch, read_setting_aside(run, std::move(rows), kAlgoRows, "Binance: ordini condizionali USDⓈ-M " + sym, [&](Value v) {
                                    return binance_algo_order_rows(std::move(v), run.contracts, false);
                                  }));
                                  return push_orders_and_levels(run, std::move(batch), false);
                                }));
  }
  return run.sink->commit(std::pair{std::string("usdm:symbols"), seen_set_to_json(SeenSet{items})});
}

std::expected<void, ConnectorError> coinm_history(BinanceRun& run) {
  std::map<std::string, std::int64_t> items;
  const auto pairs = symbol_list(run, "coinm:pairs", run.coinm_pairs, "coinmPairs", items);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string& pair = pairs[i];
    run.sink->progress("Binance: COIN-M", i, pairs.size());
    KAVRO_TRY_VOID(futures_walk(run, "coinm:trades:" + pair, "/dapi/v1/userTrades", {{"pair", pair}}, kWeek, 1000,
                                [&](Value rows) -> std::expected<void, ConnectorError> {
                                  KAVRO_TRY(auto fills, read_fills_setting_aside(run, std::move(rows), "coinm", std::optional<core::MarketType>(), "Binance: eseguiti COIN-M " + pair, [&](Value v) {
                                    return binance_futures_trade_rows(std::move(v), run.contracts, true);
                                  }));
                                  KAVRO_TRY(auto n, run.ctx.push_executions(std::move(fills)));
                                  (void)n;
                                  return {};
                                }));
    // /dapi/v1/allOrders answers at most 100 rows: a larger limit would hide full pages.
    KAVRO_TRY_VOID(futures_walk(run, "coinm:orders:" + pair, "/dapi/v1/allOrders", {{"pair", pair}}, kOrderSpan, 100,
                                [&](Value rows) -> std::expected<void, ConnectorError> {
                                  KAVRO_TRY(auto batch, read_setting_aside(run, std::move(rows), kOrderRows, "Binance: ordini COIN-M " + pair, [&](Value v) {
                                    return binance_futures_order_rows(std::move(v), run.contracts, true);
                                  }));
                                  return push_orders_and_levels(run, std::move(batch), true);
                                }));
  }
  return run.sink->commit(std::pair{std::string("coinm:pairs"), seen_set_to_json(SeenSet{items})});
}

}  // namespace

// ---- the six phases ----------------------------------------------------------------------

std::expected<void, ConnectorError> sync_binance_history(BinanceRun& run) {
  SyncSink& sink = *run.sink;
  auto phase = [&](std::string_view label, std::uint64_t n) { sink.progress(std::string(label), n, 6); };
  const std::int64_t floor = run.history_floor_ms;

  phase("Binance: strumenti", 1);
  if (run.spot || run.margin) {
    KAVRO_TRY_VOID(step(run, "Binance: elenco coppie spot", [&]() -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto reply, signed_get_json(*run.client, "/api/v3/exchangeInfo", {}));
      KAVRO_TRY(auto list, binance_spot_instruments(reply));
      for (auto& i : list) insert_known_instrument(run.instruments, std::move(i));
      return {};
    }));
  }
  if (run.futures) {
    KAVRO_TRY_VOID(step(run, "Binance: contratti USDⓈ-M", [&] { return load_futures_contracts(run, false); }));
    KAVRO_TRY_VOID(step(run, "Binance: contratti COIN-M", [&] { return load_futures_contracts(run, true); }));
  }

  phase("Binance: saldi e posizioni", 2);
  if (run.spot) KAVRO_TRY_VOID(step(run, "Binance: saldi spot", [&] { return spot_balances(run); }));
  KAVRO_TRY_VOID(step(run, "Binance: saldi dei portafogli e controvalore", [&] { return wallet_balances(run); }));
  if (run.margin) KAVRO_TRY_VOID(step(run, "Binance: saldi margin", [&] { return margin_balances(run); }));
  if (run.futures) {
    KAVRO_TRY_VOID(step(run, "Binance: conto USDⓈ-M", [&] { return usdm_account(run); }));
    KAVRO_TRY_VOID(step(run, "Binance: conto COIN-M", [&] { return coinm_account(run); }));
  }

  phase("Binance: movimenti", 3);
  // Deposits and withdrawals are walked back to the history floor on the
  // first sync, however long the account lay dormant: a run of empty windows
  // says nothing about what lies before it (about 40 windows of 89 days
  // each, once; later runs only look forward).
  KAVRO_TRY_VOID(step(run, "Binance: depositi", [&] {
    return paged_wallet_stream(run, {"deposits", floor, 7'689'600'000, kWeek, false, 0},
                               "/sapi/v1/capital/deposit/hisrec", std::nullopt, 1000, &binance_deposit_rows);
  }));
  KAVRO_TRY_VOID(step(run, "Binance: prelievi", [&] {
    return paged_wallet_stream(run, {"withdrawals", floor, 7'689'600'000, kWeek, false, 0},
                               "/sapi/v1/capital/withdraw/history", std::nullopt, 1000, &binance_withdrawal_rows);
  }));
  KAVRO_TRY_VOID(step(run, "Binance: trasferimenti tra portafogli", [&] { return transfers(run); }));
  KAVRO_TRY_VOID(step(run, "Binance: conversioni polvere", [&] { return dust(run); }));
  KAVRO_TRY_VOID(step(run, "Binance: distribuzioni", [&] {
    return paged_wallet_stream(run, {"dividends", floor, 15'552'000'000, kTenMinutes, true, 4},
                               "/sapi/v1/asset/assetDividend", "rows", 500, &binance_dividend_rows);
  }));
  KAVRO_TRY_VOID(step(run, "Binance: Convert", [&] { return convert(run); }));
  if (run.margin) KAVRO_TRY_VOID(step(run, "Binance: interessi margin", [&] { return margin_interest(run); }));
  if (run.futures) {
    KAVRO_TRY_VOID(step(run, "Binance: storico income USDⓈ-M", [&] { return sync_income_history(run, false); }));
    KAVRO_TRY_VOID(step(run, "Binance: storico income COIN-M", [&] { return sync_income_history(run, true); }));
  }

  phase("Binance: eseguiti e ordini spot/margin", 4);
  if (run.spot) {
    KAVRO_TRY_VOID(step(run, "Binance: ordini spot aperti", [&] { return open_spot_orders(run); }));
    KAVRO_TRY_VOID(step(run, "Binance: eseguiti spot", [&] { return sync_spot_margin_pairs(run, false); }));
  }
  if (run.margin) KAVRO_TRY_VOID(step(run, "Binance: eseguiti margin", [&] { return sync_spot_margin_pairs(run, true); }));

  phase("Binance: eseguiti e ordini futures", 5);
  if (run.futures) {
    KAVRO_TRY_VOID(step(run, "Binance: storico USDⓈ-M", [&] { return usdm_history(run); }));
    KAVRO_TRY_VOID(step(run, "Binance: storico COIN-M", [&] { return coinm_history(run); }));
    run.ctx.notice_once("Binance futures: eseguiti, ordini e funding sono disponibili via API solo per gli ultimi 3 mesi");
  }

  phase("Binance: strumenti utilizzati", 6);
  KnownInstruments instruments = std::move(run.instruments);
  run.instruments = {};
  KAVRO_TRY(auto added, run.ctx.add_used_instruments(instruments));
  (void)added;
  return {};
}

std::expected<std::pair<KeyPermissions, std::vector<std::string>>, ConnectorError> read_key_permissions(
    BinanceClient& client) {
  auto judged = [&]() -> std::expected<KeyPermissions, ConnectorError> {
    KAVRO_TRY(auto reply, signed_get_json(client, kPermissionPath, {}));
    return binance_key_permissions(reply);
  }();
  if (judged) {
    auto notes = judged->notes;
    return std::pair{std::move(*judged), std::move(notes)};
  }
  const ConnectorError& e = judged.error();
  // Demo and testnet have no /sapi: a plain 404 there cannot tell the key's rights.
  if (client.demo_or_testnet && e.kind == ConnectorError::Kind::Provider && e.code.starts_with("HTTP 404")) {
    KeyPermissions p;
    p.can_read = true;
    return std::pair{std::move(p),
                     std::vector<std::string>{"Ambiente demo/testnet Binance: i permessi della chiave non sono "
                                              "verificabili (l'endpoint /sapi non esiste). Usa comunque una chiave "
                                              "di sola lettura."}};
  }
  return std::unexpected(e);
}

}  // namespace kavro::connectors::binance
