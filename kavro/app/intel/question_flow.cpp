/*
 * Answers one typed question over a view and stores the exchange. ask_question_context checks the
 * text, collects the names known in the view and asks a model for a plan when pick_planner yields
 * a config; without a config, or when the model fails, parse_question reads the text instead. The
 * plan's period becomes a time window, the dataset is loaded a second time for that window, and
 * the answer is computed from its trades. Questions that were not understood are stored too, and
 * last_plan_set_scope reads the stored messages when a later question names no scope.
 */
#include "kavro/app/intel/question_flow.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/intel/ai_status.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/intel/answer/answer.hpp"
#include "kavro/intel/answer/answer_value.hpp"
#include "kavro/intel/lookup.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {
namespace {

using core::json::Value;

constexpr std::string_view kConversationGoneNote =
    "La conversazione è stata eliminata mentre la risposta era in preparazione: la risposta è salvata in una nuova "
    "conversazione.";

// Counts the bytes that do not continue a UTF-8 sequence, which gives one per character: "è" is
// the bytes C3 A8 and only C3 counts, so "perché" is 6 and not 7.
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts just before the lead byte of character n + 1, so a multi-byte character is never split:
// "èab" with n = 1 stops at byte 2 and gives "è". A text of n characters or fewer comes back
// whole. The result is a view into s and lives no longer than its bytes.
std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Goes through a plain day count, so month ends, year ends and leap days need no special case: 1
// March 2024 minus 1 is 29 February 2024.
core::NaiveDate add_days(const core::NaiveDate& d, std::int64_t n) {
  return core::civil_from_days(core::days_from_civil(d) + n);
}

std::string_view planner_code(intel::Planner p) {
  // The enum's value is the index, so the table must list its entries in the order of the
  // enumerators, starting at 0.
  return core::EnumTable<intel::Planner>::entries[static_cast<std::size_t>(p)].code;
}

// Distinct texts first (a view repeats a few symbols over many trades),
// then sorted by bytes.
std::vector<std::string> sorted_distinct(const std::unordered_set<std::string_view>& seen) {
  // The set holds only views; the strings made here own their bytes, so the names do not depend on
  // the dataset's lifetime.
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The model's part; any failure is the error the fallback note shows.
std::expected<intel::QueryPlan, intel::LlmError> plan_with_model(const intel::PlannerConfig& config,
                                                                 std::string_view question,
                                                                 const intel::KnownNames& names,
                                                                 const QuestionOptions& options,
                                                                 intel::PlannerRequest& request) {
  // The endpoint rule comes first, so a refused address ends the attempt before a request is built
  // or sent.
  if (auto rule = intel::check_planner_endpoint(config)) return std::unexpected(std::move(*rule));
  // Written into the caller's object: the label map is needed again below to turn the reply into a
  // plan, and the caller takes the url and body for the disclosure.
  request = intel::build_planner_request(config, question, names);
  auto reply = intel::send_planner_request(config, request, options.exchange);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto arguments = intel::parse_planner_reply(*reply, config.api_mode);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  auto args = args::read_tool_args(*arguments);
  if (!args) return std::unexpected(intel::LlmError{intel::LlmError::Kind::BadResponse, args.error()});
  return intel::tool_args_to_plan(*args, request.label_map, names);
}

}  // namespace

// Works on local dates and converts each bound in the zone separately, so a day of 23 or 25 hours
// at a clock change keeps its real length. The end is the start of the first day after the window,
// which is why windows that include today end at tomorrow.
PeriodWindow resolve_period_window(const intel::PlanPeriod& period, const core::TimeZone& zone, std::int64_t now) {
  using K = intel::PlanPeriodKind;
  const core::NaiveDate today = core::local_date_of_ms(now, zone);
  const core::NaiveDate tomorrow = add_days(today, 1);
  // Relies on weekday_of giving 0 for Monday: on Wednesday 15 May 2024 it gives 2, and the week
  // starts on the 13th.
  const core::NaiveDate monday = add_days(today, -core::weekday_of(today));
  const core::NaiveDate month_start{today.year, today.month, 1};
  const core::NaiveDate year_start{today.year, 1, 1};
  auto start = [&](const core::NaiveDate& d) { return std::optional<std::int64_t>(core::local_to_utc_ms(d, zone)); };
  switch (period.kind) {
    case K::LastDays:
      // Today is one of the days, hence the minus 1: 7 days on 15 May run from the start of 9 May
      // to the start of 16 May. A value of 0 gives an empty window, from tomorrow to tomorrow.
      return {start(add_days(today, -(static_cast<std::int64_t>(period.value) - 1))), start(tomorrow),
              "ultimi " + std::to_string(period.value) + " giorni"};
    case K::Today:
      return {start(today), start(tomorrow), "oggi"};
    case K::Yesterday:
      return {start(add_days(today, -1)), start(today), "ieri"};
    case K::ThisWeek:
      return {start(monday), start(tomorrow), "settimana corrente"};
    case K::LastWeek:
      return {start(add_days(monday, -7)), start(monday), "settimana scorsa"};
    case K::ThisMonth:
      return {start(month_start), start(tomorrow), "mese corrente"};
    case K::LastMonth: {
      // January has no month before it in the same year: in January 2024 the window runs from 1
      // December 2023 to 1 January 2024.
      const core::NaiveDate prev = today.month == 1 ? core::NaiveDate{today.year - 1, 12, 1}
                                                    : core::NaiveDate{today.year, today.month - 1, 1};
      return {start(prev), start(month_start), "mese scorso"};
    }
    case K::ThisYear:
      return {start(year_start), start(tomorrow), "anno corrente"};
    case K::LastYear:
      return {start(core::NaiveDate{today.year - 1, 1, 1}), start(year_start), "anno scorso"};
    case K::All:
      break;
  }
  // Both ends are empty, and the caller writes them over the view's filter, so this period reaches
  // beyond the dates selected in the view.
  return {std::nullopt, std::nullopt, "tutto lo storico"};
}

intel::KnownNames known_names_of(const capital::ViewDataset& dataset) {
  intel::KnownNames names;
  names.accounts.reserve(dataset.accounts.size());
  for (const db::Account& a : dataset.accounts) names.accounts.push_back(a.name);
  std::unordered_set<std::string_view> symbols;
  std::unordered_set<std::string_view> strategies;
  // The converted rows stand in for the symbols when the dataset holds no plain trades. The same
  // index i also goes to trade_strategy, so the loop must run over row positions of the dataset.
  const bool rows = !dataset.trades.empty();
  const std::size_t n = rows ? dataset.trades.size() : dataset.converted.size();
  for (std::size_t i = 0; i < n; ++i) {
    symbols.insert(rows ? dataset.trades[i].symbol : dataset.converted[i].symbol);
    if (const auto& strategy = capital::trade_strategy(dataset, i)) strategies.insert(*strategy);
  }
  names.symbols = sorted_distinct(symbols);
  names.strategies = sorted_distinct(strategies);
  return names;
}

// Has three outcomes: a config for the model to ask, an empty optional when no model is to be
// used, or an error. API mode is tested first and wins over an enabled local model.
std::expected<std::optional<intel::PlannerConfig>, AppError> pick_planner(AppContext& ctx) {
  const core::IntelligenceSettings settings = app_settings_snapshot(ctx).intelligence;
  if (settings.mode == "api") {
    std::optional<security::SecretString> key;
    if (security::CredentialStore* store = ctx.credentials()) {
      if (auto stored = store->read(kAiKeyTarget)) {
        if (const security::SecretString* value = stored->get("apiKey"); value != nullptr && value->size() > 0) {
          key = *value;
        }
      }
    }
    // No credential store, no stored entry, no "apiKey" field and an empty value all end here. The
    // question then fails instead of moving on to the local model or the text reader, and nothing
    // is stored for it.
    if (!key) {
      return std::unexpected(AppError(code::kConfig, "Modalità API attiva ma nessuna chiave salvata")
                                 .with_remediation("Imposta la chiave in Impostazioni → Kavro Intelligence oppure "
                                                   "torna alla modalità locale."));
    }
    intel::PlannerConfig config;
    config.base_url = settings.api_base_url;
    config.model = settings.api_model;
    config.api_key = std::move(key);
    config.api_mode = true;
    config.mask_identifiers = settings.mask_identifiers;
    return config;
  }
  if (settings.local_llm_enabled) {
    intel::PlannerConfig config;
    config.base_url = settings.local_llm_url;
    config.model = settings.local_llm_model;
    config.api_mode = false;
    config.mask_identifiers = settings.mask_identifiers;
    return config;
  }
  // Success without a config: the caller goes straight to parse_question and adds no fallback
  // note.
  return std::optional<intel::PlannerConfig>();
}

// Whether the conversation's last answer was for a plan with a scope: a
// period, accounts, instruments, sessions or a side.
static bool last_plan_set_scope(const std::vector<ConversationMessage>& messages) {
  // Goes from the newest message backwards, and the first assistant message with a plan decides
  // alone, whatever scope earlier plans had. A conversation without such a message gives false.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != "assistant") continue;
    const Value* answer = it->content.find("answer");
    const Value* plan = answer ? answer->find("plan") : nullptr;
    // A refusal sets no scope of its own: the answer before it does.
    if (!plan) continue;
    // A key counts as set when it is present, not null and, if a list, not empty: "accounts": []
    // sets nothing, while a text under "direction" does.
    const auto set = [&](std::string_view key) {
      const Value* v = plan->find(key);
      if (!v || v->is_null()) return false;
      const auto* list = v->as_array();
      return !list || !list->empty();
    };
    return set("period") || set("accounts") || set("symbols") || set("sessions") || set("direction");
  }
  return false;
}

std::expected<intel::AskQuestionResult, AppError> ask_question_context(AppContext& ctx, std::string_view question,
                                                                       const core::ViewContext& view,
                                                                       std::optional<std::int64_t> conversation,
                                                                       const QuestionOptions& options) {
  const std::string_view trimmed = core::trim_white_space(question);
  const std::size_t chars = scalar_count(trimmed);
  // The limit applies to characters after trimming, so accented letters count once and a question
  // of blanks alone is refused as empty.
  if (chars == 0 || chars > kMaxQuestionChars) {
    return std::unexpected(AppError::invalid_input("domanda vuota o troppo lunga"));
  }
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(std::move(zone.error()));
  auto first = load_view_dataset(ctx, view);
  if (!first) return std::unexpected(std::move(first.error()));
  // These names come from the view as selected, because the question's own period is not known
  // until a plan exists.
  const intel::KnownNames names = known_names_of(**first);

  // One instant for the question's reading and its window.
  const std::int64_t now = options.now();
  intel::AskQuestionResult result;
  result.question = std::string(trimmed);
  auto planner = pick_planner(ctx);
  if (!planner) return std::unexpected(std::move(planner.error()));

  std::optional<intel::QueryPlan> plan;
  std::optional<intel::NotUnderstood> not_understood;
  if (*planner) {
    const intel::PlannerConfig& config = **planner;
    intel::PlannerRequest request;
    auto planned = plan_with_model(config, trimmed, names, options, request);
    if (planned) {
      plan = std::move(*planned);
      result.planner = config.api_mode ? intel::Planner::ApiLlm : intel::Planner::LocalLlm;
      // Set only when the model's plan is used. The body is moved out of the request, which is not
      // read again after this.
      result.disclosure = intel::ModelDisclosure{request.url, std::move(request.body), config.mask_identifiers};
    } else {
      // A failed model does not fail the question: the note tells the user why, and plan stays
      // empty so that the text reader below takes over.
      result.notes_it.push_back(intel::planner_fallback_note(planned.error(), config));
    }
  }
  if (!plan) {
    // The reader names the current and the previous month or year by the
    // view's own date of today.
    intel::ParsedQuestion parsed = intel::parse_question(trimmed, names, core::local_date_of_ms(now, *zone));
    // "il win rate?" after "il pnl di ieri su btc": asked whole, not answered
    // over the whole history.
    if (auto* p = std::get_if<intel::QueryPlan>(&parsed); p && conversation && intel::sets_no_scope(trimmed, *p)) {
      // The messages are read only for a plan without scope inside an existing conversation, and a
      // failed read ends the question. The check covers the text reader alone; a model's plan
      // without a scope goes on to be answered.
      auto earlier = read_ai_conversation_messages(ctx, *conversation);
      if (!earlier) return std::unexpected(AppError::from_db(earlier.error()));
      if (last_plan_set_scope(*earlier)) parsed = intel::asked_as_follow_up();
    }
    if (auto* p = std::get_if<intel::QueryPlan>(&parsed)) {
      plan = std::move(*p);
    } else {
      not_understood = std::move(std::get<intel::NotUnderstood>(parsed));
    }
  }

  if (plan) {
    PeriodWindow window;
    if (plan->period) {
      window = resolve_period_window(*plan->period, *zone, now);
    } else {
      // A plan without a period keeps the dates selected in the view.
      window = {view.filter.from, view.filter.to, "periodo selezionato"};
    }
    // Only the two dates are replaced in the copy; the view's other filters still hold. Asking
    // about yesterday in a view set to January through March looks at yesterday, under the same
    // remaining filters.
    core::ViewContext windowed = view;
    windowed.filter.from = window.from;
    windowed.filter.to = window.to;
    auto second = load_view_dataset(ctx, windowed);
    if (!second) return std::unexpected(std::move(second.error()));
    intel::AnswerLookupTables tables = intel::answer_lookup_tables(**second);
    intel::AnswerContext answer_context;
    answer_context.window_start = window.from;
    answer_context.window_end = window.to;
    answer_context.currency = view.currency;
    answer_context.account_labels = std::move(tables.account_labels);
    answer_context.journal_strategies = std::move(tables.journal_strategies);
    answer_context.period_label = std::move(window.label);
    answer_context.timezone = *zone;
    result.answer = intel::answer_question(*plan, (*second)->converted, answer_context);
  } else {
    result.not_understood = std::move(not_understood);
  }

  // The clock is read again because the model's reply may have taken a while: the exchange is
  // stamped with the time it was ready, while now stays the instant the window was computed from.
  const std::int64_t stored_at = options.now();
  core::json::Object assistant;
  // Both keys are written each time, with null for the one that does not apply.
  // last_plan_set_scope looks up "answer" and its "plan" by name, so a renamed key must change
  // there too.
  assistant.insert("answer", result.answer ? intel::answer_to_value(*result.answer) : Value::null());
  assistant.insert("notUnderstood",
                   result.not_understood ? intel::not_understood_to_value(*result.not_understood) : Value::null());
  assistant.insert("planner", Value::string(std::string(planner_code(result.planner))));
  core::json::Array notes;
  for (const std::string& n : result.notes_it) notes.push_back(Value::string(n));
  assistant.insert("notes", Value::array(std::move(notes)));
  // The title is cut by characters, not bytes, while the question is stored in full.
  auto id = store_ai_exchange(ctx, conversation, stored_at, first_scalars(trimmed, kConversationTitleChars), trimmed,
                              Value::object(std::move(assistant)));
  if (!id) return std::unexpected(AppError::from_db(id.error()));
  // A different id means the exchange went into a new conversation: asked in 12 and stored in 40
  // adds the note, and a question asked outside any conversation never does. The notes were copied
  // into the stored object above, so this one appears only in the returned result.
  if (conversation && *id != *conversation) result.notes_it.emplace_back(kConversationGoneNote);
  result.conversation_id = *id;
  return result;
}

}  // namespace kavro::app
