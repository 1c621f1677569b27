#include "kavro/connectors/connector/error.hpp"

namespace kavro::connectors {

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
      return "rete: " + net.display();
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

ConnectorError connector_error_from_net(net::NetError error) {
  using NK = net::NetError::Kind;
  if (error.kind == NK::Http && error.status == 401) {
    return ConnectorError::invalid_credentials(std::move(error.text));
  }
  if (error.kind == NK::Http && error.status == 403) {
    return ConnectorError::missing_permission(std::move(error.text));
  }
  if (error.kind == NK::RateLimited) {
    std::string t = "HTTP " + std::to_string(error.status);
    if (error.retry_after) {
      t += ", riprova tra " + std::to_string(*error.retry_after) + " s";
    }
    return ConnectorError::rate_limited(std::move(t));
  }
  return ConnectorError::network(std::move(error));
}

}  // namespace kavro::connectors
