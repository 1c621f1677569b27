#include "kavro/engine/risk/exposure.hpp"

#include <gtest/gtest.h>

#include "kavro/engine/reconstruct/levels.hpp"

namespace kavro::engine {
namespace {

// Dereferences the parse result unchecked, so pass only literals that are valid decimals.
core::Decimal dec(std::string_view t) { return *core::Decimal::parse(t); }

// Prices given as nullopt stay unset, which is what triggers the fallback from mark to entry
// price. The account id is left at its default.
db::StoredOpenPosition position(std::string symbol, core::Direction dir, std::string_view qty,
                                std::optional<std::string_view> mark, std::optional<std::string_view> entry) {
  db::StoredOpenPosition p;
  p.position.instrument.symbol = std::move(symbol);
  p.position.direction = dir;
  p.position.qty = dec(qty);
  if (mark) p.position.mark_price = dec(*mark);
  if (entry) p.position.entry_price = dec(*entry);
  return p;
}

core::Instrument instrument(std::string symbol, std::optional<std::string> quote, std::string_view contract,
                            bool inverse, std::optional<std::string> base = std::nullopt) {
  auto i = core::Instrument::make(std::move(symbol), core::MarketType::Perpetual, core::AssetClass::Crypto);
  i.quote = std::move(quote);
  i.contract_size = dec(contract);
  i.inverse = inverse;
  i.base = std::move(base);
  return i;
}

TEST(Exposure, PricesReasonsNotesAndGroups) {
  const FxConverter fx;  // only the reference currency itself converts
  // One instrument covers three rules: the padded lower-case quote must be cleaned, the size of
  // zero must count as 1, and the base must come out as "BTC".
  const auto btc = instrument("BTCUSDT", " usd ", "0", false, "btc");
  const auto inv = instrument("BTCUSD", "USD", "100", true);
  const auto eur = instrument("EURGBP", "GBP", "1", false);
  const auto noquote = instrument("XYZ", std::nullopt, "1", false);
  std::vector<db::StoredOpenPosition> ps{
      position("BTCUSDT", core::Direction::Short, "-2", "50000", "40000"),  // mark price, qty magnitude
      position("BTCUSDT", core::Direction::Short, "1", std::nullopt, "40000"),  // entry price
      position("BTCUSDT", core::Direction::Short, "1", std::nullopt, "30000"),  // entry price again
      position("BTCUSD", core::Direction::Short, "3", std::nullopt, std::nullopt),  // inverse, no price
      position("BTCUSDT", core::Direction::Short, "1", std::nullopt, std::nullopt),  // linear, no price
      position("UNKNOWN", core::Direction::Long, "1", "1", std::nullopt),
      position("XYZ", core::Direction::Long, "1", "1", std::nullopt),
      position("EURGBP", core::Direction::Long, "1", "1", std::nullopt),
  };
  // The inputs point into ps and at the instruments, so ps must not grow after this line. The
  // first four can be valued, the last four each fail for a different reason.
  std::vector<PositionValuationInput> in{{&ps[0], &btc}, {&ps[1], &btc}, {&ps[2], &btc},  {&ps[3], &inv},
                                         {&ps[4], &btc}, {&ps[5], nullptr}, {&ps[6], &noquote}, {&ps[7], &eur}};
  const Exposure x = *value_open_positions(in, fx, " usd ", 1'765'000'000'000);
  EXPECT_EQ(x.currency, "USD");
  ASSERT_EQ(x.positions.size(), 4u);
  // 2 × 1 × 50000: the mark price wins over the entry price of 40000, and the stored quantity of
  // -2 counts by its magnitude.
  EXPECT_EQ(x.positions[0].notional.to_string(), "100000");  // contract size 0 counts as 1
  EXPECT_EQ(x.positions[0].quality, core::DataQuality::Complete);
  EXPECT_EQ(x.positions[1].quality, core::DataQuality::Estimated);
  EXPECT_EQ(x.positions[3].notional.to_string(), "300");
  EXPECT_EQ(x.positions[0].asset, "BTC");
  EXPECT_EQ(x.positions[3].asset, "BTCUSD");  // no base asset: the symbol
  EXPECT_EQ(x.long_total.to_string(), "0");
  // 100000 + 40000 + 30000 + 300. The inverse position adds its 300 although it has no price.
  EXPECT_EQ(x.short_total.to_string(), "170300");
  EXPECT_EQ(x.net.to_string(), "-170300");
  EXPECT_EQ(x.gross.to_string(), "170300");
  // Missing entries keep the input order, so index 0 is the linear position without a price.
  ASSERT_EQ(x.missing.size(), 4u);
  EXPECT_EQ(x.missing[0].reason_it, "Prezzo corrente non disponibile");
  EXPECT_EQ(x.missing[1].reason_it, "Specifiche dello strumento non disponibili");
  EXPECT_EQ(x.missing[2].reason_it, "Valuta di quotazione non nota");
  EXPECT_EQ(x.missing[3].reason_it, "Tasso di cambio GBP→USD non disponibile");
  // Two positions fell back to the entry price but share one note. The count of missing positions
  // comes last, as it is added after the loop.
  ASSERT_EQ(x.notes_it.size(), 2u);
  EXPECT_EQ(x.notes_it[0],
            "Alcune posizioni valutate con l'ultimo prezzo disponibile invece del mark price del provider");
  EXPECT_EQ(x.notes_it[1], "4 posizioni non valutate (vedi elenco)");
  // Positions are missing as well, yet the result is Estimated and not Partial: the weaker level
  // wins.
  EXPECT_EQ(x.quality, core::DataQuality::Estimated);
  ASSERT_EQ(x.by_asset.size(), 2u);
  EXPECT_EQ(x.by_asset[0].key, "BTC");
  EXPECT_EQ(x.by_asset[0].positions, 3u);
  // (100000 + 40000 + 30000) / 170300 × 100, rounded to 8 places. "BTC" comes before "BTCUSD"
  // because groups are sorted by key.
  EXPECT_EQ(x.by_asset[0].gross_share_pct->to_string(), "99.82384028");
  ASSERT_EQ(x.by_market.size(), 1u);
  EXPECT_EQ(x.by_market[0].key, "perpetual");
  EXPECT_EQ(x.by_market[0].gross_share_pct->to_string(), "100");

  // No positions is a valid input: it gives zero totals at full quality, not an error.
  const Exposure none = *value_open_positions({}, fx, "EUR", 0);
  EXPECT_EQ(none.gross.to_string(), "0");
  EXPECT_TRUE(none.notes_it.empty());
  EXPECT_EQ(none.quality, core::DataQuality::Complete);
}

// A MetaTrader statement without specifications leaves the contract size
// at a stand-in 1: such a position is not valued, while the same symbol with
// a size the statement showed is.
TEST(Exposure, StandInContractSizeIsNotValued) {
  const FxConverter fx;
  auto stand_in = instrument("GBPUSD", "USD", "1", false, "GBP");
  // The marker text sits inside a longer sentence, so it must be recognised as a part of the
  // description.
  stand_in.description = std::string("Specifiche non presenti nel report (") + std::string(kUnknownContractSizeText) + ")";
  // The copy differs only in size and description, so the second valuation shows that these two
  // decide the outcome.
  auto known = stand_in;
  known.contract_size = dec("100000");
  known.description = "Dimensione del contratto dal P&L del report";
  const std::vector<db::StoredOpenPosition> ps{position("GBPUSD", core::Direction::Long, "0.3", "1.265", std::nullopt)};
  // Valued with the size of 1 this position would show 0.3 × 1.265 = 0.3795 USD, a figure that
  // looks plausible but is far too small. The temporary vector lives until the call is done, and
  // the result does not refer to it.
  const Exposure unknown = *value_open_positions(std::vector<PositionValuationInput>{{&ps[0], &stand_in}}, fx, "USD", 0);
  EXPECT_TRUE(unknown.positions.empty());
  ASSERT_EQ(unknown.missing.size(), 1u);
  EXPECT_EQ(unknown.missing[0].symbol, "GBPUSD");
  EXPECT_EQ(unknown.missing[0].reason_it, "Dimensione del contratto non nota");
  EXPECT_TRUE(unknown.gross.is_zero());
  EXPECT_TRUE(unknown.by_asset.empty());
  // With nothing valued there is no estimated price either, so the missing position alone sets the
  // level.
  EXPECT_EQ(unknown.quality, core::DataQuality::Partial);
  const Exposure valued = *value_open_positions(std::vector<PositionValuationInput>{{&ps[0], &known}}, fx, "USD", 0);
  ASSERT_EQ(valued.positions.size(), 1u);
  // 0.3 × 100000 × 1.265 = 37950, compared as a number and not as text.
  EXPECT_EQ(valued.positions[0].notional, dec("37950"));
}

}  // namespace
}  // namespace kavro::engine
