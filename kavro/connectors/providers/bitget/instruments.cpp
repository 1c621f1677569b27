// Public spot symbols and futures contracts as instruments, and the futures catalogue.
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::bitget {

using core::Decimal;

namespace {

// 10^-places for places 0 to 28.
std::optional<Decimal> power_step(std::optional<std::int64_t> places) {
  // Outside the range the step is left unknown instead of failing the instrument.
  if (!places || *places < 0 || *places > 28) return std::nullopt;
  std::string text = "1";
  // Built as text to stay exact: 3 places give "0." + "00" + "1" = 0.001, while 0 places keep "1".
  if (*places > 0) text = "0." + std::string(static_cast<std::size_t>(*places - 1), '0') + "1";
  return Decimal::parse(text);
}

std::string pair_display(const std::optional<std::string>& base, const std::optional<std::string>& quote,
                         const std::string& symbol) {
  if (base && quote) return *base + "/" + *quote;
  return symbol;
}

// Uses the same magnitude bounds as bitget_time_opt, on a number already read: 1700000000 seconds
// becomes 1700000000000.
std::optional<std::int64_t> to_ms(std::int64_t v) {
  const std::uint64_t a = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  if (a <= 100'000'000'000ULL) return v * 1000;
  if (a > 100'000'000'000'000'000ULL) return v / 1'000'000;
  if (a > 100'000'000'000'000ULL) return v / 1000;
  return v;
}

std::optional<std::uint32_t> decimals_of(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v > 0xFFFF'FFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

// For coin-margined contracts the answer is the coin passed in, which is the base coin for
// instruments. The other two products ignore it, and an unknown product type gives nothing.
std::optional<std::string> bitget_settle_coin(std::string_view product_type, std::optional<std::string> coin) {
  if (product_type == "USDT-FUTURES") return std::string("USDT");
  if (product_type == "USDC-FUTURES") return std::string("USDC");
  if (product_type == "COIN-FUTURES") return coin;
  return std::nullopt;
}

// Data that isn't an array gives an empty list, but a single row without a symbol fails the whole
// list.
std::expected<std::vector<core::Instrument>, ConnectorError> bitget_spot_instruments(const Value& data) {
  std::vector<core::Instrument> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  out.reserve(rows->size());
  for (const Value& row : *rows) {
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    auto i = core::Instrument::make(symbol, core::MarketType::Spot, core::AssetClass::Crypto);
    i.base = json_field_text(row, "baseCoin");
    i.quote = json_field_text(row, "quoteCoin");
    i.settle = i.quote;
    i.display = pair_display(i.base, i.quote, symbol);
    // One field feeds both values: a precision of 2 gives 2 price decimals and a tick of 0.01.
    const auto price_places = json_field_i64_opt(row, "pricePrecision");
    i.price_decimals = decimals_of(price_places);
    i.tick_size = power_step(price_places);
    i.qty_step = power_step(json_field_i64_opt(row, "quantityPrecision"));
    out.push_back(std::move(i));
  }
  return out;
}

std::expected<std::vector<core::Instrument>, ConnectorError> bitget_contract_instruments(
    const Value& data, std::string_view product_type) {
  std::vector<core::Instrument> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  out.reserve(rows->size());
  const bool coin_m = product_type == "COIN-FUTURES";
  for (const Value& row : *rows) {
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    const bool delivery = json_field_text(row, "symbolType") == std::optional<std::string>("delivery");
    auto i = core::Instrument::make(symbol, delivery ? core::MarketType::Futures : core::MarketType::Perpetual,
                                    core::AssetClass::Crypto);
    i.base = json_field_text(row, "baseCoin");
    i.quote = json_field_text(row, "quoteCoin");
    i.settle = bitget_settle_coin(product_type, i.base);
    // Gives, for example, "BTC/USDT perpetuo", or "BTC/USD consegna (Coin-M)" for a coin-margined
    // delivery contract.
    i.display = pair_display(i.base, i.quote, symbol) + (delivery ? " consegna" : " perpetuo") +
                (coin_m ? " (Coin-M)" : "");
    if (coin_m) i.description = "Coin-M: quantit\xC3\xA0 in moneta base; valore del contratto non documentato da Bitget";
    const auto places = json_field_i64_opt(row, "pricePlace");
    i.price_decimals = decimals_of(places);
    KAVRO_TRY(auto end_step, json_field_decimal_opt(row, "priceEndStep"));
    if (auto tick = power_step(places)) {
      // The tick is the last decimal place times the end step: pricePlace 1 and priceEndStep 5
      // give 0.1 * 5 = 0.5. Without an end step the place alone counts; without a usable
      // pricePlace there is no tick at all.
      i.tick_size = end_step ? tick->checked_mul(*end_step) : tick;
    }
    KAVRO_TRY(auto multiplier, json_field_decimal_opt(row, "sizeMultiplier"));
    // A step of zero would be meaningless, so it is left unset.
    if (multiplier && !multiplier->is_zero()) i.qty_step = multiplier;
    i.inverse = coin_m;
    if (delivery) {
      if (auto t = json_field_i64_opt(row, "deliveryTime")) {
        // A zero or negative delivery time is taken as no date; perpetual contracts don't reach
        // this point and keep no expiry.
        if (auto ms = to_ms(*t); ms && *ms > 0) i.expiry = ms;
      }
    }
    out.push_back(std::move(i));
  }
  return out;
}

// Maps each futures symbol to its market and settlement coin for the fill, order, bill and
// position parsers. If a symbol appears twice, the later instrument wins.
FuturesCatalogue bitget_futures_catalogue(std::span<const core::Instrument> instruments) {
  FuturesCatalogue out;
  for (const auto& i : instruments) {
    // Spot and perpetual can share a symbol such as BTCUSDT, so a spot row let in here could
    // overwrite the contract's entry.
    if (i.market == core::MarketType::Spot) continue;
    out.insert_or_assign(i.symbol, CatalogueEntry{i.market, i.settle});
  }
  return out;
}

}  // namespace kavro::connectors::bitget
