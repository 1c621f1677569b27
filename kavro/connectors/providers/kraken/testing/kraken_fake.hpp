// Loopback stand-ins for Kraken spot and Kraken Futures, serving one
// account from data in the shapes Kraken documents. Each checks the
// request's signature with the account's secret (a wrong one is answered
// as Kraken answers it) and pages the histories as Kraken does: spot by
// start/end/ofs, 50 items a page, newest first, with the window's count;
// Futures account log by id (`from`, `count`), the history streams by
// `since` and continuation tokens.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::kraken::testing {

using core::json::Value;

struct KrakenSpotAccount {
  std::string api_key = "kraken-test-key";
  std::string api_secret;  // Base64
  std::optional<std::string> otp;
  std::int64_t unixtime = 1'700'000'000;
  std::optional<Value> time_result;  // served instead of {"unixtime": unixtime} when set
  Value key_info;  // GetApiKeyInfo result
  Value assets;
  std::optional<Value> assets_v1;  // absent: the parameter is ignored and the plain listing comes back
  Value asset_pairs;
  Value ohlc;  // OHLC result
  // History items: id → item; served newest first.
  std::map<std::string, Value> ledger;
  std::map<std::string, Value> trades;
  std::map<std::string, Value> closed;
  Value open_orders;  // {"open": {...}}
  Value open_positions;
  Value balance_ex;
  Value trade_balance;
  std::size_t page_size = 50;
  // Path → Kraken error text answered instead of the result; with a
  // budget, only that many times.
  std::map<std::string, std::string> errors;
  std::map<std::string, std::size_t> error_budget;
  // Path → answers served normally before its error starts.
  std::map<std::string, std::size_t> error_after;
  // Path → number of 500 replies before the real one.
  std::map<std::string, std::size_t> http_failures;
  // Path → (ofs, times): the page at that offset comes back empty (its
  // count unchanged) that many times, as Kraken sometimes answers.
  std::map<std::string, std::pair<std::int64_t, std::size_t>> empty_pages;
};

struct KrakenFuturesAccount {
  std::string api_key = "kraken-futures-test-key";
  std::string api_secret;  // Base64
  std::string server_time = "2023-11-14T22:13:20.000Z";
  Value key_check;
  Value instruments;          // {"instruments": [...], "serverTime": ...}
  Value expired_instruments;  // the listing with expired=true
  Value tickers;
  Value accounts;
  Value open_positions;
  Value open_orders;
  std::vector<Value> account_log;  // entries with ids 1, 2, … in order
  std::vector<Value> executions;   // elements, oldest first
  std::vector<Value> orders;
  std::vector<Value> triggers;
  std::string account_uid = "acc-uid-1";
  std::size_t stream_page = 1000;
  bool token_in_header = false;  // the continuation token in Next-Continuation-Token only
  // When set, the body's continuationToken is this text (the header keeps
  // the real one); a request carrying it reads the second page.
  std::optional<std::string> body_token;
  std::map<std::string, std::pair<int, std::string>> errors;  // path → (status, body)
  Value charts;  // symbol → candles, served by more_candles pages
  std::size_t chart_page = 2000;
};

// Loads the files of a fixture folder (see testdata/kraken/README.md).
[[nodiscard]] std::expected<KrakenSpotAccount, std::string> load_spot_account(const std::filesystem::path& dir);
[[nodiscard]] std::expected<KrakenFuturesAccount, std::string> load_futures_account(const std::filesystem::path& dir);

class KrakenSpotFake {
 public:
  explicit KrakenSpotFake(KrakenSpotAccount account);
  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }
  // Changes the account between runs.
  template <typename F>
  void edit(F&& f) {
    std::lock_guard lock(mutex_);
    f(account_);
  }

 private:
  net::testing::ScriptedReply handle(const net::testing::RecordedRequest& request);

  std::mutex mutex_;
  KrakenSpotAccount account_;
  std::uint64_t last_nonce_ = 0;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

class KrakenFuturesFake {
 public:
  explicit KrakenFuturesFake(KrakenFuturesAccount account);
  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }
  template <typename F>
  void edit(F&& f) {
    std::lock_guard lock(mutex_);
    f(account_);
  }

 private:
  net::testing::ScriptedReply handle(const net::testing::RecordedRequest& request);

  std::mutex mutex_;
  KrakenFuturesAccount account_;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

}  // namespace kavro::connectors::kraken::testing
