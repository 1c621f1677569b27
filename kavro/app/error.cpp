/*
 * Turns failures of the database, the security layer, the system and the JSON decoder into one
 * error value that the interface can show. The conversions end in the two-argument constructor,
 * which redacts the message, so no factory has to do it itself. Remediation and details are added
 * afterwards by the with_ methods, and to_value then builds the object that to_json prints. A few
 * database texts are recognised first and replaced by Italian messages with advice.
 */
#include "kavro/app/error.hpp"

#include <cstring>

#include "kavro/core/json/print.hpp"
#include "kavro/db/error.hpp"
#include "kavro/security/error.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::app {

namespace {

// Rebuilds the tree depth first, redacting string values at any depth. Object keys are copied as
// they are, and numbers, booleans and null reach the last return unchanged.
core::json::Value redacted_tree(const core::json::Value& v) {
  if (const std::string* s = v.as_string()) return core::json::Value::string(security::redact_secrets(*s));
  if (const core::json::Array* a = v.as_array()) {
    core::json::Array out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(redacted_tree(e));
    return core::json::Value::array(std::move(out));
  }
  if (const core::json::Object* o = v.as_object()) {
    core::json::Object out;
    for (const auto& m : *o) out.insert(m.key, redacted_tree(m.value));
    return core::json::Value::object(std::move(out));
  }
  return v;
}

std::string_view db_code(db::DbError::Kind kind) {
  using K = db::DbError::Kind;
  switch (kind) {
    case K::WrongKey: return code::kDbLocked;
    case K::SchemaTooNew: return code::kDbTooNew;
    case K::NotFound: return code::kNotFound;
    case K::Constraint: return code::kInvalidInput;
    // A kind without its own case, Sqlite among them, ends up here, so a newly added kind reports
    // db_error until it gets a case.
    default: return code::kDbError;
  }
}

}  // namespace

AppError::AppError(std::string_view code, std::string_view message)
    : code_(code), message_(security::redact_secrets(message)) {}

namespace {
// SQLite's primary result code for a full disk (its extended codes keep the
// primary one in the low byte).
constexpr int kSqliteFull = 13;
}  // namespace

AppError AppError::from_db(const db::DbError& error) {
  // Engine texts a user meets, in the user's words and with what to do.
  // A row naming another that is gone (deleted meanwhile) is one of them.
  if (error.text.find("FOREIGN KEY constraint failed") != std::string::npos) {
    // This test looks at the text alone, before the kind, so the advice is given whichever kind
    // carries the engine's text.
    return AppError(code::kInvalidInput, "l'elemento collegato non esiste più: forse è stato appena eliminato")
        .with_remediation("Aggiorna la pagina e riprova.");
  }
  if (error.kind == db::DbError::Kind::Sqlite) {
    // Masking keeps the primary code: 269 is 0x10D, and 0x10D & 0xff is 13. The text comparison
    // also catches a full disk reported under another code.
    if ((error.code & 0xff) == kSqliteFull || error.text == "database or disk is full") {
      return AppError(db_code(error.kind), "disco pieno: il database non può salvare le modifiche")
          .with_remediation("Libera spazio sul disco che contiene la cartella dati di Kavro e riprova.");
    }
    if (error.text == "LIKE or GLOB pattern too complex") {
      // The user's search text caused this failure, so it is reported as invalid input and not as
      // db_error.
      return AppError(code::kInvalidInput, "testo di ricerca troppo complesso")
          .with_remediation("Accorcia il testo cercato o usa meno caratteri % e _.");
    }
  }
  return AppError(db_code(error.kind), error.display());
}

AppError AppError::from_security(const security::SecurityError& error) {
  return AppError(code::kSecurity, error.display());
}

AppError AppError::from_io(const std::error_code& error) { return AppError(code::kIo, error.message()); }

AppError AppError::from_errno(int errno_value) {
  return from_io(std::error_code(errno_value, std::generic_category()));
}

AppError AppError::bad_data(const core::json::Error& error) { return bad_data(error.display()); }

AppError AppError::bad_data(std::string_view decoder_text) {
  std::string m(text::kBadData);
  m.append(decoder_text);
  // The prefix is joined on first, so the constructor redacts the decoder's text as part of the
  // whole message.
  return AppError(code::kInvalidInput, m);
}

AppError AppError::task_failed(std::string_view job_error) {
  std::string m(text::kTaskFailed);
  m.append(job_error);
  return AppError(code::kInternal, m);
}

AppError AppError::with_remediation(std::string_view remediation) && {
  // Called on a temporary, this changes the object in place and moves it out; the const overload
  // works on a copy and leaves its source as it was.
  remediation_ = std::string(remediation);
  return std::move(*this);
}

AppError AppError::with_remediation(std::string_view remediation) const& {
  AppError copy = *this;
  copy.remediation_ = std::string(remediation);
  return copy;
}

AppError AppError::with_details(core::json::Value details) && {
  details_ = redacted_tree(details);
  return std::move(*this);
}

core::json::Value AppError::to_value() const {
  core::json::Object o;
  o.insert("code", core::json::Value::string(code_));
  // Absent details and remediation are written as null, so the object has the same four keys for
  // every error.
  o.insert("details", details_ ? *details_ : core::json::Value::null());
  o.insert("message", core::json::Value::string(message_));
  o.insert("remediation", remediation_ ? core::json::Value::string(*remediation_) : core::json::Value::null());
  return core::json::Value::object(std::move(o));
}

// Printed from the value tree, so the keys read in sorted order: code,
// details, message, remediation.
std::string AppError::to_json() const {
  std::string out;
  core::json::print(out, to_value());
  return out;
}

}  // namespace kavro::app
