/*
 * Checks stop_target_after_exit and estimate_excursions against worked numbers, starting from one
 * reference trade: entry 100, exit 104, quantity 2, open from time 0 to 1000. The tests change the
 * fields under study, run the estimator on hand-made candles and compare figures, quality and
 * notes. Cases of one shape sit in tables, with SCOPED_TRACE naming the one that fails. Notes are
 * compared by exact text, and whole lists by order too, so rewording or reordering them breaks
 * tests.
 */
#include "kavro/engine/reconstruct/excursions.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine {
namespace {

using core::DataQuality;
using core::Direction;
using namespace testing;

const std::string kCandleNote =
    "Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito.";

// Nothing here checks high against low: the window test relies on that to build an inverted candle
// (99, 101) and one with a NaN high.
Candle candle(std::int64_t time, double high, double low) {
  Candle c;
  c.time = time;
  c.high = high;
  c.low = low;
  c.open = c.close = (high + low) / 2;
  return c;
}

// With quantity 2 and contract size 1, a price move of 1 is worth 2 in money on a linear
// instrument.
Trade closed_trade(Direction dir) {
  Trade t;
  t.id = 42;
  t.direction = dir;
  t.open_time = 0;
  t.close_time = 1000;
  t.avg_entry = D("100");
  t.avg_exit = D("104");
  t.entry_qty = D("2");
  t.exit_qty = D("2");
  t.max_qty = D("2");
  t.contract_size = D("1");
  t.pnl_currency = "USDT";
  return t;
}

// Long with stop 95 and target 110, risk is 5 and reward 10: a target hit gives 10 / 5 = 2 R and
// 10 * 2 = 20, a stop hit -1 R and -10. Stop 97 gives 10 / 3, expected at four places. Touching a
// level is enough, as low 95 does for stop 95. Candles opening at 999 (before the exit) and at
// 5000 (the horizon) must not count, though each crosses both levels.
TEST(AfterExit, Outcomes) {
  struct Case {
    const char* name;
    Direction dir;
    const char* stop;
    const char* target;
    std::vector<Candle> candles;
    std::optional<AfterExit> after;
    std::uint32_t used;
    std::optional<const char*> planned_r, gross;
    std::vector<std::string> notes;
  };
  std::vector<Candle> quiet;
  // Openings run from 1000 to 2740, before the horizon, and 97 to 105 stays between stop 95 and
  // target 110, so all 30 are read without a hit.
  for (int i = 0; i < 30; ++i) quiet.push_back(candle(1000 + i * 60, 105, 97));
  const std::vector<Case> cases = {
      {"target", Direction::Long, "95", "110", {candle(999, 200, 1), candle(1000, 111, 96)}, AfterExit::Target, 1,
       "2", "20", {kCandleNote}},
      {"ambiguous", Direction::Long, "95", "110", {candle(1000, 111, 94)}, AfterExit::Ambiguous, 1, std::nullopt,
       std::nullopt, {kCandleNote, "Stop e target nella stessa candela: ordine non determinabile."}},
      {"stop at the low", Direction::Long, "95", "110", {candle(1000, 105, 96), candle(1060, 105, 95)},
       AfterExit::Stop, 2, "-1", "-10", {kCandleNote}},
      {"short target", Direction::Short, "105", "90", {candle(1000, 101, 89.5)}, AfterExit::Target, 1, "2", "20",
       {kCandleNote}},
      {"third of R", Direction::Long, "97", "110", {candle(1000, 110, 99)}, AfterExit::Target, 1, "3.3333", "20",
       {kCandleNote}},
      {"neither", Direction::Long, "95", "110", quiet, AfterExit::Neither, 30, std::nullopt, std::nullopt,
       {kCandleNote}},
      {"wrong side", Direction::Long, "101", "110", quiet, std::nullopt, 0, std::nullopt, std::nullopt,
       {"Stop loss e take profit non sono ai lati opposti del prezzo di entrata."}},
      {"no window", Direction::Long, "95", "110", {candle(999, 200, 1), candle(5000, 200, 1)}, std::nullopt, 0,
       std::nullopt, std::nullopt, {"Nessuna candela disponibile dopo l'uscita."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Trade t = closed_trade(c.dir);
    AfterExitRequest req{c.candles, 5000, &t, D(c.stop), D(c.target), false};
    const auto r = stop_target_after_exit(req);
    EXPECT_EQ(r.after, c.after);
    EXPECT_EQ(r.candles_used, c.used);
    // Tests that an outcome is present, not its value: Target is 0 yet counts, and Ambiguous and
    // Neither are estimates too.
    EXPECT_EQ(r.quality, c.after ? DataQuality::Estimated : DataQuality::Unavailable);
    EXPECT_EQ(r.notes_it, c.notes);
    ASSERT_EQ(r.planned_r.has_value(), c.planned_r.has_value());
    if (c.planned_r) {
      EXPECT_TRUE(r.planned_r->identical(D(*c.planned_r)));
    }
    ASSERT_EQ(r.hypothetical_gross.has_value(), c.gross.has_value());
    if (c.gross) {
      EXPECT_EQ(*r.hypothetical_gross, D(*c.gross));
    }
    // The deciding candle is last in the list in these cases, so its time is the expected moment.
    if (c.after == AfterExit::Target || c.after == AfterExit::Stop) {
      EXPECT_EQ(r.reached_at, c.candles.back().time);
    }
    EXPECT_EQ(r.horizon_end, 5000);
    EXPECT_EQ(r.stop, D(c.stop));
  }
}

TEST(AfterExit, RefusalsAndInverse) {
  Trade open = closed_trade(Direction::Long);
  // Without a close time there is no point to look from, so even a candle that reaches the target
  // gives no outcome.
  open.close_time.reset();
  const std::vector<Candle> cs = {candle(1000, 111, 96)};
  auto r = stop_target_after_exit({cs, 7, &open, D("95"), D("110"), false});
  EXPECT_FALSE(r.after.has_value());
  EXPECT_EQ(r.quality, DataQuality::Unavailable);
  EXPECT_EQ(r.notes_it, std::vector<std::string>{"Operazione ancora aperta."});
  EXPECT_EQ(r.horizon_end, 7);
  const Trade t = closed_trade(Direction::Long);
  r = stop_target_after_exit({cs, 5000, &t, std::nullopt, D("110"), false});
  EXPECT_EQ(r.notes_it, std::vector<std::string>{
                            "Servono lo stop loss e il take profit originali (dal broker o indicati nel diario)."});
  // R is a ratio of price distances, 10 / 5 = 2, so it stays available for an inverse contract
  // while the money figure does not.
  r = stop_target_after_exit({cs, 5000, &t, D("95"), D("110"), true});
  EXPECT_EQ(r.after, AfterExit::Target);
  EXPECT_EQ(r.planned_r, D("2"));
  EXPECT_FALSE(r.hypothetical_gross.has_value());
  EXPECT_EQ(r.notes_it,
            (std::vector<std::string>{"Contratto inverso: stima in denaro non disponibile, solo in R.", kCandleNote}));
}

// Over the range 97 to 106 the long trade saw 3 against it and 6 in favour, worth 6 and 12 at
// quantity 2. Entry efficiency is (106 - 100) / 9, exit efficiency (104 - 97) / 9, and capture is
// the 4 gained over the best 6.
TEST(Excursions, PricesRatiosAndMoney) {
  const Instrument linear = Fixture().instrument;
  const std::vector<Candle> cs = {candle(0, 102, 97), candle(500, 106, 99)};
  {
    const auto r = estimate_excursions(closed_trade(Direction::Long), linear, cs, 500);
    EXPECT_EQ(r.trade_id, 42);
    EXPECT_EQ(r.candles_used, 2u);
    EXPECT_EQ(r.low, 97);
    EXPECT_EQ(r.high, 106);
    EXPECT_EQ(r.mae_price, 3);
    EXPECT_EQ(r.mfe_price, 6);
    EXPECT_DOUBLE_EQ(*r.entry_efficiency, 6.0 / 9);
    EXPECT_DOUBLE_EQ(*r.exit_efficiency, 7.0 / 9);
    EXPECT_DOUBLE_EQ(*r.mfe_capture, 4.0 / 6);
    EXPECT_EQ(*r.mae, D("6"));
    EXPECT_EQ(*r.mfe, D("12"));
    EXPECT_EQ(r.quality, DataQuality::Estimated);
    EXPECT_EQ(r.notes_it,
              std::vector<std::string>{"Stima da candele: risoluzione limitata e prezzi del mercato di riferimento"});
  }
  {
    // The short side swaps the excursions: entry efficiency is (100 - 97) / 9, exit efficiency
    // (106 - 104) / 9, and losing 4 against a best move of 3 takes the capture below -1.
    const auto r = estimate_excursions(closed_trade(Direction::Short), linear, cs, 500);
    EXPECT_EQ(r.mae_price, 6);
    EXPECT_EQ(r.mfe_price, 3);
    EXPECT_DOUBLE_EQ(*r.entry_efficiency, 3.0 / 9);
    EXPECT_DOUBLE_EQ(*r.exit_efficiency, 2.0 / 9);
    EXPECT_DOUBLE_EQ(*r.mfe_capture, -4.0 / 3);
  }
  {
    Trade t = closed_trade(Direction::Long);
    // An exit above the candles' top of 106 must widen the range, so the high becomes 108.
    t.avg_exit = D("108");
    t.pnl_currency = "EUR";
    const auto r = estimate_excursions(t, linear, cs, 500);
    EXPECT_EQ(r.high, 108);
    EXPECT_FALSE(r.mae || r.mfe);
    EXPECT_EQ(r.notes_it.back(), "Valuta del P&L diversa dalla valuta di quotazione: escursioni solo in prezzo");
  }
  {
    // BTCUSDT, qty 0.5, MAE 300.
    Trade t = closed_trade(Direction::Long);
    t.avg_entry = D("30000");
    t.avg_exit.reset();
    t.entry_qty = t.max_qty = D("0.5");
    const std::vector<Candle> btc = {candle(0, 30100, 29700), candle(500, 30050, 29800)};
    const auto r = estimate_excursions(t, linear, btc, 500);
    EXPECT_EQ(*r.mae, D("150"));
    EXPECT_EQ(*r.mfe, D("50"));
    EXPECT_FALSE(r.exit_efficiency || r.mfe_capture);
  }
  {
    Instrument inv = linear;
    inv.inverse = true;
    Trade t = closed_trade(Direction::Long);
    // Lower case must still match the currency, or the money figures would be absent.
    t.pnl_currency = "btc";
    t.entry_qty = t.max_qty = D("100");
    const auto r = estimate_excursions(t, inv, cs, 500);
    ASSERT_TRUE(r.mae.has_value());
    // Inverse money follows the difference of reciprocal prices: 100 * (1/97 - 1/100) is about
    // 0.0309.
    EXPECT_EQ(*r.mae, Decimal::from_double(100 * (1.0 / 97 - 1.0 / 100))->round_dp(8).normalize());
    EXPECT_EQ(*r.mfe, Decimal::from_double(100 * (1.0 / 100 - 1.0 / 106))->round_dp(8).normalize());
  }
}

// The position runs from 10 h to 12 h and candles last one hour. A candle counts when it overlaps
// that window: one opening at 9 h ends at 10 h and stays out, as does one opening at 12 h, while
// one opening at 9:30 counts. A first candle opening 1 ms late, or a last one ending at 11 h, adds
// the incomplete note.
TEST(Excursions, WindowNotesAndRefusals) {
  const Instrument linear = Fixture().instrument;
  const std::string first = "Stima da candele: risoluzione limitata e prezzi del mercato di riferimento";
  const std::string incomplete = "Candele incomplete: il periodo della posizione non è coperto interamente";
  const std::string open_note = "Posizione aperta: escursioni fino all'ultima candela disponibile";
  const std::int64_t hour = 3'600'000;
  Trade t = closed_trade(Direction::Long);
  t.open_time = 10 * hour;
  t.close_time = 12 * hour;
  struct Case {
    const char* name;
    bool open;
    std::vector<Candle> candles;
    std::uint32_t used;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"covered", false, {candle(10 * hour - hour / 2, 101, 99), candle(11 * hour, 101, 99)}, 2, {first}},
      {"ends at opening is outside", false, {candle(9 * hour, 101, 99), candle(10 * hour, 101, 99), candle(11 * hour, 101, 99)},
       2, {first}},
      {"starts late", false, {candle(10 * hour + 1, 101, 99), candle(11 * hour, 101, 99)}, 2, {first, incomplete}},
      {"ends early", false, {candle(10 * hour, 101, 99)}, 1, {first, incomplete}},
      {"bad candles dropped", false,
       {candle(10 * hour, 101, 99), candle(11 * hour, 101, 99), candle(11 * hour, 99, 101), candle(11 * hour, std::nan(""), 99),
        candle(11 * hour, 101, 0), candle(12 * hour, 101, 99)},
       2, {first}},
      {"open trade", true, {candle(10 * hour, 101, 99), candle(50 * hour, 101, 99)}, 2, {first, open_note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trade x = t;
    if (c.open) {
      // With no close the window has no end, so the candle at 50 h counts, and the gap before it
      // adds no note.
      x.close_time.reset();
      x.avg_exit.reset();
    }
    const auto r = estimate_excursions(x, linear, c.candles, hour);
    EXPECT_EQ(r.candles_used, c.used);
    EXPECT_EQ(r.notes_it, c.notes);
    if (c.open) {
      EXPECT_FALSE(r.exit_efficiency.has_value());
    }
  }
  // Flat candles at the entry without an exit: a zero range leaves every ratio absent.
  Trade flat = t;
  // The exit of 104 would widen the range; without it low and high are both 100 and the ratios
  // would divide by 0.
  flat.avg_exit.reset();
  const auto r = estimate_excursions(flat, linear, std::vector{candle(10 * hour, 100, 100)}, hour);
  EXPECT_FALSE(r.entry_efficiency || r.exit_efficiency || r.mfe_capture);
  EXPECT_EQ(r.mae, D("0"));
  // Refusals.
  Trade no_entry = t;
  // avg_entry is still 100: a zero entry quantity alone causes the refusal.
  no_entry.entry_qty = D("0");
  auto refused = estimate_excursions(no_entry, linear, std::vector{candle(10 * hour, 101, 99)}, hour);
  EXPECT_EQ(refused.quality, DataQuality::Unavailable);
  EXPECT_EQ(refused.notes_it, std::vector<std::string>{"Prezzo di ingresso non disponibile (storico incompleto)"});
  refused = estimate_excursions(t, linear, std::vector{candle(20 * hour, 101, 99)}, hour);
  EXPECT_EQ(refused.candles_used, 0u);
  EXPECT_EQ(refused.notes_it, std::vector<std::string>{"Candele non disponibili per il periodo della posizione"});
}

}  // namespace
}  // namespace kavro::engine
