// A bridge account's settings resolved for one run: its export folder, that
// the export is the account's (platform and login), the account currency, how
// to read the broker's server clock, and the notices the user should see.
// Resolved afresh on every sync, check and candle request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/metatrader/files.hpp"
#include "kavro/connectors/support/clock.hpp"

namespace kavro::connectors::metatrader {

// The version of the bridge Expert Advisor this program carries.
inline constexpr std::string_view kBridgeVersion = "1.2.0";

enum class Platform { Mt4, Mt5 };
[[nodiscard]] inline std::string_view platform_text(Platform p) { return p == Platform::Mt5 ? "MT5" : "MT4"; }

struct BridgeConfig {
  fs::path folder;
  AccountJsonInfo account_json;
  std::string currency;  // ASCII upper case; may be empty
  ServerClock clock = importers::FixedOffset{0};
  bool clock_configured = false;
  std::vector<std::string> warnings;
};

// A settings member that is a string not blank after trimming, trimmed.
[[nodiscard]] std::optional<std::string> bridge_setting(const core::json::Value& settings, std::string_view key);

[[nodiscard]] std::expected<BridgeConfig, ConnectorError> resolve_bridge_config(Platform platform,
                                                                               const db::Account& account,
                                                                               const WallClock& clock);

// The suggestions for `offset` at the export's time (else now), joined by ", ".
[[nodiscard]] std::string server_offset_hint(const AccountJsonInfo& info, std::int64_t offset,
                                             const WallClock& clock);

// Dotted versions compared part by part as unsigned numbers (a bad part is 0);
// of two lists equal as far as both go the shorter is smaller.
[[nodiscard]] bool version_less(std::string_view a, std::string_view b);

}  // namespace kavro::connectors::metatrader
