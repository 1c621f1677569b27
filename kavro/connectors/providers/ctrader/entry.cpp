#include "kavro/connectors/providers/ctrader/connector.hpp"
#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

// A loopback base URL (ws:// or wss://) takes both environments, with no
// request pacing and rate-limit waits cut a hundredfold.
std::unique_ptr<Connector> make_ctrader_connector(const ConnectorOptions& options) {
  ctrader::CtraderConnectorConfig config;
  config.wall_clock = options.clock;
  if (options.base_url) {
    config.settings.request_spacing = ctrader::Millis(0);
    config.settings.history_spacing = ctrader::Millis(0);
    config.settings.wait_divisor = 100;
    auto endpoints = ctrader::endpoints_from_base_url(*options.base_url);
    if (endpoints) {
      config.transport = ctrader::websocket_transport_factory(*endpoints, config.settings);
    } else {
      config.transport = [error = endpoints.error()](bool) -> std::expected<std::unique_ptr<ctrader::WsTransport>, ConnectorError> {
        return std::unexpected(error);
      };
    }
  }
  return ctrader::make_ctrader_connector_with(std::move(config));
}

}  // namespace kavro::connectors
