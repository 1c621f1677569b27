#include "kavro/db/connection.hpp"

#include <gtest/gtest.h>

#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::rows;
using testing::TempDir;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = connection_open(t / "c.db", kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c) << c.error().display();
    conn.emplace(std::move(*c));
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE v(i INTEGER, r REAL, s TEXT, b BLOB)"));
  }
  TempDir t;
  std::optional<Connection> conn;
};

TEST_F(ConnectionTest, BindsEveryTypeAndReadsItBackChecked) {
  std::vector<std::uint8_t> blob = {0, 1, 2, 255};
  auto n = conn->execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4)", std::int64_t{-9007199254740993}, 2.5,
                         std::string("it's \"quoted\"; DROP TABLE v"), blob);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE(conn->execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4)", true, std::optional<double>(), nullptr,
                            std::optional<std::string>("x")));
  auto got = conn->query_map("SELECT i, r, s, b FROM v ORDER BY rowid", [](const Statement& s) -> DbResult<std::string> {
    KAVRO_TRY(auto i, s.col_i64(0));
    KAVRO_TRY(auto r, s.col_opt_f64(1));
    KAVRO_TRY(auto text, s.col_opt_text(2));
    KAVRO_TRY(auto b, s.col_opt_blob(3));
    return std::to_string(i) + "|" + (r ? std::to_string(*r) : "null") + "|" + text.value_or("null") + "|" +
           std::to_string(b ? b->size() : 0);
  });
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, (std::vector<std::string>{"-9007199254740993|2.500000|it's \"quoted\"; DROP TABLE v|4", "1|null|null|1"}));
  EXPECT_EQ(rows(*conn, "SELECT count(*) FROM v"), std::vector<std::string>{"2"});
}

TEST_F(ConnectionTest, BindingErrorsAreSqliteErrors) {
  ASSERT_TRUE(conn->execute("INSERT INTO v VALUES (1, NULL, 'a', NULL)"));
  auto read_text_as_int = conn->query_row("SELECT s FROM v", [](const Statement& s) { return s.col_i64(0); });
  auto read_null_as_int = conn->query_row("SELECT r FROM v", [](const Statement& s) { return s.col_i64(0); });
  auto bad_index = conn->query_row("SELECT i FROM v", [](const Statement& s) { return s.col_i64(3); });
  auto no_row = conn->query_row("SELECT i FROM v WHERE i = 2", [](const Statement& s) { return s.col_i64(0); });
  auto too_few = conn->execute("INSERT INTO v VALUES (?1, ?2, NULL, NULL)", 1);
  auto too_many = conn->execute("INSERT INTO v VALUES (?1, NULL, NULL, NULL)", 1, 2);
  auto two_statements = conn->prepare("SELECT 1; SELECT 2");
  auto syntax = conn->execute("INSERT INTO nowhere VALUES (1)");
  std::vector<std::pair<const char*, std::optional<DbError>>> cases = {
      {"text as int", read_text_as_int ? std::nullopt : std::optional(read_text_as_int.error())},
      {"null as int", read_null_as_int ? std::nullopt : std::optional(read_null_as_int.error())},
      {"bad index", bad_index ? std::nullopt : std::optional(bad_index.error())},
      {"no row", no_row ? std::nullopt : std::optional(no_row.error())},
      {"too few", too_few ? std::nullopt : std::optional(too_few.error())},
      {"too many", too_many ? std::nullopt : std::optional(too_many.error())},
      {"two statements", two_statements ? std::nullopt : std::optional(two_statements.error())},
      {"no such table", syntax ? std::nullopt : std::optional(syntax.error())},
  };
  for (const auto& [name, err] : cases) {
    ASSERT_TRUE(err.has_value()) << name;
    EXPECT_EQ(err->kind, DbError::Kind::Sqlite) << name;
    EXPECT_TRUE(err->display().starts_with("database: ")) << name;
  }
  EXPECT_EQ(no_row.error().display(), "database: query returned no rows");
  EXPECT_EQ(syntax.error().display(), "database: no such table: nowhere");
  EXPECT_EQ(syntax.error().primary_code(), 1);
}

TEST_F(ConnectionTest, CacheHoldsSixteenStatementsAndReusesThem) {
  for (int i = 0; i < 20; ++i) {
    auto r = conn->query_row("SELECT " + std::to_string(i), [](const Statement& s) { return s.col_i64(0); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i);
  }
  EXPECT_EQ(conn->cached_statement_count(), 16u);
  // A lent statement comes back reset with its bindings cleared.
  for (int round = 0; round < 3; ++round) {
    auto r = conn->query_row("SELECT ?1 IS NULL", [](const Statement& s) { return s.col_i64(0); }, round);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    {
      auto st = conn->prepare_cached("SELECT ?1 IS NULL");
      ASSERT_TRUE(st);
      auto row = (*st)->step();
      ASSERT_TRUE(row && *row);
      EXPECT_EQ((*st)->col_i64(0).value_or(-1), 1);
    }
  }
  EXPECT_EQ(conn->cached_statement_count(), 16u);
  // Two leases of the same text at once get two statements.
  auto a = conn->prepare_cached("SELECT 100");
  auto b = conn->prepare_cached("SELECT 100");
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->handle(), (*b)->handle());
}

TEST_F(ConnectionTest, TransactionsAndSavepointsRollBackUnlessFinished) {
  {
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (1)"));
  }  // dropped: rolled back
  EXPECT_EQ(rows(*conn, "SELECT count(*) FROM v"), std::vector<std::string>{"0"});
  {
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (2)"));
    {
      auto sp = Savepoint::begin(*conn);
      ASSERT_TRUE(sp);
      ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (3)"));
      {
        auto inner = Savepoint::begin(*conn);
        ASSERT_TRUE(inner);
        ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (4)"));
        ASSERT_TRUE(inner->rollback());
      }
      ASSERT_TRUE(sp->release());
    }
    {
      auto dropped = Savepoint::begin(*conn);
      ASSERT_TRUE(dropped);
      ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (5)"));
    }
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(*conn, "SELECT group_concat(i) FROM v"), std::vector<std::string>{"2,3"});
  // A savepoint outside a transaction is one of its own.
  {
    auto sp = Savepoint::begin(*conn);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (6)"));
  }
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(*conn, "SELECT count(*) FROM v WHERE i = 6"), std::vector<std::string>{"0"});
}

// A savepoint that began the transaction commits when released; a commit
// that fails (here a deferred foreign key; a full disk alike) rolls its work
// back, so the next transaction can begin.
TEST_F(ConnectionTest, FailedReleaseOfAnOutermostSavepointLeavesNoTransactionOpen) {
  ASSERT_TRUE(conn->execute_batch("PRAGMA foreign_keys = ON; CREATE TABLE parent(id INTEGER PRIMARY KEY); "
                                  "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  {
    auto sp = Savepoint::begin(*conn);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (1)"));
    ASSERT_TRUE(conn->execute("INSERT INTO child VALUES (42)"));
    auto released = sp->release();
    ASSERT_FALSE(released);
    EXPECT_NE(released.error().text.find("FOREIGN KEY"), std::string::npos) << released.error().display();
  }
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(*conn, "SELECT (SELECT count(*) FROM v) + (SELECT count(*) FROM child)"),
            std::vector<std::string>{"0"});
  auto tx = Transaction::begin(*conn);
  ASSERT_TRUE(tx) << tx.error().display();
  ASSERT_TRUE(conn->execute("INSERT INTO v(i) VALUES (2)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(rows(*conn, "SELECT group_concat(i) FROM v"), std::vector<std::string>{"2"});

  // Inside a transaction the release only ends the savepoint; the
  // transaction's own commit is the one that fails, and rolls back.
  auto outer = Transaction::begin(*conn);
  ASSERT_TRUE(outer);
  {
    auto sp = Savepoint::begin(*conn);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(conn->execute("INSERT INTO child VALUES (43)"));
    ASSERT_TRUE(sp->release());
  }
  EXPECT_TRUE(conn->in_transaction());
  EXPECT_FALSE(outer->commit());
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(*conn, "SELECT count(*) FROM child"), std::vector<std::string>{"0"});
}

TEST(DbErrorDisplay, TextsOfEveryVariant) {
  struct Case {
    DbError e;
    std::string kind;
    std::string text;
  };
  std::vector<Case> cases = {
      {DbError::sqlite(19, "UNIQUE constraint failed: trades.key"), "Sqlite", "database: UNIQUE constraint failed: trades.key"},
      {DbError::wrong_key(), "WrongKey", "chiave del database errata o file danneggiato"},
      {DbError::schema_too_new(9, 7), "SchemaTooNew",
       "il database è stato creato da una versione più recente di Kavro (schema 9, supportato 7)"},
      {DbError::integrity("schema assente"), "Integrity", "integrità del database non verificata: schema assente"},
      {DbError::invalid_data("decimal 'abc'"), "InvalidData", "dato non valido nel database: decimal 'abc'"},
      {DbError::not_found("trade k1"), "NotFound", "non trovato: trade k1"},
      {DbError::constraint("Il voto deve essere tra 1 e 5."), "Constraint", "vincolo violato: Il voto deve essere tra 1 e 5."},
      {DbError::io(ENOENT), "Io", "I/O: No such file or directory"},
      {DbError::from_security(security::SecurityError::invalid_format("x")), "Security", "sicurezza: formato non valido: x"},
      {DbError::serialization("expected value at line 1 column 1"), "Serialization",
       "serializzazione: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.kind_name(), c.kind);
    EXPECT_EQ(c.e.display(), c.text);
  }
}

}  // namespace
}  // namespace kavro::db
