#include "kavro/connectors/providers/binance/client.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <array>

#include <fmt/format.h>

#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::binance {

struct BinanceSigner::Ed25519Key {
  EVP_PKEY* key = nullptr;
  Ed25519Key() = default;
  Ed25519Key(const Ed25519Key&) = delete;
  Ed25519Key& operator=(const Ed25519Key&) = delete;
  ~Ed25519Key() { EVP_PKEY_free(key); }  // the library wipes the private half
};

namespace {

constexpr std::string_view kRsaText = "le chiavi RSA non sono supportate: usa una chiave Ed25519 o HMAC";
constexpr std::string_view kBadPemText =
    "chiave privata non valida: serve una chiave Ed25519 in formato PKCS#8 PEM (le chiavi RSA non sono supportate)";
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// The first and the last line of a PEM block: RSA is looked for only there,
// since the base64 body of a valid Ed25519 key may spell the letters.
std::pair<std::string_view, std::string_view> boundary_lines(std::string_view pem) {
  const std::size_t first_end = pem.find_first_of("\r\n");
  std::string_view first = pem.substr(0, first_end);
  const std::size_t last_start = pem.find_last_of("\r\n");
  std::string_view last = last_start == std::string_view::npos ? pem : pem.substr(last_start + 1);
  return {first, last};
}

// RFC 7468 block with the PKCS#8 label, DER of algorithm Ed25519 (RFC 8410).
// The decoded bytes live in wiped buffers only.
std::unique_ptr<BinanceSigner::Ed25519Key> ed25519_key_from_pem(std::string_view pem) {
  if (!pem.starts_with(kPemBegin) || !pem.ends_with(kPemEnd)) return nullptr;
  std::string_view body = pem.substr(kPemBegin.size(), pem.size() - kPemBegin.size() - kPemEnd.size());
  security::SecretString b64;
  b64.reserve(body.size());
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!is_base64_char(c)) return nullptr;
    b64.push_back(c);
  }
  if (b64.empty() || b64.size() % 4 != 0) return nullptr;
  std::size_t pad = 0;
  if (b64.view().ends_with("==")) {
    pad = 2;
  } else if (b64.view().ends_with("=")) {
    pad = 1;
  }
  security::SecretBytes der(b64.size() / 4 * 3);
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0 || static_cast<std::size_t>(n) < pad) return nullptr;
  const long der_len = static_cast<long>(static_cast<std::size_t>(n) - pad);
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der_len);
  if (info == nullptr) return nullptr;
  const bool whole = p == der.data() + der_len;
  EVP_PKEY* key = whole ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) return nullptr;
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  auto out = std::make_unique<BinanceSigner::Ed25519Key>();
  out->key = key;
  return out;
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

BinanceSigner::BinanceSigner(BinanceSigner&&) noexcept = default;
BinanceSigner& BinanceSigner::operator=(BinanceSigner&&) noexcept = default;
BinanceSigner::~BinanceSigner() = default;

std::expected<BinanceSigner, ConnectorError> binance_signer_new(std::string_view api_key, std::string_view secret,
                                                                ClockOffset offset, WallClock clock) {
  const std::string_view key = core::trim_white_space(api_key);
  if (key.empty()) return std::unexpected(ConnectorError::invalid_credentials("API key mancante"));
  const std::string_view s = core::trim_white_space(secret);
  if (s.empty()) return std::unexpected(ConnectorError::invalid_credentials("API secret mancante"));
  BinanceSigner signer;
  if (s.size() > 9 && s.starts_with("-----BEGIN")) {
    const auto [first, last] = boundary_lines(s);
    if (first.find("RSA") != std::string_view::npos || last.find("RSA") != std::string_view::npos) {
      return std::unexpected(ConnectorError::invalid_credentials(std::string(kRsaText)));
    }
    signer.ed_ = ed25519_key_from_pem(s);
    if (!signer.ed_) return std::unexpected(ConnectorError::invalid_credentials(std::string(kBadPemText)));
  } else {
    signer.hmac_key_ = security::SecretBytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  signer.api_key_ = security::SecretString(key);
  signer.offset_ = offset ? std::move(offset) : std::make_shared<std::atomic<std::int64_t>>(0);
  signer.clock_ = std::move(clock);
  return signer;
}

std::string BinanceSigner::signature(std::string_view message) const {
  if (ed_) {
    std::array<unsigned char, 64> sig{};
    std::size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, ed_->key) == 1 &&
              EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return {};
    std::array<char, 89> b64{};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), sig.data(), static_cast<int>(len));
    return percent_encode_unreserved(std::string_view(b64.data(), 88));
  }
  std::array<unsigned char, 32> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), hmac_key_.data(), static_cast<int>(hmac_key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[mac[i] >> 4];
    out[2 * i + 1] = kHex[mac[i] & 15];
  }
  return out;
}

std::expected<void, net::NetError> BinanceSigner::sign(net::OutgoingRequest& request) {
  const std::int64_t ts = now_ms(clock_) + offset_->load();
  std::string q = std::move(request.query);
  if (!q.empty()) q.push_back('&');
  q += fmt::format("recvWindow={}&timestamp={}", kRecvWindow, ts);
  std::string message = q;
  if (request.body) message += *request.body;
  const std::string sig = signature(message);
  if (sig.empty()) return std::unexpected(net::NetError::signing("Ed25519 signature failed"));
  q += "&signature=";
  q += sig;
  request.query = std::move(q);
  request.headers.emplace_back("X-MBX-APIKEY", std::string(api_key_.view()));
  return {};
}

std::expected<BinanceClient, ConnectorError> binance_client_new(const SyncRequest& request,
                                                                const std::optional<std::string>& base_url,
                                                                const WallClock& clock, bool credentials_required) {
  const std::string environment = ascii_lower(setting_text(request, "environment").value_or("live"));
  constexpr std::string_view kSpot = "api.binance.com";
  constexpr std::string_view kUsdm = "fapi.binance.com";
  constexpr std::string_view kCoinm = "dapi.binance.com";
  std::vector<HostOverride> overrides;
  bool demo = false;
  if (environment == "testnet") {
    overrides = {{std::string(kSpot), "testnet.binance.vision"},
                 {std::string(kUsdm), "demo-fapi.binance.com"},
                 {std::string(kCoinm), "demo-dapi.binance.com"}};
    demo = true;
  } else if (environment == "demo") {
    overrides = {{std::string(kSpot), "demo-api.binance.com"},
                 {std::string(kUsdm), "demo-fapi.binance.com"},
                 {std::string(kCoinm), "demo-dapi.binance.com"}};
    demo = true;
  } else if (auto host = setting_text(request, "apiHost")) {
    overrides = {{std::string(kSpot), *host}};
  }
  std::optional<std::string_view> base;
  if (base_url) base = *base_url;
  auto net = build_provider_client(net::binance_policy(), base, overrides);
  if (!net) return std::unexpected(std::move(net).error());
  BinanceClient client;
  client.net = std::move(*net);
  client.clock_offset = std::make_shared<std::atomic<std::int64_t>>(0);
  client.clock = clock;
  client.demo_or_testnet = demo;
  if (credentials_required) {
    if (!request.credentials) {
      return std::unexpected(ConnectorError::config("credenziali API mancanti per questo conto"));
    }
    auto key = required_credential(*request.credentials, "apiKey", "API key");
    if (!key) return std::unexpected(std::move(key).error());
    auto secret = required_credential(*request.credentials, "apiSecret", "API secret");
    if (!secret) return std::unexpected(std::move(secret).error());
    auto signer = binance_signer_new(*key, *secret, client.clock_offset, clock);
    if (!signer) return std::unexpected(std::move(signer).error());
    client.signer = std::make_unique<BinanceSigner>(std::move(*signer));
  }
  return client;
}

}  // namespace kavro::connectors::binance
