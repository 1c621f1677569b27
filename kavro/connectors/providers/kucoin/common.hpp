// KuCoin reply conventions shared by every reader: epoch times of any
// precision, currency codes, sides, stop directions, the reply envelope and
// its error codes, and the contract map the futures readers consult.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::kucoin {

using core::json::Value;

// Seconds, milliseconds, microseconds or nanoseconds told apart by magnitude.
[[nodiscard]] std::int64_t epoch_to_ms(std::int64_t value);
[[nodiscard]] std::optional<std::int64_t> kucoin_time_opt(const Value& object, std::string_view key);
// "campo '{}' mancante" when kucoin_time_opt gives none.
[[nodiscard]] std::expected<std::int64_t, ConnectorError> kucoin_time_req(const Value& object, std::string_view key);

// XBT in any case becomes BTC; anything else is upper-cased.
[[nodiscard]] std::string normalize_kucoin_currency(std::string_view text);
[[nodiscard]] std::expected<core::Side, ConnectorError> parse_kucoin_side(std::string_view text);
[[nodiscard]] core::PositionSide parse_kucoin_position_side(const std::optional<std::string>& text);
[[nodiscard]] std::optional<core::LevelKind> kucoin_stop_level_kind(bool sells, std::string_view stop);

[[nodiscard]] bool is_maker_text(std::string_view text);
[[nodiscard]] bool is_maker_text_upper(std::string_view text);
[[nodiscard]] ConnectorError fill_without_time_error();

// The error of a reply code other than "200000".
[[nodiscard]] ConnectorError classify_kucoin_error(std::uint16_t status, std::string_view code,
                                                   std::string_view message);
// The envelope's data (null when absent), or the error its code stands for.
// Takes the reply over, so the data is moved out rather than copied.
[[nodiscard]] std::expected<Value, ConnectorError> kucoin_envelope_data(Value reply, std::uint16_t status);

struct ContractInfo {
  core::MarketType market = core::MarketType::Perpetual;
  std::optional<std::string> settle;
};
// Futures and perpetual contracts by symbol (exact).
using KucoinContractMap = std::unordered_map<std::string, ContractInfo>;

struct ContractLookup {
  core::MarketType market = core::MarketType::Perpetual;
  std::optional<std::string> settle;
  bool found = false;
};
[[nodiscard]] ContractLookup kucoin_contract_lookup(const KucoinContractMap& map, std::string_view symbol);
// Every instrument not of the spot market, a later one replacing an earlier.
[[nodiscard]] KucoinContractMap build_contract_map(const std::vector<core::Instrument>& instruments);

using SymbolSet = std::set<std::string>;
// The texts of the JSON array stored under `key`; empty otherwise.
[[nodiscard]] SymbolSet cursor_text_set(SyncSink& sink, std::string_view key);
[[nodiscard]] Value symbol_set_json(const SymbolSet& set);

}  // namespace kavro::connectors::kucoin
