/*
 * Answers HTTP requests for two fake exchanges from account data held in memory, and fills that
 * data from a folder of JSON files. A loader builds an account struct, a fake takes ownership of
 * it, and the fake's scripted server passes each request to handle(). There, scripted failures
 * come first, then the credential checks for private calls, then the path picks the data and a
 * paging rule cuts it. handle() and edit() share one mutex, so a test can change the account
 * between requests, but a callable given to edit() must not wait for a reply from the same fake.
 * Failure counters and the last nonce live in the fake, so the order of requests affects the
 * answers.
 */
#include "kavro/connectors/providers/kraken/testing/kraken_fake.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/providers/kraken/spot/parse.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::kraken::testing {

namespace {

using connectors::testing::json_reply;
using connectors::testing::parse_form;
using connectors::testing::split_request;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

std::string print(const Value& v) {
  std::string out;
  core::json::print(out, v);
  return out;
}

// Success is an empty error array beside the result, with status 200.
ScriptedReply spot_ok(Value result) {
  core::json::Object o;
  o.insert("error", Value::array());
  o.insert("result", std::move(result));
  return json_reply(200, print(Value::object(std::move(o))));
}

// A spot error also travels with status 200: the filled error array and the lack of a result
// member are the only signs of failure. Contrast futures_error, which sets the HTTP status as
// well.
ScriptedReply spot_error(std::string_view text) {
  core::json::Object o;
  core::json::Array errors;
  errors.push_back(Value::string(std::string(text)));
  o.insert("error", Value::array(std::move(errors)));
  return json_reply(200, print(Value::object(std::move(o))));
}

// The first pair with the key decides, even if its text does not parse. Callers can't tell an
// absent parameter from an unreadable one, so both get the same default.
std::optional<std::int64_t> param_i64(const std::vector<std::pair<std::string, std::string>>& form,
                                      std::string_view key) {
  for (const auto& [k, v] : form) {
    if (k == key) return parse_i64_text(v);
  }
  return std::nullopt;
}

bool has_pair(const std::vector<std::pair<std::string, std::string>>& form, std::string_view key,
              std::string_view value) {
  return std::any_of(form.begin(), form.end(), [&](const auto& p) { return p.first == key && p.second == value; });
}

// One page of a history, newest first, in the window (start, end].
Value spot_page(const std::map<std::string, Value>& items, std::string_view member, std::string_view time_key,
                const std::vector<std::pair<std::string, std::string>>& form, std::size_t page_size) {
  const auto start = param_i64(form, "start");
  const auto end = param_i64(form, "end");
  const std::int64_t ofs = param_i64(form, "ofs").value_or(0);
  // Holds pointers into the caller's map, which stay valid because handle() keeps the mutex for
  // the whole reply and nothing here changes the map.
  std::vector<std::pair<std::int64_t, const std::pair<const std::string, Value>*>> in_window;
  for (const auto& item : items) {
    // An item with no readable time counts as time 0, so any start of 0 or later drops it, while a
    // request without a start still lists it last among items with positive times.
    auto t = json_field_text(item.second, time_key);
    auto ms = t ? kraken_time_from_text(*t) : std::expected<std::int64_t, ConnectorError>(0);
    const std::int64_t time_ms = ms ? *ms : 0;
    // The bounds arrive in seconds and item times are in milliseconds. With start=1700000000, an
    // item at 1700000000000 is left out and one at 1700000000001 is kept; with the same number as
    // end, the first is kept and the second left out. A client can thus use one window's end as
    // the next window's start without seeing an item twice.
    if (start && time_ms <= *start * 1000) continue;
    if (end && time_ms > *end * 1000) continue;
    in_window.emplace_back(time_ms, &item);
  }
  // A stable sort leaves items with equal times in id order, as the map yields them. Successive
  // ofs requests therefore cut the same sequence, and no item is repeated or lost at a page edge.
  std::stable_sort(in_window.begin(), in_window.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  core::json::Object page;
  // A negative ofs is raised to 0 before the cast, which would otherwise turn it into a huge
  // index. With 120 items in the window and a page size of 50, ofs=100 returns items 100 to 119
  // and ofs=150 returns an empty page.
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(ofs, 0));
       i < in_window.size() && page.size() < page_size; ++i) {
    page.insert(in_window[i].second->first, in_window[i].second->second);
  }
  core::json::Object result;
  result.insert(std::string(member), Value::object(std::move(page)));
  // The count covers the whole window, not the page, so it stays 120 in that example whatever the
  // ofs. Clients use it to know when they have read everything.
  result.insert("count", Value::integer(static_cast<std::int64_t>(in_window.size())));
  return Value::object(std::move(result));
}

// Errors carry the file path, so a failed load names the fixture at fault. Binary mode hands the
// bytes to the parser without newline translation.
std::expected<Value, std::string> read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = core::json::parse(ss.str());
  if (!v) return std::unexpected(file.string() + ": " + v.error().display());
  return std::move(*v);
}

// A value that isn't an object gives an empty map instead of an error. If a key occurs twice,
// emplace keeps the first item.
std::map<std::string, Value> object_map(const Value& v) {
  std::map<std::string, Value> out;
  if (const auto* o = v.as_object()) {
    for (const auto& m : *o) out.emplace(m.key, m.value);
  }
  return out;
}

// As with object_map, a value of the wrong kind becomes an empty list, so a history file holding
// an object loads without complaint and serves no entries.
std::vector<Value> array_list(const Value& v) {
  if (const auto* a = v.as_array()) return *a;
  return {};
}

ScriptedReply futures_error(int status, std::string_view code) {
  core::json::Object o;
  o.insert("result", Value::string("error"));
  o.insert("error", Value::string(std::string(code)));
  return json_reply(status, print(Value::object(std::move(o))));
}

// The result is an object in every case: a value of another kind is replaced by a new object with
// only the result member. The instruments branch relies on this when it uses as_object() without a
// null check.
Value with_success(Value v) {
  if (auto* o = v.as_object()) {
    o->insert("result", Value::string("success"));
    return v;
  }
  core::json::Object o;
  o.insert("result", Value::string("success"));
  return Value::object(std::move(o));
}

}  // namespace

// Only credentials.json is required. Other files may be missing, which leaves the struct's default
// in place. Apart from time.json, a file that is present but can't be read or parsed fails the
// whole load. Page sizes and scripted failures are not read from the folder; set them on the
// returned struct or through edit().
std::expected<KrakenSpotAccount, std::string> load_spot_account(const std::filesystem::path& dir) {
  KrakenSpotAccount a;
  // Three outcomes: nullopt for a missing file, an inner error for one that can't be read or
  // parsed, and otherwise the value. Callers test the outer layer first to tell optional from
  // broken.
  auto file = [&](std::string_view name) -> std::optional<std::expected<Value, std::string>> {
    const auto p = dir / std::string(name);
    if (!std::filesystem::exists(p)) return std::nullopt;
    return read_json(p);
  };
  auto creds = file("credentials.json");
  if (!creds || !*creds) return std::unexpected("credentials.json: " + (creds ? creds->error() : "missing"));
  a.api_key = json_field_text(**creds, "apiKey").value_or(a.api_key);
  a.api_secret = json_field_text(**creds, "apiSecret").value_or("");
  a.otp = json_field_text(**creds, "otp");
  struct Slot {
    std::string_view name;
    Value* target;
  };
  const Slot slots[] = {{"key_info.json", &a.key_info},         {"assets.json", &a.assets},
                        {"asset_pairs.json", &a.asset_pairs},   {"ohlc.json", &a.ohlc},
                        {"open_orders.json", &a.open_orders},   {"open_positions.json", &a.open_positions},
                        {"balance_ex.json", &a.balance_ex},     {"trade_balance.json", &a.trade_balance}};
  for (const auto& s : slots) {
    if (auto v = file(s.name)) {
      if (!*v) return std::unexpected(v->error());
      *s.target = std::move(**v);
    }
  }
  // Kept out of the slot table because its target is an optional. It must stay unset when the file
  // is missing, since handle() then answers assetVersion=1 with the plain listing.
  if (auto v = file("assets_v1.json")) {
    if (!*v) return std::unexpected(v->error());
    a.assets_v1 = std::move(**v);
  }
  struct History {
    std::string_view name;
    std::map<std::string, Value>* target;
  };
  for (const auto& h : {History{"ledger.json", &a.ledger}, History{"trades.json", &a.trades},
                        History{"closed_orders.json", &a.closed}}) {
    if (auto v = file(h.name)) {
      if (!*v) return std::unexpected(v->error());
      *h.target = object_map(**v);
    }
  }
  // Unlike the other files, an unreadable time.json, or one without unixtime, is passed over and
  // the default time stays.
  if (auto t = file("time.json"); t && *t) a.unixtime = json_field_i64_opt(**t, "unixtime").value_or(a.unixtime);
  return a;
}

// Follows the same rules as load_spot_account: credentials are required, a missing file keeps its
// default, and a broken one fails the load. The history streams must be JSON arrays here, whereas
// the spot histories are objects keyed by id.
std::expected<KrakenFuturesAccount, std::string> load_futures_account(const std::filesystem::path& dir) {
  KrakenFuturesAccount a;
  auto file = [&](std::string_view name) -> std::optional<std::expected<Value, std::string>> {
    const auto p = dir / std::string(name);
    if (!std::filesystem::exists(p)) return std::nullopt;
    return read_json(p);
  };
  auto creds = file("credentials.json");
  if (!creds || !*creds) return std::unexpected("credentials.json: " + (creds ? creds->error() : "missing"));
  a.api_key = json_field_text(**creds, "apiKey").value_or(a.api_key);
  a.api_secret = json_field_text(**creds, "apiSecret").value_or("");
  struct Slot {
    std::string_view name;
    Value* target;
  };
  const Slot slots[] = {{"key_check.json", &a.key_check},         {"instruments.json", &a.instruments},
                        {"instruments_expired.json", &a.expired_instruments},
                        {"tickers.json", &a.tickers},             {"accounts.json", &a.accounts},
                        {"open_positions.json", &a.open_positions}, {"open_orders.json", &a.open_orders},
                        {"charts.json", &a.charts}};
  for (const auto& s : slots) {
    if (auto v = file(s.name)) {
      if (!*v) return std::unexpected(v->error());
      *s.target = std::move(**v);
    }
  }
  struct Stream {
    std::string_view name;
    std::vector<Value>* target;
  };
  for (const auto& s : {Stream{"account_log.json", &a.account_log}, Stream{"executions.json", &a.executions},
                        Stream{"orders.json", &a.orders}, Stream{"triggers.json", &a.triggers}}) {
    if (auto v = file(s.name)) {
      if (!*v) return std::unexpected(v->error());
      *s.target = array_list(**v);
    }
  }
  return a;
}

// ---- spot --------------------------------------------------------------------------

KrakenSpotFake::KrakenSpotFake(KrakenSpotAccount account) : account_(std::move(account)) {
  // Created in the constructor body, once the account, mutex and nonce that the callback reaches
  // through this are ready. The member is declared last in the class, so it is also destroyed
  // first, before the state its callback uses. Keep that order when adding members.
  server_ = std::make_unique<net::testing::ScriptedServer>(net::testing::ScriptedServer::Routed{},
                                                           [this](const RecordedRequest& r) { return handle(r); });
}

ScriptedReply KrakenSpotFake::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto r = split_request(request);
  // Runs before the credential checks, so a 500 neither uses up the nonce nor touches the error
  // counters below. With a value of 2, the first two requests to the path fail and the third goes
  // on.
  if (auto f = account_.http_failures.find(r.path); f != account_.http_failures.end() && f->second > 0) {
    --f->second;
    return json_reply(500, R"({"error":["EService:Unavailable"]})");
  }
  auto e = account_.errors.find(r.path);
  // The delay counts down only while an error is set for the path. With error_after at 2, requests
  // one and two skip the error because e is reset to end(), and the third receives it.
  if (auto a = account_.error_after.find(r.path); e != account_.errors.end() && a != account_.error_after.end()) {
    if (a->second > 0) {
      --a->second;
      e = account_.errors.end();
    }
  }
  if (e != account_.errors.end()) {
    // The text is copied because the erase below destroys the map entry before spot_error reads
    // it.
    std::string text = e->second;
    // With a budget of 2, the second error removes both entries and the third request gets the
    // real answer. Without a budget entry, the error repeats until edit() removes it.
    if (auto b = account_.error_budget.find(r.path); b != account_.error_budget.end()) {
      if (--b->second == 0) {
        account_.error_budget.erase(b);
        account_.errors.erase(e);
      }
    }
    return spot_error(text);
  }
  // Every GET ends inside this block and needs no credentials. Any other method falls through to
  // the private calls.
  if (r.method == "GET") {
    if (r.path == "/0/public/Time") {
      if (account_.time_result) return spot_ok(*account_.time_result);
      core::json::Object o;
      o.insert("unixtime", Value::integer(account_.unixtime));
      return spot_ok(Value::object(std::move(o)));
    }
    if (r.path == "/0/public/Assets") {
      const std::string* v = r.param("assetVersion");
      if (v != nullptr && *v == "1" && account_.assets_v1) return spot_ok(*account_.assets_v1);
      return spot_ok(account_.assets);
    }
    if (r.path == "/0/public/AssetPairs") return spot_ok(account_.asset_pairs);
    if (r.path == "/0/public/OHLC") return spot_ok(account_.ohlc);
    return spot_error("EGeneral:Unknown method");
  }
  // Private calls: the key, the nonce (first pair, rising) and API-Sign.
  const std::string* key = request.header("API-Key");
  const std::string* sign = request.header("API-Sign");
  if (key == nullptr || *key != account_.api_key) return spot_error("EAPI:Invalid key");
  const auto form = parse_form(request.body);
  if (form.empty() || form.front().first != "nonce") return spot_error("EAPI:Invalid nonce");
  const auto nonce = parse_i64_text(form.front().second);
  // The nonce must be strictly greater than the last accepted one, so sending the same request
  // twice fails the second time.
  if (!nonce || static_cast<std::uint64_t>(*nonce) <= last_nonce_) return spot_error("EAPI:Invalid nonce");
  // The signature is recomputed over the nonce text and the body exactly as received. Encoding or
  // ordering the form differently after signing makes the two disagree.
  auto secret = decode_secret(account_.api_secret);
  if (!secret || sign == nullptr ||
      *sign != kraken_api_sign(secret->span(), r.path, form.front().second, request.body)) {
    return spot_error("EAPI:Invalid signature");
  }
  // Stored only after the signature matches, so a badly signed request doesn't use up its nonce.
  // One that fails the otp check below does, and a retry needs a higher nonce.
  last_nonce_ = static_cast<std::uint64_t>(*nonce);
  if (account_.otp) {
    // The otp must be the pair directly after the nonce; elsewhere in the form it is not looked
    // for.
    const bool ok = form.size() >= 2 && form[1].first == "otp" && form[1].second == *account_.otp;
    if (!ok) return spot_error("EAPI:Invalid key");
  }
  if (r.path == "/0/private/GetApiKeyInfo") return spot_ok(account_.key_info);
  // With an entry of (100, 2), the first two requests at ofs=100 get an empty page and the third
  // gets the items. A request without ofs matches offset 0. Requests at other offsets don't lower
  // the counter.
  if (auto ep = account_.empty_pages.find(r.path);
      ep != account_.empty_pages.end() && ep->second.second > 0 && param_i64(form, "ofs").value_or(0) == ep->second.first) {
    --ep->second.second;
    const std::map<std::string, Value>* items = r.path == "/0/private/Ledgers"       ? &account_.ledger
                                                : r.path == "/0/private/TradesHistory" ? &account_.trades
                                                                                       : &account_.closed;
    const std::string_view member = r.path == "/0/private/Ledgers"       ? "ledger"
                                    : r.path == "/0/private/TradesHistory" ? "trades"
                                                                           : "closed";
    // The real page is built first so that its count is the true one; only the items are then
    // swapped for an empty object. The client sees an empty page while the count says more
    // remains.
    Value page = spot_page(*items, member, member == "closed" ? "closetm" : "time", form, account_.page_size);
    page.as_object()->insert(std::string(member), Value::object());
    return spot_ok(std::move(page));
  }
  if (r.path == "/0/private/Ledgers") return spot_ok(spot_page(account_.ledger, "ledger", "time", form, account_.page_size));
  if (r.path == "/0/private/TradesHistory") {
    return spot_ok(spot_page(account_.trades, "trades", "time", form, account_.page_size));
  }
  if (r.path == "/0/private/ClosedOrders") {
    // The window and the sort below use closetm, so the request has to ask for filtering by close
    // time.
    if (!has_pair(form, "closetime", "close")) return spot_error("EGeneral:Invalid arguments");
    return spot_ok(spot_page(account_.closed, "closed", "closetm", form, account_.page_size));
  }
  if (r.path == "/0/private/OpenOrders") return spot_ok(account_.open_orders);
  if (r.path == "/0/private/OpenPositions") return spot_ok(account_.open_positions);
  if (r.path == "/0/private/BalanceEx") return spot_ok(account_.balance_ex);
  if (r.path == "/0/private/TradeBalance") return spot_ok(account_.trade_balance);
  return spot_error("EGeneral:Unknown method");
}

// ---- futures ------------------------------------------------------------------------

KrakenFuturesFake::KrakenFuturesFake(KrakenFuturesAccount account) : account_(std::move(account)) {
  // The callback holds this, as in the spot fake, so the same member order matters: server_ stays
  // last.
  server_ = std::make_unique<net::testing::ScriptedServer>(net::testing::ScriptedServer::Routed{},
                                                           [this](const RecordedRequest& r) { return handle(r); });
}

ScriptedReply KrakenFuturesFake::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto r = split_request(request);
  // Sends the stored status and body unchanged, ahead of the method and credential checks. There
  // is no budget here; the entry applies until edit() removes it.
  if (auto e = account_.errors.find(r.path); e != account_.errors.end()) {
    return json_reply(e->second.first, e->second.second);
  }
  if (r.method != "GET") return futures_error(405, "methodNotAllowed");
  // rfind with position 0 is a prefix test, so every path below /api/charts/ skips the credential
  // check.
  const bool public_call = r.path == "/derivatives/api/v3/instruments" || r.path == "/derivatives/api/v3/tickers" ||
                           r.path.rfind("/api/charts/", 0) == 0;
  if (!public_call) {
    const std::string* key = request.header("APIKey");
    const std::string* authent = request.header("Authent");
    // The expected value is computed from the raw query string, so the client must sign the query
    // in the same encoding and parameter order it sends. A wrong key, a missing header, an
    // undecodable secret and a bad signature all give the same 401.
    auto secret = decode_secret(account_.api_secret);
    if (key == nullptr || *key != account_.api_key || authent == nullptr || !secret ||
        *authent != kraken_futures_authent(secret->span(), r.raw_query, r.path)) {
      return futures_error(401, "authenticationError");
    }
  }
  if (r.path == "/derivatives/api/v3/instruments") {
    const std::string* expired = r.param("expired");
    Value v = (expired != nullptr && *expired == "true") ? account_.expired_instruments : account_.instruments;
    v = with_success(std::move(v));
    v.as_object()->insert("serverTime", Value::string(account_.server_time));
    return json_reply(200, print(v));
  }
  if (r.path == "/derivatives/api/v3/tickers") return json_reply(200, print(with_success(account_.tickers)));
  if (r.path == "/derivatives/api/v3/accounts") return json_reply(200, print(with_success(account_.accounts)));
  if (r.path == "/derivatives/api/v3/openpositions") {
    return json_reply(200, print(with_success(account_.open_positions)));
  }
  if (r.path == "/derivatives/api/v3/openorders") return json_reply(200, print(with_success(account_.open_orders)));
  // Printed as stored, without the result member that with_success adds to the replies above.
  if (r.path == "/api/auth/v1/api-keys/v3/check") return json_reply(200, print(account_.key_check));
  if (r.path == "/api/history/v3/account-log") {
    // from is inclusive, and absent or unreadable parameters fall back to 1 and 500. With ids 1 to
    // 5, from=2 and count=3 return 2, 3 and 4. Entries are taken in stored order, so the list must
    // be in ascending id order for a client to continue from the last id plus one. Entries without
    // an id are skipped.
    const std::int64_t from = r.param("from") ? parse_i64_text(*r.param("from")).value_or(1) : 1;
    const std::int64_t count = r.param("count") ? parse_i64_text(*r.param("count")).value_or(500) : 500;
    core::json::Array logs;
    for (const auto& e : account_.account_log) {
      const auto id = json_field_i64_opt(e, "id");
      if (id && *id >= from && static_cast<std::int64_t>(logs.size()) < count) logs.push_back(e);
    }
    core::json::Object o;
    o.insert("accountUid", Value::string(account_.account_uid));
    o.insert("logs", Value::array(std::move(logs)));
    return json_reply(200, print(Value::object(std::move(o))));
  }
  // The three history streams share the paging below; any other path leaves the pointer null and
  // goes on to the charts.
  const std::vector<Value>* stream = nullptr;
  if (r.path == "/api/history/v3/executions") stream = &account_.executions;
  if (r.path == "/api/history/v3/orders") stream = &account_.orders;
  if (r.path == "/api/history/v3/triggers") stream = &account_.triggers;
  if (stream != nullptr) {
    const auto since = r.param("since") ? parse_i64_text(*r.param("since")) : std::nullopt;
    std::size_t offset = 0;
    if (const std::string* t = r.param("continuation_token")) {
      // The fixed body token has no position in it, so it can only mean the second page. Any other
      // token must start with tok- or the request is refused.
      if (account_.body_token && *t == *account_.body_token) {
        offset = account_.stream_page;
      } else if (t->rfind("tok-", 0) != 0) {
        return futures_error(400, "invalidArgument");
      }
    }
    if (const std::string* t = r.param("continuation_token"); t != nullptr && t->rfind("tok-", 0) == 0) {
      // The number after tok- is an index into the list as filtered by since, not into the stored
      // stream. A client must therefore repeat the same since with each token, or the index points
      // at a different element.
      offset = static_cast<std::size_t>(parse_i64_text(t->substr(4)).value_or(0));
    }
    std::vector<const Value*> kept;
    for (const auto& e : *stream) {
      const auto ts = json_field_i64_opt(e, "timestamp");
      // since is inclusive, and an element without a timestamp is kept whatever the bound.
      if (since && ts && *ts < *since) continue;
      kept.push_back(&e);
    }
    core::json::Array elements;
    std::size_t i = offset;
    for (; i < kept.size() && elements.size() < account_.stream_page; ++i) elements.push_back(*kept[i]);
    core::json::Object o;
    o.insert("accountUid", Value::string(account_.account_uid));
    // Must come before the next insert, which moves elements away and leaves its size unreliable.
    o.insert("len", Value::integer(static_cast<std::int64_t>(elements.size())));
    o.insert("elements", Value::array(std::move(elements)));
    std::vector<std::pair<std::string, std::string>> headers;
    // A token is sent only if elements remain. With 2500 kept and a page of 1000, the replies
    // carry tok-1000, tok-2000 and then none; with exactly 2000, the second page already has none.
    if (i < kept.size()) {
      const std::string token = "tok-" + std::to_string(i);
      // body_token takes precedence over token_in_header: the header then carries the position and
      // the body the fixed text. Otherwise the token goes in just one of the two places.
      if (account_.body_token) {
        headers.emplace_back("Next-Continuation-Token", token);
        o.insert("continuationToken", Value::string(*account_.body_token));
      } else if (account_.token_in_header) {
        headers.emplace_back("next-continuation-token", token);
      } else {
        o.insert("continuationToken", Value::string(token));
      }
    }
    return json_reply(200, print(Value::object(std::move(o))), std::move(headers));
  }
  if (r.path.rfind("/api/charts/v1/", 0) == 0) {
    // /api/charts/v1/trade/{symbol}/{resolution}
    const std::string rest = r.path.substr(std::string("/api/charts/v1/").size());
    // For trade/PF_XBTUSD/1h the slashes are at 5 and 15, so the symbol is the 9 characters from
    // index 6. The parts on either side are not used: a symbol has one candle list, served for
    // every resolution.
    const auto a = rest.find('/');
    const auto b = a == std::string::npos ? a : rest.find('/', a + 1);
    const std::string symbol = (a == std::string::npos || b == std::string::npos) ? "" : rest.substr(a + 1, b - a - 1);
    const std::int64_t from = r.param("from") ? parse_i64_text(*r.param("from")).value_or(0) : 0;
    const std::int64_t to = r.param("to") ? parse_i64_text(*r.param("to")).value_or(0) : 0;
    core::json::Array candles;
    bool more = false;
    if (const Value* list = account_.charts.find(symbol)) {
      if (const auto* arr = list->as_array()) {
        for (const auto& c : *arr) {
          const auto t = json_field_i64_opt(c, "time");
          // from and to are in seconds, candle times in milliseconds, and the range is half open:
          // from=1700000000 and to=1700003600 admit 1700000000000 up to 1700003599999. An absent
          // to counts as 0, which leaves out all candles with times of 0 or later.
          if (!t || *t < from * 1000 || *t >= to * 1000) continue;
          // The flag is set on meeting one more matching candle than fits, so a page that is
          // exactly full with nothing after it reports false.
          if (candles.size() >= account_.chart_page) {
            more = true;
            break;
          }
          candles.push_back(c);
        }
      }
    }
    core::json::Object o;
    o.insert("candles", Value::array(std::move(candles)));
    o.insert("more_candles", Value::boolean(more));
    return json_reply(200, print(Value::object(std::move(o))));
  }
  return futures_error(404, "notFound");
}

}  // namespace kavro::connectors::kraken::testing
