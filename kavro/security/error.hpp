// SecurityError: the error of credentials, the database key store and the
// backup key. display() gives the texts shown to the user.
#pragma once

#include <cstddef>
#include <string>

namespace kavro::security {

struct SecurityError {
  enum class Kind { CredentialManager, NotFound, TooLarge, Dpapi, DbKey, MissingField, Io, InvalidFormat };

  Kind kind;
  // CredentialManager, Dpapi, DbKey, InvalidFormat: the message; MissingField:
  // the field name; Io: the operating system's text for the error.
  std::string text;
  // TooLarge: the size of the refused blob in bytes.
  std::size_t size = 0;
  // Io: the errno value (0 when the failure had none).
  int os_code = 0;

  static SecurityError credential_manager(std::string text) { return {Kind::CredentialManager, std::move(text)}; }
  static SecurityError not_found() { return {Kind::NotFound, {}}; }
  static SecurityError too_large(std::size_t bytes) { return {Kind::TooLarge, {}, bytes}; }
  static SecurityError dpapi(std::string text) { return {Kind::Dpapi, std::move(text)}; }
  static SecurityError db_key(std::string text) { return {Kind::DbKey, std::move(text)}; }
  static SecurityError missing_field(std::string name) { return {Kind::MissingField, std::move(name)}; }
  static SecurityError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text)}; }
  // From an errno value: the text is the system's own message for it.
  static SecurityError io(int errno_value);
  // An I/O failure without an errno (a short read, a file that changed).
  static SecurityError io_text(std::string text) { return {Kind::Io, std::move(text)}; }

  // "credential store: {}", "credenziale non trovata",
  // "credenziale troppo grande per Credential Manager ({} byte, max 2560)",
  // "DPAPI: {}", "chiave del database: {}", "campo credenziale mancante: {}",
  // "I/O: {}", "formato non valido: {}".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const SecurityError&, const SecurityError&) = default;
};

}  // namespace kavro::security
