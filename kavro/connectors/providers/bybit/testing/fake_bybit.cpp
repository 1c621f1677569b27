#include "kavro/connectors/providers/bybit/testing/fake_bybit.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::testing {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using net::testing::ScriptedReply;

std::string hmac_hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &len);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", mac[i]);
  return out;
}

std::optional<std::int64_t> as_i64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  bool neg = false;
  std::size_t i = 0;
  if (t[0] == '-') {
    neg = true;
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return neg ? -v : v;
}

// A row's time in ms from a text or integer field, by magnitude.
std::optional<std::int64_t> row_time(const Value& row, std::string_view field) {
  const Value* v = row.find(field);
  if (v == nullptr) return std::nullopt;
  std::optional<std::int64_t> raw;
  if (const auto* s = v->as_string()) raw = as_i64(*s);
  if (const auto* n = v->as_number()) raw = as_i64(n->lexeme());
  if (!raw || *raw <= 0) return std::nullopt;
  if (*raw < 100'000'000'000) return *raw * 1000;
  if (*raw < 100'000'000'000'000) return *raw;
  if (*raw < 100'000'000'000'000'000) return *raw / 1000;
  return *raw / 1'000'000;
}

const Array& rows_of(const Value& data, std::string_view name, std::string_view category = {}) {
  static const Array kEmpty;
  const Value* v = data.find(name);
  if (v == nullptr) return kEmpty;
  if (!category.empty()) v = v->find(category);
  if (v == nullptr || v->as_array() == nullptr) return kEmpty;
  return *v->as_array();
}

std::string text_or(const FakeRequest& r, std::string_view key, std::string_view fallback = {}) {
  const std::string* v = r.param(key);
  return v != nullptr ? *v : std::string(fallback);
}

}  // namespace

std::string bybit_envelope_text(std::int64_t code, std::string_view message, std::string_view result,
                                std::int64_t time) {
  std::string msg;
  core::json::write_string(msg, message);
  return fmt::format(R"({{"retCode":{},"retMsg":{},"result":{},"retExtInfo":{{}},"time":{}}})", code, msg, result,
                     time);
}

std::optional<FakeBybitAccount> load_fake_bybit_account(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = core::json::parse(ss.str());
  if (!v || !v->is_object()) {
    if (error != nullptr) *error = "not a JSON object: " + path;
    return std::nullopt;
  }
  FakeBybitAccount a;
  if (const Value* k = v->find("apiKey"); k != nullptr && k->as_string() != nullptr) a.api_key = *k->as_string();
  if (const Value* s = v->find("apiSecret"); s != nullptr && s->as_string() != nullptr) a.api_secret = *s->as_string();
  if (const Value* t = v->find("serverTime"); t != nullptr && t->as_number() != nullptr) {
    a.server_time = as_i64(t->as_number()->lexeme()).value_or(0);
  }
  a.data = std::move(*v);
  return a;
}

FakeBybit::FakeBybit(FakeBybitAccount account, Intercept intercept)
    : account_(std::move(account)), intercept_(std::move(intercept)) {
  server_ = std::make_unique<net::testing::ScriptedServer>(
      net::testing::ScriptedServer::Routed{},
      [this](const net::testing::RecordedRequest& request) { return answer(request); });
}

ScriptedReply FakeBybit::answer(const net::testing::RecordedRequest& request) {
  const FakeRequest r = split_request(request);
  if (intercept_) {
    if (auto reply = intercept_(r)) return *reply;
  }
  const std::int64_t now = account_.server_time;
  auto ok = [&](const std::string& result) { return json_reply(200, bybit_envelope_text(0, "OK", result, now)); };
  auto fail = [&](std::int64_t code, std::string_view msg) {
    return json_reply(200, bybit_envelope_text(code, msg, "{}", now));
  };
  if (r.method != "GET") return json_reply(404, "{}");
  if (r.path == "/v5/market/time") {
    return ok(fmt::format(R"({{"timeSecond":"{}","timeNano":"{}000000"}})", now / 1000, now));
  }
  const Value& data = account_.data;
  const bool is_public = r.path.starts_with("/v5/market/");
  if (!is_public) {
    const std::string* key = r.header("X-BAPI-API-KEY");
    const std::string* ts = r.header("X-BAPI-TIMESTAMP");
    const std::string* sign = r.header("X-BAPI-SIGN");
    const std::string* window = r.header("X-BAPI-RECV-WINDOW");
    if (key == nullptr || ts == nullptr || sign == nullptr || window == nullptr) {
      return fail(10003, "API key is invalid.");
    }
    if (*key != account_.api_key) return fail(10003, "API key is invalid.");
    if (*sign != hmac_hex(account_.api_secret, *ts + *key + *window + r.raw_query)) {
      return fail(10004, "error sign! origin_string[" + *ts + *key + *window + r.raw_query + "]");
    }
    const auto t = as_i64(*ts);
    const auto w = as_i64(*window).value_or(5000);
    if (!t || *t > now + 1000 || *t < now - w) {
      return fail(10002, "invalid request, please check your server timestamp or recv_window param");
    }
  }
  const std::string category = text_or(r, "category");
  const std::int64_t limit = as_i64(text_or(r, "limit", "20")).value_or(20);
  const std::int64_t offset = [&] {
    const std::string c = text_or(r, "cursor");
    const std::string prefix = "page_token=";
    if (!c.starts_with(prefix)) return std::int64_t{0};
    return as_i64(c.substr(prefix.size(), c.find('&') - prefix.size())).value_or(0);
  }();
  const auto start = as_i64(text_or(r, "startTime"));
  const auto end = as_i64(text_or(r, "endTime"));
  // One page of `rows` (filtered by time when the request names a window) in `member`.
  auto page = [&](const Array& rows, std::string_view time_field, std::string_view member,
                  const std::function<bool(const Value&)>& keep = {}) {
    // Bybit refuses longer windows: seven days on the history lists, thirty on the asset lists.
    const std::int64_t max_span = member == "rows" ? 30 * 86'400'000LL : 7 * 86'400'000LL;
    if (start && end && (*end < *start || *end - *start >= max_span)) {
      return fail(10001, "The time range between startTime and endTime is invalid");
    }
    TimeIndex& index = index_[{&rows, std::string(time_field)}];
    if (index.size() != rows.size()) {
      index.clear();
      // A row whose time does not read is listed where it lies in the data
      // (written oldest first): just after the row before it, as the venue
      // lists it in its window.
      std::vector<std::pair<std::int64_t, bool>> keys;  // time, listed after the row before it
      keys.reserve(rows.size());
      std::int64_t before = 0;
      for (const Value& row : rows) {
        auto t = row_time(row, time_field);
        const bool unread = !t && !time_field.empty() && row.find(time_field) != nullptr && before > 0;
        if (unread) t = before;
        before = t.value_or(before);
        keys.emplace_back(t.value_or(0), unread);
      }
      std::vector<std::size_t> order(rows.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Newest first, as Bybit lists them.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return keys[x].first != keys[y].first ? keys[x].first > keys[y].first : keys[x].second && !keys[y].second;
      });
      for (const std::size_t i : order) index.emplace_back(keys[i].first, &rows[i]);
    }
    auto from = index.begin();
    auto to = index.end();
    if (start && end) {
      from = std::lower_bound(index.begin(), index.end(), *end,
                              [](const auto& e, std::int64_t t) { return e.first > t; });
      to = std::upper_bound(from, index.end(), *start, [](std::int64_t t, const auto& e) { return t > e.first; });
    }
    std::vector<const Value*> picked;
    for (auto it = from; it != to; ++it) {
      if (start && end && it->first <= 0) continue;
      if (keep && !keep(*it->second)) continue;
      picked.push_back(it->second);
    }
    Object result;
    Array slice;
    auto first = static_cast<std::size_t>(std::max<std::int64_t>(0, offset));
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(1, limit));
    if (paging_ && paging_->kind == FakePaging::Kind::IgnoreFrom) {
      first = 0;
    } else if (paging_ && first > 0 && paging_->hit()) {
      if (paging_->kind == FakePaging::Kind::Empty) {
        result.insert(std::string(member), Value::array({}));
        result.insert("nextPageCursor", Value::string(""));
        if (!category.empty()) result.insert("category", Value::string(category));
        return ok(core::json::to_text(Value::object(std::move(result))));
      }
      first = first >= count ? first - count : 0;  // the page before, again
    }
    for (std::size_t i = first; i < picked.size() && i < first + count; ++i) slice.push_back(*picked[i]);
    result.insert(std::string(member), Value::array(std::move(slice)));
    std::string next;
    if (first + count < picked.size()) next = fmt::format("page_token%3D{}%26", first + count);
    result.insert("nextPageCursor", Value::string(next));
    if (!category.empty()) result.insert("category", Value::string(category));
    return ok(core::json::to_text(Value::object(std::move(result))));
  };
  auto object_or_empty = [&](const Value* v) { return v != nullptr ? core::json::to_text(*v) : std::string("{}"); };

  if (r.path == "/v5/market/instruments-info") {
    if (text_or(r, "status") == "Closed") {
      const std::string symbol = text_or(r, "symbol");
      return page(rows_of(data, "delisted", category), "", "list",
                  [&](const Value& row) { return row.find("symbol") && *row.find("symbol")->as_string() == symbol; });
    }
    return page(rows_of(data, "instruments", category), "", "list");
  }
  if (r.path == "/v5/user/query-api") return ok(object_or_empty(data.find("key")));
  if (r.path == "/v5/account/info") return ok(object_or_empty(data.find("accountInfo")));
  if (r.path == "/v5/account/wallet-balance") {
    const Value* w = data.find("wallet");
    return ok(object_or_empty(w != nullptr ? w->find(text_or(r, "accountType")) : nullptr));
  }
  if (r.path == "/v5/asset/transfer/query-account-coins-balance") return ok(object_or_empty(data.find("fund")));
  const std::string settle = text_or(r, "settleCoin");
  auto settle_filter = [&](const Value& row) {
    if (settle.empty()) return true;
    const Value* s = row.find("symbol");
    return s != nullptr && s->as_string() != nullptr &&
           (s->as_string()->ends_with(settle) || (settle == "USDC" && s->as_string()->ends_with("PERP")));
  };
  if (r.path == "/v5/position/list") return page(rows_of(data, "positions", category), "", "list", settle_filter);
  if (r.path == "/v5/order/realtime") return page(rows_of(data, "openOrders", category), "", "list", settle_filter);
  if (r.path == "/v5/order/history") return page(rows_of(data, "orders", category), "createdTime", "list");
  if (r.path == "/v5/execution/list") return page(rows_of(data, "executions", category), "execTime", "list");
  if (r.path == "/v5/position/closed-pnl") return page(rows_of(data, "closedPnl", category), "updatedTime", "list");
  if (r.path == "/v5/account/transaction-log") return page(rows_of(data, "txlog"), "transactionTime", "list");
  if (r.path == "/v5/asset/deposit/query-record") return page(rows_of(data, "deposits"), "successAt", "rows");
  if (r.path == "/v5/asset/deposit/query-internal-record") {
    return page(rows_of(data, "internalDeposits"), "createdTime", "rows");
  }
  if (r.path == "/v5/asset/withdraw/query-record") return page(rows_of(data, "withdrawals"), "createTime", "rows");
  if (r.path == "/v5/asset/transfer/query-inter-transfer-list") {
    return page(rows_of(data, "transfers"), "timestamp", "list");
  }
  if (r.path == "/v5/pre-upgrade/execution/list") {
    return page(rows_of(data, "preExecutions", category), "execTime", "list");
  }
  if (r.path == "/v5/pre-upgrade/account/transaction-log") {
    return page(rows_of(data, "preTxlog"), "transactionTime", "list");
  }
  return json_reply(404, R"({"retCode":10001,"retMsg":"path not found"})");
}

}  // namespace kavro::connectors::testing
