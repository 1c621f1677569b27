// Test helpers of the Bitget connector: a sink that keeps what it is given
// (commits in order, cancellation after N pages), account requests and the
// stand-in's account built in code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/testing/keeping_sink.hpp"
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

// The shared keeping sink, cancelled once a given number of commits were made.
class KeepingSink : public ::kavro::connectors::test::KeepingSink {
 public:
  int cancel_after_commits = -1;  // >= 0: cancelled once this many commits were made

  bool is_cancelled() override {
    return cancel_after_commits >= 0 && static_cast<int>(commits.size()) >= cancel_after_commits;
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
