/*
 * Builds the OKX connector and passes its two operations, the credential check and the sync, on to
 * okx_check and okx_sync. The connector keeps only its descriptor and options, so each call hands
 * over the request, the base URL and the clock again.
 */
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/okx/sync.hpp"

namespace kavro::connectors {

namespace {

class OkxConnector final : public Connector {
 public:
  OkxConnector(const ProviderDescriptor& d, ConnectorOptions options) : descriptor_(&d), options_(std::move(options)) {}

  const ProviderDescriptor& descriptor() const override { return *descriptor_; }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override {
    return okx::okx_check(request, base_url(), options_.clock);
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override {
    return okx::okx_sync(request, sink, base_url(), options_.clock);
  }

 private:
  // The view points into options_, so it must not outlive this connector.
  std::optional<std::string_view> base_url() const {
    if (!options_.base_url) return std::nullopt;
    return std::string_view(*options_.base_url);
  }

  // Not owned: the descriptor has to outlive the connector.
  const ProviderDescriptor* descriptor_;
  ConnectorOptions options_;
};

}  // namespace

std::unique_ptr<Connector> make_okx_connector(const ConnectorOptions& options) {
  const ProviderDescriptor* d = connector_descriptor("okx-api");
  // Without a catalogue entry the result is null, so callers must test it.
  if (d == nullptr) return nullptr;
  return std::make_unique<OkxConnector>(*d, options);
}

}  // namespace kavro::connectors
