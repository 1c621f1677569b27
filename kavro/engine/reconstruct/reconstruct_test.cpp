#include "kavro/engine/reconstruct/reconstruct.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/core/fingerprint.hpp"
#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine {
namespace {

using core::DataQuality;
using core::Direction;
using core::EntryKind;
using core::LedgerKind;
using core::PositionMode;
using core::PositionSide;
using core::ProviderId;
using core::ReconstructionMethod;
using namespace testing;

std::vector<std::string> codes(const ReconstructionOutput& out) {
  std::vector<std::string> c;
  for (const auto& w : out.warnings) c.push_back(w.code);
  return c;
}

// ---- entry ------------------------------------------------------------------------

TEST(Entry, EmptyHistoryLeavesCostsUnattributed) {
  Fixture f;
  f.ledger_entries = {ledger(1, LedgerKind::Funding, "-1", 100), ledger(2, LedgerKind::Commission, "-2", 200),
                      ledger(3, LedgerKind::Deposit, "100", 300)};
  const auto out = f.run();
  EXPECT_TRUE(out.trades.empty());
  EXPECT_EQ(out.unattributed_ledger_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(codes(out), std::vector<std::string>{"unattributed_ledger"});
}

TEST(Entry, FilteringSortingAndInversePrices) {
  {
    Fixture f;
    f.executions = {buy(1, "1", "100", 1), sell(2, "1", "110", 2)};
    for (auto& e : f.executions) e.account_id = kOtherAccountId;
    const auto out = f.run();
    EXPECT_TRUE(out.trades.empty());
    EXPECT_EQ(codes(out), std::vector<std::string>{"foreign_account"});
  }
  {
    Fixture f;
    auto same_symbol = sell(2, "1", "110", 2);
    same_symbol.instrument_id = 77;
    same_symbol.symbol = "btcusdt";
    auto other = buy(3, "1", "5", 3);
    other.instrument_id = 78;
    other.symbol = "ETHUSDT";
    auto other_market = buy(4, "1", "5", 4);
    other_market.instrument_id = 79;
    other_market.market = core::MarketType::Spot;
    auto foreign = buy(5, "1", "5", 5);
    foreign.account_id = kOtherAccountId;
    f.executions = {buy(1, "1", "100", 1), same_symbol, other, other_market, foreign};
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    EXPECT_EQ(out.trades[0].legs.size(), 2u);
    EXPECT_EQ(codes(out), (std::vector<std::string>{"foreign_account", "foreign_instrument"}));
  }
  {
    // Equal times: ascending id, whatever the given order.
    Fixture f;
    f.executions = {sell(9, "1", "110", 5), buy(3, "1", "100", 5)};
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    EXPECT_EQ(out.trades[0].direction, Direction::Long);
    EXPECT_EQ(out.trades[0].legs[0].execution_id, 3);
  }
  {
    Fixture f;
    f.instrument.inverse = true;
    f.executions = {buy(1, "1", "0", 5), buy(2, "1", "100", 5)};
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    EXPECT_EQ(out.trades[0].legs.size(), 1u);
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0].code, "inverse_price_not_positive");
    EXPECT_EQ(out.warnings[0].execution_id, 1);
  }
}

TEST(Entry, MethodChoice) {
  struct Case {
    const char* name;
    ProviderId provider;
    std::optional<PositionMode> mode;
    bool all_ids;
    bool entry_kinds;
    bool sided;
    ReconstructionMethod method;
  };
  const Case cases[] = {
      {"netting never uses ids", ProviderId::InteractiveBrokers, PositionMode::Netting, true, true, false,
       ReconstructionMethod::NetFlatToFlat},
      {"broker, no mode", ProviderId::InteractiveBrokers, std::nullopt, true, false, false,
       ReconstructionMethod::PositionId},
      {"broker, hedging", ProviderId::Metatrader5, PositionMode::Hedging, true, false, false,
       ReconstructionMethod::PositionId},
      {"exchange without entry kinds", ProviderId::Binance, std::nullopt, true, false, false,
       ReconstructionMethod::NetFlatToFlat},
      {"exchange, hedging, sided", ProviderId::Binance, PositionMode::Hedging, true, false, true,
       ReconstructionMethod::HedgeSide},
      {"exchange with entry kinds", ProviderId::Bybit, PositionMode::Hedging, true, true, true,
       ReconstructionMethod::PositionId},
      {"one id missing", ProviderId::Oanda, std::nullopt, false, true, false, ReconstructionMethod::NetFlatToFlat},
      {"hedging but all both", ProviderId::Okx, PositionMode::Hedging, false, false, false,
       ReconstructionMethod::NetFlatToFlat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.account.provider = c.provider;
    f.account.position_mode = c.mode;
    f.executions = {buy(1, "1", "100", 1), sell(2, "1", "110", 2)};
    for (auto& e : f.executions) {
      e.position_external_id = "P1";
      if (c.entry_kinds) e.entry = e.side == core::Side::Buy ? EntryKind::In : EntryKind::Out;
      if (c.sided) e.position_side = PositionSide::Long;
    }
    if (!c.all_ids) f.executions[1].position_external_id.reset();
    const auto out = f.run();
    EXPECT_EQ(out.method, c.method);
    ASSERT_EQ(out.trades.size(), 1u);
    EXPECT_EQ(out.trades[0].method, c.method);
  }
}

TEST(Entry, HedgeSidesAndPositionIdsFormSeparateTrades) {
  {
    Fixture f;
    f.account.position_mode = PositionMode::Hedging;
    f.executions = {buy(1, "1", "100", 1), sell(2, "2", "101", 2), sell(3, "1", "105", 3), buy(4, "2", "99", 4)};
    f.executions[0].position_side = f.executions[2].position_side = PositionSide::Long;
    f.executions[1].position_side = f.executions[3].position_side = PositionSide::Short;
    const auto out = f.run();
    EXPECT_EQ(out.method, ReconstructionMethod::HedgeSide);
    ASSERT_EQ(out.trades.size(), 2u);
    EXPECT_EQ(out.trades[0].direction, Direction::Long);
    EXPECT_EQ(*out.trades[0].gross_pnl, D("5"));
    EXPECT_EQ(out.trades[1].direction, Direction::Short);
    EXPECT_EQ(*out.trades[1].gross_pnl, D("4"));
  }
  {
    // Interleaved position ids on a broker account; trades come out by first execution.
    Fixture f;
    f.account.provider = ProviderId::InteractiveBrokers;
    f.executions = {buy(1, "1", "100", 1), buy(2, "3", "50", 2), sell(3, "1", "90", 3), sell(4, "3", "60", 4)};
    f.executions[0].position_external_id = f.executions[2].position_external_id = "B";
    f.executions[1].position_external_id = f.executions[3].position_external_id = "A";
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 2u);
    EXPECT_EQ(out.trades[0].position_external_id, "B");
    EXPECT_EQ(*out.trades[0].gross_pnl, D("-10"));
    EXPECT_EQ(out.trades[1].position_external_id, "A");
    EXPECT_EQ(*out.trades[1].gross_pnl, D("30"));
  }
}

// ---- ledger attribution ---------------------------------------------------------------

TEST(Ledger, AttributionRules) {
  // Trade A: 1000..2000 (long), trade B: 1500..3000 (short) on a broker
  // account with position ids PA / PB.
  Fixture f;
  f.account.provider = ProviderId::InteractiveBrokers;
  f.executions = {buy(1, "1", "100", 1000), sell(2, "1", "100", 1500), sell(3, "1", "110", 2000),
                  buy(4, "1", "90", 3000)};
  f.executions[1].fee = D("0.5");
  f.executions[0].position_external_id = f.executions[2].position_external_id = "PA";
  f.executions[1].position_external_id = f.executions[3].position_external_id = "PB";
  auto related = [](LedgerEntry l, const char* exec, const char* pos) {
    if (exec) l.related_execution_external_id = exec;
    if (pos) l.related_position_external_id = pos;
    return l;
  };
  auto other_account = ledger(20, LedgerKind::Funding, "-9", 1200);
  other_account.account_id = kOtherAccountId;
  auto other_instrument = ledger(21, LedgerKind::Funding, "-9", 1200);
  other_instrument.instrument_id = 11;
  other_instrument.symbol = "ETHUSDT";
  auto symbol_only = ledger(22, LedgerKind::Swap, "-0.25", 2500);
  symbol_only.instrument_id.reset();
  symbol_only.symbol = "btcusdt";
  f.ledger_entries = {
      ledger(10, LedgerKind::Funding, "-1", 1000),                           // at A's open: not A, nothing open
      ledger(11, LedgerKind::Funding, "-2", 1200),                           // only A open
      ledger(12, LedgerKind::Funding, "-3", 1700),                           // A and B open: ambiguous
      ledger(13, LedgerKind::Funding, "-4", 2000),                           // at A's close: B and A: ambiguous
      ledger(14, LedgerKind::Interest, "-5", 3000),                          // at B's close: B
      related(ledger(15, LedgerKind::Commission, "-0.5", 1500), "x2", nullptr),  // fill has its fee: link only
      related(ledger(16, LedgerKind::Commission, "-0.7", 1000), "x1", nullptr),  // fill without fee: cost
      related(ledger(17, LedgerKind::Fee, "-0.1", 9000), nullptr, "PA"),     // none open then: first candidate
      related(ledger(18, LedgerKind::Rebate, "0.2", 5), nullptr, "PZ"),      // unknown position
      ledger(19, LedgerKind::Commission, "-1", 1200),                        // commission without a link
      other_account,
      other_instrument,
      symbol_only,                                                           // B by symbol
      ledger(23, LedgerKind::Deposit, "50", 1200),
      related(ledger(24, LedgerKind::Tax, "-0.3", 2000), "x3", nullptr),     // tax of A's exit fill
      related(ledger(25, LedgerKind::Tax, "-9", 2500), nullptr, "PB"),       // names no fill: stays a ledger row
      ledger(26, LedgerKind::Tax, "-9", 1200),                               // names nothing: stays a ledger row
  };
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 2u);
  const Trade& a = out.trades[0];
  const Trade& b = out.trades[1];
  EXPECT_EQ(a.ledger_ids, (std::vector<std::int64_t>{11, 16, 17, 24}));
  EXPECT_EQ(b.ledger_ids, (std::vector<std::int64_t>{14, 15, 22}));
  EXPECT_EQ(out.unattributed_ledger_ids, (std::vector<std::int64_t>{18, 10, 19, 12, 13}));
  EXPECT_EQ(codes(out), (std::vector<std::string>{"ambiguous_ledger", "ambiguous_ledger", "unattributed_ledger"}));
  EXPECT_EQ(a.funding, D("2"));
  EXPECT_EQ(a.commission, D("0.7"));
  EXPECT_EQ(a.other_fees, D("0.4"));  // fee 0.1 + tax 0.3
  EXPECT_EQ(b.commission, D("0.5"));  // the fill's own fee only
  EXPECT_EQ(b.other_fees, D("5"));
  EXPECT_EQ(b.swap, D("0.25"));
  for (const Trade* t : {&a, &b}) {
    EXPECT_GE(t->quality, DataQuality::Partial);
    EXPECT_EQ(std::count(t->quality_notes.begin(), t->quality_notes.end(), std::string(kAmbiguousFundingNote)), 1);
  }
  // Net: A 10 - 0.7 - 2 - 0.1 - 0.3; B 10 - 0.5 - 5 - 0.25.
  EXPECT_EQ(*a.net_pnl, D("6.9"));
  EXPECT_EQ(*b.net_pnl, D("4.25"));
}

// ---- finalisation ------------------------------------------------------------------------

TEST(Finalise, PnlFromPricesPerExit) {
  struct Case {
    const char* name;
    std::vector<Execution> execs;
    std::vector<const char*> gross;
    const char* total;
  };
  const std::vector<Case> cases = {
      {"long scale-out", {buy(1, "2", "100", 1), sell(2, "1", "110", 2), sell(3, "1", "120", 3)}, {"10", "20"}, "30"},
      {"short scale-out", {sell(1, "2", "100", 1), buy(2, "1", "110", 2), buy(3, "1", "120", 3)}, {"-10", "-20"}, "-30"},
      {"scale-in", {buy(1, "1", "100", 1), buy(2, "1", "110", 2), sell(3, "2", "120", 3)}, {"30"}, "30"},
      {"thirds", {buy(1, "3", "100", 1), buy(2, "1", "101", 2), sell(3, "1", "103", 3), sell(4, "3", "104", 4)},
       {"2.75", "11.25"}, "14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.executions = c.execs;
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    const Trade& t = out.trades[0];
    ASSERT_EQ(t.realizations.size(), c.gross.size());
    for (std::size_t i = 0; i < c.gross.size(); ++i) EXPECT_EQ(*t.realizations[i].gross, D(c.gross[i]));
    EXPECT_EQ(*t.gross_pnl, D(c.total));
    EXPECT_EQ(t.pnl_currency, "USDT");
    EXPECT_EQ(t.quality, DataQuality::Partial);  // no fees reported
  }
}

TEST(Finalise, InverseContractPnlInBaseCoin) {
  Fixture f;
  f.instrument.inverse = true;
  f.instrument.symbol = "BTCUSD";
  f.instrument.quote = "USD";
  f.instrument.settle = "BTC";
  f.executions = {buy(1, "100", "50000", 1), sell(2, "100", "55000", 2)};
  for (auto& e : f.executions) e.symbol = "BTCUSD";
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 1u);
  EXPECT_TRUE(out.trades[0].gross_pnl->identical(D("0.0001818181818182")));
  EXPECT_EQ(out.trades[0].pnl_currency, "BTC");
  EXPECT_FALSE(out.trades[0].risk_amount.has_value());
}

TEST(Finalise, SourceCurrencyQualityAndNotes) {
  const std::string unverified = "P&L calcolato dai prezzi: specifiche del contratto non verificate";
  struct Case {
    const char* name;
    ProviderId provider;
    core::MarketType market;
    std::vector<std::optional<const char*>> reported;  // per exit
    std::optional<const char*> gross;
    DataQuality quality;
    std::string currency;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"mt5 reported", ProviderId::Metatrader5, core::MarketType::Cfd, {"7", "8.5"}, "15.5", DataQuality::Complete,
       "EUR", {}},
      {"ib incomplete", ProviderId::InteractiveBrokers, core::MarketType::Stocks, {"7", std::nullopt}, std::nullopt,
       DataQuality::Partial, "USDT",
       {"P&L riportato dal broker mancante su alcune chiusure: P&L lordo non determinabile"}},
      {"ctrader from prices", ProviderId::Ctrader, core::MarketType::Stocks, {std::nullopt, std::nullopt}, "30",
       DataQuality::Estimated, "USDT", {unverified}},
      {"oanda forex", ProviderId::Oanda, core::MarketType::Forex, {std::nullopt, std::nullopt}, "30",
       DataQuality::Estimated, "USDT", {unverified}},
      {"oanda stocks", ProviderId::Oanda, core::MarketType::Stocks, {std::nullopt, std::nullopt}, "30",
       DataQuality::Complete, "USDT", {}},
      {"bybit within tolerance", ProviderId::Bybit, core::MarketType::Perpetual, {"10", "20.1"}, "30",
       DataQuality::Complete, "USDT", {}},
      {"bybit off", ProviderId::Bybit, core::MarketType::Perpetual, {"10", "17"}, "30", DataQuality::Complete, "USDT",
       {"P&L calcolato (30) diverso dal P&L riportato dal provider (27)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.account.provider = c.provider;
    f.instrument.market = c.market;
    f.executions = {buy(1, "2", "100", 1), sell(2, "1", "110", 2), sell(3, "1", "120", 3)};
    for (std::size_t i = 0; i < f.executions.size(); ++i) {
      f.executions[i].market = c.market;
      f.executions[i].fee = D("0");
      if (i > 0 && c.reported[i - 1]) {
        f.executions[i].realized_pnl = D(*c.reported[i - 1]);
        f.executions[i].pnl_asset = " eur";
      }
    }
    if (c.provider == ProviderId::Bybit) {
      for (auto& e : f.executions) e.pnl_asset = "USDT";
    }
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    const Trade& t = out.trades[0];
    EXPECT_EQ(t.gross_pnl.has_value(), c.gross.has_value());
    if (c.gross && t.gross_pnl) {
      EXPECT_EQ(*t.gross_pnl, D(*c.gross));
    }
    EXPECT_EQ(t.quality, c.quality);
    EXPECT_EQ(t.pnl_currency, c.currency);
    EXPECT_EQ(t.quality_notes, c.notes);
  }
}

TEST(Finalise, HistoryAndContractSizeNotes) {
  struct Case {
    const char* name;
    core::MarketType market;
    core::Side first;
    std::string note;
  };
  const Case cases[] = {
      {"long spot", core::MarketType::Spot, core::Side::Sell,
       "Storico incompleto: acquisti precedenti all'inizio dello storico"},
      {"short perp", core::MarketType::Perpetual, core::Side::Buy,
       "Storico incompleto: apertura della posizione precedente all'inizio dello storico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.executions = {exec(1, c.first, "1", "100", 1)};
    f.executions[0].entry = EntryKind::Out;
    f.executions[0].fee = D("0.1");
    f.executions[0].fee_asset = "USDT";
    if (c.market == core::MarketType::Spot) f.spot();
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    const Trade& t = out.trades[0];
    EXPECT_EQ(t.quality_notes, std::vector<std::string>{c.note});
    EXPECT_EQ(t.quality, DataQuality::Partial);
    EXPECT_FALSE(t.gross_pnl.has_value());
    EXPECT_FALSE(t.net_pnl.has_value());
    EXPECT_EQ(t.entry_qty, D("0"));
    EXPECT_EQ(t.avg_entry, D("0"));
    EXPECT_FALSE(t.initial_sl || t.initial_tp || t.level_source || t.risk_amount || t.return_pct);
    const std::string dir = t.direction == Direction::Long ? "long" : "short";
    EXPECT_EQ(t.key, core::fingerprint({kAccountId.to_string(), std::string("BTCUSDT:") +
                                            std::string(core::as_str(c.market)), "orphan:x1", dir}));
  }
  Fixture f;
  f.instrument.contract_size = D("0");
  f.executions = {buy(1, "2", "100", 1), sell(2, "2", "103", 2)};
  for (auto& e : f.executions) e.fee = D("0");
  const auto out = f.run();
  EXPECT_EQ(*out.trades[0].gross_pnl, D("6"));
  EXPECT_EQ(out.trades[0].contract_size, D("1"));
  EXPECT_EQ(out.trades[0].quality, DataQuality::Partial);
  EXPECT_EQ(out.trades[0].quality_notes, std::vector<std::string>{"Dimensione del contratto non valida: usato 1"});
}

TEST(Costs, AccountTradeFeesLadder) {
  const FxConverter fx = build_fx_converter(std::vector{db::FxRate{"2023-11-14", "EUR", "USDT", D("1.1"), "x"}});
  const std::int64_t t = 1'700'000'000'000;  // 2023-11-14
  const FeeContext crypto{"USDT", &fx, "BTC", "USDT", false};
  const FeeContext broker{"USDT", &fx, "BTC", "USDT", true};
  const FeeContext inverse{"BTC", &fx, "BTC", "USD", false};
  const FeeContext no_quote{"USDT", &fx, "BTC", std::nullopt, false};
  struct Case {
    const char* name;
    const FeeContext* ctx;
    const char* amount;
    std::optional<std::string_view> asset;
    std::optional<Decimal> price;
    CostEntry expected;
  };
  const std::vector<Case> cases = {
      {"zero", &crypto, "0", "BNB", std::nullopt, CostExact{D("0")}},
      {"no asset, broker", &broker, "1.5", std::nullopt, std::nullopt, CostExact{D("1.5")}},
      {"blank asset, exchange", &crypto, "1.5", " ", std::nullopt,
       CostMissing{"Valuta della commissione non indicata: commissione esclusa dal totale"}},
      {"pnl currency", &crypto, "2", " usdt ", std::nullopt, CostExact{D("2")}},
      {"base at price", &crypto, "0.001", "BTC", D("50000"), CostExact{D("50")}},
      {"quote on inverse", &inverse, "100", "USD", D("50000"), CostExact{D("0.002")}},
      {"rate", &crypto, "10", "eur", std::nullopt,
       CostEstimated{"Costo in EUR convertito in USDT con prezzo storico del 2023-11-14 (stima)", D("11")}},
      {"no rate", &crypto, "0.01", "BNB", D("50000"), CostMissing{"Costo in BNB non convertibile in USDT: escluso dal totale"}},
      {"base without quote converts the base", &no_quote, "1", "BTC", D("50000"),
       CostMissing{"Costo in BTC non convertibile in USDT: escluso dal totale"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CostEntry got = account_trade_fees(*c.ctx, D(c.amount), c.asset, c.price, t);
    ASSERT_EQ(got.index(), c.expected.index());
    if (auto* e = std::get_if<CostExact>(&got)) {
      EXPECT_EQ(e->amount, std::get<CostExact>(c.expected).amount);
    }
    if (auto* e = std::get_if<CostEstimated>(&got)) {
      EXPECT_EQ(e->amount, std::get<CostEstimated>(c.expected).amount);
      EXPECT_EQ(e->note, std::get<CostEstimated>(c.expected).note);
    }
    if (auto* e = std::get_if<CostMissing>(&got)) {
      EXPECT_EQ(e->note, std::get<CostMissing>(c.expected).note);
    }
  }
  CostBucket b;
  merge_cost_item(b, CostExact{D("1")});
  EXPECT_FALSE(b.mark.has_value());
  merge_cost_item(b, CostMissing{"m"});
  EXPECT_EQ(b.mark, DataQuality::Partial);
  merge_cost_item(b, CostEstimated{"e", D("2")});
  EXPECT_EQ(b.mark, DataQuality::Estimated);
  EXPECT_EQ(b.total, D("3"));
  EXPECT_EQ(b.notes, (std::vector<std::string>{"m", "e"}));
}

TEST(Costs, FillFeesSwapsAndMissingFeeMark) {
  Fixture f;
  f.account.provider = ProviderId::Metatrader5;
  f.account.base_currency = "usd";
  f.instrument.quote = "USD";
  f.instrument.settle.reset();
  f.executions = {buy(1, "1", "100", 1), sell(2, "1", "110", 2), buy(3, "1", "100", 3), sell(4, "1", "105", 4)};
  f.executions[0].fee = D("0.4");
  f.executions[1].swap = D("-1.5");  // a swap charge on the fill
  f.executions[3].fee = D("0.6");
  for (std::size_t i : {1u, 3u}) f.executions[i].realized_pnl = D("10");
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 2u);
  EXPECT_EQ(out.trades[0].commission, D("0.4"));
  EXPECT_EQ(out.trades[0].swap, D("1.5"));
  EXPECT_EQ(*out.trades[0].net_pnl, D("8.1"));
  EXPECT_EQ(out.trades[0].quality, DataQuality::Partial);
  EXPECT_EQ(out.trades[0].quality_notes, std::vector<std::string>{"Commissione non riportata per alcuni eseguiti"});
  EXPECT_EQ(out.trades[0].pnl_currency, "USD");
  EXPECT_EQ(out.trades[1].quality, DataQuality::Partial);
  EXPECT_EQ(out.trades[1].commission, D("0.6"));
}

// ---- trade building --------------------------------------------------------------------------

TradeDraft draft_of(std::vector<WalkLeg> legs, bool closed, std::vector<std::optional<Decimal>> leg_pnl) {
  TradeDraft d;
  d.segment.legs = std::move(legs);
  d.segment.closed = closed;
  d.segment.max_qty = D("1");
  d.leg_pnl = std::move(leg_pnl);
  d.pnl_currency = "USDT";
  Decimal g;
  for (const auto& p : d.leg_pnl) {
    if (p) g = g + *p;
  }
  d.gross_pnl = g;
  d.open_time = 1;
  if (closed) d.close_time = 9;
  return d;
}
WalkLeg leg(std::size_t index, core::LegRole role, const char* qty, const char* counted = nullptr) {
  return WalkLeg{D(qty), D(counted ? counted : qty), index, std::nullopt, std::nullopt, std::nullopt, role};
}

TEST(Build, FeeSharesFillCountLedgerIdsAndNotes) {
  using core::LegRole;
  Fixture f;
  f.executions = {buy(1, "3", "100", 1), sell(2, "1", "101", 2), sell(3, "1", "102", 3), sell(4, "1", "103", 4)};
  std::vector<const Execution*> list;
  for (const auto& e : f.executions) list.push_back(&e);
  const auto in = f.input();
  struct Case {
    const char* name;
    std::vector<WalkLeg> legs;
    std::vector<std::optional<Decimal>> pnl;
    const char* costs;
    std::vector<std::optional<const char*>> nets;
    std::uint32_t fills;
  };
  const std::vector<Case> cases = {
      {"1:2",
       {leg(0, LegRole::Entry, "3"), leg(1, LegRole::Exit, "1"), leg(2, LegRole::Exit, "2")},
       {std::nullopt, D("1"), D("4")}, "0.3", {"0.9", "3.8"}, 3},
      {"thirds",
       {leg(0, LegRole::Entry, "3"), leg(1, LegRole::Exit, "1"), leg(2, LegRole::Exit, "1"), leg(3, LegRole::Exit, "1")},
       {std::nullopt, D("1"), D("2"), D("3")}, "1",
       {"0.6666666666666667", "1.6666666666666667", "2.6666666666666666"}, 4},
      {"exit without gross keeps its share",
       {leg(0, LegRole::Entry, "3"), leg(1, LegRole::Exit, "1"), leg(2, LegRole::Exit, "1"), leg(3, LegRole::Exit, "1")},
       {std::nullopt, std::nullopt, D("2"), D("3")}, "1", {std::nullopt, "1.6666666666666667", "2.6666666666666666"}, 4},
      {"split execution counted once per run",
       {leg(0, LegRole::Entry, "1"), leg(0, LegRole::Entry, "1"), leg(1, LegRole::Exit, "1"), leg(0, LegRole::Exit, "1")},
       {std::nullopt, std::nullopt, D("1"), D("1")}, "0", {"1", "1"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TradeDraft d = draft_of(c.legs, true, c.pnl);
    d.other_fees.total = D(c.costs);
    d.ledger_ids = {7, 3, 5};
    d.quality_notes = {"n", "n"};
    d.commission.notes = {"n", "c"};
    d.commission.mark = DataQuality::Partial;
    d.funding.notes = {"c"};
    d.funding.mark = DataQuality::Estimated;
    std::vector<TradeDraft> drafts;
    drafts.push_back(std::move(d));
    std::vector<ReconstructionWarning> warnings;
    const auto trades = build_trades(in, list, ReconstructionMethod::NetFlatToFlat, std::move(drafts), warnings);
    ASSERT_EQ(trades.size(), 1u);
    const Trade& t = trades[0];
    ASSERT_EQ(t.realizations.size(), c.nets.size());
    for (std::size_t i = 0; i < c.nets.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(t.realizations[i].net.has_value(), c.nets[i].has_value());
      if (c.nets[i]) {
        EXPECT_TRUE(t.realizations[i].net->identical(D(*c.nets[i]))) << t.realizations[i].net->to_string();
      }
    }
    EXPECT_EQ(t.fill_count, c.fills);
    EXPECT_EQ(t.ledger_ids, (std::vector<std::int64_t>{3, 5, 7}));
    EXPECT_EQ(t.quality_notes, (std::vector<std::string>{"n", "n", "c"}));
    EXPECT_EQ(t.quality, DataQuality::Estimated);
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(Build, AveragesOpenTradesAndKeys) {
  {
    Fixture f;
    f.executions = {buy(1, "1", "100", 1), buy(2, "1", "110", 2), sell(3, "2", "120", 3)};
    const auto t = f.run().trades.at(0);
    EXPECT_EQ(t.entry_qty, D("2"));
    EXPECT_EQ(t.avg_entry, D("105"));
    EXPECT_EQ(t.exit_qty, D("2"));
    EXPECT_EQ(*t.avg_exit, D("120"));
    EXPECT_EQ(t.realizations.size(), 1u);
  }
  {
    Fixture f;
    f.instrument.inverse = true;
    f.executions = {buy(1, "100", "50000", 1), buy(2, "100", "40000", 2)};
    const auto t = f.run().trades.at(0);
    EXPECT_EQ(t.avg_entry, (D("200") / (D("100") / D("50000") + D("100") / D("40000"))).normalize());
    EXPECT_EQ(t.status, core::TradeStatus::Open);
  }
  {
    // Open trade with a partial exit.
    Fixture f;
    f.executions = {buy(1, "2", "100", 1), sell(2, "1", "110", 2)};
    f.executions[0].sl = D("95");
    for (auto& e : f.executions) {
      e.fee = D("1");
      e.fee_asset = "USDT";
    }
    const auto t = f.run().trades.at(0);
    EXPECT_EQ(t.status, core::TradeStatus::Open);
    EXPECT_FALSE(t.close_time || t.outcome || t.be_stop_auto);
    ASSERT_EQ(t.realizations.size(), 1u);
    EXPECT_EQ(*t.realizations[0].gross, D("10"));
    EXPECT_FALSE(t.realizations[0].net.has_value());
    EXPECT_EQ(*t.net_pnl, D("8"));
    EXPECT_EQ(*t.risk_amount, D("10"));
    EXPECT_EQ(*t.r_multiple, D("0.8"));
    EXPECT_EQ(t.level_source, core::LevelSource::Broker);
  }
  // Keys stay when later trades are added, and name the first entry fill.
  Fixture f;
  f.executions = {buy(1, "1", "100", 1), sell(2, "1", "110", 2)};
  const auto before = f.run();
  f.executions.push_back(sell(3, "1", "100", 3));
  f.executions.push_back(buy(4, "1", "90", 4));
  const auto after = f.run();
  ASSERT_EQ(after.trades.size(), 2u);
  EXPECT_EQ(before.trades[0].key, after.trades[0].key);
  EXPECT_EQ(before.trades[0].key,
            core::fingerprint({kAccountId.to_string(), "BTCUSDT:perpetual", "x1", "long"}));
  EXPECT_EQ(after.trades[1].key, core::fingerprint({kAccountId.to_string(), "BTCUSDT:perpetual", "x3", "short"}));
}

TEST(Build, FlipInOneFillEndToEnd) {
  Fixture f;
  f.executions = {buy(1, "1", "100", 1), sell(2, "3", "110", 2), buy(3, "2", "105", 3)};
  for (auto& e : f.executions) {
    e.fee = D("0.3");
    e.fee_asset = "USDT";
  }
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 2u);
  const Trade& a = out.trades[0];
  const Trade& b = out.trades[1];
  EXPECT_EQ(a.direction, Direction::Long);
  EXPECT_EQ(*a.gross_pnl, D("10"));
  EXPECT_EQ(a.commission, D("0.4"));  // 0.3 + a third of 0.3
  EXPECT_EQ(*a.net_pnl, D("9.6"));
  EXPECT_EQ(a.close_time, 2);
  EXPECT_EQ(b.direction, Direction::Short);
  EXPECT_EQ(b.entry_qty, D("2"));
  EXPECT_EQ(b.avg_entry, D("110"));
  EXPECT_EQ(*b.gross_pnl, D("10"));
  EXPECT_EQ(b.commission, D("0.5"));  // two thirds of 0.3, then 0.3
  EXPECT_EQ(b.open_time, 2);
  EXPECT_EQ(b.key, core::fingerprint({kAccountId.to_string(), "BTCUSDT:perpetual", "x2", "short"}));
  EXPECT_EQ(a.fill_count, 2u);
  EXPECT_EQ(b.fill_count, 2u);
  EXPECT_EQ(a.quality, DataQuality::Complete);
  EXPECT_EQ(a.outcome, core::Outcome::Win);
  EXPECT_TRUE(out.warnings.empty());
}

// A MetaTrader 5 netting account: one in/out deal of 2 lots reverses a
// 1-lot long. Its whole profit and swap close the long; the fee is shared.
// Deals: buy 1 (fee 500), sell 2 in/out (profit 43000, swap 350, fee 1000),
// buy 1 out (profit -12000, fee 500): the report's total is
// 43000 + 350 - 12000 - 2000 = 29350 JPY.
TEST(Build, NettingReversalKeepsTheDealsProfitAndSwap) {
  Fixture f;
  f.account.provider = ProviderId::Metatrader5;
  f.account.base_currency = "JPY";
  f.instrument.provider = ProviderId::Metatrader5;
  f.instrument.symbol = "USDJPY";
  f.instrument.market = core::MarketType::Forex;
  f.instrument.base = "USD";
  f.instrument.quote = "JPY";
  f.instrument.settle.reset();
  f.instrument.description = "Specifiche non presenti nel report (dimensione contratto sconosciuta)";
  f.executions = {buy(1, "1", "150.000", 1), sell(2, "2", "150.430", 2), buy(3, "1", "150.550", 3)};
  const char* fees[] = {"500", "1000", "500"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto& e = f.executions[i];
    e.symbol = "USDJPY";
    e.market = core::MarketType::Forex;
    e.fee = D(fees[i]);
    e.pnl_asset = "JPY";
  }
  f.executions[0].entry = core::EntryKind::In;
  f.executions[1].entry = core::EntryKind::InOut;
  f.executions[1].realized_pnl = D("43000");
  f.executions[1].swap = D("350");
  f.executions[2].entry = core::EntryKind::Out;
  f.executions[2].realized_pnl = D("-12000");
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 2u);
  const Trade& a = out.trades[0];
  const Trade& b = out.trades[1];
  EXPECT_EQ(*a.gross_pnl, D("43000"));
  EXPECT_EQ(a.swap, D("-350"));
  EXPECT_EQ(a.commission, D("1000"));  // 500 + half of 1000
  EXPECT_EQ(*a.net_pnl, D("42350"));
  EXPECT_EQ(b.direction, Direction::Short);
  EXPECT_EQ(*b.gross_pnl, D("-12000"));
  EXPECT_EQ(b.swap, D("0"));
  EXPECT_EQ(b.commission, D("1000"));
  EXPECT_EQ(*b.net_pnl, D("-13000"));
  EXPECT_EQ(*a.net_pnl + *b.net_pnl, D("29350"));
  EXPECT_TRUE(out.warnings.empty());
}

// Interactive Brokers Flex: fifoPnlRealized is net of commissions, so the
// gross comes from prices and the figure is checked against the computed net.
// Buy 10 at 400, sell 10 at 410.
TEST(Build, FlexReportedPnlIsNetOfCommissions) {
  const std::string off = "P&L calcolato (98) diverso dal P&L riportato dal provider (90)";
  struct Case {
    const char* name;
    const char* stream;
    std::optional<const char*> fee;       // on each fill
    std::optional<const char*> reported;  // fifoPnlRealized of the sell
    std::optional<const char*> interest;  // a ledger charge while open
    const char *gross, *commission, *net;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"with commissions", "flex", "1", "98", std::nullopt, "100", "2", "98", {}},
      {"with an interest charge", "flex", "1", "98", "-2.5", "100", "2", "95.5", {}},
      {"without commissions", "flex", std::nullopt, "100", std::nullopt, "100", "0", "100", {}},
      {"reported disagrees", "flex", "1", "90", std::nullopt, "100", "2", "98", {off}},
      {"no fifoPnlRealized", "flex", "1", std::nullopt, std::nullopt, "100", "2", "98", {}},
      // Another stream of the same broker reports a gross, as before.
      {"gross reported elsewhere", "fills", "1", "98", std::nullopt, "98", "2", "96", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.account.provider = ProviderId::InteractiveBrokers;
    f.account.base_currency = "USD";
    f.instrument.provider = ProviderId::InteractiveBrokers;
    f.instrument.symbol = "MSFT";
    f.instrument.market = core::MarketType::Stocks;
    f.instrument.base.reset();
    f.instrument.quote = "USD";
    f.instrument.settle.reset();
    f.executions = {buy(1, "10", "400", 1000), sell(2, "10", "410", 3000)};
    for (auto& e : f.executions) {
      e.symbol = "MSFT";
      e.market = core::MarketType::Stocks;
      e.stream = c.stream;
      e.pnl_asset = "USD";
      if (c.fee) {
        e.fee = D(*c.fee);
        e.fee_asset = "USD";
      }
    }
    f.executions[0].entry = core::EntryKind::In;
    f.executions[1].entry = core::EntryKind::Out;
    if (c.reported) f.executions[1].realized_pnl = D(*c.reported);
    if (c.interest) {
      f.ledger_entries = {ledger(7, LedgerKind::Interest, *c.interest, 2000, "USD")};
      f.ledger_entries[0].symbol = "MSFT";
    }
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    const Trade& t = out.trades[0];
    ASSERT_TRUE(t.gross_pnl && t.net_pnl);
    EXPECT_EQ(*t.gross_pnl, D(c.gross));
    EXPECT_EQ(t.commission, D(c.commission));
    EXPECT_EQ(*t.net_pnl, D(c.net));
    EXPECT_EQ(t.reported_pnl.has_value(), c.reported.has_value());
    std::vector<std::string> notes = c.notes;
    if (!c.fee) notes.emplace_back("Commissione non riportata per alcuni eseguiti");
    EXPECT_EQ(t.quality_notes, notes);
    EXPECT_EQ(t.ledger_ids.size(), c.interest ? 1u : 0u);
  }
}

// MetaTrader statements: contract size stand-in 1, broker P&L. A trade
// closed at its stop is -1 R within its costs; no return on a notional the
// stand-in size does not tell.
TEST(Build, MetaTraderRiskFromTheReportedPnl) {
  struct Case {
    const char* name;
    const char* symbol;
    std::optional<const char*> base, quote;
    bool buy_first;
    const char *qty, *entry, *exit;
    std::optional<const char*> sl;
    const char *profit, *fee;
    std::optional<const char*> risk, r, ret;
  };
  const std::vector<Case> cases = {
      {"GBPUSD at its stop", "GBPUSD", "GBP", "USD", true, "1", "1.26500", "1.26000", "1.26000", "-500", "7", "500",
       "-1.014", std::nullopt},
      {"EURUSD win without stop", "EURUSD", "EUR", "USD", true, "0.5", "1.10000", "1.10500", std::nullopt, "250",
       "3.5", std::nullopt, std::nullopt, std::nullopt},
      {"XAUUSD short at its stop", "XAUUSD", std::nullopt, std::nullopt, false, "0.1", "2000", "2010", "2010", "-100",
       "3", "100", "-1.03", std::nullopt},
      {"US30 win", "US30", std::nullopt, std::nullopt, true, "0.5", "39000", "39100", "38900", "50", "2", "50", "0.96",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.account.provider = ProviderId::Metatrader5;
    f.account.base_currency = "USD";
    f.instrument.provider = ProviderId::Metatrader5;
    f.instrument.symbol = c.symbol;
    f.instrument.market = c.base ? core::MarketType::Forex : core::MarketType::Cfd;
    f.instrument.base = c.base ? std::optional<std::string>(*c.base) : std::nullopt;
    f.instrument.quote = c.quote ? std::optional<std::string>(*c.quote) : std::nullopt;
    f.instrument.settle.reset();
    f.instrument.description = "Specifiche non presenti nel report (dimensione contratto sconosciuta)";
    f.executions = {exec(1, c.buy_first ? Side::Buy : Side::Sell, c.qty, c.entry, 1),
                    exec(2, c.buy_first ? Side::Sell : Side::Buy, c.qty, c.exit, 2)};
    for (auto& e : f.executions) {
      e.symbol = c.symbol;
      e.market = f.instrument.market;
      e.pnl_asset = "USD";
    }
    f.executions[0].entry = core::EntryKind::In;
    f.executions[0].fee = D("0");
    if (c.sl) f.executions[0].sl = D(*c.sl);
    f.executions[1].entry = core::EntryKind::Out;
    f.executions[1].fee = D(c.fee);
    f.executions[1].realized_pnl = D(c.profit);
    const auto out = f.run();
    ASSERT_EQ(out.trades.size(), 1u);
    const Trade& t = out.trades[0];
    auto expect = [](const std::optional<Decimal>& got, std::optional<const char*> want, const char* what) {
      SCOPED_TRACE(what);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_TRUE(got->identical(D(*want))) << got->to_string();
      }
    };
    expect(t.risk_amount, c.risk, "risk");
    expect(t.r_multiple, c.r, "r");
    expect(t.return_pct, c.ret, "return");
  }
}

TEST(Build, RepeatedExternalIdGetsUniqueKeyAndWarning) {
  Fixture f;
  f.executions = {buy(1, "1", "100", 1), sell(2, "1", "110", 2), buy(3, "1", "100", 3), sell(4, "1", "110", 4),
                  buy(5, "1", "100", 5), sell(6, "1", "110", 6)};
  f.executions[2].external_id = f.executions[0].external_id;
  f.executions[4].external_id = f.executions[0].external_id;
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 3u);
  const std::string base = core::fingerprint({kAccountId.to_string(), "BTCUSDT:perpetual", "x1", "long"});
  EXPECT_EQ(out.trades[0].key, base);
  EXPECT_EQ(out.trades[1].key, core::fingerprint({kAccountId.to_string(), "BTCUSDT:perpetual", "x1", "long", "#2"}));
  EXPECT_EQ(out.trades[2].key, core::fingerprint({kAccountId.to_string(), "BTCUSDT:perpetual", "x1", "long", "#3"}));
  ASSERT_EQ(out.warnings.size(), 2u);
  EXPECT_EQ(out.warnings[0].code, "duplicate_trade_key");
  EXPECT_EQ(out.warnings[0].execution_id, 3);
  EXPECT_EQ(out.warnings[1].execution_id, 5);
  EXPECT_EQ(f.run().trades[2].key, out.trades[2].key);
}

// One fill of a netted history set aside by a sync (here the sell that
// closed the first trade): without a cut every later round trip would merge
// into one open trade. The walk is cut at the missing fill's time.
TEST(SetAside, AMissingFillCutsTheWalkAndMarksItsNeighbours) {
  Fixture f;
  f.executions = {buy(1, "1", "100", 10),  // its sell (t=20) was set aside
                  buy(2, "1", "110", 30), sell(3, "1", "120", 40),
                  buy(4, "2", "130", 50), sell(5, "2", "125", 60)};
  for (auto& e : f.executions) {
    e.fee = D("0");
    e.fee_asset = "USDT";
  }
  std::vector<SetAsideFill> aside{{"id 77", 20}};
  auto in = f.input();
  in.set_aside = aside;
  const auto out = reconstruct_trades(in);
  ASSERT_EQ(out.trades.size(), 3U);
  const auto& cut = out.trades[0];
  // Nothing after the gap opens against a long: the missing fill closed it.
  EXPECT_EQ(cut.status, core::TradeStatus::Closed);
  EXPECT_EQ(cut.quality, DataQuality::Partial);
  EXPECT_EQ(cut.quality_notes, (std::vector<std::string>{"Eseguito non letto dalla sincronizzazione (id 77)"}));
  // No fill after the cut says whether it reduces a position (no realised
  // P&L, no entry kind), but they bring it flat at the end of both round
  // trips only from a flat start: the restart stands, the trades after it
  // are clean.
  EXPECT_EQ(out.trades[1].quality, DataQuality::Complete);
  EXPECT_EQ(out.trades[1].net_pnl, OD("10"));
  EXPECT_EQ(out.trades[2].quality, DataQuality::Complete);
  EXPECT_EQ(out.trades[2].gross_pnl, OD("-10"));
  ASSERT_FALSE(out.warnings.empty());
  EXPECT_EQ(out.warnings[0].code, "set_aside_fill");
  EXPECT_EQ(out.warnings[0].message, "Eseguito non letto dalla sincronizzazione: operazioni vicine incomplete (id 77)");

  // Without the mark the same fills merge into one open trade.
  const auto merged = f.run();
  ASSERT_EQ(merged.trades.size(), 1U);
  EXPECT_EQ(merged.trades[0].status, core::TradeStatus::Open);

  // Round trips of one fill each way leave flat and short by one fill
  // equally likely after the gap: the restart is a guess, and the trade
  // after it is marked as well.
  {
    Fixture g;
    g.executions = {buy(1, "1", "100", 10), buy(2, "1", "110", 30), sell(3, "1", "120", 40),
                    buy(4, "1", "130", 50), sell(5, "1", "125", 60)};
    for (auto& e : g.executions) {
      e.fee = D("0");
      e.fee_asset = "USDT";
    }
    auto alike = g.input();
    alike.set_aside = aside;
    const auto guessed = reconstruct_trades(alike);
    ASSERT_EQ(guessed.trades.size(), 3U);
    EXPECT_EQ(guessed.trades[0].quality, DataQuality::Partial);
    EXPECT_EQ(guessed.trades[1].quality, DataQuality::Partial);
    EXPECT_EQ(guessed.trades[2].quality, DataQuality::Complete);
  }

  // A set-aside fill with no time cannot be placed: every trade is marked, none cut.
  std::vector<SetAsideFill> untimed{{"n. 3", std::nullopt}};
  in.set_aside = untimed;
  const auto marked = reconstruct_trades(in);
  ASSERT_EQ(marked.trades.size(), 1U);
  EXPECT_EQ(marked.trades[0].quality, DataQuality::Partial);
  EXPECT_EQ(marked.trades[0].quality_notes, (std::vector<std::string>{"Eseguito non letto dalla sincronizzazione (n. 3)"}));
}

// A netted history whose fills say what they did (the venue's realised P&L
// on every reducing fill, 0 on the others, as Binance, OKX and Kraken
// Futures report it), made of round trips with adds, partial exits and
// reversals. Each fill in turn is set aside: the trades it belonged to are
// marked incomplete, and every other trade equals the clean history's.
TEST(SetAside, AnyOneMissingFillLeavesEveryOtherTradeExact) {
  // (side, qty) of each fill; the position returns to zero many times.
  struct Step {
    bool buy;
    const char* qty;
  };
  const Step steps[] = {
      {true, "1"},  {false, "1"},                             // long 1
      {false, "2"}, {false, "1"}, {true, "3"},                // short 2, add 1, close 3
      {true, "1"},  {true, "1"},  {false, "1"}, {false, "3"},  // long 2, reduce 1, reverse to short 2
      {true, "2"},                                            // close the short
      {false, "1"}, {true, "2"},  {false, "1"},               // short 1, reverse to long 1, close
      {true, "4"},  {false, "1"}, {false, "1"}, {false, "2"},  // long 4, three exits
      {false, "1"}, {true, "1"},                              // the newest round trip
  };
  Fixture f;
  Decimal pos;
  std::int64_t id = 1;
  for (const Step& st : steps) {
    const std::int64_t t = id * 10;
    Execution e = st.buy ? buy(id, st.qty, std::to_string(100 + id), t) : sell(id, st.qty, std::to_string(100 + id), t);
    const Decimal q = D(st.qty);
    const bool reduces = !pos.is_zero() && pos.is_positive() != st.buy;
    e.realized_pnl = reduces ? D("1.5") : D("0");
    pos = st.buy ? pos + q : pos - q;
    f.executions.push_back(std::move(e));
    ++id;
  }
  ASSERT_TRUE(pos.is_zero());
  const auto clean = f.run();
  ASSERT_EQ(clean.trades.size(), 8U);

  for (std::size_t gone = 0; gone < f.executions.size(); ++gone) {
    SCOPED_TRACE("fill set aside: " + std::to_string(gone + 1));
    Fixture g = f;
    g.executions.erase(g.executions.begin() + static_cast<std::ptrdiff_t>(gone));
    std::vector<SetAsideFill> aside{{"id " + std::to_string(gone + 1), f.executions[gone].time}};
    auto in = g.input();
    in.set_aside = aside;
    const auto out = reconstruct_trades(in);
    const std::int64_t gone_id = f.executions[gone].id;
    std::size_t differing = 0;
    for (const auto& t : out.trades) {
      const auto same = std::find_if(clean.trades.begin(), clean.trades.end(), [&](const Trade& c) {
        const bool touched = std::any_of(c.legs.begin(), c.legs.end(), [&](const auto& l) { return l.execution_id == gone_id; });
        return !touched && c.key == t.key;
      });
      if (same == clean.trades.end()) {
        ++differing;
        EXPECT_EQ(t.quality, DataQuality::Partial) << t.key;
        EXPECT_THAT(t.quality_notes, ::testing::Contains("Eseguito non letto dalla sincronizzazione (id " + std::to_string(gone + 1) + ")"));
        continue;
      }
      EXPECT_EQ(t.quality, same->quality);
      EXPECT_EQ(t.status, same->status);
      EXPECT_EQ(t.direction, same->direction);
      EXPECT_EQ(t.entry_qty, same->entry_qty);
      EXPECT_EQ(t.exit_qty, same->exit_qty);
      EXPECT_EQ(t.gross_pnl, same->gross_pnl);
      EXPECT_EQ(t.legs.size(), same->legs.size());
    }
    // Every untouched clean trade is there.
    std::size_t untouched = 0;
    for (const auto& c : clean.trades) {
      if (std::none_of(c.legs.begin(), c.legs.end(), [&](const auto& l) { return l.execution_id == gone_id; })) {
        ++untouched;
      }
    }
    EXPECT_EQ(out.trades.size() - differing, untouched);
    // A reversing fill belongs to two trades; a gap never spreads further.
    EXPECT_LE(differing, 2U);
  }
}

// Without any fill telling what it did, a missing opening fill still does
// not turn the orphan exit after it into a trade the other way: a fill
// moves the position, so the walk cannot start flat again right at the gap,
// and the fills after it come back flat most often from the long it opened.
TEST(SetAside, AMissingOpeningFillDoesNotOpenTheOtherWay) {
  Fixture f;
  f.executions = {sell(2, "1", "110", 20),  // closes the long opened by the missing fill at t=10
                  buy(3, "2", "100", 30), sell(4, "2", "105", 40), sell(5, "1", "100", 50), buy(6, "1", "95", 60)};
  for (auto& e : f.executions) {
    e.fee = D("0");
    e.fee_asset = "USDT";
  }
  std::vector<SetAsideFill> aside{{"id 1", 10}};
  auto in = f.input();
  in.set_aside = aside;
  const auto out = reconstruct_trades(in);
  ASSERT_EQ(out.trades.size(), 3U);
  EXPECT_EQ(out.trades[0].direction, Direction::Long);
  EXPECT_EQ(out.trades[0].status, core::TradeStatus::Closed);
  EXPECT_EQ(out.trades[0].quality, DataQuality::Partial);
  EXPECT_THAT(out.trades[0].quality_notes, ::testing::ElementsAre("Eseguito non letto dalla sincronizzazione (id 1)"));
  EXPECT_EQ(out.trades[1].direction, Direction::Long);
  EXPECT_EQ(out.trades[1].gross_pnl, OD("10"));
  // Flat again after each round trip from there and from no other start:
  // the trade after it is clean.
  EXPECT_EQ(out.trades[1].quality, DataQuality::Complete);
  EXPECT_EQ(out.trades[2].direction, Direction::Short);
  EXPECT_EQ(out.trades[2].gross_pnl, OD("5"));
  EXPECT_EQ(out.trades[2].quality, DataQuality::Complete);
}

// Fills grouped by a position id (a broker's positions): a position missing
// its first entry walks to a trade of its second entry and an exit, and
// one of exits alone, both after the gap's time. Every trade of that
// position is the gap's, with the gap's note and not the history's; the
// position held beside it, spanning the gap, is marked too; the one after
// is clean; one closed before the gap by an exit alone opened before the
// history.
TEST(SetAside, APositionMissingAnEntryHasAllItsTradesMarked) {
  Fixture f;
  f.account.provider = ProviderId::InteractiveBrokers;
  struct Leg {
    Execution e;
    const char* position;
    EntryKind entry;
  };
  // Position A: entries 1 (t=10, set aside) and 0.5 (t=20), exits 1 (t=40) and 0.5 (t=50).
  // Position D: an exit alone (t=3), before the gap.
  std::vector<Leg> legs = {
      {buy(8, "1", "100", 3), "D", EntryKind::Out},   {sell(1, "2", "101", 5), "B", EntryKind::In},
      {buy(2, "0.5", "100", 20), "A", EntryKind::In}, {sell(3, "1", "102", 40), "A", EntryKind::Out},
      {sell(4, "0.5", "103", 50), "A", EntryKind::Out}, {buy(5, "2", "99", 60), "B", EntryKind::Out},
      {buy(6, "1", "100", 70), "C", EntryKind::In},   {sell(7, "1", "101", 80), "C", EntryKind::Out}};
  for (auto& l : legs) {
    l.e.position_external_id = l.position;
    l.e.entry = l.entry;
    l.e.fee = D("0");
    l.e.fee_asset = "USD";
    f.executions.push_back(l.e);
  }
  std::vector<SetAsideFill> aside{{"deal 9", 10}};
  auto in = f.input();
  in.set_aside = aside;
  const auto out = reconstruct_trades(in);
  EXPECT_EQ(out.method, ReconstructionMethod::PositionId);
  std::vector<std::string> got;
  for (const auto& t : out.trades) {
    const bool noted = std::find(t.quality_notes.begin(), t.quality_notes.end(),
                                 "Eseguito non letto dalla sincronizzazione (deal 9)") != t.quality_notes.end();
    const bool history = std::any_of(t.quality_notes.begin(), t.quality_notes.end(),
                                     [](const std::string& n) { return n.starts_with("Storico incompleto"); });
    got.push_back(t.position_external_id.value_or("-") + (t.quality == DataQuality::Partial ? " partial" : " complete") +
                  (noted ? " noted" : "") + (history ? " history" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"D partial history", "B partial noted", "A partial noted", "A partial noted",
                                           "C complete"}));
}

// The fills of `f` with its first one (a long's opening, at t=10) set aside:
// that trade is partial, every later one equals the clean history's.
void expect_only_the_first_trade_cut(const Fixture& f, std::size_t trades) {
  const auto clean = f.run();
  ASSERT_EQ(clean.trades.size(), trades);
  Fixture g = f;
  g.executions.erase(g.executions.begin());
  std::vector<SetAsideFill> aside{{"id 1", 10}};
  auto in = g.input();
  in.set_aside = aside;
  const auto out = reconstruct_trades(in);
  ASSERT_EQ(out.trades.size(), trades);
  EXPECT_EQ(out.trades[0].direction, Direction::Long);
  EXPECT_EQ(out.trades[0].quality, DataQuality::Partial);
  for (std::size_t t = 1; t < trades; ++t) {
    EXPECT_EQ(out.trades[t].direction, clean.trades[t].direction) << t;
    EXPECT_EQ(out.trades[t].entry_qty, clean.trades[t].entry_qty) << t;
    EXPECT_EQ(out.trades[t].gross_pnl, clean.trades[t].gross_pnl) << t;
    EXPECT_EQ(out.trades[t].quality, DataQuality::Complete) << t;
  }
}

// A venue that reports a realised P&L of 0 on opening fills (and on a close
// at break-even): after a missing opening fill, the zero P&L of the adds
// after it rules out a start on the other side, and every trade after the
// gap's own is exact and complete. A close at break-even among them only
// falls back to the P&L the other fills report.
TEST(SetAside, AZeroPnlSaysAFillMostLikelyOpened) {
  struct Fill {
    bool buy;
    const char* qty;
    const char* pnl;
  };
  // A long of 4 (its first buy of 2 is the missing one), shorts of 11, 7 and
  // 4 (the last one reversed) and a long of 6. Without the zero P&L a start
  // 3 short of the truth agrees with every reducing fill up to its second
  // flat point.
  const std::vector<Fill> base = {
      {true, "2", "0"},  {true, "1", "0"},  {true, "1", "0"},  {false, "4", "-2"}, {false, "5", "0"},
      {false, "4", "0"}, {false, "2", "0"}, {true, "1", "-3"}, {true, "3", "1"},   {true, "6", "-1"},
      {true, "1", "2"},  {false, "4", "0"}, {false, "3", "0"}, {true, "4", "-1"},  {true, "3", "-2"},
      {false, "2", "0"}, {false, "2", "0"}, {true, "2", "1"},  {true, "5", "3"},   {true, "1", "0"},
      {true, "2", "0"},  {false, "3", "-1"}, {false, "3", "2"}};
  struct Case {
    const char* name;
    std::size_t even;  // a fill whose P&L is 0 though it reduces (a break-even close), or none
  };
  const Case cases[] = {{"zero on opening fills only", 0}, {"a break-even close after the gap", 8}};
  const std::size_t trades = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (std::size_t i = 0; i < base.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      const std::string price = std::to_string(100 + i);
      Execution e = base[i].buy ? buy(id, base[i].qty, price, id * 10) : sell(id, base[i].qty, price, id * 10);
      e.realized_pnl = D(c.even == i ? "0" : base[i].pnl);
      e.fee = D("0");
      e.fee_asset = "USDT";
      f.executions.push_back(std::move(e));
    }
    expect_only_the_first_trade_cut(f, trades);
  }
}

// Fills that say how much they closed (an opening, closing or reversing
// kind, as a venue's closed size tells it): a reversal after a missing
// opening fill closes less than it trades, so the start is the one where it
// goes past zero, not where it only closes.
TEST(SetAside, ClosingAndReversingKindsTellHowFarThePositionWent) {
  struct Fill {
    bool buy;
    const char* qty;
    EntryKind entry;
  };
  // A long of 2 (the missing fill) reversed by a sell of 3 into a short of
  // 10 closed by four buys, a long of 1 reversed into a short of 4.
  const std::vector<Fill> base = {
      {true, "2", EntryKind::In},   {false, "3", EntryKind::InOut}, {false, "5", EntryKind::In},
      {false, "1", EntryKind::In},  {false, "3", EntryKind::In},    {true, "3", EntryKind::Out},
      {true, "1", EntryKind::Out},  {true, "3", EntryKind::Out},    {true, "3", EntryKind::Out},
      {true, "1", EntryKind::In},   {false, "2", EntryKind::InOut}, {false, "3", EntryKind::In},
      {true, "4", EntryKind::Out}};
  Fixture f;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    const std::string price = std::to_string(100 + i);
    Execution e = base[i].buy ? buy(id, base[i].qty, price, id * 10) : sell(id, base[i].qty, price, id * 10);
    e.entry = base[i].entry;
    e.fee = D("0");
    e.fee_asset = "USDT";
    f.executions.push_back(std::move(e));
  }
  expect_only_the_first_trade_cut(f, 4);
}

// On spot a fill's side says what it did (a sell only reduces a long): a
// missing opening buy is placed by the sells after it, and the trade after
// the one it belonged to is exact and complete, however the gap's trade ends.
TEST(SetAside, OnSpotTheSideTellsWhereTheWalkStartsAgain) {
  struct Case {
    const char* name;
    std::vector<Execution> after;  // the fills after the missing buy at t=10
    const char* cut_exit;          // what the cut trade exits
  };
  const Case cases[] = {
      {"one exit", {sell(2, "1", "110", 20), buy(3, "2", "100", 30), sell(4, "2", "105", 40)}, "1"},
      // A start of 1 would leave the second sell nothing to sell.
      {"two exits",
       {sell(2, "1", "110", 20), sell(3, "2", "111", 25), buy(4, "2", "100", 30), sell(5, "2", "105", 40)},
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.executions = c.after;
    for (auto& e : f.executions) {
      e.fee = D("0");
      e.fee_asset = "USDT";
    }
    f.spot();
    std::vector<SetAsideFill> aside{{"id 1", 10}};
    auto in = f.input();
    in.set_aside = aside;
    const auto out = reconstruct_trades(in);
    ASSERT_EQ(out.trades.size(), 2U);
    EXPECT_EQ(out.trades[0].quality, DataQuality::Partial);
    EXPECT_EQ(out.trades[0].exit_qty, D(c.cut_exit));
    EXPECT_THAT(out.trades[0].quality_notes,
                ::testing::ElementsAre("Eseguito non letto dalla sincronizzazione (id 1)"));
    EXPECT_EQ(out.trades[1].direction, Direction::Long);
    EXPECT_EQ(out.trades[1].gross_pnl, OD("10"));
    EXPECT_EQ(out.trades[1].quality, DataQuality::Complete);
  }
}

// A netted history of ten round trips (long and short, an opening and a
// closing fill each) with both fills of one of them unreadable: the two
// missing fills bring the position back where it was, so every other trade
// equals the clean history's, with or without a P&L the venue reports on
// the fills; the gap's own trade is left out and its fills are named in
// the warnings.
TEST(SetAside, AWholeRoundTripMissingTouchesNoOtherTrade) {
  const char* sizes[] = {"2", "1", "3", "1", "4", "2", "5", "1", "2", "3"};
  for (const bool pnl : {false, true}) {
    Fixture f;
    for (std::int64_t r = 0; r < 10; ++r) {
      const bool long_trip = r % 3 != 1;
      const std::string open_price = std::to_string(100 + r);
      const std::string close_price = std::to_string(100 + r + (r % 2 == 0 ? 3 : -2));
      Execution open = long_trip ? buy(2 * r + 1, sizes[r], open_price, 100 * r + 10)
                                 : sell(2 * r + 1, sizes[r], open_price, 100 * r + 10);
      Execution close = long_trip ? sell(2 * r + 2, sizes[r], close_price, 100 * r + 50)
                                  : buy(2 * r + 2, sizes[r], close_price, 100 * r + 50);
      if (pnl) {
        open.realized_pnl = D("0");
        close.realized_pnl = D(r % 2 == 0 ? "1.5" : "-2");
      }
      for (Execution* e : {&open, &close}) {
        e->fee = D("0");
        e->fee_asset = "USDT";
        f.executions.push_back(*e);
      }
    }
    const auto clean = f.run();
    ASSERT_EQ(clean.trades.size(), 10U);
    for (const std::size_t gone : {std::size_t{0}, std::size_t{4}, std::size_t{9}}) {
      SCOPED_TRACE(fmt::format("{} round trip {}", pnl ? "P&L" : "no P&L", gone));
      Fixture g = f;
      g.executions.erase(g.executions.begin() + static_cast<std::ptrdiff_t>(2 * gone),
                         g.executions.begin() + static_cast<std::ptrdiff_t>(2 * gone + 2));
      const auto t0 = static_cast<std::int64_t>(100 * gone);
      std::vector<SetAsideFill> aside{{"id a", t0 + 10}, {"id b", t0 + 50}};
      auto in = g.input();
      in.set_aside = aside;
      const auto out = reconstruct_trades(in);
      std::vector<std::string> named;
      for (const auto& w : out.warnings) {
        if (w.code == "set_aside_fill") named.push_back(w.message.substr(w.message.rfind('(')));
      }
      EXPECT_EQ(named, (std::vector<std::string>{"(id a)", "(id b)"}));
      ASSERT_EQ(out.trades.size(), 9U);
      std::size_t t = 0;
      for (std::size_t c = 0; c < 10; ++c) {
        if (c == gone) continue;
        SCOPED_TRACE(c);
        const auto& want = clean.trades[c];
        const auto& got = out.trades[t++];
        EXPECT_EQ(got.direction, want.direction);
        EXPECT_EQ(got.open_time, want.open_time);
        EXPECT_EQ(got.entry_qty, want.entry_qty);
        EXPECT_EQ(got.exit_qty, want.exit_qty);
        EXPECT_EQ(got.gross_pnl, want.gross_pnl);
        EXPECT_EQ(got.quality, DataQuality::Complete);
        EXPECT_EQ(got.quality_notes, want.quality_notes);
      }
    }
  }
}

TEST(Build, DecimalOverflowFailsTheInstrumentCleanly) {
  Fixture f;
  f.executions = {buy(1, "79228162514264337593543950", "1000", 1), sell(2, "79228162514264337593543950", "2000", 2)};
  f.ledger_entries = {ledger(1, LedgerKind::Funding, "-1", 5)};
  const auto out = f.run();
  EXPECT_TRUE(out.trades.empty());
  EXPECT_TRUE(out.unattributed_ledger_ids.empty());
  ASSERT_FALSE(out.warnings.empty());
  EXPECT_EQ(out.warnings.back().code, "arithmetic_overflow");
}

}  // namespace
}  // namespace kavro::engine
