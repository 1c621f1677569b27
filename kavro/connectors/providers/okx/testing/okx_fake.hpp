// A loopback stand-in for OKX's REST interface v5, for tests and the
// developer tool. One account as data; replies shaped as OKX writes them
// ({code, msg, data}, rows newest first, older rows by `after`, at most
// `limit` (100) rows a page). Private requests are checked as OKX checks
// them: key, passphrase, a fresh timestamp and the HMAC signature.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::okx::testing {

using core::json::Value;
using List = std::vector<Value>;  // newest first

struct OkxAccount {
  std::string api_key = "okx-test-key";
  std::string api_secret = "okx-test-secret";
  std::string passphrase = "Passphrase 1";
  bool demo = false;                    // private requests must carry x-simulated-trading: 1
  std::int64_t server_offset_ms = 0;    // OKX clock minus the stand-in's clock
  std::int64_t max_skew_ms = 30'000;    // older or newer request timestamps get 50102
  Value config;                         // the /api/v5/account/config row
  Value balance;                        // the /api/v5/account/balance row
  List asset_balances;
  List positions;
  List subtypes;
  std::map<std::string, List> instruments;       // by instType
  std::map<std::string, List> fills;             // by instType
  std::map<std::string, List> orders_history;    // by instType
  std::map<std::string, List> orders_archive;    // by instType
  List orders_pending;
  std::map<std::string, List> algo_pending;      // by ordType ("conditional", "oco", ...)
  std::map<std::string, List> algo_history;      // by "ordType:state"
  List positions_history;                        // paged by uTime
  List bills;
  List funding_bills;
  std::map<std::string, List> candles;           // by "instId:bar", rows as arrays, newest first
};

// An account read from a fixture folder (account.json, see testdata/okx/README.md).
[[nodiscard]] std::expected<OkxAccount, std::string> load_okx_account(const std::string& folder);

class OkxFake {
 public:
  // `clock` reads the stand-in's own time (UTC ms); empty: the system clock.
  explicit OkxFake(OkxAccount account, std::function<std::int64_t()> clock = {});

  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }

  // The next requests of `path` get these replies, in order, before the account answers again.
  void fail_next(const std::string& path, net::testing::ScriptedReply reply);
  // An OKX error reply {code, msg, data: []} with the HTTP status given.
  [[nodiscard]] static net::testing::ScriptedReply okx_error(int status, std::string code, std::string msg);

  // A paging fault served on the id-paged lists (set before serving).
  void set_paging(connectors::testing::FakePaging paging) { paging_ = paging; }

  // Changes the account between runs (under the server's lock).
  void edit(const std::function<void(OkxAccount&)>& change);

 private:
  net::testing::ScriptedReply answer(const net::testing::RecordedRequest& request);

  mutable std::mutex mutex_;
  OkxAccount account_;
  std::function<std::int64_t()> clock_;
  connectors::testing::FaultQueue faults_;
  std::optional<connectors::testing::FakePaging> paging_;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

}  // namespace kavro::connectors::okx::testing
