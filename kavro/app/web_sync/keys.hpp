// The key roads of web access, without the service calls around them: which
// road an activation takes from the service's key state, the key change kept
// in memory until the user confirms it (its data key and recovery secret in
// wiped buffers), opening a password wrap when joining, the confirmation's
// group check and password window, the request bodies, and the rewrap's
// decision. Nothing here logs a ticket, a key or a recovery key.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app::web_sync {

namespace key_text {
inline constexpr std::string_view kAlreadyActive = "L'accesso web è già attivo su questo PC.";
inline constexpr std::string_view kRewrapNeeded =
    "La password è stata reimpostata dal sito: inserisci la nuova password nell'avviso qui sopra per riattivare "
    "l'accesso web.";
inline constexpr std::string_view kKeyElsewhere = "I dati sul web sono chiusi a chiave dopo il cambio della password.";
inline constexpr std::string_view kKeyElsewhereHint =
    "Sbloccali dal PC su cui hai attivato l'accesso web, oppure sul sito con la chiave di recupero.";
inline constexpr std::string_view kNoPasswordWrap =
    "I dati sul web sono chiusi a chiave: sbloccali dal PC che pubblica o con la chiave di recupero.";
inline constexpr std::string_view kUnwrapFailed = "La password non apre la chiave dei dati sul web.";
inline constexpr std::string_view kUnwrapFailedHint =
    "Se l'hai appena cambiata, attendi che il PC che pubblica la riattivi, poi riprova.";
inline constexpr std::string_view kKeyChangedMeanwhile = "La chiave dei dati sul web è cambiata nel frattempo: riprova.";
inline constexpr std::string_view kBadVersion = "versione della chiave non valida";
inline constexpr std::string_view kNoPendingStart = "La procedura è scaduta: ricomincia da «Attiva l'accesso web».";
inline constexpr std::string_view kNoPending = "La procedura è scaduta: ricomincia.";
inline constexpr std::string_view kPasswordAgain =
    "Sono passati più di 10 minuti: inserisci di nuovo la password per completare.";
inline constexpr std::string_view kTicketExpired =
    "La conferma della password è scaduta: inseriscila di nuovo per completare.";
inline constexpr std::string_view kStaleKeyRewrap = "La chiave di questo PC non è più quella dei dati sul web.";
}  // namespace key_text

// The confirmation's window after the last password proof.
inline constexpr std::int64_t kPasswordWindowMs = 540'000;
// The recovery-key group typed back, counted from 1.
inline constexpr unsigned kConfirmGroupIndex = 4;

enum class KeyChangeKind : std::uint8_t { NewDataKey = 0, NewRecoveryKey = 1 };

struct PendingKeyChange {
  std::string account_id;
  security::SecretString ticket;
  std::vector<std::uint8_t> recovery_wrap;                // EW1 kind 2
  std::optional<std::vector<std::uint8_t>> password_wrap;  // EW1 kind 1, new data key only
  security::SecretBytes data_key;                          // 32 bytes
  security::SecretBytes recovery_secret;                   // 16 bytes
  std::int64_t password_at = 0;
  std::int64_t created_at = 0;
  std::uint32_t adk_version = 0;
  KeyChangeKind kind = KeyChangeKind::NewDataKey;
  bool after_reset = false;
};

// At most one change; the mutex is held only while a section runs, never
// across a wait. Replacing or clearing drops the record, whose buffers wipe
// themselves.
class PendingKeyChangeSlot {
 public:
  void replace(PendingKeyChange change) {
    std::lock_guard lock(mutex_);
    slot_.reset();
    slot_.emplace(std::move(change));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    slot_.reset();
  }
  // f(PendingKeyChange*), null when the slot is empty.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(slot_ ? &*slot_ : nullptr);
  }

 private:
  std::mutex mutex_;
  std::optional<PendingKeyChange> slot_;
};

struct ActivationRoad {
  enum class Kind : std::uint8_t { NewKey, Join } kind = Kind::NewKey;
  std::uint32_t new_version = 0;  // new-key road
  bool after_reset = false;
};

// The road by the service's key state; stored_version is the version of a
// data key of the signed-in account held on this PC, version_floor the
// highest version it ever held for the account: the join road never takes
// a key below it (web_key_rollback, logged).
[[nodiscard]] std::expected<ActivationRoad, AppError> decide_activation(std::string_view key_state,
                                                                        std::int64_t adk_version,
                                                                        std::optional<std::uint32_t> stored_version,
                                                                        std::uint32_t version_floor = 0);

struct DataKeyWraps {
  std::vector<std::uint8_t> password_wrap;
  std::optional<std::vector<std::uint8_t>> recovery_wrap;
};

// The password wrap under the export key's key-encryption key and, given a
// secret, the recovery wrap; both bound to the account id.
[[nodiscard]] std::expected<DataKeyWraps, AppError> wrap_data_key(std::span<const std::uint8_t> export_key,
                                                                  std::span<const std::uint8_t> data_key,
                                                                  std::optional<std::span<const std::uint8_t>> secret,
                                                                  std::string_view account_id, std::uint32_t version);

struct PreparedKeyChange {
  PendingKeyChange change;
  security::SecretString recovery_key;  // shown once
};

// The new-key road: a fresh data key and recovery secret, both wraps.
[[nodiscard]] std::expected<PreparedKeyChange, AppError> prepare_new_data_key(
    std::span<const std::uint8_t> export_key, std::string_view account_id, security::SecretString ticket,
    std::uint32_t version, bool after_reset, std::int64_t now);
// A new recovery key for the data key held here.
[[nodiscard]] std::expected<PreparedKeyChange, AppError> prepare_new_recovery_key(
    std::string_view account_id, security::SecretString ticket, std::span<const std::uint8_t> data_key,
    std::uint32_t version, std::int64_t now);

// The join road: the password wrap (decoded from the reply) opened with
// the export key; its version must be the service's.
[[nodiscard]] std::expected<e2e::UnwrappedKey, AppError> open_password_wrap(std::span<const std::uint8_t> export_key,
                                                                            std::string_view account_id,
                                                                            std::span<const std::uint8_t> envelope,
                                                                            std::int64_t adk_version);

// The typed group without white space and dashes, upper case, I and L as 1,
// O as 0.
[[nodiscard]] std::string normalize_confirm_group(std::string_view typed);
[[nodiscard]] bool confirm_group_matches(std::string_view typed, std::span<const std::uint8_t> recovery_secret);
[[nodiscard]] AppError group_mismatch_error();
// now − password_at at most the window (a proof in the future is fresh).
[[nodiscard]] bool password_still_fresh(std::int64_t now, std::int64_t password_at);

// The bodies of POST /api/v1/keys/init and /api/v1/keys/wrap (key check
// computed here).
[[nodiscard]] std::expected<std::string, AppError> keys_init_body(const PendingKeyChange& change);
[[nodiscard]] std::expected<std::string, AppError> keys_wrap_body(std::string_view kind, std::uint32_t version,
                                                                  std::span<const std::uint8_t> wrap,
                                                                  std::span<const std::uint8_t> data_key,
                                                                  std::string_view account_id,
                                                                  std::string_view ticket);

// The rewrap: nothing to do unless the state is exactly "rewrap_pending";
// then the key held here must be the service's version.
enum class RewrapStep : std::uint8_t { NotNeeded, Rewrap };
[[nodiscard]] std::expected<RewrapStep, AppError> decide_rewrap(std::string_view key_state,
                                                                std::uint32_t stored_version,
                                                                std::int64_t adk_version);

[[nodiscard]] std::string base64url_nopad(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64url_nopad(std::string_view text);

}  // namespace kavro::app::web_sync
