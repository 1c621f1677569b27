// Test helpers of the OKX connector: a sink that keeps everything it is
// given (cursor commits in order included), an account request, and an
// account of the stand-in with rows made to order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/okx/testing/okx_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::okx::test {

using core::json::Value;

class KeepingSink : public SyncSink {
 public:
  std::vector<std::string> calls;  // "executions:2", "commit:fills:SWAP", "warn:…", "progress:…"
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
  std::vector<std::string> progress_points;
  bool fail_commit = false;
  int cancel_after_cursor_reads = -1;  // >= 0: cancelled once this many cursors were read
  int cursor_reads = 0;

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
    if (fail_commit) return std::unexpected(ConnectorError::storage("disk full"));
    if (c) {
      calls.push_back("commit:" + c->first);
      commits.push_back(*c);
      cursors.insert_or_assign(c->first, c->second);
    }
    return {};
  }
  std::optional<Value> cursor(std::string_view key) override {
    ++cursor_reads;
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override { return cancel_after_cursor_reads >= 0 && cursor_reads >= cancel_after_cursor_reads; }
  void warn(std::string text) override {
    calls.push_back("warn:" + text);
    warnings.push_back(std::move(text));
  }
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    progress_points.push_back(stage + " " + std::to_string(done) + "/" + (total ? std::to_string(*total) : "-"));
  }
  // The stored cursor as compact JSON text, or "" when none.
  [[nodiscard]] std::string cursor_text(std::string_view key) const {
    auto it = cursors.find(key);
    return it == cursors.end() ? std::string() : core::json::to_text(it->second);
  }
};

inline Value parse(std::string_view text) {
  auto v = core::json::parse(text);
  return v ? *v : Value();
}

// An OKX account of the folder's kind, with the stand-in's credentials.
inline SyncRequest account_request(const testing::OkxAccount& a, std::vector<core::MarketType> markets = {},
                                   std::string_view settings = "{}") {
  SyncRequest r;
  r.account.provider = core::ProviderId::Okx;
  r.account.markets = std::move(markets);
  r.account.settings = parse(settings);
  security::CredentialMap creds;
  creds.set("apiKey", a.api_key);
  creds.set("apiSecret", a.api_secret);
  creds.set("passphrase", a.passphrase);
  r.credentials = std::move(creds);
  return r;
}

// A read-only key bound to an IP, net position mode, Futures account level.
inline Value read_only_config() {
  return parse(R"({"uid":"4711","mainUid":"4711","perm":"read_only","ip":"10.0.0.1","acctLv":"2","posMode":"net_mode"})");
}

// `n` fills of `inst_id`, newest first, bill ids from `top` down, one a minute.
inline std::vector<Value> make_fills(std::string_view inst_type, std::string_view inst_id, int n, long long top,
                                     long long newest_ms) {
  std::vector<Value> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(parse(fmt::format(
        R"({{"instType":"{}","instId":"{}","tradeId":"{}","ordId":"9{}","billId":"{}","side":"{}","posSide":"net",)"
        R"("fillSz":"1","fillPx":"4200{}.5","fee":"-0.0{}","feeCcy":"USDT","fillPnl":"0","execType":"T",)"
        R"("fillTime":"{}","ts":"{}"}})",
        inst_type, inst_id, top - i, top - i, top - i, i % 2 == 0 ? "buy" : "sell", i % 10, 1 + i % 9,
        newest_ms - i * 60'000LL, newest_ms - i * 60'000LL)));
  }
  return out;
}

// `n` trading-account bills (interest), newest first, bill ids from `top` down, one a minute.
inline std::vector<Value> make_bills(int n, long long top, long long newest_ms) {
  std::vector<Value> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(parse(fmt::format(
        R"({{"billId":"{}","type":"7","subType":"9","balChg":"-0.00{}","bal":"100","ccy":"USDT","instType":"",)"
        R"("ts":"{}"}})",
        top - i, 1 + i % 9, newest_ms - i * 60'000LL)));
  }
  return out;
}

}  // namespace kavro::connectors::okx::test
