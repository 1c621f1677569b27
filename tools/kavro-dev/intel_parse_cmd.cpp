// kavro-dev intel parse QUESTION [--accounts JSON] [--symbols JSON] [--tree]:
// the keyword interpreter on one question, printed as the ask_question
// result writes the plan, or the notUnderstood object; with --tree a plan is
// printed as its stored tree (keys in byte order). The name lists are JSON
// arrays of texts, in the view's order.
// kavro-dev intel parse-lines FILE [--accounts JSON] [--symbols JSON]
// [--strategies JSON] [--today YYYY-MM-DD]: the same on each line of FILE,
// one output line per question (the question, a tab, the result), for
// comparing a question set's outcomes across a change and for profiling.
#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/plan_value.hpp"
#include "shell/results/intel_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

bool read_names(std::string_view text, std::vector<std::string>& out) {
  auto doc = core::json::parse(text);
  if (!doc || !doc->is_array()) return false;
  for (const core::json::Value& v : *doc->as_array()) {
    if (v.as_string() == nullptr) return false;
    out.push_back(*v.as_string());
  }
  return true;
}

int intel_parse(Args args) {
  constexpr std::string_view usage = "usage: intel parse QUESTION [--accounts JSON] [--symbols JSON] [--tree]";
  if (args.empty()) return dev_fail(usage);
  intel::KnownNames names;
  bool tree = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "--tree") {
      tree = true;
      --i;
      continue;
    }
    if (i + 1 >= args.size()) return dev_fail(usage);
    auto& list = args[i] == "--accounts" ? names.accounts : names.symbols;
    if (args[i] != "--accounts" && args[i] != "--symbols") return dev_fail(usage);
    if (!read_names(args[i + 1], list)) return dev_fail(fmt::format("{} is not a JSON array of texts", args[i]));
  }
  const auto parsed = intel::parse_question(args[0], names);
  std::string out;
  if (const auto* plan = std::get_if<intel::QueryPlan>(&parsed)) {
    if (tree) return dev_ok(core::json::to_text(intel::plan_to_value(*plan)));
    results::write_value(out, *plan);
  } else {
    results::write_value(out, std::get<intel::NotUnderstood>(parsed));
  }
  return dev_ok(out);
}

std::optional<core::NaiveDate> read_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (std::from_chars(s.data(), s.data() + 4, y).ec != std::errc{} ||
      std::from_chars(s.data() + 5, s.data() + 7, m).ec != std::errc{} ||
      std::from_chars(s.data() + 8, s.data() + 10, d).ec != std::errc{}) {
    return std::nullopt;
  }
  return core::NaiveDate{y, m, d};
}

int intel_parse_lines(Args args) {
  constexpr std::string_view usage =
      "usage: intel parse-lines FILE [--accounts JSON] [--symbols JSON] [--strategies JSON] [--today YYYY-MM-DD]";
  if (args.empty() || args.size() % 2 == 0) return dev_fail(usage);
  intel::KnownNames names;
  std::optional<core::NaiveDate> today;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--today") {
      today = read_date(args[i + 1]);
      if (!today) return dev_fail("--today is not a date YYYY-MM-DD");
      continue;
    }
    std::vector<std::string>* list = args[i] == "--accounts"     ? &names.accounts
                                     : args[i] == "--symbols"    ? &names.symbols
                                     : args[i] == "--strategies" ? &names.strategies
                                                                 : nullptr;
    if (list == nullptr) return dev_fail(usage);
    if (!read_names(args[i + 1], *list)) return dev_fail(fmt::format("{} is not a JSON array of texts", args[i]));
  }
  std::ifstream in{std::string(args[0])};
  if (!in) return dev_fail(fmt::format("cannot read {}", args[0]));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto parsed = intel::parse_question(line, names, today);
    std::string out;
    if (const auto* plan = std::get_if<intel::QueryPlan>(&parsed)) {
      results::write_value(out, *plan);
    } else {
      results::write_value(out, std::get<intel::NotUnderstood>(parsed));
    }
    fmt::print("{}\t{}\n", line, out);
  }
  return 0;
}

}  // namespace

KAVRO_DEV_COMMAND("intel", "parse", "intel parse QUESTION [--accounts JSON] [--symbols JSON] [--tree]", intel_parse);

KAVRO_DEV_COMMAND("intel", "parse-lines",
                  "intel parse-lines FILE [--accounts JSON] [--symbols JSON] [--strategies JSON] [--today YYYY-MM-DD]",
                  intel_parse_lines);

}  // namespace kavro::dev
