// kavro-dev engine prop FILE: the challenge evaluation over the records of a
// JSON file, printed as prop_evaluation answers it.
// kavro-dev engine prop-reset ZONE TIME FROM TO: the reset clock day by day,
// for checks against an independent zone library.
// kavro-dev run prop_evaluation|prop_overview|save_prop_rules|
// prop_rule_versions ARGS|- [--now MS]: the prop bodies over the data folder.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/prop/prop.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/args.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/prop/prop_rules.hpp"
#include "shell/results/prop_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace json = core::json;

// The whole text has to be one number. from_chars takes no leading space or plus sign, and the
// check on `end` refuses a tail, so "12" gives 12 while "", "+5", "12x" and a value too large for
// T give nullopt.
template <class T>
std::optional<T> number_text(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "-" drains standard input to its end, so it can supply one document per run. A path is opened in
// binary, which hands the parser the bytes without newline translation. Nullopt means that the
// file could not be opened; an empty file comes back as an empty string.
std::optional<std::string> slurp(std::string_view path) {
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The return value is the error text, and nullopt means success. A missing or null key also counts
// as success and leaves `out` as it was, so the lists are optional. When an element fails, the
// ones before it are already in `out`, so a caller has to stop on an error, as engine_prop does.
template <class T>
std::optional<std::string> read_list(const json::Object& o, std::string_view key, std::vector<T>& out,
                                     results::ReadContext& ctx) {
  const json::Value* v = o.find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) return std::string(key) + ": not an array";
  for (const json::Value& x : *v->as_array()) {
    T item{};
    if (auto r = results::read_value(x, item, ctx); !r) return std::string(key) + ": " + r.error();
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// Only "rules" and "now" are required; an absent record list is evaluated as an empty one. The
// command opens no app context, so everything handed to the evaluation comes from FILE.
int engine_prop(Args argv) {
  if (argv.size() != 1) return dev_fail("usage: engine prop FILE");
  auto text = slurp(argv[0]);
  if (!text) return dev_fail("cannot read " + std::string(argv[0]));
  auto doc = json::parse(*text);
  if (!doc) return dev_fail(doc.error().display());
  const json::Object* o = doc->as_object();
  if (!o) return dev_fail("the file is not an object");
  const json::Value* rules_value = o->find("rules");
  if (!rules_value) return dev_fail("missing rules");
  auto rules = core::read_prop_rule_set(*rules_value);
  if (!rules) return dev_fail("rules: " + rules.error().display());
  results::ReadContext ctx;
  std::vector<db::Trade> trades;
  std::vector<db::StoredLedgerEntry> ledger;
  std::vector<db::EquitySnapshot> snapshots;
  if (auto e = read_list(*o, "trades", trades, ctx)) return dev_fail(*e);
  if (auto e = read_list(*o, "ledger", ledger, ctx)) return dev_fail(*e);
  if (auto e = read_list(*o, "snapshots", snapshots, ctx)) return dev_fail(*e);
  std::vector<std::int64_t> ids;
  if (auto e = read_list(*o, "attributedLedgerIds", ids, ctx)) return dev_fail(*e);
  const json::Value* now_value = o->find("now");
  std::int64_t now = 0;
  // There is no fallback to the clock here, unlike run_input: the evaluation time is part of the
  // file, so repeating the command passes the same time again.
  if (now_value) {
    if (auto r = results::read_value(*now_value, now, ctx); !r) return dev_fail("now: " + r.error());
  } else {
    return dev_fail("missing now");
  }
  // The evaluation takes the ids as a set, so an id listed twice in the file counts once.
  const std::set<std::int64_t> attributed(ids.begin(), ids.end());
  auto evaluation = engine::evaluate_prop_rules(*rules, trades, ledger, snapshots, attributed, now);
  if (!evaluation) return dev_fail(evaluation.error().what);
  return dev_ok(results::prop_evaluation_json(*evaluation));
}

// One line per reset day D of [FROM, TO]: D, the start of D, and the reset
// days of start − 1 ms, start and start + 1 ms.
int engine_prop_reset(Args argv) {
  // Both ends are included, so FROM equal to TO prints one line. With FROM after TO the loop does
  // not run, and the command prints nothing and returns 0.
  if (argv.size() != 4) return dev_fail("usage: engine prop-reset ZONE TIME FROM TO");
  auto clock = engine::reset_clock_of(argv[0], argv[1]);
  if (!clock) return dev_fail("invalid zone or reset time");
  // Cuts the date at fixed places: "2024-03-31" gives 2024 from offset 0, 3 from offset 5 and 31
  // from offset 8. The length test comes first because substr throws when its start lies beyond
  // the end of the text.
  auto day = [](std::string_view s) -> std::optional<core::NaiveDate> {
    if (s.size() != 10) return std::nullopt;
    auto y = number_text<std::int32_t>(s.substr(0, 4));
    auto m = number_text<std::int32_t>(s.substr(5, 2));
    auto d = number_text<std::int32_t>(s.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    return core::make_date(*y, *m, *d);
  };
  auto from = day(argv[2]);
  auto to = day(argv[3]);
  if (!from || !to) return dev_fail("FROM and TO: YYYY-MM-DD");
  std::string out;
  // Counting in day numbers and turning each one back into a date carries the walk over month ends
  // and leap days without special cases.
  for (std::int64_t n = core::days_from_civil(*from); n <= core::days_from_civil(*to); ++n) {
    const core::NaiveDate d = core::civil_from_days(n);
    const std::int64_t start = engine::local_reset_to_utc_ms(*clock, d);
    out += core::format_day_key(d) + ' ' + std::to_string(start);
    // These instants probe the boundary from both sides. When local_reset_to_utc_ms and
    // reset_day_of_ms agree, start itself maps back to D, so a mismatch between the columns shows
    // up on the line of the day concerned.
    for (std::int64_t t : {start - 1, start, start + 1}) {
      out += ' ' + core::format_day_key(engine::reset_day_of_ms(*clock, t).day);
    }
    out += '\n';
  }
  // The output has one line per day, so it is written directly instead of through dev_ok, which
  // prints a single line.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// ---- run: the bodies over the data folder

struct RunInput {
  // The parsed ARGS document, from which each command reads its arguments by name.
  args::Payload payload;
  // Milliseconds; run_input fills it from the clock unless --now gives a value.
  std::int64_t now = 0;
};

// Shared start of the four run commands. argv[0] is ARGS or "-", and options follow as name and
// value pairs. Nullopt comes with `error` set, and the callers print that text.
std::optional<RunInput> run_input(Args argv, std::string& error) {
  if (argv.empty()) {
    error = "usage: run COMMAND ARGS|- [--now MS]";
    return std::nullopt;
  }
  RunInput in;
  in.now = core::now_ms();
  // Steps over whole pairs: in `ARGS --now 5` the name is at index 1 and its value at 2. The bound
  // i + 1 keeps the value in range, and when --now is repeated the last one wins.
  for (std::size_t i = 1; i + 1 < argv.size(); i += 2) {
    if (argv[i] != "--now") continue;
    auto n = number_text<std::int64_t>(argv[i + 1]);
    if (!n) {
      error = "--now: milliseconds";
      return std::nullopt;
    }
    in.now = *n;
  }
  // The first argument is the JSON text itself, not a file name as in engine prop; only "-" leads
  // to a read.
  auto text = argv[0] == "-" ? slurp("-") : std::optional<std::string>(std::string(argv[0]));
  auto doc = json::parse(text ? *text : std::string());
  if (!doc) {
    error = "ARGS: " + doc.error().display();
    return std::nullopt;
  }
  in.payload = *doc;
  return in;
}

// Null comes back with `error` set to the error's JSON. The emitter is given stderr, which keeps
// it apart from the result that dev_ok prints on standard output.
std::shared_ptr<app::AppContext> open_context(std::string& error) {
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) {
    error = ctx.error().to_json();
    return nullptr;
  }
  return *ctx;
}

// Turns the result of a body into output and exit status. The writer runs only on success, so it
// can take the value without a check of its own.
template <class T, class W>
int answer(const std::expected<T, app::AppError>& r, W writer) {
  if (!r) return dev_fail(r.error().to_json());
  return dev_ok(writer(*r));
}

// Arguments are read before the context is opened, so a missing or mistyped one fails without
// opening the data folder. The id is only text at that point: its form is checked after the
// opening, so with a malformed id and a folder that does not open, the folder's error is the one
// printed.
int run_prop_evaluation(Args argv) {
  constexpr std::string_view command = "prop_evaluation";
  std::string error;
  auto in = run_input(argv, error);
  if (!in) return dev_fail(error);
  auto account = args::read_command_arg(command, "accountId", in->payload, args::read_text);
  if (!account) return dev_fail(account.error().to_json());
  auto ctx = open_context(error);
  if (!ctx) return dev_fail(error);
  auto id = core::Uuid::parse(*account);
  if (!id) return dev_fail(app::AppError::invalid_input("identificativo non valido").to_json());
  return answer(app::evaluate_account_prop(*ctx, *id, in->now),
                [](const auto& r) { return results::prop_evaluation_json(r); });
}

// The view may be left out, but one that is given has to read, or the command fails before the
// context is opened. The overview itself is built from the context and the time alone.
int run_prop_overview(Args argv) {
  constexpr std::string_view command = "prop_overview";
  std::string error;
  auto in = run_input(argv, error);
  if (!in) return dev_fail(error);
  auto view = args::read_optional_command_arg(command, "view", in->payload, args::read_view_context);
  if (!view) return dev_fail(view.error().to_json());
  auto ctx = open_context(error);
  if (!ctx) return dev_fail(error);
  return answer(app::build_prop_overview(*ctx, in->now), [](const auto& r) { return results::prop_overview_json(r); });
}

// The rules are decoded in full before the context is opened, so rules that do not read end the
// command with the data folder unopened. The body takes no time, which is why the usage text lists
// no --now.
int run_save_prop_rules(Args argv) {
  constexpr std::string_view command = "save_prop_rules";
  std::string error;
  auto in = run_input(argv, error);
  if (!in) return dev_fail(error);
  auto rules = args::read_command_arg(command, "rules", in->payload, args::read_prop_rules_args);
  if (!rules) return dev_fail(rules.error().to_json());
  auto ctx = open_context(error);
  if (!ctx) return dev_fail(error);
  return answer(app::save_account_prop_rules(*ctx, *rules), [](const auto& r) { return results::to_json(r); });
}

// Takes the account id in the same two steps as run_prop_evaluation, first as text and then as a
// Uuid once the context is open. No time is passed on, since the body takes only the context and
// the id.
int run_prop_rule_versions(Args argv) {
  constexpr std::string_view command = "prop_rule_versions";
  std::string error;
  auto in = run_input(argv, error);
  if (!in) return dev_fail(error);
  auto account = args::read_command_arg(command, "accountId", in->payload, args::read_text);
  if (!account) return dev_fail(account.error().to_json());
  auto ctx = open_context(error);
  if (!ctx) return dev_fail(error);
  auto id = core::Uuid::parse(*account);
  if (!id) return dev_fail(app::AppError::invalid_input("identificativo non valido").to_json());
  return answer(app::list_prop_rule_versions(*ctx, *id), [](const auto& r) { return results::to_json(r); });
}

}  // namespace

// Defines a static Registrar whose constructor appends the command to the registry during static
// initialisation. The variable's name is built from __LINE__, so two registrations in one file
// must not share a line.
KAVRO_DEV_COMMAND("engine", "prop",
                  "engine prop FILE  ({\"rules\":...,\"trades\":[...],\"ledger\":[...],\"snapshots\":[...],"
                  "\"attributedLedgerIds\":[...],\"now\":MS})",
                  engine_prop);
KAVRO_DEV_COMMAND("engine", "prop-reset", "engine prop-reset ZONE HH:MM FROM TO  (days YYYY-MM-DD)", engine_prop_reset);
KAVRO_DEV_COMMAND("run", "prop_evaluation", "run prop_evaluation ARGS|- [--now MS]", run_prop_evaluation);
KAVRO_DEV_COMMAND("run", "prop_overview", "run prop_overview ARGS|- [--now MS]", run_prop_overview);
KAVRO_DEV_COMMAND("run", "save_prop_rules", "run save_prop_rules ARGS|-", run_save_prop_rules);
KAVRO_DEV_COMMAND("run", "prop_rule_versions", "run prop_rule_versions ARGS|-", run_prop_rule_versions);

}  // namespace kavro::dev
