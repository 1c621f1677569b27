/*
 * Answers a set of Binance REST GET requests from one account JSON document, through a local
 * ScriptedServer that calls handle() for the requests it receives. handle() first adds to the used
 * weight and looks for an injected fault, then checks method, key, timestamp and signature, and
 * last picks a route by path. Lists are filtered from arrays stored in the account under the
 * request path, candles are computed, and a path with no route of its own gets the stored value as
 * it is. The clock is a plain number taken from the account or set_now(), so time checks and
 * default windows give the same result on each run. Id-paged routes also remember the last start
 * id of each walk, which is how a paging fault tells a later page from the first.
 */
#include "kavro/connectors/providers/binance/testing/fake_binance.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "kavro/connectors/providers/binance/client.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::binance::testing {

using core::json::Value;
using connectors::testing::FakeRequest;
using connectors::testing::json_reply;
using net::testing::ScriptedReply;

namespace {

// Milliseconds, in 64 bits because the products need it: 180 * kDay is 15,552,000,000, beyond a
// 32-bit integer.
constexpr std::int64_t kDay = 86'400'000;

// msg goes into the JSON text without escaping, so it must hold no double quote or backslash; that
// is why the messages quote parameter names with single quotes.
ScriptedReply error_reply(int status, int code, std::string_view msg) {
  return json_reply(status, fmt::format(R"({{"code":{},"msg":"{}"}})", code, msg));
}

// A parameter that is absent and one that does not read as a number both give the fallback, so
// "limit=abc" is served with the default limit and not refused.
std::int64_t param_i64(const FakeRequest& r, std::string_view key, std::int64_t fallback) {
  if (const auto* v = r.param(key)) {
    if (auto n = parse_i64_text(*v)) return *n;
  }
  return fallback;
}

// The time of a row: an epoch number or a UTC date-time text.
std::optional<std::int64_t> row_time(const Value& row, std::string_view field) {
  if (auto t = json_field_epoch_ms(row, field)) return t;
  if (auto text = json_field_text(row, field)) {
    if (auto ms = core::parse_timestamp(*text, core::TimeZone::utc(), true)) return *ms;
  }
  // Text that does not parse ends here just like a missing field. A caller that must tell the two
  // apart has to look at the field itself, as the time-window lists do.
  return std::nullopt;
}

// Returns a reference into the account, or to a static empty array that outlives the call. A
// missing or non-array entry counts as no rows, so a list route then replies with an empty list
// and not a 404.
const core::json::Array& rows_at(const Value& account, std::string_view path) {
  static const core::json::Array kEmpty;
  const Value* v = account.find(path);
  if (v == nullptr || v->as_array() == nullptr) return kEmpty;
  return *v->as_array();
}

// A row whose time cannot be read lies in no window, unlike in the kTimeLists route, which lends
// it the time of an earlier row.
bool in_window(const Value& row, std::string_view field, std::int64_t start, std::int64_t end) {
  auto t = row_time(row, field);
  return t && *t >= start && *t <= end;  // both bounds inclusive, as Binance reads them
}

Value list(std::vector<Value> rows) { return Value::array(std::move(rows)); }

std::string print(const Value& v) { return core::json::to_text(v); }

// Rules of one list served by time window. The path is matched against the request and is also the
// key of the rows in the account. A limit above max_limit or a window longer than max_range is
// refused, not cut down.
struct TimeList {
  std::string_view path;
  std::string_view time_field;
  std::uint32_t max_limit;
  std::int64_t max_range;     // 0: none
  std::string_view filter;    // request key that must match the row ("symbol", "pair"), or empty
  bool filter_required = false;
};

constexpr TimeList kTimeLists[] = {
    {"/sapi/v1/capital/deposit/hisrec", "insertTime", 1000, 90 * kDay, "", false},
    {"/sapi/v1/capital/withdraw/history", "applyTime", 1000, 90 * kDay, "", false},
    {"/fapi/v1/income", "time", 1000, 0, "", false},
    {"/dapi/v1/income", "time", 1000, 200 * kDay, "", false},
    {"/fapi/v1/userTrades", "time", 1000, 7 * kDay, "symbol", true},
    {"/fapi/v1/allOrders", "time", 1000, 7 * kDay, "symbol", true},
    {"/fapi/v1/allAlgoOrders", "createTime", 1000, 7 * kDay, "symbol", true},
    {"/dapi/v1/userTrades", "time", 1000, 7 * kDay, "pair", true},
    {"/dapi/v1/allOrders", "time", 100, 7 * kDay, "pair", true},
};

// A path the policy does not know counts as signed, so it has to pass the key and signature checks
// before it can even get a 404.
bool is_unsigned(std::string_view path) {
  const net::ReadEndpoint* e = net::find_read(net::binance_policy(), net::RequestMethod::Get, path);
  return e != nullptr && !e->signed_;
}

std::uint32_t weight_of(std::string_view path) {
  const net::ReadEndpoint* e = net::find_read(net::binance_policy(), net::RequestMethod::Get, path);
  return e == nullptr ? 1 : e->weight;
}

// The pair of a COIN-M row: its "pair", else the symbol up to "_".
std::string pair_of(const Value& row) {
  if (auto p = json_field_text(row, "pair")) return *p;
  std::string s = json_field_text(row, "symbol").value_or("");
  // "BTCUSD_PERP" gives "BTCUSD". Without an underscore find() returns npos and the whole symbol
  // is kept.
  return s.substr(0, s.find('_'));
}

// Signs the message with the account's own secret for comparison with what the client sent. When
// no signer can be made from the secret, usable is false and the returned text means nothing, so
// check the flag first.
std::string expected_signature(const Value& account, std::string_view message, bool* usable) {
  const std::string secret = json_field_text(account, "apiSecret").value_or("");
  auto signer = binance_signer_new("k", secret, nullptr, nullptr);
  *usable = signer.has_value();
  if (!signer) return {};
  return signer->signature(message);
}

bool verify_ed25519(const Value& account, std::string_view message, std::string_view encoded) {
  // Ed25519 signatures are deterministic: the same key signs the same bytes alike.
  bool usable = false;
  const std::string want = expected_signature(account, message, &usable);
  return usable && want == encoded;
}

}  // namespace

// Splits at each colon, so the path itself cannot hold one. An empty third part skips the code but
// keeps the place of the fourth: "/api/v3/time:500::2" gives status 500, the HTML body and times
// 2. An unreadable status or code is an error, while an unreadable times counts as 1.
std::expected<FakeFault, std::string> parse_fault(std::string_view spec) {
  FakeFault f;
  std::vector<std::string> parts;
  std::string cur;
  for (char c : spec) {
    if (c == ':') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last part has no colon after it, so it is stored here; an empty spec thus gives one part
  // and fails the size check.
  parts.push_back(cur);
  if (parts.size() < 2) return std::unexpected("fault: PATH:STATUS[:CODE][:TIMES]");
  f.path = parts[0];
  auto status = parse_i64_text(parts[1]);
  if (!status) return std::unexpected("fault: bad status");
  f.status = static_cast<int>(*status);
  if (parts.size() >= 3 && !parts[2].empty()) {
    auto code = parse_i64_text(parts[2]);
    if (!code) return std::unexpected("fault: bad code");
    f.body = fmt::format(R"({{"code":{},"msg":"injected"}})", *code);
  } else if (f.status >= 500) {
    f.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  } else {
    f.body = "Not Found";
  }
  if (parts.size() >= 4) f.times = static_cast<int>(parse_i64_text(parts[3]).value_or(1));
  // Zero seconds lets a client that honours Retry-After try again without a wait.
  if (f.status == 429 || f.status == 418) f.headers.emplace_back("Retry-After", "0");
  return f;
}

// The clock is read from account_, not from the parameter, which has been moved from by then. The
// server comes last because its callback uses this object; the callback holds this, so the object
// must stay at its address while the server lives. Without "now" the clock is 0, and signed
// requests stamped later than 1000 are refused until set_now() is called.
FakeBinance::FakeBinance(Value account) : account_(std::move(account)) {
  now_ = json_field_i64_opt(account_, "now").value_or(0);
  server_ = std::make_unique<net::testing::ScriptedServer>(
      net::testing::ScriptedServer::Routed{},
      [this](const net::testing::RecordedRequest& r) { return handle(r); });
}

FakeBinance::~FakeBinance() = default;

std::string FakeBinance::base_url() const { return server_->base_url(); }
std::vector<net::testing::RecordedRequest> FakeBinance::requests() const { return server_->requests(); }

// Affects the id-paged routes alone. Start ids recorded before this call are kept, so a walk
// already under way can meet the fault on its next page.
void FakeBinance::set_paging(connectors::testing::FakePaging fault) {
  std::lock_guard lock(mutex_);
  paging_ = fault;
}

// Faults are searched in the order added and the first with the same path wins. A second one for
// that path takes effect once the first is used up, and never if the first has no positive times.
void FakeBinance::add_fault(FakeFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FakeBinance::set_now(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  now_ = now_ms;
}

std::int64_t FakeBinance::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

ScriptedReply FakeBinance::handle(const net::testing::RecordedRequest& request) {
  const FakeRequest r = connectors::testing::split_request(request);
  std::int64_t now = 0;
  std::vector<std::pair<std::string, std::string>> weight_header;
  {
    // Copies the clock under the lock, so one request is judged against one time even if set_now()
    // runs meanwhile.
    std::lock_guard lock(mutex_);
    now = now_;
    // Counted before the fault, method and signature checks, so refused requests add weight too.
    used_weight_ += weight_of(r.path);
    weight_header.emplace_back("X-MBX-USED-WEIGHT-1M", std::to_string(used_weight_));
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->path != r.path) continue;
      ScriptedReply reply;
      reply.status = it->status;
      reply.body = it->body;
      reply.headers = it->headers;
      // The reply is filled before this line because erase() ends the life of the fault. With
      // times 2 the first hit leaves 1 and the second removes it; a value of 0 or less is never
      // counted down, so that fault stays.
      if (it->times > 0 && --it->times == 0) faults_.erase(it);
      return reply;
    }
  }
  // Adds the used-weight header; error_reply() and injected faults go out without it.
  auto reply = [&](int status, const Value& body) { return json_reply(status, print(body), weight_header); };
  if (r.method != "GET") return error_reply(405, -1000, "read-only stand-in");

  if (!is_unsigned(r.path)) {
    const std::string* key = r.header("X-MBX-APIKEY");
    if (key == nullptr || key->empty()) return error_reply(401, -2014, "API-key format invalid.");
    if (*key != json_field_text(account_, "apiKey").value_or("")) {
      return error_reply(401, -2015, "Invalid API-key, IP, or permissions for action.");
    }
    // The signature has to be the last parameter, since the rest of the query after it is read as
    // its value. In "a=1&signature=xx" the message is "a=1" and the signature "xx"; the 11 below
    // is the length of "&signature=".
    const std::size_t sig_at = r.raw_query.rfind("&signature=");
    if (sig_at == std::string::npos) return error_reply(400, -1102, "Mandatory parameter 'signature' was not sent.");
    const std::int64_t ts = param_i64(r, "timestamp", -1);
    const std::int64_t window = param_i64(r, "recvWindow", 5000);
    // At clock 10,000 with a window of 5000, stamps from 5000 to 11,000 pass. A missing timestamp
    // becomes -1 and gets this same error.
    if (ts < 0 || ts > now + 1000 || now - ts > window) {
      return error_reply(400, -1021, "Timestamp for this request is outside of the recvWindow.");
    }
    // Taken from the raw query, because the signature covers the exact bytes sent, with their
    // order and escaping.
    const std::string_view message = std::string_view(r.raw_query).substr(0, sig_at);
    const std::string_view sig = std::string_view(r.raw_query).substr(sig_at + 11);
    bool usable = false;
    const std::string want = expected_signature(account_, message, &usable);
    if (!usable || (want != sig && !verify_ed25519(account_, message, sig))) {
      return error_reply(400, -1022, "Signature for this request is not valid.");
    }
  }

  if (r.path == "/api/v3/time") {
    Value v = Value::object();
    v.as_object()->insert("serverTime", Value::integer(now));
    return reply(200, v);
  }
  if (r.path == "/api/v3/klines" || r.path == "/fapi/v1/klines" || r.path == "/dapi/v1/klines") {
    const std::string interval = r.param("interval") != nullptr ? *r.param("interval") : "1h";
    // An interval not found in the table below keeps this one-hour bar and raises no error.
    std::int64_t bar = 3'600'000;
    for (auto tf : {core::Timeframe::M1, core::Timeframe::M3, core::Timeframe::M5, core::Timeframe::M15,
                    core::Timeframe::M30, core::Timeframe::H1, core::Timeframe::H2, core::Timeframe::H4,
                    core::Timeframe::H6, core::Timeframe::H12, core::Timeframe::D1, core::Timeframe::W1}) {
      // Indexed by the enum's value, so the codes must stay in the order of the Timeframe
      // enumerators, counted from 0.
      static constexpr std::string_view kCodes[] = {"1m", "3m", "5m", "15m", "30m", "1h",
                                                    "2h", "4h", "6h", "12h", "1d", "1w"};
      if (kCodes[static_cast<std::size_t>(tf)] == interval) bar = core::timeframe_length_ms(tf);
    }
    const std::int64_t start = param_i64(r, "startTime", now - 500 * bar);
    const std::int64_t end = param_i64(r, "endTime", now);
    // A limit above 1000 is cut here, whereas the account lists refuse one that is too large.
    const std::int64_t limit = std::min<std::int64_t>(param_i64(r, "limit", 500), 1000);
    std::vector<Value> rows;
    // Rounds start up to a bar edge: with hourly bars 3,600,001 becomes 7,200,000, while 3,600,000
    // stays. A bar that opens exactly at end is included.
    for (std::int64_t t = (start + bar - 1) / bar * bar; t <= end && static_cast<std::int64_t>(rows.size()) < limit;
         t += bar) {
      // Prices depend only on the bar's number, so overlapping requests agree on a bar. The hourly
      // bar at 7,200,000 is number 2: open 102.00, high 104.00, low 101.00, close 103.00.
      const double base = 100.0 + static_cast<double>((t / bar) % 50);
      rows.push_back(list({Value::integer(t), Value::string(fmt::format("{:.2f}", base)),
                           Value::string(fmt::format("{:.2f}", base + 2)), Value::string(fmt::format("{:.2f}", base - 1)),
                           Value::string(fmt::format("{:.2f}", base + 1)), Value::string("10.5"),
                           Value::integer(t + bar - 1)}));
    }
    return reply(200, list(std::move(rows)));
  }
  if (r.path == "/sapi/v1/account/apiRestrictions") {
    // Stored under this short key and not under the path; an account without it yields an empty
    // object.
    const Value* v = account_.find("apiRestrictions");
    return reply(200, v != nullptr ? *v : Value::object());
  }

  // Pages by id.
  if (r.path == "/api/v3/myTrades" || r.path == "/sapi/v1/margin/myTrades" || r.path == "/api/v3/allOrders" ||
      r.path == "/sapi/v1/margin/allOrders") {
    const bool orders = r.path.ends_with("allOrders");
    const bool margin = r.path.starts_with("/sapi/");
    const std::int64_t max = (orders && margin) ? 500 : 1000;
    const std::int64_t limit = param_i64(r, "limit", 500);
    if (limit > max || limit < 1) return error_reply(400, -1130, "Invalid data sent for a parameter.");
    const std::string* symbol = r.param("symbol");
    if (symbol == nullptr) return error_reply(400, -1102, "Mandatory parameter 'symbol' was not sent.");
    const bool isolated = r.param("isIsolated") != nullptr && *r.param("isIsolated") == "TRUE";
    const std::string_view id_field = orders ? "orderId" : "id";
    std::int64_t from = param_i64(r, orders ? "orderId" : "fromId", 0);
    // Keeps walks apart by path, symbol and margin mode, so paging through one symbol does not
    // make the first page of another look like a later one.
    const std::string walk = r.path + "|" + *symbol + (isolated ? "|isolated" : "");
    if (paging_) {
      auto before = last_from_.find(walk);
      // The first request of a walk is never later, so apart from IgnoreFrom a fault can only
      // strike from the second page on. hit() is asked for later pages alone, which keeps first
      // pages from using it up.
      const bool later = before != last_from_.end() && from > before->second;
      using Kind = connectors::testing::FakePaging::Kind;
      if (paging_->kind == Kind::IgnoreFrom) {
        from = 0;
      } else if (later && paging_->hit()) {
        // Returns before last_from_ is updated, so a repeat of the same request still counts as a
        // later page.
        if (paging_->kind == Kind::Empty) return reply(200, list({}));
        from = before->second;  // the page before, again
      }
    }
    // Under Repeat the stored id only moves forward. After a page from 0, a hit on a request from
    // 501 serves 0 again and leaves 0 stored; without a hit 501 is served and stored. In the other
    // cases the id served is stored each time.
    if (!paging_ || paging_->kind != connectors::testing::FakePaging::Kind::Repeat || !last_from_.contains(walk) ||
        from > last_from_[walk]) {
      last_from_[walk] = from;
    }
    std::vector<std::pair<std::int64_t, Value>> picked;
    for (const auto& row : rows_at(account_, r.path)) {
      if (json_field_text(row, "symbol").value_or("") != *symbol) continue;
      // A margin row without the flag counts as not isolated.
      if (margin && json_field_bool(row, "isIsolated").value_or(false) != isolated) continue;
      auto id = json_field_i64_opt(row, id_field);
      // The start id is inclusive, so a client goes on from its last id plus one. Rows without a
      // readable id are left out.
      if (!id || *id < from) continue;
      picked.emplace_back(*id, row);
    }
    // The account need not list its rows by id, but paging does need that order: the cut at limit
    // must keep the lowest ids.
    std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Value> out;
    for (auto& [id, row] : picked) {
      if (static_cast<std::int64_t>(out.size()) >= limit) break;
      out.push_back(std::move(row));
    }
    return reply(200, list(std::move(out)));
  }

  // Time windows, both bounds inclusive.
  for (const auto& tl : kTimeLists) {
    if (r.path != tl.path) continue;
    const std::int64_t limit = param_i64(r, "limit", 500);
    if (limit > tl.max_limit || limit < 1) return error_reply(400, -1130, "Invalid data sent for a parameter.");
    const std::string* filter = tl.filter.empty() ? nullptr : r.param(tl.filter);
    if (tl.filter_required && filter == nullptr) {
      return error_reply(400, -1102, fmt::format("Mandatory parameter '{}' was not sent.", tl.filter));
    }
    // Without startTime the window begins at 0, so a list with a max_range refuses the request
    // once the end lies further than that from 0.
    const std::int64_t start = param_i64(r, "startTime", 0);
    const std::int64_t end = param_i64(r, "endTime", now);
    // A window of exactly max_range passes: 604,800,000 ms is accepted for seven days, one more is
    // not.
    if (tl.max_range > 0 && end - start > tl.max_range) {
      return error_reply(400, -1127, "More than the allowed period between startTime and endTime.");
    }
    std::vector<std::pair<std::int64_t, Value>> picked;
    // A row whose time does not read is served where it lies in the data,
    // at the time of the row before it, as a venue serves it in its window.
    std::optional<std::int64_t> before;
    for (const auto& row : rows_at(account_, r.path)) {
      auto t = row_time(row, tl.time_field);
      if (!t && !json_field_text(row, tl.time_field)) continue;  // no time at all: never served
      // For times 100, "soon", 300 the middle row is placed at 100. An unreadable row with no
      // timed row before it has nothing to borrow and is dropped below.
      if (!t) t = before;
      if (!t) continue;
      // Set before the filter, so a row of another symbol or pair can also lend its time to the
      // one after it.
      before = t;
      if (filter != nullptr) {
        const std::string have = tl.filter == "pair" ? pair_of(row) : json_field_text(row, tl.filter).value_or("");
        if (have != *filter) continue;
      }
      if (*t < start || *t > end) continue;  // both bounds inclusive, as Binance reads them
      picked.emplace_back(*t, row);
    }
    // Stable, so a row with a borrowed time stays behind the row it took it from.
    std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Value> out;
    for (auto& [t, row] : picked) {
      // Keeps the oldest rows, so a client reaches the rest by moving startTime forward.
      if (static_cast<std::int64_t>(out.size()) >= limit) break;
      out.push_back(std::move(row));
    }
    return reply(200, list(std::move(out)));
  }

  // Object replies paged by time.
  if (r.path == "/sapi/v1/asset/assetDividend" || r.path == "/sapi/v1/convert/tradeFlow") {
    const bool convert = r.path == "/sapi/v1/convert/tradeFlow";
    const std::int64_t limit = param_i64(r, "limit", convert ? 100 : 20);
    if (limit > (convert ? 1000 : 500) || limit < 1) return error_reply(400, -1130, "Invalid data sent for a parameter.");
    const std::int64_t start = param_i64(r, "startTime", 0);
    const std::int64_t end = param_i64(r, "endTime", now);
    if (end - start > (convert ? 30 : 180) * kDay) {
      return error_reply(400, -1127, "More than the allowed period between startTime and endTime.");
    }
    const std::string_view field = convert ? "createTime" : "divTime";
    std::vector<Value> picked;
    for (const auto& row : rows_at(account_, r.path)) {
      if (in_window(row, field, start, end)) picked.push_back(row);
    }
    // Must be worked out before the cut, which removes the rows it depends on. Rows are kept in
    // the account's order, with no sort by time.
    const bool more = static_cast<std::int64_t>(picked.size()) > limit;
    if (more) picked.resize(static_cast<std::size_t>(limit));
    Value v = Value::object();
    // Counted before list() moves the rows away.
    const auto n = static_cast<std::int64_t>(picked.size());
    v.as_object()->insert(convert ? "list" : "rows", list(std::move(picked)));
    if (convert) {
      v.as_object()->insert("startTime", Value::integer(start));
      v.as_object()->insert("endTime", Value::integer(end));
      v.as_object()->insert("limit", Value::integer(limit));
      v.as_object()->insert("moreData", Value::boolean(more));
    } else {
      v.as_object()->insert("total", Value::integer(n));
    }
    return reply(200, v);
  }
  if (r.path == "/sapi/v1/asset/transfer" || r.path == "/sapi/v1/margin/interestHistory") {
    const bool transfer = r.path == "/sapi/v1/asset/transfer";
    const std::string* type = r.param("type");
    if (transfer && type == nullptr) return error_reply(400, -1102, "Mandatory parameter 'type' was not sent.");
    const std::int64_t size = param_i64(r, "size", 10);
    if (size > 100 || size < 1) return error_reply(400, -1130, "Invalid data sent for a parameter.");
    // Pages count from 1, and a lower number is read as 1.
    const std::int64_t current = std::max<std::int64_t>(1, param_i64(r, "current", 1));
    const std::int64_t start = param_i64(r, "startTime", 0);
    const std::int64_t end = param_i64(r, "endTime", now);
    if (end - start > 30 * kDay) return error_reply(400, -1127, "More than the allowed period between startTime and endTime.");
    const std::string_view field = transfer ? "timestamp" : "interestAccuredTime";
    std::vector<Value> picked;
    for (const auto& row : rows_at(account_, r.path)) {
      if (transfer && json_field_text(row, "type").value_or("") != *type) continue;
      if (in_window(row, field, start, end)) picked.push_back(row);
    }
    // Counts the matches across all pages, so a client can tell how many pages to ask for.
    const auto total = static_cast<std::int64_t>(picked.size());
    std::vector<Value> page;
    // With 25 matches and size 10, page 3 takes indexes 20 to 24. Page 4 would begin at 30, so the
    // loop does not run and the rows are empty while total still says 25.
    for (std::int64_t i = (current - 1) * size; i < std::min(total, current * size); ++i) {
      page.push_back(picked[static_cast<std::size_t>(i)]);
    }
    Value v = Value::object();
    v.as_object()->insert("total", Value::integer(total));
    v.as_object()->insert("rows", list(std::move(page)));
    return reply(200, v);
  }

  // Everything else: the account's reply as stored.
  if (const Value* v = account_.find(r.path)) return reply(200, *v);
  ScriptedReply missing;
  missing.status = 404;
  missing.body = "Not Found";
  return missing;
}

// Checks only that the file opens and parses, not which keys it holds; absent lists and fields get
// their defaults when a request needs them. Both errors name the path.
std::expected<Value, std::string> load_account(const std::string& fixture_dir) {
  const std::string path = fixture_dir + "/account.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  std::stringstream buf;
  buf << in.rdbuf();
  auto v = core::json::parse(buf.str());
  if (!v) return std::unexpected(path + ": not JSON");
  return std::move(*v);
}

}  // namespace kavro::connectors::binance::testing
