// The analytics engine's error: too little data for a figure, or a
// parameter outside its range, each with an Italian detail text.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace kavro::engine
