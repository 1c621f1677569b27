/*
 * Signs and sends Kraken spot requests, turns the replies into stored history, account snapshots
 * and candles, and checks a key before use. Account calls go through kraken_private_post and the
 * signer, public ones through kraken_public_get, and both end in finish, which unwraps Kraken's
 * envelope. A sync first passes the key check, then loads assets and pairs that the later parsers
 * need, then pages the history sections and last takes the snapshots. SpotRun carries the
 * counters, warnings and completeness flag shared by those steps. Each history page hands its rows
 * to the sink before its cursor is committed.
 */
#include "kavro/connectors/providers/kraken/spot/connector.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/platform_texts.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::kraken {

namespace {

// What a set-aside trade still tells: its id, its pair (the instrument's
// symbol when the pair is known) and its time.
AsideFill kraken_aside_trade(const std::string& txid, const Value& trade, const KrakenPairTable& pairs,
                             std::string label) {
  AsideFill f{std::move(label), txid, std::nullopt, std::nullopt};
  if (auto pair = json_field_text(trade, "pair")) {
    const KrakenPair* found = kraken_pair_lookup(pairs, *pair);
    f.symbol = found != nullptr ? found->key : std::move(*pair);
  }
  // A missing or unreadable time leaves the field empty; the trade is still reported by its id.
  if (auto t = json_field_kraken_time(trade, "time")) f.time = *t;
  return f;
}

using core::Timeframe;

// The position indexes the policy's read list, so the SpotEndpoint values and the order of that
// list have to change together.
const net::ReadEndpoint& spot_endpoint(std::size_t position) { return net::kraken_spot_policy().reads[position]; }

// These are the same eight timeframes that kraken_ohlc_interval maps to minutes. One added here
// without a case there would be offered by the connector and then refused as unsupported by the
// fetch.
constexpr std::array<Timeframe, 8> kSpotTimeframes{Timeframe::M1, Timeframe::M5, Timeframe::M15, Timeframe::M30,
                                                   Timeframe::H1, Timeframe::H4, Timeframe::D1,  Timeframe::W1};

// Failure can come at two levels: the transport itself, or an answer that arrived but whose
// envelope reports an error. The result is found inside the reply held by `sent`, which ends with
// this call, so it is returned by value.
std::expected<Value, ConnectorError> finish(std::expected<Value, net::NetError> sent) {
  if (!sent) return std::unexpected(connector_error_from_net(std::move(sent).error()));
  auto result = kraken_envelope_result(*sent);
  if (!result) return std::unexpected(std::move(result).error());
  return **result;
}

// One row describes a paged history section: what the key must permit, where to ask, where the
// rows sit in the reply, and how the section is named in texts and statistics. SpotRun::section
// runs from this alone, except for the parser, which it picks by `section`.
struct SectionInfo {
  HistorySection section;
  std::string_view permission;
  std::size_t endpoint;
  // Name under which the paging cursor is stored in the sink. With another name a section would
  // not find its saved position again.
  std::string_view key;
  std::string_view member;
  // Member of each row that holds its time in the reply; closed orders use their closing time,
  // "closetm", where the other sections use "time".
  std::string_view time_member;
  std::string_view label;
  std::string_view name;
  std::string_view stream;
};

// The sync walks this table from top to bottom. Trades and closed orders depend on the same
// permission, so a key without it skips both.
constexpr SectionInfo kSections[] = {
    {HistorySection::Ledger, "query-ledger", kSpotLedgers, "kraken:spot:ledger", "ledger", "time",
     "Kraken: movimenti", "movimenti", "ledger"},
    {HistorySection::Trades, "query-closed-trades", kSpotTradesHistory, "kraken:spot:trades", "trades", "time",
     "Kraken: eseguiti", "eseguiti", "trades"},
    {HistorySection::ClosedOrders, "query-closed-trades", kSpotClosedOrders, "kraken:spot:closed_orders", "closed",
     "closetm", "Kraken: ordini chiusi", "ordini chiusi", "closed_orders"},
};

// State of one sync. The references point to locals and arguments of KrakenSpotConnector::sync, so
// a run must not outlive that call. It is built by position there, so the order of the fields
// matters.
struct SpotRun {
  const net::NetClient& client;
  KrakenSpotSigner& signer;
  SyncSink& sink;
  const SyncRequest& request;
  const WallClock& clock;
  const KrakenKeyInfo& info;
  const KrakenPairTable& pairs;
  // Ends up as the history quality: Complete if still true, Partial otherwise. After sync has set
  // its starting value, later steps can just lower it.
  bool complete = true;
  std::vector<std::string> warnings;
  std::vector<std::string> streams;
  // These counters hold rows handed to the sink. Rows set aside as unreadable are not included.
  std::uint64_t executions = 0;
  std::uint64_t orders = 0;
  std::uint64_t ledger = 0;

  // Reports at once through the sink and keeps the text for the final statistics. The sink call
  // comes first because the text is moved away by the second.
  void warn(std::string text) {
    sink.warn(text);
    warnings.push_back(std::move(text));
  }

  std::string unavailable(std::string_view name, const ConnectorError& e) {
    return fmt::format("Kraken: {} non disponibili ({}).", name, e.text);
  }

  // A snapshot call refused for a missing permission becomes a warning.
  std::expected<std::optional<Value>, ConnectorError> optional_section(std::expected<Value, ConnectorError> r,
                                                                       std::string_view name) {
    // Three outcomes for the caller: a value, an empty optional when the permission was refused,
    // or an error that ends the sync. So callers test the outer result first and the inner
    // optional after it.
    if (r) return std::optional<Value>(std::move(*r));
    if (r.error().kind == ConnectorError::Kind::MissingPermission) {
      warn(unavailable(name, r.error()));
      return std::optional<Value>{};
    }
    return std::unexpected(std::move(r).error());
  }

  std::expected<void, ConnectorError> section(const SectionInfo& s);
};

// Reads one section page by page until the state says done. Returning without error does not by
// itself mean the whole section was read: a stop at an unexpected empty page also returns
// normally, with `complete` lowered.
std::expected<void, ConnectorError> SpotRun::section(const SectionInfo& s) {
  auto stored = sink.cursor(s.key);
  // With no stored cursor the state is read from null; the request's history start and its full
  // flag are passed along in either case.
  KrakenRunState state = kraken_run_state_read(stored ? &*stored : nullptr, request.history_start, request.full);
  std::uint64_t items_read = 0;
  bool restarted = false;
  EmptyPageRetry empty_retry(client);
  const std::function<void(std::string)> set_aside = [this](std::string text) { warn(std::move(text)); };
  while (true) {
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    // The paging state works in seconds, like the row times gathered below, so the clock's
    // milliseconds are divided by 1000.
    kraken_begin_pass(state, now_ms(clock) / 1000);
    QueryPairs params = kraken_run_params(state);
    for (auto& p : kraken_section_params(s.section)) params.push_back(std::move(p));
    auto result = kraken_private_post(client, signer, s.endpoint, params);
    if (!result) {
      // A stored position Kraken no longer accepts: the pass starts again
      // from its stored start, once.
      if (result.error().kind == ConnectorError::Kind::Provider && state.resumed && !restarted) {
        kraken_restart_pass(state);
        restarted = true;
        continue;
      }
      return std::unexpected(std::move(result).error());
    }
    // Newest row time on the page, in seconds, empty until a row has a readable one. Times 100,
    // 250 and 180 give 250: value_or(*t) lets the first time stand as its own maximum.
    std::optional<std::int64_t> page_max;
    std::uint64_t items = 0;
    std::vector<db::Execution> execs;
    std::vector<db::Order> ords;
    std::vector<db::LevelEvent> levels;
    std::vector<db::LedgerEntry> rows;
    if (const Value* m = result->find(s.member)) {
      if (const auto* o = m->as_object()) {
        for (const auto& item : *o) {
          // Counted before parsing, so rows set aside count as well. The advance below uses this
          // number, which is how an unreadable row cannot hold the paging in place.
          ++items;
          if (auto t = kraken_item_time_secs(item.value, s.time_member)) page_max = std::max(page_max.value_or(*t), *t);
          // An unreadable row is set aside with a warning; the page's other
          // rows are stored and the offset moves past it all the same.
          const std::string label = "id " + item.key;
          switch (s.section) {
            case HistorySection::Ledger: {
              KAVRO_TRY(auto r, keep_or_set_aside(parse_kraken_ledger_entry(item.key, item.value, pairs.assets),
                                                  s.label, label, set_aside));
              if (r) {
                for (auto& e : *r) rows.push_back(std::move(e));
              }
              break;
            }
            case HistorySection::Trades: {
              KAVRO_TRY(auto r, keep_or_set_aside(parse_kraken_trade(item.key, item.value, pairs), s.label, label,
                                                  set_aside));
              if (r) {
                execs.push_back(std::move(*r));
              } else {
                // A trade that was set aside is also reported to the sink with what can still be
                // read of it; the other two sections leave just the warning.
                sink.set_aside_fill(kraken_aside_trade(item.key, item.value, pairs, label));
              }
              break;
            }
            case HistorySection::ClosedOrders: {
              KAVRO_TRY(auto r, keep_or_set_aside(parse_kraken_order(item.key, item.value, pairs), s.label, label,
                                                  set_aside));
              if (r) {
                ords.push_back(std::move(r->order));
                // A closed order may come with a level event; both are kept apart because the sink
                // takes them through separate calls.
                if (r->level) levels.push_back(std::move(*r->level));
              }
              break;
            }
          }
        }
      }
    }
    // An empty page while `count` says more rows lie ahead is no end: the
    // same offset is asked again (bounded, with the client's back-off);
    // still empty, the pass stops where it stood, its cursor unmoved.
    const auto count = json_field_i64_opt(*result, "count");
    // With offset 50 and count 120 an empty page is suspicious; with offset 120 and count 120 it
    // is the normal end. The test for a positive count comes before the cast, since a negative
    // number would turn into a huge unsigned one.
    if (items == 0 && count && *count > 0 && state.ofs < static_cast<std::uint64_t>(*count)) {
      if (empty_retry.again()) continue;
      complete = false;
      warn(empty_page_warning(s.label, fmt::format("all'offset {} di {}", state.ofs, *count)));
      return {};
    }
    // The page was accepted, so the retry allowance starts afresh for the next offset.
    empty_retry.reset();
    items_read += items;
    // The sizes are added before the vectors are moved into the sink, as they can't be relied on
    // afterwards.
    executions += execs.size();
    orders += ords.size();
    ledger += rows.size();
    if (!execs.empty()) {
      if (auto r = sink.add_executions(std::move(execs)); !r) return r;
    }
    if (!ords.empty()) {
      if (auto r = sink.add_orders(std::move(ords)); !r) return r;
    }
    if (!levels.empty()) {
      if (auto r = sink.add_level_events(std::move(levels)); !r) return r;
    }
    if (!rows.empty()) {
      if (auto r = sink.add_ledger(std::move(rows)); !r) return r;
    }
    // The state moves on only after all rows of the page were taken by the sink. If a step above
    // fails, the stored cursor still points before this page and a later run reads it again.
    Value next = kraken_run_state_advance(state, page_max, items, count);
    if (auto r = sink.commit(std::pair{std::string(s.key), std::move(next)}); !r) return r;
    // Progress counts the rows read, set-aside ones included, and gives no total.
    sink.progress(std::string(s.label), items_read, std::nullopt);
    if (state.done) return {};
  }
}

}  // namespace

// ---- signer and requests --------------------------------------------------------

std::uint64_t KrakenSpotSigner::next_nonce() {
  const std::int64_t now = now_ms(clock_);
  const std::uint64_t t = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  std::uint64_t last = last_nonce_.load();
  std::uint64_t candidate = 0;
  do {
    candidate = std::max(t, last + 1);
  } while (!last_nonce_.compare_exchange_weak(last, candidate));
  return candidate;
}

// Builds the final body as nonce, optional otp, then the caller's pairs: pairs "ofs=50" become
// "nonce=N&ofs=50". The signature covers exactly this text and the same nonce, so any change to
// the body after signing would make Kraken refuse the request.
std::expected<void, net::NetError> KrakenSpotSigner::sign(net::OutgoingRequest& request) {
  const std::string nonce = std::to_string(next_nonce());
  std::string old = request.body.value_or("");
  std::string body = "nonce=" + nonce;
  if (otp_) body += "&otp=" + net::percent_encode(otp_->view());
  // Calls without parameters have an empty body; skipping it avoids a trailing "&".
  if (!old.empty()) body += "&" + old;
  std::string signature = kraken_api_sign(secret_.span(), request.path, nonce, body);
  // The local copy of the earlier body is cleared once its text has been joined into the new one.
  security::wipe(old.data(), old.size());
  request.body = std::move(body);
  request.headers.emplace_back("API-Key", api_key_);
  request.headers.emplace_back("API-Sign", std::move(signature));
  return {};
}

// Collects what the signer needs and decodes the secret once, so text that is not base64 is
// refused here, before a request is sent. The key and the secret are required, the otp is not.
std::expected<std::unique_ptr<KrakenSpotSigner>, ConnectorError> kraken_spot_credentials(const SyncRequest& request,
                                                                                        WallClock clock) {
  auto key = credential_field(request, "apiKey");
  if (!key) return std::unexpected(std::move(key).error());
  auto secret = credential_field(request, "apiSecret");
  if (!secret) return std::unexpected(std::move(secret).error());
  std::optional<security::SecretString> otp;
  if (request.credentials) {
    // An empty otp is treated as absent; otherwise sign would add an empty "otp=" to each body.
    if (const auto* o = request.credentials->get("otp"); o != nullptr && !o->empty()) otp = *o;
  }
  auto decoded = decode_secret(*secret);
  if (!decoded) return std::unexpected(ConnectorError::invalid_credentials("secret non in formato base64"));
  return std::make_unique<KrakenSpotSigner>(std::string(*key), std::move(*decoded), std::move(otp), std::move(clock));
}

// The null signer means the request goes out without key, nonce or signature.
std::expected<Value, ConnectorError> kraken_public_get(const net::NetClient& client, std::size_t position,
                                                       const QueryPairs& pairs) {
  net::NetRequest r = net::net_request(spot_endpoint(position));
  for (const auto& [k, v] : pairs) r.query.emplace_back(k, v);
  return finish(net::send_json(client, std::move(r), nullptr));
}

// The pairs become a form body, without a nonce. The signer adds it on sending, so callers must
// not pass one themselves.
std::expected<Value, ConnectorError> kraken_private_post(const net::NetClient& client, KrakenSpotSigner& signer,
                                                         std::size_t position, const QueryPairs& pairs) {
  net::NetRequest r = net::net_request(spot_endpoint(position));
  r.body = net::encode_query_pairs(pairs);
  r.content_type = "application/x-www-form-urlencoded";
  return finish(net::send_json(client, std::move(r), &signer));
}

// Both check and sync call this before any other account request, so a refused key stops there and
// no history or balance is asked for.
std::expected<KrakenKeyInfo, ConnectorError> kraken_spot_key_check(const net::NetClient& client,
                                                                   KrakenSpotSigner& signer) {
  auto result = kraken_private_post(client, signer, kSpotGetApiKeyInfo, {});
  if (!result) return std::unexpected(std::move(result).error());
  KrakenKeyInfo info = parse_kraken_key_info(*result);
  if (auto refused = kraken_dispositive_refusal(info)) return std::unexpected(std::move(*refused));
  return info;
}

// ---- candles ------------------------------------------------------------------------

std::optional<int> kraken_ohlc_interval(Timeframe timeframe) {
  switch (timeframe) {
    case Timeframe::M1: return 1;
    case Timeframe::M5: return 5;
    case Timeframe::M15: return 15;
    case Timeframe::M30: return 30;
    case Timeframe::H1: return 60;
    case Timeframe::H4: return 240;
    case Timeframe::D1: return 1440;
    case Timeframe::W1: return 10080;
    default: return std::nullopt;
  }
}

std::expected<std::vector<Candle>, ConnectorError> kraken_spot_fetch_candles(const net::NetClient& client,
                                                                             const core::Instrument& instrument,
                                                                             Timeframe timeframe, std::int64_t from,
                                                                             std::int64_t to, std::uint32_t limit) {
  auto interval = kraken_ohlc_interval(timeframe);
  if (!interval) {
    return std::unexpected(
        ConnectorError::unsupported(fmt::format("intervallo {} non offerto da Kraken", core::as_str(timeframe))));
  }
  // Milliseconds become seconds, less one: a `from` of 60000 gives 59, so a candle opening exactly
  // at `from` lies after `since`. The max stops a `from` near zero from giving -1.
  const std::int64_t since = std::max<std::int64_t>(0, from / 1000 - 1);
  auto result = kraken_public_get(client, kSpotOhlc,
                                  {{"pair", instrument.symbol},
                                   {"interval", std::to_string(*interval)},
                                   {"since", std::to_string(since)}});
  if (!result) return std::unexpected(std::move(result).error());
  // The request carries neither `to` nor `limit`, so both are left to the parser together with
  // `from`.
  return parse_kraken_ohlc(*result, instrument.symbol, from, to, limit);
}

// ---- the connector ----------------------------------------------------------------------

KrakenSpotConnector::KrakenSpotConnector(net::NetClient client, WallClock clock)
    : client_(std::move(client)), clock_(std::move(clock)) {}

// The lookup result is dereferenced directly, so this id has to be present in the connector
// catalogue.
const ProviderDescriptor& KrakenSpotConnector::descriptor() const { return *connector_descriptor("kraken-spot-api"); }

// Margin instruments are served by the same candles as spot ones, since the fetch asks by symbol
// alone.
bool KrakenSpotConnector::supports(core::ProviderId provider, const core::Instrument& instrument) const {
  return provider == core::ProviderId::Kraken &&
         (instrument.market == core::MarketType::Spot || instrument.market == core::MarketType::Margin);
}

std::span<const Timeframe> KrakenSpotConnector::timeframes() const { return kSpotTimeframes; }

std::expected<std::vector<Candle>, ConnectorError> KrakenSpotConnector::fetch(const core::Instrument& instrument,
                                                                              Timeframe timeframe, std::int64_t from,
                                                                              std::int64_t to,
                                                                              std::uint32_t limit) const {
  return kraken_spot_fetch_candles(client_, instrument, timeframe, from, to, limit);
}

// Verifies credentials without storing anything: builds the signer, measures the clock difference
// with a public call, then lets Kraken describe the key. Reaching the end means the key was
// accepted, hence `ok` is set without a further test.
std::expected<CredentialCheck, ConnectorError> KrakenSpotConnector::check(const SyncRequest& request) {
  auto signer = kraken_spot_credentials(request, clock_);
  if (!signer) return std::unexpected(std::move(signer).error());
  const std::int64_t t0 = now_ms(clock_);
  auto time = kraken_public_get(client_, kSpotTime, {});
  if (!time) return std::unexpected(std::move(time).error());
  const std::int64_t t1 = now_ms(clock_);
  std::optional<std::int64_t> unixtime;
  // Signed and unsigned numbers are accepted; any other kind leaves the value empty and the check
  // fails below. The unsigned bound is tested before the cast, which could otherwise change the
  // value.
  if (const Value* u = time->find("unixtime")) {
    if (const auto* n = u->as_number()) {
      if (n->kind == core::json::NumberKind::Signed) unixtime = n->i;
      if (n->kind == core::json::NumberKind::Unsigned &&
          n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) {
        unixtime = static_cast<std::int64_t>(n->u);
      }
    }
  }
  // Largest number of seconds that can still be multiplied by 1000 in 64 bits, as the skew formula
  // does.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (!unixtime || *unixtime < -kLimit || *unixtime > kLimit) {
    return std::unexpected(ConnectorError::unexpected_response("Time senza 'unixtime'"));
  }
  // Compares Kraken's time with the midpoint of the call. Kraken at 1700 s, t0 1692900 and t1
  // 1693100 give 1700000 - 1692900 - 100 = 7000 ms: positive means Kraken's clock is ahead.
  const std::int64_t skew = *unixtime * 1000 - t0 - (t1 - t0) / 2;
  auto info = kraken_spot_key_check(client_, **signer);
  if (!info) return std::unexpected(std::move(info).error());
  CredentialCheck c;
  c.ok = true;
  c.permissions = kraken_key_permissions(*info);
  c.base_currency = "USD";
  c.markets = {core::MarketType::Spot, core::MarketType::Margin};
  c.warnings = kraken_history_warnings(*info);
  // Exactly 5000 ms either way gives no warning. The text shows whole seconds, so 7900 ms reads as
  // 7.
  if (skew > 5000 || skew < -5000) {
    c.warnings.push_back(fmt::format(
        "L'orologio del PC differisce di {} s da quello di Kraken: sincronizza {}.", skew / 1000,
        platform::text(platform::kSystemTime)));
  }
  c.clock_skew_ms = skew;
  return c;
}

// Runs the whole import in order: key, assets and pairs, history sections, snapshots, closing
// mark. Cancellation is looked at between requests, and what the sink has already received by then
// is not withdrawn here.
std::expected<SyncStats, ConnectorError> KrakenSpotConnector::sync(const SyncRequest& request, SyncSink& sink) {
  // The client's counter keeps running across calls, so the statistics report the difference from
  // this starting value.
  const std::uint64_t requests_before = client_.stats->requests.load();
  auto signer = kraken_spot_credentials(request, clock_);
  if (!signer) return std::unexpected(std::move(signer).error());
  auto info = kraken_spot_key_check(client_, **signer);
  if (!info) return std::unexpected(std::move(info).error());
  std::vector<std::string> key_warnings = kraken_history_warnings(*info);
  for (const auto& w : key_warnings) sink.warn(w);
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());

  auto assets = kraken_public_get(client_, kSpotAssets, {});
  if (!assets) return std::unexpected(std::move(assets).error());
  // This second listing is optional: if it fails, the map is built from the first one alone and
  // the sync goes on.
  auto versioned = kraken_public_get(client_, kSpotAssets, {{"assetVersion", "1"}});
  KrakenAssetMap asset_map = kraken_asset_map(*assets, versioned ? &*versioned : nullptr);
  auto pair_listing = kraken_public_get(client_, kSpotAssetPairs, {});
  if (!pair_listing) return std::unexpected(std::move(pair_listing).error());
  // The table takes over the asset map, which is why the parsers for ledger and balances read it
  // as pairs.assets.
  const KrakenPairTable pairs = kraken_pair_table(*pair_listing, std::move(asset_map));
  // Instruments reach the sink before the executions and orders that refer to them.
  if (auto r = sink.add_instruments(kraken_instruments(pairs)); !r) return std::unexpected(std::move(r).error());

  SpotRun run{client_, **signer, sink, request, clock_, *info, pairs, true, {}, {}, 0, 0, 0};
  // These warnings already went to the sink above; moving them in directly avoids the second
  // report that warn would make.
  run.warnings = std::move(key_warnings);
  // A key restricted to a time window cannot show the whole history, so the result is Partial from
  // the outset.
  run.complete = !info->query_from && !info->query_to;

  for (const auto& s : kSections) {
    if (!info->has(s.permission)) {
      run.complete = false;
      continue;
    }
    // A permission refused here, although the key listed it, costs just this section. Any other
    // error ends the sync, while pages committed so far keep their cursors.
    auto r = run.section(s);
    if (r) {
      run.streams.emplace_back(s.stream);
    } else if (r.error().kind == ConnectorError::Kind::MissingPermission) {
      run.warn(run.unavailable(s.name, r.error()));
      run.complete = false;
    } else {
      return std::unexpected(std::move(r).error());
    }
  }

  // Taken once, after the history, so positions, balances, equity and the closing mark all carry
  // the same time.
  const std::int64_t end_time = now_ms(clock_);
  if (info->has("query-open-trades")) {
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    auto open = run.optional_section(kraken_private_post(client_, **signer, kSpotOpenOrders, {}), "ordini aperti");
    if (!open) return std::unexpected(std::move(open).error());
    if (*open) {
      std::vector<db::Order> ords;
      std::vector<db::LevelEvent> levels;
      if (const Value* m = (*open)->find("open")) {
        if (const auto* o = m->as_object()) {
          for (const auto& item : *o) {
            auto rec = parse_kraken_order(item.key, item.value, pairs);
            // Unlike the history sections, which set such a row aside, an open order that can't be
            // read ends the sync with its error.
            if (!rec) return std::unexpected(std::move(rec).error());
            ords.push_back(std::move(rec->order));
            if (rec->level) levels.push_back(std::move(*rec->level));
          }
        }
      }
      run.orders += ords.size();
      if (auto r = sink.add_orders(std::move(ords)); !r) return std::unexpected(std::move(r).error());
      if (auto r = sink.add_level_events(std::move(levels)); !r) return std::unexpected(std::move(r).error());
    }
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    auto positions = run.optional_section(
        kraken_private_post(client_, **signer, kSpotOpenPositions, {{"docalcs", "true"}}), "posizioni a margine");
    if (!positions) return std::unexpected(std::move(positions).error());
    // When the call was refused, set_positions is skipped; it is not given an empty list, which
    // would claim that no position is open.
    if (*positions) {
      auto list = parse_kraken_open_positions(**positions, pairs, end_time);
      if (!list) return std::unexpected(std::move(list).error());
      if (auto r = sink.set_positions("spot", std::move(*list)); !r) return std::unexpected(std::move(r).error());
    }
  } else {
    run.complete = false;
  }
  if (info->has("query-funds")) {
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    auto balances = run.optional_section(kraken_private_post(client_, **signer, kSpotBalanceEx, {}), "saldi");
    if (!balances) return std::unexpected(std::move(balances).error());
    if (*balances) {
      auto rows = parse_kraken_balances(**balances, pairs.assets, end_time);
      if (!rows) return std::unexpected(std::move(rows).error());
      if (auto r = sink.add_balances(std::move(*rows)); !r) return std::unexpected(std::move(r).error());
    }
    // Equity is asked for in Kraken's own code ZUSD and recorded as "USD", the same base currency
    // that check reports.
    auto equity = run.optional_section(
        kraken_private_post(client_, **signer, kSpotTradeBalance, {{"asset", "ZUSD"}}), "equity");
    if (!equity) return std::unexpected(std::move(equity).error());
    if (*equity) {
      auto snap = parse_kraken_trade_balance(**equity, "USD", end_time);
      if (!snap) return std::unexpected(std::move(snap).error());
      if (auto r = sink.add_equity(std::move(*snap)); !r) return std::unexpected(std::move(r).error());
    }
  } else {
    run.complete = false;
  }
  // Written last, so a sync that ended early with an error or a cancellation leaves the previous
  // mark in place.
  if (auto r = sink.commit(std::pair{std::string("kraken:spot:last_sync"), Value::integer(end_time)}); !r) {
    return std::unexpected(std::move(r).error());
  }
  SyncStats stats;
  stats.executions = run.executions;
  stats.orders = run.orders;
  stats.ledger = run.ledger;
  stats.requests = client_.stats->requests.load() - requests_before;
  stats.streams = std::move(run.streams);
  stats.warnings = std::move(run.warnings);
  stats.history_quality = run.complete ? core::DataQuality::Complete : core::DataQuality::Partial;
  return stats;
}

}  // namespace kavro::connectors::kraken
