#include "kavro/connectors/providers/kraken/futures/connector.hpp"

#include <functional>
#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/connectors/support/platform_texts.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::kraken {

namespace {

using core::Timeframe;

const net::ReadEndpoint& futures_endpoint(std::size_t position) {
  return net::kraken_futures_policy().reads[position];
}

constexpr std::array<Timeframe, 9> kFuturesTimeframes{Timeframe::M1, Timeframe::M5,  Timeframe::M15,
                                                      Timeframe::M30, Timeframe::H1, Timeframe::H4,
                                                      Timeframe::H12, Timeframe::D1, Timeframe::W1};

std::optional<std::int64_t> stored_integer(const std::optional<Value>& stored, std::string_view member) {
  if (!stored || !stored->is_object()) return std::nullopt;
  const Value* v = stored->find(member);
  const auto* n = v != nullptr ? v->as_number() : nullptr;
  if (n == nullptr) return std::nullopt;
  if (n->kind == core::json::NumberKind::Signed) return n->i;
  if (n->kind == core::json::NumberKind::Unsigned &&
      n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n->u);
  }
  return std::nullopt;
}

Value one_member(std::string_view key, std::optional<std::int64_t> v) {
  core::json::Object o;
  o.insert(std::string(key), v ? Value::integer(*v) : Value::null());
  return Value::object(std::move(o));
}

// Executions are read again this far behind the newest one seen, so a fill
// the venue lists late is still read; the store drops the ones it holds.
constexpr std::int64_t kExecutionsOverlapMs = 600'000;

const RowPage kElementNames{{}, {"uid"}, {"timestamp"}};

// An execution event's time: the execution's own, else the event's.
std::optional<std::int64_t> futures_element_time(const Value& element) {
  if (const Value* x = futures_execution_object(element)) {
    if (auto t = json_field_i64_opt(*x, "timestamp")) return t;
  }
  return json_field_i64_opt(element, "timestamp");
}

// What a set-aside execution element still tells: the execution's own id
// and contract when they read, else the element's.
AsideFill futures_aside_fill(const Value& element, std::string label) {
  AsideFill f = aside_fill(element, kElementNames, 0);
  f.label = std::move(label);
  if (auto t = futures_element_time(element)) f.time = t;
  f.stream = "futures";
  if (const Value* x = futures_execution_object(element)) {
    if (auto uid = json_field_text(*x, "uid")) f.id = std::move(uid);
    for (const char* side : {"order", "takerOrder", "makerOrder"}) {
      const Value* o = x->find(side);
      if (o == nullptr) continue;
      if (auto t = json_field_text(*o, "tradeable")) {
        f.symbol = std::move(t);
        break;
      }
    }
  }
  return f;
}

enum class Stream { Executions, Orders, Triggers };

struct StreamInfo {
  Stream stream;
  std::size_t endpoint;
  std::string_view key;
  std::string_view label;
};

constexpr StreamInfo kStreams[] = {
    {Stream::Executions, kFuturesExecutions, "kraken:futures:executions", "Kraken Futures: eseguiti"},
    {Stream::Orders, kFuturesOrders, "kraken:futures:orders", "Kraken Futures: ordini"},
    {Stream::Triggers, kFuturesTriggers, "kraken:futures:triggers", "Kraken Futures: stop/take-profit"},
};

struct FuturesRun {
  const net::NetClient& client;
  KrakenFuturesSigner& signer;
  SyncSink& sink;
  const SyncRequest& request;
  const FuturesContractMap& contracts;
  std::unordered_map<std::string, FuturesFillAnnotation> annotations{};
  // Log ids of the annotations learnt in this run, by execution id.
  std::unordered_map<std::string, std::int64_t> annotation_log_ids{};
  std::optional<std::int64_t> log_last_id{};
  // The first log entry whose fill may not have been read yet: the next run
  // reads the log again from there, so a fill read later still finds its fee.
  std::optional<std::int64_t> fills_from{};
  std::optional<std::int64_t> executions_until{};
  std::uint64_t missing_annotations = 0;
  std::uint64_t unrecognised = 0;
  std::uint64_t executions = 0;
  std::uint64_t orders = 0;
  std::uint64_t ledger = 0;

  std::expected<void, ConnectorError> account_log();
  std::expected<void, ConnectorError> history(const StreamInfo& s);
  std::expected<void, ConnectorError> commit_log_cursor();
  // After the executions: the log entries whose fill is still unread.
  void settle_fills_from();
};

constexpr std::string_view kLogKey = "kraken:futures:account_log";

std::expected<void, ConnectorError> FuturesRun::commit_log_cursor() {
  core::json::Object o;
  o.insert("fills_from", fills_from ? Value::integer(*fills_from) : Value::null());
  o.insert("last_id", log_last_id ? Value::integer(*log_last_id) : Value::null());
  return sink.commit(std::pair{std::string(kLogKey), Value::object(std::move(o))});
}

void FuturesRun::settle_fills_from() {
  // An entry older than the executions read (less the overlap) has no fill
  // still to come: the venue does not list every logged trade as a fill.
  std::optional<std::int64_t> first;
  for (const auto& [exec_id, log_id] : annotation_log_ids) {
    auto it = annotations.find(exec_id);
    if (it == annotations.end()) continue;
    if (executions_until && it->second.time <= *executions_until - kExecutionsOverlapMs) continue;
    first = std::min(first.value_or(log_id), log_id);
  }
  fills_from = first;
}

std::expected<void, ConnectorError> FuturesRun::account_log() {
  const std::string_view kKey = kLogKey;
  std::optional<std::int64_t> last_id;
  std::optional<std::int64_t> stored_fills_from;
  if (!request.full) {
    const auto stored = sink.cursor(kKey);
    last_id = stored_integer(stored, "last_id");
    stored_fills_from = stored_integer(stored, "fills_from");
  }
  fills_from = stored_fills_from;
  // Entries after this time may belong to fills not read yet.
  std::optional<std::int64_t> fills_read_until;
  if (!request.full) fills_read_until = stored_integer(sink.cursor("kraken:futures:executions"), "since");
  // The last 200 entries are read again, and those from the first one whose
  // fill was still unread; the stored rows absorb them.
  std::int64_t from = (last_id && *last_id - 199 >= 2) ? *last_id - 199 : 1;
  if (stored_fills_from && *stored_fills_from >= 1) from = std::min(from, *stored_fills_from);
  std::uint64_t total = 0;
  while (true) {
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    auto reply = kraken_futures_get(client, kFuturesAccountLog,
                                    {{"sort", "asc"}, {"count", "1000"}, {"from", std::to_string(from)}}, &signer);
    if (!reply) return std::unexpected(std::move(reply).error());
    const auto entries = json_field_array(reply->body, "logs");
    std::vector<db::LedgerEntry> rows;
    std::optional<std::int64_t> page_max;
    const std::function<void(std::string)> set_aside = [this](std::string text) { sink.warn(std::move(text)); };
    for (const auto& entry : entries) {
      // The position moves past an unreadable entry too: it is set aside
      // with a warning, never asked for again.
      if (auto id = json_field_i64_opt(entry, "id")) page_max = std::max(page_max.value_or(*id), *id);
      const std::string label = json_field_text(entry, "id").value_or("?");
      KAVRO_TRY(auto read, keep_or_set_aside(parse_futures_log_entry(entry), "Kraken Futures: registro conto",
                                             "id " + label, set_aside));
      if (!read) continue;
      for (auto& r : read->rows) rows.push_back(std::move(r));
      if (read->annotation) {
        std::string id = read->annotation->execution_id;
        if (auto log_id = json_field_i64_opt(entry, "id")) {
          annotation_log_ids.insert_or_assign(id, *log_id);
          if (!fills_read_until || read->annotation->time > *fills_read_until - kExecutionsOverlapMs) {
            fills_from = std::min(fills_from.value_or(*log_id), *log_id);
          }
        }
        annotations.insert_or_assign(std::move(id), std::move(*read->annotation));
      }
    }
    ledger += rows.size();
    if (!rows.empty()) {
      if (auto r = sink.add_ledger(std::move(rows)); !r) return r;
    }
    if (page_max) last_id = std::max(last_id.value_or(*page_max), *page_max);
    log_last_id = last_id;
    if (auto r = commit_log_cursor(); !r) return r;
    total += entries.size();
    sink.progress("Kraken Futures: registro conto", total, std::nullopt);
    if (entries.size() < 1000 || !page_max || *page_max == std::numeric_limits<std::int64_t>::max()) return {};
    const std::int64_t next = *page_max + 1;
    if (next == from) return {};
    from = next;
  }
}

std::expected<void, ConnectorError> FuturesRun::history(const StreamInfo& s) {
  std::optional<std::int64_t> since;
  if (!request.full) since = stored_integer(sink.cursor(s.key), "since");
  std::optional<std::int64_t> watermark = since;
  // Fills at or before the stored position were counted by an earlier run.
  const std::optional<std::int64_t> counted_until = since;
  if (s.stream == Stream::Executions && since) since = std::max<std::int64_t>(0, *since - kExecutionsOverlapMs);
  std::optional<std::string> token;
  std::uint64_t total = 0;
  while (true) {
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    QueryPairs q{{"sort", "asc"}, {"count", "1000"}};
    if (since) q.emplace_back("since", std::to_string(*since));
    if (token) q.emplace_back("continuation_token", *token);
    auto reply = kraken_futures_get(client, s.endpoint, q, &signer);
    if (!reply) return std::unexpected(std::move(reply).error());
    const auto elements = json_field_array(reply->body, "elements");
    const auto account_uid = json_field_text(reply->body, "accountUid");
    std::vector<db::Execution> execs;
    std::vector<db::Order> ords;
    std::vector<db::LevelEvent> levels;
    std::vector<std::string> matched;
    // An unreadable element is set aside with a warning; the position moves past it.
    const std::function<void(std::string)> set_aside = [this](std::string text) { sink.warn(std::move(text)); };
    const std::optional<std::string_view> own_uid =
        account_uid ? std::optional<std::string_view>(*account_uid) : std::nullopt;
    // Set-aside fills wait for the page's end: one whose time does not read
    // is bounded by its place among the others (read only then).
    std::vector<std::pair<AsideFill, std::size_t>> asides;
    std::size_t index = 0;
    for (const auto& element : elements) {
      const auto ts = json_field_i64_opt(element, "timestamp");
      if (ts) watermark = std::max(watermark.value_or(*ts), *ts);
      const auto label = [&element, at = index++] { return row_label(element, kElementNames, at); };
      switch (s.stream) {
        case Stream::Executions: {
          const FuturesFillAnnotation* note = nullptr;
          if (const Value* x = futures_execution_object(element)) {
            if (const Value* uid = x->find("uid"); uid != nullptr && uid->is_string()) {
              if (auto it = annotations.find(*uid->as_string()); it != annotations.end()) note = &it->second;
            }
          }
          KAVRO_TRY(auto fill, keep_or_set_aside(parse_futures_fill_event(element, contracts, note, own_uid), s.label,
                                                 label, set_aside));
          if (!fill) {
            asides.emplace_back(futures_aside_fill(element, label()), index - 1);
            break;
          }
          if (!*fill) {
            ++unrecognised;
            break;
          }
          const bool counted = counted_until && ts && *ts <= *counted_until;
          if (note == nullptr && !counted) ++missing_annotations;
          if (note != nullptr) matched.push_back(note->execution_id);
          execs.push_back(std::move(**fill));
          break;
        }
        case Stream::Orders: {
          KAVRO_TRY(auto o, keep_or_set_aside(parse_futures_order_event(element, contracts), s.label, label,
                                              set_aside));
          if (o && *o) ords.push_back(std::move(**o));
          break;
        }
        case Stream::Triggers: {
          KAVRO_TRY(auto l, keep_or_set_aside(parse_futures_trigger_event(element), s.label, label, set_aside));
          if (l && *l) levels.push_back(std::move(**l));
          break;
        }
      }
    }
    if (!asides.empty()) {
      std::vector<std::optional<std::int64_t>> times;
      times.reserve(elements.size());
      for (const auto& element : elements) times.push_back(futures_element_time(element));
      for (auto& [f, at] : asides) {
        if (!f.time) f.time = time_bound(times, at);
        sink.set_aside_fill(std::move(f));
      }
    }
    for (const auto& id : matched) annotations.erase(id);
    if (s.stream == Stream::Executions) executions_until = watermark;
    executions += execs.size();
    orders += ords.size();
    if (!execs.empty()) {
      if (auto r = sink.add_executions(std::move(execs)); !r) return r;
    }
    if (!ords.empty()) {
      if (auto r = sink.add_orders(std::move(ords)); !r) return r;
    }
    if (!levels.empty()) {
      if (auto r = sink.add_level_events(std::move(levels)); !r) return r;
    }
    if (auto r = sink.commit(std::pair{std::string(s.key), one_member("since", watermark)}); !r) return r;
    total += elements.size();
    sink.progress(std::string(s.label), total, std::nullopt);
    std::optional<std::string> next;
    if (const Value* t = reply->body.find("continuationToken"); t != nullptr && t->is_string()) {
      next = *t->as_string();
    } else {
      next = reply->next_token;
    }
    if (!next || next->empty() || elements.empty() || (token && *next == *token)) return {};
    token = std::move(next);
  }
}

}  // namespace

// ---- signer and requests ----------------------------------------------------------------

std::expected<void, net::NetError> KrakenFuturesSigner::sign(net::OutgoingRequest& request) {
  const std::string_view post_data = request.body ? std::string_view(*request.body) : std::string_view(request.query);
  std::string authent = kraken_futures_authent(secret_.span(), post_data, request.path);
  request.headers.emplace_back("APIKey", api_key_);
  request.headers.emplace_back("Authent", std::move(authent));
  return {};
}

std::expected<std::unique_ptr<KrakenFuturesSigner>, ConnectorError> kraken_futures_signer(std::string_view api_key,
                                                                                          std::string_view api_secret) {
  auto decoded = decode_secret(api_secret);
  if (!decoded) return std::unexpected(ConnectorError::invalid_credentials("secret non in formato base64"));
  return std::make_unique<KrakenFuturesSigner>(std::string(api_key), std::move(*decoded));
}

std::expected<FuturesReply, ConnectorError> kraken_futures_get(const net::NetClient& client, std::size_t position,
                                                              const QueryPairs& query, KrakenFuturesSigner* signer) {
  net::NetRequest r = net::net_request(futures_endpoint(position));
  for (const auto& [k, v] : query) r.query.emplace_back(k, v);
  auto reply = fetch_json(client, std::move(r), signer);
  if (!reply) return std::unexpected(std::move(reply).error());
  // An error code in the body says more than the status (a 500 carrying
  // apiLimitExceeded is a rate limit).
  if (reply->status < 200 || reply->status > 299) {
    if (reply->json) {
      if (const Value* e = reply->json->find("error"); e != nullptr && e->is_string()) {
        return std::unexpected(futures_error_from_code(*e->as_string()));
      }
    }
  }
  std::optional<std::string> token;
  if (auto h = net::header_lookup_ci(reply->headers, "Next-Continuation-Token")) token = std::string(*h);
  auto body = json_or_connector_error(std::move(*reply));
  if (!body) return std::unexpected(std::move(body).error());
  if (auto e = futures_reply_error(*body)) return std::unexpected(std::move(*e));
  return FuturesReply{std::move(*body), std::move(token)};
}

std::expected<FuturesKeyCheck, ConnectorError> kraken_futures_key_check(const net::NetClient& client,
                                                                       KrakenFuturesSigner& signer) {
  auto reply = kraken_futures_get(client, kFuturesKeyCheck, {}, &signer);
  if (!reply) return std::unexpected(std::move(reply).error());
  auto key = parse_futures_key_reply(reply->body);
  if (!key) return std::unexpected(std::move(key).error());
  auto permissions = futures_key_permissions(*key);
  if (!permissions) return std::unexpected(std::move(permissions).error());
  return FuturesKeyCheck{std::move(*permissions), key->account_uid};
}

// ---- candles --------------------------------------------------------------------------------

std::optional<std::pair<std::string_view, std::int64_t>> futures_chart_resolution(Timeframe tf) {
  switch (tf) {
    case Timeframe::M1: return std::pair{"1m", 60'000};
    case Timeframe::M5: return std::pair{"5m", 300'000};
    case Timeframe::M15: return std::pair{"15m", 900'000};
    case Timeframe::M30: return std::pair{"30m", 1'800'000};
    case Timeframe::H1: return std::pair{"1h", 3'600'000};
    case Timeframe::H4: return std::pair{"4h", 14'400'000};
    case Timeframe::H12: return std::pair{"12h", 43'200'000};
    case Timeframe::D1: return std::pair{"1d", 86'400'000};
    case Timeframe::W1: return std::pair{"1w", 604'800'000};
    default: return std::nullopt;
  }
}

namespace {

std::optional<double> number_or_text(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* n = v->as_number()) {
    switch (n->kind) {
      case core::json::NumberKind::Unsigned: return static_cast<double>(n->u);
      case core::json::NumberKind::Signed: return static_cast<double>(n->i);
      case core::json::NumberKind::Float: return n->f;
    }
  }
  if (const auto* s = v->as_string()) {
    auto d = core::Decimal::parse(*s);
    if (d) return d->to_double();
    char* end = nullptr;
    const std::string copy(*s);
    const double x = std::strtod(copy.c_str(), &end);
    if (!copy.empty() && end == copy.c_str() + copy.size()) return x;
  }
  return std::nullopt;
}

}  // namespace

std::expected<FuturesCandlePage, ConnectorError> kraken_futures_candle_rows(const Value& reply, std::int64_t start,
                                                                          std::int64_t end) {
  FuturesCandlePage page;
  for (const auto& c : json_field_array(reply, "candles")) {
    auto time = json_field_i64_opt(c, "time");
    if (!time) return std::unexpected(ConnectorError::unexpected_response("candela senza 'time'"));
    if (*time < start || *time >= end) continue;
    Candle candle;
    candle.time = *time;
    double* fields[4] = {&candle.open, &candle.high, &candle.low, &candle.close};
    const std::string_view names[4] = {"open", "high", "low", "close"};
    for (std::size_t k = 0; k < 4; ++k) {
      auto v = number_or_text(c.find(names[k]));
      if (!v) {
        return std::unexpected(
            ConnectorError::unexpected_response(fmt::format("candela: '{}' non valido", names[k])));
      }
      *fields[k] = *v;
    }
    candle.volume = number_or_text(c.find("volume"));
    page.candles.push_back(candle);
  }
  if (const Value* more = reply.find("more_candles"); more != nullptr && more->is_bool()) page.more = *more->as_bool();
  return page;
}

std::expected<std::vector<Candle>, ConnectorError> kraken_futures_fetch_candles(const net::NetClient& client,
                                                                                const core::Instrument& instrument,
                                                                                Timeframe timeframe, std::int64_t from,
                                                                                std::int64_t to, std::uint32_t limit) {
  auto res = futures_chart_resolution(timeframe);
  if (!res) {
    return std::unexpected(ConnectorError::unsupported(
        fmt::format("intervallo {} non offerto da Kraken Futures", core::as_str(timeframe))));
  }
  std::vector<Candle> all;
  std::int64_t cursor = from;
  while (cursor < to && all.size() < limit) {
    net::NetRequest r = net::net_request(futures_endpoint(kFuturesCharts));
    r.path_params = {"trade", instrument.symbol, std::string(res->first)};
    r.query = {{"from", std::to_string(cursor / 1000)}, {"to", std::to_string(to / 1000)}};
    auto reply = fetch_json_b(client, std::move(r), nullptr);
    if (!reply) return std::unexpected(std::move(reply).error());
    auto body = json_or_connector_error(std::move(*reply));
    if (!body) return std::unexpected(std::move(body).error());
    auto page = kraken_futures_candle_rows(*body, cursor, to);
    if (!page) return std::unexpected(std::move(page).error());
    if (page->candles.empty()) break;
    const std::int64_t last = page->candles.back().time;
    all.insert(all.end(), page->candles.begin(), page->candles.end());
    if (!page->more) break;
    const std::int64_t next = last + res->second;
    if (next <= cursor) break;  // a page that does not move forward would repeat forever
    cursor = next;
  }
  std::stable_sort(all.begin(), all.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  all.erase(std::unique(all.begin(), all.end(), [](const Candle& a, const Candle& b) { return a.time == b.time; }),
            all.end());
  if (all.size() > limit) all.resize(limit);
  return all;
}

bool KrakenFuturesCandleSource::supports(core::ProviderId provider, const core::Instrument& instrument) const {
  return provider == core::ProviderId::Kraken &&
         (instrument.market == core::MarketType::Perpetual || instrument.market == core::MarketType::Futures);
}

std::span<const Timeframe> KrakenFuturesCandleSource::timeframes() const { return kFuturesTimeframes; }

// ---- the connector ---------------------------------------------------------------------------

KrakenFuturesConnector::KrakenFuturesConnector(net::NetClient live, net::NetClient demo, WallClock clock)
    : live_(std::move(live)), demo_(std::move(demo)), clock_(std::move(clock)) {}

const ProviderDescriptor& KrakenFuturesConnector::descriptor() const {
  return *connector_descriptor("kraken-futures-api");
}

const net::NetClient& KrakenFuturesConnector::client_for(const SyncRequest& request) const {
  return is_demo_environment(request) ? demo_ : live_;
}

namespace {

std::expected<std::unique_ptr<KrakenFuturesSigner>, ConnectorError> signer_for(const SyncRequest& request) {
  auto key = credential_field(request, "apiKey");
  if (!key) return std::unexpected(std::move(key).error());
  auto secret = credential_field(request, "apiSecret");
  if (!secret) return std::unexpected(std::move(secret).error());
  return kraken_futures_signer(*key, *secret);
}

}  // namespace

std::expected<CredentialCheck, ConnectorError> KrakenFuturesConnector::check(const SyncRequest& request) {
  const net::NetClient& client = client_for(request);
  auto signer = signer_for(request);
  if (!signer) return std::unexpected(std::move(signer).error());
  const std::int64_t t0 = now_ms(clock_);
  auto instruments = kraken_futures_get(client, kFuturesInstruments, {}, nullptr);
  if (!instruments) return std::unexpected(std::move(instruments).error());
  const std::int64_t t1 = now_ms(clock_);
  auto server = parse_futures_server_time(instruments->body);
  if (!server) return std::unexpected(std::move(server).error());
  const std::int64_t skew = *server - (t0 + (t1 - t0) / 2);
  auto key = kraken_futures_key_check(client, **signer);
  if (!key) return std::unexpected(std::move(key).error());
  CredentialCheck c;
  c.ok = true;
  c.permissions = std::move(key->permissions);
  c.external_ref = key->account_uid;
  c.base_currency = "USD";
  c.markets = {core::MarketType::Perpetual, core::MarketType::Futures};
  c.position_mode = core::PositionMode::Netting;
  if (skew > 5000 || skew < -5000) {
    c.warnings.push_back(fmt::format(
        "L'orologio del PC differisce di {} s da quello di Kraken Futures: sincronizza {}.",
        skew / 1000, platform::text(platform::kSystemTime)));
  }
  if (is_demo_environment(request)) c.warnings.emplace_back("Ambiente demo di Kraken Futures: i dati non sono reali.");
  c.clock_skew_ms = skew;
  return c;
}

std::expected<SyncStats, ConnectorError> KrakenFuturesConnector::sync(const SyncRequest& request, SyncSink& sink) {
  const net::NetClient& client = client_for(request);
  const std::uint64_t requests_before = client.stats->requests.load();
  auto signer = signer_for(request);
  if (!signer) return std::unexpected(std::move(signer).error());
  auto key = kraken_futures_key_check(client, **signer);
  if (!key) return std::unexpected(std::move(key).error());
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());

  auto active = kraken_futures_get(client, kFuturesInstruments, {}, nullptr);
  if (!active) return std::unexpected(std::move(active).error());
  auto contracts = parse_futures_instruments(active->body);
  if (!contracts) return std::unexpected(std::move(contracts).error());
  auto expired_reply = kraken_futures_get(client, kFuturesInstruments, {{"expired", "true"}}, nullptr);
  if (!expired_reply) return std::unexpected(std::move(expired_reply).error());
  auto expired = parse_futures_instruments(expired_reply->body);
  if (!expired) return std::unexpected(std::move(expired).error());
  for (auto& c : *expired) {
    const bool known = std::any_of(contracts->begin(), contracts->end(),
                                   [&](const core::Instrument& i) { return i.symbol == c.symbol; });
    if (!known) contracts->push_back(std::move(c));
  }
  const FuturesContractMap map = index_futures_contracts(*contracts);
  if (auto r = sink.add_instruments(*contracts); !r) return std::unexpected(std::move(r).error());

  FuturesRun run{client, **signer, sink, request, map};
  if (auto r = run.account_log(); !r) return std::unexpected(std::move(r).error());
  for (const auto& s : kStreams) {
    if (auto r = run.history(s); !r) return std::unexpected(std::move(r).error());
  }
  run.settle_fills_from();
  if (auto r = run.commit_log_cursor(); !r) return std::unexpected(std::move(r).error());
  std::vector<std::string> warnings;
  if (run.missing_annotations > 0) {
    warnings.push_back(fmt::format(
        "Kraken Futures: per {} eseguiti la valuta della commissione non è nel registro conto letto; per i contratti "
        "inversi è stata usata la valuta base, negli altri casi resta non disponibile.",
        run.missing_annotations));
  }
  if (run.unrecognised > 0) {
    warnings.push_back(fmt::format(
        "Kraken Futures: {} elementi della cronologia eseguiti non riconosciuti: gli eseguiti potrebbero essere "
        "incompleti.",
        run.unrecognised));
  }
  for (const auto& w : warnings) sink.warn(w);

  const std::int64_t snapshot_time = now_ms(clock_);
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  auto accounts_reply = kraken_futures_get(client, kFuturesAccounts, {}, &**signer);
  if (!accounts_reply) return std::unexpected(std::move(accounts_reply).error());
  auto accounts = parse_futures_accounts(accounts_reply->body, snapshot_time);
  if (!accounts) return std::unexpected(std::move(accounts).error());
  if (auto r = sink.add_balances(std::move(accounts->balances)); !r) return std::unexpected(std::move(r).error());
  if (accounts->equity) {
    if (auto r = sink.add_equity(std::move(*accounts->equity)); !r) return std::unexpected(std::move(r).error());
  }
  auto tickers = kraken_futures_get(client, kFuturesTickers, {}, nullptr);
  if (!tickers) return std::unexpected(std::move(tickers).error());
  auto marks = parse_futures_mark_prices(tickers->body);
  if (!marks) return std::unexpected(std::move(marks).error());
  auto positions_reply = kraken_futures_get(client, kFuturesOpenPositions, {}, &**signer);
  if (!positions_reply) return std::unexpected(std::move(positions_reply).error());
  auto positions = parse_futures_open_positions(positions_reply->body, map, *marks, snapshot_time);
  if (!positions) return std::unexpected(std::move(positions).error());
  if (auto r = sink.set_positions("futures", std::move(*positions)); !r) return std::unexpected(std::move(r).error());
  auto orders_reply = kraken_futures_get(client, kFuturesOpenOrders, {}, &**signer);
  if (!orders_reply) return std::unexpected(std::move(orders_reply).error());
  std::vector<db::Order> open_orders;
  std::vector<db::LevelEvent> levels;
  for (const auto& e : json_field_array(orders_reply->body, "openOrders")) {
    auto o = parse_futures_open_order(e, map);
    if (!o) return std::unexpected(std::move(o).error());
    open_orders.push_back(std::move(o->order));
    if (o->level) levels.push_back(std::move(*o->level));
  }
  run.orders += open_orders.size();
  if (auto r = sink.add_orders(std::move(open_orders)); !r) return std::unexpected(std::move(r).error());
  if (auto r = sink.add_level_events(std::move(levels)); !r) return std::unexpected(std::move(r).error());
  if (auto r = sink.commit(std::pair{std::string("kraken:futures:last_sync"), Value::integer(snapshot_time)}); !r) {
    return std::unexpected(std::move(r).error());
  }
  SyncStats stats;
  stats.streams = {"account_log", "executions", "orders", "triggers"};
  stats.warnings = std::move(warnings);
  stats.executions = run.executions;
  stats.orders = run.orders;
  stats.ledger = run.ledger;
  stats.requests = client.stats->requests.load() - requests_before;
  stats.history_quality = (run.missing_annotations > 0 || run.unrecognised > 0) ? core::DataQuality::Partial
                                                                                 : core::DataQuality::Complete;
  return stats;
}

}  // namespace kavro::connectors::kraken
