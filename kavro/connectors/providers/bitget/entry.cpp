/*
 * Puts the Bitget readers behind the generic Connector interface. The factory looks up the
 * catalogue entry and builds a connector that keeps a pointer to it and its own copy of the
 * options. Both check and sync build a fresh BitgetClient from those options and hand it on with
 * the request, so no client is kept between calls. If the client can't be built, its error ends
 * the call.
 */
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/bitget/check.hpp"
#include "kavro/connectors/providers/bitget/sync.hpp"
#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

namespace {

class BitgetConnector final : public Connector {
 public:
  BitgetConnector(const ProviderDescriptor& d, ConnectorOptions options)
      : descriptor_(&d), options_(std::move(options)) {}

  const ProviderDescriptor& descriptor() const override { return *descriptor_; }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override {
    KAVRO_TRY(auto client, client_new());
    return bitget::bitget_check(client, request);
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override {
    KAVRO_TRY(auto client, client_new());
    return bitget::bitget_sync(client, request, sink);
  }

 private:
  std::expected<bitget::BitgetClient, ConnectorError> client_new() const {
    std::optional<std::string_view> base;
    if (options_.base_url) base = *options_.base_url;
    return bitget::bitget_client_new(base, options_.clock);
  }

  // Not owned: the descriptor must outlive the connector.
  const ProviderDescriptor* descriptor_;
  ConnectorOptions options_;
};

}  // namespace

std::unique_ptr<Connector> make_bitget_connector(const ConnectorOptions& options) {
  const ProviderDescriptor* d = connector_descriptor("bitget-api");
  // Without a catalogue entry there is no connector, so callers must test the pointer.
  if (d == nullptr) return nullptr;
  return std::make_unique<BitgetConnector>(*d, options);
}

}  // namespace kavro::connectors
