// DbError: the one error of every operation of kavro-db (opening, migrating,
// backing up and every repository operation). display() gives the Italian
// texts the user sees; the application layer picks its error code by kind
// (WrongKey, SchemaTooNew, NotFound, Constraint, everything else).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kavro/security/error.hpp"

namespace kavro::db {

struct DbError {
  // In this order; kind_name() spells them.
  enum class Kind {
    Sqlite,
    WrongKey,
    SchemaTooNew,
    Integrity,
    InvalidData,
    NotFound,
    Constraint,
    Io,
    Security,
    Serialization,
  };

  Kind kind = Kind::Sqlite;
  // Sqlite: SQLite's message or the binding's own (no row, wrong column
  // type, bad parameter, invalid path). Integrity, InvalidData, NotFound,
  // Constraint, Serialization: the carried text. Io: the system's text.
  std::string text;
  // Sqlite: SQLite's extended result code; 0 for the binding's own errors.
  // Io: the errno value, 0 when there was none.
  int code = 0;
  // SchemaTooNew.
  std::int64_t found = 0;
  std::int64_t supported = 0;
  // Security: the security component's error, unchanged.
  security::SecurityError security{security::SecurityError::Kind::InvalidFormat, {}};

  static DbError sqlite(int result_code, std::string message) {
    DbError e;
    e.kind = Kind::Sqlite;
    e.text = std::move(message);
    e.code = result_code;
    return e;
  }
  // An error of the binding itself (no SQLite result code).
  static DbError binding(std::string message) { return sqlite(0, std::move(message)); }
  // The binding's error for a query that expected a row and found none.
  static DbError no_row() { return binding("query returned no rows"); }
  static DbError wrong_key() { return of(Kind::WrongKey, {}); }
  static DbError schema_too_new(std::int64_t found_version, std::int64_t supported_version) {
    DbError e = of(Kind::SchemaTooNew, {});
    e.found = found_version;
    e.supported = supported_version;
    return e;
  }
  static DbError integrity(std::string text) { return of(Kind::Integrity, std::move(text)); }
  static DbError invalid_data(std::string text) { return of(Kind::InvalidData, std::move(text)); }
  static DbError not_found(std::string text) { return of(Kind::NotFound, std::move(text)); }
  static DbError constraint(std::string text) { return of(Kind::Constraint, std::move(text)); }
  // From an errno value: the text is the system's message for it.
  static DbError io(int errno_value);
  static DbError io(const std::error_code& ec);
  // An I/O failure without an errno (short read, unexpected end of file).
  static DbError io_text(std::string text) { return of(Kind::Io, std::move(text)); }
  static DbError from_security(security::SecurityError error) {
    DbError e = of(Kind::Security, {});
    e.security = std::move(error);
    return e;
  }
  static DbError serialization(std::string text) { return of(Kind::Serialization, std::move(text)); }

  // "database: …", "chiave del database errata o file danneggiato",
  // "il database è stato creato da una versione più recente di Kavro (schema N, supportato M)",
  // "integrità del database non verificata: …", "dato non valido nel database: …",
  // "non trovato: …", "vincolo violato: …", "I/O: …", "sicurezza: …", "serializzazione: …".
  [[nodiscard]] std::string display() const;

  // "Sqlite", "WrongKey", … : the variant's name, for tools and logs.
  [[nodiscard]] std::string_view kind_name() const;

  // SQLite's primary result code (the low byte of `code`), for Sqlite errors.
  [[nodiscard]] int primary_code() const { return code & 0xff; }

  friend bool operator==(const DbError&, const DbError&) = default;

 private:
  static DbError of(Kind k, std::string t) {
    DbError e;
    e.kind = k;
    e.text = std::move(t);
    return e;
  }
};

template <typename T>
using DbResult = std::expected<T, DbError>;

}  // namespace kavro::db
