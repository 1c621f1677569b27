#include <functional>

#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/read_util.hpp"

namespace kavro::connectors::bybit {

using core::MarketType;

std::size_t CategorySymbolHash::operator()(const std::pair<std::string, std::string>& k) const {
  std::size_t h = std::hash<std::string>{}(k.first);
  h ^= std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

void bybit_remember_instrument(BybitInstrumentMap& map, std::string_view category, const core::Instrument& i) {
  map.insert_or_assign({std::string(category), i.symbol}, BybitInstrumentInfo{i.base, i.quote, i.settle, i.market});
}

const BybitInstrumentInfo* bybit_instrument_info(const BybitInstrumentMap& map, std::string_view category,
                                                 std::string_view symbol) {
  auto it = map.find({std::string(category), std::string(symbol)});
  return it == map.end() ? nullptr : &it->second;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

MarketType bybit_market_of(const BybitInstrumentMap& map, std::string_view category, std::string_view symbol) {
  if (const auto* info = bybit_instrument_info(map, category, symbol)) return info->market;
  if (category == "linear") return symbol.find('-') != std::string_view::npos ? MarketType::Futures : MarketType::Perpetual;
  if (category == "inverse") {
    const std::size_t n = std::min<std::size_t>(2, symbol.size());
    bool digits = true;
    for (std::size_t i = symbol.size() - n; i < symbol.size(); ++i) digits = digits && is_digit(symbol[i]);
    return digits ? MarketType::Futures : MarketType::Perpetual;
  }
  if (category == "option") return MarketType::Options;
  return MarketType::Spot;
}

std::optional<std::string> bybit_settle_coin(const BybitInstrumentMap& map, std::string_view category,
                                             std::string_view symbol) {
  if (const auto* info = bybit_instrument_info(map, category, symbol); info != nullptr && info->settle) {
    return info->settle;
  }
  if (category == "linear") {
    if (symbol.size() < 4) return std::nullopt;
    if (symbol.ends_with("USDT")) return "USDT";
    if (symbol.ends_with("PERP") || symbol.ends_with("USDC")) return "USDC";
    return std::nullopt;
  }
  if (category == "inverse") {
    const std::string_view part = symbol.substr(0, symbol.find("USD"));
    if (part.empty()) return std::nullopt;
    return std::string(part);
  }
  return std::nullopt;
}

std::expected<core::Side, ConnectorError> bybit_side(std::string_view t) {
  if (t == "Buy" || t == "BUY" || t == "buy") return core::Side::Buy;
  if (t == "Sell" || t == "SELL" || t == "sell") return core::Side::Sell;
  return std::unexpected(ConnectorError::unexpected_response("lato sconosciuto: " + std::string(t)));
}

db::LedgerEntry bybit_ledger_entry(std::string external_id, std::string_view stream, core::LedgerKind kind,
                                   std::string_view asset, core::Decimal amount, std::int64_t time,
                                   std::optional<core::InstrumentKey> instrument,
                                   std::optional<std::string> description, const Value& row) {
  db::LedgerEntry e;
  e.external_id = std::move(external_id);
  e.stream = std::string(stream);
  e.kind = kind;
  e.asset = ascii_upper(asset);
  e.amount = amount;
  e.time = time;
  e.instrument = std::move(instrument);
  e.description = std::move(description);
  e.source = core::SourceKind::Api;
  e.raw = row;
  return e;
}

}  // namespace kavro::connectors::bybit
