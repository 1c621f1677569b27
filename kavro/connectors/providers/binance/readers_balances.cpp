// Futures positions, leverage and the balance readers.
#include <fmt/format.h>

#include "kavro/connectors/providers/binance/read_support.hpp"
#include "kavro/connectors/providers/binance/readers.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors::binance {

using namespace detail;

namespace {

Decimal zero() { return Decimal::from_i64(0); }

// Null stands for a reply that is no object, an absent key or a value that is no list; the callers
// treat all three as nothing to read. The pointer is into `reply`.
const core::json::Array* list_member(const Value& reply, std::string_view key) {
  const Value* v = reply.is_object() ? reply.find(key) : nullptr;
  return v == nullptr ? nullptr : v->as_array();
}

// Upper case makes two spellings of a code one entry in the asset sets.
std::expected<std::string, ConnectorError> asset_of(const Value& element) {
  KAVRO_TRY(auto a, req_text(element, "asset"));
  return ascii_upper(a);
}

// An amount whose none counts as 0.
std::expected<Decimal, ConnectorError> amount(const Value& element, std::string_view key) {
  KAVRO_TRY(auto d, opt_dec(element, key));
  return d.value_or(zero());
}

// A sum outside the decimal's range fails the page instead of yielding a wrong amount.
std::expected<Decimal, ConnectorError> sum(const Decimal& a, const Decimal& b) {
  auto s = Decimal::checked_add(a, b);
  if (!s) return std::unexpected(bad("importo fuori scala"));
  return *s;
}

// The result may be negative; only leaving the range is an error.
std::expected<Decimal, ConnectorError> diff(const Decimal& a, const Decimal& b) {
  auto s = Decimal::checked_sub(a, b);
  if (!s) return std::unexpected(bad("importo fuori scala"));
  return *s;
}

}  // namespace

// ---- positions and leverage ------------------------------------------------------

std::expected<std::vector<std::pair<std::string, db::OpenPosition>>, ConnectorError> binance_position_rows(
    const Value& reply, const FuturesSymbolMap& map, bool coinm, const LeverageMap& leverage,
    const TriggerLevels& levels) {
  KAVRO_TRY(const auto* rows, list_reply(reply));
  std::vector<std::pair<std::string, db::OpenPosition>> out;
  for (const auto& row : *rows) {
    KAVRO_TRY(auto amt, json_field_decimal(row, "positionAmt"));
    // Done before any other field is read, so a closed position with odd fields cannot fail the
    // page.
    if (amt.is_zero()) continue;
    db::OpenPosition p;
    KAVRO_TRY(p.instrument.symbol, req_text(row, "symbol"));
    // An absent side counts as "BOTH". The upper-case form serves the comparisons here and the
    // trigger lookup further down.
    const std::string side = ascii_upper(json_field_text(row, "positionSide").value_or("BOTH"));
    if (side == "SHORT") {
      p.direction = core::Direction::Short;
    } else if (side == "LONG") {
      p.direction = core::Direction::Long;
    } else {
      // Without a named side the sign decides: -0.5 becomes Short with a quantity of 0.5. A named
      // side wins over the sign.
      p.direction = amt.is_negative() ? core::Direction::Short : core::Direction::Long;
    }
    p.qty = amt.abs();
    const FuturesKind kind = futures_symbol_kind(map, p.instrument.symbol, coinm);
    p.instrument.market = kind.market;
    auto lev = leverage.find(p.instrument.symbol);
    KAVRO_TRY(auto row_lev, opt_dec(row, "leverage"));
    // The separately read leverage goes first. The row's own is still parsed above, so an error
    // there fails the page even when the map has the symbol.
    p.leverage = lev != leverage.end() ? std::optional<Decimal>(lev->second) : positive(row_lev);
    KAVRO_TRY(auto iso, opt_dec(row, "isolatedMargin"));
    KAVRO_TRY(auto init, opt_dec(row, "initialMargin"));
    // A zero isolated margin must not hide the initial one: 0 and 12.5 give 12.5. If neither is
    // positive, the margin stays empty.
    p.margin = positive(iso) ? positive(iso) : positive(init);
    const TriggerPair* exact = nullptr;
    const TriggerPair* both = nullptr;
    // The pointers refer into `levels`, which is const here, so the second lookup cannot
    // invalidate the first.
    if (auto it = levels.find({p.instrument.symbol, side}); it != levels.end()) exact = &it->second;
    if (auto it = levels.find({p.instrument.symbol, "BOTH"}); it != levels.end()) both = &it->second;
    // Stop and target fall back separately: with only a stop under "LONG" and only a target under
    // "BOTH", a long position gets both.
    p.sl = exact != nullptr && exact->sl ? exact->sl : (both != nullptr ? both->sl : std::nullopt);
    p.tp = exact != nullptr && exact->tp ? exact->tp : (both != nullptr ? both->tp : std::nullopt);
    p.pnl_asset = json_field_text(row, "marginAsset");
    KAVRO_TRY(auto entry, opt_dec(row, "entryPrice"));
    // A price of 0 means no price here, as with the mark and liquidation prices below.
    p.entry_price = positive(entry);
    KAVRO_TRY(auto mark, opt_dec(row, "markPrice"));
    p.mark_price = positive(mark);
    // Kept as read, without `positive`, since a loss is negative and 0 is a real result.
    KAVRO_TRY(p.unrealized_pnl, opt_dec(row, "unRealizedProfit"));
    KAVRO_TRY(auto liq, opt_dec(row, "liquidationPrice"));
    p.liquidation_price = positive(liq);
    // The time is optional: an unreadable one becomes 0 and does not fail the page.
    p.updated_at = json_field_epoch_ms(row, "updateTime").value_or(0);
    p.source = core::SourceKind::Api;
    // The stream view becomes an owned string, and `p` is moved last because its symbol is used up
    // to here.
    out.emplace_back(std::string(kind.stream), std::move(p));
  }
  return out;
}

std::expected<LeverageMap, ConnectorError> binance_leverage_rows(const Value& reply) {
  KAVRO_TRY(const auto* rows, list_reply(reply));
  LeverageMap out;
  for (const auto& row : *rows) {
    KAVRO_TRY(auto lev, opt_dec(row, "leverage"));
    // Checked before the symbol is required, so a row without leverage may lack a symbol too.
    if (!lev) continue;
    KAVRO_TRY(auto symbol, req_text(row, "symbol"));
    // When a symbol comes twice, the later row wins.
    out.insert_or_assign(std::move(symbol), *lev);
  }
  return out;
}

// ---- balances ----------------------------------------------------------------------

db::BalanceSnapshot balance_row(std::int64_t time, std::string_view wallet, std::string_view asset, Decimal total,
                                std::optional<Decimal> available, std::optional<Decimal> locked) {
  db::BalanceSnapshot b;
  b.time = time;
  b.wallet = std::string(wallet);
  b.asset = std::string(asset);
  b.total = total;
  b.available = available;
  b.locked = locked;
  b.source = core::SourceKind::Api;
  return b;
}

std::expected<BalanceRows, ConnectorError> binance_spot_balance_rows(const Value& reply, std::int64_t time) {
  BalanceRows out;
  const auto* rows = list_member(reply, "balances");
  // No list gives an empty result, not an error.
  if (rows == nullptr) return out;
  for (const auto& e : *rows) {
    KAVRO_TRY(auto asset, asset_of(e));
    KAVRO_TRY(auto free, amount(e, "free"));
    KAVRO_TRY(auto locked, amount(e, "locked"));
    KAVRO_TRY(auto total, sum(free, locked));
    // Free 0 and locked 0 leave no row and no asset; free 1.5 and locked 0.5 give a row with total
    // 2.
    if (total.is_zero()) continue;
    out.rows.push_back(balance_row(time, "spot", asset, total, free, locked));
    out.assets.insert(std::move(asset));
  }
  return out;
}

std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> binance_usdm_balance_rows(const Value& reply,
                                                                                         std::int64_t time) {
  std::vector<db::BalanceSnapshot> out;
  const auto* rows = list_member(reply, "assets");
  if (rows == nullptr) return out;
  for (const auto& e : *rows) {
    KAVRO_TRY(auto asset, asset_of(e));
    KAVRO_TRY(auto wallet, opt_dec(e, "walletBalance"));
    // An absent balance is skipped like a zero one, before the available amount is read. A
    // negative balance is kept.
    if (!wallet || wallet->is_zero()) continue;
    KAVRO_TRY(auto available, opt_dec(e, "availableBalance"));
    out.push_back(balance_row(time, "usdm", asset, *wallet, available, std::nullopt));
  }
  return out;
}

std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> binance_coinm_balance_rows(const Value& reply,
                                                                                          std::int64_t time) {
  // This reply is itself the list, so anything else is an error.
  KAVRO_TRY(const auto* rows, list_reply(reply));
  std::vector<db::BalanceSnapshot> out;
  for (const auto& e : *rows) {
    KAVRO_TRY(auto asset, asset_of(e));
    KAVRO_TRY(auto balance, opt_dec(e, "balance"));
    if (!balance || balance->is_zero()) continue;
    KAVRO_TRY(auto available, opt_dec(e, "availableBalance"));
    out.push_back(balance_row(time, "coinm", asset, *balance, available, std::nullopt));
  }
  return out;
}

std::expected<BalanceRows, ConnectorError> binance_cross_margin_rows(const Value& reply, std::int64_t time) {
  BalanceRows out;
  const auto* rows = list_member(reply, "userAssets");
  if (rows == nullptr) return out;
  for (const auto& e : *rows) {
    KAVRO_TRY(auto asset, asset_of(e));
    KAVRO_TRY(auto free, amount(e, "free"));
    KAVRO_TRY(auto locked, amount(e, "locked"));
    KAVRO_TRY(auto borrowed, amount(e, "borrowed"));
    KAVRO_TRY(auto interest, amount(e, "interest"));
    KAVRO_TRY(auto net, opt_dec(e, "netAsset"));
    KAVRO_TRY(auto held, sum(free, locked));
    KAVRO_TRY(auto less_borrowed, diff(held, borrowed));
    // Free 2, locked 1, borrowed 2.5 and interest 0.1 give 3 - 2.5 - 0.1 = 0.4.
    KAVRO_TRY(auto computed, diff(less_borrowed, interest));
    // The stated net amount wins. The computed one is worked out in either case, so an overflow in
    // it fails the page even when a net amount is present.
    const Decimal total = net.value_or(computed);
    // A zero total alone is no reason to skip: free 5 against borrowed 5 nets to 0, yet the debt
    // and the free amount must still show.
    if (free.is_zero() && locked.is_zero() && borrowed.is_zero() && interest.is_zero() && total.is_zero()) continue;
    out.rows.push_back(balance_row(time, "margin", asset, total, free, locked));
    out.assets.insert(std::move(asset));
  }
  return out;
}

std::expected<IsolatedRows, ConnectorError> binance_isolated_margin_rows(const Value& reply, std::int64_t time) {
  IsolatedRows out;
  const auto* rows = list_member(reply, "assets");
  if (rows == nullptr) return out;
  for (const auto& e : *rows) {
    KAVRO_TRY(auto symbol, req_text(e, "symbol"));
    // Only an explicit false skips the pair; an absent flag counts as created.
    if (auto created = json_field_bool(e, "isolatedCreated"); created && !*created) continue;
    // Added before the amounts are looked at, so a pair without funds is still listed.
    out.symbols.push_back(symbol);
    // Each pair is a wallet of its own, such as "margin_isolated:BTCUSDT"; one shared name would
    // mix the same quote asset from several pairs.
    const std::string wallet = "margin_isolated:" + symbol;
    for (std::string_view side_key : {"baseAsset", "quoteAsset"}) {
      const Value* side = e.find(side_key);
      // A pair may come with one side only; the other is still read.
      if (side == nullptr) continue;
      // A side that is present but no object gets the same text as one without an asset.
      if (!side->is_object()) return std::unexpected(bad("campo 'asset' mancante"));
      KAVRO_TRY(auto asset, asset_of(*side));
      KAVRO_TRY(auto free, amount(*side, "free"));
      KAVRO_TRY(auto locked, amount(*side, "locked"));
      KAVRO_TRY(auto net, opt_dec(*side, "netAsset"));
      KAVRO_TRY(auto s, sum(free, locked));
      const Decimal total = net.value_or(s);
      // A net total of 0 keeps its row as long as something is free or locked.
      if (total.is_zero() && free.is_zero() && locked.is_zero()) continue;
      out.rows.push_back(balance_row(time, wallet, asset, total, free, locked));
    }
  }
  return out;
}

std::string binance_wallet_key(std::string_view wallet_name) {
  const std::string_view name = core::trim_white_space(wallet_name);
  std::string key;
  // The step is added at the end of the body, because one character can take several bytes.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t len = 1;
    // The lead byte of a UTF-8 character tells its length, so the whole character becomes one
    // underscore. A character cut off at the end moves `i` past the size, which just ends the
    // loop.
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    // Only ASCII letters and digits survive. "USDⓈ-M Futures" becomes "usd__m_futures" here, as
    // the circled S and the hyphen each give an underscore.
    if (len == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      key.push_back(static_cast<char>(c));
    } else if (len == 1 && c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      key.push_back('_');
    }
    i += len;
  }
  // One pass halves a run of underscores, so longer runs need more: "a____b" becomes "a__b", then
  // "a_b". Each pass shortens the key, so the loop ends.
  while (key.find("__") != std::string::npos) {
    std::string collapsed;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (key[i] == '_' && i + 1 < key.size() && key[i + 1] == '_') {
        collapsed.push_back('_');
        ++i;
      } else {
        collapsed.push_back(key[i]);
      }
    }
    key = std::move(collapsed);
  }
  const std::size_t b = key.find_first_not_of('_');
  // Nothing but underscores, or no text at all. Past this point a last character other than an
  // underscore must exist too.
  if (b == std::string::npos) return {};
  const std::size_t e = key.find_last_not_of('_');
  // For "_usd_m_" the bounds are 1 and 5, so 5 characters are kept: "usd_m".
  return key.substr(b, e - b + 1);
}

std::expected<WalletBalances, ConnectorError> binance_wallet_balance_rows(const Value& reply, std::int64_t time,
                                                                         std::string_view quote_asset) {
  KAVRO_TRY(const auto* wallets, list_reply(reply));
  WalletBalances out;
  Decimal valuation = zero();
  bool formed = false;
  for (const auto& w : *wallets) {
    KAVRO_TRY(auto name, req_text(w, "walletName"));
    KAVRO_TRY(auto balance, opt_dec(w, "balance"));
    if (balance) {
      // Added before the skip below, so the equity covers the wallets whose rows are read
      // elsewhere as well.
      KAVRO_TRY(valuation, sum(valuation, *balance));
      // Tells a sum that is really 0 from one to which no wallet contributed.
      formed = true;
    }
    // The wallets with an endpoint of their own are read there; any spelling
    // of their names gives the same key, so none is counted twice.
    const std::string key = binance_wallet_key(name);
    // These literals must match the output of `binance_wallet_key` exactly; a change to its rules
    // would let these wallets through and count their assets twice.
    if (key == "spot" || key == "cross_margin" || key == "isolated_margin" || key == "usd_m_futures" ||
        key == "coin_m_futures") {
      continue;
    }
    const auto* assets = list_member(w, "assetBalances");
    if (assets == nullptr) continue;
    for (const auto& a : *assets) {
      KAVRO_TRY(auto asset, asset_of(a));
      KAVRO_TRY(auto free, amount(a, "free"));
      KAVRO_TRY(auto locked, amount(a, "locked"));
      KAVRO_TRY(auto freeze, amount(a, "freeze"));
      KAVRO_TRY(auto withdrawing, amount(a, "withdrawing"));
      KAVRO_TRY(auto lf, sum(locked, freeze));
      // Everything not free goes into the locked amount: locked 0.2, freeze 0.3 and withdrawing
      // 0.5 make 1, and with 1 free the total is 2.
      KAVRO_TRY(auto held, sum(lf, withdrawing));
      KAVRO_TRY(auto total, sum(free, held));
      if (total.is_zero()) continue;
      // The normalized key is the wallet's name in the record, so a change in the reply's spacing
      // or letter case does not start a new wallet.
      out.rows.push_back(balance_row(time, key, asset, total, free, held));
      out.assets.insert(std::move(asset));
    }
  }
  // Without any stated balance no equity is written, since a 0 would read as an empty account.
  if (formed) {
    db::EquitySnapshot eq;
    eq.time = time;
    eq.currency = std::string(quote_asset);
    eq.equity = valuation;
    eq.source = core::SourceKind::Api;
    eq.quality = core::DataQuality::Complete;
    out.equity = eq;
  }
  return out;
}

}  // namespace kavro::connectors::binance
