// Shared pieces of the KuCoin tests: the fixtures, a fixed clock, a sink that
// keeps what it receives, and a connector pointed at the stand-in.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/kucoin/testing/fake_kucoin.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::kucoin::test {

using core::json::Value;

inline constexpr std::int64_t kNow = 1'766'000'000'000;

inline Value load_fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/kucoin/" + name + "/account.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = core::json::parse(ss.str());
  EXPECT_TRUE(v) << name;
  return v ? *v : Value::object();
}

inline Value parse(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value::null();
}

inline void set_member(Value& object, std::string key, Value value) {
  object.as_object()->insert(std::move(key), std::move(value));
}

inline net::testing::ScriptedReply json_reply_body(std::string body) {
  return connectors::testing::json_reply(200, std::move(body));
}

inline security::CredentialMap credentials_of(const Value& fixture) {
  security::CredentialMap m;
  const Value* c = fixture.find("credentials");
  for (const auto& member : *c->as_object()) m.set(member.key, *member.value.as_string());
  return m;
}

struct TestSink : SyncSink {
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::LevelEvent> levels;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<core::Instrument> instruments;
  std::map<std::string, std::vector<db::OpenPosition>> positions;
  std::vector<std::string> calls;
  std::vector<std::string> warnings;
  std::vector<std::string> progress_labels;
  std::map<std::string, Value, std::less<>> cursors;
  int cancel_after = -1;  // is_cancelled answers true from this call on (-1: never)
  int cancel_calls = 0;
  int fail_commit_at = -1;
  int commits = 0;

  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    calls.push_back("balances:" + std::to_string(rows.size()));
    balances.insert(balances.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    calls.push_back("executions:" + std::to_string(rows.size()));
    executions.insert(executions.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument> rows) override {
    calls.push_back("instruments:" + std::to_string(rows.size()));
    instruments.insert(instruments.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) override {
    calls.push_back("ledger:" + std::to_string(rows.size()));
    ledger.insert(ledger.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    calls.push_back("levels:" + std::to_string(rows.size()));
    levels.insert(levels.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    calls.push_back("orders:" + std::to_string(rows.size()));
    orders.insert(orders.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    calls.push_back("positions:" + stream + ":" + std::to_string(rows.size()));
    positions[stream] = std::move(rows);
    return {};
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, Value>> c) override {
    if (fail_commit_at >= 0 && commits++ == fail_commit_at) return std::unexpected(ConnectorError::storage("disk full"));
    if (c) {
      calls.push_back("commit:" + c->first);
      cursors.insert_or_assign(c->first, c->second);
    }
    return {};
  }
  std::optional<Value> cursor(std::string_view key) override {
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override { return cancel_after >= 0 && cancel_calls++ >= cancel_after; }
  void warn(std::string text) override { warnings.push_back(std::move(text)); }
  void progress(std::string stage, std::uint64_t, std::optional<std::uint64_t>) override {
    if (progress_labels.empty() || progress_labels.back() != stage) progress_labels.push_back(std::move(stage));
  }
  [[nodiscard]] std::string cursor_text(std::string_view key) {
    auto c = cursor(key);
    return c ? core::json::to_text(*c) : "absent";
  }
};

struct Venue {
  std::unique_ptr<testing::FakeKucoin> fake;
  std::unique_ptr<Connector> connector;
  std::int64_t now = kNow;
  SyncRequest request;

  explicit Venue(Value fixture, std::int64_t at = kNow) : now(at) {
    request.credentials = credentials_of(fixture);
    fake = std::make_unique<testing::FakeKucoin>(std::move(fixture));
    ConnectorOptions o;
    o.base_url = fake->base_url();
    o.clock = [this] { return now; };
    connector = make_kucoin_connector(o);
  }
  // "GET /path?query" of every request the stand-in received.
  [[nodiscard]] std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  [[nodiscard]] std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : fake->requests()) {
      const std::string_view t = r.target;
      if (t.substr(0, t.find('?')) == path) ++n;
    }
    return n;
  }
};

}  // namespace kavro::connectors::kucoin::test
