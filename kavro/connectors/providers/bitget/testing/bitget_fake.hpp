// A loopback stand-in for Bitget's REST interface (v2 Classic and v3
// Unified), for tests and the developer tool. The account is one JSON
// document (see testdata/bitget/README.md): fixed replies by path and paged
// lists by path (and productType / category), rows newest first. Signed
// requests are checked as Bitget checks them: key, passphrase, a fresh
// timestamp and the HMAC signature over the query as sent; demo accounts
// must carry paptrading: 1.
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

namespace kavro::connectors::bitget::testing {

using core::json::Value;

// One symbol's candles at one granularity, rows [time, open, high, low,
// close, volume, quote volume] ascending. The recent endpoints serve only the
// rows from `recent_from` on; the older ones every row, at most `older_rows`
// a reply (Bitget's own cap is 200).
struct CandleSeries {
  std::int64_t recent_from = INT64_MIN;
  std::size_t older_rows = 200;
  std::vector<Value> rows;
};

struct BitgetAccount {
  std::string api_key = "bg-test-key";
  std::string api_secret = "bg-test-secret";
  std::string passphrase = "Pass phrase+1";
  bool demo = false;
  std::int64_t server_offset_ms = 0;  // Bitget's clock minus the stand-in's
  std::int64_t max_skew_ms = 30'000;  // older or newer timestamps get 40008
  // Path (or "path|productType", "path|category") → the reply's data.
  std::map<std::string, Value> replies;
  // Path (or "path|productType", "path|category") → rows, newest first.
  std::map<std::string, std::vector<Value>> lists;
  // "SYMBOL|granularity" → candles, for the spot and the futures endpoints alike.
  std::map<std::string, CandleSeries> candles;
};

// {"apiKey","apiSecret","passphrase","demo","serverOffsetMs","replies":{},"lists":{},
//  "candles":{"SYM|gran":{"recentFrom","olderRows","rows"}}}
[[nodiscard]] std::expected<BitgetAccount, std::string> bitget_account_from_json(const Value& doc);
// account.json of a fixture folder.
[[nodiscard]] std::expected<BitgetAccount, std::string> load_bitget_account(const std::string& folder);

class BitgetFake {
 public:
  explicit BitgetFake(BitgetAccount account, std::function<std::int64_t()> clock = {});

  [[nodiscard]] std::string base_url() const { return server_->base_url(); }
  [[nodiscard]] std::vector<net::testing::RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] const net::testing::ScriptedServer& server() const { return *server_; }

  // The next requests of `path` (or "path|productType", "path|category", or
  // "path|cursor" / "path|idLessThan" for a page after a window's first) get
  // these replies, in order, before the account answers again.
  void fail_next(const std::string& path, net::testing::ScriptedReply reply);
  // {code, msg, requestTime, data: null} with the HTTP status given.
  [[nodiscard]] static net::testing::ScriptedReply bitget_error_reply(int status, std::string code, std::string msg);
  void edit(const std::function<void(BitgetAccount&)>& change);

 private:
  net::testing::ScriptedReply answer(const net::testing::RecordedRequest& request);
  net::testing::ScriptedReply candles(const connectors::testing::FakeRequest& request, bool older) const;

  mutable std::mutex mutex_;
  BitgetAccount account_;
  std::function<std::int64_t()> clock_;
  connectors::testing::FaultQueue faults_;
  std::unique_ptr<net::testing::ScriptedServer> server_;
};

}  // namespace kavro::connectors::bitget::testing
