/*
 * Runs the web_sync functions against the database the fixture provides, one test for the
 * partition rows and one for the image hashes. Each test builds on the rows its earlier steps
 * left, so the order of the steps matters.
 */
#include "kavro/db/repo/web_sync.hpp"

#include <gtest/gtest.h>

#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

class WebSyncTest : public testing::RepoTest {};

WebSyncEntry entry(std::string label, std::optional<std::int64_t> verified) {
  WebSyncEntry e;
  e.label = std::move(label);
  // Uses e.label because the label parameter has already been moved from.
  e.blob_id = "blob-" + e.label;
  e.kind = "trades";
  e.schema = 1;
  e.gen = 2;
  e.sha256 = std::string(64, 'f');
  e.size = 10;
  e.rows = 3;
  e.uploaded_at = 100;
  e.verified_at = verified;
  return e;
}

std::vector<std::string> labels(const std::vector<WebSyncEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

TEST_F(WebSyncTest, PartitionsAndVerificationOrder) {
  EXPECT_TRUE(web_sync_rows(conn()).value().empty());
  EXPECT_TRUE(web_sync_least_verified(conn(), 5).value().empty());
  EXPECT_EQ(web_sync_clear(conn()).value(), 0);
  // Stored in neither label nor time order, so the sorted results below cannot come from insertion
  // order.
  for (const auto& e : {entry("t5", 5), entry("t3", 3), entry("zz", std::nullopt), entry("aa", std::nullopt)}) {
    ASSERT_TRUE(web_sync_put(conn(), e).has_value());
  }
  EXPECT_EQ(labels(web_sync_rows(conn()).value()), (std::vector<std::string>{"aa", "t3", "t5", "zz"}));
  EXPECT_EQ(labels(web_sync_least_verified(conn(), 3).value()), (std::vector<std::string>{"aa", "zz", "t3"}));

  WebSyncEntry replaced = entry("t5", std::nullopt);
  replaced.gen = 9;
  ASSERT_TRUE(web_sync_put(conn(), replaced).has_value());
  auto rows = web_sync_rows(conn()).value();
  ASSERT_EQ(rows.size(), 4U);
  // Index 2 is t5 in the label order aa, t3, t5, zz; the row count of 4 shows that it was
  // replaced, not added.
  EXPECT_EQ(rows[2].gen, 9);
  EXPECT_FALSE(rows[2].verified_at.has_value());
  EXPECT_EQ(rows[2].blob_id, "blob-t5");

  ASSERT_TRUE(web_sync_mark_verified(conn(), "aa", 50).has_value());
  // A label without a row is no error, for marking or for deleting.
  ASSERT_TRUE(web_sync_mark_verified(conn(), "nothing", 50).has_value());
  ASSERT_TRUE(web_sync_delete(conn(), "zz").has_value());
  ASSERT_TRUE(web_sync_delete(conn(), "nothing").has_value());
  // zz is gone, t5 lost its time when replaced, t3 has 3 and aa now has 50, so the sort keys are
  // 0, 3 and 50.
  EXPECT_EQ(labels(web_sync_least_verified(conn(), 10).value()), (std::vector<std::string>{"t5", "t3", "aa"}));
  EXPECT_EQ(web_sync_clear(conn()).value(), 3);

  // The text 'one' lands in schema, which the row reader takes as an integer, so the listing fails
  // as a whole.
  exec("INSERT INTO web_sync VALUES ('bad', 'b', 'trades', 'one', 1, 'h', 1, 1, 1, NULL)");
  EXPECT_EQ(web_sync_rows(conn()).error().kind, DbError::Kind::Sqlite);
}

TEST_F(WebSyncTest, ImageHashes) {
  EXPECT_FALSE(web_sync_image_hash(conn(), "journal", 1).value().has_value());
  ASSERT_TRUE(web_sync_image_put(conn(), "journal", 1, "h1").has_value());
  ASSERT_TRUE(web_sync_image_put(conn(), "day", 1, "h2").has_value());
  ASSERT_TRUE(web_sync_image_put(conn(), "journal", 1, "h3").has_value());
  // The second put for journal 1 replaced h1, while day 1, the same number under another source,
  // keeps h2.
  EXPECT_EQ(web_sync_image_hash(conn(), "journal", 1).value(), "h3");
  EXPECT_EQ(web_sync_image_hash(conn(), "day", 1).value(), "h2");
  // The put does not check the source itself; the refusal comes from the database as a Sqlite
  // error.
  auto refused = web_sync_image_put(conn(), "phone", 1, "h");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DbError::Kind::Sqlite);
}

}  // namespace
}  // namespace kavro::db
