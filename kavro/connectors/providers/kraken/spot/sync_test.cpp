// The Kraken spot connector end to end against the loopback stand-in:
// signing, the check, the history sync and its paging state, permissions,
// the read-only policy and the candles.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/providers/kraken/spot/connector.hpp"
#include "kavro/connectors/providers/kraken/testing/kraken_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::connectors::kraken {
namespace {

using testing::KrakenSpotAccount;
using testing::KrakenSpotFake;
using K = ConnectorError::Kind;

// Milliseconds since the epoch. Cursors and Ledgers bounds are in whole seconds, so this appears
// in the tests below as 1700000000.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
// returning void. If loading fails, the test is marked failed and goes on with a default account.
KrakenSpotAccount fixture() {
  auto a = testing::load_spot_account(std::filesystem::path(KAVRO_SOURCE_DIR) / "testdata/kraken/spot");
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
  return a ? *a : KrakenSpotAccount{};
}

// The parse result is dereferenced unchecked, so the text must be valid JSON. Callers pass
// literals written in the tests.
Value J(std::string_view text) { return *core::json::parse(text); }

// Printed text lets a whole cursor be compared in one assertion, including nulls and the absence
// of extra fields.
std::string P(const Value& v) {
  std::string out;
  core::json::print(out, v);
  return out;
}

// Takes the credentials from the same account the fake is built from, so both sides agree on key,
// secret and one-time password. The otp entry is left out entirely when the account has none.
SyncRequest request_for(const KrakenSpotAccount& a) {
  SyncRequest r;
  security::CredentialMap m;
  m.set("apiKey", a.api_key);
  m.set("apiSecret", a.api_secret);
  if (a.otp) m.set("otp", *a.otp);
  r.credentials = std::move(m);
  return r;
}

// Ties one account, one fake server and a controlled clock together. Members are initialised in
// declaration order, so account is copied from the parameter before fake takes it by move;
// swapping the two declarations would leave account with moved-from data.
struct Harness {
  explicit Harness(KrakenSpotAccount a) : account(a), fake(std::move(a)) {}
  // Can be called more than once per harness. The clock lambda holds its own share of tick, so a
  // later connector goes on from the last reading instead of starting at now again, and the lambda
  // depends on nothing local to this call.
  std::unique_ptr<Connector> connector(std::int64_t now = kNow) {
    ConnectorOptions o;
    o.base_url = fake.base_url();
    // Each reading a millisecond later, as a real clock would move.
    o.clock = [now, t = tick] { return now + (*t)++; };
    return make_kraken_spot_connector(o);
  }
  // Returns the requests for one path in the order the fake recorded them. The results are read
  // through their raw pointer after this returns, so the recorded list is kept in a member.
  // Another call replaces that list: finish with earlier results first.
  std::vector<connectors::testing::FakeRequest> calls(std::string_view path) {
    recorded = fake.requests();
    std::vector<connectors::testing::FakeRequest> out;
    for (const auto& r : recorded) {
      auto f = connectors::testing::split_request(r);
      if (f.path == path) out.push_back(std::move(f));
    }
    return out;
  }
  KrakenSpotAccount account;
  KrakenSpotFake fake;
  // Counts clock readings across all connectors of this harness. It is added to now as
  // milliseconds, so the first reading is exactly now and the second now + 1.
  std::shared_ptr<std::int64_t> tick = std::make_shared<std::int64_t>(0);
  std::vector<net::testing::RecordedRequest> recorded;
};

// Sorted by key, and a repeated key keeps its last value, so this cannot show the order of pairs;
// tests that need the order use parse_form directly. Indexing the result with an absent key yields
// an empty string, which is why absence is tested with contains.
std::map<std::string, std::string> form_of(const net::testing::RecordedRequest& r) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : connectors::testing::parse_form(r.body)) out[k] = v;
  return out;
}

}  // namespace

// The recording sink, keeping the snapshots too.
class KrakenSink : public test::RecordingSink {
 public:
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::map<std::string, std::vector<db::OpenPosition>> positions;
  std::vector<std::pair<std::string, std::uint64_t>> progress_reports;

  // The rows are copied before they are moved on to the base sink, which still records the call
  // and decides the result. The other forwarding overrides follow the same order; reversing it
  // would store moved-from rows.
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    orders.insert(orders.end(), rows.begin(), rows.end());
    return RecordingSink::add_orders(std::move(rows));
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    levels.insert(levels.end(), rows.begin(), rows.end());
    return RecordingSink::add_level_events(std::move(rows));
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    balances.insert(balances.end(), rows.begin(), rows.end());
    return RecordingSink::add_balances(std::move(rows));
  }
  // Replaces what the stream held, unlike the overrides above, which append: positions are a
  // current state, not a history. The stream name is used as the key before it is moved.
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    positions[stream] = rows;
    return RecordingSink::set_positions(std::move(stream), std::move(rows));
  }
  // Does not forward to the base method, so it adds its own entry to calls and returns result()
  // itself. Tests rely on that entry to check that equity comes last.
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot s) override {
    calls.push_back("equity");
    equity.push_back(std::move(s));
    return result();
  }
  // Keeps the stage and the count done; the total is dropped.
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t>) override {
    progress_reports.emplace_back(std::move(stage), done);
  }
};

namespace {

// Cancels once the sink has seen `after` commits.
class CancellingSink : public KrakenSink {
 public:
  explicit CancellingSink(std::size_t after) : after_(after) {}
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, Value>> c) override {
    ++commits_;
    return KrakenSink::commit(std::move(c));
  }
  bool is_cancelled() override { return commits_ >= after_; }

 private:
  std::size_t after_;
  std::size_t commits_ = 0;
};

// Each nonce is the larger of the clock and the last nonce plus one. The readings 1000, 1000, 900
// and 5000 therefore give 1000, 1001, 1002 and 5000: a stalled or backward clock never repeats a
// value, and the nonce rejoins the clock once that is ahead.
TEST(KrakenSpotSigner, NoncesRiseAndBodiesStartWithTheNonce) {
  auto secret = decode_secret("QUJD");
  std::int64_t now = 1000;
  // The clock lambda captures now by reference, so the assignments below move the signer's time.
  // The trailing space in the key is deliberate input: it must reach the API-Key header unchanged.
  KrakenSpotSigner s("key ", std::move(*secret), security::SecretString("a b/1"), [&] { return now; });
  EXPECT_EQ(s.next_nonce(), 1000u);
  EXPECT_EQ(s.next_nonce(), 1001u);  // same millisecond
  now = 900;                          // clock behind the last nonce
  EXPECT_EQ(s.next_nonce(), 1002u);
  now = 5000;
  net::OutgoingRequest r;
  r.path = "/0/private/TradeBalance";
  r.body = "asset=ZUSD";
  ASSERT_TRUE(s.sign(r));
  // The caller's pairs come last, after the nonce and the optional otp. The otp is
  // percent-encoded, with a space as %20 rather than a plus sign.
  EXPECT_EQ(*r.body, "nonce=5000&otp=a%20b%2F1&asset=ZUSD");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"API-Key", "key "}));
  EXPECT_EQ(r.headers[1].first, "API-Sign");
  // The signature must cover the final body, nonce and otp included, so it is recomputed from
  // *r.body after signing. The secret is decoded afresh because the first copy was moved into the
  // signer.
  EXPECT_EQ(r.headers[1].second, kraken_api_sign(decode_secret("QUJD")->span(), r.path, "5000", *r.body));

  // A negative clock reading must not wrap into a huge unsigned nonce, which later ones would have
  // to exceed. The first nonce is then 1, and a request without a body gets the nonce alone, with
  // no trailing ampersand.
  KrakenSpotSigner plain("k", *decode_secret("QUJD"), std::nullopt, [] { return -5; });
  net::OutgoingRequest empty;
  empty.path = "/0/private/Ledgers";
  ASSERT_TRUE(plain.sign(empty));
  EXPECT_EQ(*empty.body, "nonce=1");
}

// Covers a missing key, an empty secret that counts as missing, and a secret of three characters
// that is not complete base64. The first two are configuration errors, the last invalid
// credentials; sync and check give the same text.
TEST(KrakenSpotSigner, CredentialsAreCheckedBeforeAnyRequest) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> creds;
    K kind;
    std::string_view text;
  };
  for (const Row& r : {Row{{{"apiSecret", "QUJD"}}, K::Config, "credenziale 'apiKey' mancante"},
                       Row{{{"apiKey", "k"}, {"apiSecret", ""}}, K::Config, "credenziale 'apiSecret' mancante"},
                       Row{{{"apiKey", "k"}, {"apiSecret", "QUJ"}}, K::InvalidCredentials, "secret non in formato base64"}}) {
    Harness h(fixture());
    SyncRequest req;
    security::CredentialMap m;
    for (const auto& [k, v] : r.creds) m.set(k, v);
    req.credentials = std::move(m);
    KrakenSink sink;
    auto s = h.connector()->sync(req, sink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, r.kind);
    EXPECT_EQ(s.error().text, r.text);
    auto c = h.connector()->check(req);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text, r.text);
    // Checked after both sync and check, so neither may contact the server before the credentials
    // have been validated.
    EXPECT_TRUE(h.fake.requests().empty());
  }
  // A secret with a leading space and a trailing line break decodes as if trimmed.
  auto a = fixture();
  Harness h(a);
  auto req = request_for(a);
  req.credentials->set("apiSecret", " " + a.api_secret + "\n");
  EXPECT_TRUE(h.connector()->check(req));
}

// The skew is Kraken's time minus the PC's, so its sign is opposite to pc_offset_ms. A difference
// of exactly 5000 ms either way is tolerated and 5001 warns. The text shows whole seconds cut
// toward zero: a PC 7400 ms ahead reads as -7 s.
TEST(KrakenSpotCheck, ClockSkewAndPermissions) {
  struct Row {
    std::int64_t pc_offset_ms;  // PC clock minus Kraken's
    std::optional<std::string> warning;
  };
  for (const Row& r : {Row{0, std::nullopt}, Row{-5000, std::nullopt}, Row{5000, std::nullopt},
                       Row{-5001, "L'orologio del PC differisce di 5 s da quello di Kraken: sincronizza l'ora del sistema."},
                       Row{7400, "L'orologio del PC differisce di -7 s da quello di Kraken: sincronizza l'ora del sistema."}}) {
    auto a = fixture();
    Harness h(a);
    // The clock moves one millisecond between the two readings around the time request. Half of
    // that is zero in integer division, so the expected skew is the exact negated offset.
    auto c = h.connector(a.unixtime * 1000 + r.pc_offset_ms)->check(request_for(a));
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_TRUE(c->ok);
    EXPECT_EQ(c->clock_skew_ms, -r.pc_offset_ms);
    EXPECT_EQ(c->base_currency, "USD");
    EXPECT_EQ(c->markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Margin}));
    EXPECT_EQ(c->warnings.empty(), !r.warning.has_value());
    if (r.warning) {
      EXPECT_EQ(c->warnings.back(), *r.warning);
    }
    ASSERT_TRUE(c->permissions);
    // An explicit false means the key is known not to trade, whereas the empty can_transfer on the
    // next line means the question is left unanswered. The two must not be merged.
    EXPECT_EQ(c->permissions->can_trade, false);
    EXPECT_EQ(c->permissions->can_transfer, std::nullopt);
  }
}

TEST(KrakenSpotCheck, SkewIsMeasuredAgainstTheMiddleOfTheTimeRequest) {
  auto a = fixture();
  Harness h(a);
  ConnectorOptions o;
  o.base_url = h.fake.base_url();
  // t0, then t1 two seconds later, then the signer's nonces.
  auto calls = std::make_shared<std::int64_t>(0);
  const std::int64_t t0 = a.unixtime * 1000 - 3000;
  // Only the first reading returns t0; every later one returns t0 + 2000. The request thus runs
  // from 3000 to 1000 ms before Kraken's time, its middle is 2000 ms before, and the skew is 2000.
  // Using either end alone would give 3000 or 1000.
  o.clock = [calls, t0] { return t0 + ((*calls)++ == 0 ? 0 : 2000); };
  auto c = make_kraken_spot_connector(o)->check(request_for(a));
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->clock_skew_ms, 2000);  // 3000 minus half the request
  EXPECT_TRUE(c->warnings.empty());
  // The time must be a JSON integer that fits the signed range. A float, a string, a missing field
  // and the largest unsigned 64-bit value are all refused with the same message.
  for (std::string_view t : {R"({"unixtime":1.7e9})", R"({"unixtime":"1700000000"})", R"({"rfc1123":"x"})",
                             R"({"unixtime":18446744073709551615})"}) {
    auto b = fixture();
    b.time_result = J(t);
    Harness bad(b);
    auto e = bad.connector()->check(request_for(b));
    ASSERT_FALSE(e) << t;
    EXPECT_EQ(e.error().text, "Time senza 'unixtime'");
    EXPECT_EQ(bad.fake.requests().size(), 1u);  // no key request after it
  }
}

TEST(KrakenSpotCheck, DispositiveKeysRefusedBeforeAnyHistoryRead) {
  auto a = fixture();
  // One harmless permission is mixed with two that can act on the account. The error must name
  // just those two, using the labels of Kraken's settings page rather than the API names.
  a.key_info = J(R"({"permissions":["query-ledger","close-trades","add-funds"]})");
  Harness h(a);
  auto c = h.connector()->check(request_for(a));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, K::NotReadOnly);
  EXPECT_EQ(c.error().text,
            "la chiave Kraken può eseguire operazioni dispositive. Rimuovi questi permessi in Kraken Pro → "
            "Impostazioni → API: Funds \u2013 Deposit, Orders and trades \u2013 Cancel & close orders.");
  KrakenSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, K::NotReadOnly);
  EXPECT_TRUE(sink.calls.empty());
  std::vector<std::string> paths;
  for (const auto& r : h.fake.requests()) paths.push_back(connectors::testing::split_request(r).path);
  // The first two paths come from check and the last from sync, which asks for the key's
  // permissions first and does not query the time. No history path may appear after a refusal.
  EXPECT_EQ(paths, (std::vector<std::string>{"/0/public/Time", "/0/private/GetApiKeyInfo", "/0/private/GetApiKeyInfo"}));
}

TEST(KrakenSpotSync, WholeHistoryThroughOffsetPagesAndTheNextRunsOverlap) {
  auto a = fixture();
  Harness h(a);
  KrakenSink sink;
  auto stats = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(stats->ledger, 100u);  // 120 entries; trades give none, rollovers one, the rest one each
  EXPECT_EQ(stats->executions, 60u);
  EXPECT_EQ(stats->orders, 56u);
  // Seven requests as in the ledger-only run further down, two pages each of trades and closed
  // orders, then one each for open orders, open positions, balances and trade balance.
  EXPECT_EQ(stats->requests, 15u);
  EXPECT_EQ(stats->streams, (std::vector<std::string>{"ledger", "trades", "closed_orders"}));
  EXPECT_EQ(stats->history_quality, core::DataQuality::Complete);
  EXPECT_TRUE(stats->warnings.empty());
  EXPECT_EQ(sink.ledger.size(), 100u);
  EXPECT_EQ(sink.executions.size(), 60u);
  std::set<std::string> ids;
  // Distinct ids equal to the row count show that no entry was delivered twice across the page
  // boundaries.
  for (const auto& e : sink.ledger) ids.insert(e.external_id);
  EXPECT_EQ(ids.size(), 100u);
  // The order of sink calls is part of the contract: instruments come before any rows, and the
  // balance and equity snapshots close the run.
  EXPECT_EQ(sink.calls.front(), "instruments:3");
  EXPECT_EQ(sink.calls.back(), "equity");
  EXPECT_EQ(sink.calls[sink.calls.size() - 2], "balances:2");
  ASSERT_EQ(sink.equity.size(), 1u);
  EXPECT_EQ(sink.equity[0].currency, "USD");
  EXPECT_EQ(sink.positions.at("spot").size(), 1u);
  EXPECT_EQ(sink.levels.size(), 28u + 1u);  // closed stop-loss and take-profit-limit orders, and the open stop

  // The 120 entries take offsets 0, 50 and 100. All pages share one end bound, fixed when the pass
  // begins, so that offsets keep counting over the same set of rows. With no watermark yet, no
  // start is sent.
  auto ledgers = h.calls("/0/private/Ledgers");
  ASSERT_EQ(ledgers.size(), 3u);
  const std::string end = std::to_string(kNow / 1000);
  for (std::size_t i = 0; i < 3; ++i) {
    auto f = form_of(*ledgers[i].raw);
    EXPECT_EQ(f["ofs"], std::to_string(i * 50));
    EXPECT_EQ(f["end"], end);
    EXPECT_FALSE(f.contains("start"));
    EXPECT_FALSE(f.contains("with_cursor"));
  }
  auto closed = h.calls("/0/private/ClosedOrders");
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(form_of(*closed[0].raw)["closetime"], "close");
  EXPECT_FALSE(form_of(*h.calls("/0/private/TradesHistory")[0].raw).contains("limit"));
  EXPECT_EQ(form_of(*h.calls("/0/private/TradeBalance")[0].raw)["asset"], "ZUSD");
  EXPECT_EQ(form_of(*h.calls("/0/private/OpenPositions")[0].raw)["docalcs"], "true");

  // Every signed request verifies on its own, nonces rising.
  auto secret = decode_secret(a.api_secret);
  std::uint64_t last = 0;
  // Walks the list left by the last calls() above, which holds the requests to every path. GET
  // requests are unsigned and skipped. One nonce sequence spans all private paths, so the
  // comparison must not restart for each path.
  for (const auto& r : h.recorded) {
    if (r.method != "POST") continue;
    const auto path = connectors::testing::split_request(r).path;
    ASSERT_TRUE(r.body.starts_with("nonce="));
    // Skips the six characters of the prefix and stops at the first ampersand, or at the end of
    // the body when the nonce is the only pair.
    const std::string nonce = r.body.substr(6, r.body.find('&') == std::string::npos ? std::string::npos : r.body.find('&') - 6);
    EXPECT_GT(std::stoull(nonce), last);
    last = std::stoull(nonce);
    ASSERT_NE(r.header("API-Sign"), nullptr);
    EXPECT_EQ(*r.header("API-Sign"), kraken_api_sign(secret->span(), path, nonce, r.body)) << path;
    EXPECT_EQ(*r.header("Content-Type"), "application/x-www-form-urlencoded");
  }

  // When a pass completes, run becomes null and the watermark moves to the newest entry seen.
  // Entries are an hour apart, so the last of 120 lies at 1699000000 + 119 * 3600 = 1699428400.
  EXPECT_EQ(P(sink.cursors.at("kraken:spot:ledger")),
            R"({"run":null,"watermark":)" + std::to_string(1699000000 + 119 * 3600) + "}");
  const auto* last_sync = sink.cursors.at("kraken:spot:last_sync").as_number();
  ASSERT_NE(last_sync, nullptr);
  EXPECT_GE(last_sync->u, static_cast<std::uint64_t>(kNow));
  // The equity snapshot and the last_sync cursor must carry the same clock reading. The clock
  // moves on every reading, so taking it twice would make them differ.
  EXPECT_EQ(sink.equity[0].time, static_cast<std::int64_t>(last_sync->u));
  EXPECT_EQ(sink.progress_reports.back(), (std::pair<std::string, std::uint64_t>{"Kraken: ordini chiusi", 55}));

  // The next run starts a minute before the watermark.
  Harness again(a);
  // Reuses the sink, and with it the cursors of the first run, against a new server whose clock is
  // an hour later.
  auto second = again.connector(kNow + 3'600'000)->sync(request_for(a), sink);
  ASSERT_TRUE(second);
  auto next = again.calls("/0/private/Ledgers");
  ASSERT_EQ(next.size(), 1u);
  auto f = form_of(*next[0].raw);
  // The start is 1699428400 - 60 = 1699428340. The overlap catches entries booked close to the
  // watermark, at the price of reading the newest one again, so rows repeated between runs are
  // normal.
  EXPECT_EQ(f["start"], std::to_string(1699000000 + 119 * 3600 - 60));
  EXPECT_EQ(f["end"], std::to_string(kNow / 1000 + 3600));
  EXPECT_EQ(f["ofs"], "0");
  EXPECT_EQ(second->ledger, 1u);  // the newest entry, read again
}

TEST(KrakenSpotSync, AStoppedPassResumesAtItsOffsetWithTheSameEnd) {
  auto a = fixture();
  Harness h(a);
  CancellingSink sink(2);  // stop after the second ledger page
  auto first = h.connector()->sync(request_for(a), sink);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, K::Cancelled);
  // The run cursor holds the next offset and the fixed end as "offset:end". The watermark stays
  // null although max_seen is known: moving it before the pass completes would make later runs
  // skip the older, unread rows.
  EXPECT_EQ(P(sink.cursors.at("kraken:spot:ledger")),
            R"({"run":{"cursor":"100:1700000000","max_seen":1699428400,"start":null},"watermark":null})");
  // last_sync belongs to a finished run, so a cancelled one must leave it unset.
  EXPECT_FALSE(sink.cursors.contains("kraken:spot:last_sync"));
  const auto before = sink.ledger.size();

  KrakenSink resumed;
  resumed.cursors = sink.cursors;
  Harness h2(a);
  // Ten minutes have passed, so a fresh pass would end at 1700000600. The resumed one must keep
  // 1700000000, because offset 100 is only meaningful against the set of rows it was counted in.
  auto second = h2.connector(kNow + 600'000)->sync(request_for(a), resumed);
  ASSERT_TRUE(second) << second.error().display();
  auto ledgers = h2.calls("/0/private/Ledgers");
  ASSERT_EQ(ledgers.size(), 1u);
  auto f = form_of(*ledgers[0].raw);
  EXPECT_EQ(f["ofs"], "100");
  EXPECT_EQ(f["end"], "1700000000");
  EXPECT_EQ(before + resumed.ledger.size(), 100u);  // nothing lost, nothing claimed twice
  EXPECT_EQ(P(resumed.cursors.at("kraken:spot:ledger")), R"({"run":null,"watermark":1699428400})");
}

TEST(KrakenSpotSync, AnEmptyPageWhileCountSaysMoreIsNoEnd) {
  struct Case {
    std::size_t empty_times;
    bool completes;
  };
  for (const Case c : {Case{2, true}, Case{50, false}}) {
    SCOPED_TRACE(c.empty_times);
    auto a = fixture();
    // The fake answers offset 50 with an empty page this many times while still reporting a count
    // of 120. Treating that as the end would set the watermark over 70 unread rows.
    a.empty_pages["/0/private/Ledgers"] = {50, c.empty_times};
    Harness h(a);
    KrakenSink sink;
    auto r = h.connector()->sync(request_for(a), sink);
    ASSERT_TRUE(r) << r.error().display();
    const auto asked = h.calls("/0/private/Ledgers");
    std::size_t at_50 = 0;
    for (const auto& q : asked) at_50 += form_of(*q.raw)["ofs"] == "50";
    if (c.completes) {
      // Asked again after the back-off: every row read, the pass complete.
      EXPECT_EQ(at_50, 3u);
      EXPECT_EQ(sink.ledger.size(), 100u);
      EXPECT_EQ(P(sink.cursors.at("kraken:spot:ledger")), R"({"run":null,"watermark":1699428400})");
      EXPECT_EQ(r->history_quality, core::DataQuality::Complete);
    } else {
      // Bounded: three more tries, then the pass stops where it stood.
      EXPECT_EQ(at_50, 4u);
      EXPECT_GT(sink.ledger.size(), 0u);  // the first page's rows are kept
      EXPECT_LT(sink.ledger.size(), 100u);
      EXPECT_EQ(P(sink.cursors.at("kraken:spot:ledger")),
                R"({"run":{"cursor":"50:1700000000","max_seen":1699428400,"start":null},"watermark":null})");
      EXPECT_EQ(r->history_quality, core::DataQuality::Partial);
      ASSERT_FALSE(r->warnings.empty());
      // rfind with position 0 can only match at the start, so this is a prefix test and leaves the
      // rest of the warning free.
      EXPECT_EQ(r->warnings.front().rfind("Kraken: movimenti: pagina vuota all'offset 50 di 120", 0), 0u)
          << r->warnings.front();
    }
  }
}

TEST(KrakenSpotSync, AnUnreadableLedgerRowIsSetAsideAndThePassMovesOn) {
  auto a = fixture();
  // The value has the syntax of a number but is outside what an amount may hold, so it is the
  // range that is refused here.
  a.ledger["L00060-AAAAA-BBBBBB"].as_object()->insert("amount", Value::string("1e308"));
  Harness h(a);
  KrakenSink sink;
  auto r = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(sink.ledger.size(), 99u);
  // The watermark still reaches the newest entry. One row that can never be read must not hold the
  // pass at the same offset on every run; the warning with its id is the trace it leaves.
  EXPECT_EQ(P(sink.cursors.at("kraken:spot:ledger")), R"({"run":null,"watermark":1699428400})");
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(),
                      "Kraken: movimenti: riga id L00060-AAAAA-BBBBBB scartata (campo 'amount' non valido)"),
            r->warnings.end());
}

TEST(KrakenSpotSync, AResumedPassRefusedByKrakenStartsAgainOnce) {
  auto a = fixture();
  a.errors["/0/private/Ledgers"] = "EGeneral:Invalid arguments:ofs";
  // The error is returned once only, so the second Ledgers request succeeds.
  a.error_budget["/0/private/Ledgers"] = 1;
  Harness h(a);
  KrakenSink sink;
  // A stored run whose end is far older than the clock. After the refusal its start of 5 is kept,
  // while the offset goes back to 0 and the end is taken from the current clock. That gives four
  // requests: the refused one, then offsets 0, 50 and 100.
  sink.cursors["kraken:spot:ledger"] = J(R"({"watermark":null,"run":{"start":5,"cursor":"100:1600000000","max_seen":7}})");
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  auto ledgers = h.calls("/0/private/Ledgers");
  ASSERT_EQ(ledgers.size(), 4u);
  EXPECT_EQ(form_of(*ledgers[0].raw)["ofs"], "100");
  EXPECT_EQ(form_of(*ledgers[1].raw)["ofs"], "0");
  EXPECT_EQ(form_of(*ledgers[1].raw)["start"], "5");
  EXPECT_EQ(form_of(*ledgers[1].raw)["end"], "1700000000");
  EXPECT_EQ(s->ledger, 100u);

  // A second refusal ends the run.
  auto b = fixture();
  // No budget is set, so the refusal repeats. The restart is tried a single time, which keeps a
  // persistent error from looping: two requests, then the sync fails.
  b.errors["/0/private/Ledgers"] = "EGeneral:Invalid arguments:ofs";
  Harness h2(b);
  KrakenSink sink2;
  sink2.cursors = sink.cursors;
  sink2.cursors["kraken:spot:ledger"] = J(R"({"watermark":null,"run":{"start":5,"cursor":"100:1600000000"}})");
  auto f = h2.connector()->sync(request_for(b), sink2);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, K::Provider);
  EXPECT_EQ(h2.calls("/0/private/Ledgers").size(), 2u);
}

TEST(KrakenSpotSync, MissingPermissionsSkipSectionsWithWarnings) {
  {
    auto a = fixture();
    // With only this permission the other sections are skipped before anything is sent, so they
    // cost no requests. The warnings in the result and those given to the sink must match.
    a.key_info = J(R"({"permissions":["query-ledger"]})");
    Harness h(a);
    KrakenSink sink;
    auto s = h.connector()->sync(request_for(a), sink);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->streams, std::vector<std::string>{"ledger"});
    EXPECT_EQ(s->history_quality, core::DataQuality::Partial);
    EXPECT_EQ(s->warnings.size(), 3u);
    EXPECT_EQ(s->warnings, sink.warnings);
    EXPECT_EQ(s->executions, 0u);
    EXPECT_EQ(s->requests, 7u);  // key, two asset listings, pairs, three ledger pages
    EXPECT_TRUE(h.calls("/0/private/BalanceEx").empty());
    EXPECT_TRUE(h.calls("/0/private/OpenOrders").empty());
  }
  {
    // Kraken refuses the ledger although the key lists it; open orders refused too.
    auto a = fixture();
    // Here the permission list allows the sections and the refusal comes with the call itself. It
    // costs only that section: trades, closed orders and positions are still read, and 55 orders
    // remain instead of 56 because the open one is lost.
    a.errors["/0/private/Ledgers"] = "EGeneral:Permission denied";
    a.errors["/0/private/OpenOrders"] = "EGeneral:Permission denied";
    Harness h(a);
    KrakenSink sink;
    auto s = h.connector()->sync(request_for(a), sink);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->warnings, (std::vector<std::string>{
                               "Kraken: movimenti non disponibili (EGeneral:Permission denied).",
                               "Kraken: ordini aperti non disponibili (EGeneral:Permission denied)."}));
    EXPECT_EQ(s->streams, (std::vector<std::string>{"trades", "closed_orders"}));
    EXPECT_EQ(s->history_quality, core::DataQuality::Partial);
    EXPECT_EQ(s->orders, 55u);
    EXPECT_NE(std::find(sink.calls.begin(), sink.calls.end(), "positions:spot:1"), sink.calls.end());
  }
  {
    // A key limited in time is partial even when every section completes.
    auto a = fixture();
    // query_from limits how far back the key can see. All three streams finish, yet the history
    // may lack older rows, so it must not be reported as complete.
    a.key_info = J(R"({"permissions":["query-ledger","query-closed-trades","query-open-trades","query-funds"],
                       "query_from":1690000000})");
    Harness h(a);
    KrakenSink sink;
    auto s = h.connector()->sync(request_for(a), sink);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->history_quality, core::DataQuality::Partial);
    EXPECT_EQ(s->streams.size(), 3u);
  }
}

TEST(KrakenSpotSync, RetriesAreSignedAgainWithALargerNonceOverTheCallersPairs) {
  auto a = fixture();
  a.otp = "a b/1";
  // The first TradeBalance request fails at HTTP level and the second succeeds, giving the two
  // bodies compared below.
  a.http_failures["/0/private/TradeBalance"] = 1;
  Harness h(a);
  KrakenSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  auto tb = h.calls("/0/private/TradeBalance");
  ASSERT_EQ(tb.size(), 2u);
  // parse_form keeps the order of the pairs, so index 0 is the nonce. Both bodies must hold three
  // pairs: a retry that signed the already signed body would carry the nonce and otp twice.
  auto f0 = connectors::testing::parse_form(tb[0].raw->body);
  auto f1 = connectors::testing::parse_form(tb[1].raw->body);
  ASSERT_EQ(f0.size(), 3u);
  ASSERT_EQ(f1.size(), 3u);
  EXPECT_LT(std::stoull(f0[0].second), std::stoull(f1[0].second));
  EXPECT_TRUE(tb[1].raw->body.ends_with("&otp=a%20b%2F1&asset=ZUSD"));
  EXPECT_NE(*tb[0].raw->header("API-Sign"), *tb[1].raw->header("API-Sign"));
}

TEST(KrakenSpotPolicy, EveryForbiddenWriteIsRefusedBeforeTheServer) {
  auto a = fixture();
  Harness h(a);
  auto c = h.connector();
  // The reference belongs to the connector, so c must stay alive for the whole test.
  const auto& client = dynamic_cast<KrakenSpotConnector&>(*c).client();
  const auto& policy = net::kraken_spot_policy();
  // Pins the size of the list, so adding or removing a forbidden write also requires a change
  // here.
  EXPECT_EQ(policy.writes.size(), 28u);
  for (const auto& w : policy.writes) {
    std::string path(w.path);
    // Fills every path placeholder with a concrete segment, since a real request would never
    // contain braces. The replacement holds no braces itself, so the loop ends.
    for (auto p = path.find("{}"); p != std::string::npos; p = path.find("{}")) path.replace(p, 2, "x");
    // Dresses the write up as a read endpoint on a permitted host. The refusal must therefore come
    // from matching method and path, not from how the caller labels the request.
    net::ReadEndpoint forged{policy.reads[0].host, path, "forged", 1,
                             w.method == "GET" ? net::RequestMethod::Get : net::RequestMethod::Post, false};
    auto r = net::send_with_retry(client, net::net_request(forged), nullptr);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().display().starts_with("read-only policy violation: ")) << r.error().display();
  }
  // Shows that the policy stops the request before it is sent; an error alone could also have come
  // from the server.
  EXPECT_TRUE(h.fake.requests().empty());
}

TEST(KrakenSpotCandles, TimeframesSinceAndWindow) {
  auto a = fixture();
  Harness h(a);
  auto c = h.connector();
  // The connector is also a candle source. The reference form of dynamic_cast throws if either
  // type does not match, so a mismatch fails the test instead of yielding null.
  auto& source = dynamic_cast<CandleSource&>(dynamic_cast<KrakenSpotConnector&>(*c));
  auto inst = core::Instrument::make("XXBTZUSD", core::MarketType::Spot, core::AssetClass::Crypto);
  EXPECT_EQ(source.id(), "kraken-spot");
  EXPECT_TRUE(source.supports(core::ProviderId::Kraken, inst));
  EXPECT_FALSE(source.supports(core::ProviderId::Binance, inst));
  EXPECT_FALSE(source.supports(core::ProviderId::Kraken,
                               core::Instrument::make("PI_XBTUSD", core::MarketType::Perpetual, core::AssetClass::Crypto)));
  // These intervals are refused rather than built from smaller candles, and no request is spent on
  // them.
  for (auto tf : {core::Timeframe::M3, core::Timeframe::H2, core::Timeframe::H6, core::Timeframe::H12}) {
    auto r = source.fetch(inst, tf, 0, 1, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::Unsupported);
    EXPECT_EQ(r.error().text, "intervallo " + std::string(core::as_str(tf)) + " non offerto da Kraken");
  }
  EXPECT_TRUE(h.fake.requests().empty());
  // Ten minutes and half a second after a full minute. The candle at +600000 opens 500 ms before
  // the window and is dropped, so the first one returned opens at +660000. The window spans 60
  // minutes, but the limit of 30 caps the result, keeping the earliest.
  const std::int64_t from = 1'699'999'200'000 + 600'000 + 500;
  auto r = source.fetch(inst, core::Timeframe::M1, from, from + 3'600'000, 30);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 30u);
  EXPECT_EQ(r->front().time, 1'699'999'200'000 + 660'000);
  auto ohlc = h.calls("/0/public/OHLC");
  ASSERT_EQ(ohlc.size(), 1u);
  // since is in seconds: the start is rounded down to 1699999800 and one is subtracted, giving
  // 1699999799. The answer can therefore begin before the window, and fetch trims it.
  EXPECT_EQ(ohlc[0].raw_query, "pair=XXBTZUSD&interval=1&since=" + std::to_string(1'699'999'200 + 600 - 1));
  EXPECT_TRUE(source.fetch(inst, core::Timeframe::M1, 0, 1000, 5)->empty());
  // With a start of 0 the subtraction would give -1; the value sent is held at 0.
  EXPECT_EQ(connectors::testing::split_request(h.fake.requests().back()).query.at("since"), "0");
}

TEST(KrakenRedaction, SignatureHeadersAndOtpAreRedacted) {
  // Covers both spellings of the key header, both signature headers, and an otp inside a form
  // body. Every value is searched for in every line, though each line holds just one of them.
  for (std::string_view line : {"API-Key: AbCdEf123456", "API-Sign: c2lnbmF0dXJlLXRleHQ=", "APIKey: AbCdEf123456",
                                "Authent: c2lnbmF0dXJlLXRleHQ=", "nonce=1700000000000&otp=s3cr3t-otp&asset=ZUSD"}) {
    const std::string out = security::redact_secrets(line);
    EXPECT_EQ(out.find("AbCdEf123456"), std::string::npos) << out;
    EXPECT_EQ(out.find("c2lnbmF0dXJlLXRleHQ="), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cr3t-otp"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kavro::connectors::kraken
