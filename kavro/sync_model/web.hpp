// Two conversions for the web copy's documents: the numeric web id of a
// trade (stable across publications and PCs, 1 to 2^53 - 1) and the account
// record the browser sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::sync_model {

// The top 53 bits of SHA-256("kavro/v1/trade-id\n" | key); 0 becomes 1.
[[nodiscard]] std::uint64_t web_trade_id(std::string_view trade_key);

struct WebAccount {
  core::Uuid id;
  std::string name;
  core::ProviderId provider{};
  core::ConnectionMethod connection{};
  core::AccountKind kind{};
  std::string base_currency;
  std::vector<core::MarketType> markets;
  std::optional<core::PositionMode> position_mode;
  std::vector<std::string> tags;
  std::optional<std::string> color;
  std::optional<core::Decimal> nominal_capital;
  bool archived = false;
  std::int64_t created_at = 0;
  // The account settings' "breakeven" member when it is present and not
  // null, of whatever JSON type; absent otherwise (the key is then left out).
  std::optional<core::json::Value> breakeven;
};

[[nodiscard]] WebAccount web_account_from_account(const db::Account& account);

}  // namespace kavro::sync_model
