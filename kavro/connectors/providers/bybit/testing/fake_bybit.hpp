// A loopback stand-in for the Bybit V5 REST API, serving one account held
// as data: it checks every private request's X-BAPI-* headers and
// signature, filters history rows by startTime/endTime, pages them with
// percent-encoded nextPageCursor values and answers in the envelope
// {retCode, retMsg, result, retExtInfo, time}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::testing {

struct FakeBybitAccount {
  std::string api_key = "test-key";
  std::string api_secret = "test-secret";
  std::int64_t server_time = 0;  // Bybit's clock, ms
  // The account as Bybit would hold it (see testdata/bybit/README.md):
  // "key" (query-api result), "accountInfo", "instruments" {category: [rows]},
  // "delisted" {category: [rows]}, "wallet" {UNIFIED|CONTRACT: result},
  // "fund" (result), "positions", "openOrders", "orders", "executions",
  // "closedPnl", "preExecutions" {category: [rows]}, "txlog", "preTxlog",
  // "deposits", "internalDeposits", "withdrawals", "transfers" [rows].
  core::json::Value data = core::json::Value::object();
};

// Reads an account file (the shape above plus "apiKey", "apiSecret", "serverTime").
[[nodiscard]] std::optional<FakeBybitAccount> load_fake_bybit_account(const std::string& path, std::string* error);

class FakeBybit {
 public:
  // Answers a request before the stand-in does; empty to let it answer.
  using Intercept = std::function<std::optional<net::testing::ScriptedReply>(const FakeRequest&)>;

  explicit FakeBybit(FakeBybitAccount account, Intercept intercept = {});

  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }
  // A paging fault served on every cursor-paged list (set before serving).
  void set_paging(FakePaging paging) { paging_ = paging; }

 private:
  [[nodiscard]] net::testing::ScriptedReply answer(const net::testing::RecordedRequest& request);

  // Rows of each list with their times, newest first (built on first use).
  using TimeIndex = std::vector<std::pair<std::int64_t, const core::json::Value*>>;
  std::map<std::pair<const void*, std::string>, TimeIndex> index_;
  FakeBybitAccount account_;
  Intercept intercept_;
  std::optional<FakePaging> paging_;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

// The envelope around `result` (a JSON text), with the server time.
[[nodiscard]] std::string bybit_envelope_text(std::int64_t code, std::string_view message, std::string_view result,
                                              std::int64_t time);

}  // namespace kavro::connectors::testing
