// Test-hook builds only: the clock and the language-model exchange's CA
// bundle and time limit of ask_question, set from kavro's command line
// (--now, --llm-ca, --llm-limit-ms). Never read from settings; in other
// builds nothing sets them and the defaults hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kavro::shell {

struct QuestionHooks {
  std::optional<std::int64_t> now;
  std::optional<std::string> ca_file;
  std::optional<std::chrono::milliseconds> limit;
};

[[nodiscard]] QuestionHooks& question_hooks();

}  // namespace kavro::shell
