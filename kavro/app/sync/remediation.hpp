// The one translation of a connector's or importer's error into the
// application error: the connector's Italian text as the message (redacted
// like every AppError message), the code and the hint the interface shows
// next to the failure chosen by the error's kind.
#pragma once

#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/connectors/connector/error.hpp"

namespace kavro::app {

namespace remediation {
inline constexpr std::string_view kNotReadOnly =
    "Crea una nuova chiave API con il solo permesso di lettura e sostituisci quella attuale.";
inline constexpr std::string_view kInvalidCredentials =
    "Verifica chiave, secret e passphrase; controlla che la chiave non sia scaduta o limitata ad altri IP.";
inline constexpr std::string_view kMissingPermission =
    "Abilita il permesso di lettura indicato nelle impostazioni della chiave API.";
inline constexpr std::string_view kRateLimited =
    "Kavro riproverà automaticamente; se persiste, riduci la frequenza di sincronizzazione.";
inline constexpr std::string_view kProviderUnexpected =
    "Il provider ha risposto in modo inatteso; riprova più tardi o usa l'importazione da file.";
inline constexpr std::string_view kPolicyBlocked = "Richiesta bloccata dal controllo di sola lettura: segnala il problema.";
inline constexpr std::string_view kTemporaryNetwork =
    "Problema di rete temporaneo: verrà ritentato alla prossima sincronizzazione.";
inline constexpr std::string_view kConnectionAndClock =
    "Controlla la connessione a Internet e l'orologio di sistema (le firme dipendono dall'ora).";
inline constexpr std::string_view kConfig = "Apri le impostazioni del conto e completa la configurazione.";
inline constexpr std::string_view kStorage = "Errore del database locale: controlla lo spazio su disco.";
inline constexpr std::string_view kUnsupported = "Usa l'importazione da file per questi dati.";
}  // namespace remediation

// Code and remediation by kind; a cancellation has no remediation.
[[nodiscard]] AppError sync_remediation(const connectors::ConnectorError& error);

}  // namespace kavro::app
