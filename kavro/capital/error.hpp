// The error of the view computations: a code of the application's error
// table ("invalid_input", "internal") and its message, which the request
// bodies pass on unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kavro::capital {

struct CapitalError {
  std::string code;
  std::string message;
  friend bool operator==(const CapitalError&, const CapitalError&) = default;
};

// What a blocking job answers when exact decimal arithmetic leaves its range.
inline constexpr std::string_view kOverflowMessage = "attività interrotta: overflow nel calcolo decimale";

[[nodiscard]] inline CapitalError overflow_error() { return {"internal", std::string(kOverflowMessage)}; }
[[nodiscard]] inline CapitalError invalid_input(std::string message) { return {"invalid_input", std::move(message)}; }

}  // namespace kavro::capital
