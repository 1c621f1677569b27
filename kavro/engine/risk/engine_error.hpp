// The analytics engine's error: too little data for a figure, or a
// parameter outside its range, each with an Italian detail text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::engine {

struct EngineError {
  enum class Kind : std::uint8_t { InsufficientData, InvalidParameter };
  Kind kind = Kind::InsufficientData;
  std::string detail_it;

  [[nodiscard]] static EngineError insufficient(std::string detail) {
    return {Kind::InsufficientData, std::move(detail)};
  }
  [[nodiscard]] static EngineError invalid(std::string detail) { return {Kind::InvalidParameter, std::move(detail)}; }
  // "Dati insufficienti: …" or "Parametro non valido: …".
  [[nodiscard]] std::string text() const {
    return (kind == Kind::InsufficientData ? std::string("Dati insufficienti: ") : std::string("Parametro non valido: ")) +
           detail_it;
  }
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

// A figure whose exact decimal arithmetic left the decimal range: a fact of
// the data, not a broken invariant, so it is returned, never thrown out of
// the engine. The requests answer it as an internal error.
struct DecimalOverflowError {
  static constexpr std::string_view kText = "overflow nel calcolo decimale";
  friend bool operator==(const DecimalOverflowError&, const DecimalOverflowError&) = default;
};

}  // namespace kavro::engine
