/*
 * Pins the Italian texts that ConnectorError's factories show through display() and the way a
 * network client error is turned into a ConnectorError. The first test builds errors directly; the
 * second passes net errors through connector_error_from_net and compares the resulting kind and
 * text. Both are tables walked by one loop, so a new case is a new row.
 */
#include "kavro/connectors/connector/error.hpp"

#include <gtest/gtest.h>

namespace kavro::connectors {
namespace {

using NE = net::NetError;
using K = ConnectorError::Kind;

// The argument follows a fixed prefix, and provider() puts its code in parentheses: "10003" and
// "Invalid key" give "errore del provider (10003): Invalid key". cancelled() has no argument, and
// the network text depends on the NetError it wraps.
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
      {ConnectorError::network(NE::timeout()), "rete: il provider non ha risposto in tempo"},
      {ConnectorError::unexpected_response("x"), "risposta inattesa dal provider: x"},
      {ConnectorError::config("x"), "configurazione: x"},
      {ConnectorError::cancelled(), "sincronizzazione annullata"},
      {ConnectorError::storage("disk full"), "archiviazione: disk full"},
      {ConnectorError::unsupported("x"), "funzione non supportata dal provider: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}

// Only 401, 403 and rate limits leave the Network kind here. HTTP 404 and 520 stay in it, and so
// does an unreadable reply, which does not become the connector's own unexpected-response error. A
// known wait of 130 adds "riprova tra 130 s"; nullopt leaves that part out.
TEST(ConnectorError, FromNetError) {
  const struct {
    NE in;
    K kind;
    const char* text;
  } cases[] = {
      // What the user reads is Italian and never carries the reply: the
      // client's English text and the body stay in the log.
      {NE::http(401, "bad key"), K::InvalidCredentials, "credenziali non valide o scadute: HTTP 401"},
      {NE::http(403, "no read"), K::MissingPermission, "permesso mancante: HTTP 403"},
      {NE::rate_limited(429, 130), K::RateLimited, "limite di richieste del provider raggiunto: HTTP 429, riprova tra 130 s"},
      {NE::rate_limited(429, std::nullopt), K::RateLimited, "limite di richieste del provider raggiunto: HTTP 429"},
      {NE::http(520, "<html><body>Origin error</body></html>"), K::Network, "rete: il provider ha risposto con HTTP 520"},
      {NE::http(404, "not found"), K::Network, "rete: il provider ha risposto con HTTP 404"},
      {NE::policy_violation("nope"), K::Network, "rete: richiesta bloccata dal controllo di sola lettura"},
      {NE::signing("clock"), K::Network, "rete: firma della richiesta non riuscita"},
      {NE::timeout(), K::Network, "rete: il provider non ha risposto in tempo"},
      {NE::network("Couldn't connect to server (http://x/?<redacted>)"), K::Network,
       "rete: connessione al provider non riuscita"},
      {NE::unexpected_response("EOF while parsing a value at line 1 column 47; body starts with: {\"a\""), K::Network,
       "rete: risposta del provider non leggibile"},
      {NE::invalid_request("x"), K::Network, "rete: richiesta non valida"},
  };
  for (const auto& c : cases) {
    const ConnectorError e = connector_error_from_net(c.in);
    // Several rows share a kind, so the expected text is printed to tell which row failed.
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.display(), c.text);
    // A Network error must keep the original NetError whole, because its display text drops the
    // detail needed for diagnosis.
    if (c.kind == K::Network) {
      EXPECT_EQ(e.net, c.in);
      EXPECT_EQ(e.log_text(), c.in.display());  // the log keeps the client's own words
    }
  }
}

}  // namespace
}  // namespace kavro::connectors
