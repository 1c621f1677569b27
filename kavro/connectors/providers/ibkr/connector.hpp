// The Interactive Brokers Flex connector: links an account through a Flex
// Web Service token and the id of an Activity Flex Query, checks them on a
// seven-day statement and syncs the history window by window (at most 365
// days each), committing every window with the cursor "flex:to".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/importers/flex/flex_parser.hpp"
#include "kavro/connectors/providers/ibkr/flex_client.hpp"
#include "kavro/connectors/support/clock.hpp"

namespace kavro::connectors::ibkr {

struct FlexCredentials {
  security::SecretString token;
  std::string query_id;
};

[[nodiscard]] std::expected<FlexCredentials, ConnectorError> read_flex_credentials(
    const std::optional<security::CredentialMap>& credentials);

struct FlexZone {
  core::TimeZone zone;
  bool explicit_ = false;
};
[[nodiscard]] std::expected<FlexZone, ConnectorError> flex_time_zone(const core::json::Value& settings);

[[nodiscard]] importers::flex::FlexParseOptions flex_parse_options(const db::Account& account,
                                                                   const core::TimeZone& zone);

[[nodiscard]] std::expected<void, ConnectorError> check_flex_accounts(const importers::flex::FlexReport& report,
                                                                       const importers::flex::FlexParseOptions& options);

// (from, to) pairs of at most 365 days each, both ends included.
[[nodiscard]] std::vector<std::pair<core::NaiveDate, core::NaiveDate>> flex_windows(core::NaiveDate from,
                                                                                   core::NaiveDate to);

class FlexConnector final : public Connector {
 public:
  // `base_url` (loopback) and `timer` only from tests and the developer tool.
  FlexConnector(std::optional<std::string> base_url, FlexTiming timing, WallClock clock,
                std::shared_ptr<net::NetTimer> timer = nullptr);

  const ProviderDescriptor& descriptor() const override;
  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override;
  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override;

 private:
  struct Setup;
  [[nodiscard]] std::expected<Setup, ConnectorError> set_up(const SyncRequest& request) const;

  std::optional<std::string> base_url_;
  FlexTiming timing_;
  WallClock clock_;
  std::shared_ptr<net::NetTimer> timer_;
};

}  // namespace kavro::connectors::ibkr
