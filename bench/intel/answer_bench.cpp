// Questions and answers: parse_question over the nine example questions
// (target: median 5 us each) and on a 1,000-character question (50 us);
// answer_question on 100,000 closed trades of 500 symbols beside the copy
// and one trade_stats_summary of the same trades (the baseline): the metric
// within 1.3x of it, the ranking by symbol within 2x, the top trades within
// 0.5x.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavro/engine/stats.hpp"
#include "kavro/intel/answer/answer.hpp"
#include "kavro/intel/insights/testing/fixture.hpp"
#include "kavro/intel/query/interpreter.hpp"

namespace {

namespace core = kavro::core;
namespace engine = kavro::engine;
namespace intel = kavro::intel;

// Built on the first call and then shared by both parse benchmarks, so they look up the same
// names. The third list stays empty.
const intel::KnownNames& names() {
  static const intel::KnownNames n{{"Binance Main", "IB", "Bybit"}, {"BTCUSDT", "ETHUSDT", "EURUSD"}, {}};
  return n;
}

void BM_ParseExamples(benchmark::State& state) {
  // The questions come from the suggestions of the not-understood reply, so a change to that list
  // also changes what is measured here.
  const std::vector<std::string> questions = intel::not_understood().suggestions;
  for (auto _ : state) {
    for (const std::string& q : questions) benchmark::DoNotOptimize(intel::parse_question(q, names()));
  }
  // The two rate flags turn the count into seconds of CPU time per question. With nine questions,
  // an iteration of 45 us gives 0.000005 s, which is printed with a unit prefix as 5u.
  state.counters["per_question_us"] = benchmark::Counter(
      static_cast<double>(questions.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseExamples)->Unit(benchmark::kMicrosecond);

void BM_ParseLongQuestion(benchmark::State& state) {
  std::string q = "Qual è il mio win rate sugli short di questo mese su binance main e btcusdt, ";
  while (q.size() < 1000) q += "considerando anche le operazioni di Londra e New York degli ultimi 90 giorni ";
  // The loop above overshoots and this cuts back to exactly 1,000 bytes. The repeated sentence is
  // plain ASCII, so the cut cannot split a multi-byte letter.
  q.resize(1000);
  for (auto _ : state) benchmark::DoNotOptimize(intel::parse_question(q, names()));
}
BENCHMARK(BM_ParseLongQuestion)->Unit(benchmark::kMicrosecond);

const std::vector<engine::AnalysisTrade>& trades() {
  static const std::vector<engine::AnalysisTrade> list = [] {
    intel::testing::Trades t;
    for (int i = 0; i < 100'000; ++i) {
      // The amount runs from -100.0 to 100.0 in steps of 0.1: i = 1 gives 7919 % 2001 = 1916, less
      // 1000 is 916, so 91.6. As 7919 and 2001 share no factor, 2,001 trades in a row take every
      // value once, zero included. The largest product, about 792 million, still fits an int.
      auto& x = t.add(static_cast<double>((i * 7919) % 2001 - 1000) / 10.0,
                      intel::testing::kStart + static_cast<std::int64_t>(i) * 600'000);
      // Gives 500 symbols of 200 trades each.
      x.symbol = "SYM" + std::to_string(i % 500);
      x.fees = intel::testing::dec(static_cast<double>(i % 13) / 10.0);
      // Gross is net plus fees, so the three amounts of a trade agree. The sums stay near 100, far
      // from overflow, which is why the result is dereferenced without a test.
      x.gross = *core::Decimal::checked_add(*x.net, *x.fees);
    }
    return t.list;
  }();
  return list;
}

intel::AnswerContext context() {
  intel::AnswerContext c;
  c.currency = "EUR";
  c.period_label = "periodo selezionato";
  c.timezone = *core::TimeZone::from_name("Europe/Rome");
  c.account_labels = {{intel::testing::account_a(), "Binance"}};
  return c;
}

// The baseline: the copy and one summary of the same trades.
void BM_SummaryBaseline(benchmark::State& state) {
  const auto& list = trades();
  engine::SummaryOptions options;
  // The same zone as in context(), so the baseline and the answers work under equal settings.
  options.zone = *core::TimeZone::from_name("Europe/Rome");
  for (auto _ : state) {
    std::vector<engine::AnalysisTrade> copy = list;
    benchmark::DoNotOptimize(engine::trade_stats_summary(copy, options));
  }
}
BENCHMARK(BM_SummaryBaseline)->Unit(benchmark::kMillisecond);

void BM_Answer(benchmark::State& state, intel::QueryIntent intent) {
  // Fetched before the loop, so building the list on first use is not timed.
  const auto& list = trades();
  const intel::AnswerContext ctx = context();
  intel::QueryPlan plan;
  plan.intent = intent;
  if (intent == intel::QueryIntent::Ranking) plan.group_by = intel::PlanGroupBy::Symbol;
  for (auto _ : state) {
    auto a = intel::answer_question(plan, list, ctx);
    // An answer over fewer trades would be quicker and could not be compared with the baseline.
    if (a.evidence.sample_size != list.size()) state.SkipWithError("not every trade was selected");
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK_CAPTURE(BM_Answer, metric, intel::QueryIntent::Metric)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Answer, ranking_symbol_500, intel::QueryIntent::Ranking)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Answer, top_trades, intel::QueryIntent::TopTrades)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
