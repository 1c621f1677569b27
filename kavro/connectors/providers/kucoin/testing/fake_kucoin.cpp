#include "kavro/connectors/providers/kucoin/testing/fake_kucoin.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "kavro/connectors/providers/kucoin/common.hpp"
#include "kavro/connectors/providers/kucoin/requests.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::testing {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using net::testing::ScriptedReply;

enum class Paging { None, CurrentPage, LastId, MaxCount };

struct Route {
  std::string_view path;
  std::string_view list;      // member of the account holding the rows
  std::string_view time_key;  // empty: not filtered by time
  std::string_view filter;    // query key that must equal the row's member of the same name
  Paging paging;
  std::string_view size_key;  // LastId: the page-size parameter
  std::string_view id_key;    // LastId: the member the cursor names
};

constexpr Route kRoutes[] = {
    {"/api/v1/accounts/ledgers", "ledger", "createdAt", "", Paging::CurrentPage, "", ""},
    {"/api/v1/hf/fills", "spotFills", "createdAt", "symbol", Paging::LastId, "limit", "id"},
    {"/api/v1/hf/orders/done", "spotOrdersDone", "createdAt", "symbol", Paging::LastId, "limit", "id"},
    {"/api/v1/fills", "futuresFills", "createdAt", "", Paging::CurrentPage, "", ""},
    {"/api/v1/orders", "futuresOrders", "createdAt", "", Paging::CurrentPage, "", ""},
    {"/api/v1/funding-history", "funding", "timePoint", "symbol", Paging::MaxCount, "", ""},
    {"/api/v1/stopOrders", "futuresStopOrders", "", "", Paging::CurrentPage, "", ""},
    {"/api/v1/stop-order", "spotStopOrders", "", "", Paging::CurrentPage, "", ""},
    {"/api/ua/v2/account/ledger", "utaLedger", "ts", "accountType", Paging::LastId, "pageSize", "id"},
    {"/api/ua/v2/unified/order/execution", "utaFills", "executionTime", "tradeType", Paging::LastId, "pageSize",
     "tradeId"},
    {"/api/ua/v2/unified/order/history", "utaOrders", "orderTime", "tradeType", Paging::LastId, "pageSize", "orderId"},
    {"/api/ua/v2/position/funding-history", "utaFunding", "settlementTime", "", Paging::LastId, "pageSize", "id"},
    {"/api/v1/hf/orders/active", "spotOrdersActive", "", "symbol", Paging::None, "", ""},
    {"/api/v1/positions", "positions", "", "", Paging::None, "", ""},
    {"/api/v1/accounts", "accounts", "", "", Paging::None, "", ""},
    {"/api/ua/v2/unified/position/open-list", "utaPositions", "", "", Paging::None, "", ""},
    {"/api/v2/symbols", "symbols", "", "", Paging::None, "", ""},
    {"/api/v1/contracts/active", "contracts", "", "", Paging::None, "", ""},
};

ScriptedReply envelope(int status, Value data) {
  Object o;
  o.insert("code", Value::string("200000"));
  o.insert("data", std::move(data));
  return json_reply(status, core::json::to_text(Value::object(std::move(o))));
}

ScriptedReply refusal(int status, std::string_view code, std::string_view msg) {
  Object o;
  o.insert("code", Value::string(std::string(code)));
  o.insert("msg", Value::string(std::string(msg)));
  return json_reply(status, core::json::to_text(Value::object(std::move(o))));
}

std::string text_of(const Value& object, std::string_view key) { return json_field_text(object, key).value_or(""); }

std::int64_t i64_param(const FakeRequest& r, std::string_view key, std::int64_t fallback) {
  const std::string* v = r.param(key);
  if (v == nullptr) return fallback;
  return parse_i64_text(*v).value_or(fallback);
}

const Array& list_of(const Value& account, std::string_view key) {
  static const Array kEmpty;
  const Value* v = account.find(key);
  return (v != nullptr && v->as_array() != nullptr) ? *v->as_array() : kEmpty;
}

bool signed_path(std::string_view path) {
  for (const auto& e : net::kucoin_policy().reads) {
    if (e.path == path) return e.signed_;
  }
  return false;
}

}  // namespace

FakeKucoin::FakeKucoin(Value account) : account_(std::move(account)) {
  server_ = std::make_unique<net::testing::ScriptedServer>(
      net::testing::ScriptedServer::Routed{}, [this](const net::testing::RecordedRequest& r) { return answer(r); });
}

std::expected<std::unique_ptr<FakeKucoin>, std::string> FakeKucoin::from_dir(const std::string& dir) {
  std::ifstream in(dir + "/account.json", std::ios::binary);
  if (!in) return std::unexpected("cannot read " + dir + "/account.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = core::json::parse(ss.str());
  if (!v) return std::unexpected(dir + "/account.json: not JSON");
  return std::make_unique<FakeKucoin>(std::move(*v));
}

ScriptedReply FakeKucoin::answer(const net::testing::RecordedRequest& raw) {
  const FakeRequest r = split_request(raw);
  const Value& a = account_;
  // Scripted failures: the first N requests of a path get a status without an envelope.
  if (const Value* f = a.find("failFirst"); f != nullptr) {
    if (const Value* n = f->find(r.path)) {
      const auto limit = json_number_as_i64(*n).value_or(0);
      if (fail_seen_[r.path]++ < limit) return json_reply(503, "busy");
    }
  }
  if (signed_path(r.path)) {
    const Value* creds = a.find("credentials");
    const std::string secret = creds ? text_of(*creds, "apiSecret") : "";
    const std::string* key = r.header("KC-API-KEY");
    if (key == nullptr || creds == nullptr || *key != text_of(*creds, "apiKey")) {
      return refusal(401, "400003", "KC-API-KEY not exists");
    }
    const std::string* version = r.header("KC-API-KEY-VERSION");
    bool version_ok = false;
    if (const Value* accepted = a.find("acceptedVersions"); accepted != nullptr && accepted->is_array()) {
      for (const auto& v : *accepted->as_array()) version_ok = version_ok || (version && v.as_string() && *v.as_string() == *version);
    } else {
      version_ok = version != nullptr && (*version == "2" || *version == "3");
    }
    if (!version_ok) return refusal(401, "400003", "KC-API-KEY-VERSION mismatch");
    const auto passphrase = kucoin::kucoin_hmac_base64(secret, text_of(*creds, "passphrase"));
    const std::string* sent_passphrase = r.header("KC-API-PASSPHRASE");
    if (sent_passphrase == nullptr || passphrase.view() != *sent_passphrase) {
      return refusal(401, "400004", "Invalid KC-API-PASSPHRASE");
    }
    const std::string* ts = r.header("KC-API-TIMESTAMP");
    const std::string* sign = r.header("KC-API-SIGN");
    const std::string prehash = kucoin::kucoin_prehash(ts ? *ts : "", r.method, r.path, r.raw_query, raw.body);
    if (sign == nullptr || kucoin::kucoin_hmac_base64(secret, prehash).view() != *sign) {
      return refusal(401, "400005", "Invalid KC-API-SIGN");
    }
  }
  if (const Value* deny = a.find("deny"); deny != nullptr && deny->is_array()) {
    for (const auto& d : *deny->as_array()) {
      if (d.as_string() && *d.as_string() == r.path) return refusal(400, "400007", "Access denied, require more permission");
    }
  }
  if (const Value* refuse = a.find("refuse"); refuse != nullptr && refuse->is_array()) {
    for (const auto& d : *refuse->as_array()) {
      if (text_of(d, "path") != r.path) continue;
      const auto start = json_field_i64_opt(d, "startAt");
      if (!start || i64_param(r, "startAt", -1) == *start) {
        return refusal(400, text_of(d, "code").empty() ? "400100" : text_of(d, "code"), "parameter error");
      }
    }
  }
  if (r.path == "/api/v1/timestamp") {
    const auto fixed = json_field_i64_opt(a, "serverTime");
    return envelope(200, Value::integer(fixed.value_or(system_now_ms())));
  }
  if (r.path == "/api/v1/user/api-key" || r.path == "/api/ua/v2/user/api-key") {
    if (r.path == "/api/v1/user/api-key") {
      if (auto code = json_field_text(a, "keyEndpointError")) return refusal(400, *code, "unsupported for this account");
    }
    const Value* key = a.find("key");
    return envelope(200, key ? *key : Value::object());
  }
  if (r.path == "/api/ua/v2/account/mode") {
    if (auto code = json_field_text(a, "modeError")) return refusal(400, *code, "mode unavailable");
    Object o;
    o.insert("selfAccountMode", Value::string(json_field_text(a, "mode").value_or("CLASSIC")));
    return envelope(200, Value::object(std::move(o)));
  }
  if (r.path == "/api/v1/account-overview") {
    const std::string currency = r.param("currency") ? *r.param("currency") : "XBT";
    if (const Value* o = a.find("accountOverview"); o != nullptr) {
      if (const Value* c = o->find(currency)) return envelope(200, *c);
    }
    Object empty;
    empty.insert("accountEquity", Value::integer(0));
    empty.insert("currency", Value::string(currency));
    return envelope(200, Value::object(std::move(empty)));
  }
  if (r.path == "/api/ua/v2/unified/account/balance") {
    const Value* b = a.find("utaBalance");
    return envelope(200, b ? *b : Value::object());
  }
  if (r.path == "/api/ua/v2/unified/order/open-list") {
    Array items;
    const std::string type = r.param("tradeType") ? *r.param("tradeType") : "";
    for (const auto& row : list_of(a, "utaOpenOrders")) {
      if (text_of(row, "tradeType") == type) items.push_back(row);
    }
    Object o;
    o.insert("items", Value::array(std::move(items)));
    return envelope(200, Value::object(std::move(o)));
  }
  if (r.path == "/api/v1/market/candles" || r.path == "/api/v1/kline/query") {
    const bool spot = r.path == "/api/v1/market/candles";
    const std::int64_t from = spot ? i64_param(r, "startAt", 0) : i64_param(r, "from", 0);
    const std::int64_t to = spot ? i64_param(r, "endAt", 0) : i64_param(r, "to", 0);
    Array rows;
    for (const auto& row : list_of(a, spot ? "spotCandles" : "futuresCandles")) {
      const auto* cells = row.as_array();
      if (cells == nullptr || cells->empty()) continue;
      const auto t = json_number_as_i64((*cells)[0]).value_or(
          (*cells)[0].as_string() ? parse_i64_text(*(*cells)[0].as_string()).value_or(0) : 0);
      if (t >= from && t <= to) rows.push_back(row);
    }
    std::reverse(rows.begin(), rows.end());  // newest first, as KuCoin sends them
    return envelope(200, Value::array(std::move(rows)));
  }
  for (const Route& route : kRoutes) {
    if (route.path != r.path) continue;
    std::vector<const Value*> rows;
    const std::int64_t start = i64_param(r, "startAt", INT64_MIN);
    const std::int64_t end = i64_param(r, "endAt", INT64_MAX);
    // A row whose time does not read is served where it lies in the data,
    // at the time of the row before it, as a venue serves it in its window.
    struct At {
      std::int64_t time;
      bool borrowed;  // the time is the row before's
      std::size_t place;
    };
    std::vector<At> at;  // of each row served
    std::optional<std::int64_t> before;
    std::size_t place = 0;
    for (const auto& row : list_of(a, route.list)) {
      ++place;
      if (!route.time_key.empty()) {
        auto t = kucoin::kucoin_time_opt(row, route.time_key);
        if (!t && row.find(route.time_key) == nullptr) continue;  // no time at all: never served
        const bool borrowed = !t;
        if (!t) t = before;
        if (!t) continue;
        before = t;
        if (!route.filter.empty()) {
          const std::string* want = r.param(route.filter);
          if (want != nullptr && text_of(row, route.filter) != *want) continue;
        }
        if (*t < start || *t >= end) continue;
        at.push_back({*t, borrowed, place});
      } else if (!route.filter.empty()) {
        const std::string* want = r.param(route.filter);
        if (want != nullptr && text_of(row, route.filter) != *want) continue;
      }
      rows.push_back(&row);
    }
    if (!route.time_key.empty()) {
      // Newest first, rows of one time in their order in the data; a row
      // served at the time of the one before it comes ahead of that one.
      std::vector<std::size_t> order(rows.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (at[x].time != at[y].time) return at[x].time > at[y].time;
        if (at[x].borrowed != at[y].borrowed) return at[x].borrowed;
        return at[x].place < at[y].place;
      });
      std::vector<const Value*> sorted;
      sorted.reserve(rows.size());
      for (const std::size_t i : order) sorted.push_back(rows[i]);
      rows = std::move(sorted);
    }
    if (route.paging == Paging::None) {
      Array out;
      for (const Value* v : rows) out.push_back(*v);
      return envelope(200, Value::array(std::move(out)));
    }
    Object data;
    Array page;
    if (route.paging == Paging::CurrentPage) {
      const std::int64_t size = std::max<std::int64_t>(1, i64_param(r, "pageSize", 50));
      const std::int64_t current = std::max<std::int64_t>(1, i64_param(r, "currentPage", 1));
      const auto total_num = static_cast<std::int64_t>(rows.size());
      const std::int64_t total_page = (total_num + size - 1) / size;
      // `emptyPages` {path: N}: the first N pages of the path beyond the
      // first that hold rows come back empty, their page count unchanged.
      bool spurious = false;
      if (const Value* e = a.find("emptyPages"); e != nullptr && current > 1 && (current - 1) * size < total_num) {
        if (const Value* n = e->find(r.path)) spurious = empty_seen_[r.path]++ < json_number_as_i64(*n).value_or(0);
      }
      for (std::int64_t i = (current - 1) * size; !spurious && i < std::min(total_num, current * size); ++i) {
        page.push_back(*rows[static_cast<std::size_t>(i)]);
      }
      data.insert("currentPage", Value::integer(current));
      data.insert("pageSize", Value::integer(size));
      data.insert("totalNum", Value::integer(total_num));
      data.insert("totalPage", Value::integer(total_page));
      data.insert("items", Value::array(std::move(page)));
    } else if (route.paging == Paging::LastId) {
      const std::int64_t size = std::max<std::int64_t>(1, i64_param(r, route.size_key, 100));
      std::size_t from = 0;
      if (const std::string* last = r.param("lastId")) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (text_of(*rows[i], route.id_key) == *last) from = i + 1;
        }
      }
      std::string last_id = "0";
      for (std::size_t i = from; i < rows.size() && page.size() < static_cast<std::size_t>(size); ++i) {
        page.push_back(*rows[i]);
        last_id = text_of(*rows[i], route.id_key);
      }
      data.insert("lastId", Value::string(last_id));
      data.insert("items", Value::array(std::move(page)));
    } else {
      const std::int64_t max = std::max<std::int64_t>(1, i64_param(r, "maxCount", 10));
      for (const Value* v : rows) {
        if (page.size() >= static_cast<std::size_t>(max)) break;
        page.push_back(*v);
      }
      data.insert("hasMore", Value::boolean(static_cast<std::int64_t>(rows.size()) > max));
      data.insert("dataList", Value::array(std::move(page)));
    }
    return envelope(200, Value::object(std::move(data)));
  }
  return refusal(404, "400100", "unknown path " + r.path);
}

}  // namespace kavro::connectors::testing
