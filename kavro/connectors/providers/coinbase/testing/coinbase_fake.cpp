/*
 * Answers Coinbase-shaped HTTP requests from an account held in memory, so a connector can be run
 * against it as if it were the exchange. The server hands each request to answer, which offers it
 * to the intercept, checks the method and the bearer token, then compares the path with one route
 * after another. List routes filter their rows and cut one page: v3 lists through offset_of and
 * page_of, v2 lists through v2_page. Server callbacks and test calls share the account and the
 * intercept, so answer, update and set_intercept take the same mutex. load_coinbase_fixture builds
 * the account from a folder of JSON files.
 */
#include "kavro/connectors/providers/coinbase/testing/coinbase_fake.hpp"

#include <fstream>
#include <sstream>

#include "kavro/connectors/providers/coinbase/request.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policy.hpp"

namespace kavro::connectors::coinbase::testing {

using connectors::testing::FakeRequest;
using connectors::testing::json_reply;
using net::testing::ScriptedReply;

namespace {

Value text(std::string s) { return Value::string(std::move(s)); }

// A missing key and a value that is not a string both read as "", so callers can compare the
// result without checking for null first.
std::string field_text(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  const std::string* s = f != nullptr ? f->as_string() : nullptr;
  return s != nullptr ? *s : std::string();
}

// Without a start every row passes. With one, the bound is inclusive, and a start or row time that
// does not parse drops the row, so an unreadable start yields an empty list and not an error.
bool at_or_after(const Value& row, std::string_view key, const std::string* start) {
  if (start == nullptr) return true;
  auto from = parse_rfc3339_ms(*start);
  auto t = parse_rfc3339_ms(field_text(row, key));
  return from && t && *t >= *from;
}

// Turns a cursor written by page_of back into a row offset: no cursor is 0 and "p4" is 4. An empty
// text, "p" alone or "p4x" gives nullopt, which the routes answer with a 400.
std::optional<std::size_t> offset_of(const std::string* cursor) {
  if (cursor == nullptr) return 0;
  if (cursor->size() < 2 || (*cursor)[0] != 'p') return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = 1; i < cursor->size(); ++i) {
    const char c = (*cursor)[i];
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

ScriptedReply reply(const Value& body) { return json_reply(200, core::json::to_text(body)); }

// One page of `rows` from the cursor; the next cursor "p<offset>", or "" at the end.
struct Page {
  Value rows = Value::array();
  std::string next;
};

// Takes pointers so that a filtered list costs no copies; just the rows on the page are copied.
// With 5 rows and size 2, offset 2 returns rows 2 and 3 with next "p4", and offset 4 returns row 4
// with next left empty. An offset past the end gives an empty page that ends the list.
Page page_of(const std::vector<const Value*>& rows, std::size_t offset, std::size_t size) {
  Page p;
  core::json::Array out;
  for (std::size_t i = offset; i < rows.size() && i < offset + size; ++i) out.push_back(*rows[i]);
  p.rows = Value::array(std::move(out));
  if (offset + size < rows.size()) p.next = "p" + std::to_string(offset + size);
  return p;
}

// v2: the items after `starting_after` (all when absent), and next_uri.
std::optional<Value> v2_page(const std::vector<Value>& rows, const std::string* after, std::size_t size,
                             const std::string& path, const std::string& extra_query) {
  std::size_t start = 0;
  if (after != nullptr) {
    bool found = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (field_text(rows[i], "id") == *after) {
        start = i + 1;
        found = true;
        break;
      }
    }
    // An unknown id is refused instead of starting over from the first item, which would send the
    // client round the same pages again.
    if (!found) return std::nullopt;
  }
  core::json::Array data;
  for (std::size_t i = start; i < rows.size() && i < start + size; ++i) data.push_back(rows[i]);
  core::json::Object pagination;
  pagination.insert("ending_before", Value::null());
  pagination.insert("limit", Value::integer(static_cast<std::int64_t>(size)));
  // The order is merely reported, as found in the query suffix. Rows go out as they are stored, so
  // the data must already be in that order.
  pagination.insert("order", text(extra_query.find("order=asc") != std::string::npos ? "asc" : "desc"));
  pagination.insert("previous_uri", Value::null());
  pagination.insert("starting_after", after != nullptr ? text(*after) : Value::null());
  // The last id on this page becomes starting_after of the next. For ids a, b, c and size 2, the
  // first page holds a and b and links to starting_after=b; the second holds c and a null
  // next_uri.
  if (start + size < rows.size() && !data.empty()) {
    const std::string last = field_text(data.back(), "id");
    pagination.insert("next_uri", text(path + "?limit=" + std::to_string(size) + extra_query +
                                       "&starting_after=" + net::percent_encode(last)));
  } else {
    pagination.insert("next_uri", Value::null());
  }
  core::json::Object out;
  out.insert("data", Value::array(std::move(data)));
  out.insert("pagination", Value::object(std::move(pagination)));
  return Value::object(std::move(out));
}

// Both kinds of failure, opening and parsing, carry the path in their text, so a failed fixture
// load tells which file to look at.
std::expected<Value, std::string> read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = core::json::parse(ss.str());
  if (!v) return std::unexpected(path + ": " + v.error().display());
  return std::move(*v);
}

// The pointers hold only while the source vector is unchanged; answer keeps the mutex until
// page_of has copied what it needs.
std::vector<const Value*> all_of(const std::vector<Value>& rows) {
  std::vector<const Value*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  return out;
}

// A value that is not an array becomes an empty list, so a fixture file of another shape loads as
// no rows.
std::vector<Value> as_list(const Value& v) {
  const auto* a = v.as_array();
  return a != nullptr ? *a : std::vector<Value>{};
}

}  // namespace

// The message fills two members: the first insert copies it and the second moves it, so their
// order matters.
ScriptedReply v3_error(int status, std::string code, std::string message) {
  core::json::Object o;
  o.insert("error", text(std::move(code)));
  o.insert("error_details", text(message));
  o.insert("message", text(std::move(message)));
  return json_reply(status, core::json::to_text(Value::object(std::move(o))));
}

ScriptedReply v2_error(int status, std::string id, std::string message) {
  core::json::Object e;
  e.insert("id", text(std::move(id)));
  e.insert("message", text(std::move(message)));
  core::json::Array list;
  list.push_back(Value::object(std::move(e)));
  core::json::Object o;
  o.insert("errors", Value::array(std::move(list)));
  return json_reply(status, core::json::to_text(Value::object(std::move(o))));
}

// Key permissions and the five lists are required, and the first one that cannot be read ends the
// load with its error. The portfolio, the futures replies and the app transactions may be missing.
std::expected<CoinbaseAccountData, std::string> load_coinbase_fixture(const std::string& dir) {
  CoinbaseAccountData d;
  auto need = [&](const char* name) { return read_json(dir + "/" + name); };
  // Drops the error: a file that is missing and one that does not parse both count as absent,
  // which the matching v3 routes later answer with a 404.
  auto maybe = [&](const char* name) -> std::optional<Value> {
    auto v = read_json(dir + "/" + name);
    if (!v) return std::nullopt;
    return std::move(*v);
  };
  auto key = need("key_permissions.json");
  if (!key) return std::unexpected(key.error());
  d.key_permissions = std::move(*key);
  for (auto [name, target] : {std::pair{"products.json", &d.products}, std::pair{"fills.json", &d.fills},
                              std::pair{"orders.json", &d.orders}, std::pair{"accounts.json", &d.accounts},
                              std::pair{"app_accounts.json", &d.app_accounts}}) {
    auto v = need(name);
    if (!v) return std::unexpected(v.error());
    *target = as_list(*v);
  }
  d.portfolio = maybe("portfolio.json");
  d.balance_summary = maybe("balance_summary.json");
  d.positions = maybe("positions.json");
  if (auto tx = maybe("app_transactions.json"); tx && tx->as_object() != nullptr) {
    // The file is an object keyed by account id. The same key is looked up later from the
    // transactions path.
    for (const auto& m : *tx->as_object()) d.app_transactions[m.key] = as_list(m.value);
  }
  return d;
}

// The callback captures this and may run once the server is up. server_ is declared last in the
// class, so the mutex, data and intercept exist before it and outlive it; keep that order.
CoinbaseFake::CoinbaseFake(CoinbaseAccountData data)
    : data_(std::move(data)),
      server_(net::testing::ScriptedServer::Routed{},
              [this](const net::testing::RecordedRequest& r) { return answer(r); }) {}

void CoinbaseFake::set_intercept(Intercept intercept) {
  std::lock_guard lock(mutex_);
  intercept_ = std::move(intercept);
}

// The change runs under the lock, so a request sees the account either before or after it, never
// halfway. The callback must not call update or set_intercept, because the mutex is not recursive.
void CoinbaseFake::update(const std::function<void(CoinbaseAccountData&)>& change) {
  std::lock_guard lock(mutex_);
  change(data_);
}

ScriptedReply CoinbaseFake::answer(const net::testing::RecordedRequest& raw) {
  const FakeRequest req = connectors::testing::split_request(raw);
  // Held for the whole reply, intercept included, so an intercept must not call update or
  // set_intercept either.
  std::lock_guard lock(mutex_);
  // Comes before the method and token checks, so a test can also answer a POST or an unsigned
  // request. An empty result falls through to the account.
  if (intercept_) {
    if (auto r = intercept_(req)) return *r;
  }
  if (req.method != "GET") return v3_error(405, "METHOD_NOT_ALLOWED", "read-only stand-in");
  const std::string& path = req.path;
  // Everything outside the time and market routes needs a token, even a path that does not exist:
  // without one it gets 401, not 404.
  const bool is_public = path == "/api/v3/brokerage/time" || path.starts_with("/api/v3/brokerage/market/");
  if (!is_public) {
    const std::string* auth = req.header("Authorization");
    if (auth == nullptr || !auth->starts_with("Bearer ")) {
      // The error shape follows the API family in the path: errors[] under /v2/, the flat object
      // elsewhere.
      return path.starts_with("/v2/") ? v2_error(401, "authentication_error", "invalid api key")
                                      : v3_error(401, "UNAUTHENTICATED", "missing token");
    }
  }
  // A size of 0 would hand out "p0" after offset 0 again and again, so the smallest page is one
  // row.
  const std::size_t size = std::max<std::size_t>(data_.page_size, 1);

  if (path == "/api/v3/brokerage/time") {
    // The three time fields come from one reading and so agree with each other. epochSeconds drops
    // the remainder: 1700000000999 ms gives 1700000000.
    const std::int64_t ms = data_.server_time_ms != 0 ? data_.server_time_ms : connectors::system_now_ms();
    core::json::Object o;
    o.insert("epochMillis", text(std::to_string(ms)));
    o.insert("epochSeconds", text(std::to_string(ms / 1000)));
    o.insert("iso", text(rfc3339_seconds(ms)));
    return reply(Value::object(std::move(o)));
  }
  if (path == "/api/v3/brokerage/market/products") {
    core::json::Object o;
    // In this mode the cursor parameter is not looked at, and the full list goes out in a single
    // reply.
    if (!data_.products_page_size) {
      o.insert("products", Value::array(data_.products));
      o.insert("num_products", Value::integer(static_cast<std::int64_t>(data_.products.size())));
      o.insert("pagination", Value::null());
      return reply(Value::object(std::move(o)));
    }
    auto offset = offset_of(req.param("cursor"));
    if (!offset) return v3_error(400, "INVALID_ARGUMENT", "invalid cursor");
    Page p = page_of(all_of(data_.products), *offset, *data_.products_page_size);
    core::json::Object pagination;
    // has_next is derived from the cursor, so the two cannot disagree.
    pagination.insert("has_next", Value::boolean(!p.next.empty()));
    pagination.insert("next_cursor", text(p.next));
    o.insert("products", std::move(p.rows));
    o.insert("pagination", Value::object(std::move(pagination)));
    return reply(Value::object(std::move(o)));
  }
  if (path == "/api/v3/brokerage/key_permissions") return reply(data_.key_permissions);
  if (path == "/api/v3/brokerage/orders/historical/fills") {
    std::vector<const Value*> rows;
    // Filtering comes before paging, so a cursor counts rows of the filtered list. A client must
    // repeat the same start_sequence_timestamp on each page or the offset will point at other
    // rows.
    for (const auto& f : data_.fills) {
      if (at_or_after(f, "trade_time", req.param("start_sequence_timestamp"))) rows.push_back(&f);
    }
    auto offset = offset_of(req.param("cursor"));
    if (!offset) return v3_error(400, "INVALID_ARGUMENT", "invalid cursor");
    Page p = page_of(rows, *offset, size);
    core::json::Object o;
    // This reply has no has_next; an empty cursor is the sign that the list has ended.
    o.insert("cursor", text(p.next));
    o.insert("fills", std::move(p.rows));
    return reply(Value::object(std::move(o)));
  }
  if (path == "/api/v3/brokerage/orders/historical/batch") {
    const std::string* source = req.param("order_placement_source");
    std::vector<const Value*> rows;
    for (const auto& o : data_.orders) {
      // Without the parameter orders of all sources are listed. An order lacking the field reads
      // as "" and so fails to match a non-empty source.
      if (source != nullptr && field_text(o, "order_placement_source") != *source) continue;
      if (at_or_after(o, "created_time", req.param("start_date"))) rows.push_back(&o);
    }
    auto offset = offset_of(req.param("cursor"));
    if (!offset) return v3_error(400, "INVALID_ARGUMENT", "invalid cursor");
    Page p = page_of(rows, *offset, size);
    core::json::Object o;
    o.insert("cursor", text(p.next));
    o.insert("has_next", Value::boolean(!p.next.empty()));
    o.insert("orders", std::move(p.rows));
    o.insert("sequence", text("0"));
    return reply(Value::object(std::move(o)));
  }
  if (path == "/api/v3/brokerage/accounts") {
    auto offset = offset_of(req.param("cursor"));
    if (!offset) return v3_error(400, "INVALID_ARGUMENT", "invalid cursor");
    Page p = page_of(all_of(data_.accounts), *offset, size);
    core::json::Object o;
    o.insert("accounts", std::move(p.rows));
    o.insert("cursor", text(p.next));
    o.insert("has_next", Value::boolean(!p.next.empty()));
    // The size reported is the whole number of accounts, not the number on this page.
    o.insert("size", Value::integer(static_cast<std::int64_t>(data_.accounts.size())));
    return reply(Value::object(std::move(o)));
  }
  if (path == "/api/v3/brokerage/cfm/balance_summary") {
    if (!data_.balance_summary) return v3_error(404, "NOT_FOUND", "no futures account");
    return reply(*data_.balance_summary);
  }
  if (path == "/api/v3/brokerage/cfm/positions") {
    if (!data_.positions) return v3_error(404, "NOT_FOUND", "no futures account");
    return reply(*data_.positions);
  }
  if (path.starts_with("/api/v3/brokerage/portfolios/")) {
    const std::string id = path.substr(std::string_view("/api/v3/brokerage/portfolios/").size());
    // The id in the path must equal portfolio_uuid in the key permissions, so a test that changes
    // one of them has to change the other.
    if (!data_.portfolio || id != field_text(data_.key_permissions, "portfolio_uuid")) {
      return v3_error(404, "NOT_FOUND", "portfolio not found");
    }
    return reply(*data_.portfolio);
  }
  if (path == "/v2/accounts") {
    auto page = v2_page(data_.app_accounts, req.param("starting_after"), size, path, "");
    if (!page) return v2_error(400, "invalid_request", "starting_after not found");
    return reply(*page);
  }
  constexpr std::string_view kTx = "/v2/accounts/";
  if (path.starts_with(kTx) && path.ends_with("/transactions")) {
    // Cuts out what lies between prefix and suffix: "/v2/accounts/abc/transactions" gives "abc".
    const std::string account = path.substr(kTx.size(), path.size() - kTx.size() - std::string_view("/transactions").size());
    auto it = data_.app_transactions.find(account);
    if (it == data_.app_transactions.end()) return v2_error(404, "not_found", "account not found");
    // The suffix is carried into next_uri and also makes the pagination block report "asc". An
    // account with an empty list gets an empty page, while an unknown one gets the 404 above.
    auto page = v2_page(it->second, req.param("starting_after"), size, path, "&order=asc");
    if (!page) return v2_error(400, "invalid_request", "starting_after not found");
    return reply(*page);
  }
  return path.starts_with("/v2/") ? v2_error(404, "not_found", "Not found") : v3_error(404, "NOT_FOUND", "Not found");
}

}  // namespace kavro::connectors::coinbase::testing
