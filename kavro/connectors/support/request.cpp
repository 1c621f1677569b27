/*
 * Builds a provider's HTTP client under its endpoint policy and turns replies into JSON or a
 * ConnectorError. fetch_json sends and records status, headers, excerpt and parsed body without
 * judging them; json_or_connector_error then judges the status and hands out the JSON. A caller
 * that needs headers or an error body must read them from the JsonReply between the two steps.
 * parse_json_body serves bodies that come without a reply around them.
 */
#include "kavro/connectors/support/request.hpp"

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/excerpt.hpp"

namespace kavro::connectors {

namespace {

// The Italian display label of a provider.
std::string_view provider_label(core::ProviderId p) {
  using P = core::ProviderId;
  // Without a default label, compilers that warn on unhandled enumerators can point out a provider
  // added later.
  switch (p) {
    case P::Binance: return "Binance";
    case P::Bybit: return "Bybit";
    case P::Okx: return "OKX";
    case P::Kraken: return "Kraken";
    case P::Coinbase: return "Coinbase";
    case P::Bitget: return "Bitget";
    case P::Kucoin: return "KuCoin";
    case P::InteractiveBrokers: return "Interactive Brokers";
    case P::Metatrader4: return "MetaTrader 4";
    case P::Metatrader5: return "MetaTrader 5";
    case P::Ctrader: return "cTrader";
    case P::Oanda: return "OANDA";
    case P::Tradovate: return "Tradovate";
    case P::Ninjatrader: return "NinjaTrader";
    case P::GenericImport: return "Import";
    case P::Manual: return "Manual";
    case P::Demo: return "Demo";
    case P::ReferenceData: return "Dati di riferimento";
  }
  return "";
}

}  // namespace

// Overrides are checked before the base URL is applied, and the first refused one fails the whole
// call, so no partly configured client is returned.
std::expected<net::NetClient, ConnectorError> build_provider_client(const net::EndpointPolicy& policy,
                                                                    std::optional<std::string_view> base_url,
                                                                    const std::vector<HostOverride>& overrides) {
  auto built = net::net_client_new(policy);
  if (!built) return std::unexpected(ConnectorError::network(std::move(built).error()));
  net::NetClient client = std::move(*built);
  for (const auto& [host, replacement] : overrides) {
    // This comes before the policy lookup, so mapping a host to itself passes even when the policy
    // does not list it.
    if (ascii_iequal(host, replacement)) continue;
    const net::AllowedHost* entry = nullptr;
    for (const auto& h : policy.hosts) {
      // The policy host must match exactly, while its alternatives below are compared without
      // ASCII case.
      if (h.host == host) entry = &h;
    }
    bool allowed = false;
    if (entry != nullptr) {
      for (const auto& alt : entry->alternatives) {
        if (ascii_iequal(alt, replacement)) allowed = true;
      }
    }
    if (!allowed) {
      return std::unexpected(ConnectorError::config(
          fmt::format("host '{}' non consentito per {}", replacement, provider_label(policy.provider))));
    }
    // A later override for the same host replaces an earlier one.
    client.host_overrides.insert_or_assign(host, replacement);
  }
  if (base_url) {
    auto pointed = net::client_with_base_url_str(std::move(client), *base_url);
    if (!pointed) return std::unexpected(ConnectorError::network(std::move(pointed).error()));
    client = std::move(*pointed);
    // Set after the base URL step, on the client it returned. EmptyPageRetry reads these two
    // back-off values as well, so its three waits shrink to 1, 2 and 4 ms, all under the cap of 5.
    client.backoff_base = std::chrono::milliseconds(1);
    client.backoff_cap = std::chrono::milliseconds(5);
    client.retry_after_max = std::chrono::seconds(1);
    client.max_retries = 1;
    client.rate_per_sec = 1'000'000;
    client.burst = 1'000'000;
  }
  return client;
}

std::expected<JsonReply, ConnectorError> fetch_json(const net::NetClient& client, net::NetRequest request,
                                                    net::RequestSigner* signer) {
  auto sent = net::send_with_retry(client, std::move(request), signer);
  if (!sent) return std::unexpected(connector_error_from_net(std::move(sent).error()));
  JsonReply reply;
  reply.snippet = net::http_body_snippet(sent->body);
  reply.status = sent->status;
  // A body that does not parse is no error here: `json` stays empty and json_or_connector_error
  // reports it if the status was a success.
  if (auto v = core::json::parse(sent->body)) reply.json = std::move(*v);
  reply.headers = std::move(sent->headers);
  return reply;
}

std::expected<JsonReply, ConnectorError> fetch_json_b(const net::NetClient& client, net::NetRequest request,
                                                      net::RequestSigner* signer) {
  return fetch_json(client, std::move(request), signer);
}

// The status is judged first, so an error status fails even when its body is valid JSON. The reply
// is taken by value because its JSON or excerpt is moved out.
std::expected<core::json::Value, ConnectorError> json_or_connector_error(JsonReply reply) {
  if (reply.status >= 200 && reply.status <= 299) {
    if (reply.json) return std::move(*reply.json);
    auto e = ConnectorError::unexpected_response("risposta non JSON (HTTP " + std::to_string(reply.status) + ")");
    // The excerpt goes into the log detail, while the message carries just the status.
    e.log_detail = reply.snippet;
    return std::unexpected(std::move(e));
  }
  return std::unexpected(connector_error_from_net(net::NetError::http(reply.status, std::move(reply.snippet))));
}

std::expected<core::json::Value, ConnectorError> parse_json_body(std::string_view body) {
  auto v = core::json::parse(body);
  if (v) return std::move(*v);
  // 160 characters (code points) of the body, on one line.
  std::size_t end = 0;
  std::size_t count = 0;
  while (end < body.size() && count < 160) {
    const auto c = static_cast<unsigned char>(body[end]);
    // The same lead-byte rule as utf8_len in fields.cpp: invalid bytes count as one character, so
    // the loop advances on any input and the excerpt does not split a character.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    end = std::min(body.size(), end + len);
    ++count;
  }
  auto e = ConnectorError::unexpected_response("JSON non valido nella risposta");
  e.log_detail = fmt::format("{}: {}", v.error().display(), net::single_line_text(body.substr(0, end)));
  return std::unexpected(std::move(e));
}

}  // namespace kavro::connectors
