/*
 * Builds the texts of a ConnectorError and converts HTTP client errors into one.
 * connector_error_from_net picks the kind; display() then gives the user's sentence, passing
 * Network errors on to net_error_italian, while log_text() gives the log's side.
 */
#include "kavro/connectors/connector/error.hpp"

namespace kavro::connectors {

// Network and Cancelled do not use text: the first draws its words from net, the second has a
// fixed sentence.
std::string ConnectorError::display() const {
  switch (kind) {
    case Kind::NotReadOnly:
      return "le credenziali hanno permessi non di sola lettura: " + text;
    case Kind::InvalidCredentials:
      return "credenziali non valide o scadute: " + text;
    case Kind::MissingPermission:
      return "permesso mancante: " + text;
    case Kind::RateLimited:
      return "limite di richieste del provider raggiunto: " + text;
    case Kind::Provider:
      return "errore del provider (" + code + "): " + text;
    case Kind::Network:
      return "rete: " + net_error_italian(net);
    case Kind::UnexpectedResponse:
      return "risposta inattesa dal provider: " + text;
    case Kind::Config:
      return "configurazione: " + text;
    case Kind::Cancelled:
      return "sincronizzazione annullata";
    case Kind::Storage:
      return "archiviazione: " + text;
    case Kind::Unsupported:
      return "funzione non supportata dal provider: " + text;
  }
  return {};
}

// For Network errors log_detail is ignored, as net still holds the whole client error.
std::string ConnectorError::log_text() const {
  if (kind == Kind::Network) return net.display();
  return log_detail;
}

std::string net_error_italian(const net::NetError& error) {
  using NK = net::NetError::Kind;
  switch (error.kind) {
    case NK::PolicyViolation:
      return "richiesta bloccata dal controllo di sola lettura";
    case NK::InvalidRequest:
      return "richiesta non valida";
    case NK::Http:
      return "il provider ha risposto con HTTP " + std::to_string(error.status);
    case NK::RateLimited:
      // With status 429 and a wait of 30 this gives "troppe richieste (HTTP 429), riprova tra 30
      // s"; without a wait the sentence ends after the status.
      if (error.retry_after) {
        return "troppe richieste (HTTP " + std::to_string(error.status) + "), riprova tra " +
               std::to_string(*error.retry_after) + " s";
      }
      return "troppe richieste (HTTP " + std::to_string(error.status) + ")";
    case NK::Timeout:
      return "il provider non ha risposto in tempo";
    case NK::Network:
      return "connessione al provider non riuscita";
    case NK::UnexpectedResponse:
      return "risposta del provider non leggibile";
    case NK::Signing:
      return "firma della richiesta non riuscita";
  }
  return {};
}

ConnectorError connector_error_from_net(net::NetError error) {
  using NK = net::NetError::Kind;
  // The reply's body stays in the log: a text the user reads never carries it.
  if (error.kind == NK::Http && (error.status == 401 || error.status == 403)) {
    auto e = error.status == 401 ? ConnectorError::invalid_credentials("HTTP 401")
                                 : ConnectorError::missing_permission("HTTP 403");
    // The new error does not carry the client's error in net, so its text is saved here for
    // log_text(). Equality ignores this field.
    e.log_detail = error.display();
    return e;
  }
  if (error.kind == NK::RateLimited) {
    std::string t = "HTTP " + std::to_string(error.status);
    if (error.retry_after) {
      t += ", riprova tra " + std::to_string(*error.retry_after) + " s";
    }
    return ConnectorError::rate_limited(std::move(t));
  }
  // Other HTTP statuses land here too: a 500 displays as "rete: il provider ha risposto con HTTP
  // 500".
  return ConnectorError::network(std::move(error));
}

}  // namespace kavro::connectors
