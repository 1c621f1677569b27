/*
 * Asks a language model, remote or local, to turn a trading question into a tool call, and turns
 * the arguments of that call into a QueryPlan. A request is built, sent and its reply parsed, then
 * tool_args_to_plan checks the arguments once they are in core::ToolArgs form. With masking on,
 * the model sees neutral labels instead of account and strategy names, so the label map made with
 * the request has to reach tool_args_to_plan for the accounts to be found again. The endpoint
 * check stands apart and belongs before the send. Failures travel as LlmError, whose kind tells a
 * bad set-up from a failed exchange, an unusable reply and an unrecognised question.
 */
#include "kavro/intel/llm/planner.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/local_model_url.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/pointer.hpp"
#include "kavro/core/unicode_props.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/net/plain_client.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::intel {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;

Value text(std::string_view s) { return Value::string(std::string(s)); }

// For lists known only at run time, such as the user's accounts; an empty span gives an empty
// array.
Value text_list(std::span<const std::string> items) {
  Array a;
  a.reserve(items.size());
  for (const std::string& s : items) a.push_back(Value::string(s));
  return Value::array(std::move(a));
}

// The comma fold appends the literals in argument order, so the schema text comes out the same on
// every call.
template <class... T>
Value codes(T... items) {
  Array a;
  (a.push_back(text(items)), ...);
  return Value::array(std::move(a));
}

Value string_enum(Value values) {
  Object o;
  o.insert("type", text("string"));
  o.insert("enum", std::move(values));
  return Value::object(std::move(o));
}

Value integer_range(std::int64_t lo, std::int64_t hi) {
  Object o;
  o.insert("type", text("integer"));
  o.insert("minimum", Value::integer(lo));
  o.insert("maximum", Value::integer(hi));
  return Value::object(std::move(o));
}

// Wraps the values as the enum of the items, so the list may hold several of them but nothing
// outside the set.
Value string_array(Value values) {
  Object o;
  o.insert("type", text("array"));
  o.insert("items", string_enum(std::move(values)));
  return Value::object(std::move(o));
}

// True where a cut at this byte splits no UTF-8 character: at the end of the text, or before a
// byte that is not of the form 10xxxxxx. In "è" (C3 A8) offsets 0 and 2 pass and offset 1 does
// not. An offset past the end is refused.
bool on_boundary(std::string_view s, std::size_t at) {
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

// Looks the code up in the enum's own table, case-sensitively. A missing code and an unknown one
// both give nullopt, so the caller decides whether that is an error or a field left out.
template <class E>
std::optional<E> from_code(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  for (const auto& entry : core::EnumTable<E>::entries) {
    if (entry.code == *code) return entry.value;
  }
  return std::nullopt;
}

// Only A to Z are folded, byte by byte: "Main" equals "MAIN", while "È" and "è" stay different.
// Comparing the sizes first keeps the index within both texts.
bool ascii_fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Clears a text that held the key; volatile so the stores are kept.
void wipe(std::string& s) {
  for (volatile char* c = s.data(); c != s.data() + s.size(); ++c) *c = '\0';
}

// The kind says where things failed: Config before anything is sent, Unreachable for the transport
// or a status outside 2xx, BadResponse for a reply that came but cannot be used, NotRecognized
// when no plan could be drawn from the question.
LlmError config_error(std::string t) { return {LlmError::Kind::Config, std::move(t)}; }
LlmError unreachable(std::string t) { return {LlmError::Kind::Unreachable, std::move(t)}; }
LlmError bad_response(std::string t) { return {LlmError::Kind::BadResponse, std::move(t)}; }
LlmError not_recognized() { return {LlmError::Kind::NotRecognized, {}}; }

}  // namespace

// NotRecognized has a full sentence of its own and ignores the text; the other kinds append it as
// the detail. The switch has no default, so a kind added later needs its own case or it shows as
// an empty string.
std::string LlmError::display() const {
  switch (kind) {
    case Kind::Config:
      return "configurazione del modello non valida: " + text;
    case Kind::Unreachable:
      return "il modello non è raggiungibile: " + text;
    case Kind::BadResponse:
      return "risposta del modello non utilizzabile: " + text;
    case Kind::NotRecognized:
      return "il modello non ha riconosciuto la domanda come un'analisi del trading";
  }
  return {};
}

namespace {

// The position in bijective base 26: 0 A, 25 Z, 26 AA, 52 BA.
std::string label_code(std::size_t position) {
  std::string code;
  for (;;) {
    // Digits come out lowest first, hence the insertion at the front.
    code.insert(code.begin(), static_cast<char>('A' + position % 26));
    if (position < 26) break;
    // The minus one makes the system bijective, with no zero digit. Position 27 gives B, then 27 /
    // 26 - 1 = 0 gives A in front: "AB". Position 702 gives "AAA".
    position = position / 26 - 1;
  }
  return code;
}

// Each name replaced by its label (the label of its first position), longest
// names first, case ignored by full lower-casing.
void replace_names(std::string& question, std::span<const std::string> names, std::span<const std::string> labels) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Longest first so that a name contained in another cannot break it up: with "Main" and "Main
  // 2", the longer one is replaced whole before "Main" is searched. Sizes are in bytes, and names
  // of equal size keep their given order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return names[a].size() > names[b].size(); });
  for (const std::size_t i : order) {
    const std::string& name = names[i];
    if (name.empty()) continue;
    // A name listed twice always takes the label of its first position, so the same account never
    // appears in the question under two labels.
    const std::size_t first = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    const std::string& label = labels[first];
    // Lowered again for every name, because the question may have changed in the previous round
    // and the offsets must refer to its current text.
    const std::string lowered = core::to_lower_full(question);
    const std::string needle = core::to_lower_full(name);
    // An empty needle would match at every offset without the search ever advancing.
    if (needle.empty()) continue;
    std::string next;
    std::size_t copied = 0;  // bytes of the current text already handled
    for (std::size_t s = lowered.find(needle); s != std::string::npos; s = lowered.find(needle, s + needle.size())) {
      const std::size_t e = s + needle.size();
      // Offsets come from the lowered copy; lower-casing can change byte
      // lengths, so a range is used only where it cuts the current text
      // cleanly.
      if (s < copied || e > question.size() || !on_boundary(question, s) || !on_boundary(question, e)) {
        continue;
      }
      // The text between two matches is copied from the original question, so its upper and lower
      // case survive; only the matched range becomes the label.
      next.append(question, copied, s - copied);
      next += label;
      copied = e;
    }
    // No range was replaced, so the question stays as it is.
    if (copied == 0 && next.empty()) continue;
    next.append(question, copied, std::string::npos);
    question = std::move(next);
  }
}

// Labels are given by position, one for each name, and the map leads from label back to real name.
// label_of selects the family of labels, which keeps accounts and strategies apart in the same
// question.
MaskedQuestion mask_names(std::string_view question, std::span<const std::string> names,
                          std::string (*label_of)(std::size_t)) {
  MaskedQuestion out;
  out.question = std::string(question);
  out.labels.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.labels.push_back(label_of(i));
    // Positions give distinct labels, so no entry overwrites another, even when two names are
    // equal.
    out.label_map.insert_or_assign(out.labels.back(), names[i]);
  }
  replace_names(out.question, names, out.labels);
  return out;
}

}  // namespace

// Position 0 is "Conto A", position 26 "Conto AA". The label is also the key by which
// tool_args_to_plan finds the account, so it must come back from the model exactly as written
// here.
std::string account_label(std::size_t position) { return "Conto " + label_code(position); }

std::string strategy_label(std::size_t position) { return "Strategia " + label_code(position); }

MaskedQuestion mask_account_labels(std::string_view question, std::span<const std::string> accounts) {
  return mask_names(question, accounts, &account_label);
}

MaskedQuestion mask_strategy_labels(std::string_view question, std::span<const std::string> strategies) {
  return mask_names(question, strategies, &strategy_label);
}

// The tool's parameters as a JSON schema. The codes are written out here but read back through the
// EnumTable entries, so a value added to one of those enums has to be added here too before the
// model is offered it. Only the intent is required. The ranges are a request to the model, not a
// guarantee: tool_args_to_plan clamps the numbers again.
Value build_query_plan_schema(std::span<const std::string> accounts, std::span<const std::string> symbols,
                              std::span<const std::string> strategies) {
  Object props;
  props.insert("intent", string_enum(codes("metric", "ranking", "top_trades", "fee_savings", "strategy_trend",
                                           "insights")));
  props.insert("metric", string_enum(codes("net_pnl", "gross_pnl", "fees", "win_rate", "profit_factor", "expectancy",
                                           "trade_count", "avg_duration", "max_drawdown", "avg_win", "avg_loss")));
  props.insert("group_by", string_enum(codes("account", "symbol", "strategy", "session", "hour", "weekday",
                                             "direction", "market")));
  props.insert("order", string_enum(codes("desc", "asc")));
  props.insert("limit", integer_range(1, 100));
  // The code "last_days" is left out because that period needs a number; it has a field of its own
  // below.
  props.insert("period", string_enum(codes("today", "yesterday", "this_week", "last_week", "this_month", "last_month",
                                           "this_year", "last_year", "all")));
  Value last_days = integer_range(1, 36500);
  // integer_range returns an object, so as_object has one to give and the description joins its
  // type and limits.
  last_days.as_object()->insert("description", text("Use instead of period for 'last N days'"));
  props.insert("last_days", std::move(last_days));
  props.insert("accounts", string_array(text_list(accounts)));
  props.insert("symbols", string_array(text_list(symbols)));
  // The strategies are listed for the model alone; tool_args_to_plan reads nothing back from this
  // field.
  props.insert("strategies_known", string_array(text_list(strategies)));
  props.insert("sessions", string_array(codes("asia", "london", "new_york")));
  props.insert("direction", string_enum(codes("long", "short")));
  props.insert("reduction_pct", integer_range(1, 90));
  Object schema;
  schema.insert("type", text("object"));
  schema.insert("properties", Value::object(std::move(props)));
  schema.insert("required", codes("intent"));
  return Value::object(std::move(schema));
}

// Builds the URL and the body, and sends nothing. The body holds exactly what will leave the
// program, the names or their labels included, and no API key, which is added as a header at
// sending time.
PlannerRequest build_planner_request(const PlannerConfig& config, std::string_view question,
                                     const KnownNames& names) {
  PlannerRequest out;
  std::string user_text;
  Value schema;
  if (config.mask_identifiers) {
    // Journal strategy names are the user's own words too: masked like the
    // accounts. No plan field carries a strategy, so nothing maps back.
    const MaskedQuestion strategies = mask_strategy_labels(question, names.strategies);
    // Works on the question the strategies were already masked in, so the final text carries both
    // sets of labels. Symbols are not masked and go into the schema as they are.
    MaskedQuestion masked = mask_account_labels(strategies.question, names.accounts);
    user_text = std::move(masked.question);
    schema = build_query_plan_schema(masked.labels, names.symbols, strategies.labels);
    // Only the account labels are kept. Without masking the map stays empty and accounts are
    // matched by name.
    out.label_map = std::move(masked.label_map);
  } else {
    user_text = std::string(question);
    schema = build_query_plan_schema(names.accounts, names.symbols, names.strategies);
  }
  Object function;
  function.insert("name", text("build_query_plan"));
  function.insert("description", text("Build the analytics query for the user's question."));
  function.insert("parameters", std::move(schema));
  Object tool;
  tool.insert("type", text("function"));
  tool.insert("function", Value::object(std::move(function)));
  Array tools;
  tools.push_back(Value::object(std::move(tool)));

  auto message = [](std::string_view role, std::string content) {
    Object m;
    m.insert("role", text(role));
    m.insert("content", Value::string(std::move(content)));
    return Value::object(std::move(m));
  };
  Array messages;
  messages.push_back(message("system", std::string(kPlannerSystemPrompt)));
  messages.push_back(message("user", std::move(user_text)));

  Object body;
  body.insert("model", Value::string(config.model));
  body.insert("messages", Value::array(std::move(messages)));
  body.insert("tools", Value::array(std::move(tools)));
  // The two modes take the same settings in different places: the API wants the temperature at the
  // top level, the local server inside "options". Streaming is switched off for the local one
  // because the reply is parsed as a single JSON document.
  if (config.api_mode) {
    body.insert("tool_choice", text("auto"));
    body.insert("temperature", Value::integer(0));
  } else {
    body.insert("stream", Value::boolean(false));
    Object options;
    options.insert("temperature", Value::integer(0));
    body.insert("options", Value::object(std::move(options)));
  }
  out.body = Value::object(std::move(body));

  // Trailing slashes go before the path is added, so a base ending in "/v1/" gives
  // "/v1/chat/completions" and not a double slash.
  std::string_view base = config.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  out.url = std::string(base) + (config.api_mode ? "/chat/completions" : "/api/chat");
  return out;
}

// Returns the first problem found, or nullopt when the set-up can be used. Neither
// build_planner_request nor send_planner_request calls it, so a caller has to run it before
// sending.
std::optional<LlmError> check_planner_endpoint(const PlannerConfig& config) {
  const std::string_view base = core::trim_white_space(config.base_url);
  if (config.api_mode) {
    // The comparison is case-sensitive, so the scheme must be written in lower case.
    if (!base.starts_with("https://")) return config_error("l'endpoint API deve usare HTTPS");
    if (!config.api_key || config.api_key->size() == 0) return config_error("chiave API mancante");
  } else {
    if (!core::is_local_model_url(base)) {
      return config_error("il modello locale deve essere su 127.0.0.1 o localhost");
    }
  }
  if (core::trim_white_space(config.model).empty()) return config_error("modello non specificato");
  return std::nullopt;
}

// One POST and its outcome. Both a client that cannot be created and a failed send are
// Unreachable; the reply goes back as parsed JSON, with the tool call still to be looked for in
// it.
std::expected<Value, LlmError> send_planner_request(const PlannerConfig& config, const PlannerRequest& request,
                                                    const PlannerExchangeOptions& options) {
  net::PlainClientOptions client_options;
  client_options.total_timeout = options.limit;
  // The limits follow the mode: the API over https only, the local model over plain http but held
  // to loopback addresses. This applies at the connection itself, whatever check_planner_endpoint
  // found earlier.
  client_options.protocols = config.api_mode ? "https" : "http";
  client_options.loopback_only = !config.api_mode;
  client_options.max_body_bytes = kPlannerReplyCap;
  client_options.ca_file = options.ca_file;
  auto client = net::PlainClient::create(std::move(client_options));
  if (!client) return std::unexpected(unreachable(client.error().text));

  net::PlainRequest post;
  post.method = "POST";
  post.url = request.url;
  post.body = core::json::to_text(request.body);
  post.headers.emplace_back("Content-Type", "application/json");
  // The key is sent in API mode only; one left in the configuration never reaches the local model.
  if (config.api_mode && config.api_key) {
    std::string bearer = "Bearer ";
    bearer += config.api_key->view();
    post.headers.emplace_back("Authorization", std::move(bearer));
    post.headers.emplace_back("X-Title", "Kavro");
  }
  // The headers are cleared right after this call and before the first return that follows, so a
  // failed send clears them too.
  auto response = client->send(post);
  // The header copies held the key.
  for (auto& [name, value] : post.headers) wipe(value);
  if (!response) return std::unexpected(unreachable(response.error().text));
  // The size in this text is a literal and does not follow kPlannerReplyCap.
  if (response->body_over_cap) return std::unexpected(bad_response("risposta oltre 4 MiB"));
  // Parsed before the status is looked at, because an error reply carries its explanation in the
  // body. An error status with a body that is not JSON therefore ends as BadResponse.
  auto doc = core::json::parse(response->body);
  if (!doc) return std::unexpected(bad_response(doc.error().display()));
  if (response->status < 200 || response->status > 299) {
    const Value* message = core::json::find_pointer(*doc, "/error/message");
    const std::string* m = message != nullptr ? message->as_string() : nullptr;
    // A 401 whose message is "bad key" reads "HTTP 401 Unauthorized: bad key". A message that is
    // absent or not a string becomes "errore sconosciuto".
    return std::unexpected(unreachable("HTTP " + std::to_string(response->status) + " " +
                                       std::string(http_reason_phrase(response->status)) + ": " +
                                       (m != nullptr ? *m : std::string("errore sconosciuto"))));
  }
  return std::move(*doc);
}

// Finds the first tool call, which the two modes place under different paths, and returns its
// arguments; later calls are ignored.
std::expected<Value, LlmError> parse_planner_reply(const Value& reply, bool api_mode) {
  const Value* call = core::json::find_pointer(
      reply, api_mode ? "/choices/0/message/tool_calls/0/function" : "/message/tool_calls/0/function");
  // A model that answers in prose or with an empty list of calls has not taken the question as one
  // for the tool: NotRecognized, not a broken reply.
  if (call == nullptr) return std::unexpected(not_recognized());
  const Value* name = call->is_object() ? call->find("name") : nullptr;
  if (name == nullptr || name->as_string() == nullptr || *name->as_string() != "build_query_plan") {
    return std::unexpected(bad_response("strumento sconosciuto"));
  }
  const Value* arguments = call->find("arguments");
  // Arguments may come as JSON text inside a string or directly as an object. Both forms are
  // accepted in either mode, and text that does not parse is a BadResponse.
  if (arguments != nullptr && arguments->as_string() != nullptr) {
    auto parsed = core::json::parse(*arguments->as_string());
    if (!parsed) return std::unexpected(bad_response(parsed.error().display()));
    return std::move(*parsed);
  }
  // Returned as a copy, since the pointer leads into the caller's reply.
  if (arguments != nullptr && arguments->is_object()) return *arguments;
  return std::unexpected(bad_response("argomenti mancanti"));
}

// Keeps the candidates' order, repetitions and spelling: "btc" stays "btc" when the known name is
// "BTC". Unknown ones are dropped without an error.
std::vector<std::string> keep_known_names(std::span<const std::string> candidates,
                                          std::span<const std::string> known) {
  std::vector<std::string> out;
  for (const std::string& c : candidates) {
    if (std::any_of(known.begin(), known.end(), [&](const std::string& k) { return ascii_fold_equal(c, k); })) {
      out.push_back(c);
    }
  }
  return out;
}

// Only a missing or unknown intent rejects the whole call. Any other code that is not recognised
// leaves its field unset, so a partly wrong answer still gives a plan. The two weekday fields are
// not among the tool's arguments and keep their defaults.
std::expected<QueryPlan, LlmError> tool_args_to_plan(const core::ToolArgs& args, const LabelMap& label_map,
                                                     const KnownNames& names) {
  const auto intent = from_code<QueryIntent>(args.intent);
  if (!intent) return std::unexpected(not_recognized());
  QueryPlan plan;
  plan.intent = *intent;
  plan.metric = from_code<PlanMetric>(args.metric);
  plan.group_by = from_code<PlanGroupBy>(args.group_by);
  // Anything but "asc", a missing order included, means descending.
  plan.order = args.order == "asc" ? SortOrder::Asc : SortOrder::Desc;
  // Out-of-range numbers are pulled in, not refused: 0 becomes 1 and 500 becomes 100. A missing
  // limit stays unset.
  if (args.limit) plan.limit = std::clamp<std::uint32_t>(*args.limit, 1, 100);
  // A number of days wins over a named period when the model gives both. The code "last_days"
  // given as a period, without its number, sets no period at all.
  if (args.last_days) {
    plan.period = PlanPeriod{PlanPeriodKind::LastDays, std::clamp<std::uint32_t>(*args.last_days, 1, 36500)};
  } else if (const auto kind = from_code<PlanPeriodKind>(args.period); kind && *kind != PlanPeriodKind::LastDays) {
    plan.period = PlanPeriod{*kind, 0};
  }
  for (const std::string& entry : args.accounts) {
    // The label is tried first and must match exactly; it gives back the real name.
    if (const auto it = label_map.find(entry); it != label_map.end()) {
      plan.accounts.push_back(it->second);
      continue;
    }
    // Otherwise the entry may be an account's own name, in any ASCII case. The stored spelling
    // goes into the plan, and an entry that matches nothing is dropped.
    const auto named = std::find_if(names.accounts.begin(), names.accounts.end(),
                                    [&](const std::string& n) { return ascii_fold_equal(n, entry); });
    if (named != names.accounts.end()) plan.accounts.push_back(*named);
  }
  plan.symbols = keep_known_names(args.symbols, names.symbols);
  // Each session is judged by itself, so an unknown one does not cost the others.
  for (const std::string& s : args.sessions) {
    if (const auto session = from_code<core::TradingSession>(s)) plan.sessions.push_back(*session);
  }
  plan.direction = from_code<core::Direction>(args.direction);
  if (args.reduction_pct) plan.reduction_pct = std::clamp<std::uint32_t>(*args.reduction_pct, 1, 90);
  return plan;
}

// The views point into a static table and the fallback is a literal, so the result stays valid
// after the call. The array size is fixed at 61: change it together with the entries.
std::string_view http_reason_phrase(long status) {
  static constexpr std::array<std::pair<long, std::string_view>, 61> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return "<unknown status code>";
}

// The note the user sees when the rules answer in the model's place. The error text may quote what
// a server replied, so the configured key is cut out of it first and the general redaction runs
// last.
std::string planner_fallback_note(const LlmError& error, const PlannerConfig& config) {
  std::string note =
      "Modello linguistico non disponibile (" + error.display() + "): risposta calcolata con l'interprete locale.";
  // The size test matters: an empty key would be found at every step without moving forward, and
  // the loop would not end.
  if (config.api_key && config.api_key->size() > 0) {
    const std::string_view key = config.api_key->view();
    std::string cleaned;
    std::size_t from = 0;
    for (std::size_t at = note.find(key); at != std::string::npos; at = note.find(key, from)) {
      cleaned.append(note, from, at - from);
      cleaned += "<redacted>";
      // The search resumes after the key just found, in the original note, so the inserted marker
      // is never searched. With key "abc", "x abc y" becomes "x <redacted> y".
      from = at + key.size();
    }
    cleaned.append(note, from, std::string::npos);
    // The old text may still hold the key, so it is overwritten before the new one takes its
    // place.
    wipe(note);
    note = std::move(cleaned);
  }
  return security::redact_secrets(note);
}

}  // namespace kavro::intel
