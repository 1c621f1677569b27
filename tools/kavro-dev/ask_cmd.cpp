// kavro-dev run ask_question ARGS|- [--now MS] [--llm-ca FILE] [--llm-limit-ms N]:
// the question flow on the database of $KAVRO_DATA_DIR as the command runs
// it, with the clock and the language-model exchange's CA bundle and time
// limit given here (they never come from settings). One result line, or
// "err: " and the error object.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/intel/question_flow.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/args.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/results/intel_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace json = core::json;

// The whole text must be one decimal number. from_chars stops at the first character it can't use,
// so "12ms" leaves ptr short of the end and gives nullopt, as do an empty text, a leading "+" and
// a value too large for long long.
std::optional<long long> number(std::string_view text) {
  long long n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

int ask_question(Args argv) {
  constexpr std::string_view kUsage = "usage: run ask_question ARGS|- [--now MS] [--llm-ca FILE] [--llm-limit-ms N]";
  if (argv.empty()) return dev_fail(kUsage);
  app::QuestionOptions options;
  // Options follow ARGS as flag and value pairs, hence the step of two; a last flag without its
  // value gets the usage text, and a repeated flag replaces the earlier one.
  for (std::size_t i = 1; i < argv.size(); i += 2) {
    if (i + 1 >= argv.size()) return dev_fail(kUsage);
    const std::string_view flag = argv[i];
    const std::string_view value = argv[i + 1];
    if (flag == "--now") {
      const auto n = number(value);
      if (!n) return dev_fail("bad --now");
      // The clock is frozen: each call returns the same number, so no time passes during the run.
      // The lambda keeps its own copy, since n ends with this branch.
      options.now = [now = static_cast<std::int64_t>(*n)] { return now; };
    } else if (flag == "--llm-ca") {
      options.exchange.ca_file = std::string(value);
    } else if (flag == "--llm-limit-ms") {
      const auto n = number(value);
      if (!n || *n <= 0) return dev_fail("bad --llm-limit-ms");
      options.exchange.limit = std::chrono::milliseconds(*n);
    } else {
      return dev_fail(kUsage);
    }
  }
  std::string text;
  // With "-" the payload is everything on stdin up to its end; istreambuf_iterator keeps
  // whitespace and newlines as they are.
  if (argv[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    text = std::string(argv[0]);
  }
  auto doc = json::parse(text);
  if (!doc) return dev_fail("ARGS: " + doc.error().display());
  const args::Payload payload = *doc;
  constexpr std::string_view kCommand = "ask_question";
  // The arguments are read before the context is opened, so a bad payload fails without reaching
  // the database. The first bad one is reported, in the order question, view, conversationId.
  auto question = args::read_command_arg(kCommand, "question", payload, args::read_text);
  if (!question) return dev_fail(question.error().to_json());
  auto view = args::read_command_arg(kCommand, "view", payload, args::read_view_context);
  if (!view) return dev_fail(view.error().to_json());
  // There are two layers here: the outer result says whether reading worked, and the value inside
  // may still be empty when the payload has no conversationId.
  auto conversation = args::read_optional_command_arg(kCommand, "conversationId", payload, args::read_i64);
  if (!conversation) return dev_fail(conversation.error().to_json());
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(),
                                                std::make_shared<app::testing::RecordingEmitter>(stderr));
  if (!ctx) return dev_fail(ctx.error().to_json());
  auto result = app::ask_question_context(**ctx, *question, *view, *conversation, options);
  if (!result) return dev_fail(result.error().to_json());
  return dev_ok(results::question_answer_json(*result));
}

}  // namespace

KAVRO_DEV_COMMAND("run", "ask_question", "run ask_question ARGS|- [--now MS] [--llm-ca FILE] [--llm-limit-ms N]",
                  ask_question);

}  // namespace kavro::dev
