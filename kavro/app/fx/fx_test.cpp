/*
 * Checks the rate code from the parser up to full updates against a scripted HTTP server and a
 * scripted candle source. The plain tests feed text or numbers to single functions; the fixture
 * tests open an app context, add executions whose fees are in a chosen currency, run an update,
 * then look at the stored rows, the requests made and the accounts rebuilt. The clock given to the
 * updates is fixed at 2024-05-01, so the dates in the scripts have to be read against that day.
 * Several tests run updates in sequence, and the later steps rely on the rows left by the earlier
 * ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/app/fx/fx_update.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app {
namespace {

using testing::AppTest;
constexpr std::int64_t kDay = 86'400'000;

// Midnight of a calendar day in milliseconds. The result of make_date is dereferenced unchecked,
// so the day must exist.
std::int64_t day_ms(int y, int m, int d) { return core::days_from_civil(*core::make_date(y, m, d)) * kDay; }

// The ECB's own layout: a gesmes envelope, the rates in the default
// namespace, single-quoted attributes.
std::string ecb_file(std::string_view cubes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
         "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
         "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
         "\t<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender>\n"
         "\t<Cube>\n" +
         std::string(cubes) + "\t</Cube>\n</gesmes:Envelope>\n";
}

// Six currency entries go in and four come out: the ISK rate is zero and XDRX has four letters, so
// both are dropped without failing the file. The newer day comes first because the file's order is
// kept, not sorted.
TEST(EcbFile, ReadsDatedRatesInFileOrder) {
  auto rates = parse_ecb_xml(ecb_file(
      "\t\t<Cube time='2024-03-01'>\n\t\t\t<Cube currency='USD' rate='1.0814'/>\n"
      "\t\t\t<Cube currency='HUF' rate='395.10'/>\n\t\t\t<Cube currency='idr' rate='16719.01'/>\n\t\t</Cube>\n"
      "\t\t<Cube time='2024-02-29'>\n\t\t\t<Cube currency='GBP' rate='0.84638'/>\n"
      "\t\t\t<Cube currency='ISK' rate='0.0000'/>\n\t\t\t<Cube currency='XDRX' rate='1.2'/>\n\t\t</Cube>\n"));
  ASSERT_TRUE(rates) << rates.error().to_json();
  ASSERT_EQ(rates->size(), 4U);
  const auto& r = *rates;
  EXPECT_EQ(r[0].date, "2024-03-01");
  EXPECT_EQ(r[0].base, "EUR");
  EXPECT_EQ(r[0].quote, "USD");
  EXPECT_EQ(r[0].rate.to_string(), "1.0814");
  EXPECT_EQ(r[0].source, "ecb");
  // Compared as a number rather than as text, so the trailing zero of 395.10 in the file does not
  // matter.
  EXPECT_EQ(r[1].rate, *core::Decimal::parse("395.1"));
  EXPECT_EQ(r[2].quote, "IDR");
  EXPECT_EQ(r[2].rate.to_string(), "16719.01");
  EXPECT_EQ(r[3].date, "2024-02-29");
  EXPECT_EQ(r[3].quote, "GBP");
}

// Both kinds of refusal are covered: those raised by the handler or by the empty result, whose
// texts are spelled out, and those of the XML parser.
TEST(EcbFile, RefusalsCarryTheirExactTexts) {
  struct Case {
    std::string text;
    std::string message;  // prefix
  };
  const Case cases[] = {
      {ecb_file("<Cube time='2024-01-02'></Cube><Cube time='2024-01-03'/>"), "il file BCE non contiene tassi"},
      {ecb_file("<Cube time='2024-01-02'><Cube currency='USD' rate='abc'/></Cube>"),
       "XML BCE: invalid decimal 'abc'"},
      {ecb_file("<Cube time='2024-02-30'><Cube currency='USD' rate='1.1'/></Cube>"),
       "XML BCE: data non valida 2024-02-30"},
      // A rate before any date is skipped, so nothing is left.
      {ecb_file("<Cube currency='USD' rate='1.1'/>"), "il file BCE non contiene tassi"},
      {"<Cube><Cube time='2024-01-02'>", "XML BCE non valido: "},
      {"<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
       "<Cube time='2024-01-02'><Cube currency='USD' rate='&b;'/></Cube>",
       "XML BCE non valido: "},
  };
  for (const auto& c : cases) {
    auto r = parse_ecb_xml(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code(), "invalid_input");
    // Compares just the prefix, since the parser's own wording follows "XML BCE non valido: " and
    // is not pinned here.
    EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message) << r.error().message();
  }
}

TEST(EcbFile, TheNinetyDayFileServesUntilEightyDays) {
  // Three hours past midnight, so the age has to be counted in days and not spoilt by a part of a
  // day.
  const std::int64_t now = day_ms(2024, 5, 1) + 3 * 3'600'000;
  EXPECT_EQ(ecb_file_for(std::nullopt, now), kEcbHistoryPath);
  // A stored date that cannot be read counts as no date at all, and the full history is fetched.
  EXPECT_EQ(ecb_file_for(std::string("2024-13-01"), now), kEcbHistoryPath);
  const auto day_text = [](std::int64_t ms) { return core::format_day_key(core::civil_from_days(ms / kDay)); };
  // Both sides of the limit: 80 days before 2024-05-01 is 2024-02-11, which the short file still
  // serves; 2024-02-10 is one day too old.
  EXPECT_EQ(ecb_file_for(day_text(now - 80 * kDay), now), kEcb90DaysPath);
  EXPECT_EQ(ecb_file_for(day_text(now - 81 * kDay), now), kEcbHistoryPath);
}

TEST(CloseRate, DropsImpossibleClosesAndRoundsToTenPlaces) {
  EXPECT_FALSE(close_to_rate(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(close_to_rate(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(close_to_rate(0.0));
  EXPECT_FALSE(close_to_rate(-1.0));
  // The eleventh decimal is a 4, so ten places give 0.1234567890, printed without its last zero.
  EXPECT_EQ(close_to_rate(0.123456789049)->to_string(), "0.123456789");
  EXPECT_EQ(close_to_rate(42000.5)->to_string(), "42000.5");
}

// A candle source that answers from a script of closes per request and
// records what it was asked.
class ScriptedCandles final : public connectors::CandleSource {
 public:
  struct Request {
    std::int64_t from;
    std::int64_t to;
  };
  ScriptedCandles(std::string id, std::vector<std::string> symbols, std::function<std::vector<db::Candle>(Request)> f)
      : id_(std::move(id)), symbols_(std::move(symbols)), answer_(std::move(f)) {}
  std::string_view id() const override { return id_; }
  // Other providers and unlisted symbols are refused, so the updater has to ask for the pair under
  // its Binance name, such as BTCUSDT.
  bool supports(core::ProviderId provider, const core::Instrument& instrument) const override {
    return provider == core::ProviderId::Binance &&
           std::find(symbols_.begin(), symbols_.end(), instrument.symbol) != symbols_.end();
  }
  std::span<const core::Timeframe> timeframes() const override { return kFrames; }
  std::expected<std::vector<db::Candle>, connectors::ConnectorError> fetch(const core::Instrument&, core::Timeframe,
                                                                          std::int64_t from, std::int64_t to,
                                                                          std::uint32_t) const override {
    // fetch is const, hence the mutable list and mutex. The lock keeps the record whole if fetches
    // come from several threads.
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a request that fails is counted too; the window test
    // relies on this.
    requests.push_back({from, to});
    if (fail_from && from >= *fail_from) return std::unexpected(connectors::ConnectorError::network(net::NetError::network("giù")));
    return answer_({from, to});
  }
  std::string_view attribution() const override { return "prova"; }

  mutable std::vector<Request> requests;
  // When set, a request starting at this time or later fails with a network error; earlier ones
  // are answered as usual.
  std::optional<std::int64_t> fail_from;

 private:
  // Hourly candles are offered beside the daily ones, so the updater has a choice of timeframe to
  // make.
  static constexpr core::Timeframe kFrames[] = {core::Timeframe::H1, core::Timeframe::D1};
  std::string id_;
  std::vector<std::string> symbols_;
  std::function<std::vector<db::Candle>(Request)> answer_;
  mutable std::mutex mutex_;
};

// One candle per day of the request with the close `price(day)`.
std::function<std::vector<db::Candle>(ScriptedCandles::Request)> daily(std::function<double(std::int64_t)> price) {
  return [price](ScriptedCandles::Request r) {
    std::vector<db::Candle> out;
    // The end is exclusive: a request from the 9th to the 14th yields five candles, for the 9th to
    // the 13th.
    for (std::int64_t t = r.from; t < r.to; t += kDay) out.push_back({t, 1, 1, 1, price(t), std::nullopt});
    return out;
  };
}

class FxUpdateTest : public AppTest {
 protected:
  void SetUp() override {
    ctx = open_ok();
    // Stops the set-up before the null context is dereferenced below.
    ASSERT_TRUE(ctx);
    add_account(*ctx, testing::account_id(1));
  }
  // Fees in `asset` on the two days given.
  void fees_in(const std::string& asset, std::int64_t first, std::int64_t last, const std::string& tag) {
    add_round_trip(*ctx, testing::account_id(1), asset + "USDT", tag + "a", first, "1", "2", asset.c_str());
    add_round_trip(*ctx, testing::account_id(1), asset + "USDT", tag + "b", last, "1", "2", asset.c_str());
  }
  FxUpdateEnv env_with(std::shared_ptr<ScriptedCandles> source) {
    FxUpdateEnv env;
    // A fixed clock, which decides how old the stored ECB date looks and so which file is asked
    // for.
    env.now_ms = [] { return day_ms(2024, 5, 1); };
    // Builds a new list on each call, while the shared pointer keeps one script behind them, so
    // the requests can still be read after the update. A null source gives an empty list, meaning
    // no venue at all.
    env.candle_sources = [source] {
      std::vector<std::unique_ptr<connectors::CandleSource>> list;
      if (source) {
        // The list owns its sources; this one forwards to the shared script.
        struct Forward final : connectors::CandleSource {
          std::shared_ptr<ScriptedCandles> s;
          std::string_view id() const override { return s->id(); }
          bool supports(core::ProviderId p, const core::Instrument& i) const override { return s->supports(p, i); }
          std::span<const core::Timeframe> timeframes() const override { return s->timeframes(); }
          std::expected<std::vector<db::Candle>, connectors::ConnectorError> fetch(
              const core::Instrument& i, core::Timeframe tf, std::int64_t f, std::int64_t t,
              std::uint32_t l) const override {
            return s->fetch(i, tf, f, t, l);
          }
          std::string_view attribution() const override { return s->attribution(); }
        };
        auto f = std::make_unique<Forward>();
        f->s = source;
        list.push_back(std::move(f));
      }
      return list;
    };
    return env;
  }
  std::shared_ptr<AppContext> ctx;
};

// Starts from an empty table, where the report succeeds with a count of zero and no date instead
// of failing.
TEST_F(FxUpdateTest, StatusAndTheAssetsThatNeedCloses) {
  auto status = fx_status_report(*ctx);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->rates, 0U);
  EXPECT_FALSE(status->ecb_latest_date);
  // A crypto close raises the total count but leaves the ECB date empty, as that date looks at
  // source "ecb" alone.
  exec(*ctx, "INSERT INTO fx_rates (date, base, quote, rate, source) VALUES ('2024-01-02','BTC','USDT','42000',"
             "'binance-1d-close')");
  status = fx_status_report(*ctx);
  EXPECT_EQ(status->rates, 1U);
  EXPECT_FALSE(status->ecb_latest_date);

  // One asset for each path: USDC is dropped as a stablecoin, EUR by the fixed list, and
  // lower-case btc must come back as BTC. No ECB rate is stored, so EUR cannot be excluded through
  // the quote list.
  fees_in("USDC", day_ms(2024, 1, 1), day_ms(2024, 1, 2), "u");
  fees_in("btc", day_ms(2024, 1, 3), day_ms(2024, 1, 9), "b");
  fees_in("EUR", day_ms(2024, 1, 3), day_ms(2024, 1, 4), "e");
  auto assets = assets_needing_closes(*ctx);
  ASSERT_TRUE(assets);
  ASSERT_EQ(assets->size(), 1U);
  EXPECT_EQ((*assets)[0].asset, "BTC");
  EXPECT_EQ((*assets)[0].first_time, day_ms(2024, 1, 3));
  // The closing leg of the last round trip comes one minute after its opening, and its fee extends
  // the span.
  EXPECT_EQ((*assets)[0].last_time, day_ms(2024, 1, 9) + 60'000);
}

TEST_F(FxUpdateTest, EcbUpdateAgainstAScriptedServer) {
  const std::string body =
      ecb_file("<Cube time='2024-04-30'><Cube currency='USD' rate='1.0665'/><Cube currency='GBP' rate='0.8558'/></Cube>");
  // The replies are handed out in this order, one per request: a failure, the same good file
  // twice, then an empty body.
  net::testing::ScriptedServer server({{503, {}, "no"}, {200, {}, body}, {200, {}, body}, {200, {}, ""}});
  FxUpdateEnv env = env_with(nullptr);
  env.ecb_client = [&]() -> std::expected<net::NetClient, net::NetError> {
    auto c = net::net_client_new(net::ecb_rates_policy());
    if (!c) return c;
    // Without this the 503 could be retried, using up the reply meant for the next update and
    // shifting the rest.
    c->max_retries = 0;
    return net::client_with_base_url(std::move(*c), server.base_url());
  };
  auto failed = update_ecb_rates(*ctx, env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "network");
  EXPECT_EQ(failed.error().message(), "download tassi BCE: HTTP 503");

  auto first = update_ecb_rates(*ctx, env);
  ASSERT_TRUE(first) << first.error().to_json();
  EXPECT_EQ(first->rates_written, 2U);
  EXPECT_EQ(first->latest_date, "2024-04-30");
  EXPECT_EQ(emitter->named(kDataChangedEvent).size(), 1U);
  // The next run, a day later, asks for the 90-day file; an empty body then
  // stores nothing.
  ASSERT_TRUE(update_ecb_rates(*ctx, env));
  auto empty = update_ecb_rates(*ctx, env);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message().rfind("XML BCE non valido: ", 0), 0U) << empty.error().message();
  // Still two rows: the second good reply carried the same keys and replaced them, and the empty
  // body left them in place.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM fx_rates"), 2);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4U);
  // The failed first run stored nothing, so the second asks for the full history again. After it
  // the newest date is 2024-04-30, one day before the fixed clock, and the short file is enough.
  EXPECT_EQ(reqs[0].target, kEcbHistoryPath);
  EXPECT_EQ(reqs[1].target, kEcbHistoryPath);
  EXPECT_EQ(reqs[2].target, kEcb90DaysPath);
}

// Two updates in a row: the first fills an empty table, the second starts near the newest stored
// close and must write just the values that differ.
TEST_F(FxUpdateTest, CryptoClosesFetchTheSpanAndRewriteOnlyWhatChanged) {
  fees_in("BTC", day_ms(2023, 1, 10), day_ms(2023, 1, 12), "b");
  // The price of zero falls on the 9th, the extra day fetched ahead of the first fee, so dropping
  // it costs no day that has fees.
  auto source = std::make_shared<ScriptedCandles>("binance", std::vector<std::string>{"BTCUSDT"},
                                                  daily([](std::int64_t t) { return t == day_ms(2023, 1, 9) ? 0.0 : 100.5; }));
  auto r = update_crypto_closes(*ctx, env_with(source));
  ASSERT_TRUE(r) << r.error().to_json();
  ASSERT_EQ(source->requests.size(), 1U);
  EXPECT_EQ(source->requests[0].from, day_ms(2023, 1, 9));
  // The end is exclusive, so the request takes in the 13th, one day past the last fee. That makes
  // five candles, from the 9th to the 13th.
  EXPECT_EQ(source->requests[0].to, day_ms(2023, 1, 14));
  EXPECT_EQ(r->rates_written, 4U);  // the zero close of the 9th is dropped
  EXPECT_EQ(r->assets_updated, std::vector<std::string>{"BTC"});
  EXPECT_EQ(r->attribution, "Chiusure giornaliere da binance (prezzi di mercato, conversioni stimate).");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM fx_rates WHERE source = 'binance-1d-close'"), 4);

  // Stored up to the 13th: the walk starts two days before it; the 11th is
  // unchanged, the 12th and 13th changed.
  source->requests.clear();
  // A new script with an empty request list. Its 100.50 for the 11th equals the stored 100.5 and
  // must not count as a change; 101.0 on the 12th and 13th must, giving two writes.
  auto again = std::make_shared<ScriptedCandles>(
      "binance", std::vector<std::string>{"BTCUSDT"},
      daily([](std::int64_t t) { return t >= day_ms(2023, 1, 12) ? 101.0 : 100.50; }));
  auto r2 = update_crypto_closes(*ctx, env_with(again));
  ASSERT_TRUE(r2);
  ASSERT_EQ(again->requests.size(), 1U);
  EXPECT_EQ(again->requests[0].from, day_ms(2023, 1, 11));
  EXPECT_EQ(r2->rates_written, 2U);
}

TEST_F(FxUpdateTest, CryptoWindowsFailuresAndNothingToDo) {
  // With no fees and no venue the update still succeeds, writes nothing and sends no change event.
  auto none = update_crypto_closes(*ctx, env_with(nullptr));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->rates_written, 0U);
  EXPECT_EQ(none->attribution, "Chiusure giornaliere da nessuna fonte (prezzi di mercato, conversioni stimate).");
  EXPECT_TRUE(emitter->named(kDataChangedEvent).empty());

  // 2000 days do not fit in windows of 900, so ETH needs three; the three days of SOL fit in one.
  fees_in("ETH", day_ms(2018, 1, 1), day_ms(2018, 1, 1) + 2000 * kDay, "e");
  fees_in("SOL", day_ms(2020, 1, 1), day_ms(2020, 1, 3), "s");
  auto source = std::make_shared<ScriptedCandles>("binance", std::vector<std::string>{"ETHUSDT", "SOLUSDT"},
                                                  daily([](std::int64_t) { return 2.0; }));
  // Day 850 lies between the starts of the first two ETH windows, so the first is answered and the
  // second fails. SOL begins around day 730, before the limit, and is therefore not hit by the
  // failure.
  source->fail_from = day_ms(2018, 1, 1) + 850 * kDay;  // the second ETH window fails
  auto r = update_crypto_closes(*ctx, env_with(source));
  ASSERT_TRUE(r) << r.error().to_json();
  // ETH: two windows tried (the third skipped after the failure), SOL: one.
  ASSERT_EQ(source->requests.size(), 3U);
  EXPECT_EQ(source->requests[1].from - source->requests[0].from, 900 * kDay);
  // ETH is still listed as updated, because the closes of its first window are kept although the
  // second failed.
  EXPECT_EQ(r->assets_updated, (std::vector<std::string>{"ETH", "SOL"}));
  EXPECT_EQ(r->attribution, "Chiusure giornaliere da binance (prezzi di mercato, conversioni stimate).");

  // Public market data off: no request at all.
  auto settings = app_settings_snapshot(*ctx);
  // Turned off in the saved settings, not in the environment: the source is still on offer, so an
  // empty request list shows that the setting was obeyed.
  settings.market_data_enabled = false;
  ASSERT_TRUE(save_app_settings(*ctx, settings));
  source->requests.clear();
  auto off = update_crypto_closes(*ctx, env_with(source));
  ASSERT_TRUE(off);
  EXPECT_TRUE(source->requests.empty());
  EXPECT_EQ(off->attribution, "Dati di mercato pubblici disattivati");
}

// The stored trade's cost notes of the account, in trade order.
std::vector<std::string> cost_notes(AppContext& ctx, const core::Uuid& account) {
  auto r = ctx.with_reader([&](db::Connection& c) {
    return c.query_map("SELECT quality_notes || ' ' || commission FROM trades WHERE account_id = ?1 ORDER BY open_time",
                       [](const db::Statement& s) { return s.col_text(0); }, account.to_string());
  });
  EXPECT_TRUE(r.has_value());
  // The expectation above records a failure without ending the function, so a value still has to
  // be returned here.
  return r ? *r : std::vector<std::string>{};
}

// Follows three accounts through three ECB updates to show that an account is rebuilt when new
// rates convert a cost it had left out, and is otherwise left alone.
TEST_F(FxUpdateTest, RatesThatNowReachALeftOutCostRebuildItsAccount) {
  // Commissions in EUR on a USDT account, built before any rate was stored;
  // a second account's EUR cost lies years before every rate; a third
  // account's GBP cost needs EUR/GBP, which the first file lacks.
  const auto early = testing::account_id(2);
  const auto pound = testing::account_id(3);
  add_account(*ctx, early);
  add_account(*ctx, pound);
  add_round_trip(*ctx, testing::account_id(1), "BTCUSDT", "t", day_ms(2024, 4, 29) + 3'600'000, "100", "110", "EUR");
  add_round_trip(*ctx, early, "BTCUSDT", "o", day_ms(2020, 1, 6), "100", "110", "EUR");
  add_round_trip(*ctx, pound, "BTCUSDT", "p", day_ms(2024, 4, 29) + 3'600'000, "100", "110", "GBP");
  // Has to run before any rate is stored: it writes the trades with their costs left out, which is
  // the state the updates are meant to mend.
  ASSERT_TRUE(rebuild_all_accounts(*ctx));
  const std::string missing = "Costo in EUR non convertibile in USDT: escluso dal totale";
  ASSERT_EQ(cost_notes(*ctx, testing::account_id(1)).size(), 1U);
  EXPECT_NE(cost_notes(*ctx, testing::account_id(1))[0].find(missing), std::string::npos);

  std::mutex m;
  std::vector<core::Uuid> rebuilt;
  // The hook notes each account a rebuild is about to write, so the list shows which ones were
  // rebuilt and in what order. The lock covers calls from other threads.
  testing::set_before_write_hook([&](const core::Uuid& id) {
    std::lock_guard lock(m);
    rebuilt.push_back(id);
  });
  const std::string body = ecb_file(
      "<Cube time='2024-04-30'><Cube currency='USD' rate='1.0665'/></Cube>"
      "<Cube time='2024-04-26'><Cube currency='USD' rate='1.0700'/></Cube>");
  net::testing::ScriptedServer server({{200, {}, body}, {200, {}, body}});
  FxUpdateEnv env = env_with(nullptr);
  env.ecb_client = [&]() -> std::expected<net::NetClient, net::NetError> {
    auto c = net::net_client_new(net::ecb_rates_policy());
    if (!c) return c;
    c->max_retries = 0;
    return net::client_with_base_url(std::move(*c), server.base_url());
  };
  // Drops the events of the set-up and of the full rebuild, so the count checked after the update
  // is its own.
  emitter->clear();
  auto first = update_ecb_rates(*ctx, env);
  ASSERT_TRUE(first) << first.error().to_json();
  // Only the account the new days reach; the fees convert through USD: the
  // 26th's rate on the 29th, 2 x 0.1 EUR x 1.07 x 1 (USD/USDT parity).
  EXPECT_EQ(rebuilt, std::vector<core::Uuid>{testing::account_id(1)});
  const auto notes = cost_notes(*ctx, testing::account_id(1));
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_EQ(notes[0].find(missing), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("Costo in EUR convertito in USDT con prezzo storico del 2024-04-26 (stima)"),
            std::string::npos)
      << notes[0];
  EXPECT_NE(notes[0].find(" 0.214"), std::string::npos) << notes[0];
  EXPECT_EQ(emitter->named(kDataChangedEvent).size(), 2U);  // "fx", then "rebuild"
  // A rate of 2024 does not serve a cost of January 2020, so the early account keeps its note.
  EXPECT_NE(cost_notes(*ctx, early)[0].find(missing), std::string::npos);

  EXPECT_NE(cost_notes(*ctx, pound)[0].find("Costo in GBP non convertibile in USDT"), std::string::npos);

  // The same file again: nothing it holds converts anything more.
  rebuilt.clear();
  // Uses the server's second and last reply. Account 1 is already converted and the other two
  // still lack a usable rate, so there is no account to rebuild.
  ASSERT_TRUE(update_ecb_rates(*ctx, env));
  EXPECT_TRUE(rebuilt.empty());

  // A day already stored gains the GBP rate: the pound account's cost of
  // three days later converts now (GBP -> EUR -> USD -> USDT), with no new day.
  const std::string with_gbp = ecb_file(
      "<Cube time='2024-04-26'><Cube currency='USD' rate='1.0700'/><Cube currency='GBP' rate='0.8560'/></Cube>");
  net::testing::ScriptedServer gbp_server({{200, {}, with_gbp}});
  // The earlier function refers to the first server, whose replies are spent, so it is replaced by
  // one that points to the new server.
  env.ecb_client = [&]() -> std::expected<net::NetClient, net::NetError> {
    auto c = net::net_client_new(net::ecb_rates_policy());
    if (!c) return c;
    c->max_retries = 0;
    return net::client_with_base_url(std::move(*c), gbp_server.base_url());
  };
  rebuilt.clear();
  ASSERT_TRUE(update_ecb_rates(*ctx, env));
  // The cross rate goes through the euro: 1.0700 / 0.8560 = 1.25 USD for one GBP. Account 1 had
  // its cost converted before and is not touched again.
  EXPECT_EQ(rebuilt, std::vector<core::Uuid>{pound});
  EXPECT_NE(cost_notes(*ctx, pound)[0].find("Costo in GBP convertito in USDT con prezzo storico del 2024-04-26 (stima)"),
            std::string::npos)
      << cost_notes(*ctx, pound)[0];
  EXPECT_NE(cost_notes(*ctx, early)[0].find(missing), std::string::npos);
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  testing::set_before_write_hook(nullptr);
}

// The closes update rebuilds some accounts by itself and reports them; the later rebuild by
// currency takes that report as its list of accounts to skip.
TEST_F(FxUpdateTest, AnAccountTheClosesRebuiltIsNotRebuiltAgainForItsAssets) {
  // Account 1 left its BTC fees out; account 2 holds BTC fees but no trade
  // built yet, so nothing of it lacks a rate.
  fees_in("BTC", day_ms(2023, 1, 10), day_ms(2023, 1, 12), "b");
  // Leaves the BTC fees of account 1 unconverted, as no close is stored yet. The second account is
  // added after this call, so it has executions but no trades.
  ASSERT_TRUE(rebuild_all_accounts(*ctx));
  const auto other = testing::account_id(2);
  add_account(*ctx, other);
  // The fee asset is in lower case here, while the update reports "BTC"; the rebuild by currency
  // has to match the two.
  add_round_trip(*ctx, other, "BTCUSDT", "o", day_ms(2023, 1, 11), "1", "2", "btc");
  std::mutex m;
  std::vector<core::Uuid> rebuilt;
  testing::set_before_write_hook([&](const core::Uuid& id) {
    std::lock_guard lock(m);
    rebuilt.push_back(id);
  });
  auto source = std::make_shared<ScriptedCandles>("binance", std::vector<std::string>{"BTCUSDT"},
                                                  daily([](std::int64_t) { return 100.0; }));
  auto r = update_crypto_closes(*ctx, env_with(source));
  ASSERT_TRUE(r) << r.error().to_json();
  EXPECT_EQ(r->rebuilt_accounts, std::vector<core::Uuid>{testing::account_id(1)});
  EXPECT_EQ(rebuilt, std::vector<core::Uuid>{testing::account_id(1)});
  auto more = rebuild_accounts_with_currencies(*ctx, r->assets_updated, r->rebuilt_accounts);
  ASSERT_TRUE(more);
  // The list was not cleared in between: the first entry comes from the closes update, the second
  // from the rebuild by currency, which skipped account 1.
  EXPECT_EQ(rebuilt, (std::vector<core::Uuid>{testing::account_id(1), other}));
  // Everything the closes left was rebuilt: the same rebuild again skips both.
  rebuilt.clear();
  const std::vector<core::Uuid> both = {testing::account_id(1), other};
  ASSERT_TRUE(rebuild_accounts_with_currencies(*ctx, r->assets_updated, both));
  EXPECT_TRUE(rebuilt.empty());
  testing::set_before_write_hook(nullptr);
}

// Sets four EUR/USD rates of the same day against each other, told apart by their source, and
// checks which one each account gets.
TEST_F(FxUpdateTest, ABrokersRatesServeOnlyItsAccountWhileItsBatchStands) {
  const auto broker = testing::account_id(7);
  const auto legacy_broker = testing::account_id(8);
  for (const auto& id : {broker, legacy_broker}) {
    add_account(*ctx, id);
    // Rates stored under the plain source "ibkr_flex" are meant for accounts of this provider, so
    // both accounts are switched to it.
    exec(*ctx, "UPDATE accounts SET provider = 'interactive_brokers' WHERE id = '" + id.to_string() + "'");
  }
  auto batch = ctx->with_writer([&](db::Connection& c) {
    return db::import_batch_insert(c, broker, "ibkr-flex-xml", "flex.xml", "h", core::json::Value::object({}));
  });
  ASSERT_TRUE(batch);
  // Each row has its own rate, so the number that comes back tells which source was used: public,
  // import batch, single account or plain broker source.
  exec(*ctx, "INSERT INTO fx_rates (date, base, quote, rate, source) VALUES "
             "('2024-03-01','EUR','USD','1.0576','ecb'),"
             "('2024-03-01','EUR','USD','1.0839','" + db::fx_source_of_batch("ibkr_flex", *batch) + "'),"
             "('2024-03-01','EUR','USD','1.0901','" + db::fx_source_of_account("ibkr_flex", testing::account_id(1)) + "'),"
             "('2024-03-01','EUR','USD','1.0999','ibkr_flex')");
  const auto d = *core::make_date(2024, 3, 1);
  auto rate_for = [&](std::optional<core::Uuid> account) -> std::string {
    // Loaded anew on each call, so the check after the batch is deleted sees the changed database
    // and not an earlier converter.
    auto fx = load_fx_converter(*ctx);
    EXPECT_TRUE(fx);
    if (!fx) return "";
    // Without an account, or with one that has no rates of its own, the lookup falls back on the
    // ECB rate.
    const auto* own = account ? engine::fx_own_rates(*fx, *account) : nullptr;
    return engine::fx_cross_rate(*fx, "EUR", "USD", d, own)->rate.to_string();
  };
  EXPECT_EQ(rate_for(std::nullopt), "1.0576");
  EXPECT_EQ(rate_for(testing::account_id(2)), "1.0576");  // no rate of its own
  EXPECT_EQ(rate_for(broker), "1.0839");                 // its statement's, not the older rows'
  EXPECT_EQ(rate_for(testing::account_id(1)), "1.0901"); // its synced statement's
  EXPECT_EQ(rate_for(legacy_broker), "1.0999");           // rows of before: the broker's accounts
  // The batch undone: its rows stay stored but no longer serve the account.
  ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) { return db::delete_import_batch(c, *batch); }));
  // With the batch gone the account falls back on the plain broker rows, 1.0999, and not straight
  // to the ECB's 1.0576.
  EXPECT_EQ(rate_for(broker), "1.0999");
  // Deleting the batch removes none of the four rate rows; the change lies in which of them the
  // converter takes up.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM fx_rates"), 4);
}

}  // namespace
}  // namespace kavro::app
