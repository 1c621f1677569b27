/*
 * Answers a client's request frames out of one account held as JSON. Each frame the WebSocket
 * server receives goes to answer(), which decodes it, offers it to the optional hook, checks the
 * account id and then builds a reply from the account's fields. Deals, orders and cash movements
 * take a faster path: the constructor indexes and prints them once, and page_of() joins the
 * printed texts into a payload. The account and these lists are only read after construction, so
 * the server's session threads share them without a lock.
 */
#include "kavro/connectors/providers/ctrader/testing/venue.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kavro/connectors/providers/ctrader/protocol.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::ctrader::testing {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;

std::string text_of(const Value& v, std::string_view key) { return json_field_text(v, key).value_or(""); }

std::int64_t i64_of(const Value& v, std::string_view key, std::int64_t fallback = 0) {
  return ctrader_field_i64(v, key).value_or(fallback);
}

Value object_of(std::vector<std::pair<std::string, Value>> members) {
  Object o;
  for (auto& [k, v] : members) o.insert(std::move(k), std::move(v));
  return Value::object(std::move(o));
}

// Copies the records, because the reply needs an Array of its own while the account stays intact
// for later requests.
Array array_of(const Value& account, std::string_view key) {
  auto span = json_field_array(account, key);
  return Array(span.begin(), span.end());
}

// Printed members, keys in byte order as a printed Object has them.
std::string object_text(std::vector<std::pair<std::string_view, std::string>> members) {
  // Only keys are escaped below; each value goes in as it stands and must already be valid JSON
  // text. The members payloadType=2134 and payload={} come out as
  // {"payload":{},"payloadType":2134}, since a prefix sorts before the longer key.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (const auto& [key, text] : members) {
    // A length above 1 means a member already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ',';
    core::json::write_string(out, key);
    out += ':';
    out += text;
  }
  out += '}';
  return out;
}

// The account never changes, so each paged list is indexed by time and its
// records printed once (scanning, sorting, copying and printing a whole year
// of deals per window cost more than the client being measured against it).
PagedList paged_list(const Value& account, std::string_view key,
                     const std::function<std::optional<std::int64_t>(const Value&)>& time_of) {
  PagedList out;
  const auto all = json_field_array(account, key);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A record without a time gets no index entry, so no window ever returns it. Its text is still
    // stored, which keeps positions in texts equal to positions in the account's list.
    if (auto t = time_of(all[i])) out.by_time.emplace_back(*t, i);
    out.texts.push_back(core::json::to_text(all[i]));
  }
  // Pairs compare by time and then by position, which is what keeps records of equal time in list
  // order.
  std::sort(out.by_time.begin(), out.by_time.end());
  return out;
}

std::optional<std::int64_t> deal_time(const Value& d) { return ctrader_field_i64(d, "executionTimestamp"); }
std::optional<std::int64_t> cash_time(const Value& d) { return ctrader_field_i64(d, "changeBalanceTimestamp"); }

// Prefers the last update time and falls back to the opening time inside tradeData. An order with
// neither has no time and is left out of the index.
std::optional<std::int64_t> order_time(const Value& o) {
  if (auto t = ctrader_field_i64(o, "utcLastUpdateTimestamp")) return t;
  if (const Value* td = o.find("tradeData")) return ctrader_field_i64(*td, "openTimestamp");
  return std::nullopt;
}

// The printed payload of the records whose time lies in [from, to),
// ascending (ties in list order), cut to a page.
std::string page_of(const Value& account, std::string_view key, const Value& request, const PagedList& list,
                    bool paged) {
  const std::int64_t from = i64_of(request, "fromTimestamp");
  const std::int64_t to = i64_of(request, "toTimestamp");
  // The floor of 1 keeps a zero or negative pageSize from producing pages that never carry a
  // record.
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(i64_of(account, "pageSize", 1000), 1));
  std::string rows = "[";
  std::size_t count = 0;
  bool more = false;
  // Position 0 is the lowest possible, so the search lands on the first record at or after from.
  // With entries (100,0), (200,1), (200,2), (300,3) and the window 200 to 300, it starts at
  // (200,1) and stops before (300,3), giving records 1 and 2.
  for (auto it = std::lower_bound(list.by_time.begin(), list.by_time.end(), std::pair{from, std::size_t{0}});
       it != list.by_time.end() && it->first < to; ++it) {
    // Tested before a row is added, so hasMore is true only when a further record really lies in
    // the window. With a page size of 2, two matches give false, and three give two rows and true.
    if (paged && count == size) {
      more = true;
      break;
    }
    if (count++ > 0) rows += ',';
    rows += list.texts[it->second];
  }
  rows += ']';
  std::vector<std::pair<std::string_view, std::string>> members;
  members.emplace_back(key, std::move(rows));
  if (paged) members.emplace_back("hasMore", more ? "true" : "false");
  return object_text(std::move(members));
}

}  // namespace

// A reply frame around an already printed payload.
std::string reply_frame_text(std::uint32_t type, std::string payload, std::string_view id) {
  // The payload is spliced in unescaped, so it must be complete JSON. The id is printed as a JSON
  // string to get its quotes and escapes, and is left out when empty.
  std::vector<std::pair<std::string_view, std::string>> m;
  m.emplace_back("payloadType", std::to_string(type));
  m.emplace_back("payload", std::move(payload));
  if (!id.empty()) m.emplace_back("clientMsgId", core::json::to_text(Value::string(std::string(id))));
  return object_text(std::move(m));
}

// Builds the frame as a Value tree and prints it whole; it suits payloads assembled per request,
// where reply_frame_text() takes text printed earlier.
std::string reply_frame(std::uint32_t type, Value payload, std::string_view id) {
  std::vector<std::pair<std::string, Value>> m;
  m.emplace_back("payloadType", Value::unsigned_integer(type));
  m.emplace_back("payload", std::move(payload));
  if (!id.empty()) m.emplace_back("clientMsgId", Value::string(std::string(id)));
  return core::json::to_text(object_of(std::move(m)));
}

// Echoes the request's message id, which is how a client ties the error to the request it sent. An
// empty description is omitted rather than sent as empty text.
std::string error_frame(const VenueRequest& request, std::string_view code, std::string_view description) {
  std::vector<std::pair<std::string, Value>> p{{"errorCode", Value::string(std::string(code))}};
  if (!description.empty()) p.emplace_back("description", Value::string(std::string(description)));
  return reply_frame(payload::kOaErrorRes, object_of(std::move(p)), request.client_msg_id);
}

CtraderVenue::CtraderVenue(Value account, VenueOptions options)
    : account_(std::move(account)), options_(std::move(options)) {
  // The lists must be filled before the server below exists, because its accept thread starts
  // inside its constructor and a request may arrive at once.
  deals_ = paged_list(account_, "deal", deal_time);
  orders_ = paged_list(account_, "order", order_time);
  cash_ = paged_list(account_, "depositWithdraw", cash_time);
  // The handler captures this, so the venue must stay at its address while the server runs. Being
  // the last member, server_ is destroyed first and joins its threads while the account and lists
  // are still alive.
  server_ = std::make_unique<WsServer>(options_.server, [this](const ReceivedFrame& f) { return answer(f); });
}

std::expected<std::unique_ptr<CtraderVenue>, std::string> CtraderVenue::from_file(const std::string& path,
                                                                                 VenueOptions options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = core::json::parse(ss.str());
  // A parse failure and a root that is not an object give the same message; the first test also
  // guards the dereference in the second.
  if (!v || !v->is_object()) return std::unexpected(path + ": not a JSON object");
  return std::make_unique<CtraderVenue>(std::move(*v), std::move(options));
}

// Decodes the recorded frames afresh on each call. Frames that do not decode are skipped, so the
// result can be shorter than the server's own list.
std::vector<VenueRequest> CtraderVenue::requests() const {
  std::vector<VenueRequest> out;
  for (const ReceivedFrame& f : server_->frames()) {
    auto frame = decode_ctrader_frame(f.text);
    if (!frame) continue;
    out.push_back({frame->payload_type.value_or(0), frame->payload, frame->client_msg_id.value_or(""), f.connection});
  }
  return out;
}

std::vector<ServerAction> CtraderVenue::answer(const ReceivedFrame& f) {
  auto frame = decode_ctrader_frame(f.text);
  // An empty action list sends nothing and leaves the connection open.
  if (!frame) return {};
  VenueRequest r{frame->payload_type.value_or(0), frame->payload, frame->client_msg_id.value_or(""), f.connection};
  // Heartbeats are dropped ahead of the hook, so it never sees them; requests() still reports them
  // because the server records frames first.
  if (r.payload_type == payload::kHeartbeat) return {};
  if (options_.before) {
    // An empty list from the hook still counts as an answer and means silence. Only nullopt passes
    // the request on to the account.
    if (auto acts = options_.before(r)) return *acts;
  }
  const Value& a = account_;
  const Value& p = r.payload;
  auto reply = [&](std::uint32_t type, Value body) {
    return std::vector<ServerAction>{ServerAction::send(reply_frame(type, std::move(body), r.client_msg_id))};
  };
  auto page = [&](std::uint32_t type, std::string payload_text) {
    return std::vector<ServerAction>{
        ServerAction::send(reply_frame_text(type, std::move(payload_text), r.client_msg_id))};
  };
  auto error = [&](std::string_view code, std::string_view desc = {}) {
    return std::vector<ServerAction>{ServerAction::send(error_frame(r, code, desc))};
  };
  // The fallbacks here and in the loop differ (-1 and -2), so a request without an id cannot match
  // an account entry without one.
  const std::int64_t account_id = i64_of(p, "ctidTraderAccountId", -1);
  const bool known_account = [&] {
    for (const Value& e : json_field_array(a, "ctidTraderAccount"))
      if (i64_of(e, "ctidTraderAccountId", -2) == account_id) return true;
    return false;
  }();
  // These two requests are served before the account check because they come before the client has
  // chosen an account.
  switch (r.payload_type) {
    case payload::kApplicationAuth:
      if (text_of(p, "clientId") != text_of(a, "clientId") || text_of(p, "clientSecret") != text_of(a, "clientSecret"))
        return error("CH_CLIENT_AUTH_FAILURE", "client not found");
      return reply(2101, Value::object());
    case payload::kAccountsByToken: {
      if (text_of(p, "accessToken") != text_of(a, "accessToken")) return error("CH_ACCESS_TOKEN_INVALID");
      std::vector<std::pair<std::string, Value>> m{
          {"accessToken", Value::string(text_of(p, "accessToken"))},
          {"ctidTraderAccount", Value::array(array_of(a, "ctidTraderAccount"))}};
      if (const Value* scope = a.find("permissionScope")) m.emplace_back("permissionScope", *scope);
      return reply(2150, object_of(std::move(m)));
    }
    default: break;
  }
  // From here on a request must name a linked account; an unserved payload type with an unknown id
  // therefore gets this error and not the unsupported one.
  if (!known_account) return error("CH_CTID_TRADER_ACCOUNT_NOT_FOUND");
  switch (r.payload_type) {
    case payload::kAccountAuth:
      if (text_of(p, "accessToken") != text_of(a, "accessToken")) return error("CH_ACCESS_TOKEN_INVALID");
      return reply(2103, object_of({{"ctidTraderAccountId", Value::integer(account_id)}}));
    case payload::kTrader: {
      const Value* t = a.find("trader");
      return reply(2122, object_of({{"ctidTraderAccountId", Value::integer(account_id)},
                                    {"trader", t != nullptr ? *t : Value::object()}}));
    }
    case payload::kAssetList: return reply(2113, object_of({{"asset", Value::array(array_of(a, "asset"))}}));
    case payload::kSymbolsList: {
      std::vector<std::pair<std::string, Value>> m{{"symbol", Value::array(array_of(a, "symbol"))}};
      // Archived symbols go under their own key, and only when the request asks for them.
      if (json_field_bool(p, "includeArchivedSymbols").value_or(false))
        m.emplace_back("archivedSymbol", Value::array(array_of(a, "archivedSymbol")));
      return reply(2115, object_of(std::move(m)));
    }
    case payload::kSymbolsById: {
      Array out;
      // The reply follows the order of the requested ids. An id that matches nothing adds no
      // record and raises no error, and an id asked for twice is returned twice.
      for (const Value& id : json_field_array(p, "symbolId")) {
        const auto* n = id.as_number();
        if (n == nullptr) continue;
        for (const Value& d : json_field_array(a, "details"))
          if (text_of(d, "symbolId") == n->lexeme()) out.push_back(d);
      }
      return reply(2117, object_of({{"symbol", Value::array(std::move(out))}}));
    }
    case payload::kDealList:
      return page(2134, page_of(a, "deal", p, deals_, true));
    case payload::kOrderList: return page(2176, page_of(a, "order", p, orders_, true));
    // Cash movements are not paged: every record in the window is returned and the reply has no
    // hasMore member.
    case payload::kCashFlowHistory: return page(2144, page_of(a, "depositWithdraw", p, cash_, false));
    case payload::kReconcile: return reply(2125, object_of({{"position", Value::array(array_of(a, "position"))}}));
    case payload::kUnrealizedPnl:
      return reply(2188, object_of({{"moneyDigits", Value::integer(i64_of(a, "pnlMoneyDigits", 2))},
                                    {"positionUnrealizedPnL", Value::array(array_of(a, "positionUnrealizedPnL"))}}));
    case payload::kTrendbars: {
      const std::string symbol = text_of(p, "symbolId");
      const std::int64_t from = i64_of(p, "fromTimestamp");
      const std::int64_t to = i64_of(p, "toTimestamp");
      Array bars;
      // Bars are stored in an object keyed by symbol id, unlike the flat arrays of the other
      // lists.
      if (const Value* all = a.find("trendbar")) {
        for (const Value& b : json_field_array(*all, symbol)) {
          // Bars carry minutes while the window is in milliseconds: minute 1000 becomes 60000000.
          // The start is included and the end excluded, so adjoining windows do not repeat a bar.
          const std::int64_t t = i64_of(b, "utcTimestampInMinutes") * 60000;
          if (t >= from && t < to) bars.push_back(b);
        }
      }
      // The period is echoed from the request; the bars are picked by symbol and time alone.
      return reply(2138, object_of({{"trendbar", Value::array(std::move(bars))},
                                    {"period", Value::integer(i64_of(p, "period"))}}));
    }
    default: return error("UNSUPPORTED_MESSAGE", "payload type not served by the stand-in");
  }
}

}  // namespace kavro::connectors::ctrader::testing
