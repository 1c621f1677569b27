/*
 * Runs the ingest functions against a test database and checks both what they return and what the
 * tables then hold. The small builders near each group make a record with fixed values, and a test
 * changes just the fields it is about. Writers get their instrument ids through an
 * InstrumentResolver made for the account, so the tests keep one resolver per account and make a
 * fresh one where a later job is meant. Expected numbers depend on the order of the calls within a
 * test, since later steps work on the rows earlier ones left. Some tests damage a stored value by
 * direct SQL at the end, to see the reader fail with a particular error.
 */
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/rebuild_due.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using core::InstrumentKey;
using core::MarketType;
using core::ProviderId;

// The parse result is dereferenced without a check, so pass only literals that are valid decimals.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Reports a parse failure with EXPECT and returns a default value, because the ASSERT macros
// return without a value and can't be used in a function that returns one.
JsonValue parse_json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value());
  if (!v) return JsonValue();
  return std::move(*v);
}

// The trailing zeros in quantity and price are deliberate input for the normalising rule: 1.50 has
// to be stored as 1.5 and 100.00 as 100. The optional fields are not set here, so a fill built
// this way also serves as the case where nothing optional was stated.
Execution fill(std::string id, std::string symbol = "BTCUSDT", std::string stream = "spot") {
  Execution e;
  e.external_id = std::move(id);
  e.stream = std::move(stream);
  e.instrument = {std::move(symbol), MarketType::Spot};
  e.side = core::Side::Buy;
  e.position_side = core::PositionSide::Both;
  e.qty = dec("1.50");
  e.price = dec("100.00");
  e.time = 1000;
  e.source = core::SourceKind::Api;
  e.quality = core::DataQuality::Complete;
  return e;
}

class IngestTest : public testing::RepoTest {};

// ---- instruments

TEST(InstrumentRules, NamespaceAndDefaultAssetClass) {
  const core::Uuid acc = testing::account_id(9);
  // The exchanges are written out instead of being asked from is_exchange_provider, so the
  // expected set doesn't come from the function the second loop relies on.
  const ProviderId exchanges[] = {ProviderId::Binance, ProviderId::Bybit,    ProviderId::Okx,  ProviderId::Kraken,
                                  ProviderId::Coinbase, ProviderId::Bitget, ProviderId::Kucoin};
  // Forex is the telling market here: another provider would give it the Forex class, so Crypto
  // shows that for an exchange the provider decides and the market is ignored.
  for (ProviderId p : exchanges) {
    EXPECT_EQ(instrument_namespace(p, acc), "") << core::as_str(p);
    EXPECT_EQ(default_asset_class(p, MarketType::Forex), core::AssetClass::Crypto);
  }
  // Walks the whole enum, so a provider added later is held to the per-account namespace unless
  // is_exchange_provider claims it.
  for (ProviderId p : core::all_values<ProviderId>()) {
    if (is_exchange_provider(p)) continue;
    EXPECT_EQ(instrument_namespace(p, acc), acc.to_string()) << core::as_str(p);
  }
  struct Case {
    MarketType market;
    core::AssetClass expected;
  };
  // Only Forex, Stocks and Etf lead to a specific class for a provider that is not an exchange.
  // Spot and Perpetual give Other here, though the same markets count as Crypto on an exchange.
  const Case cases[] = {
      {MarketType::Forex, core::AssetClass::Forex},  {MarketType::Cfd, core::AssetClass::Other},
      {MarketType::Stocks, core::AssetClass::Stocks}, {MarketType::Etf, core::AssetClass::Stocks},
      {MarketType::Spot, core::AssetClass::Other},   {MarketType::Perpetual, core::AssetClass::Other},
      {MarketType::Bonds, core::AssetClass::Other},  {MarketType::Other, core::AssetClass::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_asset_class(ProviderId::Metatrader5, c.market), c.expected) << core::as_str(c.market);
  }
}

TEST_F(IngestTest, ExchangeInstrumentsAreSharedBrokerInstrumentsAreNot) {
  const auto b1 = add_account(1), b2 = add_account(2);
  const auto m1 = add_account(3, ProviderId::Metatrader5), m2 = add_account(4, ProviderId::Metatrader5);
  const InstrumentKey key{"EURUSD", MarketType::Forex};
  InstrumentResolver rb1(ProviderId::Binance, b1), rb2(ProviderId::Binance, b2);
  InstrumentResolver rm1(ProviderId::Metatrader5, m1), rm2(ProviderId::Metatrader5, m2);
  // Each resolver starts with an empty cache of its own, so equal ids for the two Binance accounts
  // can only come from finding the same stored row.
  auto ib1 = rb1.resolve(conn(), key), ib2 = rb2.resolve(conn(), key);
  auto im1 = rm1.resolve(conn(), key), im2 = rm2.resolve(conn(), key);
  ASSERT_TRUE(ib1 && ib2 && im1 && im2);
  EXPECT_EQ(*ib1, *ib2);
  EXPECT_NE(*im1, *im2);
  EXPECT_NE(*im1, *ib1);
  // Four resolves leave three rows: one shared by both Binance accounts under the empty namespace,
  // and one for each Metatrader5 account under its own UUID text.
  EXPECT_EQ(count("SELECT count(*) FROM instruments"), 3);
  // Symbols differing only by case are different instruments.
  auto lower = rb1.resolve(conn(), {"eurusd", MarketType::Forex});
  ASSERT_TRUE(lower.has_value());
  EXPECT_NE(*lower, *ib1);
}

TEST_F(IngestTest, DefaultInstrumentRowAndMetadataMerge) {
  const auto acc = add_account(1, ProviderId::Ctrader);
  InstrumentResolver r(ProviderId::Ctrader, acc);
  // The key was not stored before, so resolve has to create the default row; Cfd on this provider
  // gives the asset class Other.
  auto id = r.resolve(conn(), {"US30", MarketType::Cfd});
  ASSERT_TRUE(id.has_value()) << id.error().display();
  auto stored = instrument_by_id(conn(), *id);
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_EQ(stored->provider, ProviderId::Ctrader);
  EXPECT_EQ(stored->asset_class, core::AssetClass::Other);
  EXPECT_EQ(stored->contract_size.to_string(), "1");
  EXPECT_FALSE(stored->inverse);
  EXPECT_EQ(stored->display, "US30");
  // A default row states nothing it wasn't told: these columns stay NULL, so a reader can tell
  // unknown metadata from reported metadata.
  EXPECT_FALSE(stored->base || stored->quote || stored->settle || stored->tick_size || stored->price_decimals ||
               stored->qty_step || stored->expiry || stored->description);
  EXPECT_EQ(text("SELECT namespace FROM instruments"), acc.to_string());

  // Real metadata replaces the default and keeps the id.
  core::Instrument real = core::Instrument::make("US30", MarketType::Cfd, core::AssetClass::Indices);
  real.contract_size = dec("1.500");
  real.tick_size = dec("0.10");
  real.price_decimals = 1;
  real.display = "Dow Jones";
  // The key is already in the resolver's cache from the resolve above. upsert_all must still write
  // the row, or reported metadata would be lost whenever a fill had been resolved first.
  ASSERT_TRUE(r.upsert_all(conn(), std::vector{real}).has_value());
  // Reads by the id obtained before the update. Fills and orders refer to instruments by this id,
  // so an update that gave the row a new one would detach them.
  stored = instrument_by_id(conn(), *id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->asset_class, core::AssetClass::Indices);
  EXPECT_EQ(stored->contract_size.to_string(), "1.5");
  EXPECT_EQ(stored->tick_size->to_string(), "0.1");
  EXPECT_EQ(stored->price_decimals, 1U);
  EXPECT_EQ(stored->display, "Dow Jones");

  // A later default never overwrites it (a fresh resolver of another job).
  InstrumentResolver again(ProviderId::Ctrader, acc);
  auto id2 = again.resolve(conn(), {"US30", MarketType::Cfd});
  ASSERT_TRUE(id2.has_value());
  EXPECT_EQ(*id2, *id);
  EXPECT_EQ(instrument_by_id(conn(), *id)->display, "Dow Jones");

  // An update without tick size stores NULL.
  real.tick_size.reset();
  // An update replaces the metadata columns as a whole: a value the provider no longer reports
  // becomes NULL and does not keep its earlier content.
  ASSERT_TRUE(again.upsert_all(conn(), std::vector{real}).has_value());
  EXPECT_FALSE(instrument_by_id(conn(), *id)->tick_size.has_value());

  // The test has stored a single instrument, so id 42 has no row; a missing row is an error of
  // kind NotFound here, not an empty result.
  auto missing = instrument_by_id(conn(), 42);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DbError::Kind::NotFound);
  EXPECT_EQ(missing.error().text, "instrument 42");
}

TEST_F(IngestTest, ContractSizeIsStoredNormalised) {
  const auto acc = add_account(1);
  const std::pair<const char*, const char*> cases[] = {{"1.500", "1.5"}, {"100.00", "100"}, {"0.000", "0"}};
  InstrumentResolver r(ProviderId::Binance, acc);
  // Gives each case its own symbol (S0, S1, S2), so each one is an insert and the query by symbol
  // finds exactly one row.
  int n = 0;
  for (const auto& [in, out] : cases) {
    core::Instrument i = core::Instrument::make("S" + std::to_string(n++), MarketType::Spot, core::AssetClass::Crypto);
    i.contract_size = dec(in);
    ASSERT_TRUE(r.upsert_all(conn(), std::vector{i}).has_value());
    // Compares the column's own text, so the check covers what was written and not what a Decimal
    // prints after reading it back.
    EXPECT_EQ(text("SELECT contract_size FROM instruments WHERE symbol = '" + i.symbol + "'"), out);
  }
}

TEST_F(IngestTest, ResolverCachesAndAnswersWithoutStatements) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  core::Instrument i = core::Instrument::make("ETHUSDT", MarketType::Perpetual, core::AssetClass::Crypto);
  ASSERT_TRUE(r.upsert_all(conn(), std::vector{i}).has_value());
  // upsert_all has filled the cache, so this resolve already has its answer there; the deletion
  // that follows proves it.
  auto id = r.resolve(conn(), core::instrument_key(i));
  ASSERT_TRUE(id.has_value());
  // With the row gone, only the cache can still answer with the old id.
  exec("DELETE FROM instruments");
  auto cached = r.resolve(conn(), core::instrument_key(i));
  ASSERT_TRUE(cached.has_value()) << cached.error().display();
  EXPECT_EQ(*cached, *id);
  // Still zero: answering from the cache must not put the deleted row back. This is also why a
  // resolver belongs to one job, as it can't notice rows that vanish under it.
  EXPECT_EQ(count("SELECT count(*) FROM instruments"), 0);
  // A fresh resolver looks again and creates a default row.
  InstrumentResolver fresh(ProviderId::Binance, acc);
  ASSERT_TRUE(fresh.resolve(conn(), core::instrument_key(i)).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM instruments"), 1);
}

// ---- fills

TEST_F(IngestTest, SecondDeliveryOfFillsInsertsNothing) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  std::vector<Execution> list;
  // Spreads the fills over two instruments: f0, f2 and f4 on ETHUSDT, f1 and f3 on BTCUSDT.
  for (int i = 0; i < 5; ++i) list.push_back(fill("f" + std::to_string(i), i % 2 ? "BTCUSDT" : "ETHUSDT"));
  auto first = executions_insert(conn(), acc, r, list, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, (IngestCounts{5, 0}));
  // Row id and created_at are part of the text, so the comparison can also reveal a row that was
  // deleted and written again with the same quantity and price.
  const auto snapshot = text("SELECT group_concat(id || qty || price || created_at, ';') FROM executions");
  // A fill is recognised by its key alone. f0 comes back with price 999, still counts as a
  // duplicate, and the stored 100 stays.
  list[0].price = dec("999");
  auto second = executions_insert(conn(), acc, r, list, std::nullopt);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (IngestCounts{0, 5}));
  EXPECT_EQ(text("SELECT group_concat(id || qty || price || created_at, ';') FROM executions"), snapshot);
  EXPECT_EQ(text("SELECT qty || '/' || price FROM executions WHERE external_id = 'f0'"), "1.5/100");

  // Another stream, another account: new fills. The same key twice in one call: one duplicate.
  const auto other = add_account(2);
  InstrumentResolver r2(ProviderId::Binance, other);
  // f0 in the futures stream has a new key and is stored, the first "new" is stored, and the
  // second meets the row written a moment earlier in the same call: two inserted, one duplicate.
  std::vector<Execution> more = {fill("f0", "BTCUSDT", "futures"), fill("new"), fill("new")};
  auto third = executions_insert(conn(), acc, r, more, std::nullopt);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, (IngestCounts{2, 1}));
  auto fourth = executions_insert(conn(), other, r2, std::vector{fill("f0")}, std::nullopt);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(*fourth, (IngestCounts{1, 0}));
  // Five fills from the first call and two from the third make 7 for this account; without an
  // account the count runs over all of them and adds the other account's f0, giving 8.
  EXPECT_EQ(executions_count(conn(), acc).value(), 7);
  EXPECT_EQ(executions_count(conn(), std::nullopt).value(), 8);
  EXPECT_EQ(executions_insert(conn(), acc, r, {}, std::nullopt).value(), (IngestCounts{0, 0}));
}

// A venue that numbers fills per symbol: the same trade id on two symbols
// of one stream is two fills, each stored once however often delivered,
// by the key-by-key path and by the preloaded keys alike; a set-aside mark
// lifts only on a stored fill of its own stream, scope and instrument.
TEST_F(IngestTest, FillIdsScopedBySymbolAndTheSetAsideMarkLiftsOnTheSameFill) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  std::vector<Execution> list;
  // Makes six fills from three ids: 100, 101 and 102 occur once for each symbol, told apart only
  // by id_scope.
  for (int i = 0; i < 3; ++i) {
    for (const char* sym : {"BTCUSDT", "ETHUSDT"}) {
      Execution e = fill(std::to_string(100 + i), sym);
      e.id_scope = sym;
      list.push_back(std::move(e));
    }
  }
  auto first = executions_insert(conn(), acc, r, list, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, (IngestCounts{6, 0}));
  auto again = executions_insert(conn(), acc, r, list, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (IngestCounts{0, 6}));
  // Loaded after the inserts on purpose, because the set is a picture of the moment it is read and
  // would not show fills stored later.
  auto keys = StoredExecutionKeys::load(conn(), acc);
  ASSERT_TRUE(keys.has_value());
  EXPECT_TRUE(keys->find("spot", "ETHUSDT", "101").has_value());
  // The scope is part of the key: looked up without one, id 101 is not found although two fills
  // carry it.
  EXPECT_FALSE(keys->find("spot", "101").has_value());
  std::vector<std::int64_t> dups;
  // With all six keys preloaded, each fill is a duplicate and its row id goes to dups, so the
  // vector ends with one entry per duplicate.
  auto known = executions_insert_known(conn(), acc, r, list, std::nullopt, KnownFills{&*keys, &dups});
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(*known, (IngestCounts{0, 6}));
  EXPECT_EQ(dups.size(), 6U);
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM executions"), "6");

  // Set-aside rows: ETHUSDT 103 is not stored yet; BTCUSDT 101 is, but
  // not in the linear stream; an old row (no stream) of a fill stored as
  // "<symbol>:<id>" lifts on that form, and on its bare id only when the
  // fill is of the symbol it names (written as that venue writes it).
  Execution prefixed = fill("SOLUSDT:7", "SOLUSDT");
  // This fill has its symbol inside the external id and no id_scope, the form that an aside row
  // with a bare id of 7 has to be matched against.
  ASSERT_TRUE(executions_insert(conn(), acc, r, std::vector<Execution>{prefixed}, std::nullopt).has_value());
  // Seven rows go in and four must remain. The slots are filled by index, out of sequence, and the
  // labels expected below follow the index order.
  std::vector<SetAsideRow> aside(7);
  // Without a stream the bare id 101 is not enough: it is stored for BTCUSDT and ETHUSDT but not
  // for XRPUSDT, so this row stays.
  aside[5] = {"del 10", "101", "XRPUSDT", 10, std::nullopt, std::nullopt, std::nullopt};
  // Lifts, because eth-usdt is matched with the stored ETHUSDT fill 102 despite the hyphen and the
  // lower case.
  aside[6] = {"del 11", "102", "eth-usdt", 11, std::nullopt, std::nullopt, std::nullopt};
  // Stays, as the stored ids end at 102.
  aside[0] = {"id 103", "103", "ETHUSDT", 5, "spot", "spot", "ETHUSDT"};
  // Stays: BTCUSDT 101 is stored, but in the spot stream and not in linear.
  aside[1] = {"id 101", "101", "BTCUSDT", 6, "linear", std::nullopt, ""};
  // Lifts, since stream, scope and instrument all agree with a stored fill.
  aside[2] = {"id 102", "102", "ETHUSDT", 7, "spot", "spot", "ETHUSDT"};
  // Lifts through the combined form: symbol and id together give SOLUSDT:7, which is stored.
  aside[3] = {"id 7", "7", "SOLUSDT", 8, std::nullopt, std::nullopt, std::nullopt};
  // Stays although spot fill 100 of BTCUSDT is stored, because the row says margin and the fill's
  // market is spot.
  aside[4] = {"id 100", "100", "BTCUSDT", 9, "spot", "margin", "BTCUSDT"};
  ASSERT_TRUE(set_aside_fills_put(conn(), acc, aside).has_value());
  auto unread = set_aside_fills_unread(conn(), acc);
  ASSERT_TRUE(unread.has_value()) << unread.error().display();
  std::vector<std::string> labels;
  for (const auto& u : *unread) labels.push_back(u.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"id 103", "id 101", "id 100", "del 10"}));
  ASSERT_FALSE(unread->empty());
  // Compares a whole row, so the optional parts must also come back as they were put in.
  EXPECT_EQ((*unread)[0], aside[0]);
}

TEST_F(IngestTest, ClosedByStopFillsInOnlyANull) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  struct Step {
    std::optional<bool> delivered;
    std::optional<std::int64_t> stored;
  };
  // One fill delivered five times. The mark is NULL until the third delivery states true; the
  // later false does not overturn it, and the last delivery, which says nothing, does not clear
  // it.
  const Step steps[] = {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}, {true, 1}, {false, 1}, {std::nullopt, 1}};
  bool first = true;
  for (const Step& s : steps) {
    Execution e = fill("x");
    e.closed_by_stop = s.delivered;
    auto counts = executions_insert(conn(), acc, r, std::vector{e}, std::nullopt);
    ASSERT_TRUE(counts.has_value());
    // Filling in the mark changes a stored row, yet the delivery still counts as a duplicate and
    // not as an insert.
    EXPECT_EQ(*counts, (first ? IngestCounts{1, 0} : IngestCounts{0, 1}));
    first = false;
    // Reads the column as an optional integer, because NULL (not stated) and 0 (stated as false)
    // must stay distinguishable.
    auto stored = conn().query_row("SELECT closed_by_stop FROM executions",
                                   [](const Statement& st) { return st.col_opt_i64(0); });
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, s.stored);
  }
}

TEST_F(IngestTest, FillRoundTripAndReaders) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  // Sets the optional columns, mostly to values that differ from the builder's or from a default,
  // so that two columns swapped in the writer or the reader would show.
  Execution full = fill("a");
  full.order_external_id = "o1";
  full.position_external_id = "p1";
  full.side = core::Side::Sell;
  full.position_side = core::PositionSide::Short;
  full.entry = core::EntryKind::OutBy;
  full.quote_qty = dec("150.000");
  full.fee = dec("-0.10");
  full.fee_asset = "USDT";
  full.is_maker = false;
  full.realized_pnl = dec("12.5");
  full.pnl_asset = "USDT";
  full.swap = dec("0");
  full.sl = dec("90");
  full.tp = dec("120.50");
  full.closed_by_stop = true;
  full.time = 5000;
  full.source = core::SourceKind::FileImport;
  full.quality = core::DataQuality::Partial;
  Execution bare = fill("b");
  bare.time = 5000;  // equal time: row id order
  Execution early = fill("c");
  early.time = 10;
  // Written in the order a, b, c but read back as c, a, b: c has the earliest time, while a and b
  // share time 5000 and fall back to the order of their row ids.
  ASSERT_TRUE(executions_insert(conn(), acc, r, std::vector{full, bare, early}, std::nullopt).has_value());

  auto instrument = r.resolve(conn(), full.instrument);
  ASSERT_TRUE(instrument.has_value());
  auto rows = executions_for_instrument(conn(), acc, *instrument);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[0].external_id, "c");
  EXPECT_EQ((*rows)[1].external_id, "a");
  EXPECT_EQ((*rows)[2].external_id, "b");
  const StoredExecution& s = (*rows)[1];
  EXPECT_EQ(s.account_id, acc);
  EXPECT_EQ(s.instrument_id, *instrument);
  EXPECT_EQ(s.symbol, "BTCUSDT");
  EXPECT_EQ(s.market, MarketType::Spot);
  EXPECT_EQ(s.order_external_id, "o1");
  EXPECT_EQ(s.position_external_id, "p1");
  EXPECT_EQ(s.side, core::Side::Sell);
  EXPECT_EQ(s.position_side, core::PositionSide::Short);
  EXPECT_EQ(s.entry, core::EntryKind::OutBy);
  EXPECT_EQ(s.qty.to_string(), "1.5");
  EXPECT_EQ(s.quote_qty->to_string(), "150");
  EXPECT_EQ(s.fee->to_string(), "-0.1");
  // A stated false has to come back as false, not as absent; the swap of zero below makes the same
  // point for decimals.
  EXPECT_EQ(s.is_maker, false);
  EXPECT_EQ(s.swap->to_string(), "0");
  EXPECT_EQ(s.tp->to_string(), "120.5");
  EXPECT_EQ(s.closed_by_stop, true);
  EXPECT_EQ(s.source, core::SourceKind::FileImport);
  EXPECT_EQ(s.quality, core::DataQuality::Partial);
  const StoredExecution& b = (*rows)[2];
  // The fill with nothing stated must return empty optionals, not zeros or empty strings that
  // would read as reported values.
  EXPECT_FALSE(b.entry || b.quote_qty || b.fee || b.fee_asset || b.is_maker || b.realized_pnl || b.swap || b.sl ||
               b.tp || b.closed_by_stop || b.order_external_id);

  // The result follows this list and not the table: b, then nothing for 9999, then c, then b
  // again, which makes three rows out of four ids.
  const std::vector<std::int64_t> ids = {(*rows)[2].id, 9999, (*rows)[0].id, (*rows)[2].id};
  auto by_id = execution_by_id(conn(), ids);
  ASSERT_TRUE(by_id.has_value());
  ASSERT_EQ(by_id->size(), 3U);
  EXPECT_EQ((*by_id)[0].external_id, "b");
  EXPECT_EQ((*by_id)[1].external_id, "c");
  EXPECT_EQ((*by_id)[2].external_id, "b");
  EXPECT_TRUE(execution_by_id(conn(), {}).value().empty());
  auto instruments = execution_instrument_ids(conn(), acc);
  ASSERT_TRUE(instruments.has_value());
  // The three fills share one instrument, and it is returned once.
  EXPECT_EQ(*instruments, std::vector<std::int64_t>{*instrument});

  // A bad stored code fails the reader with the column's position.
  exec("UPDATE executions SET side = 'BUY' WHERE external_id = 'c'");
  // Codes are compared with their exact case. The number in the message is the zero-based position
  // in kExecutionColumns, where e.side is the tenth entry, so inserting a column before it changes
  // this text.
  auto bad = executions_for_instrument(conn(), acc, *instrument);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "9 = 'BUY'");
}

TEST_F(IngestTest, RawPayloadRule) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  Execution with = fill("w");
  // Keys out of order at two levels, an array, a null and a letter outside ASCII: the parts of a
  // payload that a rewrite of the text could disturb.
  with.raw = parse_json(R"({"z":1,"a":{"y":[1,2,{"k":"v","b":null}],"c":true},"m":"città"})");
  Execution without = fill("n");
  ASSERT_TRUE(executions_insert(conn(), acc, r, std::vector{with, without}, std::nullopt).has_value());
  const std::int64_t wid = count("SELECT id FROM executions WHERE external_id = 'w'");
  const std::int64_t nid = count("SELECT id FROM executions WHERE external_id = 'n'");
  auto raw = execution_raw_json(conn(), wid);
  ASSERT_TRUE(raw.has_value()) << raw.error().display();
  ASSERT_TRUE(raw->has_value());
  // Object keys are sorted at each level, while the array keeps its order because position there
  // carries meaning.
  EXPECT_EQ(core::json::to_text(**raw), R"({"a":{"c":true,"y":[1,2,{"b":null,"k":"v"}]},"m":"città","z":1})");
  EXPECT_EQ(count("SELECT raw IS NULL FROM executions WHERE id = " + std::to_string(nid)), 1);
  // A NULL column and a missing row both give a successful, empty result, so a caller can't tell
  // the two apart from this function.
  EXPECT_FALSE(execution_raw_json(conn(), nid).value().has_value());
  EXPECT_FALSE(execution_raw_json(conn(), 123456).value().has_value());

  // The stored bytes are one standard zstd frame (magic 28 B5 2F FD).
  EXPECT_EQ(text("SELECT hex(substr(raw, 1, 4)) FROM executions WHERE id = " + std::to_string(wid)), "28B52FFD");

  // Four bytes that do not begin with the zstd magic number.
  exec("UPDATE executions SET raw = x'00010203' WHERE id = " + std::to_string(nid));
  auto bad = execution_raw_json(conn(), nid);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DbError::Kind::InvalidData);
  // Checks only the beginning of the message; the rest is zstd's own wording, which the test
  // leaves open.
  EXPECT_EQ(bad.error().text.rfind("raw payload: ", 0), 0U) << bad.error().text;

  // Text in a BLOB column is a different failure: it is refused when the column is read, so the
  // error has kind Sqlite and not the InvalidData of undecodable bytes.
  exec("UPDATE executions SET raw = 'text' WHERE id = " + std::to_string(nid));
  auto text_raw = execution_raw_json(conn(), nid);
  ASSERT_FALSE(text_raw.has_value());
  EXPECT_EQ(text_raw.error().kind, DbError::Kind::Sqlite);

  // A valid frame whose text is not JSON.
  const std::string broken = "{\"a\":";
  // ZSTD_compressBound gives the largest size the frame can need; the resize below cuts the buffer
  // to the length actually written, so no padding follows the frame.
  std::vector<std::uint8_t> frame(ZSTD_compressBound(broken.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), broken.data(), broken.size(), 3));
  auto not_json = raw_decompress(frame);
  ASSERT_FALSE(not_json.has_value());
  EXPECT_EQ(not_json.error().kind, DbError::Kind::Serialization);
  // Round trip of the codec itself, and absent stays absent.
  auto bytes = raw_compress(with.raw);
  ASSERT_TRUE(bytes.has_value());
  auto back = raw_decompress(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *with.raw);
  EXPECT_FALSE(raw_compress(std::nullopt).has_value());
  // The two directions differ on nothing: compressing an absent payload gives absent, but
  // decompressing zero bytes is an error, because an empty span is not a zstd frame.
  EXPECT_FALSE(raw_decompress({}).has_value());
}

// ---- orders

Order order(std::string id) {
  // filled_qty and avg_price stay unset while both levels, the update time and the payload are
  // given, so a test can watch a value appear as well as disappear when the order is delivered
  // again.
  Order o;
  o.external_id = std::move(id);
  o.stream = "orders";
  o.instrument = {"BTCUSDT", MarketType::Perpetual};
  o.side = core::Side::Buy;
  o.position_side = core::PositionSide::Long;
  o.order_type = core::OrderType::Limit;
  o.status = core::OrderStatus::New;
  o.qty = dec("2");
  o.price = dec("100");
  o.sl = dec("90");
  o.tp = dec("120");
  o.created_at = 100;
  o.updated_at = 100;
  o.source = core::SourceKind::Api;
  o.raw = JsonValue::string("first");
  return o;
}

TEST_F(IngestTest, RepeatedOrdersAreMerged) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  ASSERT_EQ(orders_upsert(conn(), acc, r, {}).value(), (IngestCounts{0, 0}));
  auto first = orders_upsert(conn(), acc, r, std::vector{order("o1")});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, (IngestCounts{1, 0}));

  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(Order&);
    const char* expected;  // status|filled|avg|updated|raw|sl|tp|created|qty|price|side
  };
  // The cases share one stored row and run in this order. Each delivery starts from a fresh
  // order("o1"), so the second case, which has no fill data, must turn the quantity 2 and average
  // 101.5 left by the first back into NULL.
  const Case cases[] = {
      {"fill and keep the rest",
       [](Order& o) {
         o.status = core::OrderStatus::Filled;
         o.filled_qty = dec("2.000");
         o.avg_price = dec("101.5");
         // These four fields are changed only to show that the stored row ignores them: the
         // expected text keeps created 100, quantity 2, price 100 and side buy.
         o.created_at = 555;
         o.qty = dec("7");
         o.price = dec("1");
         o.side = core::Side::Sell;
       },
       "filled|2|101.5|100|raw|90|120|100|2|100|buy"},
      {"absent levels are kept",
       [](Order& o) {
         // An absent level means the delivery doesn't mention it, so 90 and 120 stay; absent fill
         // data in the same delivery does overwrite.
         o.sl.reset();
         o.tp.reset();
       },
       "new|-|-|100|raw|90|120|100|2|100|buy"},
      {"new levels replace",
       [](Order& o) {
         // The following case delivers the builder's levels again, which is why its expected text
         // is back at 90 and 120.
         o.sl = dec("95.0");
         o.tp = dec("130");
       },
       "new|-|-|100|raw|95|130|100|2|100|buy"},
      {"absent time and raw become NULL",
       [](Order& o) {
         // Unlike the levels, update time and payload are taken as delivered, so absent values
         // erase what was stored.
         o.updated_at.reset();
         o.raw.reset();
       },
       "new|-|-|-|-|90|120|100|2|100|buy"},
  };
  for (const Case& c : cases) {
    Order o = order("o1");
    c.change(o);
    auto counts = orders_upsert(conn(), acc, r, std::vector{o});
    ASSERT_TRUE(counts.has_value()) << c.name;
    // A merged order counts in the first number, just as a newly inserted one does; the pair alone
    // does not tell them apart.
    EXPECT_EQ(*counts, (IngestCounts{1, 0})) << c.name;
    // In SQL, joining NULL to text gives NULL, so each column that may be NULL is replaced by a
    // dash first. The payload is reduced to present or absent because it is stored compressed.
    EXPECT_EQ(text("SELECT status || '|' || coalesce(filled_qty, '-') || '|' || coalesce(avg_price, '-') || '|' || "
                   "coalesce(updated_at, '-') || '|' || CASE WHEN raw IS NULL THEN '-' ELSE 'raw' END || '|' || "
                   "sl || '|' || tp || '|' || created_at || '|' || qty || '|' || price || '|' || side FROM orders"),
              c.expected)
        << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM orders"), 1);
}

TEST_F(IngestTest, OrdersReadBackInCreationOrder) {
  const auto acc = add_account(1, ProviderId::Metatrader5);
  InstrumentResolver r(ProviderId::Metatrader5, acc);
  Order a = order("a"), b = order("b"), c = order("c");
  // b is the earliest; a and c share time 300, so their row ids decide and a, inserted first,
  // comes before c.
  a.created_at = 300;
  b.created_at = 100;
  c.created_at = 300;
  // Together with a, which leaves it unset, these cover the three states of reduce_only, and the
  // reader must keep unset and false apart.
  c.reduce_only = false;
  b.reduce_only = true;
  ASSERT_TRUE(orders_upsert(conn(), acc, r, std::vector{a, b, c}).has_value());
  const std::int64_t instrument = r.resolve(conn(), a.instrument).value();
  EXPECT_EQ(text("SELECT namespace FROM instruments WHERE id = " + std::to_string(instrument)), acc.to_string());
  auto rows = orders_for_instrument(conn(), acc, instrument);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[0].external_id, "b");
  EXPECT_EQ((*rows)[1].external_id, "a");
  EXPECT_EQ((*rows)[2].external_id, "c");
  EXPECT_EQ((*rows)[0].reduce_only, true);
  EXPECT_EQ((*rows)[1].reduce_only, std::nullopt);
  EXPECT_EQ((*rows)[2].reduce_only, false);
  EXPECT_EQ((*rows)[0].instrument, a.instrument);
  // The orders were stored with a payload, but this reader leaves it out.
  EXPECT_FALSE((*rows)[0].raw.has_value());
  exec("UPDATE orders SET side = 'Buy' WHERE external_id = 'a'");
  auto bad = orders_for_instrument(conn(), acc, instrument);
  ASSERT_FALSE(bad.has_value());
  // Here the message names the column, whereas the fill reader gives its position.
  EXPECT_EQ(bad.error().text, "side = 'Buy'");
}

// ---- ledger

LedgerEntry entry(std::string id, std::int64_t time, std::string stream = "ledger") {
  LedgerEntry l;
  l.external_id = std::move(id);
  l.stream = std::move(stream);
  l.kind = core::LedgerKind::Funding;
  l.asset = "USDT";
  // The trailing zero must disappear in the stored text, and the sign must survive it.
  l.amount = dec("-1.250");
  l.time = time;
  l.source = core::SourceKind::Api;
  return l;
}

TEST_F(IngestTest, LedgerIdempotencyAndRanges) {
  const auto a = add_account(1), b = add_account(2);
  InstrumentResolver ra(ProviderId::Binance, a), rb(ProviderId::Binance, b);
  // The last entry repeats l1 with another time. It is a duplicate within the same call, so the
  // first time, 10, is the one that stays.
  std::vector<LedgerEntry> list = {entry("l1", 10), entry("l2", 20), entry("l3", 20), entry("l1", 99)};
  list[1].instrument = InstrumentKey{"BTCUSDT", MarketType::Spot};
  auto first = ledger_insert(conn(), a, ra, list, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, (IngestCounts{3, 1}));
  EXPECT_EQ(ledger_insert(conn(), a, ra, list, std::nullopt).value(), (IngestCounts{0, 4}));
  // The same id in another stream is a separate movement, and so is the same id on another account
  // in the next check.
  EXPECT_EQ(ledger_insert(conn(), a, ra, std::vector{entry("l1", 5, "other")}, std::nullopt).value(),
            (IngestCounts{1, 0}));
  EXPECT_EQ(ledger_insert(conn(), b, rb, std::vector{entry("l1", 20)}, std::nullopt).value(), (IngestCounts{1, 0}));
  // The amount is stored twice, as decimal text and as a number in amount_f. -1.25 has an exact
  // binary form, so both print alike.
  EXPECT_EQ(text("SELECT amount || '/' || amount_f FROM ledger WHERE external_id = 'l2'"), "-1.25/-1.25");

  auto all = ledger_range(conn(), a, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  std::vector<std::string> ids;
  for (const auto& e : *all) ids.push_back(e.stream + ":" + e.external_id);
  // Time order puts the row stored last but one, at time 5, in front; l2 and l3 share time 20 and
  // follow their row ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"other:l1", "ledger:l1", "ledger:l2", "ledger:l3"}));
  EXPECT_EQ((*all)[2].symbol, "BTCUSDT");
  EXPECT_TRUE((*all)[2].instrument_id.has_value());
  EXPECT_FALSE((*all)[3].instrument_id || (*all)[3].symbol);
  EXPECT_EQ((*all)[2].amount.to_string(), "-1.25");

  struct Range {
    std::optional<std::int64_t> from, to;
    std::size_t n;
  };
  // The account's times are 5, 10, 20 and 20. From 10 to 20 finds only the 10, as the upper bound
  // is excluded; from 20 on finds two; below 10 finds the 5; from 11 to 20 finds none.
  const Range ranges[] = {{10, 20, 1}, {20, std::nullopt, 2}, {std::nullopt, 10, 1}, {11, 20, 0}};
  for (const Range& rg : ranges) EXPECT_EQ(ledger_range(conn(), a, rg.from, rg.to).value().size(), rg.n);

  const std::vector<core::Uuid> both = {b, a};
  // The window holds a's l2 and l3 and b's l1, all at time 20. b is asked for first but its row
  // was stored last, so ascending ids show that the lists were merged and not just joined.
  auto merged = ledger_range_multi(conn(), both, 20, 21);
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 3U);
  EXPECT_TRUE((*merged)[0].id < (*merged)[1].id && (*merged)[1].id < (*merged)[2].id);
  EXPECT_TRUE(ledger_range_multi(conn(), {}, std::nullopt, std::nullopt).value().empty());
  const std::vector<core::Uuid> one = {a};
  EXPECT_EQ(ledger_range_multi(conn(), one, std::nullopt, std::nullopt).value().size(), all->size());

  // One row with an unknown kind fails the whole read; the good rows are not returned without it.
  exec("UPDATE ledger SET kind = 'bonus' WHERE external_id = 'l3'");
  auto bad = ledger_range(conn(), a, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "kind = 'bonus'");
}

// ---- level events

// What a commit would store, counted beforehand: the same number the
// inserts then count as inserted, for a small delivery (looked up key by
// key) and a large one (the account's keys read at once), with repeats in
// the file, another stream, another scope and another account's fills.
TEST_F(IngestTest, UnstoredRowsCountWhatTheInsertsThenStore) {
  const auto acc = add_account(1), other = add_account(2);
  InstrumentResolver r(ProviderId::Binance, acc), r2(ProviderId::Binance, other);
  std::vector<Execution> stored;
  // Stores the even ids from f0 to f1498, which makes 750 fills.
  for (int i = 0; i < 1500; i += 2) stored.push_back(fill("f" + std::to_string(i)));
  Execution scoped = fill("s1");
  scoped.id_scope = "BTCUSDT";
  stored.push_back(scoped);
  ASSERT_TRUE(executions_insert(conn(), acc, r, stored, std::nullopt).has_value());
  // f1 is held by the other account only, so it must still count as unstored for the account under
  // test.
  ASSERT_TRUE(executions_insert(conn(), other, r2, std::vector{fill("f1")}, std::nullopt).has_value());
  ASSERT_TRUE(ledger_insert(conn(), acc, r, std::vector{entry("l1", 10)}, std::nullopt).has_value());

  struct Case {
    const char* name;
    int fills;  // f0 … f<n-1>: the even ones are stored
    bool extras;
    std::uint64_t unstored;
  };
  // Of f0 to f9 the five odd ones are unstored; of 1500 fills it is 750. The extras add two, f0 in
  // the futures stream and s1 under the ETHUSDT scope, while the repeated f1 and the scoped s1 add
  // nothing.
  const Case cases[] = {
      {"small delivery, key by key", 10, true, 5 + 2},
      {"large delivery, keys read at once", 1500, true, 750 + 2},
      {"all stored", 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Execution> file;
    for (int i = 0; i < c.fills; ++i) file.push_back(fill("f" + std::to_string(i)));
    std::vector<LedgerEntry> ledger = {entry("l1", 10)};
    if (c.extras) {
      file.push_back(fill("f1"));                      // a repeat in the file: stored once
      file.push_back(fill("f0", "BTCUSDT", "futures"));  // another stream
      Execution other_scope = fill("s1");
      other_scope.id_scope = "ETHUSDT";
      file.push_back(other_scope);
      file.push_back(scoped);                          // stored
      ledger.push_back(entry("l2", 20));
      ledger.push_back(entry("l2", 20));
    }
    UnstoredRows counter(acc);
    // One counter takes the file in two halves. With the extras, f1 lies in the first half and its
    // repeat in the second, so the keys already counted have to be remembered between calls.
    ASSERT_TRUE(counter.add_executions(conn(), std::span(file).first(file.size() / 2)).has_value());
    ASSERT_TRUE(counter.add_executions(conn(), std::span(file).subspan(file.size() / 2)).has_value());
    ASSERT_TRUE(counter.add_ledger(conn(), ledger).has_value());
    // The extras hold l2 twice, which adds one ledger row; l1 is already stored. The totals are
    // therefore 8, 753 and 0.
    EXPECT_EQ(counter.count(), c.unstored + (c.extras ? 1 : 0));  // and the new ledger row
    // The inserts, in a transaction rolled back, count the same.
    ASSERT_TRUE(conn().execute_batch("SAVEPOINT probe").has_value());
    const auto fills = executions_insert(conn(), acc, r, file, std::nullopt);
    const auto moves = ledger_insert(conn(), acc, r, ledger, std::nullopt);
    // Without the rollback the next case would find this one's odd fills already stored. ROLLBACK
    // TO leaves the savepoint open, so RELEASE has to close it. BTCUSDT was stored before the
    // savepoint, so the id cached in the resolver stays valid.
    ASSERT_TRUE(conn().execute_batch("ROLLBACK TO probe; RELEASE probe").has_value());
    // Checked only after the rollback, so a failed insert does not leave the savepoint open.
    ASSERT_TRUE(fills && moves);
    EXPECT_EQ(fills->first + moves->first, counter.count());
  }
}

TEST_F(IngestTest, LevelEventIdentity) {
  const auto acc = add_account(1);
  InstrumentResolver r(ProviderId::Binance, acc);
  // A null price pointer means an event without a price, so that the absent value can be tested as
  // well.
  auto ev = [](std::int64_t time, core::LevelKind kind, std::optional<std::string> order, const char* price) {
    LevelEvent e;
    e.time = time;
    e.kind = kind;
    e.instrument = {"BTCUSDT", MarketType::Perpetual};
    e.order_external_id = std::move(order);
    if (price != nullptr) e.price = dec(price);
    e.source = core::LevelSource::Broker;
    return e;
  };
  const std::vector<LevelEvent> list = {
      ev(20, core::LevelKind::StopLoss, std::nullopt, "90.0"),
      ev(20, core::LevelKind::StopLoss, std::string(), "80"),           // '' equals NULL: ignored
      ev(20, core::LevelKind::TakeProfit, std::nullopt, "120"),         // other kind: new
      ev(10, core::LevelKind::StopLoss, std::string("o1"), nullptr),    // no price
  };
  EXPECT_EQ(level_events_insert(conn(), acc, r, list).value(), (IngestCounts{3, 1}));
  // Delivering the same list again ignores all four, including the event without a price, since
  // price is not part of the identity.
  EXPECT_EQ(level_events_insert(conn(), acc, r, list).value(), (IngestCounts{0, 4}));
  const std::int64_t instrument = r.resolve(conn(), list[0].instrument).value();
  auto rows = level_events_for_instrument(conn(), acc, instrument);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[0].time, 10);
  EXPECT_FALSE((*rows)[0].price.has_value());
  EXPECT_EQ((*rows)[0].order_external_id, "o1");
  EXPECT_EQ((*rows)[0].instrument, list[0].instrument);
  for (const auto& e : *rows) {
    // Of the two equal stop events the first one stays, so the price is 90 and not the 80 of the
    // ignored one.
    if (e.time == 20 && e.kind == core::LevelKind::StopLoss) {
      EXPECT_EQ(e.price->to_string(), "90");
    }
  }
  const auto other = add_account(2);
  // Both accounts use the same instrument row, so the reader has to filter by account as well as
  // by instrument.
  EXPECT_TRUE(level_events_for_instrument(conn(), other, instrument).value().empty());
}

// ---- open positions

TEST_F(IngestTest, OpenPositionsAreReplacedPerStream) {
  const auto a = add_account(1), b = add_account(2);
  InstrumentResolver ra(ProviderId::Binance, a), rb(ProviderId::Binance, b);
  auto pos = [](const char* symbol, std::optional<std::int64_t> opened) {
    OpenPosition p;
    p.instrument = {symbol, MarketType::Perpetual};
    p.direction = core::Direction::Short;
    p.qty = dec("3.00");
    p.entry_price = dec("10.5");
    p.opened_at = opened;
    p.updated_at = 77;
    p.source = core::SourceKind::Api;
    return p;
  };
  // NEWCOIN has no instrument row yet, so storing the position must create a default one; it also
  // has no opening time.
  const std::vector<OpenPosition> two = {pos("BTCUSDT", 5), pos("NEWCOIN", std::nullopt)};
  ASSERT_TRUE(open_positions_replace(conn(), a, ra, "A", two).has_value());
  ASSERT_TRUE(open_positions_replace(conn(), a, ra, "B", std::vector{pos("ETHUSDT", 1)}).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM open_positions"), 3);
  // The same list again leaves the count at three: the stream's old rows are removed before the
  // new ones go in.
  ASSERT_TRUE(open_positions_replace(conn(), a, ra, "A", two).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM open_positions"), 3);
  ASSERT_TRUE(open_positions_replace(conn(), b, rb, "A", std::vector{pos("BTCUSDT", 9)}).has_value());
  // An empty list clears stream A of this account only. Its ETHUSDT position in stream B stays,
  // and so does the other account's position in its own stream A.
  ASSERT_TRUE(open_positions_replace(conn(), a, ra, "A", {}).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM open_positions WHERE account_id = '" + a.to_string() + "'"), 1);
  ASSERT_TRUE(open_positions_replace(conn(), a, ra, "A", two).has_value());

  // b comes first although it was added second, so the result has to follow the list: one row of
  // b, then three of a. The order within an account is not checked.
  const std::vector<core::Uuid> accounts = {b, a};
  auto rows = open_positions_list(conn(), accounts);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 4U);
  EXPECT_EQ((*rows)[0].account_id, b);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*rows)[i].account_id, a);
  bool saw_new = false;
  for (const auto& s : *rows) {
    EXPECT_EQ(s.position.qty.to_string(), "3");
    EXPECT_EQ(s.position.direction, core::Direction::Short);
    if (s.position.instrument.symbol == "NEWCOIN") {
      saw_new = true;
      EXPECT_FALSE(s.position.opened_at.has_value());
      // The position carries the id of the default row made for NEWCOIN, the same one the resolver
      // cached while storing it.
      EXPECT_EQ(s.instrument_id, ra.resolve(conn(), s.position.instrument).value());
    }
  }
  EXPECT_TRUE(saw_new);
  EXPECT_TRUE(open_positions_list(conn(), {}).value().empty());
}

// ---- snapshots

TEST_F(IngestTest, EquitySnapshots) {
  const auto acc = add_account(1);
  auto snap = [](std::int64_t time, core::SourceKind source, const char* equity) {
    EquitySnapshot s;
    s.time = time;
    s.currency = "USD";
    if (equity != nullptr) s.equity = dec(equity);
    s.source = source;
    s.quality = core::DataQuality::Estimated;
    return s;
  };
  // No snapshot yet is a successful empty result, not an error.
  EXPECT_FALSE(equity_snapshot_latest(conn(), acc).value().has_value());
  // Four writes leave three rows: the second Api snapshot at time 10 replaces the first, while the
  // Derived one at the same time has another source and stands beside it.
  for (const auto& s : {snap(10, core::SourceKind::Api, "100.500"), snap(10, core::SourceKind::Api, "200"),
                        snap(10, core::SourceKind::Derived, nullptr), snap(30, core::SourceKind::Api, "5")}) {
    ASSERT_TRUE(equity_snapshots_put(conn(), acc, s).has_value());
  }
  EXPECT_EQ(count("SELECT count(*) FROM equity_snapshots"), 3);
  auto all = equity_snapshots_range(conn(), acc, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  ASSERT_EQ(all->size(), 3U);
  EXPECT_EQ(all->back().time, 30);
  for (const auto& s : *all) {
    // 200 and not 100.5: the later snapshot of the same time and source won.
    if (s.source == core::SourceKind::Api && s.time == 10) {
      EXPECT_EQ(s.equity->to_string(), "200");
    }
    if (s.source == core::SourceKind::Derived) {
      // Equity and balance that were not given come back absent, so a reader does not mistake them
      // for a zero balance.
      EXPECT_FALSE(s.equity.has_value() || s.balance.has_value());
    }
    EXPECT_EQ(s.quality, core::DataQuality::Estimated);
  }
  // Both snapshots at 10 are inside and the one at 30 is outside, because the upper bound is
  // excluded; the next range starts at 11 and finds only the 30.
  EXPECT_EQ(equity_snapshots_range(conn(), acc, 10, 30).value().size(), 2U);
  EXPECT_EQ(equity_snapshots_range(conn(), acc, 11, std::nullopt).value().size(), 1U);
  EXPECT_EQ(equity_snapshot_latest(conn(), acc).value()->time, 30);
}

TEST_F(IngestTest, BalanceSnapshots) {
  const auto acc = add_account(1);
  EXPECT_TRUE(balance_snapshot_latest(conn(), acc).value().empty());
  auto line = [](std::int64_t time, const char* wallet, const char* asset, const char* total) {
    BalanceSnapshot b;
    b.wallet = wallet;
    b.asset = asset;
    b.time = time;
    b.total = dec(total);
    b.source = core::SourceKind::Api;
    return b;
  };
  // An older line that must not show up in the latest result, which takes only the lines at the
  // greatest time.
  const std::vector<BalanceSnapshot> at10 = {line(10, "spot", "BTC", "1")};
  // Given out of order on purpose; the result is sorted by wallet and then asset, so futures comes
  // before spot and BTC before USDT.
  const std::vector<BalanceSnapshot> at20 = {line(20, "spot", "USDT", "100.500"), line(20, "futures", "USDT", "5"),
                                             line(20, "spot", "BTC", "0.1")};
  ASSERT_TRUE(balance_snapshots_insert(conn(), acc, at10).has_value());
  ASSERT_TRUE(balance_snapshots_insert(conn(), acc, at20).has_value());
  auto latest = balance_snapshot_latest(conn(), acc);
  ASSERT_TRUE(latest.has_value()) << latest.error().display();
  std::vector<std::string> got;
  for (const auto& b : *latest) got.push_back(b.wallet + "/" + b.asset + "/" + b.total.to_string());
  EXPECT_EQ(got, (std::vector<std::string>{"futures/USDT/5", "spot/BTC/0.1", "spot/USDT/100.5"}));
  // Storing the same three lines again doubles them to six, because balance lines are not matched
  // against earlier ones as equity snapshots are. Avoiding repeats is left to the caller.
  ASSERT_TRUE(balance_snapshots_insert(conn(), acc, at20).has_value());
  EXPECT_EQ(balance_snapshot_latest(conn(), acc).value().size(), 6U);
}

}  // namespace
}  // namespace kavro::db
