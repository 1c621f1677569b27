// Instrument pages of /v5/market/instruments-info for one category.
#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/read_util.hpp"

namespace kavro::connectors::bybit {

namespace {

const Value& member_or_null(const Value& row, std::string_view key) {
  static const Value kNull;
  const Value* v = row.find(key);
  return (v != nullptr && v->is_object()) ? *v : kNull;
}

std::optional<std::uint32_t> decimals_of(const std::optional<core::Decimal>& tick) {
  if (!tick) return std::nullopt;
  return tick->normalize().scale();
}

std::optional<std::uint32_t> parse_u32(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::expected<std::vector<core::Instrument>, ConnectorError> bybit_instrument_rows(const Value& result,
                                                                                  std::string_view category) {
  std::vector<core::Instrument> out;
  const bool spot = category == "spot";
  for (const Value& row : json_field_array(result, "list")) {
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    const auto base = json_field_text(row, "baseCoin");
    const auto quote = json_field_text(row, "quoteCoin");
    KAVRO_TRY(auto tick, positive_decimal(member_or_null(row, "priceFilter"), "tickSize"));
    const auto status = json_field_text(row, "status");
    const std::string suffix = status ? fmt::format(" ({})", *status) : std::string();
    core::Instrument i = core::Instrument::make(symbol, core::MarketType::Spot, core::AssetClass::Crypto);
    i.base = base;
    i.quote = quote;
    i.tick_size = tick;
    if (spot) {
      if (base && quote) i.display = fmt::format("{}/{}", *base, *quote);
      KAVRO_TRY(i.qty_step, positive_decimal(member_or_null(row, "lotSizeFilter"), "basePrecision"));
      i.price_decimals = decimals_of(tick);
      i.description = "Bybit spot" + suffix;
    } else {
      const std::string contract = json_field_text(row, "contractType").value_or("");
      const bool futures = contract.find("Futures") != std::string::npos;
      i.market = futures ? core::MarketType::Futures : core::MarketType::Perpetual;
      if (base && quote) i.display = fmt::format("{}/{} {}", *base, *quote, futures ? "Futures" : "Perpetual");
      i.settle = json_field_text(row, "settleCoin");
      i.inverse = category == "inverse";
      std::optional<std::uint32_t> scale;
      if (auto t = json_field_text(row, "priceScale")) scale = parse_u32(*t);
      i.price_decimals = scale ? scale : decimals_of(tick);
      KAVRO_TRY(i.qty_step, positive_decimal(member_or_null(row, "lotSizeFilter"), "qtyStep"));
      if (futures) i.expiry = json_field_epoch_ms(row, "deliveryTime");
      i.description = fmt::format("Bybit {} {}{}", category, contract, suffix);
    }
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace kavro::connectors::bybit
