// The MetaTrader bridge connector: MetaTrader 4 and 5 accounts read from the
// export folder Kavro's own programs write inside the terminal, with no
// network at all. Its sync reads the whole folder each time and tells new
// rows apart by the "mt:bridge" cursor and the database's unique keys; its
// check says what the export allows (rights unknown, trading flags as a
// warning); its candles come from the exported bar files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/metatrader/settings.hpp"
#include "kavro/connectors/support/clock.hpp"

namespace kavro::connectors::metatrader {

inline constexpr std::string_view kCursorKey = "mt:bridge";

struct PermissionFlags {
  std::vector<std::string> raw;  // "ACCOUNT_TRADE_ALLOWED=true", … in a fixed order
  std::optional<std::string> warning;
};
[[nodiscard]] PermissionFlags bridge_permission_flags(const core::json::Value& account_json);

// The key's text read as a decimal cell; absent or not a number gives none.
[[nodiscard]] std::optional<core::Decimal> account_json_decimal(const core::json::Value& doc, std::string_view key);

// A finite decimal number (sign, digits, fraction, exponent); nan, inf and hex are refused.
[[nodiscard]] std::optional<double> parse_finite_number(std::string_view text);

class BridgeConnector final : public Connector {
 public:
  BridgeConnector(Platform platform, WallClock clock) : platform_(platform), clock_(std::move(clock)) {}

  [[nodiscard]] const ProviderDescriptor& descriptor() const override;
  [[nodiscard]] std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override;
  [[nodiscard]] std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override;
  [[nodiscard]] std::expected<std::optional<std::vector<Candle>>, ConnectorError> trendbars(
      const SyncRequest& request, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
      std::int64_t to) override;

 private:
  Platform platform_;
  WallClock clock_;
};

// The candles of `symbol` from the one rates file that serves them best;
// none when no file of a dividing timeframe is listed or it is missing.
[[nodiscard]] std::expected<std::optional<std::vector<Candle>>, ConnectorError> read_bridge_candles(
    const fs::path& folder, const ServerClock& clock, std::string_view symbol, core::Timeframe timeframe,
    std::int64_t start, std::int64_t end);

}  // namespace kavro::connectors::metatrader
