/*
 * Checks on a small hand-built dataset that a repeated id or key keeps its last value and that a
 * trade with no strategy gets no entry.
 */
#include "kavro/intel/lookup.hpp"

#include <gtest/gtest.h>

namespace kavro::intel {
namespace {

// `text` must be a valid UUID, since the parse result is dereferenced directly.
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

TEST(AnswerLookupTables, LaterEntriesReplaceEarlierOnes) {
  capital::ViewDataset ds;
  const core::Uuid a = uuid("0f8e3c52-1b7a-4d2e-9c61-5a0b7e4d3f21");
  const core::Uuid b = uuid("1f8e3c52-1b7a-4d2e-9c61-5a0b7e4d3f21");
  ds.accounts.resize(3);
  ds.accounts[0].id = a;
  ds.accounts[0].name = "Old";
  ds.accounts[1].id = b;
  ds.accounts[1].name = "Bybit";
  // Same id as the first account, so three rows leave two labels.
  ds.accounts[2].id = a;
  ds.accounts[2].name = "Binance";
  ds.trades.resize(4);
  ds.trades[0].key = "k1";
  ds.trades[0].strategy = "breakout";
  ds.trades[1].key = "k2";  // no journal strategy
  ds.trades[2].key = "k1";
  ds.trades[2].strategy = "scalp";
  ds.trades[3].key = "k3";
  ds.trades[3].strategy = "";  // written, though empty

  const AnswerLookupTables t = answer_lookup_tables(ds);
  EXPECT_EQ(t.account_labels.size(), 2U);
  EXPECT_EQ(t.account_labels.at(a), "Binance");
  EXPECT_EQ(t.account_labels.at(b), "Bybit");
  // Four rows give two entries: k1 is written twice, k2 never.
  EXPECT_EQ(t.journal_strategies.size(), 2U);
  EXPECT_EQ(t.journal_strategies.at("k1"), "scalp");
  EXPECT_EQ(t.journal_strategies.at("k3"), "");
  EXPECT_FALSE(t.journal_strategies.contains("k2"));
}

}  // namespace
}  // namespace kavro::intel
