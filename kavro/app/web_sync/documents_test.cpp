/*
 * Pins the exact JSON text of the web documents by filling in records by hand, writing them and
 * comparing whole strings, so a renamed key, a changed order or a lost zero fails a test. The
 * first test covers single rows, the second complete documents, which carry a schema number, and
 * the third the list of labelled parts that documents are collected in. Fields left unset matter
 * as much as set ones, because the expected text shows them as null, false or an empty list.
 * Inside a test the same string or part list is reused, so the statements depend on their order.
 */
#include "kavro/app/web_sync/documents.hpp"

#include <gtest/gtest.h>

#include "kavro/app/helpers.hpp"

#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {
namespace {

using core::Decimal;

// Dereferenced without a check, so the text has to stay a valid UUID. The goldens repeat it
// literally, and changing it here means changing it there too.
const core::Uuid kAccount = *core::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// The value is the unscaled integer and the scale is the number of decimals: dec(50, 2) is written
// as 0.50 and dec(1000, 1) as 100.0. Trailing zeros therefore belong to the expected text.
Decimal dec(std::int64_t v, std::uint32_t scale) { return Decimal::from_scaled(v, scale); }

// Golden texts: key order (the two-column tables read down the left pair
// first), every key present, decimals at their scale, the escapes.
TEST(WebDocuments, RecordGoldens) {
  db::Trade t;
  t.id = 9;
  t.key = "a\"b\\c\n\x01\xC3\xA9/\x7F";
  t.account_id = kAccount;
  t.instrument_id = 3;
  t.symbol = "BTCUSDT";
  t.market = core::MarketType::Perpetual;
  t.asset_class = core::AssetClass::Crypto;
  t.direction = core::Direction::Short;
  t.status = core::TradeStatus::Closed;
  // A negative time must come out as a plain signed number, not as null or a quoted string.
  t.open_time = -5;
  t.close_time = 120000;
  t.entry_qty = t.exit_qty = t.max_qty = dec(50, 2);
  t.avg_entry = dec(1000, 1);
  t.contract_size = dec(1, 0);
  // A negative amount below one keeps its leading zero: -25 at scale 2 gives -0.25.
  t.commission = dec(-25, 2);
  t.funding = t.swap = t.other_fees = dec(0, 0);
  t.pnl_currency = "USDT";
  t.level_source = core::LevelSource::Manual;
  t.be_stop = false;
  t.method = core::ReconstructionMethod::NetFlatToFlat;
  t.quality = core::DataQuality::Partial;
  t.fill_count = 2;
  t.account_name = "Conto";
  t.provider = core::ProviderId::InteractiveBrokers;
  t.account_kind = core::AccountKind::PropFunded;
  // Only the automatic outcome is set. The golden has outcomeAuto as breakeven and outcome as
  // null, so the writer must not fill one from the other.
  t.outcome_auto = core::Outcome::Breakeven;
  t.outcome_manual = true;
  t.setup = "Breakout";
  t.rating = 4;
  t.mistakes = {"fomo"};
  t.has_journal = true;
  std::string out;
  write_trade(out, t);
  EXPECT_EQ(out,
            R"({"id":9,"key":"a\"b\\c\n\u0001é/)" "\x7F" R"(","accountId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("instrumentId":3,"symbol":"BTCUSDT","market":"perpetual","assetClass":"crypto","direction":"short",)"
            R"("status":"closed","openTime":-5,"closeTime":120000,"entryQty":"0.50","exitQty":"0.50","maxQty":"0.50",)"
            R"("avgEntry":"100.0","avgExit":null,"contractSize":"1","grossPnl":null,"commission":"-0.25",)"
            R"("funding":"0","swap":"0","otherFees":"0","netPnl":null,"pnlCurrency":"USDT","reportedPnl":null,)"
            R"("returnPct":null,"initialSl":null,"initialTp":null,"levelSource":"manual","riskAmount":null,)"
            R"("rMultiple":null,"mae":null,"mfe":null,"leverage":null,"outcome":null,"beStop":false,)"
            R"("method":"net_flat_to_flat","quality":"partial","qualityNotes":[],"fillCount":2,)"
            R"("positionExternalId":null,"accountName":"Conto","provider":"interactive_brokers",)"
            R"("accountKind":"prop_funded","outcomeAuto":"breakeven","outcomeManual":true,"beStopAuto":false,)"
            R"("beStopManual":false,"strategy":null,"setup":"Breakout","rating":4,"mistakes":["fomo"],"tags":[],)"
            R"("hasJournal":true})");

  // Unlike the trade, this row has an optional flag in both states: isMaker is set to false and
  // prints false, closedByStop is left unset and prints null.
  db::StoredExecution e;
  e.id = 11;
  e.account_id = kAccount;
  e.instrument_id = 3;
  e.external_id = "f1";
  e.stream = "linear";
  e.symbol = "BTCUSDT";
  e.market = core::MarketType::Perpetual;
  e.side = core::Side::Sell;
  e.position_side = core::PositionSide::Both;
  e.qty = dec(50, 2);
  e.price = dec(1000, 1);
  // The scale pads with zeros after the point: -1 at scale 3 is -0.001.
  e.fee = dec(-1, 3);
  e.fee_asset = "USDT";
  e.is_maker = false;
  e.time = 60000;
  e.source = core::SourceKind::OfficialReport;
  e.quality = core::DataQuality::Complete;
  // Emptied before each further writer, so that the comparison sees one record's text alone.
  out.clear();
  write_execution(out, e);
  EXPECT_EQ(out,
            R"({"id":11,"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","instrumentId":3,"externalId":"f1",)"
            R"("stream":"linear","symbol":"BTCUSDT","market":"perpetual","orderExternalId":null,)"
            R"("positionExternalId":null,"side":"sell","positionSide":"both","entry":null,"qty":"0.50",)"
            R"("price":"100.0","quoteQty":null,"fee":"-0.001","feeAsset":"USDT","isMaker":false,"realizedPnl":null,)"
            R"("pnlAsset":null,"swap":null,"sl":null,"tp":null,"closedByStop":null,"time":60000,)"
            R"("source":"official_report","quality":"complete"})");

  db::JournalEntry j;
  j.trade_key = "k1";
  j.notes = "riga\tdue";
  j.rating = 5;
  j.tags = {"a", "b"};
  j.manual_sl = dec(150, 2);
  j.attachments = {{7, "s.png", "image/png", 120, 1000}};
  j.created_at = 1;
  j.updated_at = 2;
  // The digest is tied to the attachment by id 7. It appears in the images list beside the entry,
  // and the attachment object inside the entry stays without it.
  const ImageRef images[] = {{7, std::string(64, 'e')}};
  out.clear();
  // The boolean becomes the orphan key, which stands next to the entry and not inside it.
  write_journal_row(out, j, true, images);
  EXPECT_EQ(out, R"({"entry":{"tradeKey":"k1","notes":"riga\tdue","strategy":null,"setup":null,"rating":5,)"
                 R"("entryReason":null,"exitReason":null,"mistakes":[],"lessons":null,"tags":["a","b"],"emotions":[],)"
                 R"("manualSl":"1.50","manualTp":null,"attachments":[{"id":7,"fileName":"s.png","mime":"image/png",)"
                 R"("size":120,"createdAt":1000}],"createdAt":1,"updatedAt":2},"orphan":true,"images":[{"attachmentId":7,)"
                 R"("sha256":")" + std::string(64, 'e') + R"("}]})");

  db::DayNote d;
  d.day = "2024-03-15";
  d.mood = 3;
  d.created_at = 5;
  d.updated_at = 6;
  out.clear();
  // With no images the key is still written, as an empty list. A day row has no orphan key, unlike
  // a journal row.
  write_day_row(out, d, {});
  EXPECT_EQ(out, R"({"note":{"day":"2024-03-15","plan":null,"review":null,"lessons":null,"mood":3,)"
                 R"("rulesFollowed":null,"tags":[],"attachments":[],"createdAt":5,"updatedAt":6},"images":[]})");
}

TEST(WebDocuments, SingleDocumentGoldens) {
  sync_model::WebAccount a;
  a.id = kAccount;
  a.name = "Conto";
  a.provider = core::ProviderId::Binance;
  a.connection = core::ConnectionMethod::FileImport;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USDT";
  a.markets = {core::MarketType::Spot, core::MarketType::Perpetual};
  a.created_at = 42;
  // The three lists in order are accounts, groups and strategies. The group refers to the account
  // by id, and its missing colour is written as null.
  AccountsDocument accounts{{a}, {{3, "Crypto", {kAccount}, std::nullopt}}, {"Breakout"}};
  std::string out;
  write_accounts_json(out, accounts);
  EXPECT_EQ(out, R"({"schema":1,"accounts":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Conto",)"
                 R"("provider":"binance","connection":"file_import","kind":"personal","baseCurrency":"USDT",)"
                 R"("markets":["spot","perpetual"],"positionMode":null,"tags":[],"color":null,"nominalCapital":null,)"
                 R"("archived":false,"createdAt":42,"breakeven":null}],"groups":[{"id":3,"name":"Crypto",)"
                 R"("accountIds":["0f8fad5b-d9cb-469f-a165-70867728950e"],"color":null}],"strategies":["Breakout"]})");

  out.clear();
  // The input is a default-constructed settings object, so this golden also pins the defaults:
  // changing one, such as the time zone or the 365 days, fails here although the writer is
  // untouched.
  write_settings_json(out, web_settings_view(core::AppSettings{}));
  EXPECT_EQ(out, R"({"schema":1,"referenceCurrency":"USD","timezone":"Europe/Rome","dayBasis":"close_time",)"
                 R"("breakeven":{"mode":"gross","amount":"0","r":"0.1"},"stablecoinParity":true,"demoMode":false,)"
                 R"("riskFreeRate":"0","language":"it","annualizationDays":365})");

  BalancesDocument b;
  b.account_id = kAccount;
  // The three empty values are equity, marginUsed and unrealizedPnl, each written as null. The
  // balance of 1000 at scale 2 must read 10.00.
  b.equity = {{86'400'000, "USDT", dec(1000, 2), std::nullopt, std::nullopt, std::nullopt, core::SourceKind::Api,
               core::DataQuality::Estimated}};
  // The account and instrument ids sit on the outer entry, while symbol, market and the figures
  // are nested under position.
  db::StoredOpenPosition p;
  p.account_id = kAccount;
  p.instrument_id = 4;
  p.position.instrument = {"ETHUSDT", core::MarketType::Perpetual};
  p.position.direction = core::Direction::Long;
  p.position.qty = dec(2, 0);
  p.position.updated_at = 9;
  p.position.source = core::SourceKind::Api;
  b.positions = {p};
  // The inner braces hold code, message and execution id, which the JSON flattens to the same
  // level as the account and instrument ids.
  b.warnings = {{kAccount, 4, {"gap", "buco", 12}}};
  out.clear();
  write_balances_json(out, b);
  EXPECT_EQ(out, R"({"schema":1,"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","equity":[{"time":86400000,)"
                 R"("currency":"USDT","balance":"10.00","equity":null,"marginUsed":null,"unrealizedPnl":null,)"
                 R"("source":"api","quality":"estimated"}],"positions":[{"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                 R"("instrumentId":4,"position":{"instrument":{"symbol":"ETHUSDT","market":"perpetual"},)"
                 R"("positionExternalId":null,"direction":"long","qty":"2","entryPrice":null,"markPrice":null,)"
                 R"("unrealizedPnl":null,"pnlAsset":null,"leverage":null,"margin":null,"liquidationPrice":null,)"
                 R"("sl":null,"tp":null,"openedAt":null,"updatedAt":9,"source":"api"}}],"flows":[],)"
                 R"("warnings":[{"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","instrumentId":4,"code":"gap",)"
                 R"("message":"buco","executionId":12}]})");
  // The position entry on its own is the document's.
  EXPECT_NE(out.find(R"("positions":[)" + write_web_position_entry(p) + R"(],"flows")"), std::string::npos);

  out.clear();
  // A year below 1000 shows the difference between the two forms: the document carries the number
  // 999, while the label below is padded to four digits as 0999.
  write_fx_json(out, {999, {{"0999-01-02", "EUR", "USD", dec(11000, 4), "ecb"}}});
  EXPECT_EQ(out, R"({"schema":1,"year":999,"rates":[{"date":"0999-01-02","base":"EUR","quote":"USD","rate":"1.1000",)"
                 R"("source":"ecb"}]})");
  EXPECT_EQ(fx_label(999), "meta/fx/0999");
  EXPECT_EQ(fx_label(2024), "meta/fx/2024");
}

TEST(WebDocuments, PartListAndLabels) {
  PartList list;
  // The digest is taken over the 7 bytes of the uncompressed text, whereas a payload is gzip data.
  // Digests of compressed bytes would not match here.
  list.known_digests["meta/settings"] = sync_model::blob_sha256_hex(
      e2e::Bytes(reinterpret_cast<const std::uint8_t*>("{\"x\":1}"), 7));
  push_web_part(list, "meta/settings", sync_model::kBlobMeta, 1, "{\"x\":1}", std::nullopt);
  push_web_part(list, "meta/accounts", sync_model::kBlobMeta, 0, "{\"y\":2}", std::nullopt);
  // An unchanged part stays in the list and lacks only its payload, hence two parts and not one.
  // ASSERT is used because the next lines index into the vector.
  ASSERT_EQ(list.parts.size(), 2u);
  EXPECT_FALSE(list.parts[0].payload.has_value());  // same digest: unchanged
  ASSERT_TRUE(list.parts[1].payload.has_value());
  auto back = sync_model::gunzip_limited(*list.parts[1].payload, 100);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), "{\"y\":2}");

  // No rows: one part 0 without suffix.
  ASSERT_TRUE(write_day_documents(list, "2024-03", {}).has_value());
  // The writer adds to the same list, so its part is the last one, after the two pushed above.
  EXPECT_EQ(list.parts.back().label, "days/2024-03");
  EXPECT_EQ(list.parts.back().rows, 0u);
  EXPECT_EQ(list.parts.back().kind, sync_model::kBlobDays);

  // The results are computed while the array is initialised, so all three writers have run on the
  // shared list before the loop checks the first one.
  struct Bad {
    std::string what;
    std::expected<void, AppError> result;
  } bad[] = {
      {"fx year 10000", write_fx_document(list, fx_label(10000), {10000, {}}, 0)},
      {"journal key", write_journal_documents(list, "2024-3", {})},
      {"trades month", write_trades_documents(list, kAccount, "10000-01", {})},
  };
  // Each case breaks the fixed label width: a five-digit year, a one-digit month in 2024-3, and
  // 10000-01. ASSERT stops the test before error() is called on a result that holds no error.
  for (const auto& b : bad) {
    ASSERT_FALSE(b.result.has_value()) << b.what;
    EXPECT_EQ(b.result.error().code(), "internal");
    EXPECT_EQ(b.result.error().message(), kInvalidWebLabel) << b.what;
  }
}

}  // namespace
}  // namespace kavro::app::web_sync
