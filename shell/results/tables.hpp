// The field table of every result record: key, member, in the order the
// interface reads them. Each table is the record's only description; the
// writer, the reader and the samples all fold over it (record.hpp).
#pragma once

#include <expected>
#include <string>
#include <tuple>

#include "kavro/app/records/backup_records.hpp"
#include "kavro/app/records/bridge_records.hpp"
#include "kavro/app/records/oauth_records.hpp"
#include "kavro/app/records/stats_report.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/settings.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/catalogue.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/reconstruct/excursions.hpp"
#include "kavro/engine/risk_records.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/engine/stats.hpp"
#include "shell/results/codes.hpp"
#include "shell/results/record.hpp"
#include "shell/results/result_types.hpp"

namespace kavro::results {

// A codec error as the reader's text.
template <class T>
ReadResult take_codec(std::expected<T, core::json::Error> r, T& v) {
  // On failure v keeps its earlier value and the error becomes display text. A decoded object is
  // moved in as a whole, so a failed read leaves nothing half filled.
  if (!r) return std::unexpected(r.error().display());
  v = std::move(*r);
  return {};
}

// The statistics summary's 38 metrics under their camelCase keys (defined
// in tables.cpp).
void write_summary_metrics(Members& m, const engine::StatsSummary& s);
// The result counts the metric keys found in o, null ones included, and is not the length of
// s.metrics. On an error the text starts with the failing key, and s.metrics still holds the
// metrics read before it, so the summary should not be used.
std::expected<std::size_t, std::string> read_summary_metrics(const json::Object& o, engine::StatsSummary& s,
                                                             ReadContext& ctx);
// Replaces s.metrics with one sample per metric key, in key order. Each gets the id that belongs
// to its key, so write_summary_metrics finds it at its own index.
void fill_summary_metrics(engine::StatsSummary& s);
// The trade filter of a preset, through the filter's own codec.
void write_trade_filter_value(std::string& out, const core::TradeFilter& f);
// The codec decodes the complete filter first, so f changes only when all of it has been accepted.
ReadResult read_trade_filter_value(const json::Value& x, core::TradeFilter& f);

// ---------------------------------------------------------------- data model

template <>
struct Record<db::Account> {
  using T = db::Account;
  // AccountListItem flattens this table, so these keys stand in one object with connectorId,
  // balances, tradeCount and the other list figures. A key added here appears in that result too
  // and must not repeat one of its keys.
  static constexpr std::string_view name = "Account";
  // Keys and members are paired by hand. Two exchanged pointers, such as those of lastSyncAt and
  // createdAt, can still compile and then put one value under the other's key, so check both
  // halves of an entry when editing.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("provider", &T::provider),
      field("connection", &T::connection),
      field("kind", &T::kind),
      field("baseCurrency", &T::base_currency),
      field("markets", &T::markets),
      field("positionMode", &T::position_mode),
      field("externalRef", &T::external_ref),
      field("tags", &T::tags),
      field("color", &T::color),
      field("nominalCapital", &T::nominal_capital),
      field("status", &T::status),
      field("lastSyncAt", &T::last_sync_at),
      field("lastSyncError", &T::last_sync_error),
      field("archived", &T::archived),
      field("hasCredentials", &T::has_credentials),
      field("createdAt", &T::created_at),
      field("settings", &T::settings),
      field("notes", &T::notes),
  };
};

// Membership is held here, in accountIds; the Account table has no group key. To find the groups
// of one account a reader has to look through the id lists of the groups.
template <>
struct Record<db::AccountGroup> {
  using T = db::AccountGroup;
  static constexpr std::string_view name = "AccountGroup";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("accountIds", &T::account_ids),
      field("color", &T::color),
  };
};

// Names an instrument by symbol and market alone. With no provider or id in the table, equal pairs
// from two providers give the same text; the Instrument table has both keys to tell them apart.
template <>
struct Record<core::InstrumentKey> {
  using T = core::InstrumentKey;
  static constexpr std::string_view name = "InstrumentKey";
  static constexpr auto fields = std::tuple{field("symbol", &T::symbol), field("market", &T::market)};
};

// The record's name is Instrument, without the Stored of the C++ type. It repeats symbol and
// market from InstrumentKey at its own level, so the pair can be taken from either record under
// the same keys.
template <>
struct Record<db::StoredInstrument> {
  using T = db::StoredInstrument;
  static constexpr std::string_view name = "Instrument";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("provider", &T::provider),
      field("symbol", &T::symbol),
      field("market", &T::market),
      field("assetClass", &T::asset_class),
      field("base", &T::base),
      field("quote", &T::quote),
      field("settle", &T::settle),
      field("contractSize", &T::contract_size),
      field("inverse", &T::inverse),
      field("tickSize", &T::tick_size),
      field("priceDecimals", &T::price_decimals),
      field("qtyStep", &T::qty_step),
      field("expiry", &T::expiry),
      field("display", &T::display),
      field("description", &T::description),
  };
};

// Carries externalId and stream but no id or accountId; ExecutionRow below has those. Neither
// table is built from the other, so a member added to both types needs an entry in both places.
template <>
struct Record<db::Execution> {
  using T = db::Execution;
  static constexpr std::string_view name = "Execution";
  static constexpr auto fields = std::tuple{
      field("externalId", &T::external_id),
      field("stream", &T::stream),
      field("instrument", &T::instrument),
      field("orderExternalId", &T::order_external_id),
      field("positionExternalId", &T::position_external_id),
      field("side", &T::side),
      field("positionSide", &T::position_side),
      field("entry", &T::entry),
      field("qty", &T::qty),
      field("price", &T::price),
      field("quoteQty", &T::quote_qty),
      field("fee", &T::fee),
      field("feeAsset", &T::fee_asset),
      field("isMaker", &T::is_maker),
      field("realizedPnl", &T::realized_pnl),
      field("pnlAsset", &T::pnl_asset),
      field("swap", &T::swap),
      field("sl", &T::sl),
      field("tp", &T::tp),
      field("closedByStop", &T::closed_by_stop),
      field("time", &T::time),
      field("source", &T::source),
      field("quality", &T::quality),
      field("raw", &T::raw),
  };
};

// The row form of Execution. It drops instrument and raw from the 24 entries there and adds id,
// accountId, instrumentId, symbol and market, which makes 24 - 2 + 5 = 27. The shared keys keep
// the same relative order.
template <>
struct Record<db::StoredExecution> {
  using T = db::StoredExecution;
  static constexpr std::string_view name = "ExecutionRow";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("accountId", &T::account_id),
      field("instrumentId", &T::instrument_id),
      field("externalId", &T::external_id),
      field("stream", &T::stream),
      field("symbol", &T::symbol),
      field("market", &T::market),
      field("orderExternalId", &T::order_external_id),
      field("positionExternalId", &T::position_external_id),
      field("side", &T::side),
      field("positionSide", &T::position_side),
      field("entry", &T::entry),
      field("qty", &T::qty),
      field("price", &T::price),
      field("quoteQty", &T::quote_qty),
      field("fee", &T::fee),
      field("feeAsset", &T::fee_asset),
      field("isMaker", &T::is_maker),
      field("realizedPnl", &T::realized_pnl),
      field("pnlAsset", &T::pnl_asset),
      field("swap", &T::swap),
      field("sl", &T::sl),
      field("tp", &T::tp),
      field("closedByStop", &T::closed_by_stop),
      field("time", &T::time),
      field("source", &T::source),
      field("quality", &T::quality),
  };
};

// There are keys for qty and filledQty but none for the remainder. Like Execution, the record has
// no id or accountId, so an order is told from another by externalId and stream together with the
// context it is sent in.
template <>
struct Record<db::Order> {
  using T = db::Order;
  static constexpr std::string_view name = "Order";
  static constexpr auto fields = std::tuple{
      field("externalId", &T::external_id),
      field("stream", &T::stream),
      field("instrument", &T::instrument),
      field("positionExternalId", &T::position_external_id),
      field("side", &T::side),
      field("positionSide", &T::position_side),
      field("orderType", &T::order_type),
      field("status", &T::status),
      field("qty", &T::qty),
      field("filledQty", &T::filled_qty),
      field("price", &T::price),
      field("avgPrice", &T::avg_price),
      field("stopPrice", &T::stop_price),
      field("sl", &T::sl),
      field("tp", &T::tp),
      field("reduceOnly", &T::reduce_only),
      field("createdAt", &T::created_at),
      field("updatedAt", &T::updated_at),
      field("source", &T::source),
      field("raw", &T::raw),
  };
};

// The related execution and position are given by external id, the kind of identifier Execution
// carries in externalId and positionExternalId. They are not the id values of ExecutionRow and
// must not be matched against those.
template <>
struct Record<db::LedgerEntry> {
  using T = db::LedgerEntry;
  static constexpr std::string_view name = "LedgerEntry";
  static constexpr auto fields = std::tuple{
      field("externalId", &T::external_id),
      field("stream", &T::stream),
      field("kind", &T::kind),
      field("asset", &T::asset),
      field("amount", &T::amount),
      field("time", &T::time),
      field("instrument", &T::instrument),
      field("relatedExecutionExternalId", &T::related_execution_external_id),
      field("relatedPositionExternalId", &T::related_position_external_id),
      field("description", &T::description),
      field("source", &T::source),
      field("raw", &T::raw),
  };
};

// The row form of LedgerEntry: instrument and raw go, while id, accountId, instrumentId and symbol
// are added, so 12 entries become 14. Unlike ExecutionRow it has no market, so symbol alone may
// not name the instrument; use instrumentId for that.
template <>
struct Record<db::StoredLedgerEntry> {
  using T = db::StoredLedgerEntry;
  static constexpr std::string_view name = "LedgerRow";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("accountId", &T::account_id),
      field("externalId", &T::external_id),
      field("stream", &T::stream),
      field("kind", &T::kind),
      field("asset", &T::asset),
      field("amount", &T::amount),
      field("time", &T::time),
      field("instrumentId", &T::instrument_id),
      field("symbol", &T::symbol),
      field("relatedExecutionExternalId", &T::related_execution_external_id),
      field("relatedPositionExternalId", &T::related_position_external_id),
      field("description", &T::description),
      field("source", &T::source),
  };
};

// total, available and locked are three members written as they stand. Nothing here derives one
// from the others or checks that they add up.
template <>
struct Record<db::BalanceSnapshot> {
  using T = db::BalanceSnapshot;
  static constexpr std::string_view name = "BalanceSnapshot";
  static constexpr auto fields = std::tuple{
      field("time", &T::time),         field("wallet", &T::wallet), field("asset", &T::asset),
      field("total", &T::total),       field("available", &T::available), field("locked", &T::locked),
      field("source", &T::source),
  };
};

// Where BalanceSnapshot names a wallet and an asset, this record has a single currency for all its
// amounts. It also has a quality entry, which BalanceSnapshot lacks.
template <>
struct Record<db::EquitySnapshot> {
  using T = db::EquitySnapshot;
  static constexpr std::string_view name = "EquitySnapshot";
  static constexpr auto fields = std::tuple{
      field("time", &T::time),
      field("currency", &T::currency),
      field("balance", &T::balance),
      field("equity", &T::equity),
      field("marginUsed", &T::margin_used),
      field("unrealizedPnl", &T::unrealized_pnl),
      field("source", &T::source),
      field("quality", &T::quality),
  };
};

// The event refers to its order and its position by external id and has no id or accountId of its
// own. Outside the list it was sent in, it can therefore not be tied to an account.
template <>
struct Record<db::LevelEvent> {
  using T = db::LevelEvent;
  static constexpr std::string_view name = "LevelEvent";
  static constexpr auto fields = std::tuple{
      field("time", &T::time),
      field("kind", &T::kind),
      field("price", &T::price),
      field("instrument", &T::instrument),
      field("orderExternalId", &T::order_external_id),
      field("positionExternalId", &T::position_external_id),
      field("source", &T::source),
  };
};

// A candle does not say which symbol or timeframe it belongs to. TradeCandles gives the timeframe
// once, beside its candles, so keep the two together when passing candles on.
template <>
struct Record<db::Candle> {
  using T = db::Candle;
  static constexpr std::string_view name = "Candle";
  static constexpr auto fields = std::tuple{
      field("time", &T::time), field("open", &T::open),   field("high", &T::high),
      field("low", &T::low),   field("close", &T::close), field("volume", &T::volume),
  };
};

// qty, price, time and fee are the leg's own members and are written from there, not looked up
// through executionId. A correction to an execution therefore does not show in a leg until the leg
// itself is made again.
template <>
struct Record<db::TradeLeg> {
  using T = db::TradeLeg;
  static constexpr std::string_view name = "TradeLeg";
  static constexpr auto fields = std::tuple{
      field("executionId", &T::execution_id),
      field("role", &T::role),
      field("qty", &T::qty),
      field("price", &T::price),
      field("time", &T::time),
      field("fee", &T::fee),
      field("feeAsset", &T::fee_asset),
  };
};

// Leg and execution stay two nested objects because both have qty, price, time, fee and feeAsset.
// Flattened into one level, these five keys would occur twice.
template <>
struct Record<TradeFill> {
  using T = TradeFill;
  static constexpr std::string_view name = "TradeFill";
  static constexpr auto fields = std::tuple{field("leg", &T::leg), field("execution", &T::execution)};
};

// Outcome and beStop come in three forms each: the plain one, the Auto one and the Manual one. The
// table writes all of them and chooses none, so the plain value has to be settled before a Trade
// gets here.
template <>
struct Record<db::Trade> {
  using T = db::Trade;
  static constexpr std::string_view name = "Trade";
  // grossPnl, the cost entries and netPnl are separate members, and no sum is made or checked
  // here. strategy, setup, rating, mistakes and tags use the same keys as JournalEntry, so a
  // rename in one table should be made in the other.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("key", &T::key),
      field("accountId", &T::account_id),
      field("instrumentId", &T::instrument_id),
      field("symbol", &T::symbol),
      field("market", &T::market),
      field("assetClass", &T::asset_class),
      field("direction", &T::direction),
      field("status", &T::status),
      field("openTime", &T::open_time),
      field("closeTime", &T::close_time),
      field("entryQty", &T::entry_qty),
      field("exitQty", &T::exit_qty),
      field("maxQty", &T::max_qty),
      field("avgEntry", &T::avg_entry),
      field("avgExit", &T::avg_exit),
      field("contractSize", &T::contract_size),
      field("grossPnl", &T::gross_pnl),
      field("commission", &T::commission),
      field("funding", &T::funding),
      field("swap", &T::swap),
      field("otherFees", &T::other_fees),
      field("netPnl", &T::net_pnl),
      field("pnlCurrency", &T::pnl_currency),
      field("reportedPnl", &T::reported_pnl),
      field("returnPct", &T::return_pct),
      field("initialSl", &T::initial_sl),
      field("initialTp", &T::initial_tp),
      field("levelSource", &T::level_source),
      field("riskAmount", &T::risk_amount),
      field("rMultiple", &T::r_multiple),
      field("mae", &T::mae),
      field("mfe", &T::mfe),
      field("leverage", &T::leverage),
      field("outcome", &T::outcome),
      field("beStop", &T::be_stop),
      field("method", &T::method),
      field("quality", &T::quality),
      field("qualityNotes", &T::quality_notes),
      field("fillCount", &T::fill_count),
      field("positionExternalId", &T::position_external_id),
      field("accountName", &T::account_name),
      field("provider", &T::provider),
      field("accountKind", &T::account_kind),
      field("outcomeAuto", &T::outcome_auto),
      field("outcomeManual", &T::outcome_manual),
      field("beStopAuto", &T::be_stop_auto),
      field("beStopManual", &T::be_stop_manual),
      field("strategy", &T::strategy),
      field("setup", &T::setup),
      field("rating", &T::rating),
      field("mistakes", &T::mistakes),
      field("tags", &T::tags),
      field("hasJournal", &T::has_journal),
  };
};

// Has the version, date and notes of a release but no download location, so this record alone is
// not enough to fetch one.
template <>
struct Record<UpdateRelease> {
  using T = UpdateRelease;
  static constexpr std::string_view name = "UpdateRelease";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("date", &T::date), field("notes", &T::notes)};
};

// ------------------------------------------- journal, notes, prop rules

template <>
struct Record<db::JournalAttachment> {
  using T = db::JournalAttachment;
  // Describes an attached file without its content or a path. A reader that wants the file itself
  // has to ask for it separately, with the id.
  static constexpr std::string_view name = "JournalAttachment";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),     field("fileName", &T::file_name),   field("mime", &T::mime),
      field("size", &T::size), field("createdAt", &T::created_at),
  };
};

// tradeKey is the link to the trade, and it corresponds to key in the Trade table, not to id.
// There is no account key either, so the account has to be found through the trade.
template <>
struct Record<db::JournalEntry> {
  using T = db::JournalEntry;
  static constexpr std::string_view name = "JournalEntry";
  // manualSl and manualTp are entries apart from Trade's initialSl and initialTp. Reading an entry
  // with new manual levels changes nothing in a Trade; whatever depends on both has to bring them
  // together elsewhere.
  static constexpr auto fields = std::tuple{
      field("tradeKey", &T::trade_key),
      field("notes", &T::notes),
      field("strategy", &T::strategy),
      field("setup", &T::setup),
      field("rating", &T::rating),
      field("entryReason", &T::entry_reason),
      field("exitReason", &T::exit_reason),
      field("mistakes", &T::mistakes),
      field("lessons", &T::lessons),
      field("tags", &T::tags),
      field("emotions", &T::emotions),
      field("manualSl", &T::manual_sl),
      field("manualTp", &T::manual_tp),
      field("attachments", &T::attachments),
      field("createdAt", &T::created_at),
      field("updatedAt", &T::updated_at),
  };
};

// There is no id or accountId, so day is what identifies a note. lessons, tags, attachments and
// the two timestamps have the same keys as in JournalEntry.
template <>
struct Record<db::DayNote> {
  using T = db::DayNote;
  static constexpr std::string_view name = "DayNote";
  static constexpr auto fields = std::tuple{
      field("day", &T::day),
      field("plan", &T::plan),
      field("review", &T::review),
      field("lessons", &T::lessons),
      field("mood", &T::mood),
      field("rulesFollowed", &T::rules_followed),
      field("tags", &T::tags),
      field("attachments", &T::attachments),
      field("createdAt", &T::created_at),
      field("updatedAt", &T::updated_at),
  };
};

// amount and percent are both in the table, with no entry that names the one in force. A reader
// has to look at both before it applies a limit.
template <>
struct Record<core::LimitValue> {
  using T = core::LimitValue;
  static constexpr std::string_view name = "LimitValue";
  static constexpr auto fields = std::tuple{field("amount", &T::amount), field("percent", &T::percent)};
};

// The stored form of the rule set is its result form: its own codec writes
// and reads it; the table gives the samples and is held to the codec by test.
template <>
struct Record<core::PropRuleSet> {
  using T = core::PropRuleSet;
  // write and read below bypass this table, so a key added here alone reaches the samples but not
  // the results. Add it to the codec too, at the same place in the order.
  static constexpr std::string_view name = "PropRuleSet";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("accountId", &T::account_id),
      field("version", &T::version),
      field("validFrom", &T::valid_from),
      field("firmName", &T::firm_name),
      field("program", &T::program),
      field("phase", &T::phase),
      field("nominalCapital", &T::nominal_capital),
      field("currency", &T::currency),
      field("profitTarget", &T::profit_target),
      field("dailyLossLimit", &T::daily_loss_limit),
      field("dailyLossBasis", &T::daily_loss_basis),
      field("dailyResetTimezone", &T::daily_reset_timezone),
      field("dailyResetTime", &T::daily_reset_time),
      field("maxLossLimit", &T::max_loss_limit),
      field("maxLossType", &T::max_loss_type),
      field("trailingLocksAtInitial", &T::trailing_locks_at_initial),
      field("minTradingDays", &T::min_trading_days),
      field("consistencyMaxDayPct", &T::consistency_max_day_pct),
      field("maxPositionSize", &T::max_position_size),
      field("profitSplitPct", &T::profit_split_pct),
      field("challengeStatus", &T::challenge_status),
      field("customRules", &T::custom_rules),
      field("notes", &T::notes),
  };
  static void write(std::string& out, const T& v) { core::prop_rule_set_to_json(v, out); }
  // Decoding starts from x alone and a good value replaces v completely, so members set in v
  // beforehand do not survive a read.
  static ReadResult read(const json::Value& x, T& v) { return take_codec(core::read_prop_rule_set(x), v); }
};

// The table lists amount and r whatever the mode is, since a table is fixed per type. The codec
// does the actual writing and reading, and so decides how a member that the mode does not use
// appears.
template <>
struct Record<core::BreakevenRule> {
  using T = core::BreakevenRule;
  static constexpr std::string_view name = "BreakevenRule";
  static constexpr auto fields = std::tuple{field("mode", &T::mode), field("amount", &T::amount), field("r", &T::r)};
  static void write(std::string& out, const T& v) { core::json::write_breakeven_rule(out, v); }
  static ReadResult read(const json::Value& x, T& v) { return take_codec(core::read_breakeven_rule(x), v); }
};

// A new criterion takes three matching edits: the member, the filter's codec and this table. If
// the codec is forgotten, samples show a key that the writer never produces.
template <>
struct Record<core::TradeFilter> {
  using T = core::TradeFilter;
  static constexpr std::string_view name = "TradeFilter";
  // Ranges are pairs of independent keys, such as minPnl with maxPnl or hourFrom with hourTo. The
  // table does not compare the two ends, so a reversed range has to be dealt with where the filter
  // is decoded or applied.
  static constexpr auto fields = std::tuple{
      field("accountIds", &T::account_ids),
      field("groupIds", &T::group_ids),
      field("providers", &T::providers),
      field("accountKinds", &T::account_kinds),
      field("markets", &T::markets),
      field("assetClasses", &T::asset_classes),
      field("symbols", &T::symbols),
      field("strategies", &T::strategies),
      field("tags", &T::tags),
      field("mistakes", &T::mistakes),
      field("hasJournal", &T::has_journal),
      field("minRating", &T::min_rating),
      field("direction", &T::direction),
      field("outcome", &T::outcome),
      field("outcomeManual", &T::outcome_manual),
      field("beStop", &T::be_stop),
      field("status", &T::status),
      field("from", &T::from),
      field("to", &T::to),
      field("timeBasis", &T::time_basis),
      field("minDurationMs", &T::min_duration_ms),
      field("maxDurationMs", &T::max_duration_ms),
      field("minPnl", &T::min_pnl),
      field("maxPnl", &T::max_pnl),
      field("minFees", &T::min_fees),
      field("maxFees", &T::max_fees),
      field("hourFrom", &T::hour_from),
      field("hourTo", &T::hour_to),
      field("weekdays", &T::weekdays),
      field("sessions", &T::sessions),
      field("text", &T::text),
      field("includeArchived", &T::include_archived),
      field("includeDemo", &T::include_demo),
  };
  static void write(std::string& out, const T& v) { write_trade_filter_value(out, v); }
  // Goes to the function in tables.cpp that wraps the codec, so a refused filter gives the codec's
  // display text and leaves v alone.
  static ReadResult read(const json::Value& x, T& v) { return read_trade_filter_value(x, v); }
};

// ---------------------------------------------- system and settings

template <>
struct Record<AppInfo> {
  using T = AppInfo;
  // schemaVersion, accounts, trades and executions are also keys of BackupContents, so the open
  // database and a backup can be set side by side key by key. Keep the spelling the same in both
  // tables.
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("fullName", &T::full_name),
      field("version", &T::version),
      field("dataDir", &T::data_dir),
      field("databasePath", &T::database_path),
      field("schemaVersion", &T::schema_version),
      field("databaseEncrypted", &T::database_encrypted),
      field("onboardingCompleted", &T::onboarding_completed),
      field("demoMode", &T::demo_mode),
      field("accounts", &T::accounts),
      field("trades", &T::trades),
      field("executions", &T::executions),
  };
};

// The local model and the API have separate address and model keys: localLlmUrl with
// localLlmModel, apiBaseUrl with apiModel. No entry holds an API key, so this result cannot tell
// whether one has been set.
template <>
struct Record<core::IntelligenceSettings> {
  using T = core::IntelligenceSettings;
  static constexpr std::string_view name = "IntelligenceSettings";
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("localLlmEnabled", &T::local_llm_enabled),
      field("localLlmUrl", &T::local_llm_url),
      field("localLlmModel", &T::local_llm_model),
      field("apiBaseUrl", &T::api_base_url),
      field("apiModel", &T::api_model),
      field("maskIdentifiers", &T::mask_identifiers),
  };
  // Used where these settings stand alone. Inside AppSettings the enclosing codec receives the
  // whole object, so a change of form has to come out the same on both paths.
  static void write(std::string& out, const T& v) { core::json::write_intelligence_settings(out, v); }
  static ReadResult read(const json::Value& x, T& v) { return take_codec(core::read_intelligence_settings(x), v); }
};

// breakeven and intelligence take one entry each here; their inner keys are described by the
// tables of BreakevenRule and IntelligenceSettings. A new setting inside one of those does not
// need a line in this table.
template <>
struct Record<core::AppSettings> {
  using T = core::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::tuple{
      field("onboardingCompleted", &T::onboarding_completed),
      field("language", &T::language),
      field("theme", &T::theme),
      field("accessiblePnlColors", &T::accessible_pnl_colors),
      field("referenceCurrency", &T::reference_currency),
      field("timezone", &T::timezone),
      field("dayBasis", &T::day_basis),
      field("breakeven", &T::breakeven),
      field("stablecoinParity", &T::stablecoin_parity),
      field("autoSyncMinutes", &T::auto_sync_minutes),
      field("fxAutoUpdate", &T::fx_auto_update),
      field("marketDataEnabled", &T::market_data_enabled),
      field("autoUpdateCheck", &T::auto_update_check),
      field("demoMode", &T::demo_mode),
      field("annualizationDays", &T::annualization_days),
      field("riskFreeRate", &T::risk_free_rate),
      field("intelligence", &T::intelligence),
  };
  static void write(std::string& out, const T& v) { core::json::write_app_settings(out, v); }
  // Nothing is merged with the old settings: a successful read replaces all of v. To change one
  // setting, a caller has to send an object that holds the current values of the others.
  static ReadResult read(const json::Value& x, T& v) { return take_codec(core::read_app_settings(x), v); }
};

// PendingRestore, AppliedRestore and BackupCreated all have a contents entry, so what a backup
// holds is described in the same terms before, during and after a restore. A key added here is a
// change to all of these results.
template <>
struct Record<app::BackupContents> {
  using T = app::BackupContents;
  static constexpr std::string_view name = "BackupContents";
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &T::schema_version), field("accounts", &T::accounts),
      field("executions", &T::executions),        field("trades", &T::trades),
      field("journalEntries", &T::journal_entries), field("bytes", &T::bytes),
  };
};

// stagedAt is the time the restore was prepared, not the time it took effect; AppliedRestore has
// appliedAt for that.
template <>
struct Record<app::PendingRestore> {
  using T = app::PendingRestore;
  static constexpr std::string_view name = "PendingRestore";
  static constexpr auto fields = std::tuple{
      field("sourceFile", &T::source_file), field("stagedAt", &T::staged_at), field("contents", &T::contents)};
};

// Shares sourceFile and contents with PendingRestore and adds previousDatabase and error. As error
// sits beside appliedAt in the same record, a reader has to look at it before reporting the
// restore as done.
template <>
struct Record<app::AppliedRestore> {
  using T = app::AppliedRestore;
  static constexpr std::string_view name = "AppliedRestore";
  static constexpr auto fields = std::tuple{
      field("appliedAt", &T::applied_at),
      field("sourceFile", &T::source_file),
      field("previousDatabase", &T::previous_database),
      field("contents", &T::contents),
      field("error", &T::error),
  };
};

// pending and appliedAtStartup are independent entries, so one status can report a restore that is
// still waiting together with one that was applied when the program started.
template <>
struct Record<app::BackupStatus> {
  using T = app::BackupStatus;
  static constexpr std::string_view name = "BackupStatus";
  static constexpr auto fields = std::tuple{
      field("pending", &T::pending),
      field("appliedAtStartup", &T::applied_at_startup),
      field("backupsDir", &T::backups_dir),
      field("suggestedFileName", &T::suggested_file_name),
  };
};

// fileName is given beside path, so a reader need not split the path at the platform's separator.
// verified is an entry of its own; the presence of the record does not stand for it.
template <>
struct Record<app::BackupCreated> {
  using T = app::BackupCreated;
  static constexpr std::string_view name = "BackupCreated";
  static constexpr auto fields = std::tuple{
      field("path", &T::path),         field("fileName", &T::file_name), field("contents", &T::contents),
      field("verified", &T::verified), field("createdAt", &T::created_at),
  };
};

// ------------------------------------------ catalogue, OAuth, bridge

template <>
struct Record<connectors::DataCapability> {
  using T = connectors::DataCapability;
  // The record's name differs from the C++ type here, so a search for DataCapability does not find
  // uses of ProviderCapability, nor the other way round.
  static constexpr std::string_view name = "ProviderCapability";
  static constexpr auto fields =
      std::tuple{field("kind", &T::kind), field("availability", &T::availability), field("note", &T::note)};
};

// Describes an input and has no entry for what the user typed into it. Values belong to another
// path and should not be added here, because this record is part of the provider catalogue.
template <>
struct Record<connectors::CredentialField> {
  using T = connectors::CredentialField;
  static constexpr std::string_view name = "CredentialField";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),           field("label", &T::label),       field("secret", &T::secret),
      field("multiline", &T::multiline), field("optional", &T::optional),
  };
};

// provider and connectorId are separate keys. Two ways of connecting to the same provider can so
// be told apart by connectorId, and a reader should not use provider as a unique key.
template <>
struct Record<connectors::ProviderDescriptor> {
  using T = connectors::ProviderDescriptor;
  static constexpr std::string_view name = "ProviderDescriptor";
  static constexpr auto fields = std::tuple{
      field("provider", &T::provider),
      field("connectorId", &T::connector_id),
      field("displayName", &T::display_name),
      field("method", &T::method),
      field("markets", &T::markets),
      field("data", &T::data),
      field("historyDepth", &T::history_depth),
      field("syncFrequency", &T::sync_frequency),
      field("permissionCheck", &T::permission_check),
      field("limitations", &T::limitations),
      field("setupSteps", &T::setup_steps),
      field("credentialFields", &T::credential_fields),
      field("status", &T::status),
      field("docsUrl", &T::docs_url),
  };
};

// OAuth servers compare the redirect URI with the one registered for the application. With a key
// of its own it can be shown for that registration without taking the authorization URL apart.
template <>
struct Record<app::OAuthStart> {
  using T = app::OAuthStart;
  static constexpr std::string_view name = "OAuthStart";
  static constexpr auto fields =
      std::tuple{field("authorizationUrl", &T::authorization_url), field("redirectUri", &T::redirect_uri)};
};

// Gives a handle and its expiry and has no token entry. Later steps refer to the grant by the
// handle, and expiresAt tells until when that can work.
template <>
struct Record<app::OAuthGrant> {
  using T = app::OAuthGrant;
  static constexpr std::string_view name = "OAuthGrant";
  static constexpr auto fields = std::tuple{field("handle", &T::handle), field("expiresAt", &T::expires_at)};
};

// There is no single state key. Installed, compiled and outdated are separate entries, so a bridge
// can be installed and not compiled, or compiled and outdated, and a reader has to combine them.
template <>
struct Record<app::BridgeTerminal> {
  using T = app::BridgeTerminal;
  static constexpr std::string_view name = "BridgeTerminal";
  static constexpr auto fields = std::tuple{
      field("dataDir", &T::data_dir),
      field("platform", &T::platform),
      field("installDir", &T::install_dir),
      field("name", &T::name),
      field("bridgeInstalled", &T::bridge_installed),
      field("bridgeCompiled", &T::bridge_compiled),
      field("bridgeOutdated", &T::bridge_outdated),
      field("canCompile", &T::can_compile),
  };
};

// path, compiled and problem sit in one record, so a bridge that was put in place but not compiled
// can be reported as such, with its reason, instead of as a bare error.
template <>
struct Record<app::BridgeInstallResult> {
  using T = app::BridgeInstallResult;
  static constexpr std::string_view name = "BridgeInstallResult";
  static constexpr auto fields = std::tuple{
      field("terminal", &T::terminal), field("path", &T::path), field("compiled", &T::compiled),
      field("problem", &T::problem)};
};

// An offset of 7200 seconds is two hours, which several time zones share. serverOffsetSec
// therefore does not settle the zone, and timezoneSuggestions is an entry of its own for the
// candidates.
template <>
struct Record<app::BridgeExport> {
  using T = app::BridgeExport;
  static constexpr std::string_view name = "BridgeExport";
  static constexpr auto fields = std::tuple{
      field("folder", &T::folder),
      field("platform", &T::platform),
      field("login", &T::login),
      field("server", &T::server),
      field("company", &T::company),
      field("currency", &T::currency),
      field("exportedAt", &T::exported_at),
      field("tradingEnabled", &T::trading_enabled),
      field("serverOffsetSec", &T::server_offset_sec),
      field("timezoneSuggestions", &T::timezone_suggestions),
      field("problem", &T::problem),
      field("live", &T::live),
      field("linkedAccount", &T::linked_account),
      field("demo", &T::demo),
  };
};

// rootExists separates a folder that is missing from one that is there but holds no exports. An
// empty exports list alone would look the same in both cases.
template <>
struct Record<app::BridgeScan> {
  using T = app::BridgeScan;
  static constexpr std::string_view name = "BridgeScan";
  static constexpr auto fields = std::tuple{
      field("root", &T::root), field("rootExists", &T::root_exists), field("exports", &T::exports),
      field("otherPlatform", &T::other_platform)};
};

// ------------------------------------------------- statistics summary

// One entry of the metric catalogue (metric_catalog, a report's methodology).
template <>
struct Record<engine::MetricDef> {
  using T = engine::MetricDef;
  // The name has an It and an En entry, while the description and the limits have It only. A
  // reader in the other language has the name and the formula to work with.
  static constexpr std::string_view name = "MetricEntry";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("group", &T::group),
      field("nameIt", &T::name_it),
      field("nameEn", &T::name_en),
      field("formula", &T::formula),
      field("descriptionIt", &T::description_it),
      field("limitsIt", &T::limits_it),
  };
};

// id keeps the engine's spelling, while the summary puts this record under the camelCase form of
// it. When a summary is read back, id comes from the record and not from the key, so a record
// moved to another key keeps its old identity.
template <>
struct Record<engine::MetricValue> {
  using T = engine::MetricValue;
  static constexpr std::string_view name = "MetricValue";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("value", &T::value),
      field("unit", &T::unit),
      field("quality", &T::quality),
      field("sampleSize", &T::sample_size),
      field("noteIt", &T::note_it),
      field("tradeId", &T::trade_id),
  };
};

// The tuple has five elements but gives 42 keys: four ordinary fields and the 38 metrics of
// spread. They all lie on one level, with no metrics object around them, so a new field must not
// take the name of a metric.
template <>
struct Record<engine::StatsSummary> {
  using T = engine::StatsSummary;
  static constexpr std::string_view name = "StatsSummary";
  // The 38 has to equal the length of engine::summary_metric_keys(), because the three functions
  // loop over that list and are not told the count. Change the number whenever the engine gains or
  // loses a summary metric.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("quality", &T::quality),
      field("excludedTrades", &T::excluded_trades),
      field("notesIt", &T::notes_it),
      spread<T>(38, &write_summary_metrics, &read_summary_metrics, &fill_summary_metrics),
  };
  // The summary of no trades: every metric unavailable with its reason.
  static T empty_sample() { return engine::trade_stats_summary({}, {}); }
};

// lo and hi are given beside label, so the bounds need not be parsed out of a text meant for
// display.
template <>
struct Record<engine::RBucket> {
  using T = engine::RBucket;
  static constexpr std::string_view name = "RBucket";
  static constexpr auto fields = std::tuple{
      field("key", &T::key), field("label", &T::label), field("lo", &T::lo),
      field("hi", &T::hi),   field("count", &T::count), field("net", &T::net),
  };
};

// pctAtLeast1r ends in a small r, since the digit before it has no capital form; a reader that
// expects 1R finds nothing. count and evaluable are separate figures, so check which of them a
// share refers to before using it.
template <>
struct Record<engine::RDistribution> {
  using T = engine::RDistribution;
  static constexpr std::string_view name = "RDistribution";
  static constexpr auto fields = std::tuple{
      field("buckets", &T::buckets),
      field("count", &T::count),
      field("evaluable", &T::evaluable),
      field("coveragePct", &T::coverage_pct),
      field("mean", &T::mean),
      field("median", &T::median),
      field("pctAtLeast1r", &T::pct_at_least_1r),
  };
};

// A pair of length and count instead of an array indexed by length, so the length has to be read
// from the entry and not from its position.
template <>
struct Record<engine::StreakCount> {
  using T = engine::StreakCount;
  static constexpr std::string_view name = "StreakCount";
  static constexpr auto fields = std::tuple{field("length", &T::length), field("count", &T::count)};
};

// wins and losses are also keys of PeriodRow, WinLossSplit and GroupStats, but here they belong to
// streaks. Code that handles records by key has to know which record it has.
template <>
struct Record<engine::StreakStats> {
  using T = engine::StreakStats;
  static constexpr std::string_view name = "StreakStats";
  static constexpr auto fields =
      std::tuple{field("wins", &T::wins), field("losses", &T::losses), field("current", &T::current)};
};

// Despite the name WinLossSplit, breakevens are included, as a count and as a total. With 5 wins,
// 3 losses and 2 breakevens, 5 / 8 is 62.5 % and 5 / 10 is 50 %, so a rate has to say which base
// it uses.
template <>
struct Record<engine::OutcomeTotals> {
  using T = engine::OutcomeTotals;
  static constexpr std::string_view name = "WinLossSplit";
  static constexpr auto fields = std::tuple{
      field("wins", &T::wins),
      field("losses", &T::losses),
      field("breakevens", &T::breakevens),
      field("winTotal", &T::win_total),
      field("lossTotal", &T::loss_total),
      field("breakevenTotal", &T::breakeven_total),
  };
};

// ------------------------------------- series, histograms, breakdowns

template <>
struct Record<engine::EquityPoint> {
  using T = engine::EquityPoint;
  // Known in the results as SeriesPoint. delta is written from its own member and not worked out
  // from the neighbouring point, so it stays as it was when points are left out of a series.
  static constexpr std::string_view name = "SeriesPoint";
  static constexpr auto fields = std::tuple{
      field("time", &T::time), field("value", &T::value), field("delta", &T::delta), field("tradeId", &T::trade_id)};
};

// Unlike GroupStats this row has no breakevens key, so wins and losses need not add up to trades.
// With 10 trades, 6 wins and 3 losses, one trade is neither.
template <>
struct Record<engine::PeriodRow> {
  using T = engine::PeriodRow;
  static constexpr std::string_view name = "PeriodRow";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),       field("start", &T::start), field("net", &T::net),
      field("gross", &T::gross),   field("fees", &T::fees),   field("trades", &T::trades),
      field("wins", &T::wins),     field("losses", &T::losses), field("quality", &T::quality),
  };
};

// equity and peak are written along with the drawdown, so the figure can be checked. A peak of
// 1200 and an equity of 900 lie 300 apart, a quarter of the peak. The sign is whatever the engine
// stored.
template <>
struct Record<engine::DrawdownPoint> {
  using T = engine::DrawdownPoint;
  static constexpr std::string_view name = "DrawdownPoint";
  static constexpr auto fields = std::tuple{
      field("time", &T::time), field("tradeId", &T::trade_id),   field("equity", &T::equity),
      field("peak", &T::peak), field("drawdown", &T::drawdown), field("drawdownPct", &T::drawdown_pct),
  };
};

// Placed by date, without the time and tradeId of DrawdownPoint, and with no peak or percentage.
// The two kinds of point cannot be mixed in one series.
template <>
struct Record<engine::DailyDrawdownPoint> {
  using T = engine::DailyDrawdownPoint;
  static constexpr std::string_view name = "DailyDrawdownPoint";
  static constexpr auto fields = std::tuple{
      field("date", &T::date), field("pnl", &T::pnl), field("cumulative", &T::cumulative),
      field("drawdown", &T::drawdown)};
};

// lo and hi come with the count, but nothing says to which bin a value exactly on an edge belongs.
// That is settled where the bins are filled.
template <>
struct Record<engine::HistogramBin> {
  using T = engine::HistogramBin;
  static constexpr std::string_view name = "HistogramBin";
  static constexpr auto fields = std::tuple{field("lo", &T::lo), field("hi", &T::hi), field("count", &T::count)};
};

// n is an entry of its own and is not summed from the bins here. binWidth is stated once for the
// histogram, beside the lo and hi that the bins have themselves.
template <>
struct Record<engine::Histogram> {
  using T = engine::Histogram;
  static constexpr std::string_view name = "Histogram";
  static constexpr auto fields = std::tuple{
      field("bins", &T::bins), field("binWidth", &T::bin_width), field("method", &T::method), field("n", &T::n)};
};

// The middle figure is called p50 here and median in Dispersion. mean is in the record as well,
// although it is not a percentile, so do not treat all keys as a rising sequence.
template <>
struct Record<engine::PercentileBands> {
  using T = engine::PercentileBands;
  static constexpr std::string_view name = "Percentiles";
  static constexpr auto fields = std::tuple{
      field("p5", &T::p5),   field("p25", &T::p25), field("p50", &T::p50),
      field("p75", &T::p75), field("p95", &T::p95), field("mean", &T::mean),
  };
};

// There is a wins key but none for losses. count minus wins is everything that is not a win,
// breakevens included, and not the number of losses.
template <>
struct Record<engine::DurationBucket> {
  using T = engine::DurationBucket;
  static constexpr std::string_view name = "DurationRow";
  static constexpr auto fields = std::tuple{
      field("key", &T::key), field("label", &T::label), field("count", &T::count), field("wins", &T::wins),
      field("net", &T::net)};
};

// A cell names its own weekday and hour, so its position in a list carries no meaning. Readers
// should place cells by these two keys and allow for combinations that are absent.
template <>
struct Record<engine::WeekdayHourCell> {
  using T = engine::WeekdayHourCell;
  static constexpr std::string_view name = "HeatmapCell";
  static constexpr auto fields = std::tuple{
      field("weekday", &T::weekday), field("hour", &T::hour), field("trades", &T::trades), field("net", &T::net)};
};

// from and to are the two sides of a conversion, and date is the day it was needed for.
// TradeCandles uses the same two keys for a range, so the names alone do not tell which is meant.
template <>
struct Record<engine::MissingRate> {
  using T = engine::MissingRate;
  static constexpr std::string_view name = "MissingRate";
  static constexpr auto fields = std::tuple{field("from", &T::from), field("to", &T::to), field("date", &T::date)};
};

// Known in the results as GroupStats. The writer below does not fold over this table, so a new key
// has to go into the engine's writer as well, at the same position. No matching read is defined
// here.
template <>
struct Record<engine::BreakdownGroup> {
  using T = engine::BreakdownGroup;
  static constexpr std::string_view name = "GroupStats";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("label", &T::label),
      field("trades", &T::trades),
      field("wins", &T::wins),
      field("losses", &T::losses),
      field("breakevens", &T::breakevens),
      field("net", &T::net),
      field("gross", &T::gross),
      field("fees", &T::fees),
      field("winRate", &T::win_rate),
      field("profitFactor", &T::profit_factor),
      field("expectancy", &T::expectancy),
      field("avgDurationMs", &T::avg_duration_ms),
      field("longCount", &T::long_count),
      field("shortCount", &T::short_count),
      field("quality", &T::quality),
  };
  // The engine's writer: net, gross and fees are null for a group whose
  // closed trades all lack a result in the reference currency.
  static void write(std::string& out, const T& v) { engine::write_breakdown_group_json(out, v); }
};

// dimension tells what the keys of the groups stand for. Groups passed on without it can no longer
// be interpreted.
template <>
struct Record<Breakdown> {
  using T = Breakdown;
  static constexpr std::string_view name = "Breakdown";
  static constexpr auto fields = std::tuple{field("dimension", &T::dimension), field("groups", &T::groups)};
};

// commonDays and minOverlap go with r because a coefficient over few shared days says little. With
// 12 common days and a minimum of 20, for example, a reader can mark the pair as too thin instead
// of showing a number.
template <>
struct Record<engine::CorrelationMatrix> {
  using T = engine::CorrelationMatrix;
  static constexpr std::string_view name = "CorrelationMatrix";
  static constexpr auto fields = std::tuple{
      field("accountIds", &T::account_ids), field("labels", &T::labels), field("r", &T::r),
      field("commonDays", &T::common_days), field("minOverlap", &T::min_overlap)};
};

// The pair does not say what was counted; that comes from the key of the list that holds it.
template <>
struct Record<ValueCount> {
  using T = ValueCount;
  static constexpr std::string_view name = "ValueCount";
  static constexpr auto fields = std::tuple{field("value", &T::value), field("count", &T::count)};
};

// The instrument is given by symbol only, without market or provider, so two instruments with the
// same symbol look alike in this record.
template <>
struct Record<engine::MissingPrice> {
  using T = engine::MissingPrice;
  static constexpr std::string_view name = "MissingPrice";
  static constexpr auto fields = std::tuple{field("symbol", &T::symbol), field("reasonIt", &T::reason_it)};
};

// ---------------------------------------------------- statistics report

template <>
struct Record<engine::BootstrapInterval> {
  using T = engine::BootstrapInterval;
  // Bootstrap bounds depend on random draws, so another seed gives slightly different ones for the
  // same data; seed and resamples belong to the result. validResamples can be lower than
  // resamples, since a statistic may be undefined for a draw, such as a profit factor without any
  // loss.
  static constexpr std::string_view name = "BootstrapInterval";
  static constexpr auto fields = std::tuple{
      field("statistic", &T::statistic),
      field("estimate", &T::estimate),
      field("lo", &T::lo),
      field("hi", &T::hi),
      field("confidence", &T::confidence),
      field("resamples", &T::resamples),
      field("validResamples", &T::valid_resamples),
      field("seed", &T::seed),
      field("n", &T::n),
      field("noteIt", &T::note_it),
  };
};

// A Wilson interval follows from successes, n and the confidence by formula, so there is no seed.
// It is generally not centred on the estimate: 9 successes in 10 give 0.9, with bounds of about
// 0.60 and 0.98 at 95 % confidence.
template <>
struct Record<engine::WilsonInterval> {
  using T = engine::WilsonInterval;
  static constexpr std::string_view name = "WilsonInterval";
  static constexpr auto fields = std::tuple{
      field("successes", &T::successes), field("n", &T::n), field("estimate", &T::estimate),
      field("lo", &T::lo),               field("hi", &T::hi), field("confidence", &T::confidence),
  };
};

// The key std is written from std_dev, so it is not the camelCase form of its member like the
// others here. The entries from min to max run in rising order of rank, with median in the place
// of p50.
template <>
struct Record<app::Dispersion> {
  using T = app::Dispersion;
  static constexpr std::string_view name = "Dispersion";
  static constexpr auto fields = std::tuple{
      field("n", &T::n),       field("mean", &T::mean),     field("std", &T::std_dev), field("min", &T::min),
      field("p5", &T::p5),     field("p25", &T::p25),       field("median", &T::median), field("p75", &T::p75),
      field("p95", &T::p95),   field("max", &T::max),       field("cv", &T::cv),
  };
};

// time, tradeId and date are all entries of this one table, so a point can be placed by trade or
// by day. A reader has to take the one that fits the series it is drawing.
template <>
struct Record<engine::RollingPoint> {
  using T = engine::RollingPoint;
  static constexpr std::string_view name = "RollingPoint";
  static constexpr auto fields = std::tuple{
      field("time", &T::time),
      field("tradeId", &T::trade_id),
      field("date", &T::date),
      field("trades", &T::trades),
      field("winRate", &T::win_rate),
      field("profitFactor", &T::profit_factor),
      field("expectancy", &T::expectancy),
      field("net", &T::net),
      field("sharpe", &T::sharpe),
      field("maxDrawdown", &T::max_drawdown),
  };
};

// expectancy and winRate are also keys of StatsReport. Here they belong to one strategy, there to
// the report as a whole, so the two must not be swapped when values are picked by key.
template <>
struct Record<app::StrategyStats> {
  using T = app::StrategyStats;
  static constexpr std::string_view name = "StrategyStats";
  static constexpr auto fields = std::tuple{
      field("key", &T::key), field("label", &T::label), field("stats", &T::stats),
      field("expectancy", &T::expectancy), field("winRate", &T::win_rate)};
};

// The window lengths are sent along with the rolling series, as windowTrades and windowDays, so a
// reader should label its charts from these and not from a fixed number.
template <>
struct Record<app::StatsReport> {
  using T = app::StatsReport;
  static constexpr std::string_view name = "StatsReport";
  // rollingDownsampled warns that points were left out of the rolling series. Their number is then
  // not the number of trades or days, and a reader must not count or sum them as if it were.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("sample", &T::sample),
      field("confidence", &T::confidence),
      field("expectancy", &T::expectancy),
      field("profitFactor", &T::profit_factor),
      field("winRate", &T::win_rate),
      field("byStrategy", &T::by_strategy),
      field("windowTrades", &T::window_trades),
      field("rollingTrades", &T::rolling_trades),
      field("windowDays", &T::window_days),
      field("rollingDays", &T::rolling_days),
      field("rollingDownsampled", &T::rolling_downsampled),
      field("pnlHistogram", &T::pnl_histogram),
      field("returnHistogram", &T::return_histogram),
      field("rHistogram", &T::r_histogram),
      field("dispersion", &T::dispersion),
      field("durations", &T::durations),
      field("notesIt", &T::notes_it),
      field("excludedTrades", &T::excluded_trades),
      field("missingRates", &T::missing_rates),
  };
};

// ------------------------------- trade detail, candles, breakeven

template <>
struct Record<TradeDetail> {
  using T = TradeDetail;
  // The trade itself is one level down, under row, with the instrument, account, fills, orders and
  // journal beside it. Code written for a bare Trade has to be given row and not this object.
  static constexpr std::string_view name = "TradeDetail";
  static constexpr auto fields = std::tuple{
      field("row", &T::row),
      field("instrument", &T::instrument),
      field("account", &T::account),
      field("fills", &T::fills),
      field("costs", &T::costs),
      field("levelEvents", &T::level_events),
      field("orders", &T::orders),
      field("journal", &T::journal),
      field("warnings", &T::warnings),
  };
};

// unavailableReason is a normal entry, so a trade without candles is still a result with an
// explanation and not an error. availableTimeframes is separate from timeframe, which belongs to
// the candles actually sent.
template <>
struct Record<TradeCandles> {
  using T = TradeCandles;
  static constexpr std::string_view name = "TradeCandles";
  static constexpr auto fields = std::tuple{
      field("candles", &T::candles),
      field("timeframe", &T::timeframe),
      field("availableTimeframes", &T::available_timeframes),
      field("source", &T::source),
      field("attribution", &T::attribution),
      field("from", &T::from),
      field("to", &T::to),
      field("quality", &T::quality),
      field("unavailableReason", &T::unavailable_reason),
  };
};

// mae and mfe are the worst and best excursions of the open trade. For a long trade the adverse
// price lies at the low, for a short one at the high, so maePrice and mfePrice cannot be replaced
// by low and high without the direction.
template <>
struct Record<engine::ExcursionEstimate> {
  using T = engine::ExcursionEstimate;
  static constexpr std::string_view name = "ExcursionFigures";
  static constexpr auto fields = std::tuple{
      field("tradeId", &T::trade_id),
      field("candlesUsed", &T::candles_used),
      field("low", &T::low),
      field("high", &T::high),
      field("maePrice", &T::mae_price),
      field("mfePrice", &T::mfe_price),
      field("mae", &T::mae),
      field("mfe", &T::mfe),
      field("exitEfficiency", &T::exit_efficiency),
      field("entryEfficiency", &T::entry_efficiency),
      field("mfeCapture", &T::mfe_capture),
      field("quality", &T::quality),
      field("notesIt", &T::notes_it),
  };
};

// ExcursionFigures has no currency, timeframe or source; these stand here, beside the excursion.
// Figures passed on without this record lose the currency of their amounts and the candle size
// they rest on.
template <>
struct Record<TradeExcursionResult> {
  using T = TradeExcursionResult;
  static constexpr std::string_view name = "TradeExcursionResult";
  static constexpr auto fields = std::tuple{
      field("excursion", &T::excursion), field("currency", &T::currency), field("timeframe", &T::timeframe),
      field("source", &T::source),       field("attribution", &T::attribution)};
};

// Known in the results as BreakevenWhatIf. reachedAt and horizonEnd are separate entries: one
// belongs to a level that was reached, the other to the end of the candles considered, so do not
// read the second as a hit.
template <>
struct Record<engine::AfterExitEstimate> {
  using T = engine::AfterExitEstimate;
  static constexpr std::string_view name = "BreakevenWhatIf";
  static constexpr auto fields = std::tuple{
      field("after", &T::after),
      field("reachedAt", &T::reached_at),
      field("plannedR", &T::planned_r),
      field("hypotheticalGross", &T::hypothetical_gross),
      field("stop", &T::stop),
      field("target", &T::target),
      field("horizonEnd", &T::horizon_end),
      field("candlesUsed", &T::candles_used),
      field("quality", &T::quality),
      field("notesIt", &T::notes_it),
  };
};

// symbol, accountName, direction, closeTime and netPnl use the keys of Trade, but the currency is
// under currency here and under pnlCurrency there. The trade is identified by key, as in a journal
// entry, and not by id.
template <>
struct Record<TradeRef> {
  using T = TradeRef;
  static constexpr std::string_view name = "TradeRef";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("symbol", &T::symbol),
      field("accountName", &T::account_name),
      field("direction", &T::direction),
      field("closeTime", &T::close_time),
      field("netPnl", &T::net_pnl),
      field("currency", &T::currency),
      field("whatIf", &T::what_if),
  };
};

// A candle has no order of events inside it. When stop and target both lie within its range, which
// came first cannot be known, and ambiguous keeps such trades apart from targetAfter and
// stopAfter.
template <>
struct Record<BreakevenReview> {
  using T = BreakevenReview;
  static constexpr std::string_view name = "BreakevenReview";
  // The counts and the three R figures are written from their own members. netR is not derived
  // from missedR and avoidedR here, so code that changes one of them has to update the total as
  // well.
  static constexpr auto fields = std::tuple{
      field("beStopTrades", &T::be_stop_trades),
      field("analysed", &T::analysed),
      field("targetAfter", &T::target_after),
      field("stopAfter", &T::stop_after),
      field("neither", &T::neither),
      field("ambiguous", &T::ambiguous),
      field("notAnalysable", &T::not_analysable),
      field("missedR", &T::missed_r),
      field("avoidedR", &T::avoided_r),
      field("netR", &T::net_r),
      field("items", &T::items),
      field("quality", &T::quality),
      field("notesIt", &T::notes_it),
  };
};

// The point has no trade key, so it cannot be assigned to a trade once it leaves the list of that
// trade.
template <>
struct Record<db::TradeRealization> {
  using T = db::TradeRealization;
  static constexpr std::string_view name = "RealizationPoint";
  static constexpr auto fields =
      std::tuple{field("time", &T::time), field("qty", &T::qty), field("gross", &T::gross), field("net", &T::net)};
};

// ------------------------------ filter options, presets, journal lists

template <>
struct Record<db::FilterPreset> {
  using T = db::FilterPreset;
  // There is a createdAt but no updatedAt, so a preset that was renamed or given another filter
  // shows no time of change.
  static constexpr std::string_view name = "FilterPreset";
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("name", &T::name), field("filter", &T::filter),
      field("createdAt", &T::created_at)};
};

// symbols, strategies, tags, providers, markets and assetClasses have the same keys as in
// TradeFilter, so a choice goes back under the key it came from. groups is the exception: the
// filter takes groupIds.
template <>
struct Record<FilterOptions> {
  using T = FilterOptions;
  static constexpr std::string_view name = "FilterOptions";
  static constexpr auto fields = std::tuple{
      field("symbols", &T::symbols),
      field("strategies", &T::strategies),
      field("tags", &T::tags),
      field("groups", &T::groups),
      field("providers", &T::providers),
      field("markets", &T::markets),
      field("assetClasses", &T::asset_classes),
      field("presets", &T::presets),
      field("firstTradeAt", &T::first_trade_at),
      field("lastTradeAt", &T::last_trade_at),
  };
};

// orphan is written from its own member, so a reader should use it and not infer the state from
// the trade entry.
template <>
struct Record<JournalListItem> {
  using T = JournalListItem;
  static constexpr std::string_view name = "JournalListItem";
  static constexpr auto fields =
      std::tuple{field("entry", &T::entry), field("orphan", &T::orphan), field("trade", &T::trade)};
};

// byStrategy and strategies are different entries, as are byTag and tags, so take care which one a
// view needs. excludedTrades and missingRates have the same keys as in StatsReport.
template <>
struct Record<JournalStats> {
  using T = JournalStats;
  static constexpr std::string_view name = "JournalStats";
  static constexpr auto fields = std::tuple{
      field("byStrategy", &T::by_strategy), field("byTag", &T::by_tag),     field("strategies", &T::strategies),
      field("tags", &T::tags),              field("mistakes", &T::mistakes), field("emotions", &T::emotions),
      field("excludedTrades", &T::excluded_trades), field("missingRates", &T::missing_rates),
  };
};

}  // namespace kavro::results
