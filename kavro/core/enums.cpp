#include "kavro/core/enums.hpp"

namespace kavro::core {
namespace {

// as_str indexes the table by the value's number, and from_str returns the
// first matching row: both hold only if each table lists every value once,
// in declaration order, with distinct codes.
template <CodedEnum E>
constexpr bool table_is_sound() {
  constexpr auto& entries = EnumTable<E>::entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (static_cast<std::size_t>(entries[i].value) != i || entries[i].code.empty()) {
      return false;
    }
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].code == entries[j].code) {
        return false;
      }
    }
  }
  return true;
}

template <CodedEnum... Es>
constexpr bool all_tables_sound() {
  return (table_is_sound<Es>() && ...);
}

static_assert(all_tables_sound<MarketType, AssetClass, Direction, PositionSide, PositionMode, Side, OrderType,
                               OrderStatus, DataQuality, EntryKind, SourceKind, TradeStatus, Outcome,
                               ReconstructionMethod, LedgerKind, LevelSource, LevelKind, Timeframe, SyncStatus,
                               LegRole, TradingSession, ProviderId, AccountKind, ConnectionMethod>());

}  // namespace
}  // namespace kavro::core
