#include "kavro/connectors/providers/coinbase/signer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/connectors/providers/coinbase/testing/test_keys.hpp"

namespace kavro::connectors::coinbase {
namespace {

using testing::make_p256_key;
using testing::read_text;
using testing::run_shell;
using testing::TempDir;
using testing::write_text;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string b64url_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
            : c == '_'             ? 63
                                   : -1;
    if (v < 0) return "<bad>";
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// RFC 6979 A.2.5: the P-256 key and, for SHA-256, the signatures of "sample" and "test".
TEST(CoinbaseSigner, MatchesTheDeterministicEcdsaVectors) {
  const auto x = from_hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const auto point = p256_public_point(x);
  ASSERT_TRUE(point);
  EXPECT_EQ(to_hex(std::span(*point).subspan(1, 32)),
            "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");
  EXPECT_EQ(to_hex(std::span(*point).subspan(33, 32)),
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  struct Case {
    std::string_view message, r, s;
  };
  for (const Case& c : {Case{"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
                             "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
                        Case{"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
                             "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"}}) {
    const auto sig = es256_sign(x, c.message);
    EXPECT_EQ(to_hex(std::span(sig).first(32)), c.r) << c.message;
    EXPECT_EQ(to_hex(std::span(sig).last(32)), c.s) << c.message;
  }
  EXPECT_FALSE(p256_public_point(from_hex("0000000000000000000000000000000000000000000000000000000000000000")));
  EXPECT_FALSE(p256_public_point(from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")));
}

// A whole token for the RFC 6979 test key, with a fixed clock and nonce: one
// answer, byte for byte.
TEST(CoinbaseSigner, KnownAnswerToken) {
  const std::string pem =
      "-----BEGIN EC PRIVATE KEY-----\n"
      "MHcCAQEEIMmvqdhFunUWa1whV2ex1pNOUMPbNuibEnuKYisSD2choAoGCCqGSM49\n"
      "AwEHoUQDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8\n"
      "maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==\n"
      "-----END EC PRIVATE KEY-----\n";
  auto signer = CoinbaseSigner::create("organizations/org-0000/apiKeys/key-0001", pem,
                                       [] { return std::int64_t{1'704'164'645'999}; },
                                       [] { return std::string("00112233445566778899aabbccddeeff"); });
  ASSERT_TRUE(signer) << signer.error().text;
  net::OutgoingRequest r;
  r.host = "api.coinbase.com";
  r.path = "/api/v3/brokerage/accounts";
  r.query = "limit=250";
  ASSERT_TRUE((*signer)->sign(r));
  ASSERT_EQ(r.headers.size(), 1U);
  EXPECT_EQ(r.headers[0].second,
            "Bearer "
            "eyJhbGciOiJFUzI1NiIsImtpZCI6Im9yZ2FuaXphdGlvbnMvb3JnLTAwMDAvYXBpS2V5cy9rZXktMDAwMSIsIm5vbmNlIjoiMDAxMTIyMzM0ND"
            "U1NjY3Nzg4OTlhYWJiY2NkZGVlZmYiLCJ0eXAiOiJKV1QifQ."
            "eyJleHAiOjE3MDQxNjQ3NjUsImlzcyI6ImNkcCIsIm5iZiI6MTcwNDE2NDY0NSwic3ViIjoib3JnYW5pemF0aW9ucy9vcmctMDAwMC9hcGlLZX"
            "lzL2tleS0wMDAxIiwidXJpIjoiR0VUIGFwaS5jb2luYmFzZS5jb20vYXBpL3YzL2Jyb2tlcmFnZS9hY2NvdW50cyJ9."
            "TcMMNA9iIC6MFEqf3jIKXlJ5NmmIKluTacJLj0Q_LYK1FA3sEhhqkbVjD6KNU43TlIZ4hcoKJIQsaxfPkH5I3g");
}

// The same signatures as an independent RFC 6979 signer for generated keys,
// and tokens that an independent verifier accepts.
TEST(CoinbaseSigner, TokensVerifyIndependentlyAndSignaturesAreDeterministic) {
  TempDir dir;
  ASSERT_TRUE(make_p256_key(dir.path()));
  const std::string pem = read_text(dir.path() / "sec1.pem");
  auto signer = CoinbaseSigner::create("  organizations/org-1/apiKeys/key-1 ", pem);
  ASSERT_TRUE(signer) << signer.error().text;
  for (std::string_view message : {"a", "eyJhbGciOiJFUzI1NiJ9.e30", "GET api.coinbase.com/api/v3/brokerage/accounts"}) {
    const auto mine = es256_sign((*signer)->key().scalar.span(), message);
    const auto other = run_shell("/usr/bin/python3 '" + testing::es256_check_script() + "' sign '" +
                                 (dir.path() / "sec1.pem").string() + "' '" + std::string(message) + "'");
    ASSERT_EQ(other.status, 0) << other.out;
    EXPECT_EQ(to_hex(mine) + "\n", other.out) << message;
    EXPECT_EQ(es256_sign((*signer)->key().scalar.span(), message), mine);
  }

  std::string tokens;
  for (int i = 0; i < 5; ++i) {
    tokens += (*signer)->jwt("GET api.coinbase.com/api/v3/brokerage/key_permissions", 1'700'000'000 + i,
                             jwt_nonce()) +
              "\n";
  }
  write_text(dir.path() / "tokens.txt", tokens);
  const auto check = run_shell("/usr/bin/python3 '" + testing::es256_check_script() + "' verify '" +
                               (dir.path() / "pub.pem").string() + "' '" + (dir.path() / "tokens.txt").string() + "'");
  EXPECT_EQ(check.out, "ok 5\n");

  // A tampered signing input fails the same verifier.
  std::string token = (*signer)->jwt("GET api.coinbase.com/x", 1'700'000'000, "00");
  token[3] = token[3] == 'a' ? 'b' : 'a';
  write_text(dir.path() / "bad.txt", token + "\n");
  const auto bad = run_shell("/usr/bin/python3 '" + testing::es256_check_script() + "' verify '" +
                             (dir.path() / "pub.pem").string() + "' '" + (dir.path() / "bad.txt").string() + "'");
  EXPECT_NE(bad.status, 0);
}

TEST(CoinbaseSigner, HeaderAndClaimsAreCompactSortedAndKeepSlashes) {
  TempDir dir;
  ASSERT_TRUE(make_p256_key(dir.path()));
  auto signer = CoinbaseSigner::create("organizations/o\"1/apiKeys/k", read_text(dir.path() / "sec1.pem"));
  ASSERT_TRUE(signer);
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  const std::string token = (*signer)->jwt("GET api.coinbase.com/api/v3/brokerage/accounts", 1'700'000'000, nonce);
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(b64url_decode(token.substr(0, first)),
            R"({"alg":"ES256","kid":"organizations/o\"1/apiKeys/k","nonce":"0123456789abcdef0123456789abcdef","typ":"JWT"})");
  EXPECT_EQ(b64url_decode(token.substr(first + 1, second - first - 1)),
            R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"organizations/o\"1/apiKeys/k","uri":"GET api.coinbase.com/api/v3/brokerage/accounts"})");
  EXPECT_EQ(token.substr(second + 1).size(), 86U);  // 64 bytes, unpadded
  EXPECT_EQ(token.find('='), std::string::npos);
  const std::string no_uri = (*signer)->jwt(std::nullopt, 5, nonce);
  const auto f = no_uri.find('.');
  EXPECT_EQ(b64url_decode(no_uri.substr(f + 1, no_uri.find('.', f + 1) - f - 1)),
            R"({"exp":125,"iss":"cdp","nbf":5,"sub":"organizations/o\"1/apiKeys/k"})");
}

TEST(CoinbaseSigner, EveryAttemptGetsItsOwnNonceAndTimes) {
  TempDir dir;
  ASSERT_TRUE(make_p256_key(dir.path()));
  std::int64_t now = 1'700'000'000'500;
  auto signer = CoinbaseSigner::create("k", read_text(dir.path() / "sec1.pem"), [&] { return now; });
  ASSERT_TRUE(signer);
  auto claims_of = [](const std::string& header) {
    const std::string token = header.substr(std::string_view("Bearer ").size());
    const auto f = token.find('.');
    return std::pair{b64url_decode(token.substr(0, f)), b64url_decode(token.substr(f + 1, token.find('.', f + 1) - f - 1))};
  };
  net::OutgoingRequest a;
  a.host = "api.coinbase.com";
  a.path = "/api/v3/brokerage/accounts";
  a.query = "limit=250";
  net::OutgoingRequest b = a;
  b.query.clear();
  ASSERT_TRUE((*signer)->sign(a));
  now += 1000;
  ASSERT_TRUE((*signer)->sign(b));
  ASSERT_EQ(a.headers.size(), 1U);
  EXPECT_EQ(a.headers[0].first, "Authorization");
  const auto [ha, ca] = claims_of(a.headers[0].second);
  const auto [hb, cb] = claims_of(b.headers[0].second);
  EXPECT_NE(ha, hb);  // nonces differ
  EXPECT_EQ(ca, R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"k","uri":"GET api.coinbase.com/api/v3/brokerage/accounts"})");
  EXPECT_EQ(cb, R"({"exp":1700000121,"iss":"cdp","nbf":1700000001,"sub":"k","uri":"GET api.coinbase.com/api/v3/brokerage/accounts"})");
  net::OutgoingRequest post = a;
  post.headers.clear();
  post.method = net::RequestMethod::Post;
  ASSERT_TRUE((*signer)->sign(post));
  EXPECT_NE(claims_of(post.headers[0].second).second.find(R"("uri":"POST api.coinbase.com/)"), std::string::npos);
  const std::string nonce = jwt_nonce();
  EXPECT_EQ(nonce.size(), 32U);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(nonce, jwt_nonce());
}

// Key texts as users paste them, made with the openssl command line.
TEST(CoinbaseSigner, LoadsOnlyUnencryptedP256KeysInPem) {
  TempDir dir;
  ASSERT_TRUE(make_p256_key(dir.path()));
  const std::string d = dir.path().string();
  auto sh = [&](const std::string& cmd) { return run_shell(cmd).status == 0; };
  ASSERT_TRUE(sh("openssl pkcs8 -topk8 -nocrypt -in '" + d + "/sec1.pem' -out '" + d + "/p8.pem'"));
  ASSERT_TRUE(sh("openssl pkcs8 -topk8 -in '" + d + "/sec1.pem' -passout pass:secret -out '" + d + "/p8enc.pem'"));
  ASSERT_TRUE(sh("openssl ec -in '" + d + "/sec1.pem' -aes256 -passout pass:secret -out '" + d + "/sec1enc.pem'"));
  ASSERT_TRUE(sh("openssl genpkey -algorithm ed25519 -out '" + d + "/ed.pem'"));
  ASSERT_TRUE(sh("openssl ecparam -name secp384r1 -genkey -noout -out '" + d + "/p384.pem'"));
  ASSERT_TRUE(sh("openssl ec -in '" + d + "/sec1.pem' -param_enc explicit -out '" + d + "/explicit.pem'"));
  ASSERT_TRUE(sh("openssl pkey -in '" + d + "/sec1.pem' -traditional -outform DER -out '" + d + "/sec1.der'"));
  const std::string sec1 = read_text(dir.path() / "sec1.pem");
  auto reference = load_coinbase_signing_key(sec1);
  ASSERT_TRUE(reference) << reference.error().text;

  std::string escaped = "\"";
  for (char c : sec1) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  escaped += "\"";
  // Only the base64 body, without the boundaries.
  std::string bare;
  for (std::size_t p = sec1.find('\n') + 1; p < sec1.rfind("-----END"); ++p) bare += sec1[p];
  // An ECPrivateKey naming no curve: version, the scalar, nothing else.
  const std::string der = read_text(dir.path() / "sec1.der");
  const std::string scalar = der.substr(7, 32);
  const std::string no_curve_der = std::string("\x30\x25\x02\x01\x01\x04\x20", 7) + scalar;
  write_text(dir.path() / "nc.der", no_curve_der);
  ASSERT_TRUE(sh("openssl base64 -in '" + d + "/nc.der' -out '" + d + "/nc.b64'"));
  const std::string no_curve =
      "-----BEGIN EC PRIVATE KEY-----\n" + read_text(dir.path() / "nc.b64") + "-----END EC PRIVATE KEY-----\n";

  enum class Want { Same, Long, Short };
  struct Case {
    std::string name;
    std::string text;
    Want want;
  };
  const std::vector<Case> cases = {
      {"sec1", sec1, Want::Same},
      {"pkcs8", read_text(dir.path() / "p8.pem"), Want::Same},
      {"quoted with literal \\n", escaped, Want::Same},
      {"surrounding blanks and CRLF", "  \r\n" + sec1 + "\r\n ", Want::Same},
      {"sec1 without curve", no_curve, Want::Same},
      {"curve parameters block first", "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" + sec1,
       Want::Same},
      {"encrypted pkcs8", read_text(dir.path() / "p8enc.pem"), Want::Short},
      {"encrypted sec1", read_text(dir.path() / "sec1enc.pem"), Want::Short},
      {"ed25519", read_text(dir.path() / "ed.pem"), Want::Short},
      {"p-384", read_text(dir.path() / "p384.pem"), Want::Short},
      {"explicit curve parameters", read_text(dir.path() / "explicit.pem"), Want::Short},
      {"openssh", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       Want::Short},
      {"broken base64", "-----BEGIN EC PRIVATE KEY-----\nMHc*AQEE\n-----END EC PRIVATE KEY-----\n", Want::Short},
      {"zero scalar",
       "-----BEGIN EC PRIVATE KEY-----\nMCUCAQEEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n-----END EC PRIVATE KEY-----\n",
       Want::Short},
      {"scalar equal to the group order",
       "-----BEGIN EC PRIVATE KEY-----\nMCUCAQEEIP////8AAAAA//////////+85vqtpxeehPO5ysL8YyVR\n-----END EC PRIVATE KEY-----\n",
       Want::Short},
      {"bare base64", bare, Want::Long},
      {"ed25519 hex seed", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", Want::Long},
      {"empty after quotes", "\"\"", Want::Long},
  };
  for (const Case& c : cases) {
    auto key = load_coinbase_signing_key(c.text);
    switch (c.want) {
      case Want::Same:
        ASSERT_TRUE(key) << c.name << ": " << key.error().text;
        EXPECT_EQ(key->scalar, reference->scalar) << c.name;
        EXPECT_EQ(key->public_point, reference->public_point) << c.name;
        break;
      case Want::Long:
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().kind, ConnectorError::Kind::InvalidCredentials) << c.name;
        EXPECT_EQ(key.error().text, kKeyNotPem) << c.name;
        EXPECT_EQ(key.error().text.size(), 224U);
        break;
      case Want::Short:
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().kind, ConnectorError::Kind::InvalidCredentials) << c.name;
        EXPECT_EQ(key.error().text, kKeyInvalid) << c.name;
        break;
    }
  }
}

TEST(CoinbaseSigner, CredentialsNeedANameAndAKey) {
  TempDir dir;
  ASSERT_TRUE(make_p256_key(dir.path()));
  const std::string pem = read_text(dir.path() / "sec1.pem");
  auto with = [](std::vector<std::pair<std::string, std::string>> fields) {
    security::CredentialMap m;
    for (auto& [k, v] : fields) m.set(k, std::string_view(v));
    return std::optional<security::CredentialMap>(std::move(m));
  };
  struct Case {
    std::optional<security::CredentialMap> creds;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({std::nullopt, "credenziale 'apiKey' mancante"});
  cases.push_back({with({{"apiSecret", pem}}), "credenziale 'apiKey' mancante"});
  cases.push_back({with({{"apiKey", ""}, {"apiSecret", pem}}), "credenziale 'apiKey' mancante"});
  cases.push_back({with({{"apiKey", "k"}}), "credenziale 'apiSecret' mancante"});
  cases.push_back({with({{"apiKey", " \t "}, {"apiSecret", pem}}), "nome della chiave API Coinbase mancante"});
  for (const auto& c : cases) {
    auto s = coinbase_signer_from_credentials(c.creds);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().kind, ConnectorError::Kind::Config);
    EXPECT_EQ(s.error().text, c.text);
  }
  auto ok = coinbase_signer_from_credentials(with({{"apiKey", " organizations/o/apiKeys/k "}, {"apiSecret", pem}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->key_name(), "organizations/o/apiKeys/k");
}

TEST(CoinbaseSigner, Base64UrlHasNoPadding) {
  EXPECT_EQ(base64url(std::string_view("")), "");
  EXPECT_EQ(base64url(std::string_view("f")), "Zg");
  EXPECT_EQ(base64url(std::string_view("fo")), "Zm8");
  EXPECT_EQ(base64url(std::string_view("foo")), "Zm9v");
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url(bytes), "-_-_");
}

}  // namespace
}  // namespace kavro::connectors::coinbase
