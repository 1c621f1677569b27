// Test helpers of the Bitget connector: a sink that keeps what it is given
// (commits in order, cancellation after N pages), account requests and the
// stand-in's account built in code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/bitget/client.hpp"
#include "kavro/connectors/providers/bitget/testing/bitget_fake.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::bitget::test {

inline constexpr std::int64_t kNow = 1'760'000'000'000;  // the tests' fixed clock

inline Value json(std::string_view text) {
  auto v = core::json::parse(text);
  if (!v) return Value::null();
  return std::move(*v);
}

class KeepingSink : public SyncSink {
 public:
  std::vector<std::string> calls;
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::LevelEvent> levels;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::vector<core::Instrument> instruments;
  std::vector<std::pair<std::string, std::vector<db::OpenPosition>>> positions;
  std::vector<std::string> warnings;
  std::vector<std::pair<std::string, Value>> commits;
  std::map<std::string, Value, std::less<>> cursors;
  int cancel_after_commits = -1;  // >= 0: cancelled once this many commits were made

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
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot snapshot) override {
    calls.push_back("equity");
    equity.push_back(snapshot);
    return {};
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    calls.push_back("positions:" + stream + ":" + std::to_string(rows.size()));
    positions.emplace_back(std::move(stream), std::move(rows));
    return {};
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, Value>> c) override {
    if (c) {
      calls.push_back("commit:" + c->first);
      commits.push_back(*c);
      cursors.insert_or_assign(c->first, c->second);
    }
    return {};
  }
  std::optional<Value> cursor(std::string_view key) override {
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override {
    return cancel_after_commits >= 0 && static_cast<int>(commits.size()) >= cancel_after_commits;
  }
  void warn(std::string text) override {
    calls.push_back("warn:" + text);
    warnings.push_back(std::move(text));
  }
};

inline SyncRequest account_request(const testing::BitgetAccount& account, std::string_view settings = "{}") {
  SyncRequest r;
  r.account.provider = core::ProviderId::Bitget;
  r.account.settings = json(settings);
  security::CredentialMap creds;
  creds.set("apiKey", std::string_view(account.api_key));
  creds.set("apiSecret", std::string_view(account.api_secret));
  creds.set("passphrase", std::string_view(account.passphrase));
  r.credentials = std::move(creds);
  return r;
}

inline BitgetClient test_client(const std::string& base_url, std::int64_t now = kNow) {
  auto c = bitget_client_new(std::string_view(base_url), [now] { return now; });
  return std::move(*c);
}

// A read-only unified key on a Classic account in one-way mode, no history.
inline testing::BitgetAccount quiet_account() {
  testing::BitgetAccount a;
  a.replies["/api/v3/account/info"] = json(R"({"permType":"read_only","permissions":["spot_trade_read"],"ips":""})");
  a.replies["/api/v2/spot/account/info"] = json(R"({"authorities":["stor","coor","cpor"],"ips":""})");
  a.replies["/api/v3/account/settings"] = json(R"({"accountMode":"classic","holdMode":"one_way_mode"})");
  a.replies["/api/v2/spot/public/symbols"] = json(R"([{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","pricePrecision":"2","quantityPrecision":"6"}])");
  a.replies["/api/v2/mix/market/contracts|USDT-FUTURES"] = json(R"([{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","symbolType":"perpetual","pricePlace":"1","priceEndStep":"1","sizeMultiplier":"0.001"}])");
  a.replies["/api/v2/mix/market/contracts|COIN-FUTURES"] = json(R"([{"symbol":"BTCUSD","baseCoin":"BTC","quoteCoin":"USD","symbolType":"perpetual","pricePlace":"1"}])");
  a.replies["/api/v2/mix/market/contracts|USDC-FUTURES"] = json("[]");
  a.replies["/api/v2/spot/account/assets"] = json("[]");
  a.replies["/api/v2/spot/trade/unfilled-orders"] = json("[]");
  a.replies["/api/v2/mix/account/accounts"] = json("[]");
  a.replies["/api/v2/mix/position/all-position"] = json("[]");
  a.replies["/api/v2/mix/order/orders-pending"] = json(R"({"entrustedList":null,"endId":null})");
  a.replies["/api/v2/account/all-account-balance"] = json("[]");
  return a;
}

}  // namespace kavro::connectors::bitget::test
