/*
 * Signs KuCoin requests, runs the reads the network policy lists and unwraps their replies. The
 * other network calls here go through kucoin_get, which hands the signer to the client; sign then
 * builds a prehash and takes its HMAC. The offset from kucoin_server_time has the sign that the
 * signer expects, since it adds it to the PC's clock. kucoin_key_info joins the parts: it tries
 * key versions, refuses keys with rights beyond «General», reads the account mode and returns the
 * signer for later calls.
 */
#include "kavro/connectors/providers/kucoin/requests.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/result.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::kucoin {

namespace {

// Returns -1 for a character that is no hex digit, which lets kucoin_prehash leave a malformed
// escape as it stands.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    // Smallest code point that needs this many bytes; a smaller result is an overlong form, such
    // as C0 80 for U+0000.
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c >> 5) == 0x6) {
      len = 2;
      min = 0x80;
    } else if ((c >> 4) == 0xE) {
      len = 3;
      min = 0x800;
    } else if ((c >> 3) == 0x1E) {
      len = 4;
      min = 0x10000;
    }
    // len is still 0 for a stray continuation byte or an impossible lead byte, and a sequence cut
    // off by the end of input fails the size test, so the loop below never reads past the end.
    bool ok = len != 0 && i + len <= in.size();
    // Payload bits of the lead byte. E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro sign.
    std::uint32_t cp = len == 2 ? (c & 0x1FU) : len == 3 ? (c & 0x0FU) : (c & 0x07U);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(in[i + k]);
      if ((d >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (d & 0x3FU);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      // Steps over one byte only, so the bytes after a bad lead are judged again and a valid
      // character there survives: FF 41 gives U+FFFD and then A.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Exact match on the policy's reads, nullptr when the path is not among them. The pointer refers
// into that list, so it is valid only as long as the list is.
const net::ReadEndpoint* endpoint_at(std::string_view path) {
  for (const auto& e : net::kucoin_policy().reads) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

}  // namespace

// Only the query is decoded; path and body are covered byte for byte, so they must be passed
// exactly as they are sent.
std::string kucoin_prehash(std::string_view timestamp, std::string_view method, std::string_view path,
                           std::string_view query, std::string_view body) {
  std::string out;
  out.reserve(timestamp.size() + method.size() + path.size() + query.size() + body.size() + 1);
  out.append(timestamp).append(method).append(path);
  if (!query.empty()) {
    std::string decoded;
    decoded.reserve(query.size());
    for (std::size_t i = 0; i < query.size(); ++i) {
      // Both digits must lie inside the query, so a trailing %4 is copied literally. For %2C, 2 *
      // 16 + 12 = 44 is the comma.
      if (query[i] == '%' && i + 2 < query.size() && hex_digit(query[i + 1]) >= 0 && hex_digit(query[i + 2]) >= 0) {
        decoded.push_back(static_cast<char>(hex_digit(query[i + 1]) * 16 + hex_digit(query[i + 2])));
        i += 2;
      } else {
        decoded.push_back(query[i]);
      }
    }
    out.push_back('?');
    // The repair needs the whole decoded query, because one character can span several escapes,
    // such as %E2%82%AC.
    out.append(valid_utf8(decoded));
  }
  out.append(body);
  return out;
}

security::SecretString kucoin_hmac_base64(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &mac_len);
  // Base64 writes 4 characters for each 3 bytes begun, and EVP_EncodeBlock adds a NUL, hence the +
  // 1. The 32 bytes of SHA-256 become 44 characters; n leaves out the NUL.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), mac.data(), static_cast<int>(mac_len));
  security::SecretString out(std::string_view(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)));
  // Wiped only after out is built, since its text comes from b64.
  security::wipe(mac.data(), mac.size());
  security::wipe(b64.data(), b64.size());
  return out;
}

// signed_passphrase must already be the HMAC of the passphrase, as from_credentials makes it; sign
// sends it unchanged.
KucoinSigner::KucoinSigner(security::SecretString api_key, security::SecretString api_secret,
                           security::SecretString signed_passphrase, std::string key_version,
                           std::int64_t clock_offset_ms, WallClock clock)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      signed_passphrase_(std::move(signed_passphrase)),
      key_version_(std::move(key_version)),
      clock_offset_ms_(clock_offset_ms),
      clock_(std::move(clock)) {}

// Fails on the first field that is absent or empty, in the order apiKey, apiSecret, passphrase.
std::expected<KucoinSigner, ConnectorError> KucoinSigner::from_credentials(const security::CredentialMap& credentials,
                                                                         std::string_view key_version,
                                                                         std::int64_t clock_offset_ms, WallClock clock) {
  auto field = [&](std::string_view name) -> std::expected<std::string_view, ConnectorError> {
    const security::SecretString* v = credentials.get(name);
    if (v == nullptr || v->empty()) {
      return std::unexpected(ConnectorError::config(fmt::format("credenziale '{}' mancante", name)));
    }
    return v->view();
  };
  KAVRO_TRY(std::string_view key, field("apiKey"));
  KAVRO_TRY(std::string_view secret, field("apiSecret"));
  KAVRO_TRY(std::string_view passphrase, field("passphrase"));
  // The passphrase is signed once here, with the secret as key, because its signed form depends on
  // neither the time nor the request.
  return KucoinSigner(security::SecretString(key), security::SecretString(secret),
                      kucoin_hmac_base64(secret, passphrase), std::string(key_version), clock_offset_ms,
                      std::move(clock));
}

// Reads the clock on each call, so two signings need not share a timestamp. Headers are appended,
// not replaced: a request that already carries KC- headers would end up with them twice.
std::expected<void, net::NetError> KucoinSigner::sign(net::OutgoingRequest& request) {
  // The same string goes into the prehash and the header, or the signature would not match. A
  // clock at 1700000000000 with an offset of -1500 gives 1699999998500.
  const std::string timestamp = std::to_string(now_ms(clock_) + clock_offset_ms_);
  const std::string_view method = request.method == net::RequestMethod::Get ? "GET" : "POST";
  security::SecretString prehash(
      kucoin_prehash(timestamp, method, request.path, request.query, request.body.value_or(std::string())));
  security::SecretString signature = kucoin_hmac_base64(api_secret_.view(), prehash.view());
  request.headers.emplace_back("KC-API-KEY", std::string(api_key_.view()));
  request.headers.emplace_back("KC-API-SIGN", std::string(signature.view()));
  request.headers.emplace_back("KC-API-TIMESTAMP", timestamp);
  request.headers.emplace_back("KC-API-PASSPHRASE", std::string(signed_passphrase_.view()));
  request.headers.emplace_back("KC-API-KEY-VERSION", key_version_);
  return {};
}

// An unlisted path ends in a config error before a request is made.
std::expected<Value, ConnectorError> kucoin_get(const net::NetClient& client, std::string_view path, QueryPairs query,
                                               KucoinSigner* signer) {
  const net::ReadEndpoint* ep = endpoint_at(path);
  if (ep == nullptr) {
    return std::unexpected(ConnectorError::config(fmt::format("endpoint KuCoin sconosciuto: {}", path)));
  }
  net::NetRequest req = net::net_request(*ep);
  req.query = std::move(query);
  // The policy decides whether to sign: a signer passed for an unsigned endpoint is not used.
  KAVRO_TRY(JsonReply reply, fetch_json(client, std::move(req), ep->signed_ ? signer : nullptr));
  // The code is judged before the HTTP status, so a 401 carrying 400007 becomes a missing
  // permission, not refused credentials.
  if (reply.json && reply.json->is_object() && reply.json->find("code") != nullptr) {
    return kucoin_envelope_data(std::move(*reply.json), reply.status);
  }
  // With no code, an error that the shared check finds in the reply comes first; a reply it
  // accepts, such as a bare [], is still refused below.
  KAVRO_TRY(Value ignored, json_or_connector_error(std::move(reply)));
  (void)ignored;
  return std::unexpected(ConnectorError::unexpected_response("risposta KuCoin senza 'code'"));
}

// One failing page fails the whole walk and drops the items gathered so far, so an error never
// passes for a short list.
std::expected<std::vector<Value>, ConnectorError> kucoin_get_pages(const net::NetClient& client, std::string_view path,
                                                                  QueryPairs query, std::string_view items_key,
                                                                  KucoinSigner* signer) {
  std::vector<Value> items;
  for (std::int64_t page = 1;; ++page) {
    QueryPairs q = query;
    q.emplace_back("currentPage", std::to_string(page));
    q.emplace_back("pageSize", "500");
    KAVRO_TRY(Value data, kucoin_get(client, path, std::move(q), signer));
    if (data.is_object()) {
      if (const Value* list = data.find(items_key); list != nullptr && list->is_array()) {
        items.insert(items.end(), list->as_array()->begin(), list->as_array()->end());
      }
    }
    // The total is read anew from each page and counts as 1 when absent. A total of 3 stops after
    // page 3, as 3 < 3 fails; 250 stops after page 100, as 100 <= 99 fails.
    const std::int64_t total = json_field_i64_opt(data, "totalPage").value_or(1);
    if (!(page < total && page <= 99)) break;
  }
  return items;
}

// Needs no signer, so it can run before an offset or a key is known.
std::expected<ServerClock, ConnectorError> kucoin_server_time(const net::NetClient& client, const WallClock& clock) {
  const std::int64_t sent_at = now_ms(clock);
  KAVRO_TRY(Value data, kucoin_get(client, "/api/v1/timestamp", {}, nullptr));
  const std::int64_t received_at = now_ms(clock);
  std::optional<std::int64_t> server;
  if (const auto* n = data.as_number()) {
    // A fraction such as 20.5, or an unsigned value above INT64_MAX, leaves server empty and ends
    // in the error below.
    if (n->kind == core::json::NumberKind::Signed) {
      server = n->i;
    } else if (n->kind == core::json::NumberKind::Unsigned && n->u <= static_cast<std::uint64_t>(INT64_MAX)) {
      server = static_cast<std::int64_t>(n->u);
    }
  } else if (const auto* s = data.as_string()) {
    server = parse_i64_text(*s);
  }
  if (!server) return std::unexpected(ConnectorError::unexpected_response("ora del server KuCoin non valida"));
  ServerClock c;
  c.sent_at_ms = sent_at;
  c.round_trip_ms = received_at - sent_at;
  // Takes the server's reading to fall halfway through the round trip. Sent at 1000, received at
  // 1005 and a server time of 2000 give 2000 - 1000 - 2 = 998.
  c.offset_ms = *server - sent_at - c.round_trip_ms / 2;
  return c;
}

// Has no failure path: absent fields stay empty, and kucoin_key_permissions judges the rights.
KucoinKeyInfo parse_kucoin_key_info(const Value& data) {
  KucoinKeyInfo k;
  if (auto e = json_field_i64_opt(data, "expiredAt")) k.expired_at = epoch_to_ms(*e);
  if (auto p = json_field_text(data, "permission")) {
    std::string_view rest = *p;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a further comma this is the rest of the text, and the loop ends after it.
      std::string_view piece = rest.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\n' ||
                                piece.front() == '\r')) {
        piece.remove_prefix(1);
      }
      while (!piece.empty() &&
             (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n' || piece.back() == '\r')) {
        piece.remove_suffix(1);
      }
      // Blank pieces are dropped, so "General," yields just General and "," yields no permission.
      if (!piece.empty()) k.permissions.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  k.api_version = json_field_text(data, "apiVersion");
  k.ip_whitelist = json_field_text(data, "ipWhitelist");
  k.uid = json_field_text(data, "uid");
  k.sub_name = json_field_text(data, "subName");
  return k;
}

namespace {

// "%Y-%m-%d" of a UTC millisecond time; 1970-01-01 outside years 1..9999.
std::string utc_date(std::int64_t ms) {
  // Rounds down for times before 1970 too: -1 ms is day -1, where plain division would give 0.
  const std::int64_t days = (ms >= 0 ? ms : ms - 86'399'999) / 86'400'000;
  // Proleptic Gregorian civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  // Eras are 400 years of 146097 days, and years start on 1 March so that the leap day comes last.
  // For 1767225600000 ms, z is 739922, era 5, doe 9437, yoe 25 and doy 306.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March. With doy 306 it is 1532 / 153 = 10, which is January, and d is
  // 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the March-based year before, so 2025 becomes 2026 in the
  // example.
  if (m <= 2) ++y;
  if (y < 1 || y > 9999) return "1970-01-01";
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

}  // namespace

// Extra rights are judged before missing ones, so a key with Spot alone is reported as not
// read-only. The comparison is exact: "general" counts as an extra right.
std::expected<KeyPermissions, ConnectorError> kucoin_key_permissions(const KucoinKeyInfo& info) {
  std::vector<std::string> extra;
  for (const auto& p : info.permissions) {
    if (p != "General") extra.push_back(p);
  }
  if (!extra.empty()) {
    return std::unexpected(ConnectorError::not_read_only(fmt::format(
        "la chiave KuCoin ha permessi oltre a «General»: {}. Crea una chiave con il solo permesso «General».",
        fmt::join(extra, ", "))));
  }
  if (info.permissions.empty()) {
    return std::unexpected(ConnectorError::missing_permission("la chiave KuCoin non ha il permesso «General»."));
  }
  // From here each entry is General, which is what the flags below rest on.
  KeyPermissions k;
  k.raw_permissions = info.permissions;
  k.can_read = true;
  k.can_trade = false;
  k.can_withdraw = false;
  k.can_transfer = false;
  k.notes.emplace_back(
      "KuCoin consente con il solo permesso «General» alcune operazioni (cambio modalità del conto, sotto-account, "
      "indirizzi di deposito): Kavro le blocca a livello di codice.");
  if (info.ip_whitelist) {
    k.notes.push_back(fmt::format("Chiave limitata agli IP: {}.", *info.ip_whitelist));
  } else {
    k.notes.emplace_back("Chiave senza restrizione IP.");
  }
  if (info.expired_at) k.notes.push_back(fmt::format("La chiave scade il {}.", utc_date(*info.expired_at)));
  return k;
}

std::expected<KucoinKeyStep, ConnectorError> kucoin_key_info(const net::NetClient& client,
                                                            const security::CredentialMap& credentials,
                                                            std::int64_t clock_offset_ms, const WallClock& clock) {
  std::vector<std::string> candidates;
  if (const auto* v = credentials.get("keyVersion"); v != nullptr && !v->empty()) {
    candidates.emplace_back(v->view());
  } else {
    // Without a stored version, 3 is tried first and 2 only after a refusal.
    candidates = {"3", "2"};
  }
  std::optional<ConnectorError> last_refusal;
  std::optional<KucoinSigner> signer;
  std::optional<Value> record;
  for (const auto& version : candidates) {
    KAVRO_TRY(KucoinSigner s, KucoinSigner::from_credentials(credentials, version, clock_offset_ms, clock));
    auto data = kucoin_get(client, "/api/v1/user/api-key", {}, &s);
    if (data) {
      record = std::move(*data);
      signer = std::move(s);
      break;
    }
    const auto kind = data.error().kind;
    // Only refused credentials lead to the next version, since a version mismatch can be answered
    // that way. The error is kept in case no candidate is left.
    if (kind == ConnectorError::Kind::InvalidCredentials) {
      last_refusal = std::move(data).error();
      continue;
    }
    // A unified account's classic key endpoint answers with an error code, so the UTA one is asked
    // with the same signer. If that fails too, its error ends the step.
    if (kind == ConnectorError::Kind::Provider || kind == ConnectorError::Kind::Network) {
      KAVRO_TRY(Value uta, kucoin_get(client, "/api/ua/v2/user/api-key", {}, &s));
      record = std::move(uta);
      signer = std::move(s);
      break;
    }
    return std::unexpected(std::move(data).error());
  }
  if (!record) {
    if (last_refusal) return std::unexpected(std::move(*last_refusal));
    return std::unexpected(ConnectorError::invalid_credentials("chiave KuCoin non valida"));
  }
  KucoinKeyInfo key = parse_kucoin_key_info(*record);
  // Judged before the mode request, so a refused key goes no further than the key endpoint.
  KAVRO_TRY(KeyPermissions permissions, kucoin_key_permissions(key));
  bool unified = false;
  auto mode = kucoin_get(client, "/api/ua/v2/account/mode", {}, &*signer);
  if (mode) {
    // A mode request that fails for another reason than refused credentials leaves unified false
    // and the step goes on.
    unified = json_field_text(*mode, "selfAccountMode") == std::optional<std::string>("UNIFIED");
  } else if (mode.error().kind == ConnectorError::Kind::InvalidCredentials) {
    return std::unexpected(std::move(mode).error());
  }
  // The version the key reports wins over the one that was accepted, for example 3 after a stored
  // 2. The mode request above still uses the accepted one.
  if (key.api_version && *key.api_version != signer->key_version()) {
    KAVRO_TRY(KucoinSigner rebuilt,
              KucoinSigner::from_credentials(credentials, *key.api_version, clock_offset_ms, clock));
    signer = std::move(rebuilt);
  }
  return KucoinKeyStep{std::move(key), std::move(permissions), unified, std::move(*signer)};
}

}  // namespace kavro::connectors::kucoin
