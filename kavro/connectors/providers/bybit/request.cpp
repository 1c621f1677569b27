/*
 * Sends GETs to Bybit and turns each answer into either the reply's "result" or a ConnectorError.
 * bybit_get does the transport; bybit_request adds the status check, the JSON parse, the clock
 * re-sync and the envelope check; bybit_get_pages repeats bybit_request along the cursor. The
 * shared state sits in BybitClient: the signer, and the clock offset that bybit_sync_clock writes.
 * The re-sync goes through bybit_get rather than bybit_request, so it cannot trigger another
 * re-sync.
 */
#include "kavro/connectors/providers/bybit/request.hpp"

#include <fmt/format.h>

#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/excerpt.hpp"

namespace kavro::connectors {

std::expected<Value, ConnectorError> bybit_envelope(const Value& reply) {
  auto code = bybit::bybit_ret_code(reply);
  if (!code) return std::unexpected(ConnectorError::unexpected_response("risposta Bybit senza retCode"));
  if (*code != 0) {
    const Value* msg = reply.find("retMsg");
    const std::string text = (msg != nullptr && msg->as_string() != nullptr) ? *msg->as_string() : std::string();
    return std::unexpected(bybit::bybit_error_for_code(*code, text));
  }
  // A zero retCode without a "result" still counts as success and yields null; only an unreadable
  // or non-zero code is an error.
  const Value* r = reply.find("result");
  return r != nullptr ? *r : Value::null();
}

// A non-zero retCode in the body wins over the HTTP status, since it names the cause more exactly:
// a 401 carrying 10010 reports the IP binding, not the generic 401 text. A body that is not JSON,
// or whose code is absent or zero, falls through to the status.
ConnectorError bybit_http_error(std::uint16_t status, std::string_view body) {
  if (auto v = core::json::parse(body)) {
    if (auto code = bybit::bybit_ret_code(*v); code && *code != 0) {
      const Value* msg = v->find("retMsg");
      return bybit::bybit_error_for_code(*code, (msg != nullptr && msg->as_string() != nullptr) ? *msg->as_string()
                                                                                              : std::string());
    }
  }
  switch (status) {
    case 401:
      return ConnectorError::invalid_credentials("richiesta non autorizzata (chiave o intestazioni non valide)");
    case 403:
      return ConnectorError::rate_limited(
          "Bybit HTTP 403: accesso troppo frequente o IP non ammesso (USA/Cina); attendere almeno 10 minuti");
    case 429:
      return ConnectorError::rate_limited("Bybit HTTP 429: protezione di sistema, riprovare");
    default:
      return ConnectorError::provider(fmt::format("HTTP {}", status), "risposta non valida");
  }
}

}  // namespace kavro::connectors

namespace kavro::connectors::bybit {

namespace {

// Returns -1 for a non-hex character, which the caller tests for, because 0 is a valid digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed or cut-off escapes stay as they are: "%zz" and a trailing "%3" pass through unchanged.
// "a%3D" gives "a=", as 3 * 16 + 13 = 61. UTF-8 repair runs once on the whole output, because a
// character such as "%C3%A8" spans several escapes and would be broken if checked byte by byte.
std::string percent_decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return net::utf8_lossy(out);
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

// The error cases are left to bybit_envelope, which returns an error for exactly the codes that
// enter the branch, so both functions report failures alike. Past it the code is 0, and moving
// from `reply` touches only this function's own parameter.
std::expected<Value, ConnectorError> bybit_envelope_take(Value reply) {
  auto code = bybit_ret_code(reply);
  if (!code || *code != 0) {
    KAVRO_TRY_VOID(bybit_envelope(reply));
  }
  core::json::Object* o = reply.as_object();
  Value* r = o != nullptr ? o->find("result") : nullptr;
  return r != nullptr ? std::move(*r) : Value::null();
}

// Integers are parsed from their lexeme, so 10002 and "10002" take the same path. A fractional
// number or another type gives nullopt, which bybit_envelope reports as an unexpected response.
std::optional<std::int64_t> bybit_ret_code(const Value& reply) {
  const Value* v = reply.find("retCode");
  if (v == nullptr) return std::nullopt;
  if (const auto* s = v->as_string()) return parse_i64_text(*s);
  if (const auto* n = v->as_number()) {
    if (n->is_integer()) return parse_i64_text(n->lexeme());
  }
  return std::nullopt;
}

// 10002 has no case here: bybit_request handles the first one itself, and a second one ends in the
// default branch as a provider error with code "10002".
ConnectorError bybit_error_for_code(std::int64_t code, std::string_view message) {
  const std::string msg(message);
  switch (code) {
    case 10003:
      return ConnectorError::invalid_credentials("API key non valida o di un altro ambiente (mainnet/testnet/demo): " +
                                                 msg);
    case 10004:
      return ConnectorError::invalid_credentials("firma non valida: verifica il secret");
    case 10005:
      return ConnectorError::missing_permission("permesso negato per questa sezione: " + msg);
    case 10006:
    case 10018:
      return ConnectorError::rate_limited(fmt::format("limite di richieste Bybit ({}): {}", code, msg));
    case 10007:
    case 33004:
      return ConnectorError::invalid_credentials("autenticazione fallita o chiave scaduta: " + msg);
    case 10009:
      return ConnectorError::unsupported("servizio non disponibile per la regione del conto");
    case 10010:
      return ConnectorError::invalid_credentials("l'IP di questo PC non è tra quelli associati alla chiave");
    case 10028:
      return ConnectorError::unsupported("funzione disponibile solo per i conti unificati (UTA)");
    default:
      return ConnectorError::provider(std::to_string(code), msg);
  }
}

std::optional<std::int64_t> bybit_server_time(const Value& reply) {
  if (auto t = json_field_epoch_ms(reply, "time")) return t;
  const Value* result = reply.find("result");
  if (result == nullptr) return std::nullopt;
  if (auto t = json_field_epoch_ms(*result, "timeNano")) return t;
  return json_field_epoch_ms(*result, "timeSecond");
}

// The decoded form is what bybit_get_pages both sends back and compares with the following cursor,
// so the two sides of that comparison match in form.
std::optional<std::string> bybit_next_cursor(const Value& result) {
  auto text = json_field_text(result, "nextPageCursor");
  if (!text) return std::nullopt;
  return percent_decode_lossy(*text);
}

std::expected<net::NetResponse, ConnectorError> bybit_get(BybitClient& client, const net::ReadEndpoint& endpoint,
                                                          const QueryPairs& query) {
  net::NetRequest request = net::net_request(endpoint);
  request.query = query;
  net::RequestSigner* signer = nullptr;
  if (endpoint.signed_) {
    // Fails before anything is sent. For unsigned endpoints the signer stays null, so they work
    // without credentials.
    if (!client.signer) return std::unexpected(ConnectorError::config("credenziali API mancanti"));
    signer = client.signer.get();
  }
  auto reply = net::send_with_retry(client.net, std::move(request), signer);
  if (!reply) return std::unexpected(ConnectorError::network(std::move(reply).error()));
  return std::move(*reply);
}

// Runs at most twice. A first 10002 re-syncs the clock and builds a new request through bybit_get;
// a second finds `resynced` set and is returned as an error. If the re-sync fails, its error is
// the one returned.
std::expected<Value, ConnectorError> bybit_request(BybitClient& client, const net::ReadEndpoint& endpoint,
                                                   const QueryPairs& query) {
  bool resynced = false;
  for (;;) {
    KAVRO_TRY(auto reply, bybit_get(client, endpoint, query));
    if (!is_2xx(reply.status)) return std::unexpected(bybit_http_error(reply.status, reply.body));
    KAVRO_TRY(auto json, parse_json_body(reply.body));
    if (!resynced && bybit_ret_code(json) == 10002) {
      resynced = true;
      KAVRO_TRY_VOID(bybit_sync_clock(client));
      continue;
    }
    return bybit_envelope_take(std::move(json));
  }
}

namespace {

// A page's rows: "list" on most lists, "rows" on the asset records.
std::span<const Value> page_rows(const Value& result) {
  // The span views the rows inside `result`, so it must not be used once that value is gone. An
  // empty "list" also falls back to "rows".
  auto rows = json_field_array(result, "list");
  return rows.empty() ? json_field_array(result, "rows") : rows;
}

// Compares the length and both end rows, not those between. Two empty pages are not the same, as a
// page without rows has its own test in the walk.
bool same_rows(std::span<const Value> a, std::span<const Value> b) {
  return !a.empty() && a.size() == b.size() && a.front() == b.front() && a.back() == b.back();
}

}  // namespace

std::expected<BybitPages, ConnectorError> bybit_get_pages(BybitClient& client, const net::ReadEndpoint& endpoint,
                                                          const QueryPairs& base) {
  BybitPages out;
  // Unset only for the first page, which therefore can be neither `empty` nor `repeated`: an
  // account with no records ends normally.
  std::optional<std::string> cursor;
  EmptyPageRetry retry(client.net);
  for (;;) {
    // Starts from `base` each time, so the query carries one cursor instead of gathering all the
    // earlier ones.
    QueryPairs query = base;
    if (cursor) query.emplace_back("cursor", *cursor);
    KAVRO_TRY(auto result, bybit_request(client, endpoint, query));
    auto next = bybit_next_cursor(result);
    const auto rows = page_rows(result);
    // Past the first page the venue promised more: a page without rows or a
    // further cursor, the rows of the page before again, or the very cursor
    // it was asked with is a stray page, asked again before anything ends.
    const bool empty = cursor && rows.empty() && !next;
    const bool again_rows = !out.pages.empty() && same_rows(page_rows(out.pages.back()), rows);
    const bool repeated = cursor && (again_rows || next == cursor);
    if (empty || repeated) {
      // `cursor` has not moved yet, so continuing asks for the same page again.
      if (retry.again()) continue;
      // Asked with "c2" and answered with new rows but "c2" again: the rows are kept and the walk
      // stops, as following that cursor would loop.
      if (repeated && !again_rows && !rows.empty()) out.pages.push_back(std::move(result));
      // The two cases exclude each other: `empty` needs no rows and no next cursor, while a repeat
      // needs one or the other.
      out.stray = empty ? BybitPages::Stray::Empty : BybitPages::Stray::Repeated;
      return out;
    }
    retry.reset();
    out.pages.push_back(std::move(result));
    // Tested before the page limit, so a list that ends exactly on page 500 is complete and not
    // marked `cut`.
    if (!next) return out;
    if (out.pages.size() >= kMaxPages) {
      out.cut = true;
      return out;
    }
    cursor = std::move(next);
  }
}

std::expected<std::int64_t, ConnectorError> bybit_sync_clock(BybitClient& client) {
  const std::int64_t t0 = now_ms(client.clock);
  KAVRO_TRY(auto reply, bybit_get(client, bybit_endpoint("/v5/market/time"), {}));
  const std::int64_t t1 = now_ms(client.clock);
  if (!is_2xx(reply.status)) return std::unexpected(bybit_http_error(reply.status, reply.body));
  KAVRO_TRY(auto json, parse_json_body(reply.body));
  // Checks the envelope without consuming it, because the "time" read next stands beside "result",
  // not inside it.
  KAVRO_TRY_VOID(bybit_envelope(json));
  auto server = bybit_server_time(json);
  if (!server) return std::unexpected(ConnectorError::unexpected_response("ora del server Bybit mancante"));
  // Takes the server's time as read halfway through the round trip. With t0 = 1000, t1 = 1200 and
  // server 1600 the offset is 1600 - 1000 - 100 = 500, meaning the PC is 500 ms behind. Every
  // failure returns earlier, leaving the stored offset as it was.
  const std::int64_t offset = *server - t0 - (t1 - t0) / 2;
  client.clock_offset->store(offset);
  return offset;
}

}  // namespace kavro::connectors::bybit
