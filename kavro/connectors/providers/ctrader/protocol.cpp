/*
 * Builds the JSON requests of the cTrader Open API, splits incoming frames, and maps their
 * payloads to Kavro's own records. Going out, a builder fills a CtraderRequest and
 * encode_ctrader_request checks its type against an allow-list before making text. Coming in,
 * decode_ctrader_frame yields a payload that the parse functions read through shared field
 * readers. Deals, orders and positions need a CtraderContext already filled with symbols and their
 * details: without a lot size no quantity can be computed, and the record is dropped with a
 * message. Credential reading and the choice of account close the file.
 */
#include "kavro/connectors/providers/ctrader/protocol.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::ctrader {

namespace {

using core::json::Object;

Value int_value(std::int64_t v) { return Value::integer(v); }

// Takes the members by value so that keys and values can be moved into the object. The message id
// is not part of the request; encode_ctrader_request adds it to the frame.
CtraderRequest make(std::uint32_t type, std::vector<std::pair<std::string, Value>> members) {
  CtraderRequest r;
  r.payload_type = type;
  Object o;
  for (auto& [k, v] : members) o.insert(std::move(k), std::move(v));
  r.payload = Value::object(std::move(o));
  return r;
}

CtraderRequest account_only(std::uint32_t type, std::int64_t account) {
  return make(type, {{"ctidTraderAccountId", int_value(account)}});
}

// The bounds are sent as given: their order and the width of the range are not checked here, so
// the caller must pass a range the server accepts.
CtraderRequest ranged(std::uint32_t type, std::int64_t account, std::int64_t from, std::int64_t to) {
  return make(type, {{"ctidTraderAccountId", int_value(account)},
                     {"fromTimestamp", int_value(from)},
                     {"toTimestamp", int_value(to)}});
}

// A type missing from this list cannot be encoded, so a new builder also needs its constant here.
// The size must follow the entries: with 14 slots and 13 constants the last slot would be zero,
// and type 0 would be allowed.
constexpr std::array<std::uint32_t, 14> kAllowed = {
    payload::kHeartbeat,   payload::kApplicationAuth,  payload::kAccountAuth, payload::kAssetList,
    payload::kSymbolsList, payload::kSymbolsById,      payload::kTrader,      payload::kReconcile,
    payload::kDealList,    payload::kTrendbars,        payload::kCashFlowHistory, payload::kAccountsByToken,
    payload::kOrderList,   payload::kUnrealizedPnl};

// Reads an unsigned decimal with at most one leading '+': "+5" gives 5, while "", "+", "++5", "-1"
// and "5.0" give none.
std::optional<std::uint64_t> parse_u64_plus(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The digits were checked above, so what fails here is a number too large for 64 bits.
  if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
  return v;
}

struct CodeName {
  std::int64_t code;
  std::string_view name;
};
// Maps numeric error codes to the names that ctrader_error_to_connector_error compares with. A
// code without a row keeps its digits as its name and ends up as a generic provider error.
constexpr CodeName kErrorCodes[] = {
    {1, "OA_AUTH_TOKEN_EXPIRED"},
    {2, "ACCOUNT_NOT_AUTHORIZED"},
    {11, "BLOCKED_PAYLOAD_TYPE"},
    {12, "RET_NO_SUCH_LOGIN"},
    {14, "ALREADY_LOGGED_IN"},
    {35, "INCORRECT_BOUNDARIES"},
    {64, "RET_ACCOUNT_DISABLED"},
    {67, "CONNECTIONS_LIMIT_EXCEEDED"},
    {101, "CH_CLIENT_AUTH_FAILURE"},
    {102, "CH_CLIENT_NOT_AUTHENTICATED"},
    {103, "CH_CLIENT_ALREADY_AUTHENTICATED"},
    {104, "CH_ACCESS_TOKEN_INVALID"},
    {105, "CH_SERVER_NOT_REACHABLE"},
    {106, "CH_CTID_TRADER_ACCOUNT_NOT_FOUND"},
    {107, "CH_OA_CLIENT_NOT_FOUND"},
    {108, "REQUEST_FREQUENCY_EXCEEDED"},
    {109, "SERVER_IS_UNDER_MAINTENANCE"},
    {110, "CHANNEL_IS_BLOCKED"},
    {114, "SYMBOL_NOT_FOUND"},
    {115, "UNKNOWN_SYMBOL"},
    {133, "TRADING_NOT_ALLOWED"},
};

std::string trim_ascii_ws(std::string_view s) {
  // A fixed set of six characters, independent of the locale. Text made of blanks alone comes out
  // empty, which the error mapping relies on to choose its default message.
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Reconcile, unrealized P&L and the lists do not count as history, although they are reads too. A
// new request over a time range has to be added here by hand.
bool CtraderRequest::is_history() const {
  return payload_type == payload::kDealList || payload_type == payload::kOrderList ||
         payload_type == payload::kCashFlowHistory || payload_type == payload::kTrendbars;
}

CtraderRequest heartbeat_request() { return make(payload::kHeartbeat, {}); }
CtraderRequest application_auth_request(std::string_view client_id, std::string_view client_secret) {
  return make(payload::kApplicationAuth, {{"clientId", Value::string(std::string(client_id))},
                                          {"clientSecret", Value::string(std::string(client_secret))}});
}
CtraderRequest account_auth_request(std::int64_t account, std::string_view access_token) {
  return make(payload::kAccountAuth, {{"ctidTraderAccountId", int_value(account)},
                                      {"accessToken", Value::string(std::string(access_token))}});
}
CtraderRequest asset_list_request(std::int64_t account) { return account_only(payload::kAssetList, account); }
// Archived symbols come back in an array of their own with other member names; parse_symbol_list
// reads both.
CtraderRequest symbols_list_request(std::int64_t account, bool include_archived) {
  return make(payload::kSymbolsList,
              {{"ctidTraderAccountId", int_value(account)}, {"includeArchivedSymbols", Value::boolean(include_archived)}});
}
// Ids are sent in the order given, duplicates included, and an empty vector gives an empty array.
CtraderRequest symbols_by_id_request(std::int64_t account, const std::vector<std::int64_t>& ids) {
  core::json::Array a;
  a.reserve(ids.size());
  for (auto id : ids) a.push_back(int_value(id));
  return make(payload::kSymbolsById, {{"ctidTraderAccountId", int_value(account)}, {"symbolId", Value::array(std::move(a))}});
}
CtraderRequest trader_request(std::int64_t account) { return account_only(payload::kTrader, account); }
CtraderRequest reconcile_request(std::int64_t account) { return account_only(payload::kReconcile, account); }
CtraderRequest deal_list_request(std::int64_t account, std::int64_t from, std::int64_t to) {
  return ranged(payload::kDealList, account, from, to);
}
CtraderRequest order_list_request(std::int64_t account, std::int64_t from, std::int64_t to) {
  return ranged(payload::kOrderList, account, from, to);
}
CtraderRequest cash_flow_request(std::int64_t account, std::int64_t from, std::int64_t to) {
  return ranged(payload::kCashFlowHistory, account, from, to);
}
// The period is sent as a bare number and is not checked against a list of known periods.
CtraderRequest trendbars_request(std::int64_t account, std::int64_t symbol, std::uint32_t period, std::int64_t from,
                                 std::int64_t to) {
  return make(payload::kTrendbars, {{"ctidTraderAccountId", int_value(account)},
                                    {"symbolId", int_value(symbol)},
                                    {"period", Value::unsigned_integer(period)},
                                    {"fromTimestamp", int_value(from)},
                                    {"toTimestamp", int_value(to)}});
}
// Needs no account id, because its reply is what tells which accounts the token covers; see
// parse_token_accounts.
CtraderRequest accounts_by_token_request(std::string_view access_token) {
  return make(payload::kAccountsByToken, {{"accessToken", Value::string(std::string(access_token))}});
}
CtraderRequest unrealized_pnl_request(std::int64_t account) { return account_only(payload::kUnrealizedPnl, account); }

// Refuses by default: a type passes when it is listed and for no other reason. The refusal is a
// local PolicyViolation, raised before any text exists to send.
std::expected<void, ConnectorError> check_read_only_payload_type(std::uint32_t type) {
  if (std::find(kAllowed.begin(), kAllowed.end(), type) != kAllowed.end()) return {};
  return std::unexpected(ConnectorError::network(
      {net::NetError::Kind::PolicyViolation,
       fmt::format("cTrader payloadType {} non è nella allow-list di sola lettura", type), 0, {}}));
}

std::expected<std::string, ConnectorError> encode_ctrader_request(const CtraderRequest& request,
                                                                  std::optional<std::string_view> client_msg_id) {
  // This check comes first so that a request filled by hand, without one of the builders, meets
  // the same allow-list.
  if (auto ok = check_read_only_payload_type(request.payload_type); !ok) return std::unexpected(ok.error());
  Object frame;
  frame.insert("payloadType", Value::unsigned_integer(request.payload_type));
  // A payload that is not an object is replaced by an empty one, so the frame has an object under
  // "payload" in either case.
  frame.insert("payload", request.payload.is_object() ? request.payload : Value::object());
  if (client_msg_id) frame.insert("clientMsgId", Value::string(std::string(*client_msg_id)));
  return core::json::to_text(Value::object(std::move(frame)));
}

// Text that is not JSON is the one failure here. A missing or unreadable member leaves its field
// at the default, so the caller must check payload_type before using the payload.
std::expected<CtraderFrame, ConnectorError> decode_ctrader_frame(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(ConnectorError::unexpected_response("messaggio cTrader non JSON: " + parsed.error().display()));
  CtraderFrame f;
  if (auto t = json_field_text(*parsed, "payloadType")) {
    // The upper bound is the largest 32-bit value. Without it the cast would wrap, and 4294967297
    // would be taken for type 1.
    if (auto v = parse_u64_plus(*t); v && *v <= 4294967295ULL) f.payload_type = static_cast<std::uint32_t>(*v);
  }
  if (const Value* id = parsed->find("clientMsgId")) {
    // A string id is taken unchanged, even when empty. An id sent as a number is kept as text, so
    // 7 becomes "7" and can be matched with a string id.
    if (const std::string* s = id->as_string()) f.client_msg_id = *s;
    else if (auto t = json_field_text(*parsed, "clientMsgId")) f.client_msg_id = *t;
  }
  if (Object* o = parsed->as_object()) {
    // The payload is moved out of the parsed tree, which is dropped on return, so a long list of
    // deals is not copied.
    if (Value* p = o->find("payload")) f.payload = std::move(*p);
  }
  return f;
}

// Returns none when there is no errorCode, which lets a caller try any payload and treat none as
// "not an error reply".
std::optional<CtraderErrorReply> parse_ctrader_error_reply(const Value& payload) {
  auto code = json_field_text(payload, "errorCode");
  if (!code) return std::nullopt;
  CtraderErrorReply r;
  r.code = *code;
  // The code may come as a number or as a name. 108 becomes REQUEST_FREQUENCY_EXCEEDED, 999 stays
  // "999", and a name is not a number and so stays as sent.
  if (auto n = parse_i64_text(*code)) {
    for (const auto& row : kErrorCodes)
      if (row.code == *n) r.code = std::string(row.name);
  }
  r.description = json_field_text(payload, "description").value_or("");
  // A negative or malformed retryAfter leaves the field unset and does not spoil the rest of the
  // reply.
  if (auto t = json_field_text(payload, "retryAfter")) r.retry_after = parse_u64_plus(*t);
  if (auto t = json_field_text(payload, "maintenanceEndTimestamp")) {
    if (auto v = parse_i64_text(*t)) {
      // The server sends seconds; a value below 10^11 cannot be milliseconds of
      // any date this program meets, so it is read as seconds.
      r.maintenance_end_ms = (*v < 100'000'000'000LL && *v > -100'000'000'000LL) ? *v * 1000 : *v;
    }
  }
  return r;
}

// Groups codes by what the user or the caller has to do next. Names are compared exactly, so a
// numeric code must first have gone through parse_ctrader_error_reply.
ConnectorError ctrader_error_to_connector_error(const CtraderErrorReply& reply) {
  const std::string& c = reply.code;
  const std::string desc = trim_ascii_ws(reply.description);
  if (c == "RET_NO_SUCH_LOGIN" || c == "ACCOUNT_NOT_AUTHORIZED" || c == "CH_CTID_TRADER_ACCOUNT_NOT_FOUND")
    return ConnectorError::invalid_credentials(
        "il conto cTrader non è autorizzato per questo token: riautorizza Kavro selezionando il conto");
  if (c == "CH_CLIENT_AUTH_FAILURE" || c == "CH_OA_CLIENT_NOT_FOUND" || c == "CH_CLIENT_NOT_AUTHENTICATED")
    return ConnectorError::invalid_credentials(
        "Client ID o Client Secret dell'applicazione Open API non validi (o applicazione non ancora approvata)");
  if (c == "OA_AUTH_TOKEN_EXPIRED")
    return ConnectorError::invalid_credentials(
        "token di accesso cTrader scaduto: aggiorna il token (refresh) o autorizza di nuovo Kavro");
  if (c == "CH_ACCESS_TOKEN_INVALID")
    return ConnectorError::invalid_credentials(
        "token di accesso cTrader non valido o revocato: autorizza di nuovo Kavro con l'ambito 'accounts'");
  // These three are reported as rate limits and not as refusals. The code stays in the message
  // because the description may be empty.
  if (c == "BLOCKED_PAYLOAD_TYPE" || c == "REQUEST_FREQUENCY_EXCEEDED" || c == "CONNECTIONS_LIMIT_EXCEEDED")
    return ConnectorError::rate_limited("cTrader: " + c + " " + desc);
  if (c == "SERVER_IS_UNDER_MAINTENANCE") {
    if (reply.maintenance_end_ms) {
      // Keeps the first 16 characters of the formatted date and time. The value is in milliseconds
      // by now, as parse_ctrader_error_reply has converted seconds.
      const std::string when = core::format_date_time(core::utc_ms_to_naive(*reply.maintenance_end_ms)).substr(0, 16);
      return ConnectorError::provider(c, "server cTrader in manutenzione fino a " + when + " UTC");
    }
    return ConnectorError::provider(c, "server cTrader in manutenzione");
  }
  // The provider error keeps the code in every case, so an empty description loses no information
  // about which error it was.
  return ConnectorError::provider(c, desc.empty() ? std::string("errore cTrader Open API") : desc);
}

// ---- field readers

namespace {

// json_field_text of one member without the copy (read for every field of
// every record); null or absent `v`: none.
std::optional<std::string_view> text_at(const Value* v) {
  // The view points into the value's own text, so the value must outlive it and stay unchanged.
  // This is why the record parsers move their input away last.
  if (v == nullptr) return std::nullopt;
  if (const auto* s = v->as_string()) {
    // An empty string counts as absent, so an id or enum sent as "" reads the same as one that was
    // left out.
    if (s->empty()) return std::nullopt;
    return std::string_view(*s);
  }
  if (const auto* b = v->as_bool()) return *b ? std::string_view("true") : std::string_view("false");
  // The number's text as it was sent is used and no double is involved, so a 64-bit id keeps all
  // its digits.
  if (const auto* n = v->as_number()) return n->lexeme();
  return std::nullopt;
}

// Accepts 42 and "42" alike, since both reach parse_i64_text as the same text.
std::optional<std::int64_t> i64_at(const Value* v) {
  auto t = text_at(v);
  if (!t) return std::nullopt;
  return parse_i64_text(*t);
}

// Reads an enum sent as a number or as a name, the name in either case. A number is returned even
// when the table has no row for it, so callers must test the value: a tradeSide of 9 comes back as
// 9.
std::optional<std::int64_t> enum_at(const Value* v, std::span<const EnumRow> table) {
  auto t = text_at(v);
  if (!t) return std::nullopt;
  if (auto n = parse_i64_text(*t)) return n;
  for (const auto& row : table)
    if (ascii_iequal(row.name, *t)) return row.value;
  return std::nullopt;
}

// Unlike text_at it refuses booleans, and it hands the number's text to Decimal, so a price does
// not pass through a double. Normalizing drops trailing zeros: 1.2300 becomes 1.23.
std::optional<Decimal> decimal_at(const Value* v) {
  if (v == nullptr) return std::nullopt;
  std::string_view text;
  if (const auto* n = v->as_number()) text = n->lexeme();
  else if (const auto* s = v->as_string()) text = *s;
  else return std::nullopt;
  auto d = Decimal::parse(text);
  if (!d) return std::nullopt;
  return d->normalize();
}

// Why a member could not be read: "{name} mancante" when it is absent or
// null, "{name} non valido" when it holds a value of another kind.
std::string unread(const Value* v, std::string_view name) {
  return fmt::format("{} {}", name, (v == nullptr || v->is_null()) ? "mancante" : "non valido");
}
std::string unread_in(const Value& object, std::string_view name) { return unread(object.find(name), name); }

// Money arrives as an integer with a separate digit count: 123456 with 2 digits is 1234.56, and
// 150000 is 1500. The count is capped at the largest scale Decimal takes.
std::optional<Decimal> money_at(const Value* v, std::uint32_t digits) {
  auto n = i64_at(v);
  if (!n) return std::nullopt;
  return Decimal::from_scaled(*n, std::min<std::uint32_t>(digits, Decimal::kMaxScale)).normalize();
}

// The members named by `keys` (in ascending byte order, as an object keeps
// its members), found in one walk instead of a search each; absent: null.
template <std::size_t N>
std::array<const Value*, N> members_of(const Value& object, const std::array<std::string_view, N>& keys) {
  // The slots start as null, and a value that is not an object returns them so. The readers take a
  // null pointer as an absent member.
  std::array<const Value*, N> out{};
  const core::json::Object* o = object.as_object();
  if (o == nullptr) return out;
  // Walks the members and the keys side by side, as in a merge, and neither position goes back. A
  // key out of order would be passed over and reported as absent even though it is there.
  auto m = o->begin();
  std::size_t k = 0;
  while (m != o->end() && k < N) {
    const int c = std::string_view(m->key).compare(keys[k]);
    if (c < 0) {
      ++m;
    } else if (c > 0) {
      // The current member sorts after this key, so no later member can match it; its slot stays
      // null.
      ++k;
    } else {
      out[k++] = &m->value;
      ++m;
    }
  }
  return out;
}

}  // namespace

// The exported readers look a member up by name and then follow the same rules as the ones above.
// Deals use members_of instead, because they read many members per record.
std::optional<std::int64_t> ctrader_field_i64(const Value& object, std::string_view key) {
  return i64_at(object.find(key));
}

std::optional<std::int64_t> ctrader_field_enum(const Value& object, std::string_view key,
                                               std::span<const EnumRow> table) {
  return enum_at(object.find(key), table);
}

std::optional<Decimal> ctrader_field_decimal(const Value& object, std::string_view key) {
  return decimal_at(object.find(key));
}

std::optional<Decimal> ctrader_money_field(const Value& object, std::string_view key, std::uint32_t digits) {
  return money_at(object.find(key), digits);
}

namespace {

constexpr EnumRow kScope[] = {{0, "SCOPE_VIEW"}, {1, "SCOPE_TRADE"}};
// The tables give numbers to statuses sent by name. Statuses outside 2 and 3 are listed as well,
// but parse_ctrader_deal skips them.
constexpr EnumRow kDealStatus[] = {{2, "FILLED"}, {3, "PARTIALLY_FILLED"}, {4, "REJECTED"},
                                   {5, "INTERNALLY_REJECTED"}, {6, "ERROR"}, {7, "MISSED"}};
constexpr EnumRow kTradeSide[] = {{1, "BUY"}, {2, "SELL"}};
constexpr EnumRow kOrderType[] = {{1, "MARKET"}, {2, "LIMIT"}, {3, "STOP"}, {4, "STOP_LOSS_TAKE_PROFIT"},
                                  {5, "MARKET_RANGE"}, {6, "STOP_LIMIT"}};
constexpr EnumRow kOrderStatus[] = {{1, "ORDER_STATUS_ACCEPTED"}, {2, "ORDER_STATUS_FILLED"},
                                    {3, "ORDER_STATUS_REJECTED"}, {4, "ORDER_STATUS_EXPIRED"},
                                    {5, "ORDER_STATUS_CANCELLED"}};
constexpr EnumRow kAccountType[] = {{0, "HEDGED"}, {1, "NETTED"}, {2, "SPREAD_BETTING"}};
constexpr EnumRow kAccessRights[] = {{0, "FULL_ACCESS"}, {1, "CLOSE_ONLY"}, {2, "NO_TRADING"}, {3, "NO_LOGIN"}};
// These names do more than label a row: parse_cash_movement takes the direction of the money from
// the prefix, and cash_operation_kind picks the ledger kind from the words. Changing a name can
// change both. Numbers 2 and 23 to 26 have no row.
constexpr EnumRow kOperationType[] = {
    {0, "BALANCE_DEPOSIT"},
    {1, "BALANCE_WITHDRAW"},
    {3, "BALANCE_DEPOSIT_STRATEGY_COMMISSION_INNER"},
    {4, "BALANCE_WITHDRAW_STRATEGY_COMMISSION_INNER"},
    {5, "BALANCE_DEPOSIT_IB_COMMISSIONS"},
    {6, "BALANCE_WITHDRAW_IB_SHARED_PERCENTAGE"},
    {7, "BALANCE_DEPOSIT_IB_SHARED_PERCENTAGE_FROM_SUB_IB"},
    {8, "BALANCE_DEPOSIT_IB_SHARED_PERCENTAGE_FROM_BROKER"},
    {9, "BALANCE_DEPOSIT_REBATE"},
    {10, "BALANCE_WITHDRAW_REBATE"},
    {11, "BALANCE_DEPOSIT_STRATEGY_COMMISSION_OUTER"},
    {12, "BALANCE_WITHDRAW_STRATEGY_COMMISSION_OUTER"},
    {13, "BALANCE_WITHDRAW_BONUS_COMPENSATION"},
    {14, "BALANCE_WITHDRAW_IB_SHARED_PERCENTAGE_TO_BROKER"},
    {15, "BALANCE_DEPOSIT_DIVIDENDS"},
    {16, "BALANCE_WITHDRAW_DIVIDENDS"},
    {17, "BALANCE_WITHDRAW_GSL_CHARGE"},
    {18, "BALANCE_WITHDRAW_ROLLOVER"},
    {19, "BALANCE_DEPOSIT_NONWITHDRAWABLE_BONUS"},
    {20, "BALANCE_WITHDRAW_NONWITHDRAWABLE_BONUS"},
    {21, "BALANCE_DEPOSIT_SWAP"},
    {22, "BALANCE_WITHDRAW_SWAP"},
    {27, "BALANCE_DEPOSIT_MANAGEMENT_FEE"},
    {28, "BALANCE_WITHDRAW_MANAGEMENT_FEE"},
    {29, "BALANCE_DEPOSIT_PERFORMANCE_FEE"},
    {30, "BALANCE_WITHDRAW_FOR_SUBACCOUNT"},
    {31, "BALANCE_DEPOSIT_TO_SUBACCOUNT"},
    {32, "BALANCE_WITHDRAW_FROM_SUBACCOUNT"},
    {33, "BALANCE_DEPOSIT_FROM_SUBACCOUNT"},
    {34, "BALANCE_WITHDRAW_COPY_FEE"},
    {35, "BALANCE_WITHDRAW_INACTIVITY_FEE"},
    {36, "BALANCE_DEPOSIT_TRANSFER"},
    {37, "BALANCE_WITHDRAW_TRANSFER"},
    {38, "BALANCE_DEPOSIT_CONVERTED_BONUS"},
    {39, "BALANCE_DEPOSIT_NEGATIVE_BALANCE_PROTECTION"},
};

// Membership decides between Forex and CFD. A pair with one currency outside this list is treated
// as a CFD, so adding a code changes the market under which its symbols are keyed.
constexpr std::string_view kFiat[] = {"USD", "EUR", "GBP", "JPY", "CHF", "AUD", "NZD", "CAD", "SEK", "NOK", "DKK",
                                      "PLN", "HUF", "CZK", "TRY", "ZAR", "MXN", "SGD", "HKD", "CNH", "ILS"};

bool is_fiat(std::string_view s) {
  // The comparison is case sensitive: "USD" matches and "usd" does not.
  return s.size() == 3 && std::find(std::begin(kFiat), std::end(kFiat), s) != std::end(kFiat);
}

std::optional<std::string> text_opt(const Value& o, std::string_view key) { return json_field_text(o, key); }

// Goes through an integer, so an id sent as 7 or as "7" ends up as the same text and links between
// records match.
std::optional<std::string> id_text(const Value& o, std::string_view key) {
  if (auto v = ctrader_field_i64(o, key)) return std::to_string(*v);
  return std::nullopt;
}

// The scale sent with the record takes precedence over the fallback, because the same integer
// means another amount at another scale: 5000 is 50 with 2 digits and 0.5 with 4.
std::uint32_t digits_of(const Value& o, std::uint32_t fallback) {
  if (auto d = ctrader_field_i64(o, "moneyDigits")) return static_cast<std::uint32_t>(*d);
  return fallback;
}

// An unknown account currency is stored as none and not as an empty name.
std::optional<std::string> currency_opt(const CtraderContext& ctx) {
  if (ctx.currency.empty()) return std::nullopt;
  return ctx.currency;
}

// The pointer refers to a string inside the context's map, and is null both for a missing id and
// for an id the map does not know.
const std::string* asset_name(const CtraderContext& ctx, std::optional<std::int64_t> id) {
  if (!id) return nullptr;
  auto a = ctx.asset_names.find(*id);
  return a == ctx.asset_names.end() ? nullptr : &a->second;
}

// Forex when both assets are fiat currencies, otherwise a CFD.
core::MarketType market_of(const CtraderContext& ctx, const CtraderSymbol& s) {
  // Archived symbols have no asset ids, so both names are null and the symbol counts as a CFD,
  // even if it is a currency pair.
  const std::string* base = asset_name(ctx, s.base_asset_id);
  const std::string* quote = asset_name(ctx, s.quote_asset_id);
  return base != nullptr && quote != nullptr && is_fiat(*base) && is_fiat(*quote) ? core::MarketType::Forex
                                                                                  : core::MarketType::Cfd;
}

// Read for every record: the symbol's market without building its instrument.
db::InstrumentKey key_of(const CtraderContext& ctx, std::int64_t symbol) {
  // An unknown symbol gives a key without a name and with the CFD market. The record parsers avoid
  // this by looking the symbol up before they call.
  auto it = ctx.symbols.find(symbol);
  db::InstrumentKey k;
  k.market = core::MarketType::Cfd;
  if (it != ctx.symbols.end()) {
    k.symbol = it->second.name;
    k.market = market_of(ctx, it->second);
  }
  return k;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

const std::string kReauthHint =
    "Apri cTrader ID → scheda Open API, revoca l'accesso concesso a questa applicazione e autorizza di nuovo "
    "Kavro: Kavro richiede solo l'ambito 'accounts' (sola visualizzazione).";

}  // namespace

// ---- context

std::optional<Decimal> CtraderContext::quantity(std::int64_t symbol, std::int64_t volume) const {
  // Converts a raw volume to lots. None means that the lot size is not known; callers then drop
  // the record instead of storing a raw volume as a quantity.
  auto it = details.find(symbol);
  if (it == details.end() || !it->second.lot_size) return std::nullopt;
  // Lot sizes are powers of ten (100 × the volume unit): the exact quotient
  // is the volume with its point moved, without a division per record.
  if (const std::int64_t lot = *it->second.lot_size; lot > 0) {
    // For a lot of 10000000 the loop strips seven zeros and leaves 1, so a volume of 1000000
    // becomes 0.1 lots. The lot > 0 test is needed for the loop to end, as 0 % 10 is 0 for ever.
    std::int64_t rest = lot;
    std::uint32_t zeros = 0;
    while (rest % 10 == 0) {
      rest /= 10;
      ++zeros;
    }
    // What is left is 1 just when the lot is a power of ten. A lot of 2500 leaves 25 and takes the
    // division below.
    if (rest == 1 && zeros <= Decimal::kMaxScale) return Decimal::from_scaled(volume, zeros).normalize();
  }
  // The checked division turns a zero divisor or an overflow into none.
  auto q = Decimal::from_i64(volume).checked_div(Decimal::from_i64(*it->second.lot_size));
  if (!q) return std::nullopt;
  return q->normalize();
}

// Rounds to the symbol's own digits, halves away from zero: 1.23455 with 4 digits becomes 1.2346.
// When the digits are not known the price is returned untouched, since any rounding would be a
// guess.
Decimal CtraderContext::price_to_digits(std::int64_t symbol, Decimal price) const {
  auto it = details.find(symbol);
  if (it == details.end() || !it->second.digits) return price;
  return price.round_dp(*it->second.digits, core::RoundingMode::HalfAwayFromZero).normalize();
}

// Builds the full description of a symbol. Without symbol details it still returns an instrument,
// just without contract size, quantity step and price decimals; none means that the symbol itself
// is not in the context.
std::optional<core::Instrument> CtraderContext::instrument(std::int64_t symbol) const {
  auto it = symbols.find(symbol);
  if (it == symbols.end()) return std::nullopt;
  const CtraderSymbol& s = it->second;
  auto name_of = [&](std::optional<std::int64_t> id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    auto a = asset_names.find(*id);
    if (a == asset_names.end()) return std::nullopt;
    return a->second;
  };
  auto base = name_of(s.base_asset_id);
  auto quote = name_of(s.quote_asset_id);
  const core::MarketType market = market_of(*this, s);
  core::AssetClass cls = core::AssetClass::Other;
  // Forex is tested first, and the metal codes are compared with the base asset alone. XAU against
  // USD is a CFD by market, because XAU is not in kFiat, and Metals by class.
  if (market == core::MarketType::Forex) {
    cls = core::AssetClass::Forex;
  } else if (base && (*base == "XAU" || *base == "XAG" || *base == "XPT" || *base == "XPD")) {
    cls = core::AssetClass::Metals;
  }
  core::Instrument inst = core::Instrument::make(s.name, market, cls);
  inst.base = base;
  inst.quote = quote;
  inst.settle = currency.empty() ? std::nullopt : std::optional<std::string>(currency);
  inst.description = s.description;
  if (auto d = details.find(symbol); d != details.end()) {
    if (d->second.lot_size) {
      const Decimal lot = Decimal::from_i64(*d->second.lot_size);
      // Lot sizes are in hundredths of a unit, so 10000000 gives a contract size of 100000.
      if (auto cs = lot.checked_div(Decimal::from_i64(100))) inst.contract_size = cs->normalize();
      if (d->second.step_volume) {
        // The step is expressed in lots, like the quantities: a step of 100000 with a lot of
        // 10000000 is 0.01. It needs the lot size and is therefore set inside this branch.
        if (auto st = Decimal::from_i64(*d->second.step_volume).checked_div(lot)) inst.qty_step = st->normalize();
      }
    }
    if (d->second.digits) {
      inst.price_decimals = *d->second.digits;
      // One unit of the last decimal place: 5 digits give a tick of 0.00001.
      inst.tick_size = Decimal::from_scaled(1, *d->second.digits);
    }
  }
  return inst;
}

std::optional<Decimal> price_field(const Value& record, std::string_view key, std::int64_t symbol,
                                   const CtraderContext& ctx) {
  auto d = ctrader_field_decimal(record, key);
  // A price of zero means "not set" here, so a stopLoss of 0 becomes no stop loss and not a stop
  // at zero. The execution price of a deal does not pass through this function.
  if (!d || d->is_zero()) return std::nullopt;
  return ctx.price_to_digits(symbol, *d);
}

// ---- list readers

std::expected<std::vector<TokenAccount>, ConnectorError> parse_token_accounts(const Value& payload) {
  // The scope is settled before any account is read: a token that can trade, or whose scope is
  // missing or unknown, is refused with the hint on how to authorize again.
  auto scope = ctrader_field_enum(payload, "permissionScope", kScope);
  if (!scope)
    return std::unexpected(ConnectorError::not_read_only(
        "cTrader non ha indicato l'ambito del token: impossibile verificare che sia di sola lettura. " + kReauthHint));
  if (*scope == 1)
    return std::unexpected(ConnectorError::not_read_only(
        "il token cTrader ha l'ambito 'trading' (SCOPE_TRADE), che permette di operare. " + kReauthHint));
  // enum_at lets unknown numbers through, so this catches a scope such as 2. A scope not known to
  // be view-only is refused.
  if (*scope != 0)
    return std::unexpected(ConnectorError::not_read_only(
        fmt::format("ambito del token cTrader sconosciuto ({}). {}", *scope, kReauthHint)));
  std::vector<TokenAccount> out;
  for (const Value& e : json_field_array(payload, "ctidTraderAccount")) {
    auto id = ctrader_field_i64(e, "ctidTraderAccountId");
    // An entry without a usable id cannot be selected later, so it is left out without an error.
    // If no entry remains, the check below reports it.
    if (!id) continue;
    TokenAccount a;
    a.ctid_trader_account_id = *id;
    a.is_live = json_field_bool(e, "isLive");
    a.trader_login = ctrader_field_i64(e, "traderLogin");
    a.broker_title_short = text_opt(e, "brokerTitleShort");
    out.push_back(std::move(a));
  }
  // A successful result therefore holds at least one account, which choose_ctrader_account counts
  // on.
  if (out.empty())
    return std::unexpected(ConnectorError::config(
        "il token cTrader non autorizza alcun conto: durante l'autorizzazione seleziona almeno un conto"));
  return out;
}

std::expected<TraderInfo, ConnectorError> parse_trader_info(const Value& payload) {
  const Value* t = payload.find("trader");
  if (t == nullptr) return std::unexpected(ConnectorError::unexpected_response("ProtoOATraderRes senza 'trader'"));
  TraderInfo info;
  // Read before the balance, which is scaled with it. money_digits_given records whether the
  // server sent the scale, so a caller can tell it from the default.
  if (auto d = ctrader_field_i64(*t, "moneyDigits")) {
    info.money_digits = static_cast<std::uint32_t>(*d);
    info.money_digits_given = true;
  }
  // The balance is the one member of the trader that must be there; the ones below stay unset when
  // they cannot be read.
  auto bal = ctrader_money_field(*t, "balance", info.money_digits);
  if (!bal) return std::unexpected(ConnectorError::unexpected_response("trader.balance mancante"));
  info.balance = *bal;
  info.deposit_asset_id = ctrader_field_i64(*t, "depositAssetId");
  info.registration_timestamp = ctrader_field_i64(*t, "registrationTimestamp");
  info.trader_login = ctrader_field_i64(*t, "traderLogin");
  info.account_type = ctrader_field_enum(*t, "accountType", kAccountType);
  info.access_rights = ctrader_field_enum(*t, "accessRights", kAccessRights);
  info.broker_name = text_opt(*t, "brokerName");
  if (auto lev = ctrader_field_i64(*t, "leverageInCents")) {
    // Leverage is sent in hundredths: 10000 becomes 100.
    if (auto l = Decimal::from_i64(*lev).checked_div(Decimal::from_i64(100))) info.leverage = l->normalize();
  }
  return info;
}

std::map<std::int64_t, std::string> parse_asset_names(const Value& payload) {
  std::map<std::int64_t, std::string> out;
  for (const Value& e : json_field_array(payload, "asset")) {
    auto id = ctrader_field_i64(e, "assetId");
    const Value* n = e.find("name");
    // The name must be a JSON string; a number is not turned into text here, as text_opt would do.
    // When an id appears twice, the later entry replaces the earlier one.
    if (!id || n == nullptr || !n->is_string()) continue;
    out[*id] = *n->as_string();
  }
  return out;
}

// Joins active and archived symbols in one list, active ones first. Old deals may refer to an
// archived symbol, and without its entry they would be dropped as unknown.
std::vector<CtraderSymbol> parse_symbol_list(const Value& payload) {
  std::vector<CtraderSymbol> out;
  for (const Value& e : json_field_array(payload, "symbol")) {
    auto id = ctrader_field_i64(e, "symbolId");
    auto name = text_opt(e, "symbolName");
    if (!id || !name) continue;
    out.push_back({*id, *name, ctrader_field_i64(e, "baseAssetId"), ctrader_field_i64(e, "quoteAssetId"),
                   text_opt(e, "description")});
  }
  // Archived entries carry the name under "name" and not "symbolName". Their asset ids are left
  // unset, which makes market_of answer CFD.
  for (const Value& e : json_field_array(payload, "archivedSymbol")) {
    auto id = ctrader_field_i64(e, "symbolId");
    auto name = text_opt(e, "name");
    if (!id || !name) continue;
    out.push_back({*id, *name, std::nullopt, std::nullopt, text_opt(e, "description")});
  }
  return out;
}

std::vector<CtraderSymbolDetails> parse_symbol_details(const Value& payload) {
  std::vector<CtraderSymbolDetails> out;
  for (const Value& e : json_field_array(payload, "symbol")) {
    auto id = ctrader_field_i64(e, "symbolId");
    if (!id) continue;
    CtraderSymbolDetails d;
    d.id = *id;
    // Clamping to 0 to 12 before the cast keeps a negative count from turning into a huge unsigned
    // one and bounds the scale used for rounding and tick size.
    if (auto dg = ctrader_field_i64(e, "digits")) d.digits = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*dg, 0, 12));
    // A lot size of zero or less is left unset. CtraderContext::quantity then answers none and
    // does not divide by it.
    if (auto lot = ctrader_field_i64(e, "lotSize"); lot && *lot > 0) d.lot_size = *lot;
    d.step_volume = ctrader_field_i64(e, "stepVolume");
    out.push_back(d);
  }
  return out;
}

// One digit count at the top of the payload scales all the positions, with 2 as the fallback. The
// result is keyed by position id, ready for parse_ctrader_position.
std::map<std::int64_t, Decimal> parse_unrealized_pnl(const Value& payload) {
  std::map<std::int64_t, Decimal> out;
  const std::uint32_t digits = digits_of(payload, 2);
  for (const Value& e : json_field_array(payload, "positionUnrealizedPnL")) {
    auto id = ctrader_field_i64(e, "positionId");
    auto v = ctrader_money_field(e, "netUnrealizedPnL", digits);
    if (!id || !v) continue;
    out[*id] = *v;
  }
  return out;
}

// Turns relative bars into candles sorted by time, with one candle per time.
std::vector<Candle> parse_trend_bars(const Value& payload, std::optional<std::uint32_t> digits) {
  std::vector<Candle> bars;
  auto price = [&](std::int64_t p) {
    // Bar prices are integers with five implied decimals, whatever the symbol: 110025 is 1.10025.
    // Rounding applies when the symbol shows fewer than five decimals; with 3 digits this price
    // becomes 1.1.
    Decimal d = Decimal::from_scaled(p, 5);
    if (digits && *digits < 5) d = d.round_dp(*digits, core::RoundingMode::HalfAwayFromZero);
    return d.to_double();
  };
  for (const Value& e : json_field_array(payload, "trendbar")) {
    auto low = ctrader_field_i64(e, "low");
    auto minutes = ctrader_field_i64(e, "utcTimestampInMinutes");
    // The other prices are offsets from the low, so a bar without it has no prices at all; one
    // without a time cannot be placed.
    if (!low || !minutes) continue;
    Candle c;
    c.time = *minutes * 60000;
    c.low = price(*low);
    // The offset is added while both are integers, and rounding comes after: low 110000 with
    // deltaOpen 25 opens at 1.10025. A missing offset counts as zero, so the price equals the low.
    c.open = price(*low + ctrader_field_i64(e, "deltaOpen").value_or(0));
    c.high = price(*low + ctrader_field_i64(e, "deltaHigh").value_or(0));
    c.close = price(*low + ctrader_field_i64(e, "deltaClose").value_or(0));
    if (const Value* v = e.find("volume"); v != nullptr && v->is_number()) {
      if (auto d = Decimal::parse(v->as_number()->lexeme())) c.volume = d->to_double();
    }
    bars.push_back(c);
  }
  // The sort is stable, so among bars with the same time the one the server sent first stays
  // first, and it is the one the loop below keeps.
  std::stable_sort(bars.begin(), bars.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  std::vector<Candle> out;
  for (const Candle& c : bars)
    if (out.empty() || out.back().time != c.time) out.push_back(c);
  return out;
}

// ---- records

ReadOutcome<ParsedDeal> parse_ctrader_deal(Value deal, const CtraderContext& ctx) {
  ReadOutcome<ParsedDeal> out;
  // Must stay in ascending byte order for members_of, which the assertion checks at compile time.
  static constexpr std::array<std::string_view, 14> kKeys{
      "closePositionDetail", "commission", "createTimestamp", "dealId",     "dealStatus", "executionPrice",
      "executionTimestamp",  "filledVolume", "moneyDigits",   "orderId",    "positionId", "symbolId",
      "tradeSide",           "volume"};
  static_assert(std::ranges::is_sorted(kKeys));
  // The order must mirror kKeys entry by entry. The assertion does not cover this: a new key put
  // in one list and not at the same place in the other would shift each later index to the wrong
  // member.
  enum : std::size_t { kClose, kCommission, kCreated, kDealId, kStatus, kPrice, kExecuted, kFilled, kDigits,
                       kOrderId, kPositionId, kSymbol, kSide, kVolume };
  const auto f = members_of(deal, kKeys);
  auto status = enum_at(f[kStatus], kDealStatus);
  // Statuses other than filled (2) and partially filled (3) moved no volume, so the deal is marked
  // as skipped, without a message. Drops below are different: those deals should have been
  // readable.
  if (!status || (*status != 2 && *status != 3)) {
    out.skipped = true;
    return out;
  }
  // Keeps the reason together with an outline of the deal, so a dropped record can still be
  // traced. It reads both deal and f, so it must not be called once the deal has been moved.
  auto drop = [&](std::string m) {
    out.message = std::move(m);
    static const RowPage kDealNames{{}, {"dealId"}, {"executionTimestamp", "createTimestamp"}};
    out.aside = aside_fill(deal, kDealNames, 0);
    // The outline gets the symbol's name when the id is readable and known, even if the drop has
    // another cause.
    if (auto id = i64_at(f[kSymbol])) {
      if (auto s = ctx.symbols.find(*id); s != ctx.symbols.end()) out.aside->symbol = s->second.name;
    }
    return out;
  };
  auto deal_id = i64_at(f[kDealId]);
  if (!deal_id) return drop(unread(f[kDealId], "dealId"));
  auto symbol = i64_at(f[kSymbol]);
  if (!symbol) return drop(unread(f[kSymbol], "symbolId"));
  auto sym = ctx.symbols.find(*symbol);
  if (sym == ctx.symbols.end()) return drop(fmt::format("simbolo {} sconosciuto", *symbol));
  auto side = enum_at(f[kSide], kTradeSide);
  if (!side || (*side != 1 && *side != 2)) return drop(fmt::format("deal {}: tradeSide non valido", *deal_id));
  // The filled volume is preferred, because a partially filled deal traded less than it asked for:
  // with volume 1000 and filledVolume 400 the quantity comes from 400. Zero or an unreadable value
  // falls back to volume.
  std::optional<std::int64_t> volume = i64_at(f[kFilled]);
  if (!volume || *volume <= 0) volume = i64_at(f[kVolume]);
  if (!volume) return drop(unread(f[kVolume], "volume"));
  auto qty = ctx.quantity(*symbol, *volume);
  if (!qty) return drop(fmt::format("lotSize del simbolo {} sconosciuto", sym->second.name));
  auto price = decimal_at(f[kPrice]);
  if (!price) return drop(fmt::format("deal {}: {}", *deal_id, unread(f[kPrice], "executionPrice")));
  // The execution time is preferred and the creation time stands in for it.
  auto time = i64_at(f[kExecuted]);
  if (!time) time = i64_at(f[kCreated]);
  if (!time) {
    // Names the first of the two members that is present but unreadable; when both are absent or
    // null the general message below is used.
    for (auto [v, name] : {std::pair{f[kExecuted], "executionTimestamp"}, std::pair{f[kCreated], "createTimestamp"}}) {
      if (v != nullptr && !v->is_null()) return drop(unread(v, name));
    }
    return drop("timestamp mancante");
  }
  // The deal's own scale is used for its commission, and the account's default when the deal has
  // none.
  const std::uint32_t digits = i64_at(f[kDigits])
                                   .transform([](std::int64_t d) { return static_cast<std::uint32_t>(d); })
                                   .value_or(ctx.default_money_digits);
  const Value* close = f[kClose];
  // The presence of this object is what separates a closing deal from an opening one; null or a
  // value of another type counts as opening.
  const bool closing = close != nullptr && close->is_object();
  static constexpr std::array<std::string_view, 5> kCloseKeys{"balance", "grossProfit", "moneyDigits",
                                                              "pnlConversionFee", "swap"};
  static_assert(std::ranges::is_sorted(kCloseKeys));
  enum : std::size_t { kBalance, kGross, kCloseDigits, kConversionFee, kSwap };
  // For an opening deal the slots stay null, so the readers below find nothing and need no test of
  // their own.
  std::array<const Value*, kCloseKeys.size()> cf{};
  if (closing) cf = members_of(*close, kCloseKeys);
  // The scale is looked for in the closing detail, then in the deal, then in the account's
  // default.
  const std::uint32_t close_digits = i64_at(cf[kCloseDigits])
                                         .transform([](std::int64_t d) { return static_cast<std::uint32_t>(d); })
                                         .value_or(digits);

  ParsedDeal p;
  db::Execution& x = p.execution;
  x.external_id = std::to_string(*deal_id);
  x.stream = "deals";
  x.instrument = key_of(ctx, *symbol);
  x.order_external_id = i64_at(f[kOrderId]).transform([](std::int64_t v) { return std::to_string(v); });
  x.position_external_id = i64_at(f[kPositionId]).transform([](std::int64_t v) { return std::to_string(v); });
  x.side = *side == 1 ? core::Side::Buy : core::Side::Sell;
  x.position_side = core::PositionSide::Both;
  x.entry = closing ? core::EntryKind::Out : core::EntryKind::In;
  x.qty = *qty;
  x.price = ctx.price_to_digits(*symbol, *price);
  // A commission that is there but unreadable sets the deal aside: stored
  // with no fee it would make the trade look cheaper than it was.
  if (f[kCommission] != nullptr && !f[kCommission]->is_null()) {
    auto c = money_at(f[kCommission], digits);
    if (!c) return drop(fmt::format("deal {}: {}", *deal_id, unread(f[kCommission], "commission")));
    // The sign is turned round: a commission of -350 with 2 digits is stored as a fee of 3.5, a
    // positive cost.
    x.fee = -*c;
  }
  x.fee_asset = currency_opt(ctx);
  x.pnl_asset = currency_opt(ctx);
  if (closing) {
    x.realized_pnl = money_at(cf[kGross], close_digits);
    x.swap = money_at(cf[kSwap], close_digits);
  }
  x.time = *time;
  x.source = core::SourceKind::Api;
  // Without a commission the cost of the trade is not known, so the record is marked as partial; a
  // commission of zero still counts as complete.
  x.quality = x.fee ? core::DataQuality::Complete : core::DataQuality::Partial;
  if (closing) {
    // A conversion fee becomes a ledger entry of its own, because the execution's fee already
    // holds the commission. A fee of zero or an unreadable one adds no entry.
    if (auto fee = money_at(cf[kConversionFee], close_digits); fee && !fee->is_zero()) {
      db::LedgerEntry l;
      // The suffix keeps the id distinct from that of the execution, and reading the same deal
      // again gives the same id: deal 123 yields "123:pnlConversionFee".
      l.external_id = x.external_id + ":pnlConversionFee";
      l.stream = "deals";
      l.kind = core::LedgerKind::Fee;
      l.asset = ctx.currency;
      l.amount = *fee;
      l.time = *time;
      l.instrument = x.instrument;
      l.related_execution_external_id = x.external_id;
      l.related_position_external_id = x.position_external_id;
      l.description = "Commissione di conversione P&L (pnlConversionFee)";
      l.source = core::SourceKind::Api;
      p.ledger.push_back(std::move(l));
    }
    // The balance after the close is kept as a point of the equity curve at the deal's time. If it
    // is missing, the execution is stored all the same.
    if (auto bal = money_at(cf[kBalance], close_digits)) {
      db::EquitySnapshot s;
      s.time = *time;
      s.currency = ctx.currency;
      s.balance = *bal;
      s.source = core::SourceKind::Api;
      s.quality = core::DataQuality::Complete;
      p.balance_point = s;
    }
  }
  p.execution.raw = std::move(deal);  // last: `f` and `cf` point into it
  out.record = std::move(p);
  return out;
}

ReadOutcome<db::Order> parse_ctrader_order(Value order, const CtraderContext& ctx) {
  // Takes the order by value to keep it as the raw record at the end. Id, trade data, symbol,
  // side, quantity and one timestamp are required; the remaining members may be absent.
  ReadOutcome<db::Order> out;
  auto drop = [&](std::string m) {
    out.message = std::move(m);
    return out;
  };
  auto id = ctrader_field_i64(order, "orderId");
  if (!id) return drop(unread_in(order, "orderId"));
  // td points into order, so it is valid until order is moved at the end of the function.
  const Value* td = order.find("tradeData");
  if (td == nullptr || !td->is_object()) return drop(unread(td, "tradeData"));
  auto symbol = ctrader_field_i64(*td, "symbolId");
  if (!symbol) return drop(unread_in(*td, "symbolId"));
  if (!ctx.symbols.contains(*symbol)) return drop(fmt::format("simbolo {} sconosciuto", *symbol));
  auto side = ctrader_field_enum(*td, "tradeSide", kTradeSide);
  if (!side || (*side != 1 && *side != 2)) return drop(fmt::format("ordine {}: tradeSide non valido", *id));
  auto volume = ctrader_field_i64(*td, "volume");
  // A missing volume and an unknown lot size both leave qty unset and share one message.
  std::optional<Decimal> qty = volume ? ctx.quantity(*symbol, *volume) : std::nullopt;
  if (!qty) return drop(fmt::format("ordine {}: volume o lotSize mancante", *id));
  auto updated = ctrader_field_i64(order, "utcLastUpdateTimestamp");
  auto opened = ctrader_field_i64(*td, "openTimestamp");
  if (!updated && !opened) return drop(fmt::format("ordine {}: timestamp mancante", *id));

  db::Order o;
  o.external_id = std::to_string(*id);
  o.stream = "deals";
  o.instrument = key_of(ctx, *symbol);
  o.position_external_id = id_text(order, "positionId");
  o.side = *side == 1 ? core::Side::Buy : core::Side::Sell;
  o.position_side = core::PositionSide::Both;
  // Market range orders are treated as market orders. The -1 stands for an absent or unreadable
  // type and falls to the default, as does STOP_LOSS_TAKE_PROFIT.
  switch (ctrader_field_enum(order, "orderType", kOrderType).value_or(-1)) {
    case 1:
    case 5: o.order_type = core::OrderType::Market; break;
    case 2: o.order_type = core::OrderType::Limit; break;
    case 3: o.order_type = core::OrderType::Stop; break;
    case 6: o.order_type = core::OrderType::StopLimit; break;
    default: o.order_type = core::OrderType::Other; break;
  }
  // An unknown status becomes Other and does not drop the order.
  switch (ctrader_field_enum(order, "orderStatus", kOrderStatus).value_or(-1)) {
    case 1: o.status = core::OrderStatus::New; break;
    case 2: o.status = core::OrderStatus::Filled; break;
    case 3: o.status = core::OrderStatus::Rejected; break;
    case 4: o.status = core::OrderStatus::Expired; break;
    case 5: o.status = core::OrderStatus::Canceled; break;
    default: o.status = core::OrderStatus::Other; break;
  }
  o.qty = *qty;
  // Converted like the main quantity, so both are in lots and can be compared directly.
  if (auto ev = ctrader_field_i64(order, "executedVolume")) o.filled_qty = ctx.quantity(*symbol, *ev);
  // A stop order has no limit price, so its stop price stands in for the price. stop_price is
  // filled on its own below, so for such an order the two are equal.
  o.price = price_field(order, "limitPrice", *symbol, ctx);
  if (!o.price) o.price = price_field(order, "stopPrice", *symbol, ctx);
  o.avg_price = price_field(order, "executionPrice", *symbol, ctx);
  o.stop_price = price_field(order, "stopPrice", *symbol, ctx);
  o.sl = price_field(order, "stopLoss", *symbol, ctx);
  o.tp = price_field(order, "takeProfit", *symbol, ctx);
  o.reduce_only = json_field_bool(order, "closingOrder");
  // The check above guarantees that one of the two timestamps is set, so updated can be
  // dereferenced when opened is missing.
  o.created_at = opened ? *opened : *updated;
  o.updated_at = updated;
  o.source = core::SourceKind::Api;
  // Must follow the last use of td and order, since moving the value empties what they refer to.
  o.raw = std::move(order);
  out.record = std::move(o);
  return out;
}

// Combines a position with its profit from a separate reply, matched by position id. The position
// is read by reference and no raw copy is stored. fallback_time is used as the update time when
// the server sends none.
ReadOutcome<db::OpenPosition> parse_ctrader_position(const Value& position, const CtraderContext& ctx,
                                                     const std::map<std::int64_t, Decimal>& pnl,
                                                     std::int64_t fallback_time) {
  ReadOutcome<db::OpenPosition> out;
  auto drop = [&](std::string m) {
    out.message = std::move(m);
    return out;
  };
  auto id = ctrader_field_i64(position, "positionId");
  if (!id) return drop(unread_in(position, "positionId"));
  const Value* td = position.find("tradeData");
  if (td == nullptr || !td->is_object()) return drop(unread(td, "tradeData"));
  auto symbol = ctrader_field_i64(*td, "symbolId");
  if (!symbol) return drop(unread_in(*td, "symbolId"));
  if (!ctx.symbols.contains(*symbol)) return drop(fmt::format("simbolo {} sconosciuto", *symbol));
  auto side = ctrader_field_enum(*td, "tradeSide", kTradeSide);
  if (!side || (*side != 1 && *side != 2)) return drop(fmt::format("posizione {}: tradeSide non valido", *id));
  auto volume = ctrader_field_i64(*td, "volume");
  std::optional<Decimal> qty = volume ? ctx.quantity(*symbol, *volume) : std::nullopt;
  if (!qty) return drop(fmt::format("posizione {}: volume o lotSize mancante", *id));
  const std::uint32_t digits = digits_of(position, ctx.default_money_digits);

  db::OpenPosition p;
  p.instrument = key_of(ctx, *symbol);
  p.position_external_id = std::to_string(*id);
  p.direction = *side == 1 ? core::Direction::Long : core::Direction::Short;
  p.qty = *qty;
  p.entry_price = price_field(position, "price", *symbol, ctx);
  // A position missing from the map keeps its profit unset, which differs from a profit of zero.
  if (auto it = pnl.find(*id); it != pnl.end()) p.unrealized_pnl = it->second;
  p.pnl_asset = currency_opt(ctx);
  // The margin is scaled with the position's own digit count, while the profit from the map was
  // already scaled by parse_unrealized_pnl.
  p.margin = ctrader_money_field(position, "usedMargin", digits);
  p.sl = price_field(position, "stopLoss", *symbol, ctx);
  p.tp = price_field(position, "takeProfit", *symbol, ctx);
  p.opened_at = ctrader_field_i64(*td, "openTimestamp");
  p.updated_at = ctrader_field_i64(position, "utcLastUpdateTimestamp").value_or(fallback_time);
  p.source = core::SourceKind::Api;
  out.record = std::move(p);
  return out;
}

// Returns none for a number without a row, and the caller then keeps the number as the name. The
// view points into a static table and stays valid.
std::optional<std::string_view> cash_operation_name(std::int64_t value) {
  for (const auto& row : kOperationType)
    if (row.value == value) return row.name;
  return std::nullopt;
}

// Picks the kind from words in the name, so a new operation with familiar words is sorted without
// a new row. The order of the tests decides when several words match.
core::LedgerKind cash_operation_kind(std::string_view name_in) {
  std::string n(name_in);
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  using K = core::LedgerKind;
  // The two plain names need a full match, because the longer names begin with the same words:
  // BALANCE_WITHDRAW_SWAP must get as far as the swap test.
  if (n == "BALANCE_WITHDRAW") return K::Withdrawal;
  if (n == "BALANCE_DEPOSIT") return K::Deposit;
  if (contains(n, "DIVIDEND")) return K::Dividend;
  if (contains(n, "SWAP") || contains(n, "ROLLOVER")) return K::Swap;
  if (contains(n, "REBATE") || contains(n, "IB_COMMISSIONS") || contains(n, "IB_SHARED")) return K::Rebate;
  // Fee is for money going out. A fee or commission paid into the account, such as
  // BALANCE_DEPOSIT_MANAGEMENT_FEE, is income and becomes Other.
  if (contains(n, "FEE") || contains(n, "GSL_CHARGE") || contains(n, "STRATEGY_COMMISSION"))
    return contains(n, "DEPOSIT") ? K::Other : K::Fee;
  if (contains(n, "SUBACCOUNT") || contains(n, "TRANSFER"))
    return contains(n, "DEPOSIT") ? K::TransferIn : K::TransferOut;
  if (contains(n, "BONUS") || contains(n, "NEGATIVE_BALANCE_PROTECTION")) return K::Adjustment;
  return K::Other;
}

ReadOutcome<ParsedCashMovement> parse_cash_movement(Value m, const CtraderContext& ctx) {
  // Turns one balance change into a ledger entry, and into an equity point when the balance after
  // it is given. Id, time and delta are required; an unknown operation is kept.
  ReadOutcome<ParsedCashMovement> out;
  auto drop = [&](std::string msg) {
    out.message = std::move(msg);
    return out;
  };
  auto id = ctrader_field_i64(m, "balanceHistoryId");
  if (!id) return drop(unread_in(m, "balanceHistoryId"));
  auto time = ctrader_field_i64(m, "changeBalanceTimestamp");
  if (!time) return drop(unread_in(m, "changeBalanceTimestamp"));
  const std::uint32_t digits = digits_of(m, ctx.default_money_digits);
  auto delta = ctrader_money_field(m, "delta", digits);
  if (!delta) return drop(unread_in(m, "delta"));
  std::string name = "UNKNOWN";
  if (auto raw = json_field_text(m, "operationType")) {
    name = *raw;
    // Replaces a number or a name in other case by the table's spelling, which the prefix tests
    // below depend on. An operation of 99 has no row and stays "99".
    if (auto v = ctrader_field_enum(m, "operationType", kOperationType))
      if (auto known = cash_operation_name(*v)) name = std::string(*known);
  }
  // The size is taken without its sign, because the name decides the direction: delta 5000 with 2
  // digits under BALANCE_WITHDRAW becomes -50, and so does delta -5000.
  const Decimal mag = delta->abs();
  Decimal amount;
  // A name that begins with the deposit or withdrawal prefix says the
  // direction (BALANCE_DEPOSIT_NONWITHDRAWABLE_BONUS is money coming in);
  // otherwise the words anywhere, then the sign cTrader sent.
  if (name.starts_with("BALANCE_DEPOSIT")) amount = mag;
  else if (name.starts_with("BALANCE_WITHDRAW")) amount = -mag;
  else if (contains(name, "WITHDRAW")) amount = -mag;
  else if (contains(name, "DEPOSIT")) amount = mag;
  else amount = *delta;

  ParsedCashMovement p;
  db::LedgerEntry& l = p.entry;
  l.external_id = std::to_string(*id);
  l.stream = "deals";
  // An unknown operation such as "99" becomes Other, and its amount keeps the sign that was sent.
  l.kind = cash_operation_kind(name);
  l.asset = ctx.currency;
  l.amount = amount;
  l.time = *time;
  auto note = json_field_text(m, "externalNote");
  l.description = note ? name + ": " + *note : name;
  l.source = core::SourceKind::Api;
  if (auto bal = ctrader_money_field(m, "balance", digits)) {
    db::EquitySnapshot s;
    s.time = *time;
    s.currency = ctx.currency;
    s.balance = *bal;
    s.equity = ctrader_money_field(m, "equity", digits);
    s.source = core::SourceKind::Api;
    s.quality = core::DataQuality::Complete;
    p.balance_point = s;
  }
  // Moved last, because the balance and equity above are still read from it.
  l.raw = std::move(m);
  out.record = std::move(p);
  return out;
}

// ---- credentials and account choice

std::expected<CtraderCredentials, ConnectorError> read_ctrader_credentials(const SyncRequest& request) {
  if (!request.credentials) return std::unexpected(ConnectorError::invalid_credentials("credenziali cTrader mancanti"));
  const auto& c = *request.credentials;
  // Treats an empty secret like a missing one, so a blank form field gives the same clear message
  // instead of a refusal from the server.
  auto field = [&](std::string_view k) -> const security::SecretString* {
    const security::SecretString* v = c.get(k);
    return (v != nullptr && v->size() > 0) ? v : nullptr;
  };
  const auto* id = field("clientId");
  if (id == nullptr) return std::unexpected(ConnectorError::invalid_credentials("Client ID mancante"));
  const auto* secret = field("clientSecret");
  if (secret == nullptr) return std::unexpected(ConnectorError::invalid_credentials("Client Secret mancante"));
  const auto* token = field("accessToken");
  if (token == nullptr)
    return std::unexpected(
        ConnectorError::invalid_credentials("access token mancante: autorizza Kavro con l'ambito 'accounts'"));
  // The result holds SecretString objects of its own, built from views of the stored ones.
  return CtraderCredentials{security::SecretString(id->view()), security::SecretString(secret->view()),
                            security::SecretString(token->view())};
}

// Used in the error that asks the user to choose, so unknown parts are shown with a question mark
// and the label keeps its shape.
std::string ctrader_account_label(const TokenAccount& a) {
  return fmt::format("{} (login {}, {}, {})", a.ctid_trader_account_id,
                     a.trader_login ? std::to_string(*a.trader_login) : std::string("?"),
                     a.broker_title_short ? *a.broker_title_short : std::string("broker ?"),
                     a.is_live ? (*a.is_live ? "reale" : "demo") : "ambiente ?");
}

// Tries an explicit setting, then the stored reference, then a sole account. When none of them
// decides, the error lists the candidates.
std::expected<TokenAccount, ConnectorError> choose_ctrader_account(const std::vector<TokenAccount>& accounts,
                                                                   const SyncRequest& request) {
  const Value& settings = request.account.settings;
  std::optional<std::int64_t> configured;
  if (const Value* v = settings.is_object() ? settings.find("ctidTraderAccountId") : nullptr) {
    // The setting may be a number or a string. A value that is not an integer, such as 12.5,
    // counts as not set, and the search goes on with the reference.
    if (const auto* n = v->as_number(); n != nullptr && n->is_integer()) configured = parse_i64_text(n->lexeme());
    else if (const auto* s = v->as_string()) configured = parse_i64_text(*s);
  }
  // An explicit choice that is not in the token's list fails here. Falling through to another
  // account would store a different account's history under this one.
  if (configured) {
    for (const auto& a : accounts)
      if (a.ctid_trader_account_id == *configured) return a;
    return std::unexpected(ConnectorError::invalid_credentials(fmt::format(
        "il conto cTrader {} non è tra quelli autorizzati da questo token: autorizza di nuovo Kavro selezionandolo",
        *configured)));
  }
  // The reference may hold the login or the account id, so both are compared. Unlike the explicit
  // setting, a reference that matches nothing falls through to the next step.
  if (request.account.external_ref) {
    if (auto ref = parse_i64_text(*request.account.external_ref)) {
      for (const auto& a : accounts)
        if (a.trader_login == *ref || a.ctid_trader_account_id == *ref) return a;
    }
  }
  // With one authorized account there is nothing to choose, so it is taken without any setting.
  if (accounts.size() == 1) return accounts.front();
  std::string labels;
  for (const auto& a : accounts) {
    if (!labels.empty()) labels += "; ";
    labels += ctrader_account_label(a);
  }
  return std::unexpected(
      ConnectorError::config("il token autorizza più conti cTrader: scegli quale collegare (" + labels + ")"));
}

// Demo has to be stated: a missing, malformed or different environment answers false. The word
// matches in any letter case, so "Demo" counts.
bool ctrader_settings_demo(const Value& settings) {
  if (!settings.is_object()) return false;
  const Value* env = settings.find("environment");
  if (env == nullptr || !env->is_string()) return false;
  return ascii_iequal(*env->as_string(), "demo");
}

}  // namespace kavro::connectors::ctrader
