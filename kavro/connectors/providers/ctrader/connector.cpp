/*
 * Reads a cTrader account: checks its credentials, syncs its history and fetches candles. Each of
 * these works on a channel from open_ctrader_channel, which authenticates the application, picks
 * one of the token's accounts and authorises it, and ChannelCloser closes the connection
 * afterwards. sync_ctrader_history cuts the time since the saved cursor into windows, reads each
 * through fetch_history_pages, parses the rows with a shared CtraderContext and commits the cursor
 * window by window. Open positions, balance and equity are taken last, from the account's present
 * state.
 */
#include "kavro/connectors/providers/ctrader/connector.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::ctrader {

namespace {

// Tells the paging loop where a reply keeps its records, which field identifies them, and whether
// a further page may be asked for.
struct KindInfo {
  std::string_view array_key;
  std::string_view id_key;
  // When false, one reply is taken as the whole range and hasMore is ignored.
  bool follows_more;
};

KindInfo info_of(HistoryKind k) {
  switch (k) {
    case HistoryKind::Deals: return {"deal", "dealId", true};
    case HistoryKind::Orders: return {"order", "orderId", true};
    case HistoryKind::CashMovements: return {"depositWithdraw", "balanceHistoryId", false};
  }
  return {"deal", "dealId", true};
}

CtraderRequest history_request(HistoryKind k, std::int64_t account, std::int64_t from, std::int64_t to) {
  switch (k) {
    case HistoryKind::Deals: return deal_list_request(account, from, to);
    case HistoryKind::Orders: return order_list_request(account, from, to);
    case HistoryKind::CashMovements: return cash_flow_request(account, from, to);
  }
  return deal_list_request(account, from, to);
}

// Gives the time that fetch_history_pages uses to move its cursor. An order uses its last update
// and falls back to the opening time in tradeData. A record without a time is still kept; it just
// does not move the cursor.
std::optional<std::int64_t> record_time(HistoryKind k, const Value& e) {
  switch (k) {
    case HistoryKind::Deals: return ctrader_field_i64(e, "executionTimestamp");
    case HistoryKind::Orders: {
      if (auto t = ctrader_field_i64(e, "utcLastUpdateTimestamp")) return t;
      if (const Value* td = e.find("tradeData")) return ctrader_field_i64(*td, "openTimestamp");
      return std::nullopt;
    }
    case HistoryKind::CashMovements: return ctrader_field_i64(e, "changeBalanceTimestamp");
  }
  return std::nullopt;
}

// Ids are compared as text, so 123 and "123" count as the same record. An empty text or a number
// that is not a 64-bit integer gives no id, and fetch_history_pages leaves such a record out.
std::optional<std::string> record_id(const Value& e, std::string_view key) {
  if (!e.is_object()) return std::nullopt;
  const Value* v = e.find(key);
  if (v == nullptr) return std::nullopt;
  if (const auto* s = v->as_string()) {
    if (s->empty()) return std::nullopt;
    return *s;
  }
  if (const auto* n = v->as_number()) {
    if (parse_i64_text(n->lexeme())) return std::string(n->lexeme());
  }
  return std::nullopt;
}

// The latest range end that fetch_history_pages asks for; later ends are cut to it.
constexpr std::int64_t kMaxTimestamp = 2'147'483'646'000;
// In milliseconds. A refused range of this length or less is not halved again.
constexpr std::int64_t kOneHour = 3'600'000;

// The period code sent with a trendbar request, and the longest span in milliseconds that one
// request covers.
struct TrendPeriod {
  std::uint32_t period;
  std::int64_t slice;
};

std::optional<TrendPeriod> trend_period(core::Timeframe tf) {
  using T = core::Timeframe;
  // The spans are 35, 245, 365 and 1825 days: the longer the bar, the more time fits in one
  // request. M15 has code 7, for example, and so is fetched 245 days at a time.
  auto slice = [](std::uint32_t p) -> std::int64_t {
    if (p >= 1 && p <= 5) return 3'024'000'000;
    if (p >= 6 && p <= 9) return 21'168'000'000;
    if (p >= 10 && p <= 12) return 31'536'000'000;
    return 157'680'000'000;
  };
  std::uint32_t p = 0;
  switch (tf) {
    case T::M1: p = 1; break;
    case T::M3: p = 3; break;
    case T::M5: p = 5; break;
    case T::M15: p = 7; break;
    case T::M30: p = 8; break;
    case T::H1: p = 9; break;
    case T::H4: p = 10; break;
    case T::H12: p = 11; break;
    case T::D1: p = 12; break;
    case T::W1: p = 13; break;
    // These two have no code here, so trendbars reports them as unsupported.
    case T::H2:
    case T::H6: return std::nullopt;
  }
  return TrendPeriod{p, slice(p)};
}

// Closes the channel's connection whatever the operation's outcome.
struct ChannelCloser {
  // A reference, so the closer must be declared after the channel and before any early return that
  // should close it.
  CtraderChannel& channel;
  ~ChannelCloser() { close_ctrader_connection(channel.connection); }
};

class CtraderConnector final : public Connector {
 public:
  explicit CtraderConnector(CtraderConnectorConfig config) : config_(std::move(config)) {}

  const ProviderDescriptor& descriptor() const override { return *connector_descriptor("ctrader-openapi"); }

  // Opening the channel is already the main test, since it authenticates both application and
  // account. Failures come back as errors; a result with ok set means that the trader and asset
  // requests succeeded too.
  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override {
    auto channel = open_ctrader_channel(config_, request);
    if (!channel) return std::unexpected(channel.error());
    ChannelCloser closer{*channel};
    const std::int64_t account = channel->account.ctid_trader_account_id;
    auto trader_reply = ctrader_request(channel->connection, trader_request(account));
    if (!trader_reply) return std::unexpected(trader_reply.error());
    auto trader = parse_trader_info(*trader_reply);
    if (!trader) return std::unexpected(trader.error());
    auto assets_reply = ctrader_request(channel->connection, asset_list_request(account));
    if (!assets_reply) return std::unexpected(assets_reply.error());
    const auto assets = parse_asset_names(*assets_reply);

    CredentialCheck c;
    c.ok = true;
    KeyPermissions p;
    p.raw_permissions = {"SCOPE_VIEW"};
    p.can_read = true;
    p.can_trade = false;
    p.can_withdraw = false;
    p.can_transfer = false;
    p.notes.emplace_back(
        "Ambito OAuth 'accounts' (SCOPE_VIEW): il server cTrader vieta qualsiasi operazione di trading.");
    if (trader->access_rights) {
      static constexpr std::string_view kNames[] = {"FULL_ACCESS", "CLOSE_ONLY", "NO_TRADING", "NO_LOGIN"};
      const auto r = *trader->access_rights;
      // The code is checked against the table before it is used as an index; an unknown one shows
      // as "?".
      const std::string_view name = (r >= 0 && r <= 3) ? kNames[r] : std::string_view("?");
      p.notes.push_back(fmt::format("Diritti del conto impostati dal broker: {}.", name));
    }
    c.permissions = std::move(p);
    // The login in the trader reply wins over the one in the token's account list; if neither is
    // given, external_ref stays unset.
    if (trader->trader_login) c.external_ref = std::to_string(*trader->trader_login);
    else if (channel->account.trader_login) c.external_ref = std::to_string(*channel->account.trader_login);
    if (trader->deposit_asset_id) {
      if (auto it = assets.find(*trader->deposit_asset_id); it != assets.end()) c.base_currency = it->second;
    }
    c.markets = {core::MarketType::Forex, core::MarketType::Cfd};
    if (trader->account_type == 0) c.position_mode = core::PositionMode::Hedging;
    else if (trader->account_type == 1) c.position_mode = core::PositionMode::Netting;
    // is_live is optional: the warning appears when it is known to be false, not when it is
    // missing.
    if (channel->account.is_live == false) c.warnings.emplace_back("Conto demo cTrader.");
    if (channel->accounts.size() > 1)
      c.warnings.push_back(fmt::format("Il token autorizza {} conti; collegato: {}.", channel->accounts.size(),
                                       ctrader_account_label(channel->account)));
    return c;
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override {
    auto channel = open_ctrader_channel(config_, request);
    if (!channel) return std::unexpected(channel.error());
    ChannelCloser closer{*channel};
    // The clock is read once, so the windows, positions and snapshots of a sync all share the same
    // "now".
    return sync_ctrader_history(channel->connection, channel->account, request, sink, now_ms(config_.wall_clock));
  }

  std::expected<std::optional<std::vector<Candle>>, ConnectorError> trendbars(const SyncRequest& request,
                                                                              const core::Instrument& instrument,
                                                                              core::Timeframe timeframe,
                                                                              std::int64_t from,
                                                                              std::int64_t to) override {
    // Tested before the channel is opened, so an unsupported timeframe costs no connection.
    auto period = trend_period(timeframe);
    if (!period)
      return std::unexpected(ConnectorError::unsupported(fmt::format("timeframe {} non disponibile su cTrader", timeframe)));
    auto channel = open_ctrader_channel(config_, request);
    if (!channel) return std::unexpected(channel.error());
    ChannelCloser closer{*channel};
    const std::int64_t account = channel->account.ctid_trader_account_id;
    auto list = ctrader_request(channel->connection, symbols_list_request(account, false));
    if (!list) return std::unexpected(list.error());
    std::optional<CtraderSymbol> found;
    for (auto& s : parse_symbol_list(*list)) {
      if (ascii_iequal(s.name, instrument.symbol)) {
        found = std::move(s);
        break;
      }
    }
    // An unknown symbol gives an empty optional, which differs from a known symbol with no bars:
    // that one returns an empty list.
    if (!found) return std::optional<std::vector<Candle>>{};
    auto details = ctrader_request(channel->connection, symbols_by_id_request(account, {found->id}));
    if (!details) return std::unexpected(details.error());
    std::optional<std::uint32_t> digits;
    if (auto d = parse_symbol_details(*details); !d.empty()) digits = d.front().digits;
    // Keyed by candle time, so bars repeated where two slices meet are merged, the later reply
    // winning, and the output comes out in ascending order.
    std::map<std::int64_t, Candle> table;
    for (const auto& [a, b] : split_time_range(from, to, period->slice)) {
      auto bars = ctrader_request(channel->connection, trendbars_request(account, found->id, period->period, a, b));
      if (!bars) return std::unexpected(bars.error());
      // Keeps from <= time < to, whatever the reply holds beyond the range.
      for (const Candle& c : parse_trend_bars(*bars, digits))
        if (c.time >= from && c.time < to) table[c.time] = c;
    }
    std::vector<Candle> out;
    out.reserve(table.size());
    for (auto& [t, c] : table) out.push_back(c);
    return std::optional<std::vector<Candle>>(std::move(out));
  }

 private:
  CtraderConnectorConfig config_;
};

}  // namespace

std::unique_ptr<Connector> make_ctrader_connector_with(CtraderConnectorConfig config) {
  // Only what the caller left empty is filled in, so a config that brings its own transport or
  // clock keeps it.
  if (!config.transport) config.transport = websocket_transport_factory(CtraderEndpoints{}, config.settings);
  if (!config.clock) config.clock = real_ctrader_clock();
  return std::make_unique<CtraderConnector>(std::move(config));
}

// The order of steps is fixed: the application is authenticated before the account list is asked
// for, and the account is authorised on the connection that will be used. On success the caller
// owns the open connection and has to close it.
std::expected<CtraderChannel, ConnectorError> open_ctrader_channel(const CtraderConnectorConfig& config,
                                                                   const SyncRequest& request) {
  auto creds = read_ctrader_credentials(request);
  if (!creds) return std::unexpected(creds.error());
  // Whether the account is demo or live is known only after listing accounts, which itself needs a
  // connection. The settings therefore choose the first endpoint, and the choice is corrected
  // below.
  const bool settings_demo = ctrader_settings_demo(request.account.settings);
  auto conn = connect_ctrader(config.transport, config.settings, config.clock, settings_demo);
  if (!conn) return std::unexpected(conn.error());
  CtraderChannel ch{std::move(*conn), {}, {}};
  // For failures once a connection exists: the caller's ChannelCloser is not there until a channel
  // is returned, so the connection has to be released here.
  auto fail = [&](ConnectorError e) -> std::expected<CtraderChannel, ConnectorError> {
    release_ctrader_connection(ch.connection);
    return std::unexpected(std::move(e));
  };
  if (auto r = ctrader_request(ch.connection, application_auth_request(creds->client_id.view(), creds->client_secret.view())); !r)
    return fail(r.error());
  auto list = ctrader_request(ch.connection, accounts_by_token_request(creds->access_token.view()));
  if (!list) return fail(list.error());
  auto accounts = parse_token_accounts(*list);
  if (!accounts) return fail(accounts.error());
  ch.accounts = std::move(*accounts);
  auto chosen = choose_ctrader_account(ch.accounts, request);
  if (!chosen) return fail(chosen.error());
  ch.account = *chosen;
  // An account that does not say whether it is live stays on the endpoint from the settings. If
  // the settings say demo and is_live is true, demo becomes false and the connection is replaced.
  const bool demo = ch.account.is_live ? !*ch.account.is_live : settings_demo;
  if (demo != settings_demo) {
    close_ctrader_connection(ch.connection);
    auto again = connect_ctrader(config.transport, config.settings, config.clock, demo);
    // Returns directly instead of through fail, since the old connection is already closed and no
    // new one was made.
    if (!again) return std::unexpected(again.error());
    ch.connection = std::move(*again);
    // Authentication belongs to the connection, so the new one needs the application login again
    // before the account can be authorised.
    if (auto r = ctrader_request(ch.connection, application_auth_request(creds->client_id.view(), creds->client_secret.view())); !r)
      return fail(r.error());
  }
  if (auto r = ctrader_request(ch.connection, account_auth_request(ch.account.ctid_trader_account_id, creds->access_token.view())); !r)
    return fail(r.error());
  return ch;
}

// Adds to context.details just the ids it does not yet hold. The set removes repeats, and requests
// carry at most 50 ids: 120 new ones go out as 50, 50 and 20.
std::expected<void, ConnectorError> load_symbol_details(CtraderConnection& connection, std::int64_t account,
                                                        const std::vector<std::int64_t>& ids, CtraderContext& context) {
  std::set<std::int64_t> wanted;
  for (auto id : ids)
    if (!context.details.contains(id)) wanted.insert(id);
  std::vector<std::int64_t> chunk;
  auto flush = [&]() -> std::expected<void, ConnectorError> {
    // Makes the closing flush harmless when nothing is left, as when all ids were known or their
    // number is a multiple of 50.
    if (chunk.empty()) return {};
    auto reply = ctrader_request(connection, symbols_by_id_request(account, chunk));
    chunk.clear();
    if (!reply) return std::unexpected(reply.error());
    // An id missing from the reply stays missing from the context, so a later call asks for it
    // again.
    for (auto& d : parse_symbol_details(*reply)) context.details[d.id] = d;
    return {};
  };
  for (auto id : wanted) {
    chunk.push_back(id);
    if (chunk.size() == 50)
      if (auto r = flush(); !r) return r;
  }
  return flush();
}

// Collects the records of a range without repeats. Ranges still to be read wait on a stack; each
// is paged until done or, when the server refuses its width, replaced by its two halves. Any other
// error discards what was collected, so the caller gets the whole range or nothing.
std::expected<std::vector<Value>, ConnectorError> fetch_history_pages(CtraderConnection& connection,
                                                                     std::int64_t account, HistoryKind kind,
                                                                     std::int64_t from, std::int64_t to) {
  const KindInfo info = info_of(kind);
  std::vector<Value> out;
  // Shared by all pages and halves, because they overlap on purpose: a next page starts at the
  // latest time already seen, and two halves share their midpoint.
  std::set<std::string> seen;
  core::json::Array empty;
  std::vector<std::pair<std::int64_t, std::int64_t>> stack{{from, std::min(to, kMaxTimestamp)}};
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    std::int64_t cursor = a;
    for (;;) {
      auto reply = ctrader_request(connection, history_request(kind, account, cursor, b));
      if (!reply) {
        const ConnectorError& e = reply.error();
        // Halving starts from the cursor, not from the start of the range, so pages already read
        // are not asked for again.
        if (e.kind == ConnectorError::Kind::Provider && e.code == "INCORRECT_BOUNDARIES" && b - cursor > kOneHour) {
          const std::int64_t mid = cursor + (b - cursor) / 2;
          // The later half is pushed first so that the earlier one is popped first and records
          // keep coming in time order. A refused span of 0 to 8 hours is read as 0 to 4, then 4 to
          // 8.
          stack.emplace_back(mid, b);
          stack.emplace_back(cursor, mid);
          // Leaves the page loop alone; the outer loop then picks up the halves.
          break;
        }
        return std::unexpected(e);
      }
      std::int64_t latest = cursor;
      std::optional<std::int64_t> earliest;
      std::optional<std::int64_t> previous;
      bool ascending = true;
      std::size_t fresh = 0;
      Value* list = reply->is_object() ? reply->as_object()->find(info.array_key) : nullptr;
      core::json::Array* records = list != nullptr ? list->as_array() : nullptr;
      for (Value& e : records != nullptr ? *records : empty) {
        // Times are taken before the repeat check, so they describe the whole page, including
        // records that are then passed over.
        if (auto t = record_time(kind, e)) {
          latest = std::max(latest, *t);
          earliest = earliest ? std::min(*earliest, *t) : *t;
          // Equal times still count as ascending.
          if (previous && *t < *previous) ascending = false;
          previous = t;
        }
        auto id = record_id(e, info.id_key);
        if (!id || seen.contains(*id)) continue;
        seen.insert(*id);
        // The record is moved out of the reply, so its time and id have to be read before this
        // point.
        out.push_back(std::move(e));
        ++fresh;
      }
      const bool more = json_field_bool(*reply, "hasMore").value_or(false);
      // A page that brings nothing new ends the range even if hasMore is set; otherwise the same
      // request could repeat without end.
      if (!(info.follows_more && more && fresh > 0)) break;
      if (ascending) {
        // Goes on from the latest time itself, not one past it, because more records with that
        // same time may have been cut off. Those already taken are dropped through seen.
        cursor = latest;
      } else {
        // A page that is not in time order may have been cut anywhere: go on
        // below its earliest record rather than skip what lies between.
        if (!earliest || *earliest + 1 <= cursor) break;
        // With an earliest time of 700 the new end is 701, so other records at 700 are still
        // within reach.
        b = *earliest + 1;
      }
    }
  }
  return out;
}

// Loads account, assets and symbols first, since parsing depends on them, then the history, then
// the present state. An error ends the sync, but the cursor of each window already committed
// remains, and the next sync that is not full starts there.
std::expected<SyncStats, ConnectorError> sync_ctrader_history(CtraderConnection& connection,
                                                              const TokenAccount& account, const SyncRequest& request,
                                                              SyncSink& sink, std::int64_t now) {
  const std::int64_t acc = account.ctid_trader_account_id;
  SyncStats stats;
  stats.streams = {"deals"};
  bool complete = true;
  // Each warning goes both to the sink at once and to the returned stats; the sink call comes
  // first because the text is then moved.
  auto warn = [&](std::string text) {
    sink.warn(text);
    stats.warnings.push_back(std::move(text));
  };

  auto trader_reply = ctrader_request(connection, trader_request(acc));
  if (!trader_reply) return std::unexpected(trader_reply.error());
  auto trader = parse_trader_info(*trader_reply);
  if (!trader) return std::unexpected(trader.error());
  // The digits give the scale of money amounts, so the fallback to 2 is reported and not applied
  // silently.
  if (!trader->money_digits_given) warn("cTrader non ha indicato moneyDigits del conto: assunte 2 cifre decimali.");
  CtraderContext ctx;
  ctx.default_money_digits = trader->money_digits_given ? trader->money_digits : 2;
  auto assets = ctrader_request(connection, asset_list_request(acc));
  if (!assets) return std::unexpected(assets.error());
  ctx.asset_names = parse_asset_names(*assets);
  auto symbols = ctrader_request(connection, symbols_list_request(acc, true));
  if (!symbols) return std::unexpected(symbols.error());
  for (auto& s : parse_symbol_list(*symbols)) ctx.symbols[s.id] = s;
  if (trader->deposit_asset_id) {
    if (auto it = ctx.asset_names.find(*trader->deposit_asset_id); it != ctx.asset_names.end()) ctx.currency = it->second;
  }
  if (ctx.currency.empty()) warn("Valuta del conto cTrader non determinata (depositAssetId sconosciuto).");

  // The start is, in order of preference, the saved cursor, the account's registration time, or
  // 365 days ago. A full sync skips the cursor, and a cursor that is not an integer counts as
  // none.
  std::optional<std::int64_t> start;
  if (!request.full) {
    if (auto saved = sink.cursor(kHistoryCursor)) {
      if (const auto* n = saved->as_number(); n != nullptr && n->is_integer()) start = parse_i64_text(n->lexeme());
    }
  }
  if (!start) {
    if (trader->registration_timestamp) {
      start = *trader->registration_timestamp;
    } else {
      warn("Data di registrazione del conto cTrader non disponibile: scaricato solo l'ultimo anno.");
      start = now - 31'536'000'000;
    }
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  // The windows join end to end and the last one is cut at now. A start 2.5 windows back gives
  // three, the third half as long. A start at or after now gives none, and the loop below is
  // skipped.
  for (std::int64_t f = *start; f < now;) {
    const std::int64_t t = std::min(f + kWindowMs, now);
    windows.emplace_back(f, t);
    f = t;
  }
  const std::uint64_t total = windows.size();
  std::set<std::int64_t> instruments_made;
  std::uint64_t skipped = 0;

  // Details have to be loaded before ctx.instrument is asked. An id that yields no instrument is
  // not marked as made, so a later window can try it again; the others are sent once per sync.
  auto push_instruments = [&](const std::vector<std::int64_t>& ids) -> std::expected<void, ConnectorError> {
    if (auto r = load_symbol_details(connection, acc, ids, ctx); !r) return r;
    std::vector<core::Instrument> fresh;
    for (auto id : ids) {
      if (instruments_made.contains(id)) continue;
      if (auto inst = ctx.instrument(id)) {
        instruments_made.insert(id);
        fresh.push_back(std::move(*inst));
      }
    }
    return sink.add_instruments(std::move(fresh));
  };
  // Deals carry symbolId directly, while orders and positions keep it inside tradeData. Rows
  // without one add nothing.
  auto symbol_ids = [](const std::vector<Value>& rows, bool in_trade_data) {
    std::vector<std::int64_t> ids;
    for (const Value& r : rows) {
      const Value* holder = in_trade_data ? r.find("tradeData") : &r;
      if (holder == nullptr) continue;
      if (auto id = ctrader_field_i64(*holder, "symbolId")) ids.push_back(*id);
    }
    return ids;
  };

  for (std::size_t w = 0; w < windows.size(); ++w) {
    // Cancellation is checked between windows, so it does not leave a window half stored.
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    sink.progress("Storico cTrader", w, total);
    const auto [from, to] = windows[w];
    // All three kinds are fetched before anything from the window reaches the sink, so a failed
    // request adds none of its rows.
    auto deals = fetch_history_pages(connection, acc, HistoryKind::Deals, from, to);
    if (!deals) return std::unexpected(deals.error());
    auto orders = fetch_history_pages(connection, acc, HistoryKind::Orders, from, to);
    if (!orders) return std::unexpected(orders.error());
    auto cash = fetch_history_pages(connection, acc, HistoryKind::CashMovements, from, to);
    if (!cash) return std::unexpected(cash.error());
    auto ids = symbol_ids(*deals, false);
    auto order_ids = symbol_ids(*orders, true);
    ids.insert(ids.end(), order_ids.begin(), order_ids.end());
    // Comes before parsing and storing, so that the context knows the symbols and the sink has the
    // instruments before the rows that refer to them.
    if (auto r = push_instruments(ids); !r) return std::unexpected(r.error());

    std::vector<db::Execution> executions;
    std::vector<db::Order> order_rows;
    std::vector<db::LedgerEntry> ledger;
    std::vector<db::LedgerEntry> cash_ledger;
    for (Value& d : *deals) {
      auto r = parse_ctrader_deal(std::move(d), ctx);
      // Deals that were never executed are expected; they are counted for one warning at the end
      // and do not make the history partial.
      if (r.skipped) {
        ++skipped;
        continue;
      }
      if (!r.record) {
        warn("cTrader: deal scartato: " + r.message);
        if (r.aside) sink.set_aside_fill(std::move(*r.aside));
        // A deal that cannot be read lowers the history quality to Partial. Unreadable orders and
        // cash movements further down just give a warning.
        complete = false;
        continue;
      }
      executions.push_back(std::move(r.record->execution));
      for (auto& l : r.record->ledger) ledger.push_back(std::move(l));
      if (r.record->balance_point)
        if (auto a = sink.add_equity(*r.record->balance_point); !a) return std::unexpected(a.error());
    }
    for (Value& o : *orders) {
      auto r = parse_ctrader_order(std::move(o), ctx);
      if (!r.record) {
        warn("cTrader: ordine scartato: " + r.message);
        continue;
      }
      order_rows.push_back(std::move(*r.record));
    }
    for (Value& m : *cash) {
      auto r = parse_cash_movement(std::move(m), ctx);
      if (!r.record) {
        warn("cTrader: movimento di cassa scartato: " + r.message);
        continue;
      }
      cash_ledger.push_back(std::move(r.record->entry));
      if (r.record->balance_point)
        if (auto a = sink.add_equity(*r.record->balance_point); !a) return std::unexpected(a.error());
    }
    // Cash movements are kept apart until here, so entries from deals come first in the batch.
    for (auto& l : cash_ledger) ledger.push_back(std::move(l));
    stats.executions += executions.size();
    stats.orders += order_rows.size();
    stats.ledger += ledger.size();
    if (auto r = sink.add_executions(std::move(executions)); !r) return std::unexpected(r.error());
    if (auto r = sink.add_orders(std::move(order_rows)); !r) return std::unexpected(r.error());
    if (auto r = sink.add_ledger(std::move(ledger)); !r) return std::unexpected(r.error());
    // The commit follows all rows of the window. If the sync stops before it, the next one reads
    // the window again instead of skipping it; the stored end is the start of the next window.
    if (auto r = sink.commit(std::pair{std::string(kHistoryCursor), Value::integer(to)}); !r)
      return std::unexpected(r.error());
  }

  if (skipped > 0) warn(fmt::format("cTrader: {} deal non eseguiti (rifiutati/annullati) ignorati.", skipped));
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  auto reconcile = ctrader_request(connection, reconcile_request(acc));
  if (!reconcile) return std::unexpected(reconcile.error());
  std::vector<Value> positions;
  for (const Value& p : json_field_array(*reconcile, "position")) positions.push_back(p);
  if (auto r = push_instruments(symbol_ids(positions, true)); !r) return std::unexpected(r.error());
  std::map<std::int64_t, Decimal> pnl;
  // Asked for only when positions are open. A failure here costs a warning, not the sync: the map
  // stays empty and the positions are parsed without these figures.
  if (!positions.empty()) {
    auto reply = ctrader_request(connection, unrealized_pnl_request(acc));
    if (reply) pnl = parse_unrealized_pnl(*reply);
    else warn("cTrader: P&L non realizzato non disponibile (" + reply.error().display() + ").");
  }
  std::vector<db::OpenPosition> open;
  // One position without a profit figure is enough to clear this, since a partial sum would give a
  // misleading equity. With no open positions it stays true and the sum is zero.
  bool all_pnl = true;
  Decimal pnl_sum;
  for (const Value& p : positions) {
    auto r = parse_ctrader_position(p, ctx, pnl, now);
    if (!r.record) {
      warn("cTrader: posizione scartata: " + r.message);
      continue;
    }
    if (r.record->unrealized_pnl) {
      if (auto s = pnl_sum.checked_add(*r.record->unrealized_pnl)) pnl_sum = *s;
    } else {
      all_pnl = false;
    }
    open.push_back(std::move(*r.record));
  }
  if (auto r = sink.set_positions("deals", std::move(open)); !r) return std::unexpected(r.error());
  // Without a currency the amounts could not be labelled, so neither the balance nor the equity
  // snapshot is written.
  if (!ctx.currency.empty()) {
    db::BalanceSnapshot b;
    b.time = now;
    b.wallet = "main";
    b.asset = ctx.currency;
    b.total = trader->balance;
    b.source = core::SourceKind::Api;
    if (auto r = sink.add_balances({b}); !r) return std::unexpected(r.error());
    db::EquitySnapshot e;
    e.time = now;
    e.currency = ctx.currency;
    e.balance = trader->balance;
    e.source = core::SourceKind::Api;
    // A balance of 1000 with positions at -30 and 12.5 gives an equity of 982.5, marked Estimated.
    // If a figure is missing, just the balance is recorded, marked Partial.
    if (all_pnl) {
      e.unrealized_pnl = pnl_sum.normalize();
      if (auto eq = trader->balance.checked_add(pnl_sum)) e.equity = eq->normalize();
      e.quality = core::DataQuality::Estimated;
    } else {
      e.quality = core::DataQuality::Partial;
    }
    if (auto r = sink.add_equity(e); !r) return std::unexpected(r.error());
  }
  // With no windows the start was not before now, and it is written back as the cursor unchanged.
  const std::int64_t end = windows.empty() ? *start : windows.back().second;
  if (auto r = sink.commit(std::pair{std::string(kHistoryCursor), Value::integer(end)}); !r)
    return std::unexpected(r.error());
  sink.progress("Storico cTrader", total, total);
  stats.requests = connection.requests_sent;
  stats.history_quality = complete ? core::DataQuality::Complete : core::DataQuality::Partial;
  return stats;
}

}  // namespace kavro::connectors::ctrader
