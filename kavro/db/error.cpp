#include "kavro/db/error.hpp"

#include <cstring>

namespace kavro::db {

DbError DbError::io(int errno_value) {
  DbError e = of(Kind::Io, std::generic_category().message(errno_value));
  e.code = errno_value;
  return e;
}

DbError DbError::io(const std::error_code& ec) {
  DbError e = of(Kind::Io, ec.message());
  e.code = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
  return e;
}

std::string DbError::display() const {
  switch (kind) {
    case Kind::Sqlite:
      return "database: " + text;
    case Kind::WrongKey:
      return "chiave del database errata o file danneggiato";
    case Kind::SchemaTooNew:
      return "il database è stato creato da una versione più recente di Kavro (schema " + std::to_string(found) +
             ", supportato " + std::to_string(supported) + ")";
    case Kind::Integrity:
      return "integrità del database non verificata: " + text;
    case Kind::InvalidData:
      return "dato non valido nel database: " + text;
    case Kind::NotFound:
      return "non trovato: " + text;
    case Kind::Constraint:
      return "vincolo violato: " + text;
    case Kind::Io:
      return "I/O: " + text;
    case Kind::Security:
      return "sicurezza: " + security.display();
    case Kind::Serialization:
      return "serializzazione: " + text;
  }
  return {};
}

std::string_view DbError::kind_name() const {
  switch (kind) {
    case Kind::Sqlite:
      return "Sqlite";
    case Kind::WrongKey:
      return "WrongKey";
    case Kind::SchemaTooNew:
      return "SchemaTooNew";
    case Kind::Integrity:
      return "Integrity";
    case Kind::InvalidData:
      return "InvalidData";
    case Kind::NotFound:
      return "NotFound";
    case Kind::Constraint:
      return "Constraint";
    case Kind::Io:
      return "Io";
    case Kind::Security:
      return "Security";
    case Kind::Serialization:
      return "Serialization";
  }
  return "Sqlite";
}

}  // namespace kavro::db
