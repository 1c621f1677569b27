// Long runs of new fills with repeated ones in between, in one call: after a
// run of new fills the writer leaves the duplicate test to the INSERT, so a
// repeated fill met there must still count as a duplicate, keep the stored
// values and still receive a late closed-by-stop mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

Execution numbered(int n, std::string_view price) {
  Execution e;
  e.external_id = "r" + std::to_string(n);
  e.stream = "spot";
  e.instrument = {"BTCUSDT", core::MarketType::Spot};
  e.side = core::Side::Buy;
  e.position_side = core::PositionSide::Both;
  e.qty = core::Decimal::from_i64(1);
  e.price = *core::Decimal::parse(price);
  e.time = n;
  e.source = core::SourceKind::Api;
  e.quality = core::DataQuality::Complete;
  e.raw = core::json::parse("{\"n\":" + std::to_string(n) + ",\"p\":\"" + std::string(price) + "\"}").value();
  return e;
}

class IngestRuns : public testing::RepoTest {};

TEST_F(IngestRuns, RepeatedFillsAfterLongRunsOfNewOnesStayDuplicates) {
  const auto acc = add_account(1);
  InstrumentResolver resolver(core::ProviderId::Binance, acc);
  // Stored first: every tenth fill of 0..999.
  std::vector<Execution> first;
  for (int n = 0; n < 1000; n += 10) first.push_back(numbered(n, "100"));
  auto r = executions_insert(conn(), acc, resolver, first, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->first, 100u);

  // Then 0..999 with other prices: 900 new fills in runs of nine, and
  // before them a run of 300 new fills (1000..1299), so the writer has
  // stopped asking before it meets the first repeated one. Two repeated
  // fills carry a closed-by-stop mark.
  std::vector<Execution> second;
  for (int n = 1000; n < 1300; ++n) second.push_back(numbered(n, "200"));
  for (int n = 0; n < 1000; ++n) {
    Execution e = numbered(n, "200");
    if (n == 500 || n == 990) e.closed_by_stop = true;
    second.push_back(e);
  }
  // And repeated fills within the call itself.
  for (int n = 1000; n < 1100; ++n) second.push_back(numbered(n, "300"));
  r = executions_insert(conn(), acc, resolver, second, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->first, 300u + 900u);
  EXPECT_EQ(r->second, 100u + 100u);

  EXPECT_EQ(count("SELECT count(*) FROM executions"), 1300);
  // The repeated fills kept their first price and payload.
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE price = '100'"), 100);
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE price = '100' AND "
                  "CAST(substr(external_id, 2) AS INTEGER) % 10 = 0"),
            100);
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE price = '300'"), 0);
  const std::int64_t id = count("SELECT id FROM executions WHERE external_id = 'r500'");
  auto raw = execution_raw_json(conn(), id);
  ASSERT_TRUE(raw.has_value() && raw->has_value());
  EXPECT_EQ(core::json::to_text(**raw), R"({"n":500,"p":"100"})");
  // The marks reached the stored fills.
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE closed_by_stop = 1"), 2);
  EXPECT_EQ(count("SELECT closed_by_stop FROM executions WHERE external_id = 'r990'"), 1);
}

}  // namespace
}  // namespace kavro::db
