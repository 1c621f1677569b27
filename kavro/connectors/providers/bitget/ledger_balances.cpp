// Classic bills, balances, the all-account value and open positions.
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::bitget {

using core::Decimal;
using core::LedgerKind;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Reports a sum out of range as an error that names the field, so a total is not silently wrong.
std::expected<Decimal, ConnectorError> add(const Decimal& a, const Decimal& b, std::string_view key) {
  if (auto s = a.checked_add(b)) return *s;
  return std::unexpected(ConnectorError::unexpected_response("campo '" + std::string(key) + "': somma fuori intervallo"));
}

// Shared by the amount row and the fee row of a bill, so both carry the same source and the raw
// item they came from.
db::LedgerEntry ledger_row(std::string external_id, std::string stream, LedgerKind kind, std::string asset,
                           Decimal amount, std::int64_t time, std::optional<db::InstrumentKey> instrument,
                           std::optional<std::string> description, const Value& item) {
  db::LedgerEntry e;
  e.external_id = std::move(external_id);
  e.stream = std::move(stream);
  e.kind = kind;
  e.asset = std::move(asset);
  e.amount = amount;
  e.time = time;
  e.instrument = std::move(instrument);
  e.description = std::move(description);
  e.source = core::SourceKind::Api;
  e.raw = item;
  return e;
}

// Zero counts as up, but the bill parsers drop zero amounts before a row is written.
LedgerKind by_sign(const Decimal& amount, LedgerKind up, LedgerKind down) { return amount.is_negative() ? down : up; }

}  // namespace

// Splits one bill into at most two ledger rows, the movement itself and its fee. The group decides
// the kind first; the business type is consulted inside the financial group and for groups not
// named here.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_bitget_spot_bill(const Value& item) {
  std::vector<db::LedgerEntry> out;
  const std::string group = ascii_lower(json_field_text(item, "groupType").value_or(""));
  const std::string business = ascii_upper(json_field_text(item, "businessType").value_or(""));
  // Trades reach the journal as fills, so booking their bills as well would count them twice;
  // locks don't change what is owned. The test comes before the required fields, so a skipped bill
  // can't fail for lacking one.
  if (group == "transaction" || business.ends_with("_LOCK")) return out;
  KAVRO_TRY(auto bill_id, json_field_text_req(item, "billId"));
  KAVRO_TRY(auto amount, json_field_decimal(item, "size"));
  KAVRO_TRY(auto coin, json_field_text_req(item, "coin"));
  KAVRO_TRY(auto time, bitget_time(item, "cTime"));
  LedgerKind kind = LedgerKind::Other;
  const bool interest = contains(business, "INTEREST");
  if (group == "c2c" || group == "convert" || group == "pre_c2c") {
    kind = LedgerKind::Conversion;
  } else if (group == "deposit" || group == "withdraw" || group == "fait") {
    // The sign of the amount gives the direction: +50 is a deposit, -50 a withdrawal. Transfers
    // below work the same way.
    kind = by_sign(amount, LedgerKind::Deposit, LedgerKind::Withdrawal);
  } else if (group == "transfer" || group == "strategy") {
    kind = by_sign(amount, LedgerKind::TransferIn, LedgerKind::TransferOut);
  } else if (group == "financial") {
    // Interest is recognised before the sign is looked at, so interest earned inside a savings
    // product isn't booked as a transfer.
    kind = interest ? LedgerKind::Interest : by_sign(amount, LedgerKind::TransferIn, LedgerKind::TransferOut);
  } else if (contains(business, "REBATE") || contains(business, "REWARD")) {
    kind = LedgerKind::Rebate;
  } else if (interest) {
    kind = LedgerKind::Interest;
  }
  std::string description = "Bitget spot " + group + "/" + business;
  KAVRO_TRY(auto fee, json_field_decimal_nonzero(item, "fees"));
  // A bill with no movement but with a fee still yields its fee row, and one with neither yields
  // an empty list.
  if (!amount.is_zero()) {
    out.push_back(ledger_row(bill_id, "spot", kind, coin, amount, time, std::nullopt, description, item));
  }
  if (fee) {
    // The suffix keeps the two rows apart: bill 123 gives ids "123" and "123:fee". Whichever sign
    // the fee is reported with, 0.1 or -0.1, it is booked as -0.1.
    out.push_back(ledger_row(bill_id + ":fee", "spot", LedgerKind::Fee, coin, -fee->abs(), time, std::nullopt,
                             description + " (commissione)", item));
  }
  return out;
}

// Works like the spot version, but has no group to go by: the lower-cased business type alone
// decides what is skipped and which kind the rest gets.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_bitget_futures_bill(
    const Value& item, std::string_view product_type, const FuturesCatalogue& catalogue) {
  std::vector<db::LedgerEntry> out;
  const std::string business = ascii_lower(json_field_text(item, "businessType").value_or(""));
  // Business types of opening, closing and forced trades, matched by their start. Their effect
  // comes in through the fills, so they are left out here. "buy" and "sell" have no underscore and
  // so match the bare words too.
  for (std::string_view prefix : {"open_", "close_", "burst_", "force_", "offset_", "delivery_", "reduce_",
                                  "dte_sys_adl", "buy", "sell"}) {
    if (business.starts_with(prefix)) return out;
  }
  // One-way trades are recognised by their ending, and margin moves stay within the same account,
  // so neither gives a row.
  if (business.ends_with("_single") || contains(business, "margin")) return out;
  KAVRO_TRY(auto bill_id, json_field_text_req(item, "billId"));
  KAVRO_TRY(auto amount, json_field_decimal(item, "amount"));
  KAVRO_TRY(auto raw_coin, json_field_text_req(item, "coin"));
  const std::string coin = ascii_upper(raw_coin);
  KAVRO_TRY(auto time, bitget_time(item, "cTime"));
  std::optional<db::InstrumentKey> instrument;
  // The symbol is optional, as a transfer belongs to no contract. One that the catalogue doesn't
  // know is taken as perpetual instead of failing the bill.
  if (auto symbol = json_field_text(item, "symbol")) {
    std::string upper = ascii_upper(*symbol);
    auto it = catalogue.find(upper);
    // The lookup has to be finished before this move, which empties upper.
    instrument = db::InstrumentKey{std::move(upper), it == catalogue.end() ? core::MarketType::Perpetual
                                                                           : it->second.market};
  }
  LedgerKind kind = LedgerKind::Other;
  // Funding is matched by its exact name and first, ahead of the looser tests on parts of the
  // name.
  if (business == "contract_settle_fee") {
    kind = LedgerKind::Funding;
  } else if (contains(business, "trans")) {
    kind = by_sign(amount, LedgerKind::TransferIn, LedgerKind::TransferOut);
  } else if (contains(business, "rebate") || contains(business, "bonus") || contains(business, "reward")) {
    kind = LedgerKind::Rebate;
  } else if (contains(business, "interest")) {
    kind = LedgerKind::Interest;
  }
  const std::string stream = ascii_lower(product_type);
  std::string description = "Bitget futures " + business;
  KAVRO_TRY(auto fee, json_field_decimal_nonzero(item, "fee"));
  if (!amount.is_zero()) {
    out.push_back(ledger_row(bill_id, stream, kind, coin, amount, time, instrument, description, item));
  }
  if (fee) {
    out.push_back(ledger_row(bill_id + ":fee", stream, LedgerKind::Fee, coin, -fee->abs(), time, instrument,
                             description + " (commissione)", item));
  }
  return out;
}

// The total is computed, not read: available 1, frozen 0.2 and locked 0.3 give 0.5 held and a
// total of 1.5. Missing amounts count as zero.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_bitget_spot_assets(const Value& data,
                                                                                        std::int64_t snapshot_time) {
  std::vector<db::BalanceSnapshot> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  for (const Value& row : *rows) {
    KAVRO_TRY(auto available, json_field_decimal_opt(row, "available"));
    KAVRO_TRY(auto frozen, json_field_decimal_opt(row, "frozen"));
    KAVRO_TRY(auto locked, json_field_decimal_opt(row, "locked"));
    const Decimal a = available.value_or(Decimal{});
    KAVRO_TRY(auto held, add(frozen.value_or(Decimal{}), locked.value_or(Decimal{}), "locked"));
    KAVRO_TRY(auto total, add(a, held, "available"));
    // Coins with nothing in them are dropped before the coin name is required.
    if (total.is_zero()) continue;
    db::BalanceSnapshot b;
    KAVRO_TRY(b.asset, json_field_text_req(row, "coin"));
    b.wallet = "spot";
    b.time = snapshot_time;
    b.total = total;
    b.available = a;
    b.locked = held;
    b.source = core::SourceKind::Api;
    out.push_back(std::move(b));
  }
  return out;
}

// Here the total is Bitget's accountEquity as reported, not available plus locked, and those two
// are passed on as they come, absent included. Rows with no equity or zero equity are skipped.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_bitget_futures_accounts(
    const Value& data, std::string_view product_type, std::int64_t snapshot_time) {
  std::vector<db::BalanceSnapshot> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  for (const Value& row : *rows) {
    KAVRO_TRY(auto equity, json_field_decimal_opt(row, "accountEquity"));
    if (!equity || equity->is_zero()) continue;
    KAVRO_TRY(auto coin, json_field_text_req(row, "marginCoin"));
    db::BalanceSnapshot b;
    KAVRO_TRY(b.available, json_field_decimal_opt(row, "available"));
    KAVRO_TRY(b.locked, json_field_decimal_opt(row, "locked"));
    b.wallet = ascii_lower(product_type);
    b.asset = ascii_upper(coin);
    b.time = snapshot_time;
    b.total = *equity;
    b.source = core::SourceKind::Api;
    out.push_back(std::move(b));
  }
  return out;
}

// Adds the USDT value of the account rows into one equity figure: 100.5 and 50 give 150.5. An
// empty or non-array reply gives no snapshot, so it can't be mistaken for an equity of zero.
std::expected<std::optional<db::EquitySnapshot>, ConnectorError> parse_bitget_usdt_balance(
    const Value& data, std::int64_t snapshot_time) {
  const auto* rows = data.as_array();
  if (rows == nullptr || rows->empty()) return std::optional<db::EquitySnapshot>{};
  Decimal sum;
  for (const Value& row : *rows) {
    KAVRO_TRY(auto v, json_field_decimal_opt(row, "usdtBalance"));
    // A row without usdtBalance adds nothing, while an unreadable one fails the whole snapshot,
    // since a partial sum would look complete.
    if (v) {
      KAVRO_TRY(sum, add(sum, *v, "usdtBalance"));
    }
  }
  db::EquitySnapshot e;
  e.time = snapshot_time;
  e.currency = "USDT";
  e.equity = sum;
  e.source = core::SourceKind::Api;
  e.quality = core::DataQuality::Complete;
  return std::optional<db::EquitySnapshot>(std::move(e));
}

// Reads classic and unified positions with one loop; the form just selects the five field names
// that differ. One unreadable row fails the whole list, so a caller never gets a shortened set of
// positions as if it were full.
std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_bitget_positions(
    std::span<const Value> items, const FuturesCatalogue& catalogue, PositionForm form, std::int64_t snapshot_time) {
  const bool unified = form == PositionForm::Unified;
  const std::string_view side_key = unified ? "posSide" : "holdSide";
  const std::string_view avg_key = unified ? "avgPrice" : "openPriceAvg";
  const std::string_view upnl_key = unified ? "unrealisedPnl" : "unrealizedPL";
  const std::string_view margin_key = unified ? "positionBalance" : "marginSize";
  const std::string_view time_key = unified ? "createdTime" : "cTime";
  std::vector<db::OpenPosition> out;
  for (const Value& item : items) {
    KAVRO_TRY(auto raw_symbol, json_field_text_req(item, "symbol"));
    std::string symbol = ascii_upper(raw_symbol);
    auto it = catalogue.find(symbol);
    // Held as a value, with a default entry for an unknown symbol, so the position is kept even
    // without catalogue data.
    const CatalogueEntry entry = it == catalogue.end() ? CatalogueEntry{} : it->second;
    KAVRO_TRY(auto total, json_field_decimal(item, "total"));
    // A size of zero is no open position. The symbol and total must still be readable for the row
    // to be skipped.
    if (total.is_zero()) continue;
    db::OpenPosition p;
    // Any value other than the exact text "short", a missing one included, is taken as long.
    p.direction = json_field_text(item, side_key) == std::optional<std::string>("short") ? core::Direction::Short
                                                                                        : core::Direction::Long;
    KAVRO_TRY(p.entry_price, json_field_decimal_opt(item, avg_key));
    KAVRO_TRY(p.mark_price, json_field_decimal_opt(item, "markPrice"));
    KAVRO_TRY(p.unrealized_pnl, json_field_decimal_opt(item, upnl_key));
    // The row's own margin coin comes first and the catalogue's settlement coin is the fallback,
    // the reverse of the order used for futures fills.
    if (auto margin_coin = json_field_text(item, "marginCoin")) {
      p.pnl_asset = ascii_upper(*margin_coin);
    } else {
      p.pnl_asset = entry.settle;
    }
    KAVRO_TRY(p.leverage, json_field_decimal_opt(item, "leverage"));
    KAVRO_TRY(p.margin, json_field_decimal_opt(item, margin_key));
    KAVRO_TRY(auto liq, json_field_decimal_opt(item, "liquidationPrice"));
    // Zero or a negative price means there is no liquidation level, so the field stays empty.
    if (liq && liq->is_positive()) p.liquidation_price = liq;
    KAVRO_TRY(p.sl, json_field_decimal_nonzero(item, "stopLoss"));
    KAVRO_TRY(p.tp, json_field_decimal_nonzero(item, "takeProfit"));
    p.opened_at = bitget_time_opt(item, time_key);
    p.instrument = db::InstrumentKey{std::move(symbol), entry.market};
    // The quantity is stored without a sign, because the direction above already carries it.
    p.qty = total.abs();
    p.updated_at = snapshot_time;
    p.source = core::SourceKind::Api;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kavro::connectors::bitget
