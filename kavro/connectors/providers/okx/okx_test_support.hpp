// Test helpers of the OKX connector: a sink that keeps everything it is
// given (cursor commits in order included), an account request, and an
// account of the stand-in with rows made to order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/testing/keeping_sink.hpp"
#include "kavro/connectors/providers/okx/testing/okx_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::okx::test {

using core::json::Value;

// The shared keeping sink, cancelled once a given number of cursors were read.
class KeepingSink : public ::kavro::connectors::test::KeepingSink {
 public:
  int cancel_after_cursor_reads = -1;  // >= 0: cancelled once this many cursors were read
  int cursor_reads = 0;

  std::optional<Value> cursor(std::string_view key) override {
    ++cursor_reads;
    return ::kavro::connectors::test::KeepingSink::cursor(key);
  }
  bool is_cancelled() override { return cancel_after_cursor_reads >= 0 && cursor_reads >= cancel_after_cursor_reads; }
  std::vector<AsideFill> asides;
  void set_aside_fill(AsideFill fill) override { asides.push_back(std::move(fill)); }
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
