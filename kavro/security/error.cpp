#include "kavro/security/error.hpp"

#include <cstring>

namespace kavro::security {

SecurityError SecurityError::io(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  SecurityError e{Kind::Io, std::string(msg)};
  e.os_code = errno_value;
  return e;
}

std::string SecurityError::display() const {
  switch (kind) {
    case Kind::CredentialManager:
      // The store is the platform's secret service or our file store, so the
      // text names no particular operating system.
      return "credential store: " + text;
    case Kind::NotFound:
      return "credenziale non trovata";
    case Kind::TooLarge:
      return "credenziale troppo grande per Credential Manager (" + std::to_string(size) + " byte, max 2560)";
    case Kind::Dpapi:
      return "DPAPI: " + text;
    case Kind::DbKey:
      return "chiave del database: " + text;
    case Kind::MissingField:
      return "campo credenziale mancante: " + text;
    case Kind::Io:
      return "I/O: " + text;
    case Kind::InvalidFormat:
      return "formato non valido: " + text;
  }
  return {};
}

}  // namespace kavro::security
