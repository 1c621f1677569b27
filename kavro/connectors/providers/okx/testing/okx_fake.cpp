#include "kavro/connectors/providers/okx/testing/okx_fake.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <sstream>

#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::okx::testing {

namespace {

using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using connectors::testing::FakeRequest;

std::string text_of(const Value& row, std::string_view key) {
  const Value* v = row.find(key);
  if (v == nullptr) return {};
  if (const auto* s = v->as_string()) return *s;
  if (const auto* n = v->as_number()) return std::string(n->lexeme());
  return {};
}

// Ids as OKX compares them: all-digit texts by value.
bool id_less(const std::string& a, const std::string& b) {
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (digits(a) && digits(b)) {
    const std::size_t za = std::min(a.find_first_not_of('0'), a.size());
    const std::size_t zb = std::min(b.find_first_not_of('0'), b.size());
    const std::string_view sa = std::string_view(a).substr(za);
    const std::string_view sb = std::string_view(b).substr(zb);
    if (sa.size() != sb.size()) return sa.size() < sb.size();
    return sa < sb;
  }
  return a < b;
}

std::string envelope(const List& rows) {
  std::string out = "{\"code\":\"0\",\"msg\":\"\",\"data\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += core::json::to_text(rows[i]);
  }
  return out + "]}";
}

ScriptedReply ok(const List& rows) { return connectors::testing::json_reply(200, envelope(rows)); }

// Rows older than `after` (by `id`), at most `limit` of them (100 at most,
// as OKX). Lists are kept newest first, so the start is found by bisection.
// With `paging`, its fault is served on a page asked below a row (`after`).
List page_of(const List& list, const FakeRequest& req, std::string_view id,
             std::optional<connectors::testing::FakePaging>* paging = nullptr) {
  std::size_t limit = 100;
  if (const auto* l = req.param("limit")) {
    try {
      limit = std::min<std::size_t>(100, static_cast<std::size_t>(std::stoul(*l)));
    } catch (...) {
      limit = 100;
    }
  }
  auto first = list.begin();
  const std::string* after = req.param("after");
  if (after != nullptr) {
    first = std::partition_point(list.begin(), list.end(),
                                 [&](const Value& row) { return !id_less(text_of(row, id), *after); });
  }
  using Kind = connectors::testing::FakePaging::Kind;
  if (paging != nullptr && *paging) {
    if ((*paging)->kind == Kind::IgnoreFrom) {
      first = list.begin();
    } else if (after != nullptr && (*paging)->hit()) {
      if ((*paging)->kind == Kind::Empty) return {};
      // The page before, again.
      first -= std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(limit), first - list.begin());
    }
  }
  const auto n = std::min<std::size_t>(limit, static_cast<std::size_t>(list.end() - first));
  return List(first, first + static_cast<std::ptrdiff_t>(n));
}

std::string hmac_base64(const std::string& secret, const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &len);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), mac.data(), static_cast<int>(len));
  return std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
}

// "2024-01-02T03:04:05.678Z" → ms; -1 when malformed.
std::int64_t parse_timestamp(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  char z = 0;
  if (t.size() != 24 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z) != 8 ||
      z != 'Z') {
    return -1;
  }
  auto date = core::make_date(y, mo, d);
  if (!date) return -1;
  return core::days_from_civil(*date) * 86'400'000 + ((h * 60 + mi) * 60 + s) * 1000LL + ms;
}

bool is_signed_path(std::string_view path) {
  return path != "/api/v5/public/time" && path != "/api/v5/public/instruments" &&
         path != "/api/v5/market/history-candles";
}

const List& of(const std::map<std::string, List>& m, const std::string& key) {
  static const List kEmpty;
  auto it = m.find(key);
  return it == m.end() ? kEmpty : it->second;
}

}  // namespace

ScriptedReply OkxFake::okx_error(int status, std::string code, std::string msg) {
  return connectors::testing::json_reply(status,
                                         "{\"code\":\"" + code + "\",\"msg\":\"" + msg + "\",\"data\":[]}");
}

OkxFake::OkxFake(OkxAccount account, std::function<std::int64_t()> clock)
    : account_(std::move(account)), clock_(std::move(clock)) {
  server_ = std::make_unique<net::testing::ScriptedServer>(
      net::testing::ScriptedServer::Routed{}, [this](const RecordedRequest& r) { return answer(r); });
}

void OkxFake::fail_next(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  faults_.push(path, std::move(reply));
}

void OkxFake::edit(const std::function<void(OkxAccount&)>& change) {
  std::lock_guard lock(mutex_);
  change(account_);
}

ScriptedReply OkxFake::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const FakeRequest req = connectors::testing::split_request(request);
  if (auto fault = faults_.take(req.path)) return std::move(*fault);
  const std::int64_t now = connectors::now_ms(clock_) + account_.server_offset_ms;
  if (req.method != "GET") return okx_error(405, "50000", "method not allowed");
  if (is_signed_path(req.path)) {
    const std::string* key = req.header("OK-ACCESS-KEY");
    const std::string* sign = req.header("OK-ACCESS-SIGN");
    const std::string* ts = req.header("OK-ACCESS-TIMESTAMP");
    const std::string* pass = req.header("OK-ACCESS-PASSPHRASE");
    if (key == nullptr || sign == nullptr || ts == nullptr || pass == nullptr) {
      return okx_error(401, "50103", "Request header OK-ACCESS-KEY can not be empty.");
    }
    if (*key != account_.api_key) return okx_error(401, "50111", "Invalid OK-ACCESS-KEY.");
    if (*pass != account_.passphrase) return okx_error(401, "50105", "Request header OK-ACCESS-PASSPHRASE incorrect.");
    const std::int64_t sent = parse_timestamp(*ts);
    if (sent < 0) return okx_error(401, "50112", "Invalid OK-ACCESS-TIMESTAMP.");
    if (sent < now - account_.max_skew_ms || sent > now + account_.max_skew_ms) {
      return okx_error(401, "50102", "Timestamp request expired.");
    }
    if (*sign != hmac_base64(account_.api_secret, *ts + req.method + request.target + request.body)) {
      return okx_error(401, "50113", "Invalid Sign.");
    }
    const std::string* simulated = req.header("x-simulated-trading");
    const bool demo_request = simulated != nullptr && *simulated == "1";
    if (demo_request != account_.demo) {
      return okx_error(401, "50101", "APIKey does not match current environment.");
    }
  }
  const OkxAccount& a = account_;
  const std::string inst_type = req.param("instType") ? *req.param("instType") : "";
  const std::string& p = req.path;
  if (p == "/api/v5/public/time") {
    Value row = Value::object();
    row.as_object()->insert("ts", Value::string(std::to_string(now)));
    return ok({row});
  }
  if (p == "/api/v5/public/instruments") return ok(of(a.instruments, inst_type));
  if (p == "/api/v5/market/history-candles") {
    const std::string inst = req.param("instId") ? *req.param("instId") : "";
    const std::string bar = req.param("bar") ? *req.param("bar") : "";
    List out;
    const std::string* after = req.param("after");
    const std::string* before = req.param("before");
    for (const Value& row : of(a.candles, inst + ":" + bar)) {
      const auto* r = row.as_array();
      if (r == nullptr || r->empty() || !(*r)[0].is_string()) continue;
      const std::string t = *(*r)[0].as_string();
      if (after != nullptr && !id_less(t, *after)) continue;
      if (before != nullptr && !id_less(*before, t)) continue;
      if (out.size() >= 300) break;
      out.push_back(row);
    }
    return ok(out);
  }
  if (p == "/api/v5/account/config") return ok(a.config.is_null() ? List{} : List{a.config});
  if (p == "/api/v5/account/balance") return ok(a.balance.is_null() ? List{} : List{a.balance});
  if (p == "/api/v5/asset/balances") return ok(a.asset_balances);
  if (p == "/api/v5/account/positions") return ok(a.positions);
  if (p == "/api/v5/account/subtypes") return ok(a.subtypes);
  if (p == "/api/v5/trade/fills-history") return ok(page_of(of(a.fills, inst_type), req, "billId", &paging_));
  if (p == "/api/v5/trade/orders-history") return ok(page_of(of(a.orders_history, inst_type), req, "ordId", &paging_));
  if (p == "/api/v5/trade/orders-history-archive") return ok(page_of(of(a.orders_archive, inst_type), req, "ordId", &paging_));
  if (p == "/api/v5/trade/orders-pending") return ok(page_of(a.orders_pending, req, "ordId", &paging_));
  if (p == "/api/v5/trade/orders-algo-pending") {
    const std::string types = req.param("ordType") ? *req.param("ordType") : "";
    if (types.empty()) return okx_error(200, "51000", "Parameter ordType error");
    List all;
    std::stringstream split(types);
    for (std::string t; std::getline(split, t, ',');) {
      const List& l = of(a.algo_pending, t);
      all.insert(all.end(), l.begin(), l.end());
    }
    return ok(page_of(all, req, "algoId", &paging_));
  }
  if (p == "/api/v5/trade/orders-algo-history") {
    const std::string key = (req.param("ordType") ? *req.param("ordType") : "") + ":" +
                            (req.param("state") ? *req.param("state") : "");
    return ok(page_of(of(a.algo_history, key), req, "algoId", &paging_));
  }
  if (p == "/api/v5/account/positions-history") return ok(page_of(a.positions_history, req, "uTime", &paging_));
  if (p == "/api/v5/account/bills-archive") return ok(page_of(a.bills, req, "billId", &paging_));
  if (p == "/api/v5/asset/bills-history") return ok(page_of(a.funding_bills, req, "billId", &paging_));
  return connectors::testing::json_reply(404, "<html><body>404 Not Found</body></html>");
}

namespace {

List list_member(const Value& root, std::string_view key) {
  const Value* v = root.find(key);
  if (v == nullptr || v->as_array() == nullptr) return {};
  return *v->as_array();
}

std::map<std::string, List> map_member(const Value& root, std::string_view key) {
  std::map<std::string, List> out;
  const Value* v = root.find(key);
  if (v == nullptr || v->as_object() == nullptr) return out;
  for (const auto& m : v->as_object()->members()) {
    if (const auto* a = m.value.as_array()) out[m.key] = *a;
  }
  return out;
}

}  // namespace

std::expected<OkxAccount, std::string> load_okx_account(const std::string& folder) {
  std::ifstream in(folder + "/account.json");
  if (!in) return std::unexpected("cannot read " + folder + "/account.json");
  std::stringstream text;
  text << in.rdbuf();
  auto root = core::json::parse(text.str());
  if (!root || !root->is_object()) return std::unexpected(folder + "/account.json is not a JSON object");
  OkxAccount a;
  if (const Value* c = root->find("credentials")) {
    if (auto k = text_of(*c, "apiKey"); !k.empty()) a.api_key = k;
    if (auto s = text_of(*c, "apiSecret"); !s.empty()) a.api_secret = s;
    if (auto p = text_of(*c, "passphrase"); !p.empty()) a.passphrase = p;
  }
  if (const Value* d = root->find("demo"); d != nullptr && d->as_bool() != nullptr) a.demo = *d->as_bool();
  if (const Value* o = root->find("serverOffsetMs"); o != nullptr && o->as_number() != nullptr) {
    a.server_offset_ms = std::stoll(std::string(o->as_number()->lexeme()));
  }
  if (const Value* c = root->find("config")) a.config = *c;
  if (const Value* b = root->find("balance")) a.balance = *b;
  a.asset_balances = list_member(*root, "assetBalances");
  a.positions = list_member(*root, "positions");
  a.subtypes = list_member(*root, "subtypes");
  a.instruments = map_member(*root, "instruments");
  a.fills = map_member(*root, "fills");
  a.orders_history = map_member(*root, "ordersHistory");
  a.orders_archive = map_member(*root, "ordersArchive");
  a.orders_pending = list_member(*root, "ordersPending");
  a.algo_pending = map_member(*root, "algoPending");
  a.algo_history = map_member(*root, "algoHistory");
  a.positions_history = list_member(*root, "positionsHistory");
  a.bills = list_member(*root, "bills");
  a.funding_bills = list_member(*root, "fundingBills");
  a.candles = map_member(*root, "candles");
  return a;
}

}  // namespace kavro::connectors::okx::testing
