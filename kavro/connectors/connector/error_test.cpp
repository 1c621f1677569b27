#include "kavro/connectors/connector/error.hpp"

#include <gtest/gtest.h>

namespace kavro::connectors {
namespace {

using NE = net::NetError;
using K = ConnectorError::Kind;

TEST(ConnectorError, DisplayTexts) {
  const struct {
    ConnectorError e;
    const char* text;
  } cases[] = {
      {ConnectorError::not_read_only("trade"), "le credenziali hanno permessi non di sola lettura: trade"},
      {ConnectorError::invalid_credentials("x"), "credenziali non valide o scadute: x"},
      {ConnectorError::missing_permission("x"), "permesso mancante: x"},
      {ConnectorError::rate_limited("HTTP 429"), "limite di richieste del provider raggiunto: HTTP 429"},
      {ConnectorError::provider("10003", "Invalid key"), "errore del provider (10003): Invalid key"},
      {ConnectorError::network(NE::timeout()), "rete: request timed out"},
      {ConnectorError::unexpected_response("x"), "risposta inattesa dal provider: x"},
      {ConnectorError::config("x"), "configurazione: x"},
      {ConnectorError::cancelled(), "sincronizzazione annullata"},
      {ConnectorError::storage("disk full"), "archiviazione: disk full"},
      {ConnectorError::unsupported("x"), "funzione non supportata dal provider: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}

TEST(ConnectorError, FromNetError) {
  const struct {
    NE in;
    K kind;
    const char* text;
  } cases[] = {
      {NE::http(401, "bad key"), K::InvalidCredentials, "credenziali non valide o scadute: bad key"},
      {NE::http(403, "no read"), K::MissingPermission, "permesso mancante: no read"},
      {NE::rate_limited(429, 130), K::RateLimited, "limite di richieste del provider raggiunto: HTTP 429, riprova tra 130 s"},
      {NE::rate_limited(429, std::nullopt), K::RateLimited, "limite di richieste del provider raggiunto: HTTP 429"},
      {NE::http(404, "not found"), K::Network, "rete: HTTP 404: not found"},
      {NE::policy_violation("nope"), K::Network, "rete: read-only policy violation: nope"},
      {NE::signing("clock"), K::Network, "rete: signing failed: clock"},
  };
  for (const auto& c : cases) {
    const ConnectorError e = connector_error_from_net(c.in);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.display(), c.text);
    if (c.kind == K::Network) {
      EXPECT_EQ(e.net, c.in);
    }
  }
}

}  // namespace
}  // namespace kavro::connectors
