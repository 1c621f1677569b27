// Result writing. Targets: a 500-row Trade page (27,000 members) in at most
// 1 ms on one core; 1,000,000 floats in at most 60 ms; the table-driven
// Trade writer within 1.1x of a hand-written sequence of the field writers
// for the same 54 members (kept here only, as the yardstick).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kavro/core/json/field_writer.hpp"
#include "shell/results/tables.hpp"

namespace {

using namespace kavro;
using core::Decimal;

std::vector<db::Trade> trade_page(std::size_t n) {
  std::vector<db::Trade> page(n);
  for (std::size_t i = 0; i < n; ++i) {
    db::Trade& t = page[i];
    t.id = static_cast<std::int64_t>(1000 + i);
    t.key = "binance:perp:BTCUSDT:" + std::to_string(987654 + i);
    t.account_id = *core::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    t.instrument_id = 17;
    t.symbol = "BTCUSDT";
    t.market = core::MarketType::Perpetual;
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.status = core::TradeStatus::Closed;
    t.open_time = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
    t.close_time = t.open_time + 3'600'000;
    t.entry_qty = Decimal::from_scaled(1500, 3);
    t.exit_qty = t.entry_qty;
    t.max_qty = t.entry_qty;
    t.avg_entry = Decimal::from_scaled(4250015, 2);
    t.avg_exit = Decimal::from_scaled(4262050, 2);
    t.contract_size = Decimal::from_i64(1);
    t.gross_pnl = Decimal::from_scaled(18052, 2);
    t.commission = Decimal::from_scaled(-2550, 2);
    t.funding = Decimal::from_scaled(-312, 2);
    t.swap = Decimal::from_i64(0);
    t.other_fees = Decimal::from_i64(0);
    t.net_pnl = Decimal::from_scaled(15190, 2);
    t.pnl_currency = "USDT";
    t.return_pct = Decimal::from_scaled(238, 2);
    t.initial_sl = Decimal::from_scaled(4200000, 2);
    t.level_source = core::LevelSource::Broker;
    t.risk_amount = Decimal::from_scaled(75022, 2);
    t.r_multiple = Decimal::from_scaled(2024, 4);
    t.outcome = core::Outcome::Win;
    t.method = core::ReconstructionMethod::PositionId;
    t.fill_count = 4;
    t.position_external_id = "pos-" + std::to_string(i);
    t.account_name = "Binance principale";
    t.provider = core::ProviderId::Binance;
    t.outcome_auto = core::Outcome::Win;
    t.strategy = "breakout";
    t.rating = 4;
    t.tags = {"news"};
    t.has_journal = true;
  }
  return page;
}

// The yardstick: the same members through the existing field writers.
void hand_written_trade(std::string& out, const db::Trade& t) {
  using namespace core::json;
  ObjectWriter w(out);
  write_i64_field(w, "id", t.id);
  write_string_field(w, "key", t.key);
  write_uuid_field(w, "accountId", t.account_id);
  write_i64_field(w, "instrumentId", t.instrument_id);
  write_string_field(w, "symbol", t.symbol);
  write_code_field(w, "market", t.market);
  write_code_field(w, "assetClass", t.asset_class);
  write_code_field(w, "direction", t.direction);
  write_code_field(w, "status", t.status);
  write_i64_field(w, "openTime", t.open_time);
  write_opt_i64_field(w, "closeTime", t.close_time);
  write_decimal_field(w, "entryQty", t.entry_qty);
  write_decimal_field(w, "exitQty", t.exit_qty);
  write_decimal_field(w, "maxQty", t.max_qty);
  write_decimal_field(w, "avgEntry", t.avg_entry);
  write_opt_decimal_field(w, "avgExit", t.avg_exit);
  write_decimal_field(w, "contractSize", t.contract_size);
  write_opt_decimal_field(w, "grossPnl", t.gross_pnl);
  write_decimal_field(w, "commission", t.commission);
  write_decimal_field(w, "funding", t.funding);
  write_decimal_field(w, "swap", t.swap);
  write_decimal_field(w, "otherFees", t.other_fees);
  write_opt_decimal_field(w, "netPnl", t.net_pnl);
  write_string_field(w, "pnlCurrency", t.pnl_currency);
  write_opt_decimal_field(w, "reportedPnl", t.reported_pnl);
  write_opt_decimal_field(w, "returnPct", t.return_pct);
  write_opt_decimal_field(w, "initialSl", t.initial_sl);
  write_opt_decimal_field(w, "initialTp", t.initial_tp);
  write_opt_code_field(w, "levelSource", t.level_source);
  write_opt_decimal_field(w, "riskAmount", t.risk_amount);
  write_opt_decimal_field(w, "rMultiple", t.r_multiple);
  write_opt_decimal_field(w, "mae", t.mae);
  write_opt_decimal_field(w, "mfe", t.mfe);
  write_opt_decimal_field(w, "leverage", t.leverage);
  write_opt_code_field(w, "outcome", t.outcome);
  write_bool_field(w, "beStop", t.be_stop);
  write_code_field(w, "method", t.method);
  write_code_field(w, "quality", t.quality);
  write_string_list_field(w, "qualityNotes", t.quality_notes);
  write_u32_field(w, "fillCount", t.fill_count);
  write_opt_string_field(w, "positionExternalId", t.position_external_id);
  write_string_field(w, "accountName", t.account_name);
  write_code_field(w, "provider", t.provider);
  write_code_field(w, "accountKind", t.account_kind);
  write_opt_code_field(w, "outcomeAuto", t.outcome_auto);
  write_bool_field(w, "outcomeManual", t.outcome_manual);
  write_bool_field(w, "beStopAuto", t.be_stop_auto);
  write_bool_field(w, "beStopManual", t.be_stop_manual);
  write_opt_string_field(w, "strategy", t.strategy);
  write_opt_string_field(w, "setup", t.setup);
  write_opt_u8_field(w, "rating", t.rating);
  write_string_list_field(w, "mistakes", t.mistakes);
  write_string_list_field(w, "tags", t.tags);
  write_bool_field(w, "hasJournal", t.has_journal);
  w.close();
}

void BM_TradePageTable(benchmark::State& state) {
  const auto page = trade_page(500);
  std::string out;
  for (auto _ : state) {
    out.clear();
    results::write_value(out, page);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TradePageTable)->Unit(benchmark::kMicrosecond);

void BM_TradePageHandWritten(benchmark::State& state) {
  const auto page = trade_page(500);
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.push_back('[');
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (i > 0) out.push_back(',');
      hand_written_trade(out, page[i]);
    }
    out.push_back(']');
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TradePageHandWritten)->Unit(benchmark::kMicrosecond);

void BM_MillionFloats(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> values(1'000'000);
  for (double& v : values) v = d(rng);
  std::string out;
  for (auto _ : state) {
    out.clear();
    results::write_value(out, values);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MillionFloats)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
