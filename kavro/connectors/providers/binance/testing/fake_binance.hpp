// A loopback stand-in for Binance's REST services, written from Binance's
// public API documentation: one account as data (testdata/binance/account.json),
// each read in its documented shape and paging (fromId/orderId, inclusive
// times, limit maxima, current/size, moreData, range limits and their
// codes), used-weight headers, key, timestamp and signature checks, and
// failures on demand. Every request is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::binance::testing {

struct FakeFault {
  std::string path;  // the request path this fault answers
  int status = 500;
  std::string body;  // sent as is (JSON or not)
  std::vector<std::pair<std::string, std::string>> headers;
  int times = 1;     // -1: every request
};

// "PATH:STATUS[:CODE]" on the command line: CODE makes a Binance error body,
// none a non-JSON body ("<html>…" for 5xx, "Not Found" for 404).
[[nodiscard]] std::expected<FakeFault, std::string> parse_fault(std::string_view spec);

class FakeBinance {
 public:
  // `account`: the data the stand-in serves (the form of testdata/binance/account.json).
  explicit FakeBinance(core::json::Value account);
  ~FakeBinance();
  FakeBinance(const FakeBinance&) = delete;
  FakeBinance& operator=(const FakeBinance&) = delete;

  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const;
  void add_fault(FakeFault fault);
  // On the id-paged lists (trades and orders of a pair).
  void set_paging(connectors::testing::FakePaging fault);
  // Server time; starts at the account's "now".
  void set_now(std::int64_t now_ms);
  [[nodiscard]] std::int64_t now() const;

 private:
  net::testing::ScriptedReply handle(const net::testing::RecordedRequest& request);

  core::json::Value account_;
  mutable std::mutex mutex_;
  std::deque<FakeFault> faults_;
  std::optional<connectors::testing::FakePaging> paging_;
  std::map<std::string, std::int64_t> last_from_;  // per list and pair: the start id of the page served before
  std::int64_t now_ = 0;
  std::uint64_t used_weight_ = 0;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

// account.json of a fixture folder.
[[nodiscard]] std::expected<core::json::Value, std::string> load_account(const std::string& fixture_dir);

}  // namespace kavro::connectors::binance::testing
