#include "kavro/core/enums.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kavro::core {
namespace {

template <typename E>
class CodedEnumTest : public ::testing::Test {};

using AllEnums =
    ::testing::Types<MarketType, AssetClass, Direction, PositionSide, PositionMode, Side, OrderType, OrderStatus,
                     DataQuality, EntryKind, SourceKind, TradeStatus, Outcome, ReconstructionMethod, LedgerKind,
                     LevelSource, LevelKind, Timeframe, SyncStatus, LegRole, TradingSession, ProviderId, AccountKind,
                     ConnectionMethod>;
TYPED_TEST_SUITE(CodedEnumTest, AllEnums);

TYPED_TEST(CodedEnumTest, EveryValueRoundTripsThroughItsCode) {
  using E = TypeParam;
  std::set<std::string_view> seen;
  for (const E value : all_values<E>()) {
    const std::string_view code = as_str(value);
    EXPECT_TRUE(seen.insert(code).second) << code;
    EXPECT_EQ(find_code<E>(code), value) << code;
    if constexpr (KindNamedEnum<E>) {
      const auto parsed = from_str<E>(code);
      ASSERT_TRUE(parsed.has_value()) << code;
      EXPECT_EQ(*parsed, value);
    }
  }
}

TYPED_TEST(CodedEnumTest, NearMissesOfEveryCodeAreRefused) {
  using E = TypeParam;
  for (const E value : all_values<E>()) {
    const std::string code(as_str(value));
    std::string upper = code;
    for (char& c : upper) {
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (const std::string& miss : {" " + code, code + " ", code + "\n", upper, code.substr(0, code.size() - 1),
                                    std::to_string(static_cast<int>(value))}) {
      EXPECT_FALSE(find_code<E>(miss).has_value()) << '"' << miss << '"';
      if constexpr (KindNamedEnum<E>) {
        const auto parsed = from_str<E>(miss);
        ASSERT_FALSE(parsed.has_value()) << miss;
        EXPECT_EQ(parsed.error(), CoreError::unknown_value(kind_name<E>(), miss));
      }
    }
  }
}

struct Refusal {
  std::string text;
  std::string display;
};

template <KindNamedEnum E>
std::string refusal_of(std::string_view text) {
  const auto parsed = from_str<E>(text);
  return parsed.has_value() ? std::string("accepted as ") + std::string(as_str(*parsed)) : parsed.error().display();
}

TEST(EnumCodes, RefusalsCarryTheKindAndTheTextUnchanged) {
  EXPECT_EQ(refusal_of<OrderType>("Limit"), "unknown OrderType value 'Limit'");
  EXPECT_EQ(refusal_of<MarketType>(""), "unknown MarketType value ''");
  EXPECT_EQ(refusal_of<MarketType>(" spot"), "unknown MarketType value ' spot'");
  EXPECT_EQ(refusal_of<MarketType>("SPOT"), "unknown MarketType value 'SPOT'");
  EXPECT_EQ(refusal_of<MarketType>("0"), "unknown MarketType value '0'");
  EXPECT_EQ(refusal_of<OrderStatus>("cancelled"), "unknown OrderStatus value 'cancelled'");
  EXPECT_EQ(refusal_of<OrderStatus>("partially filled"), "unknown OrderStatus value 'partially filled'");
  EXPECT_EQ(refusal_of<LevelKind>("other"), "unknown LevelKind value 'other'");
  EXPECT_EQ(refusal_of<ProviderId>("interactive"), "unknown ProviderId value 'interactive'");
  EXPECT_EQ(refusal_of<SyncStatus>("ok "), "unknown SyncStatus value 'ok '");
  EXPECT_EQ(refusal_of<ConnectionMethod>("api_key\n"), "unknown ConnectionMethod value 'api_key\n'");
}

TEST(EnumCodes, SharedCodesMeanTheValueOfTheirOwnEnumeration) {
  EXPECT_EQ(from_str<OrderStatus>("canceled"), OrderStatus::Canceled);
  EXPECT_EQ(from_str<OrderStatus>("partially_filled"), OrderStatus::PartiallyFilled);
  EXPECT_EQ(from_str<OrderType>("take_profit"), OrderType::TakeProfit);
  EXPECT_EQ(from_str<LevelKind>("take_profit"), LevelKind::TakeProfit);
  EXPECT_EQ(from_str<MarketType>("other"), MarketType::Other);
  EXPECT_EQ(from_str<ProviderId>("interactive_brokers"), ProviderId::InteractiveBrokers);
  EXPECT_EQ(from_str<ReconstructionMethod>("imported_round_trip"), ReconstructionMethod::ImportedRoundTrip);
  EXPECT_EQ(from_str<SourceKind>("demo"), SourceKind::Demo);
  EXPECT_EQ(from_str<AccountKind>("demo"), AccountKind::Demo);
  EXPECT_EQ(from_str<DataQuality>("partial"), DataQuality::Partial);
  EXPECT_EQ(from_str<SyncStatus>("partial"), SyncStatus::Partial);
}

TEST(EnumCodes, KindNamesAndDeclarationOrder) {
  EXPECT_EQ(kind_name<kavro::core::SyncStatus>(), "SyncStatus");
  EXPECT_EQ(kind_name<ReconstructionMethod>(), "ReconstructionMethod");
  EXPECT_FALSE(KindNamedEnum<Timeframe>);
  EXPECT_EQ(as_str(all_values<MarketType>().front()), "spot");
  EXPECT_EQ(as_str(all_values<MarketType>().back()), "other");
  EXPECT_EQ(as_str(all_values<LedgerKind>()[13]), "challenge_refund");
  EXPECT_EQ(as_str(all_values<ProviderId>().back()), "reference_data");
  EXPECT_EQ(as_str(all_values<TradingSession>()[3]), "london_new_york");
}

TEST(EnumCodes, TimeframeLengths) {
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"1m", 60'000},         {"3m", 180'000},        {"5m", 300'000},       {"15m", 900'000},
      {"30m", 1'800'000},     {"1h", 3'600'000},      {"2h", 7'200'000},     {"4h", 14'400'000},
      {"6h", 21'600'000},     {"12h", 43'200'000},    {"1d", 86'400'000},    {"1w", 604'800'000}};
  ASSERT_EQ(std::size(cases), all_values<Timeframe>().size());
  for (const auto& [code, length] : cases) {
    const auto tf = find_code<Timeframe>(code);
    ASSERT_TRUE(tf.has_value()) << code;
    EXPECT_EQ(timeframe_length_ms(*tf), length) << code;
  }
}

TEST(EnumCodes, FormattedAsTheirCodes) {
  EXPECT_EQ(fmt::format("{}|{}|{}|{}", ProviderId::Metatrader5, MarketType::Perpetual, ConnectionMethod::LocalBridge,
                        Timeframe::H12),
            "metatrader5|perpetual|local_bridge|12h");
  EXPECT_EQ(fmt::format("[{:>5}]", Timeframe::D1), "[   1d]");
}

}  // namespace
}  // namespace kavro::core
