// The import, FX update and dashboard records: absent values as null, empty
// lists as [], keys in the interface's order.
#include "shell/results/import_results.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "shell/results/dashboard_results.hpp"

namespace kavro::results {
namespace {

// The object's own keys in the order the text writes them (the value tree
// keeps them sorted).
std::vector<std::string> keys_of(const std::string& text) {
  // The scan below does no syntax checks of its own and relies on well-formed text. The failure is
  // not fatal, so the text is printed and the scan still runs.
  EXPECT_TRUE(core::json::parse(text).has_value()) << text;
  std::vector<std::string> out;
  // Depth 1 is the inside of the outer object; keys of nested objects lie deeper and are passed
  // over.
  int depth = 0;
  bool expect_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Strings are skipped whole, so that braces and commas inside them don't count. A backslash
      // skips two characters, which keeps an escaped quote from ending the string.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // In {"a":"b","c":[1,2]} the brace allows a key and "a" is taken; "b" is not, as the flag
      // was cleared after "a"; the comma sets it again for "c"; the comma inside the array is at
      // depth 2 and clears it.
      if (depth == 1 && expect_key) out.push_back(text.substr(i + 1, j - i - 1));
      expect_key = false;
      // Leaves i on the closing quote, which the loop's ++i then steps over.
      i = j;
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      expect_key = depth == 1;
    }
  }
  return out;
}

// The first comparison covers a whole preview with defaults, so a key that is added, dropped or
// moved fails here; later checks look at fragments.
TEST(ImportResults, EmptyAndPartialRecords) {
  app::ImportPreview preview;
  preview.importer_id = "mt5-report";
  EXPECT_EQ(import_preview_json(preview),
            R"({"importerId":"mt5-report","detectedAccount":null,"counts":{"instruments":0,"executions":0,)"
            R"("orders":0,"ledger":0,"equity":0,"positions":0,"levels":0},"rowsTotal":0,"rejected":[],)"
            R"("rejectedTotal":0,"warnings":[],"sample":[],"sampleLedger":[],"firstTime":null,"lastTime":null,)"
            R"("alreadyImported":false,"newRows":null})");

  // Name, currency and server stay unset on purpose of the check below, which wants them as null
  // inside a present account object.
  connectors::importers::ImportAccountMeta meta;
  meta.provider = core::ProviderId::Metatrader5;
  meta.external_ref = "51234";
  meta.position_mode = core::PositionMode::Hedging;
  preview.detected_account = meta;
  preview.rejected = {{.row = 12, .reason = "data non valida"}};
  // Far more than the one listed row: the total must be written from its own member and not
  // counted from the list.
  preview.rejected_total = 250;
  // A negative time checks that the sign survives, and the next value needs more than 32 bits.
  preview.first_time = -5;
  preview.last_time = 1700000000000;
  const std::string text = import_preview_json(preview);
  EXPECT_NE(text.find(R"("detectedAccount":{"provider":"metatrader5","externalRef":"51234","name":null,)"
                      R"("currency":null,"server":null,"positionMode":"hedging"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("rejected":[{"row":12,"reason":"data non valida"}],"rejectedTotal":250)"), std::string::npos);
  EXPECT_NE(text.find(R"("firstTime":-5,"lastTime":1700000000000)"), std::string::npos);

  app::ImportInspection none;
  none.file_name = "vuoto.bin";
  none.size = 4;
  none.file_hash = std::string(64, 'a');
  EXPECT_EQ(import_inspection_json(none),
            R"({"fileName":"vuoto.bin","size":4,"fileHash":")" + std::string(64, 'a') + R"(","candidates":[]})");
  // A confidence of 255 must come out as digits and not as a character.
  none.candidates = {{"mt5-report", "MetaTrader 5 (report HTML)", core::ProviderId::Metatrader5, 255}};
  // The first literal needs the delimiter x because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_NE(import_inspection_json(none).find(
                R"x("candidates":[{"importerId":"mt5-report","displayName":"MetaTrader 5 (report HTML)",)x"
                R"("provider":"metatrader5","confidence":255}])"),
            std::string::npos);

  app::ImportCommitResult commit;
  commit.batch_id = -1;  // signed
  // The largest unsigned 64-bit value, 2^64 - 1. A path through a signed integer or a double could
  // not give these digits back.
  commit.executions_inserted = 18446744073709551615ULL;
  commit.warnings = {"riga ignorata"};
  EXPECT_EQ(import_commit_json(commit),
            R"({"batchId":-1,"executionsInserted":18446744073709551615,"executionsDuplicate":0,"ledgerInserted":0,)"
            R"("ledgerDuplicate":0,"executionsDiffering":0,"trades":0,"rejected":0,"warnings":["riga ignorata"]})");
}

TEST(ImportResults, BatchesLeaveTheReportAndHashInside) {
  db::ImportBatch b;
  b.id = 7;
  b.importer = "mt5-report";
  b.file_name = "a.html";
  // The hash, and the report further down, are filled so that they would show up in the exact
  // comparison if the record wrote them.
  b.file_hash = std::string(64, 'f');
  b.rows_total = 3;
  b.rows_imported = 2;
  b.rows_duplicate = 1;
  b.report = core::json::Value::object();
  b.created_at = 1700000000000;
  const std::vector<db::ImportBatch> list{b};
  EXPECT_EQ(import_batches_json(list),
            R"([{"id":7,"importer":"mt5-report","fileName":"a.html","rowsTotal":3,"rowsImported":2,)"
            R"("rowsDuplicate":1,"rowsRejected":0,"createdAt":1700000000000}])");
  // An empty span gives an empty array, not null.
  EXPECT_EQ(import_batches_json({}), "[]");
}

TEST(ImportResults, FxUpdateWithMarketDataOff) {
  // The second entry gets just a source and an attribution, so its other members show how the
  // defaults are written.
  std::vector<app::FxUpdateResult> r(2);
  r[0].source = "ecb";
  r[0].rates_written = 31;
  r[0].latest_date = "2024-03-05";
  r[0].attribution = "Fonte: statistiche BCE";
  r[1].source = "crypto";
  r[1].attribution = std::string(app::kMarketDataOff);
  // The message is spelled out here although the input uses the constant, so a change to the
  // constant's wording fails this test.
  EXPECT_EQ(fx_update_json(r),
            R"([{"source":"ecb","ratesWritten":31,"latestDate":"2024-03-05","attribution":"Fonte: statistiche BCE",)"
            R"("assetsUpdated":[]},{"source":"crypto","ratesWritten":0,"latestDate":null,)"
            R"("attribution":"Dati di mercato pubblici disattivati","assetsUpdated":[]}])");
}

TEST(DashboardResults, EmptyViewKeysAndLines) {
  capital::DashboardFigures d;
  // The two currencies are separate members; setting one does not fill the other.
  d.currency = "EUR";
  d.capital.currency = "EUR";
  const std::string text = dashboard_json(d);
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{"currency", "metrics", "capital", "cumulative", "daily",
                                                     "monthly", "drawdown", "accounts", "distribution", "winLoss",
                                                     "durations", "heatmap", "missingRates", "openTrades"}));
  // The last fragment includes the closing brace, which also pins openTrades as the final key.
  for (const char* empty : {R"("cumulative":[])", R"("daily":[])", R"("monthly":[])", R"("drawdown":[])",
                            R"("accounts":[])", R"("heatmap":[])", R"("missingRates":[])", R"("openTrades":0})"}) {
    EXPECT_NE(text.find(empty), std::string::npos) << empty;
  }
  // Unset balances must be null, but the flows are decimal sums that start at zero and are written
  // as strings.
  EXPECT_NE(text.find(R"("capital":{"currency":"EUR","ownedBalance":null,"ownedEquity":null,"propNominal":null,)"
                      R"("propEquity":null,"unrealizedPnl":null,"deposits":"0","withdrawals":"0","payouts":"0",)"
                      R"("challengeFees":"0","lines":[],"quality":"complete","notesIt":[]})"),
            std::string::npos)
      << text;

  capital::CapitalLine line;
  line.account_id = core::Uuid::from_u64_pair(1, 2);
  line.name = "Conto";
  line.kind = core::AccountKind::PropChallenge;
  line.currency = "USD";
  line.note = std::string(capital::kNoBalanceNote);
  // The dashboard above has no lines or rows, so the records of both are written here directly to
  // check their keys.
  EXPECT_EQ(keys_of(to_json(line)),
            (std::vector<std::string>{"accountId", "name", "kind", "currency", "balance", "equity", "unrealizedPnl",
                                      "balanceView", "equityView", "nominalCapital", "asOf", "quality", "note"}));
  // The enumerator PropChallenge is written in snake case.
  EXPECT_NE(to_json(line).find(R"("kind":"prop_challenge")"), std::string::npos);

  capital::DashboardAccountRow row;
  row.account_id = line.account_id;
  row.color_slot = 3;
  const std::string row_text = to_json(row);
  EXPECT_EQ(keys_of(row_text), (std::vector<std::string>{"accountId", "name", "kind", "provider", "color", "colorSlot",
                                                         "stats", "contributionPct", "excludedTrades"}));
  // Looks for the start of stats only, which shows that a row without statistics still carries the
  // object and not null.
  EXPECT_NE(row_text.find(R"("color":null,"colorSlot":3,"stats":{"key":)"), std::string::npos) << row_text;
}

}  // namespace
}  // namespace kavro::results
