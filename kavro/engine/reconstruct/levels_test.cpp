/*
 * Checks the level search, the breakeven stop, the money figures and the contract size read from
 * broker P&L, mostly through tables of named cases. Decimal values are written as strings and
 * turned into Decimal by D, and an empty optional in a table means that the input is absent or
 * that no result is expected. The figure tests follow the order the functions need: pnl_rate
 * first, then risk_amount with that rate, then r_multiple with that risk, and return_pct with the
 * rate again. SCOPED_TRACE puts the case name or index into a failure message, so a failing row
 * can be found.
 */
#include "kavro/engine/reconstruct/levels.hpp"

#include <gtest/gtest.h>

#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine {
namespace {

using core::LevelKind;
using core::LevelSource;
using core::Outcome;
using namespace testing;

// The symbol is in lower case while the contexts use upper case, so each expected match also
// proves that case is ignored. With a broker source and no ids, such an event can match only in
// net mode until a test adds an id.
LevelEvent event(std::int64_t time, LevelKind kind, std::optional<Decimal> price) {
  LevelEvent e;
  e.time = time;
  e.kind = kind;
  e.price = price;
  e.instrument = {"btcusdt", core::MarketType::Perpetual};
  e.source = LevelSource::Broker;
  return e;
}

// Walks the search from fill to order to events, removing one source at a time. The two optional
// look-ups stay unset, so the order levels are scanned and events_sorted decides how the events
// are read.
TEST(InitialLevels, SearchChain) {
  Execution first = buy(1, "1", "100", 1000);
  // A stop of zero counts as absent and sends the search on to the order, while the positive
  // target is kept from the fill.
  first.sl = D("0");
  first.tp = D("105");
  first.order_external_id = "O1";
  TradeLevelContext ctx;
  ctx.first_entry = &first;
  ctx.entry_order_ids = {"O1"};
  ctx.symbol = "BTCUSDT";
  ctx.market = core::MarketType::Perpetual;
  ctx.open_time = 1000;
  ctx.close_time = 2000;
  ctx.net_mode = true;

  // The fill's tp, the order's sl; the earliest order level of the id, first on ties.
  const std::vector<OrderLevel> orders = {{"O1", std::nullopt, 2000, std::nullopt, D("90"), std::nullopt},
                                          {"O1", std::nullopt, 1000, std::nullopt, D("95"), std::nullopt},
                                          {"O1", std::nullopt, 1000, std::nullopt, D("97"), std::nullopt}};
  ctx.order_levels = orders;
  // Of the three levels of O1, the one at 2000 is later and the two at 1000 tie, so the first of
  // the pair gives 95.
  auto [sl, tp] = copy_initial_sl_tp(ctx);
  EXPECT_EQ(sl, D("95"));
  EXPECT_EQ(tp, D("105"));

  // The chosen order level without a positive sl: events are searched, never another order level.
  const std::vector<OrderLevel> no_sl = {{"O1", std::nullopt, 500, std::nullopt, D("-1"), std::nullopt},
                                         {"O1", std::nullopt, 900, std::nullopt, D("95"), std::nullopt}};
  ctx.order_levels = no_sl;
  // Only the third event can win: the one at 500 precedes the opening at 1000, the one at 1500 has
  // no positive price, and 1900 comes after 1800.
  std::vector<LevelEvent> events = {event(500, LevelKind::StopLoss, D("91")), event(1500, LevelKind::StopLoss, D("0")),
                                    event(1800, LevelKind::StopLoss, D("96")),
                                    event(1900, LevelKind::StopLoss, D("97"))};
  ctx.level_events = events;
  EXPECT_EQ(copy_initial_sl_tp(ctx).first, D("96"));
  // The same answer when the events come unordered.
  std::vector<LevelEvent> shuffled = {events[3], events[2], events[0], events[1]};
  ctx.level_events = shuffled;
  EXPECT_EQ(copy_initial_sl_tp(ctx).first, D("96"));
  ctx.level_events = events;
  ctx.order_levels = {};
  // With the fill's target gone, no order levels and only stop events in the list, there is
  // nothing left to supply a target.
  first.tp.reset();
  EXPECT_FALSE(copy_initial_sl_tp(ctx).second.has_value());
}

// Each row changes one property of a base event that matches in net mode, so a wrong answer points
// at one condition.
TEST(InitialLevels, EventMatching) {
  TradeLevelContext ctx;
  ctx.symbol = "BTCUSDT";
  ctx.market = core::MarketType::Perpetual;
  ctx.open_time = 1000;
  ctx.close_time = 2000;
  ctx.entry_order_ids = {"O1", "O2"};
  ctx.position_key = "P1";
  // The event is taken by value, so the change lands on a copy and base stays the same for the
  // following rows.
  auto with = [](LevelEvent e, auto&& change) {
    change(e);
    return e;
  };
  struct Case {
    const char* name;
    LevelEvent e;
    bool net_mode;
    // True takes the close time away, which removes the upper end of the window: the event at
    // 99999 then matches.
    bool open;
    bool matches;
  };
  const LevelEvent base = event(1500, LevelKind::StopLoss, D("90"));
  // The id rows choose net_mode against the expected answer. A fitting position or order id
  // matches with net mode off, and a foreign one is refused with it on, which shows that an id on
  // the event overrides the net mode rule.
  const std::vector<Case> cases = {
      {"no ids in net mode", base, true, false, true},
      {"no ids otherwise", base, false, false, false},
      {"manual", with(base, [](LevelEvent& e) { e.source = LevelSource::Manual; }), true, false, false},
      {"other kind", with(base, [](LevelEvent& e) { e.kind = LevelKind::TakeProfit; }), true, false, false},
      {"zero price", with(base, [](LevelEvent& e) { e.price = D("0"); }), true, false, false},
      {"other market", with(base, [](LevelEvent& e) { e.instrument.market = core::MarketType::Spot; }), true, false, false},
      {"at open", with(base, [](LevelEvent& e) { e.time = 1000; }), true, false, true},
      {"at close", with(base, [](LevelEvent& e) { e.time = 2000; }), true, false, true},
      {"after close", with(base, [](LevelEvent& e) { e.time = 2001; }), true, false, false},
      {"after close, open trade", with(base, [](LevelEvent& e) { e.time = 99999; }), true, true, true},
      {"position id", with(base, [](LevelEvent& e) { e.position_external_id = "P1"; }), false, false, true},
      {"other position id", with(base, [](LevelEvent& e) { e.position_external_id = "P2"; }), true, false, false},
      {"entry order", with(base, [](LevelEvent& e) { e.order_external_id = "O2"; }), false, false, true},
      {"other order", with(base, [](LevelEvent& e) { e.order_external_id = "O3"; }), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row keeps a removed close time from leaking into the next case.
    TradeLevelContext x = ctx;
    x.net_mode = c.net_mode;
    if (c.open) x.close_time.reset();
    EXPECT_EQ(level_event_matches_trade(LevelKind::StopLoss, x, c.e), c.matches);
  }
}

// Covers both ways to the flag: the broker's statement that a stop closed the trade, and the exit
// price when nothing is stated.
TEST(BreakevenStop, Detection) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<const char*> exit;
    std::optional<const char*> initial_sl;
    std::optional<const char*> stop;
    std::optional<bool> by_stop;
    bool expected;
  };
  // With entry 100 and stop 90 the tolerance is 1, so a final stop at 100.5 lies within it.
  // Without an initial stop, 20000 gives a tolerance of 10: 20010 sits exactly on the limit and
  // passes, 20012 does not. An initial stop at the entry falls back to 100 x 0.0005 = 0.05, which
  // 100.06 exceeds. The last two rows show that a stated stop close is not enough when the stop or
  // the exit price is absent.
  const Case cases[] = {
      {"stated stop", "100", "100.4", "90", "100.5", true, true},
      {"unstated, exit near", "100", "101.8", "90", "100.5", std::nullopt, true},
      {"unstated, exit far", "100", "102.5", "90", "100.5", std::nullopt, false},
      {"broker says not a stop", "100", "100.4", "90", "100.5", false, false},
      {"no sl: 0.05 % tolerance", "20000", "20012", std::nullopt, "20012", true, false},
      {"no sl: within 10", "20000", "20012", std::nullopt, "20010", true, true},
      {"sl at entry falls back", "100", "100", "100", "100.06", true, false},
      {"no stop", "100", "100", "90", std::nullopt, true, false},
      {"no exit", "100", std::nullopt, "90", "100", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opt = [](std::optional<const char*> s) { return s ? std::optional<Decimal>(D(*s)) : std::nullopt; };
    EXPECT_EQ(detect_be_stop(D(c.entry), opt(c.exit), opt(c.initial_sl), opt(c.stop), c.by_stop), c.expected);
  }
  EXPECT_EQ(be_stop_tolerance(D("100"), D("90")), D("1"));
  // The tolerance takes the absolute entry, so a negative price still gives a positive width.
  EXPECT_EQ(be_stop_tolerance(D("-20000"), std::nullopt), D("10"));
}

// The base for the figure cases: a risk of 5 x 2 = 10, a net of 25 and so R 2.5, and a return of
// 25 on a basis of 200, or 12.5 %. The quote differs from the P&L currency in letter case only,
// which must still count as the same currency.
TradeFigures long_trade() {
  TradeFigures t;
  t.avg_entry = D("100");
  t.avg_exit = D("110");
  t.entry_qty = D("2");
  t.exit_qty = D("2");
  t.contract_size = D("1");
  t.direction = core::Direction::Long;
  t.initial_sl = D("95");
  t.net_pnl = D("25");
  t.gross_pnl = D("25");
  t.pnl_currency = "USD";
  t.quote = "usd";
  return t;
}

TEST(RiskReturn, Figures) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so the changes in the
    // table cannot capture local variables.
    void (*change)(TradeFigures&);
    std::optional<const char*> rate, risk, r, ret;
  };
  // The price move gives 10 x 2 = 20. A reported gross of 40 therefore means a rate of 2, a risk
  // of 20, an R of 25 / 20 = 1.25 and a return of 25 on 400. In the opposite sign row the short
  // makes the theoretical gross -20 against a reported 25, so no rate comes out and the three
  // later figures are empty too. The missing stop empties risk and R but leaves the return.
  const Case cases[] = {
      {"same currency", [](TradeFigures&) {}, "1", "10", "2.5", "12.5"},
      {"reported in another currency",
       [](TradeFigures& t) {
         t.pnl_currency = "EUR";
         t.pnl_source = PnlSource::Reported;
         t.gross_pnl = D("40");
       },
       "2", "20", "1.25", "6.25"},
      {"reported below one",
       [](TradeFigures& t) {
         t.pnl_currency = "EUR";
         t.pnl_source = PnlSource::Reported;
         t.gross_pnl = D("0.5");
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"opposite sign",
       [](TradeFigures& t) {
         t.direction = core::Direction::Short;
         t.pnl_currency = "EUR";
         t.pnl_source = PnlSource::Reported;
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"other currency from prices", [](TradeFigures& t) { t.pnl_currency = "EUR"; }, "1", "10", "2.5", "12.5"},
      {"exit only", [](TradeFigures& t) { t.opened_before_history = true; }, "1", std::nullopt, std::nullopt,
       std::nullopt},
      {"one third", [](TradeFigures& t) { t.net_pnl = D("10") / D("3"); }, "1", "10", "0.3333333333", "1.6666666667"},
      {"no sl", [](TradeFigures& t) { t.initial_sl.reset(); }, "1", std::nullopt, std::nullopt, "12.5"},
      {"inverse from prices",
       [](TradeFigures& t) {
         t.inverse = true;
         // The basis is 100 / 50000 + 100 / 40000 = 0.0045 coins, so a net of 0.001 returns
         // 22.2222222222 %. Risk and R are empty because risk_amount gives nothing for an inverse
         // trade.
         t.net_pnl = D("0.001");
         t.entry_legs = {{D("100"), D("50000")}, {D("100"), D("40000")}};
       },
       "1", std::nullopt, std::nullopt, "22.2222222222"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TradeFigures t = long_trade();
    c.change(t);
    const auto rate = pnl_rate(t);
    auto expect = [](const std::optional<Decimal>& got, std::optional<const char*> want) {
      // A failed ASSERT returns from the lambda only, so the comparisons after it still run. It
      // also guards the dereference of got below, and it requires the lambda to return void.
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_TRUE(got->identical(D(*want))) << got->to_string();
      }
    };
    expect(rate, c.rate);
    const auto risk = risk_amount(t, rate);
    expect(risk, c.risk);
    expect(r_multiple(t.net_pnl, risk), c.r);
    expect(return_pct(t, rate), c.ret);
  }
}

// MetaTrader statements give lots with a stand-in contract size of 1; the
// broker's P&L over the price move carries the real size. Hand-computed:
// GBPUSD 1 lot 1.26500 -> stop 1.26000, gross -500, net -507: rate 100000,
// risk 500, R -1.014; EURUSD 0.5 lot 1.10000 -> 1.10500, gross 250, net
// 246.5: basis 55000, return 0.4481818182 %; XAUUSD 0.1 lot 2000 -> stop
// 1990, gross -100 (100 oz), net -103: rate 100, R -1.03.
TEST(RiskReturn, UnknownContractSizeTakesTheReportedFactor) {
  struct Case {
    const char* name;
    // Left empty, the quote cannot equal the P&L currency, so the rate is read from the reported
    // gross whatever the contract size flag says.
    std::optional<const char*> quote;
    bool size_known;
    core::Direction dir;
    const char *entry, *exit, *qty;
    std::optional<const char*> sl;
    const char *gross, *net;
    std::optional<const char*> rate, risk, r, ret;
  };
  // With a stand-in size the reported factor gives risk and R, never a
  // return on a notional that is not known.
  const Case cases[] = {
      {"GBPUSD stopped out", "USD", false, core::Direction::Long, "1.26500", "1.26000", "1", "1.26000", "-500", "-507",
       "100000", "500", "-1.014", std::nullopt},
      {"EURUSD win without stop", "USD", false, core::Direction::Long, "1.10000", "1.10500", "0.5", std::nullopt,
       "250", "246.5", "100000", std::nullopt, std::nullopt, std::nullopt},
      {"EURUSD short stopped out", "USD", false, core::Direction::Short, "1.10000", "1.10300", "0.2", "1.10300",
       "-60", "-61.4", "100000", "60", "-1.0233333333", std::nullopt},
      {"XAUUSD stopped out (no quote)", std::nullopt, false, core::Direction::Long, "2000", "1990", "0.1", "1990",
       "-100", "-103", "100", "100", "-1.03", std::nullopt},
      {"US30 win (no quote)", std::nullopt, false, core::Direction::Long, "39000", "39100", "0.5", "38900", "50",
       "48", "1", "50", "0.96", std::nullopt},
      // A known size (terminal specifications) keeps the factor 1.
      {"known size", "USD", true, core::Direction::Long, "1.26500", "1.26000", "100000", "1.26000", "-500", "-507",
       "1", "500", "-1.014", "-0.4007905138"},
      // Below one unit of reported gross there is no factor to read: a rate
      // of 1 would count one unit per lot (R -140), so nothing is told.
      {"tiny gross gives no rate", "USD", false, core::Direction::Long, "1.26500", "1.26000", "1", "1.26000",
       "-0.5", "-0.7", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // Takes a label as well, since the four figures of one case go through the same lambda and would
  // otherwise fail with the same trace.
  auto expect = [](const std::optional<Decimal>& got, std::optional<const char*> want, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_TRUE(got->identical(D(*want))) << got->to_string();
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradeFigures t;
    t.avg_entry = D(c.entry);
    t.avg_exit = D(c.exit);
    t.entry_qty = D(c.qty);
    t.exit_qty = D(c.qty);
    // The size is 1 in each row, also in the one marked as known. There the quantity of 100000
    // carries the volume, so risk is 0.005 x 100000 = 500 at a rate of 1.
    t.contract_size = D("1");
    t.contract_size_known = c.size_known;
    t.direction = c.dir;
    if (c.sl) t.initial_sl = D(*c.sl);
    t.gross_pnl = D(c.gross);
    t.net_pnl = D(c.net);
    t.pnl_currency = "USD";
    // Needed for the reported factor to be used at all: the default source, FromPrices, would make
    // pnl_rate return 1.
    t.pnl_source = PnlSource::Reported;
    if (c.quote) t.quote = *c.quote;
    const auto rate = pnl_rate(t);
    // pnl_rate returns the raw quotient, while risk_amount, r_multiple and return_pct normalize
    // their own results, so the rate is normalized here before it is compared.
    expect(rate ? std::optional<Decimal>(rate->normalize()) : std::nullopt, c.rate, "rate");
    const auto risk = risk_amount(t, rate);
    expect(risk, c.risk, "risk");
    expect(r_multiple(t.net_pnl, risk), c.r, "r");
    expect(return_pct(t, rate), c.ret, "return");
  }

  // An open GBPUSD trade of a statement without specifications: its
  // floating result and stop give no rate, so no -549 % and no R.
  TradeFigures open;
  open.avg_entry = D("1.26500");
  open.entry_qty = D("1");
  open.contract_size = D("1");
  open.contract_size_known = false;
  open.initial_sl = D("1.26000");
  open.net_pnl = D("-69.4");
  open.pnl_currency = "USD";
  open.pnl_source = PnlSource::Reported;
  open.quote = "USD";
  // There is neither an exit price nor a gross P&L, so no factor can be read, and the empty rate
  // then empties risk and return as well.
  const auto open_rate = pnl_rate(open);
  EXPECT_FALSE(open_rate.has_value());
  EXPECT_FALSE(risk_amount(open, open_rate).has_value());
  EXPECT_FALSE(return_pct(open, open_rate).has_value());
  // The same with the size read from the statement's results.
  open.contract_size = D("100000");
  // Size and flag have to change together. With the flag set and quote and P&L currency equal, the
  // rate is 1 without needing an exit. The risk becomes 0.005 x 100000 = 500, and the return is
  // -69.4 on a basis of 126500.
  open.contract_size_known = true;
  const auto known_rate = pnl_rate(open);
  expect(risk_amount(open, known_rate), "500", "open risk");
  expect(return_pct(open, known_rate), "-0.0548616601", "open return");
}

// Both conditions are tested apart: a positive size with and without a harmless description, then
// the marked description with a positive size, then a zero size with no description.
TEST(RiskReturn, ContractSizeKnownFromTheInstrument) {
  Instrument i;
  i.contract_size = D("100000");
  EXPECT_TRUE(contract_size_known(i));
  i.description = "Euro vs US Dollar";
  EXPECT_TRUE(contract_size_known(i));
  i.contract_size = D("1");
  // The marker sits inside a longer sentence, so it has to be found as a substring and not by
  // comparing the whole text.
  i.description = "Specifiche non presenti nel report (dimensione contratto sconosciuta)";
  EXPECT_FALSE(contract_size_known(i));
  // Clearing the description leaves the zero size as the sole reason for the false answer.
  i.description.reset();
  i.contract_size = D("0");
  EXPECT_FALSE(contract_size_known(i));
}

TEST(Outcome, Classification) {
  struct Case {
    BreakevenMode mode;
    const char* amount;
    const char* r_tol;
    std::optional<const char*> gross, net, r;
    std::optional<Outcome> expected;
  };
  // Wraps a literal as a present value, which sets it apart from the nullopt entries beside it in
  // the table.
  auto o = [](const char* s) { return std::optional<const char*>(s); };
  // The net rows show an inclusive limit: at an amount of 1, -1 is breakeven and -1.01 a loss. In
  // the gross rows a missing gross leaves the sign of the net to decide. In the R rows the R value
  // outranks the amount, so a net of 5 at R -0.05 is breakeven, and the amount of 1 applies again
  // only when R is absent.
  const Case cases[] = {
      {BreakevenMode::Net, "1", "0.1", std::nullopt, o("0.8"), std::nullopt, Outcome::Breakeven},
      {BreakevenMode::Net, "1", "0.1", std::nullopt, o("-1"), std::nullopt, Outcome::Breakeven},
      {BreakevenMode::Net, "1", "0.1", std::nullopt, o("-1.01"), std::nullopt, Outcome::Loss},
      {BreakevenMode::Net, "1", "0.1", std::nullopt, o("0"), std::nullopt, Outcome::Breakeven},
      {BreakevenMode::Net, "1", "0.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {BreakevenMode::Gross, "0", "0.1", o("0"), o("-0.2"), std::nullopt, Outcome::Breakeven},
      {BreakevenMode::Gross, "0", "0.1", o("0.5"), o("-0.2"), std::nullopt, Outcome::Loss},
      {BreakevenMode::Gross, "0", "0.1", std::nullopt, o("-0.2"), std::nullopt, Outcome::Loss},
      {BreakevenMode::R, "1", "0.1", std::nullopt, o("5"), o("-0.05"), Outcome::Breakeven},
      {BreakevenMode::R, "1", "0.1", std::nullopt, o("30"), o("0.2"), Outcome::Win},
      {BreakevenMode::R, "1", "0.1", std::nullopt, o("0.5"), std::nullopt, Outcome::Breakeven},
      {BreakevenMode::R, "1", "0.1", std::nullopt, o("-2"), std::nullopt, Outcome::Loss},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    auto opt = [](std::optional<const char*> s) { return s ? std::optional<Decimal>(D(*s)) : std::nullopt; };
    const BreakevenRule rule{c.mode, D(c.amount), D(c.r_tol)};
    EXPECT_EQ(classify_outcome(rule, opt(c.gross), opt(c.net), opt(c.r)), c.expected);
  }
}

// The third rule breaks both limits and expects the negative message, so that check has the higher
// rank. The second has a negative R tolerance in net mode and is still refused. The last shows
// that a tolerance of exactly 1 is allowed.
TEST(BreakevenRuleCheck, Messages) {
  const std::string negative = "la tolleranza di pareggio non può essere negativa";
  const std::string above = "la tolleranza in R deve essere al massimo 1";
  EXPECT_EQ(validate_breakeven_rule({BreakevenMode::Net, D("-1"), D("0.1")}), negative);
  EXPECT_EQ(validate_breakeven_rule({BreakevenMode::Net, D("0"), D("-0.1")}), negative);
  EXPECT_EQ(validate_breakeven_rule({BreakevenMode::R, D("-1"), D("1.5")}), negative);
  EXPECT_EQ(validate_breakeven_rule({BreakevenMode::R, D("0"), D("1.5")}), above);
  EXPECT_EQ(validate_breakeven_rule({BreakevenMode::R, D("0"), D("1")}), std::nullopt);
}

// The contract size a statement's own P&L shows, trade by trade.
TEST(ContractSizeFromReported, AgreesOrGivesNone) {
  // One row of a statement in short form; the loop below expands it into a Trade, with null
  // pointers standing for what the statement lacks.
  struct Leg {
    core::Direction dir;
    const char* entry;  // nullptr: its entry lies before the files
    const char* exit;   // nullptr: still open
    const char* qty;
    const char* reported;  // nullptr: no broker P&L
    const char* currency;
  };
  const auto L = core::Direction::Long;
  const auto S = core::Direction::Short;
  struct Case {
    const char* name;
    std::optional<std::string> quote;
    std::vector<Leg> trades;
    std::optional<const char*> size;
  };
  // A size comes from P&L over signed move times quantity. In the first case the long gives 500 /
  // 0.005 and the short -100 / -0.001, both 100000. In the rounded case the ratios are about
  // 100208 and 100000; they agree within 1 % of their median, and three significant digits bring
  // the result back to 100000. In the disagreeing case they are 1 and 1.2, too far from the median
  // of 1.1.
  const std::vector<Case> cases{
      {"EURUSD lots", "USD", {{L, "1.08", "1.085", "1", "500", "USD"}, {S, "1.27", "1.272", "0.5", "-100", "USD"}},
       "100000"},
      // Cents of rounding on a small trade do not move the size.
      {"rounded cents", "USD", {{L, "1.08251", "1.08263", "0.4", "4.81", "USD"}, {S, "1.0831", "1.0822", "0.4", "36", "USD"}},
       "100000"},
      {"gold, quote not known", std::nullopt, {{L, "2050", "2060", "0.1", "100", "USD"}}, "100"},
      {"index of 0.5 a point", std::nullopt, {{S, "18000", "17900", "2", "100", "USD"}}, "0.5"},
      // A P&L in another currency than the quote carries a moving rate.
      {"USDJPY in a dollar account", "JPY", {{L, "150", "151", "0.2", "132.45", "USD"}}, std::nullopt},
      // Trades that disagree: the size cannot be told.
      {"disagreeing", std::nullopt, {{L, "100", "110", "1", "10", "USD"}, {L, "100", "110", "1", "12", "USD"}}, std::nullopt},
      // A P&L against the price move is not a price-move P&L.
      {"wrong sign", "USD", {{L, "1.08", "1.085", "1", "-500", "USD"}}, std::nullopt},
      // Nothing to read: open, no broker P&L, below 1, no move.
      {"nothing to read", "USD",
       {{L, "1.08", nullptr, "1", nullptr, "USD"},
        {L, "1.08", "1.09", "1", nullptr, "USD"},
        {L, "1.08", "1.08001", "0.01", "0.1", "USD"},
        {L, "1.08", "1.08", "1", "3", "USD"}},
       std::nullopt},
      // An exit whose entry the files do not hold tells nothing, whole or in
      // part: the complete trades beside it still give the size.
      {"exit without its entry", "USD",
       {{L, nullptr, "1.08", "0.5", "150", "USD"}, {L, "1.07412", "1.07868", "0.5", "228", "USD"}},
       "100000"},
      {"only exits without their entry", "USD", {{S, nullptr, "1.08", "0.5", "150", "USD"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Trade> trades;
    for (const Leg& l : c.trades) {
      // The reference is valid only until the next emplace_back, which may move the vector's
      // elements, so each trade is filled completely within its own pass.
      Trade& t = trades.emplace_back();
      t.direction = l.dir;
      t.status = l.exit ? core::TradeStatus::Closed : core::TradeStatus::Open;
      t.avg_entry = D(l.entry ? l.entry : "0");
      if (l.exit) t.avg_exit = D(l.exit);
      // A missing entry becomes an entry quantity of zero, below the exit quantity, and that is
      // the condition by which the function skips the trade. The zero price set above is then
      // never used for a move.
      t.entry_qty = D(l.entry ? l.qty : "0");
      t.exit_qty = l.exit ? D(l.qty) : D("0");
      t.contract_size = D("1");
      if (l.reported) t.reported_pnl = D(l.reported);
      t.pnl_currency = l.currency;
    }
    const auto size = contract_size_from_reported(trades, c.quote);
    if (c.size) {
      ASSERT_TRUE(size.has_value());
      // Compares the text, so the result must come out in plain normalized form, without trailing
      // zeros: 0.5 and not 0.500.
      EXPECT_EQ(size->to_string(), *c.size);
    } else {
      // The streamed message is evaluated only if the expectation fails, which means size holds a
      // value, so the dereference does not touch an empty optional.
      EXPECT_FALSE(size.has_value()) << size->to_string();
    }
  }
}

TEST(ContractSizeFromReported, StandInIsToldByTheDescription) {
  EXPECT_TRUE(contract_size_stand_in(std::string("Specifiche non presenti nel report (dimensione contratto sconosciuta)")));
  EXPECT_FALSE(contract_size_stand_in(std::string(kReportedContractSizeText)));
  EXPECT_FALSE(contract_size_stand_in(std::nullopt));
}

}  // namespace
}  // namespace kavro::engine
