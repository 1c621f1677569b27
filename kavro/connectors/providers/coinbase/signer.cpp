#include "kavro/connectors/providers/coinbase/signer.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavro/core/result.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors::coinbase {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- OpenSSL handles ---------------------------------------------------------

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// The curve, built once and shared read-only by every thread.
const EC_GROUP& p256() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return *group;
}

Bn bn_from(std::span<const std::uint8_t> bytes) {
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

void bn_to32(const BIGNUM* b, std::uint8_t* out) { BN_bn2binpad(b, out, 32); }

// ---- PEM and DER ----------------------------------------------------------------

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kSec1Label = "EC PRIVATE KEY";
constexpr std::string_view kPkcs8Label = "PRIVATE KEY";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; white space between characters allowed,
// anything else refused.
std::optional<security::SecretBytes> strict_base64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    compact.push_back(c);
  }
  security::SecretBytes out;
  if (compact.empty() || compact.size() % 4 != 0) {
    security::wipe(compact.data(), compact.size());
    return std::nullopt;
  }
  bool ok = true;
  for (std::size_t i = 0; i < compact.size() && ok; i += 4) {
    const bool last = i + 4 == compact.size();
    int v[4];
    int pads = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = compact[i + static_cast<std::size_t>(j)];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pads;
      } else if (pads > 0) {
        ok = false;
        break;
      } else {
        v[j] = b64_value(c);
        if (v[j] < 0) ok = false;
      }
    }
    if (!ok) break;
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  security::wipe(compact.data(), compact.size());
  if (!ok) return std::nullopt;
  return out;
}

// The content of the first PEM block, which must carry `label`.
std::optional<security::SecretBytes> pem_block(std::string_view text, std::string_view label) {
  const std::size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  std::string begin_line = std::string(kBegin) + std::string(label) + "-----";
  if (text.compare(begin, begin_line.size(), begin_line) != 0) return std::nullopt;
  std::size_t body = begin + begin_line.size();
  // The begin line ends here.
  while (body < text.size() && (text[body] == ' ' || text[body] == '\t' || text[body] == '\r')) ++body;
  if (body >= text.size() || text[body] != '\n') return std::nullopt;
  const std::string end_line = "-----END " + std::string(label) + "-----";
  const std::size_t end = text.find(end_line, body);
  if (end == std::string_view::npos) return std::nullopt;
  return strict_base64(text.substr(body, end - body));
}

// A DER reader over one buffer: tag, definite length, content.
struct Der {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;

  [[nodiscard]] bool done() const { return pos == data.size(); }
  [[nodiscard]] std::optional<std::uint8_t> peek() const {
    if (pos >= data.size()) return std::nullopt;
    return data[pos];
  }
  // The next element's content when its tag is `tag`.
  std::optional<std::span<const std::uint8_t>> take(std::uint8_t tag) {
    if (pos + 2 > data.size() || data[pos] != tag) return std::nullopt;
    std::size_t p = pos + 1;
    std::size_t len = data[p++];
    if (len & 0x80) {
      const std::size_t count = len & 0x7F;
      if (count == 0 || count > 2 || p + count > data.size()) return std::nullopt;
      len = 0;
      for (std::size_t i = 0; i < count; ++i) len = (len << 8) | data[p++];
      if (len < 0x80) return std::nullopt;  // not the shortest form
    }
    if (p + len > data.size()) return std::nullopt;
    pos = p + len;
    return data.subspan(p, len);
  }
};

constexpr std::uint8_t kOidP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// RFC 5915 ECPrivateKey; a key that names no curve is taken as P-256.
std::optional<SigningKey> read_ec_private_key(std::span<const std::uint8_t> der) {
  Der outer{der};
  auto seq = outer.take(0x30);
  if (!seq || !outer.done()) return std::nullopt;
  Der in{*seq};
  auto version = in.take(0x02);
  if (!version || version->size() != 1 || (*version)[0] != 1) return std::nullopt;
  auto octets = in.take(0x04);
  if (!octets || octets->empty() || octets->size() > 32) return std::nullopt;
  if (in.peek() == 0xA0) {
    auto params = in.take(0xA0);
    if (!params) return std::nullopt;
    Der p{*params};
    auto oid = p.take(0x06);
    if (!oid || !p.done() || !same(*oid, kOidP256)) return std::nullopt;
  }
  if (in.peek() == 0xA1) {
    if (!in.take(0xA1)) return std::nullopt;
  }
  if (!in.done()) return std::nullopt;
  SigningKey key;
  key.scalar.resize(32);
  std::memcpy(key.scalar.data() + (32 - octets->size()), octets->data(), octets->size());
  auto point = p256_public_point(key.scalar.span());
  if (!point) return std::nullopt;
  key.public_point = *point;
  return key;
}

// RFC 5958 PrivateKeyInfo of an EC key on P-256.
std::optional<SigningKey> read_pkcs8(std::span<const std::uint8_t> der) {
  Der outer{der};
  auto seq = outer.take(0x30);
  if (!seq || !outer.done()) return std::nullopt;
  Der in{*seq};
  auto version = in.take(0x02);
  if (!version || version->size() != 1 || (*version)[0] != 0) return std::nullopt;
  auto alg = in.take(0x30);
  if (!alg) return std::nullopt;
  Der a{*alg};
  auto alg_oid = a.take(0x06);
  auto curve_oid = a.take(0x06);
  if (!alg_oid || !curve_oid || !a.done() || !same(*alg_oid, kOidEcPublicKey) || !same(*curve_oid, kOidP256)) {
    return std::nullopt;
  }
  auto key = in.take(0x04);
  if (!key) return std::nullopt;
  // Attributes ([0]) may follow; nothing else.
  if (in.peek() == 0xA0 && !in.take(0xA0)) return std::nullopt;
  if (!in.done()) return std::nullopt;
  return read_ec_private_key(*key);
}

// ---- JSON of the token ----------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// ---- RFC 6979 ------------------------------------------------------------------

using Mac = std::array<std::uint8_t, 32>;

Mac hmac(const Mac& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  // One buffer for the message, wiped afterwards: it holds the scalar.
  std::size_t total = 0;
  for (auto p : parts) total += p.size();
  security::SecretBytes msg;
  msg.reserve(total);
  for (auto p : parts) msg.append(p);
  Mac out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(), &len);
  return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 65>> p256_public_point(std::span<const std::uint8_t> scalar) {
  const EC_GROUP& group = p256();
  Ctx ctx(BN_CTX_new());
  Bn d = bn_from(scalar);
  if (!ctx || !d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(&group)) >= 0) return std::nullopt;
  Point q(EC_POINT_new(&group));
  if (!q || EC_POINT_mul(&group, q.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return std::nullopt;
  std::array<std::uint8_t, 65> out{};
  if (EC_POINT_point2oct(&group, q.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
      out.size()) {
    return std::nullopt;
  }
  return out;
}

std::array<std::uint8_t, 64> es256_sign(std::span<const std::uint8_t> scalar, std::string_view message) {
  const EC_GROUP& group = p256();
  const BIGNUM* n = EC_GROUP_get0_order(&group);
  Ctx ctx(BN_CTX_new());
  Bn x = bn_from(scalar);
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);

  Mac h1{};
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), h1.data());
  // z = bits2int(h1) (qlen = hlen = 256); bits2octets(h1) = int2octets(z mod n).
  Bn z = bn_from(h1);
  Bn zmod(BN_new());
  BN_nnmod(zmod.get(), z.get(), n, ctx.get());
  std::array<std::uint8_t, 32> h1_octets{};
  bn_to32(zmod.get(), h1_octets.data());
  std::array<std::uint8_t, 32> x_octets{};
  bn_to32(x.get(), x_octets.data());

  Mac v;
  v.fill(0x01);
  Mac k_mac{};
  constexpr std::uint8_t kZero[] = {0x00};
  constexpr std::uint8_t kOne[] = {0x01};
  k_mac = hmac(k_mac, {v, kZero, x_octets, h1_octets});
  v = hmac(k_mac, {v});
  k_mac = hmac(k_mac, {v, kOne, x_octets, h1_octets});
  v = hmac(k_mac, {v});

  std::array<std::uint8_t, 64> sig{};
  Bn k(BN_new());
  Bn r(BN_new());
  Bn s(BN_new());
  Bn kinv(BN_new());
  Bn rx(BN_new());
  Bn px(BN_new());
  Point rp(EC_POINT_new(&group));
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  while (true) {
    v = hmac(k_mac, {v});
    BN_bin2bn(v.data(), static_cast<int>(v.size()), k.get());
    if (!BN_is_zero(k.get()) && BN_cmp(k.get(), n) < 0) {
      EC_POINT_mul(&group, rp.get(), k.get(), nullptr, nullptr, ctx.get());
      EC_POINT_get_affine_coordinates(&group, rp.get(), px.get(), nullptr, ctx.get());
      BN_nnmod(r.get(), px.get(), n, ctx.get());
      if (!BN_is_zero(r.get())) {
        // s = k^-1 (z + r x) mod n
        BN_mod_inverse(kinv.get(), k.get(), n, ctx.get());
        BN_mod_mul(rx.get(), r.get(), x.get(), n, ctx.get());
        BN_mod_add(rx.get(), rx.get(), zmod.get(), n, ctx.get());
        BN_mod_mul(s.get(), kinv.get(), rx.get(), n, ctx.get());
        if (!BN_is_zero(s.get())) break;
      }
    }
    k_mac = hmac(k_mac, {v, kZero});
    v = hmac(k_mac, {v});
  }
  bn_to32(r.get(), sig.data());
  bn_to32(s.get(), sig.data() + 32);
  OPENSSL_cleanse(k_mac.data(), k_mac.size());
  OPENSSL_cleanse(v.data(), v.size());
  OPENSSL_cleanse(x_octets.data(), x_octets.size());
  return sig;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string jwt_nonce() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The generator has no entropy: nothing safe to send. Abort rather than
    // reuse a predictable nonce.
    std::abort();
  }
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::expected<SigningKey, ConnectorError> load_coinbase_signing_key(std::string_view raw) {
  // A copy we may rewrite, wiped on the way out.
  security::SecretString text;
  {
    std::string_view t = core::trim_white_space(raw);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    text.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == 'n') {
        text.push_back('\n');
        ++i;
      } else {
        text.push_back(t[i]);
      }
    }
  }
  const std::string_view view = text.view();
  if (view.find("-----BEGIN") == std::string_view::npos) {
    return std::unexpected(ConnectorError::invalid_credentials(std::string(kKeyNotPem)));
  }
  std::optional<SigningKey> key;
  if (view.find("-----BEGIN EC PRIVATE KEY-----") != std::string_view::npos) {
    if (auto der = pem_block(view.substr(view.find("-----BEGIN EC PRIVATE KEY-----")), kSec1Label)) {
      key = read_ec_private_key(der->span());
    }
  } else if (auto der = pem_block(view, kPkcs8Label)) {
    key = read_pkcs8(der->span());
  }
  if (!key) return std::unexpected(ConnectorError::invalid_credentials(std::string(kKeyInvalid)));
  return std::move(*key);
}

std::expected<std::shared_ptr<CoinbaseSigner>, ConnectorError> CoinbaseSigner::create(std::string_view key_name,
                                                                                      std::string_view private_key,
                                                                                      WallClock clock,
                                                                                      NonceSource nonce) {
  const std::string_view name = core::trim_white_space(key_name);
  if (name.empty()) return std::unexpected(ConnectorError::config("nome della chiave API Coinbase mancante"));
  auto key = load_coinbase_signing_key(private_key);
  if (!key) return std::unexpected(std::move(key).error());
  return std::shared_ptr<CoinbaseSigner>(
      new CoinbaseSigner(std::string(name), std::move(*key), std::move(clock), std::move(nonce)));
}

std::string CoinbaseSigner::jwt(std::optional<std::string_view> uri, std::int64_t now_s,
                                std::string_view nonce) const {
  std::string header = R"({"alg":"ES256","kid":)";
  append_json_string(header, key_name_);
  header += R"(,"nonce":)";
  append_json_string(header, nonce);
  header += R"(,"typ":"JWT"})";
  std::string claims = "{\"exp\":" + std::to_string(now_s + 120) + ",\"iss\":\"cdp\",\"nbf\":" +
                       std::to_string(now_s) + ",\"sub\":";
  append_json_string(claims, key_name_);
  if (uri) {
    claims += ",\"uri\":";
    append_json_string(claims, *uri);
  }
  claims += '}';
  std::string token = base64url(header);
  token += '.';
  token += base64url(claims);
  const auto sig = es256_sign(key_.scalar.span(), token);
  token += '.';
  token += base64url(sig);
  return token;
}

std::expected<void, net::NetError> CoinbaseSigner::sign(net::OutgoingRequest& request) {
  const std::int64_t now_s = now_ms(clock_) / 1000;
  const std::string uri = std::string(net::method_text(request.method)) + " " + request.host + request.path;
  const std::string nonce = nonce_ ? nonce_() : jwt_nonce();
  request.headers.emplace_back("Authorization", "Bearer " + jwt(uri, now_s, nonce));
  return {};
}

std::expected<std::shared_ptr<CoinbaseSigner>, ConnectorError> coinbase_signer_from_credentials(
    const std::optional<security::CredentialMap>& credentials, WallClock clock, NonceSource nonce) {
  auto field = [&](std::string_view key) -> std::expected<std::string_view, ConnectorError> {
    if (credentials) {
      const auto* value = credentials->get(key);
      if (value != nullptr && !value->empty()) return value->view();
    }
    return std::unexpected(ConnectorError::config("credenziale '" + std::string(key) + "' mancante"));
  };
  KAVRO_TRY(auto name, field("apiKey"));
  KAVRO_TRY(auto secret, field("apiSecret"));
  return CoinbaseSigner::create(name, secret, std::move(clock), std::move(nonce));
}

}  // namespace kavro::connectors::coinbase
