#include "kavro/connectors/providers/bitget/testing/bitget_fake.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "kavro/connectors/providers/bitget/client.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::bitget::testing {

namespace {

using connectors::testing::FakeRequest;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

struct Paged {
  std::string_view path;
  std::string_view id;
  std::string_view list;  // empty: the data is the array
  std::string_view time;
  std::string_view scope;  // query key that selects the list, or empty
};

// Bitget's paged histories: rows newest first, idLessThan (v2) or cursor (v3).
constexpr Paged kPaged[] = {
    {"/api/v2/spot/trade/fills", "tradeId", "", "cTime", ""},
    {"/api/v2/spot/trade/history-orders", "orderId", "", "cTime", ""},
    {"/api/v2/spot/account/bills", "billId", "", "cTime", ""},
    {"/api/v2/mix/order/fills", "tradeId", "fillList", "cTime", "productType"},
    {"/api/v2/mix/order/orders-history", "orderId", "entrustedList", "cTime", "productType"},
    {"/api/v2/mix/order/orders-plan-history", "orderId", "entrustedList", "cTime", "productType"},
    {"/api/v2/mix/account/bill", "billId", "bills", "cTime", "productType"},
    {"/api/v3/trade/fills", "execId", "list", "createdTime", ""},
    {"/api/v3/trade/history-orders", "orderId", "list", "createdTime", "category"},
    {"/api/v3/account/financial-records", "id", "list", "ts", "category"},
};

constexpr std::string_view kUnsigned[] = {"/api/v2/public/time", "/api/v2/spot/public/symbols",
                                          "/api/v2/mix/market/contracts", "/api/v2/spot/market/candles",
                                          "/api/v2/spot/market/history-candles", "/api/v2/mix/market/candles",
                                          "/api/v2/mix/market/history-candles"};

std::string envelope(const Value& data) {
  core::json::Object o;
  o.insert("code", Value::string("00000"));
  o.insert("msg", Value::string("success"));
  o.insert("requestTime", Value::integer(0));
  o.insert("data", data);
  return core::json::to_text(Value::object(std::move(o)));
}

ScriptedReply ok(const Value& data) { return connectors::testing::json_reply(200, envelope(data)); }

std::int64_t i64_of(const std::string* text, std::int64_t fallback) {
  if (text == nullptr) return fallback;
  return parse_i64_text(*text).value_or(fallback);
}

}  // namespace

ScriptedReply BitgetFake::bitget_error_reply(int status, std::string code, std::string msg) {
  core::json::Object o;
  o.insert("code", Value::string(std::move(code)));
  o.insert("msg", Value::string(std::move(msg)));
  o.insert("requestTime", Value::integer(0));
  o.insert("data", Value::null());
  return connectors::testing::json_reply(status, core::json::to_text(Value::object(std::move(o))));
}

std::expected<BitgetAccount, std::string> bitget_account_from_json(const Value& doc) {
  if (!doc.is_object()) return std::unexpected("account: JSON object expected");
  BitgetAccount a;
  if (auto t = json_field_text(doc, "apiKey")) a.api_key = *t;
  if (auto t = json_field_text(doc, "apiSecret")) a.api_secret = *t;
  if (auto t = json_field_text(doc, "passphrase")) a.passphrase = *t;
  if (auto b = json_field_bool(doc, "demo")) a.demo = *b;
  if (auto n = json_field_i64_opt(doc, "serverOffsetMs")) a.server_offset_ms = *n;
  if (const Value* r = doc.find("replies"); r != nullptr && r->is_object()) {
    for (const auto& m : *r->as_object()) a.replies.insert_or_assign(m.key, m.value);
  }
  if (const Value* l = doc.find("lists"); l != nullptr && l->is_object()) {
    for (const auto& m : *l->as_object()) {
      if (const auto* rows = m.value.as_array()) a.lists.insert_or_assign(m.key, std::vector<Value>(rows->begin(), rows->end()));
    }
  }
  if (const Value* c = doc.find("candles"); c != nullptr && c->is_object()) {
    for (const auto& m : *c->as_object()) {
      CandleSeries series;
      if (auto n = json_field_i64_opt(m.value, "recentFrom")) series.recent_from = *n;
      if (auto n = json_field_i64_opt(m.value, "olderRows"); n && *n > 0) series.older_rows = static_cast<std::size_t>(*n);
      for (const Value& row : json_field_array(m.value, "rows")) series.rows.push_back(row);
      a.candles.insert_or_assign(m.key, std::move(series));
    }
  }
  return a;
}

std::expected<BitgetAccount, std::string> load_bitget_account(const std::string& folder) {
  std::ifstream in(folder + "/account.json");
  if (!in) return std::unexpected("cannot read " + folder + "/account.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = core::json::parse(text.str());
  if (!doc) return std::unexpected("account.json: invalid JSON");
  return bitget_account_from_json(*doc);
}

BitgetFake::BitgetFake(BitgetAccount account, std::function<std::int64_t()> clock)
    : account_(std::move(account)), clock_(std::move(clock)) {
  server_ = std::make_unique<net::testing::ScriptedServer>(
      net::testing::ScriptedServer::Routed{}, [this](const RecordedRequest& r) { return answer(r); });
}

void BitgetFake::fail_next(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  faults_.push(path, std::move(reply));
}

void BitgetFake::edit(const std::function<void(BitgetAccount&)>& change) {
  std::lock_guard lock(mutex_);
  change(account_);
}

ScriptedReply BitgetFake::answer(const RecordedRequest& raw) {
  std::lock_guard lock(mutex_);
  const FakeRequest req = connectors::testing::split_request(raw);
  std::string scoped = req.path;
  if (const std::string* pt = req.param("productType")) scoped += "|" + *pt;
  if (const std::string* c = req.param("category")) scoped += "|" + *c;
  if (scoped != req.path) {
    if (auto fault = faults_.take(scoped)) return std::move(*fault);
  }
  // "path|cursor" (or "path|idLessThan"): the next page after a window's first one.
  for (std::string_view key : {"cursor", "idLessThan"}) {
    if (req.param(key) == nullptr) continue;
    if (auto fault = faults_.take(req.path + "|" + std::string(key))) return std::move(*fault);
  }
  if (auto fault = faults_.take(req.path)) return std::move(*fault);
  const std::int64_t now = connectors::now_ms(clock_) + account_.server_offset_ms;
  if (req.method != "GET") return bitget_error_reply(404, "40404", "Request URL NOT FOUND");
  if (req.path == "/api/v2/public/time") {
    core::json::Object o;
    o.insert("serverTime", Value::string(std::to_string(now)));
    return ok(Value::object(std::move(o)));
  }
  if (req.path.ends_with("/market/candles")) return candles(req, false);
  if (req.path.ends_with("/market/history-candles")) return candles(req, true);
  const bool is_public = std::find(std::begin(kUnsigned), std::end(kUnsigned), req.path) != std::end(kUnsigned);
  if (!is_public) {
    const std::string* key = req.header("ACCESS-KEY");
    const std::string* sign = req.header("ACCESS-SIGN");
    const std::string* ts = req.header("ACCESS-TIMESTAMP");
    const std::string* pass = req.header("ACCESS-PASSPHRASE");
    if (key == nullptr || sign == nullptr || ts == nullptr || pass == nullptr) {
      return bitget_error_reply(400, "40001", "ACCESS_KEY cannot be empty");
    }
    if (*key != account_.api_key) return bitget_error_reply(400, "40006", "Invalid ACCESS_KEY");
    if (*pass != account_.passphrase) return bitget_error_reply(400, "40012", "apikey/password is incorrect");
    const auto stamp = parse_i64_text(*ts);
    if (!stamp || *stamp < now - account_.max_skew_ms || *stamp > now + account_.max_skew_ms) {
      return bitget_error_reply(400, "40008", "Request timestamp expired");
    }
    const std::string expected =
        bitget_signature(account_.api_secret, bitget_prehash(*ts, req.method, req.path, req.raw_query, raw.body));
    if (*sign != expected) return bitget_error_reply(400, "40009", "sign signature error");
    const std::string* pap = req.header("paptrading");
    if (account_.demo != (pap != nullptr && *pap == "1")) {
      return bitget_error_reply(400, "40099", "exchange environment is incorrect");
    }
  }
  for (const Paged& p : kPaged) {
    if (p.path != req.path) continue;
    std::string list_key(p.path);
    if (!p.scope.empty()) {
      const std::string* scope = req.param(p.scope);
      if (scope == nullptr) return bitget_error_reply(400, "40019", "Parameter " + std::string(p.scope) + " cannot be empty");
      list_key += "|" + *scope;
    }
    const auto lit = account_.lists.find(list_key);
    static const std::vector<Value> kNone;
    const std::vector<Value>& all = lit == account_.lists.end() ? kNone : lit->second;
    const std::int64_t start = i64_of(req.param("startTime"), INT64_MIN);
    const std::int64_t end = i64_of(req.param("endTime"), INT64_MAX);
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(1, i64_of(req.param("limit"), 100)));
    const std::string* below = req.param(p.path.starts_with("/api/v2") ? "idLessThan" : "cursor");
    core::json::Array page;
    for (const Value& row : all) {
      const auto t = json_field_i64_opt(row, p.time);
      if (!t || *t < start || *t > end) continue;
      if (below != nullptr) {
        auto id = json_field_text(row, p.id);
        if (!id || cmp_numeric_text(*id, *below) != std::strong_ordering::less) continue;
      }
      page.push_back(row);
      if (page.size() >= limit) break;
    }
    if (p.list.empty()) return ok(Value::array(std::move(page)));
    core::json::Object data;
    std::optional<std::string> last;
    if (!page.empty()) last = json_field_text(page.back(), p.id);
    data.insert(std::string(p.list), Value::array(std::move(page)));
    if (p.path.starts_with("/api/v2")) {
      data.insert("endId", last ? Value::string(*last) : Value::null());
    } else {
      data.insert("cursor", last ? Value::string(*last) : Value::null());
    }
    return ok(Value::object(std::move(data)));
  }
  auto it = account_.replies.find(scoped);
  if (it == account_.replies.end()) it = account_.replies.find(req.path);
  if (it == account_.replies.end()) return bitget_error_reply(404, "40404", "Request URL NOT FOUND");
  if (const Value* err = it->second.find("__error"); err != nullptr) {
    return bitget_error_reply(static_cast<int>(json_field_i64_opt(*err, "status").value_or(400)),
                              json_field_text(*err, "code").value_or("40000"), json_field_text(*err, "msg").value_or(""));
  }
  return ok(it->second);
}

// Rows within [startTime, endTime] (both ends included, as Bitget does), the latest ones up to the limit.
ScriptedReply BitgetFake::candles(const FakeRequest& req, bool older) const {
  const std::string* symbol = req.param("symbol");
  const std::string* granularity = req.param("granularity");
  if (symbol == nullptr || granularity == nullptr) {
    return bitget_error_reply(400, "40019", "Parameter symbol or granularity cannot be empty");
  }
  const auto it = account_.candles.find(*symbol + "|" + *granularity);
  if (it == account_.candles.end()) return ok(Value::array());
  const CandleSeries& series = it->second;
  std::int64_t start = i64_of(req.param("startTime"), INT64_MIN);
  const std::int64_t end = i64_of(req.param("endTime"), INT64_MAX);
  if (!older) start = std::max(start, series.recent_from);
  std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(1, i64_of(req.param("limit"), 100)));
  if (older) cap = std::min(cap, series.older_rows);
  std::vector<const Value*> picked;
  for (const Value& row : series.rows) {
    const auto* cells = row.as_array();
    if (cells == nullptr || cells->empty()) continue;
    const std::string* text = cells->front().as_string();
    const auto t = text != nullptr ? parse_i64_text(*text) : std::nullopt;
    if (!t || *t < start || *t > end) continue;
    picked.push_back(&row);
  }
  if (picked.size() > cap) picked.erase(picked.begin(), picked.end() - static_cast<std::ptrdiff_t>(cap));
  core::json::Array out;
  for (const Value* row : picked) out.push_back(*row);
  return ok(Value::array(std::move(out)));
}

}  // namespace kavro::connectors::bitget::testing
