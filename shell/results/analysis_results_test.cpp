// The analysis results: the table-written converted trade and day figures
// agree byte for byte with the writers the explorer and the day service use,
// a day without a note ends with note null, a range without trades has
// total null, a cost row without ratios still writes every cost as text.
#include "shell/results/analysis_results.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kavro/engine/convert.hpp"
#include "kavro/engine/days.hpp"

namespace kavro::results {
namespace {

using core::Decimal;

Decimal dec(const char* s) { return *Decimal::parse(s); }

TEST(AnalysisResults, ConvertedTradeAndDayFiguresMatchTheServiceWriters) {
  for (bool filled : {false, true}) {
    engine::AnalysisTrade t;
    engine::CalendarDayDetail d;
    if (filled) {
      ReadContext ctx;
      fill_record(t, ctx);
      fill_record(d, ctx);
    }
    std::string by_service;
    engine::write_analysis_trade_json(by_service, t);
    EXPECT_EQ(to_json(t), by_service) << filled;
    EXPECT_EQ(to_json(d), engine::calendar_day_detail_json(d)) << filled;
  }
  // An open trade: closeTime and the missing money keys null, never "0".
  engine::AnalysisTrade open;
  open.status = core::TradeStatus::Open;
  open.fees = dec("-1.20");
  const std::string text = to_json(open);
  EXPECT_NE(text.find(R"("closeTime":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("net":null,"gross":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fees":"-1.20")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("status":"open")"), std::string::npos) << text;
}

TEST(AnalysisResults, EdgesOfTheDayRangeAndCostResults) {
  capital::CalendarDayResult day;
  day.date = "2024-03-05";
  const std::string d = calendar_day_json(day);
  EXPECT_TRUE(d.ends_with(R"(,"converted":[],"note":null})")) << d;

  capital::CalendarViewResult range;
  range.noted_days = {"2024-03-01", "2024-03-09"};
  const std::string r = calendar_view_json(range);
  EXPECT_NE(r.find(R"("total":null,"firstDate":null,"lastDate":null,"notedDays":["2024-03-01","2024-03-09"])"),
            std::string::npos)
      << r;

  app::CostReport cost;
  cost.currency = "EUR";
  cost.total.key = "total";
  cost.total.label = "Totale";
  cost.total.commission = dec("-3.50");
  cost.other_charges.push_back({core::LedgerKind::Funding, 2, dec("-0.75"), 1});
  EXPECT_EQ(cost_report_json(cost),
            R"({"currency":"EUR","total":{"key":"total","label":"Totale","trades":0,"gross":"0","commission":"-3.50",)"
            R"("funding":"0","swap":"0","otherFees":"0","fees":"0","net":"0","costDragPct":null,"volume":null,)"
            R"("volumeCoveragePct":null,"feesBps":null},"byAccount":[],"bySymbol":[],"byMarket":[],)"
            R"("makerTaker":{"makerFills":0,"takerFills":0,"unknownFills":0,"makerFees":"0","takerFees":"0",)"
            R"("unknownFees":"0","unconvertedFills":0},"otherCharges":[{"kind":"funding","count":2,"amount":"-0.75",)"
            R"("unconverted":1}],"quality":"complete","notesIt":[]})");

  app::DrawdownCurve curve;
  curve.currency = "USD";
  curve.capital_base_note = "Capitale indicato dall'utente";
  curve.capital_base = dec("10000");
  curve.points.push_back({1700000000000, std::nullopt, dec("10000"), dec("10000"), dec("0"), std::nullopt});
  EXPECT_EQ(drawdown_curve_json(curve),
            R"({"currency":"USD","capitalBase":"10000","capitalBaseNote":"Capitale indicato dall'utente",)"
            R"("points":[{"time":1700000000000,"tradeId":null,"equity":"10000","peak":"10000","drawdown":"0",)"
            R"("drawdownPct":null}],"excludedTrades":0,"missingRates":[]})");
}

}  // namespace
}  // namespace kavro::results
