// Builders for reconstruction tests and benchmarks: short ways to write
// executions, ledger rows and a whole input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/reconstruct/reconstruct.hpp"

namespace kavro::engine::testing {

using core::Side;

// Parses a decimal literal and aborts the process when the text does not parse, so a typing
// mistake in a test stops at once instead of becoming a wrong figure.
inline Decimal D(std::string_view text) {
  auto d = Decimal::parse(text);
  if (!d) std::abort();
  return *d;
}
inline std::optional<Decimal> OD(std::string_view text) { return D(text); }

inline const core::Uuid kAccountId = core::Uuid::from_u64_pair(0x1111222233334444ULL, 0x5555666677778888ULL);
inline const core::Uuid kOtherAccountId = core::Uuid::from_u64_pair(9, 9);

// Account, instrument id, symbol and market match the ones Fixture sets up, so the row counts as
// the fixture's own. The external id follows the id: 7 gives "x7". Fee, entry kind and position id
// are left for the test to set.
inline Execution exec(std::int64_t id, Side side, std::string_view qty, std::string_view price, std::int64_t time) {
  Execution e;
  e.id = id;
  e.account_id = kAccountId;
  e.instrument_id = 10;
  e.external_id = "x" + std::to_string(id);
  e.stream = "fills";
  e.symbol = "BTCUSDT";
  e.market = core::MarketType::Perpetual;
  e.side = side;
  e.position_side = core::PositionSide::Both;
  e.qty = D(qty);
  e.price = D(price);
  e.time = time;
  e.quality = core::DataQuality::Complete;
  return e;
}
inline Execution buy(std::int64_t id, std::string_view qty, std::string_view price, std::int64_t time) {
  return exec(id, Side::Buy, qty, price, time);
}
inline Execution sell(std::int64_t id, std::string_view qty, std::string_view price, std::int64_t time) {
  return exec(id, Side::Sell, qty, price, time);
}

// The amount keeps its ledger sign: -5 is money leaving the account, which attribution turns into
// a cost of 5. No link to a fill or a position is set here, so a test of linked rows adds it.
inline LedgerEntry ledger(std::int64_t id, core::LedgerKind kind, std::string_view amount, std::int64_t time,
                          std::string_view asset = "USDT") {
  LedgerEntry l;
  l.id = id;
  l.account_id = kAccountId;
  l.external_id = "l" + std::to_string(id);
  l.kind = kind;
  l.asset = std::string(asset);
  l.amount = D(amount);
  l.time = time;
  l.instrument_id = 10;
  l.symbol = "BTCUSDT";
  return l;
}

// One account and one instrument with their data; input() borrows from it.
struct Fixture {
  Account account;
  Instrument instrument;
  FxConverter fx;
  std::vector<Execution> executions;
  std::vector<LedgerEntry> ledger_entries;
  std::vector<LevelEvent> level_events;
  std::vector<OrderLevel> order_levels;
  BreakevenRule breakeven;

  Fixture() {
    account.id = kAccountId;
    account.name = "test";
    account.provider = core::ProviderId::Binance;
    account.base_currency = "USD";
    instrument.id = 10;
    instrument.provider = core::ProviderId::Binance;
    instrument.symbol = "BTCUSDT";
    instrument.market = core::MarketType::Perpetual;
    instrument.asset_class = core::AssetClass::Crypto;
    instrument.base = "BTC";
    instrument.quote = "USDT";
    instrument.settle = "USDT";
    instrument.contract_size = Decimal::from_i64(1);
  }

  // Clearing the settle currency makes the quote the P&L currency. Call it after the executions
  // are added, since it changes just the ones already in the vector.
  void spot() {
    instrument.market = core::MarketType::Spot;
    instrument.settle.reset();
    for (auto& e : executions) e.market = core::MarketType::Spot;
  }

  // The spans and pointers refer to this fixture, so it must outlive the returned input, and
  // adding rows afterwards can leave the spans dangling. Tolerances keep their defaults and
  // set_aside stays empty.
  [[nodiscard]] ReconstructionInput input() const {
    ReconstructionInput in;
    in.executions = executions;
    in.ledger_entries = ledger_entries;
    in.level_events = level_events;
    in.order_levels = order_levels;
    in.fx = &fx;
    in.account = &account;
    in.instrument = &instrument;
    in.breakeven = breakeven;
    return in;
  }

  [[nodiscard]] ReconstructionOutput run() const { return reconstruct_trades(input()); }
};

}  // namespace kavro::engine::testing
