/*
 * Checks through the journal fixture's connection that the stored message is the redacted one, and
 * that the listing returns entries in reverse order of insertion within its limit.
 */
#include "kavro/db/repo/audit.hpp"

#include <gtest/gtest.h>

#include "kavro/core/time.hpp"
#include "kavro/db/repo/testing/journal_fixture.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::db {
namespace {

using testing::JournalStoreTest;
using testing::journal_account_id;

class AuditTest : public JournalStoreTest {};

TEST_F(AuditTest, MessagesAreStoredRedacted) {
  struct Case {
    std::string message;
    std::string secret;
  };
  // Three shapes in which a secret turns up in text: a query parameter, an authorization header
  // and a JSON member.
  const std::vector<Case> cases = {
      {"chiave sostituita: api_key=AKIA1234567890SECRET&x=1", "AKIA1234567890SECRET"},
      {"richiesta rifiutata, Authorization: Bearer abcDEF123456ghiJKL", "abcDEF123456ghiJKL"},
      {"corpo {\"apiSecret\":\"s3cr3t-value\"}", "s3cr3t-value"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(audit_insert(conn(), "credentials", c.message, std::nullopt).has_value());
    // A limit of 1 returns the entry just inserted, so each case reads its own message.
    const std::string stored = audit_list(conn(), 1).value().at(0).message;
    EXPECT_EQ(stored.find(c.secret), std::string::npos) << stored;
    // Equality with the redactor's output shows that the rest of the message is stored unchanged.
    EXPECT_EQ(stored, security::redact_secrets(c.message));
  }
}

TEST_F(AuditTest, ListsNewestFirstUpToTheLimit) {
  const core::Uuid account = journal_account_id(5);
  const std::int64_t before = core::now_ms();
  ASSERT_TRUE(audit_insert(conn(), "account", "primo", account).has_value());
  ASSERT_TRUE(audit_insert(conn(), "backup", "secondo", std::nullopt).has_value());
  ASSERT_TRUE(audit_insert(conn(), "anything goes", "terzo", std::nullopt).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE account_id IS NULL"), 2);

  auto two = audit_list(conn(), 2).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].message, "terzo");
  EXPECT_EQ(two[0].category, "anything goes");
  EXPECT_EQ(two[1].message, "secondo");
  EXPECT_EQ(two[1].account_id, std::nullopt);
  EXPECT_GT(two[0].id, two[1].id);
  // Not strictly greater, because the insert can fall in the same millisecond as the reading taken
  // before it.
  EXPECT_GE(two[1].time, before);

  // A limit of 0 gives an empty list, while -1 returns all three entries.
  EXPECT_TRUE(audit_list(conn(), 0).value().empty());
  auto all = audit_list(conn(), -1).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].message, "primo");
  EXPECT_EQ(all[2].account_id, std::optional<std::string>("11112222-3333-4444-0000-000000000005"));
}

}  // namespace
}  // namespace kavro::db
