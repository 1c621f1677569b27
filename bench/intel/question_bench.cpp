// Questions: ask_question with the keyword interpreter on 100,000 trades of
// a cached dataset (the plan has no period, so both loads are the same
// cached view), store included, on an encrypted database, beside
// answer_question of the same plan plus one store_ai_exchange (target
// 1.3x); build_planner_request for 50 accounts, 500 symbols and 50
// strategies (target 1 ms).
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/helpers.hpp"
#include "kavro/app/intel/question_flow.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/intel/answer/answer.hpp"
#include "kavro/intel/answer/answer_value.hpp"
#include "kavro/intel/insights/testing/planted.hpp"
#include "kavro/intel/llm/planner.hpp"
#include "kavro/intel/lookup.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/security/secrets.hpp"

namespace {

namespace app = kavro::app;
namespace core = kavro::core;
namespace intel = kavro::intel;

// Must be a question that the keyword rules turn into a plan, since BM_AnswerAndStoreAlone takes
// the plan from the parse result unconditionally.
constexpr std::string_view kQuestion = "Qual è il mio P&L netto?";
// A fixed time in milliseconds, passed to both the question flow and the direct store, so results
// do not depend on when the benchmark runs.
constexpr std::int64_t kNow = 1'718'452'800'000;

// Holds the open context and the dataset together. The dataset is a shared pointer because the
// cache and BM_AnswerAndStoreAlone read the very same object.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  core::ViewContext view;
  std::shared_ptr<const kavro::capital::ViewDataset> dataset;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("kavro-question-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector =
        std::shared_ptr<kavro::security::KeyProtector>(kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    if (!opened) std::abort();
    ctx = *opened;
    // The history is local to the constructor, so the dataset takes its own copy of the trades.
    const intel::testing::PlantedHistory h = intel::testing::planted_history(100'000, 7, 50, 20);
    kavro::capital::ViewDataset d;
    d.currency = "EUR";
    d.timezone = "Europe/Rome";
    d.converted = h.trades.list;
    d.trades.resize(d.converted.size());
    // Fills the trade rows in step with converted: row i describes the same trade in both lists. A
    // trade without a strategy keeps the field's default.
    for (std::size_t i = 0; i < d.converted.size(); ++i) {
      d.trades[i].key = d.converted[i].key;
      d.trades[i].symbol = d.converted[i].symbol;
      const auto s = h.strategies.find(d.converted[i].key);
      if (s != h.strategies.end()) d.trades[i].strategy = s->second;
    }
    d.accounts.resize(2);
    d.accounts[0].id = intel::testing::account_a();
    d.accounts[0].name = "Binance";
    d.accounts[1].id = intel::testing::account_b();
    d.accounts[1].name = "Bybit";
    // The view must carry the dataset's currency and time zone, because it is the view under which
    // the dataset is cached and later asked for.
    view.currency = "EUR";
    view.timezone = "Europe/Rome";
    dataset = std::make_shared<const kavro::capital::ViewDataset>(std::move(d));
    app::cache_view_dataset(*ctx, view, dataset);
  }
  ~Fixture() {
    // The context is let go before its directory is deleted.
    ctx.reset();
    std::filesystem::remove_all(dir);
  }
};

// Both benchmarks write their exchanges to this one database, so it grows as the iterations go on.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AskQuestionRules(benchmark::State& state) {
  Fixture& f = fixture();
  app::QuestionOptions options;
  // Replaces the clock so that each iteration sees the same moment.
  options.now = [] { return kNow; };
  for (auto _ : state) {
    auto r = app::ask_question_context(*f.ctx, kQuestion, f.view, std::nullopt, options);
    // The database itself holds no trades, so an answer over zero trades would mean that the
    // cached dataset was missed and the time says nothing.
    if (!r || !r->answer || r->answer->evidence.sample_size == 0) state.SkipWithError("no answer on the dataset");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AskQuestionRules)->Unit(benchmark::kMillisecond);

// The same plan answered directly and stored once: what the flow adds to
// this is checked against the 1.3x target.
void BM_AnswerAndStoreAlone(benchmark::State& state) {
  Fixture& f = fixture();
  // Names, plan and lookup tables are prepared once, outside the loop. The question flow has to do
  // such work itself, and that is part of the difference being measured.
  const intel::KnownNames names = app::known_names_of(*f.dataset);
  const auto parsed = intel::parse_question(kQuestion, names);
  // std::get throws if the parser returned anything other than a plan, so a change to the rules
  // stops the benchmark here instead of timing another path.
  const intel::QueryPlan plan = std::get<intel::QueryPlan>(parsed);
  intel::AnswerLookupTables tables = intel::answer_lookup_tables(*f.dataset);
  intel::AnswerContext c;
  c.currency = "EUR";
  // The tables are moved into the context, so they must not be read after this.
  c.account_labels = std::move(tables.account_labels);
  c.journal_strategies = std::move(tables.journal_strategies);
  c.period_label = "periodo selezionato";
  c.timezone = core::TimeZone::from_name("Europe/Rome").value();
  for (auto _ : state) {
    const intel::QuestionAnswer answer = intel::answer_question(plan, f.dataset->converted, c);
    core::json::Object assistant;
    // Turning the answer into JSON stays inside the timed loop, since the value is built anew for
    // each stored exchange.
    assistant.insert("answer", intel::answer_to_value(answer));
    auto id = app::store_ai_exchange(*f.ctx, std::nullopt, kNow, kQuestion, kQuestion,
                                     core::json::Value::object(std::move(assistant)));
    if (!id) state.SkipWithError("store failed");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_AnswerAndStoreAlone)->Unit(benchmark::kMillisecond);

void BM_BuildPlannerRequest(benchmark::State& state) {
  intel::KnownNames names;
  for (int i = 0; i < 50; ++i) names.accounts.push_back("Conto di prova numero " + std::to_string(i));
  // Produces SYM10000USDT to SYM10499USDT, all of the same length, so no symbol is a prefix of
  // another.
  for (int i = 0; i < 500; ++i) names.symbols.push_back("SYM" + std::to_string(10'000 + i) + "USDT");
  for (int i = 0; i < 50; ++i) names.strategies.push_back("Strategia " + std::to_string(i));
  intel::PlannerConfig config;
  config.base_url = "https://llm.example/v1";
  config.model = "m";
  config.api_mode = true;
  config.mask_identifiers = true;
  // Names two of the listed accounts, written in lower case unlike the list. Some names are
  // prefixes of others, such as number 4 and number 42, so the match has to tell them apart.
  const std::string question = "confronta il P&L di conto di prova numero 3 e conto di prova numero 42 questo mese";
  for (auto _ : state) benchmark::DoNotOptimize(intel::build_planner_request(config, question, names));
}
BENCHMARK(BM_BuildPlannerRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
