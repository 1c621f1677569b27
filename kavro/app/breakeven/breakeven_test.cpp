// The breakeven-stop review: the summary in R (the worked example), the
// horizon, which levels are used, what candles count, the open trade, and
// the review over a view against a loopback kline server (the cut to the
// newest 200, a failed fetch ending the whole review).
#include "kavro/app/breakeven/breakeven.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app {
namespace {

using core::Decimal;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;
using testing::account_id;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'709'280'000'000;  // 2024-03-01 08:00 UTC
// Far enough ahead that even the 205th daily trade, opened 204 days after kT0, has its whole
// one-day horizon in the past. The horizon is then set by the trade and not by now.
constexpr std::int64_t kNow = kT0 + 400 * kDay;

// The parse result is dereferenced unchecked, so pass valid decimal literals only.
Decimal dec(const char* s) { return *Decimal::parse(s); }

std::string text_of(const std::optional<Decimal>& d) { return d ? d->to_string() : "null"; }

// Runs the engine on a one-hour closed trade and a single candle that starts at the close. The
// high and low passed in settle which level is reached, and the contract size of 1 makes the gross
// result the price distance times the quantity.
engine::AfterExitEstimate estimate(core::Direction dir, const char* entry, const char* stop, const char* target,
                                   const char* qty, double high, double low) {
  engine::Trade t;
  t.direction = dir;
  t.status = core::TradeStatus::Closed;
  t.open_time = 0;
  t.close_time = kHour;
  t.avg_entry = dec(entry);
  t.exit_qty = dec(qty);
  t.contract_size = dec("1");
  const db::Candle c{kHour, 0, high, low, 0, std::nullopt};
  engine::AfterExitRequest r;
  // The span and the trade pointer refer to locals of this function, which is enough because the
  // engine is called before it returns.
  r.candles = std::span<const db::Candle>(&c, 1);
  r.horizon_end = kDay;
  r.trade = &t;
  r.stop = dec(stop);
  r.target = dec(target);
  return engine::stop_target_after_exit(r);
}

// Fills what_if alone, the one part of an item that summarise_breakeven reads.
BreakevenReviewItem item(engine::AfterExitEstimate e) {
  BreakevenReviewItem i;
  i.what_if = std::move(e);
  return i;
}

TEST(BreakevenSummary, WorkedExample) {
  using core::Direction;
  // The risk is 100 - 95 = 5 and the gain 110 - 100 = 10, so 2 R, and 10 on a quantity of 2 is 20.
  // The high of 111 passes the target while the low of 99 stays above the stop.
  auto long_target = estimate(Direction::Long, "100", "95", "110", "2", 111, 99);
  // For a short the sides swap: the risk is 52 - 50 = 2 and the gain 50 - 47 = 3, so 1.5 R, and 3
  // on a quantity of 10 is 30. The low of 46 reaches the target and the high of 51 stays under the
  // stop.
  auto short_target = estimate(Direction::Short, "50", "52", "47", "10", 51, 46);
  // The low of 94 passes the stop at 95 and the high of 101 is short of 110, so the result is -1
  // R, or -5 on a quantity of 2.
  auto long_stop = estimate(Direction::Long, "100", "95", "110", "2", 101, 94);
  EXPECT_EQ(text_of(long_target.planned_r), "2");
  EXPECT_EQ(text_of(long_target.hypothetical_gross), "20");
  EXPECT_EQ(text_of(short_target.planned_r), "1.5");
  EXPECT_EQ(text_of(short_target.hypothetical_gross), "30");
  EXPECT_EQ(text_of(long_stop.planned_r), "-1");
  EXPECT_EQ(text_of(long_stop.hypothetical_gross), "-10");
  std::vector<BreakevenReviewItem> items;
  items.push_back(item(long_target));
  items.push_back(item(short_target));
  items.push_back(item(long_stop));
  auto r = summarise_breakeven(std::move(items), 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target_after, 2U);
  EXPECT_EQ(r->stop_after, 1U);
  // The two targets give 2 + 1.5 = 3.5 missed, the one stop gives 1 avoided, and the net is 1 -
  // 3.5.
  EXPECT_EQ(r->missed_r.to_string(), "3.5");
  EXPECT_EQ(r->avoided_r.to_string(), "1");
  EXPECT_EQ(r->net_r.to_string(), "-2.5");
  EXPECT_EQ(r->quality, core::DataQuality::Estimated);
  // With three trades in the view, three analysed and an outcome for each, just the general note
  // is added.
  EXPECT_EQ(r->notes_it.size(), 1U);
  // A gain of 10 over a risk of 3 does not divide evenly; the planned R comes back with four
  // decimals.
  EXPECT_EQ(text_of(estimate(Direction::Long, "100", "97", "110", "1", 111, 99).planned_r), "3.3333");
}

TEST(BreakevenSummary, EmptyCutAndUnanalysable) {
  // No items is a valid summary: zero sums, the general note, and a quality that stays Unavailable
  // because no outcome raised it.
  auto none = summarise_breakeven({}, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->missed_r.to_string(), "0");
  EXPECT_EQ(none->avoided_r.to_string(), "0");
  EXPECT_EQ(none->net_r.to_string(), "0");
  EXPECT_EQ(none->quality, core::DataQuality::Unavailable);
  EXPECT_EQ(none->notes_it,
            std::vector<std::string>{"Stima dalle candele dopo l'uscita (orizzonte: tre volte la durata del trade, "
                                     "tra 1 e 7 giorni). Risultati in R rispetto allo stop iniziale."});
  std::vector<BreakevenReviewItem> items(200);  // none analysed
  // 250 in the view against 200 items brings the note on the cut, and 200 items without an outcome
  // bring the one on missing data.
  auto cut = summarise_breakeven(std::move(items), 250);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->analysed, 200U);
  EXPECT_EQ(cut->not_analysable, 200U);
  ASSERT_EQ(cut->notes_it.size(), 3U);
  EXPECT_EQ(cut->notes_it[1], "Analizzate le 200 operazioni più recenti su 250.");
  EXPECT_EQ(cut->notes_it[2],
            "200 operazioni non analizzabili: mancano stop/target originali o le candele dopo l'uscita.");
  // With equal numbers nothing was cut, so the note on the cut must be absent and two notes
  // remain.
  auto exact = summarise_breakeven(std::vector<BreakevenReviewItem>(200), 200);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->notes_it.size(), 2U);
}

TEST(BreakevenHorizon, ThreeDurationsBetweenOneAndSevenDays) {
  // Each row gives the open, close and now, and the expected end. Four days tripled is twelve,
  // capped at seven, so the end is day 4 + 7 = 11; ten hours tripled is thirty, so it is hour 40.
  // In the last row the duration is 2^62, and three times that would pass the largest 64-bit
  // value, so the cap has to be chosen before multiplying.
  const struct {
    const char* name;
    std::int64_t open, close, now, end;
  } rows[] = {
      {"recent exit: now", kNow - 3 * kHour - 10 * kMin, kNow - 3 * kHour, kNow, kNow},
      {"four days, long ago: capped at seven", 0, 4 * kDay, kNow, 11 * kDay},
      {"ten hours: thirty", 0, 10 * kHour, kNow, 40 * kHour},
      {"zero duration: one day", 5, 5, kNow, 5 + kDay},
      {"negative duration: one day", 10, 5, kNow, 5 + kDay},
      {"huge duration does not overflow", std::numeric_limits<std::int64_t>::min() / 2, 0, kNow, 7 * kDay},
  };
  for (const auto& r : rows) EXPECT_EQ(breakeven_horizon_end(r.open, r.close, r.now), r.end) << r.name;
}

// Holds a context that stays null until make_trades has run, so each test calls that first and
// then levels or key.
class BreakevenTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;

  // Adds n round trips that open one day apart from kT0, then rebuilds the account so that they
  // appear as rows in trades. A failed ASSERT here leaves this helper but not the calling test.
  void make_trades(int n) {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
    add_account(*ctx, account_id(1));
    for (int i = 0; i < n; ++i) {
      add_round_trip(*ctx, account_id(1), "BTCUSDT", "t" + std::to_string(i), kT0 + i * kDay, "100", "100");
    }
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(1)));
  }
  // Every trade 15 minutes long, closing on a 15-minute boundary.
  void levels(const char* sl, const char* tp) {
    // There is no WHERE, so each trade gets the same levels. The arguments are SQL text: pass a
    // quoted number such as '95', or NULL for no level. Fifteen minutes tripled is below the
    // minimum, so each horizon is one day.
    exec(*ctx, fmt::format("UPDATE trades SET close_time = open_time + {}, be_stop = 1, initial_sl = {}, "
                           "initial_tp = {}",
                           15 * kMin, sl, tp));
  }
  std::string key(int i) {
    // The daily spacing makes open_time unique, which is what lets index i find its trade. An
    // unknown index gives an empty key.
    return text(*ctx, fmt::format("SELECT key FROM trades WHERE open_time = {}", kT0 + i * kDay)).value_or("");
  }
  // Candles can come from the scripted server alone: it is the one source in the list, and the
  // connector lookup returns null. The clock is fixed at kNow.
  static CandleEnv env(const ScriptedServer& server) {
    CandleEnv e;
    auto list = std::make_shared<CandleSourceList>();
    auto client = connectors::build_provider_client(net::binance_policy(), server.base_url(), {});
    // Without retries a failed reply costs exactly one request, which the request counts in the
    // tests rely on.
    client->max_retries = 0;
    list->push_back(connectors::make_candle_source(connectors::CandleVenue::Binance, std::move(*client)));
    e.sources = list;
    e.connector = [](core::ProviderId, std::string_view) { return nullptr; };
    e.now_ms = [] { return kNow; };
    return e;
  }
  // Builds a kline page as a JSON array of rows, with the open and close fixed at 100 so that a
  // case varies just the time, high and low.
  static std::string rows(std::vector<std::tuple<std::int64_t, double, double>> candles) {
    std::string out = "[";
    for (const auto& [t, h, l] : candles) {
      // The text is longer than the opening bracket once a row has been written, so the comma goes
      // before each row but the first.
      if (out.size() > 1) out += ",";
      out += fmt::format(R"([{},"100","{}","{}","100","1"])", t, h, l);
    }
    return out + "]";
  }
  static core::ViewContext view() {
    core::ViewContext v;
    v.currency = "USDT";
    v.timezone = "Europe/Rome";
    return v;
  }
};

TEST_F(BreakevenTest, OneTradeAfterItsExit) {
  make_trades(1);
  // Matches the 15 minutes that levels sets. Tripled they make 45 minutes, raised to one day for
  // the horizon.
  const std::int64_t close = kT0 + 15 * kMin;
  const std::int64_t horizon = close + kDay;
  // Each case gives the broker levels, the journal levels and the first page from the server, then
  // the expected outcome, levels used, candles counted, notes and requests. A page with candles
  // costs two requests, an empty one costs one, and missing levels cost none.
  const struct {
    const char* name;
    const char* sl;
    const char* tp;
    const char* journal;  // manual_sl, manual_tp as SQL, or null for no entry
    std::string body;
    std::optional<engine::AfterExit> after;
    std::string stop, target;
    std::uint32_t used;
    std::vector<std::string> notes;
    std::size_t requests;
  } cases[] = {
      {"a candle at the close reaching the target decides",
       "'95'", "'110'", nullptr, rows({{close, 111, 99}}), engine::AfterExit::Target, "95", "110", 1,
       {"Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito."}, 2},
      {"a candle at the horizon end does not count",
       "'95'", "'110'", nullptr, rows({{close, 101, 99}, {horizon, 111, 99}}), engine::AfterExit::Neither, "95", "110",
       1, {"Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito."}, 2},
      {"both levels in one candle",
       "'95'", "'110'", nullptr, rows({{close + 15 * kMin, 111, 94}}), engine::AfterExit::Ambiguous, "95", "110", 1,
       {"Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito.",
        "Stop e target nella stessa candela: ordine non determinabile."},
       2},
      {"no candles from the source: both reasons",
       "'95'", "'110'", nullptr, "[]", std::nullopt, "95", "110", 0,
       {"Nessuna candela disponibile dopo l'uscita.", "La fonte non ha restituito candele per questo intervallo."}, 1},
      {"journal levels where the broker has none",
       "NULL", "NULL", "'94', '105'", rows({{close, 106, 99}}), engine::AfterExit::Target, "94", "105", 1,
       {"Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito."}, 2},
      {"broker stop before the journal's, journal target",
       "'95'", "NULL", "'90', '120'", rows({{close, 111, 99}}), engine::AfterExit::Neither, "95", "120", 1,
       {"Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito."}, 2},
      {"no levels: no request",
       "NULL", "NULL", nullptr, "[]", std::nullopt, "null", "null", 0,
       {"Servono lo stop loss e il take profit originali (dal broker o indicati nel diario)."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database. Candles and coverage left from the case before could answer
    // the next one without a request and upset both the outcome and the count.
    exec(*ctx, "DELETE FROM candles; DELETE FROM candle_coverage; DELETE FROM journal_entries;");
    levels(c.sl, c.tp);
    if (c.journal != nullptr) {
      // The journal text supplies two SQL values at once, the manual stop and the manual target.
      exec(*ctx, fmt::format("INSERT INTO journal_entries (trade_key, manual_sl, manual_tp, created_at, updated_at) "
                             "VALUES ('{}', {}, 1, 1)",
                             key(0), c.journal));
    }
    // A page with candles is followed by one more page request, answered empty.
    ScriptedServer server({{200, {}, c.body}, {200, {}, "[]"}});
    auto r = breakeven_candles(*ctx, key(0), env(server));
    ASSERT_TRUE(r) << r.error().to_json();
    EXPECT_EQ(r->after, c.after);
    EXPECT_EQ(text_of(r->stop), c.stop);
    EXPECT_EQ(text_of(r->target), c.target);
    EXPECT_EQ(r->candles_used, c.used);
    // Holds in the cases without candles too, because the horizon is set before the levels are
    // looked at.
    EXPECT_EQ(r->horizon_end, horizon);
    EXPECT_EQ(r->notes_it, c.notes);
    EXPECT_EQ(server.requests().size(), c.requests);
    if (c.requests > 0) {
      // The window after the exit, in 15-minute candles (one day / 150).
      EXPECT_NE(server.requests()[0].target.find(fmt::format("interval=15m&startTime={}", close)), std::string::npos)
          << server.requests()[0].target;
    }
  }
}

TEST_F(BreakevenTest, OpenTradeAndUnknownKey) {
  make_trades(1);
  // The levels are set on purpose: the checks below show that an open trade's stop and target do
  // not reach the estimate.
  exec(*ctx, "UPDATE trades SET close_time = NULL, status = 'open', initial_sl = '95', initial_tp = '110'");
  ScriptedServer server({});
  auto r = breakeven_candles(*ctx, key(0), env(server));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->after);
  EXPECT_EQ(r->horizon_end, kNow);
  EXPECT_FALSE(r->stop);
  EXPECT_FALSE(r->target);
  EXPECT_EQ(r->candles_used, 0U);
  EXPECT_EQ(r->quality, core::DataQuality::Unavailable);
  EXPECT_EQ(r->notes_it, std::vector<std::string>{"Operazione ancora aperta."});
  // The script has no replies, and neither an open trade nor an unknown key may ask for candles.
  EXPECT_TRUE(server.requests().empty());
  auto missing = breakeven_candles(*ctx, "k", env(server));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().message(), "non trovato: trade k");
}

TEST_F(BreakevenTest, ReviewKeepsTheNewest200) {
  make_trades(205);
  // Without levels no trade needs candles, so 200 estimates run with no request and each one
  // counts as not analysable.
  levels("NULL", "NULL");
  ScriptedServer server({});
  auto r = review_breakeven_stops(*ctx, view(), env(server));
  ASSERT_TRUE(r) << r.error().to_json();
  EXPECT_EQ(r->be_stop_trades, 205U);
  EXPECT_EQ(r->analysed, 200U);
  EXPECT_EQ(r->not_analysable, 200U);
  ASSERT_EQ(r->items.size(), 200U);
  // The trades are numbered 0 to 204 by day. The newest 200 are 204 down to 5, so the five oldest
  // are dropped.
  EXPECT_EQ(r->items.front().close_time, kT0 + 204 * kDay + 15 * kMin);
  EXPECT_EQ(r->items.back().close_time, kT0 + 5 * kDay + 15 * kMin);
  EXPECT_EQ(r->items.front().account_name, "Conto " + account_id(1).to_string().substr(30));
  // The general note, the cut from 205 to 200, and the 200 without an outcome.
  ASSERT_EQ(r->notes_it.size(), 3U);
  EXPECT_EQ(r->notes_it[1], "Analizzate le 200 operazioni più recenti su 205.");
  EXPECT_TRUE(server.requests().empty());
  // Open trades marked breakeven do not count.
  exec(*ctx, fmt::format("UPDATE trades SET status = 'open', close_time = NULL WHERE open_time >= {}", kT0 + 100 * kDay));
  // The rows were changed by direct SQL, so both versions are raised by hand for the review to see
  // the new data and not the dataset loaded before.
  ctx->data_version.fetch_add(1);
  ctx->trade_data_version.fetch_add(1);
  auto open = review_breakeven_stops(*ctx, view(), env(server));
  ASSERT_TRUE(open) << open.error().to_json();
  // Trades 0 to 99 are still closed. The other 105 keep their breakeven mark but are open, and 100
  // is under the limit, so nothing is cut.
  EXPECT_EQ(open->be_stop_trades, 100U);
  EXPECT_EQ(open->analysed, 100U);
}

TEST_F(BreakevenTest, AFailedFetchEndsTheReview) {
  make_trades(40);
  levels("'95'", "'110'");
  // An empty page ends a trade's fetch after one request, so 36 trades pass and the 37th gets the
  // error reply.
  std::vector<ScriptedReply> script(36, ScriptedReply{200, {}, "[]"});
  script.push_back({400, {}, R"({"code":-1121,"msg":"Invalid symbol."})"});
  ScriptedServer server(script);
  auto r = review_breakeven_stops(*ctx, view(), env(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "connector_error") << r.error().to_json();
  // Three of the 40 trades are left, and none of them is asked for once the error has come.
  EXPECT_EQ(server.requests().size(), 37U);
}

}  // namespace
}  // namespace kavro::app
