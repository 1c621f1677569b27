// Instrument metadata as connectors, importers and the demo generator build
// it, and the key (symbol, market) by which every ingest record refers to an
// instrument. Row ids are assigned by the database layer; nothing here
// touches storage.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"

namespace kavro::core {

// The instrument reference carried by fills, orders, ledger rows, level
// events and open positions. Compared field by field; the symbol is matched
// byte for byte (case kept, never trimmed).
struct InstrumentKey {
  std::string symbol;
  MarketType market{};

  friend bool operator==(const InstrumentKey&, const InstrumentKey&) = default;
  friend auto operator<=>(const InstrumentKey& a, const InstrumentKey& b) {
    if (auto c = a.symbol <=> b.symbol; c != 0) return c;
    return static_cast<int>(a.market) <=> static_cast<int>(b.market);
  }
};

struct Instrument {
  std::string symbol;
  MarketType market{};
  AssetClass asset_class{};
  std::optional<std::string> base;
  std::optional<std::string> quote;
  std::optional<std::string> settle;
  Decimal contract_size;  // 1 where the provider gives none
  bool inverse = false;
  std::optional<Decimal> tick_size;
  std::optional<std::uint32_t> price_decimals;
  std::optional<Decimal> qty_step;
  std::optional<std::int64_t> expiry;  // UTC ms
  std::string display;
  std::optional<std::string> description;

  // An instrument known only by its symbol: displayed as the symbol, contract
  // size 1, not inverse, every optional field absent.
  [[nodiscard]] static Instrument make(std::string symbol, MarketType market, AssetClass asset_class) {
    Instrument i;
    i.display = symbol;
    i.symbol = std::move(symbol);
    i.market = market;
    i.asset_class = asset_class;
    i.contract_size = Decimal::from_i64(1);
    return i;
  }

  friend bool operator==(const Instrument&, const Instrument&) = default;
};

[[nodiscard]] inline InstrumentKey instrument_key(const Instrument& i) { return {i.symbol, i.market}; }

}  // namespace kavro::core
