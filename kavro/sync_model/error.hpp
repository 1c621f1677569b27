// CodecError: the error of the web-copy codec and of the phone-edit model.
// display() gives the kind's text: "crypto: " + the E2eError, "json: " +
// detail, "compression: " + detail, "plaintext hash mismatch", "manifest
// generation mismatch", "unsupported " + detail, "invalid label", "too
// large: " + detail.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "kavro/e2e/error.hpp"

namespace kavro::sync_model {

enum class CodecErrorKind : std::uint8_t {
  Crypto,
  Json,
  Compression,
  HashMismatch,
  GenerationMismatch,
  Unsupported,
  InvalidLabel,
  TooLarge,
};

struct CodecError {
  CodecErrorKind kind;
  std::string detail;         // Json, Compression, Unsupported, TooLarge
  e2e::E2eError crypto{};     // Crypto

  [[nodiscard]] std::string display() const;
  friend bool operator==(const CodecError&, const CodecError&) = default;

  [[nodiscard]] static CodecError json(std::string text) { return {CodecErrorKind::Json, std::move(text)}; }
  [[nodiscard]] static CodecError compression(std::string text) {
    return {CodecErrorKind::Compression, std::move(text)};
  }
  [[nodiscard]] static CodecError unsupported(std::string text) {
    return {CodecErrorKind::Unsupported, std::move(text)};
  }
  [[nodiscard]] static CodecError too_large(std::string text) { return {CodecErrorKind::TooLarge, std::move(text)}; }
  [[nodiscard]] static CodecError of(e2e::E2eError e) { return {CodecErrorKind::Crypto, {}, e}; }
  [[nodiscard]] static CodecError of(CodecErrorKind k) { return {k, {}}; }
};

template <class T>
using CodecResult = std::expected<T, CodecError>;

}  // namespace kavro::sync_model
