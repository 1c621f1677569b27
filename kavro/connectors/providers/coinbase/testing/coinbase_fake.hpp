// A loopback stand-in for Coinbase's Advanced Trade (v3) and App (v2) read
// endpoints, serving one account held as data: v3 lists with a top-level
// cursor (and has_next where Coinbase sends it), the product list with
// "pagination": null, v2 lists paged by pagination.next_uri, and the two error
// shapes ({error, message} and errors[]). Signed routes without a bearer token
// get 401. A test may answer any request itself through `intercept`.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::coinbase::testing {

using core::json::Value;

struct CoinbaseAccountData {
  Value key_permissions;                   // the whole reply
  std::vector<Value> products;
  std::vector<Value> fills;                // newest first, as Coinbase lists them
  std::vector<Value> orders;               // newest first; order_placement_source tells the source
  std::vector<Value> accounts;             // v3 balances
  std::optional<Value> portfolio;          // breakdown reply of key_permissions' portfolio_uuid
  std::optional<Value> balance_summary;    // absent: 404
  std::optional<Value> positions;          // absent: 404
  std::vector<Value> app_accounts;
  std::map<std::string, std::vector<Value>> app_transactions;  // oldest first
  std::int64_t server_time_ms = 0;         // 0: the machine's clock
  std::size_t page_size = 2;               // every paged list
  std::optional<std::size_t> products_page_size;  // absent: one reply, "pagination": null
};

// Reads a fixture folder (see testdata/coinbase/README.md).
[[nodiscard]] std::expected<CoinbaseAccountData, std::string> load_coinbase_fixture(const std::string& dir);

class CoinbaseFake {
 public:
  using Intercept = std::function<std::optional<net::testing::ScriptedReply>(const connectors::testing::FakeRequest&)>;

  explicit CoinbaseFake(CoinbaseAccountData data);

  [[nodiscard]] std::string base_url() const { return server_.base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return server_; }

  // Consulted first for every request; nothing lets the account answer.
  void set_intercept(Intercept intercept);
  // Changes the account between syncs.
  void update(const std::function<void(CoinbaseAccountData&)>& change);

 private:
  net::testing::ScriptedReply answer(const net::testing::RecordedRequest& request);

  mutable std::mutex mutex_;
  CoinbaseAccountData data_;
  Intercept intercept_;
  net::testing::ScriptedServer server_;
};

// {"error": code, "message": message} with `status`.
[[nodiscard]] net::testing::ScriptedReply v3_error(int status, std::string code, std::string message);
// {"errors": [{"id": id, "message": message}]} with `status`.
[[nodiscard]] net::testing::ScriptedReply v2_error(int status, std::string id, std::string message);

}  // namespace kavro::connectors::coinbase::testing
