// AppError: the one error value of the command interface.
//
// Every fallible operation of the application layer returns its result or an
// AppError; command handlers pass it to the interface unchanged as a JSON
// object with exactly the keys code, details, message, remediation (in that
// order; remediation and details are null when absent).
//
// Guarantees:
//   - `message` always passes through redact_secrets when the error is built,
//     so a secret in a lower component's text never reaches the interface;
//   - string leaves of `details` are redacted the same way when set;
//   - `code` and `remediation` are the program's own texts, kept as given.
//
// All codes and fixed texts of this layer are declared once, below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kavro/core/json/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::db {
struct DbError;
}
namespace kavro::security {
struct SecurityError;
}

namespace kavro::app {

// ---- codes
namespace code {
inline constexpr std::string_view kDbLocked = "db_locked";
inline constexpr std::string_view kDbTooNew = "db_too_new";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kInvalidInput = "invalid_input";
inline constexpr std::string_view kDbError = "db_error";
inline constexpr std::string_view kSecurity = "security";
inline constexpr std::string_view kIo = "io";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kMissingCredentials = "missing_credentials";
inline constexpr std::string_view kConfig = "config";
inline constexpr std::string_view kUnsupported = "unsupported";
// Connector failures keep the connector's own code.
inline constexpr std::string_view kNotReadOnly = "not_read_only";
inline constexpr std::string_view kInvalidCredentials = "invalid_credentials";
inline constexpr std::string_view kMissingPermission = "missing_permission";
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kConnectorError = "connector_error";
}  // namespace code

// ---- fixed texts ({} marks where a detail is put)
namespace text {
inline constexpr std::string_view kRestoreBackupHint = "Ripristina un backup cifrato da Impostazioni → Backup.";
inline constexpr std::string_view kKeyMissingHint =
    "Ripristina un backup cifrato da Impostazioni → Backup, oppure sposta il vecchio kavro.db e riavvia.";
inline constexpr std::string_view kSettingsUnreadable = "impostazioni non leggibili: ";
inline constexpr std::string_view kTaskFailed = "attività interrotta: ";
inline constexpr std::string_view kBadData = "dati non validi: ";
inline constexpr std::string_view kNetworkUnavailable = "client di rete non disponibile: ";
inline constexpr std::string_view kSyncBusy = "sincronizzazione già in corso per questo conto";
// A set-aside fill still unread after the run.
inline constexpr std::string_view kUnreadAsideOne =
    "1 eseguito scartato non è ancora stato riletto: quando la piattaforma lo corregge, una sincronizzazione "
    "completa lo recupera e ricostruisce le operazioni vicine";
// After the number of fills.
inline constexpr std::string_view kUnreadAsideMany =
    " eseguiti scartati non sono ancora stati riletti: quando la piattaforma li corregge, una sincronizzazione "
    "completa li recupera e ricostruisce le operazioni vicine";
inline constexpr std::string_view kDeleteWhileSyncing = "attendi la fine della sincronizzazione prima di eliminare il conto";
inline constexpr std::string_view kAccountUnlinked = "il conto è scollegato: ricollegalo per sincronizzarlo";
inline constexpr std::string_view kAccountByImport = "questo conto si aggiorna importando file, non tramite sincronizzazione";
inline constexpr std::string_view kNoRuntime =
    "sincronizzazione non avviata: runtime asincrono non disponibile in questo contesto";
inline constexpr std::string_view kUnknownError = "errore sconosciuto";
inline constexpr std::string_view kConnectorNotConfigured = "connettore non configurato per questo conto";
// "connettore '{}' non disponibile in questa versione"
inline constexpr std::string_view kConnectorUnavailablePrefix = "connettore '";
inline constexpr std::string_view kConnectorUnavailableSuffix = "' non disponibile in questa versione";
inline constexpr std::string_view kAccountNameLength = "il nome del conto deve avere 1–80 caratteri";
inline constexpr std::string_view kAccountBreakevenInvalid = "regola di pareggio del conto non valida";
inline constexpr std::string_view kOAuthExpired = "autorizzazione scaduta: ripeti l'accesso con il broker";
inline constexpr std::string_view kSyncInterrupted = "Interrotta (chiusura dell'applicazione)";
inline constexpr std::string_view kNothingStaged = "nessun ripristino in attesa";
}  // namespace text

class AppError {
 public:
  // The message is redacted; remediation and details are absent.
  AppError(std::string_view code, std::string_view message);
  [[nodiscard]] static AppError from_string(std::string_view code, std::string message) {
    return AppError(code, message);
  }

  // Conversions from the components' errors (messages redacted).
  [[nodiscard]] static AppError from_db(const db::DbError& error);
  [[nodiscard]] static AppError from_security(const security::SecurityError& error);
  [[nodiscard]] static AppError from_io(const std::error_code& error);
  [[nodiscard]] static AppError from_errno(int errno_value);
  [[nodiscard]] static AppError bad_data(const core::json::Error& error);
  [[nodiscard]] static AppError bad_data(std::string_view decoder_text);
  [[nodiscard]] static AppError task_failed(std::string_view job_error);
  // Any error that carries its own code and message (the daily calendar's,
  // and others that come later).
  [[nodiscard]] static AppError from_coded(std::string_view code, std::string_view message) {
    return AppError(code, message);
  }
  [[nodiscard]] static AppError internal(std::string_view message) { return AppError(code::kInternal, message); }
  [[nodiscard]] static AppError invalid_input(std::string_view message) {
    return AppError(code::kInvalidInput, message);
  }

  // Replaces the remediation (not redacted: the program's own text).
  [[nodiscard]] AppError with_remediation(std::string_view remediation) &&;
  [[nodiscard]] AppError with_remediation(std::string_view remediation) const&;
  // Sets the details; string leaves are redacted.
  [[nodiscard]] AppError with_details(core::json::Value details) &&;

  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::optional<std::string>& remediation() const { return remediation_; }
  [[nodiscard]] const std::optional<core::json::Value>& details() const { return details_; }

  // The message, as a log line or a one-line answer shows it.
  [[nodiscard]] const std::string& display() const { return message_; }
  // {"code":…,"details":…,"message":…,"remediation":…}
  [[nodiscard]] core::json::Value to_value() const;
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  std::string code_;
  std::string message_;
  std::optional<std::string> remediation_;
  std::optional<core::json::Value> details_;
};

}  // namespace kavro::app
