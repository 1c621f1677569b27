// OKX instrument types, the instrument list and the candle bar texts.
#include <array>

#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

using core::MarketType;

// The match is exact and case-sensitive; any type not listed becomes Other and raises no error.
core::MarketType okx_market_type(std::string_view inst_type) {
  if (inst_type == "SPOT") return MarketType::Spot;
  if (inst_type == "MARGIN") return MarketType::Margin;
  if (inst_type == "SWAP") return MarketType::Perpetual;
  if (inst_type == "FUTURES") return MarketType::Futures;
  if (inst_type == "OPTION") return MarketType::Options;
  return MarketType::Other;
}

// Gives the lower-case name that fills use as their stream; an unlisted type falls back to
// "trading".
std::string_view okx_inst_type_label(std::string_view inst_type) {
  if (inst_type == "SPOT") return "spot";
  if (inst_type == "MARGIN") return "margin";
  if (inst_type == "SWAP") return "swap";
  if (inst_type == "FUTURES") return "futures";
  if (inst_type == "OPTION") return "option";
  return "trading";
}

// The enum value is the index, so the order of the texts must follow the order of core::Timeframe;
// a value of 12 or more makes at() throw. The utc endings ask OKX for bars that open on UTC time,
// since its plain long bars follow Hong Kong time.
std::string_view okx_bar(core::Timeframe timeframe) {
  static constexpr std::array<std::string_view, 12> kBars{"1m", "3m", "5m",    "15m",    "30m",   "1H",
                                                          "2H", "4H", "6Hutc", "12Hutc", "1Dutc", "1Wutc"};
  return kBars.at(static_cast<std::size_t>(timeframe));
}

// BTC-USDT-SWAP gives base BTC and quote USDT, and whatever follows the second dash is dropped.
// Without a dash the whole id is the base and the quote stays empty.
InstIdParts split_okx_inst_id(std::string_view inst_id) {
  InstIdParts parts;
  const std::size_t first = inst_id.find('-');
  if (first == std::string_view::npos) {
    parts.base = std::string(inst_id);
    return parts;
  }
  parts.base = std::string(inst_id.substr(0, first));
  const std::string_view rest = inst_id.substr(first + 1);
  // With no second dash find gives npos, and substr then takes all of the rest, as in BTC-USDT.
  parts.quote = std::string(rest.substr(0, rest.find('-')));
  return parts;
}

namespace {

// Normalised first so that trailing zeros do not count: 0.10 has one decimal place, not two.
std::uint32_t decimal_places(const core::Decimal& d) { return d.normalize().scale(); }

}  // namespace

// An error in a field fails the whole list, while a contract size too large for the decimal drops
// just its own row.
std::expected<std::vector<core::Instrument>, ConnectorError> okx_instruments_to_records(
    const Rows& rows, std::string_view requested_type) {
  std::vector<core::Instrument> out;
  out.reserve(rows.size());
  for (const Value& row : rows) {
    KAVRO_TRY(auto inst_id, json_field_text_req(row, "instId"));
    // A row without its own instType takes the type the list was asked for.
    const std::string inst_type = json_field_text(row, "instType").value_or(std::string(requested_type));
    const MarketType market = okx_market_type(inst_type);
    KAVRO_TRY(auto tick, detail::positive_decimal(row, "tickSz"));
    // The first of uly, instFamily and instId that can be read supplies the pair. Its two halves
    // serve only where baseCcy or quoteCcy is missing, so the explicit fields win.
    std::string underlying = json_field_text(row, "uly")
                                 .or_else([&] { return json_field_text(row, "instFamily"); })
                                 .value_or(inst_id);
    InstIdParts parts = split_okx_inst_id(underlying);
    std::optional<std::string> base = json_field_text(row, "baseCcy");
    if (!base) base = parts.base;
    std::optional<std::string> quote = json_field_text(row, "quoteCcy");
    if (!quote) quote = parts.quote;
    // Spot and margin keep a size of 1. For contracts it is ctVal times ctMult, a missing factor
    // counting as 1: 0.01 times 1 gives 0.01.
    core::Decimal contract_size = core::Decimal::from_i64(1);
    bool fits = true;
    if (market == MarketType::Perpetual || market == MarketType::Futures || market == MarketType::Options) {
      KAVRO_TRY(auto ct_val, detail::positive_decimal(row, "ctVal"));
      KAVRO_TRY(auto ct_mult, detail::positive_decimal(row, "ctMult"));
      auto product = core::Decimal::checked_mul(ct_val.value_or(core::Decimal::from_i64(1)),
                                                ct_mult.value_or(core::Decimal::from_i64(1)));
      if (product) {
        contract_size = product->normalize();
      } else {
        // Only noted here, as the checked product has no value; the row is dropped further down,
        // after lotSz has been read, so a bad lotSz still fails the list.
        fits = false;
      }
    }
    // The id is the name of last resort. With a quote known, a BTC-USDT swap shows as BTC/USDT
    // Perpetual, while spot, margin and options get no ending.
    std::string display = inst_id;
    if (quote) {
      display = fmt::format("{}/{}{}", base.value_or(""), *quote,
                            market == MarketType::Perpetual ? " Perpetual"
                            : market == MarketType::Futures ? " Futures"
                                                            : "");
    }
    auto settle = json_field_text(row, "settleCcy");
    const bool inverse = json_field_text(row, "ctType") == std::optional<std::string>("inverse");
    KAVRO_TRY(auto lot, detail::positive_decimal(row, "lotSz"));
    std::optional<std::int64_t> expiry;
    if (market == MarketType::Futures) expiry = json_field_epoch_ms(row, "expTime");
    auto state = json_field_text(row, "state");
    std::string description = "OKX " + inst_type;
    if (state) description += " (" + *state + ")";
    if (!fits) continue;  // a size beyond the decimal's range: leave the instrument unknown
    core::Instrument inst;
    inst.symbol = std::move(inst_id);
    inst.market = market;
    inst.asset_class = core::AssetClass::Crypto;
    inst.base = std::move(base);
    inst.quote = std::move(quote);
    inst.settle = std::move(settle);
    inst.contract_size = contract_size;
    inst.inverse = inverse;
    if (tick) {
      inst.tick_size = tick->normalize();
      // The price decimals follow from the tick size, so a tick of 0.10 gives a tick size of 0.1
      // and one decimal; without a tick neither is set.
      inst.price_decimals = decimal_places(*tick);
    }
    if (lot) inst.qty_step = lot->normalize();
    inst.expiry = expiry;
    inst.display = std::move(display);
    inst.description = std::move(description);
    out.push_back(std::move(inst));
  }
  return out;
}

}  // namespace kavro::connectors::okx
