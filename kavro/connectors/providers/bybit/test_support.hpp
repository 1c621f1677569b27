// Shared pieces of the Bybit tests: requests, the fixture account and a sink
// that records every kind of call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/bybit/testing/fake_bybit.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::bybit::test {

inline constexpr std::int64_t kNow = 1'766'000'000'000;  // the fixture's server time

inline core::json::Value json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : core::json::Value();
}

inline SyncRequest request_with(std::string_view settings = "{}", bool credentials = true,
                                std::vector<core::MarketType> markets = {}) {
  SyncRequest r;
  r.account.provider = core::ProviderId::Bybit;
  r.account.settings = json(settings);
  r.account.markets = std::move(markets);
  if (credentials) {
    security::CredentialMap m;
    m.set("apiKey", std::string_view("test-key"));
    m.set("apiSecret", std::string_view("test-secret"));
    r.credentials = std::move(m);
  }
  return r;
}

inline testing::FakeBybitAccount fixture_account() {
  std::string error;
  auto a = testing::load_fake_bybit_account(std::string(KAVRO_SOURCE_DIR) + "/testdata/bybit/account.json", &error);
  EXPECT_TRUE(a.has_value()) << error;
  return a ? *a : testing::FakeBybitAccount{};
}

// Records progress, equity, orders, positions and level events too, and
// can be told to cancel after a number of polls.
class Sink : public connectors::test::RecordingSink {
 public:
  std::vector<std::string> progress_lines;
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::map<std::string, std::vector<db::OpenPosition>> positions;
  std::vector<std::string> commits;  // keys in commit order
  int cancel_after_polls = -1;
  int polls = 0;

  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    progress_lines.push_back(stage + " " + std::to_string(done) + "/" + (total ? std::to_string(*total) : "-"));
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot s) override {
    calls.push_back("equity");
    equity.push_back(std::move(s));
    return result();
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    balances.insert(balances.end(), rows.begin(), rows.end());
    return RecordingSink::add_balances(std::move(rows));
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    orders.insert(orders.end(), rows.begin(), rows.end());
    return RecordingSink::add_orders(std::move(rows));
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    levels.insert(levels.end(), rows.begin(), rows.end());
    return RecordingSink::add_level_events(std::move(rows));
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    positions[stream] = rows;
    return RecordingSink::set_positions(std::move(stream), std::move(rows));
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    if (c) commits.push_back(c->first);
    return RecordingSink::commit(std::move(c));
  }
  bool is_cancelled() override {
    ++polls;
    return cancel_after_polls >= 0 && polls > cancel_after_polls;
  }
};

// Path and query of each recorded request, in order.
inline std::vector<std::string> targets(const std::vector<net::testing::RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.target);
  return out;
}

}  // namespace kavro::connectors::bybit::test
