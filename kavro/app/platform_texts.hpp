// Texts of the application layer that state a fact of the platform the
// program runs on (the user account the key belongs to, the store that holds
// credentials). Each has a Windows wording, kept for a Windows build, and the
// wording this build shows, which says what it really does. Every other text
// of the application layer is in kavro/app/error.hpp.
#pragma once

#include <string_view>

namespace kavro::app::platform {

struct PlatformText {
  std::string_view windows_text;
  std::string_view linux_text;
};

inline constexpr PlatformText kKeyMissingMessage{
    "Esiste un database Kavro ma la sua chiave non è disponibile per questo utente Windows.",
    "Esiste un database Kavro ma la sua chiave non è disponibile per questo utente del sistema."};

inline constexpr PlatformText kWrongKeyMessage{
    "Il database non può essere aperto con la chiave di questo utente Windows (file danneggiato o di un altro "
    "profilo).",
    "Il database non può essere aperto con la chiave di questo utente del sistema (file danneggiato o di un altro "
    "profilo)."};

inline constexpr PlatformText kMissingCredentialsMessage{
    "Le credenziali di questo conto non sono più presenti in Windows Credential Manager.",
    "Le credenziali di questo conto non sono più presenti nell'archivio delle credenziali di Kavro."};

inline constexpr PlatformText kDeviceKeyMissingMessage{
    "La chiave di questo PC non è più in Windows Credential Manager: accedi di nuovo con il tuo account.",
    "La chiave di questo PC non è più nell'archivio delle credenziali di Kavro: accedi di nuovo con il tuo account."};

inline constexpr PlatformText kDeviceClockRemediation{
    "Controlla che data e ora di Windows siano corrette e riprova.",
    "Controlla che data e ora del sistema siano corrette e riprova."};

// The OAuth return port could not be opened.
inline constexpr PlatformText kOAuthPortRemediation{
    "Windows potrebbe aver riservato la porta: completa l'autorizzazione nel browser, poi copia l'indirizzo della "
    "pagina di ritorno e incollalo in Kavro.",
    "Un altro programma potrebbe usare la porta: completa l'autorizzazione nel browser, poi copia l'indirizzo della "
    "pagina di ritorno e incollalo in Kavro."};

// The device name used until the user names this PC.
inline constexpr PlatformText kDefaultDeviceName{"PC Windows", "PC Linux"};

// The wording of this build.
[[nodiscard]] constexpr std::string_view text(const PlatformText& t) {
#if defined(_WIN32)
  return t.windows_text;
#else
  return t.linux_text;
#endif
}

}  // namespace kavro::app::platform
