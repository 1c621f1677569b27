#include "kavro/connectors/providers/coinbase/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "kavro/connectors/providers/coinbase/request.hpp"
#include "kavro/connectors/providers/coinbase/watermark.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/result.hpp"
#include "kavro/connectors/support/platform_texts.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/rows.hpp"

namespace kavro::connectors::coinbase {

using core::json::Value;
using E = CoinbaseEndpoint;

namespace {

// What names an order or a fill set aside in a warning.
const RowPage kOrderNames{{}, {"order_id"}, {"created_time"}};
const RowPage kFillNames{{}, {"entry_id", "trade_id"}, {"trade_time"}, false, {"product_id"}};
const RowPage kProductNames{{}, {"product_id"}, {}};
const RowPage kTransactionNames{{}, {"id"}, {"created_at"}};

constexpr std::int64_t kLookBack = 600'000;
constexpr std::string_view kProofTokenWarning =
    "Coinbase richiede una verifica SCA (proof token) per leggere lo storico eseguiti di questo conto europeo: le "
    "API non documentano come ottenerla. Importa lo storico dal file CSV di Coinbase.";

bool is_true(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  const bool* b = v != nullptr ? v->as_bool() : nullptr;
  return b != nullptr && *b;
}

std::optional<std::string> text_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  if (s == nullptr) return std::nullopt;
  return *s;
}

std::expected<void, ConnectorError> cancel_check(SyncSink& sink) {
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  return {};
}

struct Run {
  Run(const net::NetClient& c, const SyncRequest& r, SyncSink& s, const RunEnv& e, CoinbaseSigner* sg)
      : client(c), request(r), sink(s), env(e), signer(sg) {}

  const net::NetClient& client;
  const SyncRequest& request;
  SyncSink& sink;
  const RunEnv& env;
  CoinbaseSigner* signer = nullptr;
  CoinbaseProductTable products;
  std::uint64_t executions = 0;
  std::uint64_t orders = 0;
  std::uint64_t ledger = 0;
  std::uint64_t adjusted_skipped = 0;
  std::uint64_t estimated = 0;
  std::vector<std::string> warnings;
  bool fills_read = false;

  void warn_and_keep(std::string text) {
    sink.warn(text);
    warnings.push_back(std::move(text));
  }

  std::expected<Value, ConnectorError> get(E endpoint, QueryPairs query, std::vector<std::string> params = {},
                                           bool signed_ = true) {
    return coinbase_get(client, CoinbaseRead{endpoint, std::move(params), std::move(query),
                                             signed_ ? signer : nullptr});
  }
};

// A watermark stream's request, retried once without the stored cursor when
// Coinbase refuses a resumed run's cursor before any page of it was read.
std::expected<Value, ConnectorError> stream_page(Run& run, WatermarkState& state, E endpoint,
                                                 const std::function<QueryPairs(const WatermarkState&)>& query) {
  auto reply = run.get(endpoint, query(state));
  if (!reply && reply.error().kind == ConnectorError::Kind::Provider && state.resumed && state.cursor) {
    state.cursor.reset();
    state.resumed = false;
    reply = run.get(endpoint, query(state));
  }
  return reply;
}

std::expected<void, ConnectorError> products_stage(Run& run) {
  std::vector<core::Instrument> all;
  std::optional<std::string> cursor;
  while (true) {
    QueryPairs q{{"get_all_products", "true"}};
    if (cursor) q.emplace_back("cursor", *cursor);
    KAVRO_TRY(Value reply, run.get(E::Products, std::move(q), {}, false));
    std::size_t index = 0;
    for (const Value& product : json_field_array(reply, "products")) {
      // An odd product is skipped with a warning: only its instrument goes unknown.
      KAVRO_TRY(auto inst, keep_or_set_aside(coinbase_product_to_instrument(product), "Coinbase: prodotti",
                                             row_label(product, kProductNames, index++),
                                             [&run](std::string text) { run.sink.warn(std::move(text)); }));
      if (inst) all.push_back(std::move(*inst));
    }
    const Value* pagination = reply.find("pagination");
    if (pagination == nullptr || !pagination->is_object() || !is_true(*pagination, "has_next")) break;
    auto next = text_member(*pagination, "next_cursor");
    if (!next || next->empty() || next == cursor) break;
    cursor = std::move(next);
  }
  for (const auto& inst : all) run.products.insert_or_assign(inst.symbol, ProductInfo{inst.base, inst.quote, inst.market});
  return run.sink.add_instruments(std::move(all));
}

std::expected<void, ConnectorError> fills_stage(Run& run) {
  constexpr std::string_view kKey = "coinbase:fills";
  WatermarkState state = watermark_state_load(run.sink.cursor(kKey), run.request.history_start, run.request.full,
                                              kLookBack);
  std::uint64_t seen = 0;
  run.fills_read = true;
  bool proof_token = false;
  const auto query = [](const WatermarkState& s) {
    QueryPairs q{{"limit", "100"}};
    if (s.start) q.emplace_back("start_sequence_timestamp", rfc3339_seconds(*s.start));
    if (s.cursor) q.emplace_back("cursor", *s.cursor);
    return q;
  };
  EmptyPageRetry empty_retry(run.client);
  while (true) {
    KAVRO_TRY_VOID(cancel_check(run.sink));
    KAVRO_TRY(Value reply, stream_page(run, state, E::Fills, query));
    if (reply.is_object() && is_true(reply, "proof_token_required")) {
      run.fills_read = false;
      proof_token = true;
      break;
    }
    const auto fills = json_field_array(reply, "fills");
    // A page asked with a cursor promises rows: empty, it is asked again;
    // still empty, the pass stays open at that cursor for the next run.
    if (fills.empty() && state.cursor && !state.cursor->empty()) {
      if (empty_retry.again()) continue;
      run.fills_read = false;
      run.warn_and_keep(empty_page_warning("Coinbase: eseguiti", "a metà dello storico"));
      break;
    }
    empty_retry.reset();
    std::optional<std::int64_t> latest;
    std::vector<db::Execution> batch;
    for (const Value& fill : fills) {
      if (auto t = coinbase_fill_cursor_time(fill); t && (!latest || *t > *latest)) latest = t;
      KAVRO_TRY(auto kept, keep_or_set_aside(coinbase_fill_to_execution(fill, run.products), "Coinbase: eseguiti",
                                             row_label(fill, kFillNames, 0),
                                             [&run](std::string text) { run.sink.warn(std::move(text)); }));
      if (!kept) {
        run.sink.set_aside_fill(aside_fill(fill, kFillNames, 0));
        continue;
      }
      auto& exec = *kept;
      if (!exec) {
        ++run.adjusted_skipped;
        continue;
      }
      if (exec->quality == core::DataQuality::Estimated) ++run.estimated;
      batch.push_back(std::move(*exec));
    }
    seen += fills.size();
    run.executions += batch.size();
    if (!batch.empty()) KAVRO_TRY_VOID(run.sink.add_executions(std::move(batch)));
    std::optional<std::string> next;
    if (!fills.empty()) next = text_member(reply, "cursor");
    Value stored = watermark_state_advance(state, latest, next);
    KAVRO_TRY_VOID(run.sink.commit(std::pair<std::string, Value>{std::string(kKey), std::move(stored)}));
    run.sink.progress("Coinbase: eseguiti", seen, std::nullopt);
    if (state.finished) break;
  }
  if (proof_token) run.warn_and_keep(std::string(kProofTokenWarning));
  return {};
}

std::expected<void, ConnectorError> orders_stage(Run& run, std::string_view source) {
  std::string key = "coinbase:orders:";
  for (char c : source) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  WatermarkState state = watermark_state_load(run.sink.cursor(key), run.request.history_start, run.request.full,
                                              kLookBack);
  const auto query = [source](const WatermarkState& s) {
    QueryPairs q{{"order_placement_source", std::string(source)}, {"limit", "100"}};
    if (s.start) q.emplace_back("start_date", rfc3339_seconds(*s.start));
    if (s.cursor) q.emplace_back("cursor", *s.cursor);
    return q;
  };
  while (true) {
    KAVRO_TRY_VOID(cancel_check(run.sink));
    KAVRO_TRY(Value reply, stream_page(run, state, E::Orders, query));
    std::vector<db::Order> batch;
    std::vector<db::LevelEvent> levels;
    std::optional<std::int64_t> latest;
    for (const Value& row : json_field_array(reply, "orders")) {
      // An unreadable order is set aside with a warning; the page's others are kept.
      KAVRO_TRY(auto kept, keep_or_set_aside(coinbase_order_to_record(row, run.products), "Coinbase: ordini",
                                             row_label(row, kOrderNames, 0),
                                             [&run](std::string text) { run.sink.warn(std::move(text)); }));
      if (!kept) continue;
      OrderRecord& rec = *kept;
      const std::int64_t created = rec.order.created_at;
      if (!latest || created > *latest) latest = created;
      if (auto status = text_member(row, "status");
          status && (*status == "OPEN" || *status == "QUEUED" || *status == "PENDING" || *status == "EDIT_QUEUED" ||
                     *status == "CANCEL_QUEUED")) {
        state.hold = state.hold ? std::min(*state.hold, created) : created;
      }
      batch.push_back(std::move(rec.order));
      for (auto& l : rec.levels) levels.push_back(std::move(l));
    }
    run.orders += batch.size();
    if (!batch.empty()) KAVRO_TRY_VOID(run.sink.add_orders(std::move(batch)));
    if (!levels.empty()) KAVRO_TRY_VOID(run.sink.add_level_events(std::move(levels)));
    std::optional<std::string> next;
    if (is_true(reply, "has_next")) next = text_member(reply, "cursor");
    Value stored = watermark_state_advance(state, latest, next);
    KAVRO_TRY_VOID(run.sink.commit(std::pair<std::string, Value>{key, std::move(stored)}));
    if (state.finished) break;
  }
  return {};
}

std::expected<std::vector<std::string>, ConnectorError> app_accounts_stage(Run& run) {
  std::vector<std::string> ids;
  std::optional<std::string> position;
  while (true) {
    QueryPairs q{{"limit", "100"}};
    if (position) q.emplace_back("starting_after", *position);
    KAVRO_TRY(Value reply, run.get(E::AppAccounts, std::move(q)));
    for (const Value& account : json_field_array(reply, "data")) {
      if (auto id = json_field_text(account, "id")) ids.push_back(std::move(*id));
    }
    auto next = coinbase_next_starting_after(reply);
    if (!next || next == position) break;
    position = std::move(next);
  }
  return ids;
}

bool is_final_status(const Value& tx) {
  auto status = text_member(tx, "status");
  return status && (*status == "failed" || *status == "expired" || *status == "canceled" || *status == "completed");
}

std::expected<void, ConnectorError> app_transactions_stage(Run& run, const std::string& account) {
  const std::string key = "coinbase:v2:tx:" + account;
  std::optional<std::string> position;
  std::optional<std::string> checkpoint;
  if (!run.request.full) {
    if (auto stored = run.sink.cursor(key); stored && stored->is_object()) {
      if (auto after = text_member(*stored, "after")) {
        position = after;
        checkpoint = after;
      }
    }
  }
  bool held = false;
  while (true) {
    KAVRO_TRY_VOID(cancel_check(run.sink));
    QueryPairs q{{"limit", "100"}, {"order", "asc"}};
    if (position) q.emplace_back("starting_after", *position);
    KAVRO_TRY(Value reply, run.get(E::AppTransactions, std::move(q), {account}));
    std::vector<db::LedgerEntry> batch;
    for (const Value& tx : json_field_array(reply, "data")) {
      if (!held) {
        if (is_final_status(tx)) {
          if (auto id = json_field_text(tx, "id")) checkpoint = std::move(id);
        } else {
          held = true;
        }
      }
      KAVRO_TRY(auto kept, keep_or_set_aside(coinbase_app_transaction_to_ledger(tx), "Coinbase: movimenti app",
                                             row_label(tx, kTransactionNames, 0),
                                             [&run](std::string text) { run.sink.warn(std::move(text)); }));
      if (!kept) continue;
      auto& entry = *kept;
      if (!entry) continue;
      if (run.request.history_start && entry->time < *run.request.history_start) continue;
      batch.push_back(std::move(*entry));
    }
    run.ledger += batch.size();
    if (!batch.empty()) KAVRO_TRY_VOID(run.sink.add_ledger(std::move(batch)));
    core::json::Object stored;
    stored.insert("after", checkpoint ? Value::string(*checkpoint) : Value::null());
    KAVRO_TRY_VOID(run.sink.commit(std::pair<std::string, Value>{key, Value::object(std::move(stored))}));
    auto next = coinbase_next_starting_after(reply);
    if (!next || next == position) break;
    position = std::move(next);
  }
  return {};
}

std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> balances_stage(Run& run, std::int64_t now) {
  std::vector<db::BalanceSnapshot> all;
  std::optional<std::string> cursor;
  while (true) {
    QueryPairs q{{"limit", "250"}};
    if (cursor) q.emplace_back("cursor", *cursor);
    KAVRO_TRY(Value reply, run.get(E::Accounts, std::move(q)));
    KAVRO_TRY(auto rows, coinbase_accounts_to_balances(reply, now));
    for (auto& r : rows) all.push_back(std::move(r));
    if (!is_true(reply, "has_next")) break;
    auto next = text_member(reply, "cursor");
    if (!next || next->empty() || next == cursor) break;
    cursor = std::move(next);
  }
  return all;
}

}  // namespace

std::expected<FetchedKeyPermissions, ConnectorError> coinbase_fetch_key_permissions(const net::NetClient& client,
                                                                                     CoinbaseSigner& signer) {
  KAVRO_TRY(Value reply, coinbase_get(client, CoinbaseRead{E::ApiKeyPermissions, {}, {}, &signer}));
  CoinbaseKeyPermissions perms = coinbase_key_permissions(reply);
  KAVRO_TRY(CoinbaseKeyCheck check, coinbase_key_permission_check(perms));
  return FetchedKeyPermissions{std::move(perms.portfolio_uuid), std::move(perms.portfolio_type), std::move(check)};
}

std::expected<std::optional<Value>, ConnectorError> coinbase_optional_section(
    std::expected<Value, ConnectorError> result, std::string_view label, SyncSink& sink,
    std::vector<std::string>& warnings) {
  if (result) return std::optional<Value>(std::move(*result));
  const ConnectorError& e = result.error();
  if (e.kind == ConnectorError::Kind::MissingPermission) {
    std::string text = fmt::format("Coinbase: {} non disponibili ({}).", label, e.text);
    sink.warn(text);
    warnings.push_back(std::move(text));
    return std::optional<Value>{};
  }
  if (e.kind == ConnectorError::Kind::Provider ||
      (e.kind == ConnectorError::Kind::Network && e.net.kind == net::NetError::Kind::Http)) {
    return std::optional<Value>{};
  }
  return std::unexpected(std::move(result).error());
}

std::expected<CredentialCheck, ConnectorError> coinbase_check(const net::NetClient& client,
                                                             const SyncRequest& request, const RunEnv& env) {
  KAVRO_TRY(auto signer, coinbase_signer_from_credentials(request.credentials, env.clock, env.nonce));
  const std::int64_t t0 = now_ms(env.clock);
  KAVRO_TRY(Value time_reply, coinbase_get(client, CoinbaseRead{E::Time, {}, {}, nullptr}));
  KAVRO_TRY(std::int64_t server, coinbase_server_time(time_reply));
  const std::int64_t t1 = now_ms(env.clock);
  const std::int64_t skew = server - t0 - (t1 - t0) / 2;
  KAVRO_TRY(FetchedKeyPermissions key, coinbase_fetch_key_permissions(client, *signer));

  CredentialCheck out;
  out.ok = true;
  KeyPermissions perms;
  perms.raw_permissions = key.check.permissions;
  perms.notes = key.check.notes;
  perms.can_read = true;
  perms.can_trade = false;
  perms.can_withdraw = false;
  perms.can_transfer = false;
  out.permissions = std::move(perms);
  out.external_ref = key.portfolio_uuid;
  out.base_currency = "USD";
  out.markets = {core::MarketType::Spot, core::MarketType::Futures, core::MarketType::Perpetual};
  out.position_mode = core::PositionMode::Netting;
  if (skew > 30'000 || skew < -30'000) {
    out.warnings.push_back(fmt::format(
        "L'orologio del PC differisce di {} s da quello di Coinbase: i token JWT valgono 2 minuti, sincronizza {}.",
        skew / 1000, platform::text(platform::kSystemTime)));
  }
  if (key.portfolio_type == "INTX") {
    out.warnings.emplace_back(
        "Portafoglio INTX: dal 1° ottobre 2026 i perpetui internazionali sono su Coinbase Global Derivatives, non "
        "ancora letto da Kavro.");
  }
  out.clock_skew_ms = skew;
  return out;
}

std::expected<SyncStats, ConnectorError> coinbase_sync(const net::NetClient& client, const SyncRequest& request,
                                                      SyncSink& sink, const RunEnv& env) {
  // 1–3. Signer, key rights (before any other signed request), cancellation.
  KAVRO_TRY(auto signer, coinbase_signer_from_credentials(request.credentials, env.clock, env.nonce));
  Run run(client, request, sink, env, signer.get());
  KAVRO_TRY(FetchedKeyPermissions key, coinbase_fetch_key_permissions(client, *signer));
  const std::optional<std::string> portfolio = key.portfolio_uuid;
  KAVRO_TRY_VOID(cancel_check(sink));

  // 4–9. Products, then the history streams.
  KAVRO_TRY_VOID(products_stage(run));
  KAVRO_TRY_VOID(fills_stage(run));
  KAVRO_TRY_VOID(orders_stage(run, "RETAIL_ADVANCED"));
  KAVRO_TRY_VOID(orders_stage(run, "RETAIL_SIMPLE"));
  if (run.adjusted_skipped > 0) {
    run.warn_and_keep(fmt::format(
        "Coinbase: {} eseguiti rettificati (REVERSAL/CORRECTION/SYNTHETIC) non importati: la loro aritmetica non è "
        "documentata.",
        run.adjusted_skipped));
  }
  if (run.estimated > 0) {
    run.warn_and_keep(fmt::format(
        "Coinbase: per {} eseguiti con dimensione in valuta quotata la quantità è calcolata come importo / prezzo "
        "(dato stimato).",
        run.estimated));
  }
  KAVRO_TRY(auto app_accounts, app_accounts_stage(run));
  for (const auto& account : app_accounts) KAVRO_TRY_VOID(app_transactions_stage(run, account));

  // 10–14. The present state.
  const std::int64_t now = now_ms(env.clock);
  KAVRO_TRY_VOID(cancel_check(sink));
  KAVRO_TRY(auto balances, balances_stage(run, now));
  KAVRO_TRY_VOID(sink.add_balances(std::move(balances)));
  KAVRO_TRY(auto summary, coinbase_optional_section(run.get(E::FuturesBalanceSummary, {}), "saldo futures USA", sink,
                                                    run.warnings));
  if (portfolio) {
    KAVRO_TRY(Value breakdown, run.get(E::Portfolio, {{"currency", "USD"}}, {*portfolio}));
    KAVRO_TRY(auto equity, coinbase_portfolio_equity(breakdown, summary ? &*summary : nullptr, now));
    if (equity) KAVRO_TRY_VOID(sink.add_equity(std::move(*equity)));
  }
  KAVRO_TRY(auto positions_reply, coinbase_optional_section(run.get(E::FuturesPositions, {}), "posizioni futures USA",
                                                            sink, run.warnings));
  std::vector<db::OpenPosition> positions;
  if (positions_reply) {
    KAVRO_TRY(positions, coinbase_positions_to_records(*positions_reply, run.products, now));
  }
  KAVRO_TRY_VOID(sink.set_positions("advanced", std::move(positions)));

  // 15–16. The mark of a finished sync, and the summary.
  KAVRO_TRY_VOID(sink.commit(std::pair<std::string, Value>{"coinbase:last_sync", Value::integer(now)}));
  SyncStats stats;
  stats.streams = {"fills", "orders", "app_transactions"};
  stats.warnings = std::move(run.warnings);
  stats.executions = run.executions;
  stats.orders = run.orders;
  stats.ledger = run.ledger;
  stats.requests = client.stats ? client.stats->requests.load() : 0;
  stats.history_quality = (!run.fills_read || run.estimated > 0 || run.adjusted_skipped > 0)
                              ? core::DataQuality::Partial
                              : core::DataQuality::Complete;
  return stats;
}

}  // namespace kavro::connectors::coinbase
