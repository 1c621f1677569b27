// kavro-dev intel insights FILE: the insights generator over the trades of
// a JSON file, printed as the insights command answers; no database.
//
// kavro-dev intel answer PLAN VIEW [--label TEXT] [--tree] [--trades FILE]:
// the answer builder on the dataset of VIEW in $KAVRO_DATA_DIR (or, with
// --trades, on the trades of a file of the form below), window = the view's
// from/to, label "periodo selezionato" unless --label; the answer object in
// record order, or with --tree its stored form (keys in byte order). PLAN is
// the plan as `intel parse` prints it.
//
//   {"trades":[{"tradeId":1,"key":"k1","accountId":"…","symbol":"BTCUSDT",
//               "direction":"long","status":"closed","openTime":…,
//               "closeTime":…,"net":"12.5","gross":"13","fees":"0.5",
//               "rMultiple":"-1.2","outcome":"win"}, …],
//    "currency":"EUR","timezone":"Europe/Rome",
//    "accountLabels":{"<uuid>":"Binance"},"strategies":{"k1":"breakout"}}
//
// Decimals are texts (or JSON numbers read from their digits).
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/intel/answer/answer.hpp"
#include "kavro/intel/answer/answer_value.hpp"
#include "kavro/intel/lookup.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "shell/results/intel_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace json = core::json;

// Accepts a decimal as a JSON number or as text. A number is parsed from its written digits, so
// 0.1 isn't rounded through a floating-point value first. Any other JSON type gives nullopt.
std::optional<core::Decimal> decimal_of(const json::Value& v) {
  if (const auto* n = v.as_number()) return core::Decimal::parse(n->lexeme());
  if (const auto* s = v.as_string()) return core::Decimal::parse(*s);
  return std::nullopt;
}

// Accepts only a JSON number written as a plain integer that fits in 64 bits. Text such as "12" is
// refused, unlike in decimal_of.
std::optional<std::int64_t> i64_of(const json::Value& v) {
  const auto* n = v.as_number();
  if (n == nullptr) return std::nullopt;
  const std::string_view text = n->lexeme();
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character it can't use, so the end has to be checked too: for
  // 1.5 or 1e3 it reads the 1 and stops early. A number too large for the type is reported through
  // ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Reads an enum from its text code. As in the other read_ functions here, the returned text is the
// error and nullopt means success. On failure out keeps its earlier value.
template <class E>
std::optional<std::string> read_code(const json::Value& x, std::string_view key, E& out) {
  const auto* s = x.as_string();
  const auto v = s != nullptr ? core::find_code<E>(*s) : std::nullopt;
  if (!v) return fmt::format("bad {}", key);
  out = *v;
  return std::nullopt;
}

// Fills one trade from a JSON object, member by member, and stops at the first bad value. No key
// is required: a missing or null one leaves the field as the caller set it up. Keys it doesn't
// know are ignored, whereas read_plan rejects them.
std::optional<std::string> read_trade(const json::Value& v, engine::AnalysisTrade& t) {
  if (!v.is_object()) return "a trade is not an object";
  for (const json::Member& m : *v.as_object()) {
    const json::Value& x = m.value;
    if (x.is_null()) continue;
    const std::string_view k = m.key;
    if (k == "tradeId" || k == "openTime" || k == "closeTime") {
      const auto n = i64_of(x);
      if (!n) return fmt::format("bad {}", k);
      if (k == "tradeId") t.trade_id = *n;
      if (k == "openTime") t.open_time = *n;
      if (k == "closeTime") t.close_time = *n;
    } else if (k == "net" || k == "gross" || k == "fees" || k == "rMultiple") {
      const auto d = decimal_of(x);
      // Past this test the nested choice below picks the field by key. Its last branch takes what
      // remains, so a key added to the condition above also needs its own case there.
      if (!d) return fmt::format("bad {}", k);
      (k == "net" ? t.net : k == "gross" ? t.gross : k == "fees" ? t.fees : t.r_multiple) = *d;
    } else if (k == "key" || k == "symbol") {
      if (x.as_string() == nullptr) return fmt::format("bad {}", k);
      (k == "key" ? t.key : t.symbol) = *x.as_string();
    } else if (k == "accountId") {
      const auto id = x.as_string() != nullptr ? core::Uuid::parse(*x.as_string()) : std::nullopt;
      if (!id) return "bad accountId";
      t.account_id = *id;
    } else if (k == "direction") {
      if (auto e = read_code(x, k, t.direction)) return e;
    } else if (k == "status") {
      if (auto e = read_code(x, k, t.status)) return e;
    } else if (k == "market") {
      if (auto e = read_code(x, k, t.market)) return e;
    } else if (k == "outcome") {
      // read_code writes to a plain enum, so the outcome is read into a local and reaches the
      // trade only once it is valid.
      core::Outcome o{};
      if (auto e = read_code(x, k, o)) return e;
      t.outcome = o;
    }
  }
  return std::nullopt;
}

// Contents of a trades file in the engine's own types. UTC applies when the file names no
// timezone, and the currency stays empty when it names none.
struct TradesFile {
  std::vector<engine::AnalysisTrade> trades;
  std::string currency;
  std::string zone_name = "UTC";
  intel::AccountLabels account_labels;
  intel::JournalStrategies journal_strategies;
};

// Reads a whole trades file into out and returns an error text, or nullopt on success. After an
// error out may be partly filled, so the callers drop it.
std::optional<std::string> read_trades_file(std::string_view path, TradesFile& out) {
  std::ifstream f{std::string(path), std::ios::binary};
  if (!f) return fmt::format("cannot read {}", path);
  std::ostringstream text;
  text << f.rdbuf();
  auto doc = json::parse(text.str());
  if (!doc || !doc->is_object()) return "the file is not a JSON object";
  // A file without "trades" is accepted and gives an empty list, but a "trades" of the wrong type
  // is an error.
  if (const json::Value* list = doc->find("trades")) {
    if (!list->is_array()) return "trades is not an array";
    for (const json::Value& v : *list->as_array()) {
      engine::AnalysisTrade t;
      if (auto e = read_trade(v, t)) return e;
      out.trades.push_back(std::move(t));
    }
  }
  // A currency or timezone that isn't text is passed over and the default stays. The two maps
  // below differ: a value that isn't an object is passed over, but a bad entry inside one fails
  // the read.
  if (const json::Value* c = doc->find("currency"); c != nullptr && c->as_string() != nullptr) {
    out.currency = *c->as_string();
  }
  if (const json::Value* z = doc->find("timezone"); z != nullptr && z->as_string() != nullptr) {
    out.zone_name = *z->as_string();
  }
  if (const json::Value* labels = doc->find("accountLabels"); labels != nullptr && labels->is_object()) {
    for (const json::Member& m : *labels->as_object()) {
      // The keys are account ids, so one that isn't a valid UUID couldn't match any trade's
      // accountId and fails the read.
      const auto id = core::Uuid::parse(m.key);
      if (!id || m.value.as_string() == nullptr) return "bad accountLabels";
      out.account_labels[*id] = *m.value.as_string();
    }
  }
  if (const json::Value* strategies = doc->find("strategies"); strategies != nullptr && strategies->is_object()) {
    for (const json::Member& m : *strategies->as_object()) {
      if (m.value.as_string() == nullptr) return "bad strategies";
      out.journal_strategies[m.key] = *m.value.as_string();
    }
  }
  return std::nullopt;
}

int intel_insights(Args args) {
  if (args.size() != 1) return dev_fail("usage: intel insights FILE");
  TradesFile file;
  if (auto e = read_trades_file(args[0], file)) return dev_fail(*e);
  // The timezone is resolved only now, so an unknown name in the file is reported here and not by
  // read_trades_file.
  auto zone = app::parse_timezone(file.zone_name);
  if (!zone) return dev_fail(zone.error().message());
  intel::InsightsInput in;
  in.currency = file.currency;
  in.timezone = *zone;
  in.account_labels = std::move(file.account_labels);
  in.journal_strategies = std::move(file.journal_strategies);
  in.trades = file.trades;
  return dev_ok(results::insights_result_json(intel::generate_insights(in)));
}

// ---- intel answer: a plan in the form the ask_question result writes

std::optional<std::string> read_texts(const json::Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return "not an array";
  for (const json::Value& x : *v.as_array()) {
    if (x.as_string() == nullptr) return "not a text";
    // Appends as it goes, so a failure leaves the earlier texts in out. read_plan gives up on the
    // plan in that case and replaces this message with one naming the key.
    out.push_back(*x.as_string());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> u32_of(const json::Value& v) {
  const auto n = i64_of(v);
  // The range is tested on the 64-bit value before narrowing. Without this, -1 would become
  // 4294967295 and 4294967296 would become 0.
  if (!n || *n < 0 || *n > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Builds the query plan from its JSON form. Unknown keys are errors, so a misspelt one can't
// silently change the question. Keys left out keep the plan's defaults.
std::optional<std::string> read_plan(const json::Value& doc, intel::QueryPlan& plan) {
  if (!doc.is_object()) return "PLAN is not an object";
  for (const json::Member& m : *doc.as_object()) {
    const json::Value& x = m.value;
    const std::string_view k = m.key;
    // A null counts as a key left out. It is skipped before any key is compared, so a plan that
    // writes its unset fields as null is accepted.
    if (x.is_null()) continue;
    if (k == "intent") {
      if (auto e = read_code(x, k, plan.intent)) return e;
    } else if (k == "metric") {
      // The optional fields are read into a local first, so the plan gets a value only after the
      // code was recognised. The same holds for groupBy, direction and the sessions.
      intel::PlanMetric v{};
      if (auto e = read_code(x, k, v)) return e;
      plan.metric = v;
    } else if (k == "groupBy") {
      intel::PlanGroupBy v{};
      if (auto e = read_code(x, k, v)) return e;
      plan.group_by = v;
    } else if (k == "order") {
      if (auto e = read_code(x, k, plan.order)) return e;
    } else if (k == "direction") {
      core::Direction v{};
      if (auto e = read_code(x, k, v)) return e;
      plan.direction = v;
    } else if (k == "limit" || k == "reductionPct") {
      const auto v = u32_of(x);
      if (!v) return fmt::format("bad {}", k);
      (k == "limit" ? plan.limit : plan.reduction_pct) = *v;
    } else if (k == "period") {
      intel::PlanPeriod p;
      const json::Value* kind = x.find("kind");
      if (kind == nullptr) return "bad period";
      if (auto e = read_code(*kind, "period", p.kind)) return e;
      // Only this kind takes a number, and it is required here. For the other kinds a "value" is
      // not read.
      if (p.kind == intel::PlanPeriodKind::LastDays) {
        const json::Value* value = x.find("value");
        const auto days = value != nullptr ? u32_of(*value) : std::nullopt;
        if (!days) return "bad period";
        p.value = *days;
      }
      plan.period = p;
    } else if (k == "accounts" || k == "symbols") {
      if (auto e = read_texts(x, k == "accounts" ? plan.accounts : plan.symbols)) return fmt::format("bad {}", k);
    } else if (k == "sessions") {
      if (!x.is_array()) return "bad sessions";
      for (const json::Value& s : *x.as_array()) {
        core::TradingSession v{};
        if (auto e = read_code(s, k, v)) return e;
        plan.sessions.push_back(v);
      }
    } else {
      // Sits after the null test, so it is reached only for keys that carry a value.
      return fmt::format("unknown plan key {}", k);
    }
  }
  return std::nullopt;
}

// Parses PLAN and VIEW, builds the context from the view, then answers from either a trades file
// or the application's data. Both JSON arguments are checked before a file or the data directory
// is touched.
int intel_answer(Args args) {
  constexpr std::string_view usage = "usage: intel answer PLAN VIEW [--label TEXT] [--tree] [--trades FILE]";
  if (args.size() < 2) return dev_fail(usage);
  std::string label = "periodo selezionato";
  bool tree = false;
  std::optional<std::string> trades_path;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--tree") {
      // An option given last without its value fails the second test and falls through to the
      // usage message.
      tree = true;
    } else if ((args[i] == "--label" || args[i] == "--trades") && i + 1 < args.size()) {
      (args[i] == "--label" ? label : trades_path.emplace()) = std::string(args[i + 1]);
      // Skips the value just taken, which would otherwise be read as an unknown option.
      ++i;
    } else {
      return dev_fail(usage);
    }
  }
  auto plan_doc = json::parse(args[0]);
  if (!plan_doc) return dev_fail("PLAN: " + plan_doc.error().display());
  intel::QueryPlan plan;
  if (auto e = read_plan(*plan_doc, plan)) return dev_fail(*e);
  auto view_doc = json::parse(args[1]);
  if (!view_doc) return dev_fail("VIEW: " + view_doc.error().display());
  auto view = core::read_view_context(*view_doc);
  if (!view) return dev_fail("VIEW: " + view.error().display());
  auto zone = app::parse_timezone(view->timezone);
  if (!zone) return dev_fail(zone.error().to_json());

  // Window, currency and timezone come from VIEW on both paths. With --trades, the currency and
  // timezone written in the file are not used.
  intel::AnswerContext context;
  context.window_start = view->filter.from;
  context.window_end = view->filter.to;
  context.currency = view->currency;
  context.period_label = label;
  context.timezone = *zone;
  intel::QuestionAnswer answer;
  // The trades of the file are handed over as read. This path opens no application context, so it
  // works without a data directory.
  if (trades_path) {
    TradesFile file;
    if (auto e = read_trades_file(*trades_path, file)) return dev_fail(*e);
    context.account_labels = std::move(file.account_labels);
    context.journal_strategies = std::move(file.journal_strategies);
    answer = intel::answer_question(plan, file.trades, context);
  } else {
    auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
    // Needed only here, since load_view_dataset works on an open context. A failure to open it is
    // reported as JSON.
    auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
    if (!ctx) return dev_fail(ctx.error().to_json());
    auto dataset = app::load_view_dataset(**ctx, *view);
    if (!dataset) return dev_fail(dataset.error().to_json());
    // Provides the account labels and strategies that the other path reads from the file, so
    // answer_question gets a context filled in the same way from both sources.
    intel::AnswerLookupTables tables = intel::answer_lookup_tables(**dataset);
    context.account_labels = std::move(tables.account_labels);
    context.journal_strategies = std::move(tables.journal_strategies);
    answer = intel::answer_question(plan, (*dataset)->converted, context);
  }
  if (tree) return dev_ok(json::to_text(intel::answer_to_value(answer)));
  std::string out;
  results::write_value(out, answer);
  return dev_ok(out);
}

}  // namespace

// intel_insights expects FILE as its only argument and intel_answer expects PLAN at args[0], so
// the arguments must begin after both command words.
KAVRO_DEV_COMMAND("intel", "insights", "intel insights FILE", intel_insights);
KAVRO_DEV_COMMAND("intel", "answer", "intel answer PLAN VIEW [--label TEXT] [--tree] [--trades FILE]", intel_answer);

}  // namespace kavro::dev
