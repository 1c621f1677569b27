// The Binance signer, key judge, error map and client hosts.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "kavro/connectors/providers/binance/client.hpp"
#include "kavro/connectors/providers/binance/errors.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::binance {
namespace {

using core::json::Value;

Value parse(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value::null();
}

std::string pem(std::string_view body) {
  return "-----BEGIN PRIVATE KEY-----\n" + std::string(body) + "\n-----END PRIVATE KEY-----\n";
}

constexpr std::string_view kRfc8032Seed1 = "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g";
constexpr std::string_view kRfc8410Key = "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC";
// A valid Ed25519 key whose base64 body spells "RSA".
constexpr std::string_view kBodyWithRsa = "MC4CAQAwBQYDK2VwBCIEIDUNRSAs6gMA6/71ati6Yx3PqcCzEfcRs8I8B/qj64W7";
constexpr std::string_view kX25519Key = "MC4CAQAwBQYDK2VuBCIEIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
constexpr std::string_view kDocSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

BinanceSigner signer_of(std::string_view secret, WallClock clock = nullptr, std::int64_t offset = 0) {
  auto cell = std::make_shared<std::atomic<std::int64_t>>(offset);
  auto s = binance_signer_new("  my-key \n", secret, cell, std::move(clock));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
  return std::move(*s);
}

TEST(BinanceSignerTest, GoldenSignatures) {
  struct Case {
    std::string secret;
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Binance's documented spot and futures HMAC examples.
      {std::string(kDocSecret),
       "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559",
       "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      {"2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&recvWindow=5000&timestamp=1591702613943",
       "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9"},
      {std::string(kDocSecret), "recvWindow=10000&timestamp=1700000000000",
       "2f0016606f19d9e0de0091177f6b344bb7e77277d16cad16fbe28a71cc7786bf"},
      {"\n " + std::string(kDocSecret) + " \t", "symbol=BTCUSDT&fromId=5&recvWindow=10000&timestamp=1700000000000",
       "d1c4493023ea8492988bed414eb246ee7f4b340c566fc458874c1db3efb40e70"},
      // Ed25519: RFC 8032 test 1 seed and the RFC 8410 example key, base64 percent-encoded.
      {pem(kRfc8032Seed1), "recvWindow=10000&timestamp=1700000000000",
       "pV9BJSJZJ7xP33Y7iJKu2qtKBmmC4Jn4xg%2Fq523YRF%2FZCVKkwPuJJIZGXA%2BCvgH%2BKhgl8npISNM2%2FKYr3ko3AQ%3D%3D"},
      {pem(kRfc8032Seed1), "symbol=BTCUSDT&fromId=5&recvWindow=10000&timestamp=1700000000000",
       "S6ql2NJh24IJm4AdndsqNljQ95rCFKk1y2xAd1XkrT2HQEsI%2Fhihgbcp6KFk4NG1ad7%2B1WZt8mp9ze%2B93GQICQ%3D%3D"},
      {pem(kRfc8410Key), "recvWindow=10000&timestamp=1700000000000",
       "%2BqnJbAX9KSciIrl8%2FJTUvOcabFcYpQClBdIaa7ekj0ZxsE99wuIEjZnc88V5%2BO8Vxl825INH8qGGWx7ycyDaDA%3D%3D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signer_of(c.secret).signature(c.message), c.expected) << c.message;
  }
}

TEST(BinanceSignerTest, Rfc8032EmptyMessageThroughTheRawPrimitive) {
  // The same key read from the PEM must give RFC 8032's own test-1 signature.
  BinanceSigner s = signer_of(pem(kRfc8032Seed1));
  ASSERT_TRUE(s.is_ed25519());
  const std::string sig = s.signature("");
  EXPECT_TRUE(sig.starts_with("5VZDAMNgrHKQhuLMgG6CioSHfx64")) << sig;  // base64 of e5564300c360ac72908…
}

TEST(BinanceSignerTest, SignAppendsWindowTimestampSignatureAndKey) {
  std::int64_t now = 1'700'000'000'000;
  BinanceSigner s = signer_of(std::string(kDocSecret), [&] { return now; }, 0);
  net::OutgoingRequest r;
  r.query = "";
  ASSERT_TRUE(s.sign(r).has_value());
  EXPECT_EQ(r.query, "recvWindow=10000&timestamp=1700000000000&signature="
                     "2f0016606f19d9e0de0091177f6b344bb7e77277d16cad16fbe28a71cc7786bf");
  ASSERT_EQ(r.headers.size(), 1U);
  EXPECT_EQ(r.headers[0].first, "X-MBX-APIKEY");
  EXPECT_EQ(r.headers[0].second, "my-key");

  // A second attempt a moment later carries a new timestamp and signature;
  // the offset is read at each attempt.
  auto cell = std::make_shared<std::atomic<std::int64_t>>(0);
  auto s2 = binance_signer_new("k", kDocSecret, cell, [&] { return now; });
  ASSERT_TRUE(s2);
  net::OutgoingRequest a;
  a.query = "symbol=BTCUSDT&fromId=5";
  ASSERT_TRUE(s2->sign(a));
  EXPECT_EQ(a.query, "symbol=BTCUSDT&fromId=5&recvWindow=10000&timestamp=1700000000000&signature="
                     "d1c4493023ea8492988bed414eb246ee7f4b340c566fc458874c1db3efb40e70");
  cell->store(-250);
  now += 7;
  net::OutgoingRequest b;
  b.query = "symbol=BTCUSDT&fromId=5";
  ASSERT_TRUE(s2->sign(b));
  EXPECT_NE(a.query, b.query);
  EXPECT_NE(b.query.find("timestamp=1699999999757&signature="), std::string::npos) << b.query;
}

TEST(BinanceSignerTest, EdSignaturesVerifyWithTheDerivedPublicKey) {
  // Independent check: rebuild the key from the RFC 8032 seed bytes and verify.
  const unsigned char seed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                  0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                  0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  ASSERT_NE(key, nullptr);
  BinanceSigner s = signer_of(pem(kRfc8032Seed1));
  for (std::string msg : {"a=1", "symbol=ETHUSDT&recvWindow=10000&timestamp=1", ""}) {
    std::string enc = s.signature(msg);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    std::string b64;
    for (std::size_t i = 0; i < enc.size(); ++i) {
      if (enc[i] == '%') {
        b64.push_back(static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        b64.push_back(enc[i]);
      }
    }
    unsigned char raw[66] = {};
    ASSERT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size())),
              66);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, raw, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()), 1);
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
}

TEST(BinanceSignerTest, KeyKindsAndRefusals) {
  struct Case {
    std::string key;
    std::string secret;
    std::string error;  // empty: accepted
    bool ed = false;
  };
  const std::string rsa_text = "credenziali non valide o scadute: le chiavi RSA non sono supportate: usa una chiave "
                               "Ed25519 o HMAC";
  const std::string bad_text = "credenziali non valide o scadute: chiave privata non valida: serve una chiave Ed25519 "
                               "in formato PKCS#8 PEM (le chiavi RSA non sono supportate)";
  const std::vector<Case> cases = {
      {" \t", "secret", "credenziali non valide o scadute: API key mancante"},
      {"k", " \n ", "credenziali non valide o scadute: API secret mancante"},
      {"k", "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----", rsa_text},
      {"k", pem(kBodyWithRsa), "", true},  // "RSA" inside the body is not an RSA key
      {"k", pem(kX25519Key), bad_text},
      {"k", "-----BEGIN EC PRIVATE KEY-----\n" + std::string(kRfc8410Key) + "\n-----END EC PRIVATE KEY-----", bad_text},
      {"k", pem("not base64 at all!"), bad_text},
      {"k", "-----BEGI", "", false},  // nine bytes: an HMAC secret
      {"k", "  " + pem(kRfc8410Key) + "  ", "", true},
  };
  for (const auto& c : cases) {
    auto s = binance_signer_new(c.key, c.secret, nullptr, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << c.secret << ": " << s.error().display();
      EXPECT_EQ(s->is_ed25519(), c.ed) << c.secret;
    } else {
      ASSERT_FALSE(s.has_value()) << c.secret;
      EXPECT_EQ(s.error().kind, ConnectorError::Kind::InvalidCredentials);
      EXPECT_EQ(s.error().display(), c.error) << c.secret;
    }
  }
}

TEST(BinanceErrorsTest, HttpErrorTable) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool key_check;
    ConnectorError::Kind kind;
    std::string display;
  };
  using K = ConnectorError::Kind;
  const std::vector<Case> cases = {
      {418, R"({"code":-1003,"msg":"banned"})", false, K::RateLimited,
       "limite di richieste del provider raggiunto: Binance HTTP 418: limite di richieste superato"},
      {429, "", false, K::RateLimited, "limite di richieste del provider raggiunto: Binance HTTP 429: limite di richieste superato"},
      {502, "<html><body>Bad Gateway</body></html>", false, K::Provider, "errore del provider (HTTP 502): risposta non JSON"},
      {400, R"({"code":1.5,"msg":"x"})", false, K::Provider, "errore del provider (HTTP 400): risposta non JSON"},
      {400, R"({"code":"-1121","msg":"x"})", false, K::Provider, "errore del provider (HTTP 400): risposta non JSON"},
      {400, R"({"code":-1022,"msg":"Signature"})", false, K::InvalidCredentials,
       "credenziali non valide o scadute: chiave o firma non valida (verifica API key e secret)"},
      {401, R"({"code":-2014,"msg":"x"})", true, K::InvalidCredentials,
       "credenziali non valide o scadute: chiave o firma non valida (verifica API key e secret)"},
      {401, R"({"code":-2015,"msg":"Invalid API-key"})", true, K::InvalidCredentials,
       "credenziali non valide o scadute: chiave non valida, IP non autorizzato o permessi insufficienti (Invalid API-key)"},
      {401, R"({"code":-2015,"msg":"Invalid API-key"})", false, K::MissingPermission,
       "permesso mancante: permesso mancante per questa sezione (Invalid API-key)"},
      {400, R"({"code":-1003,"msg":"Too much request weight"})", false, K::RateLimited,
       "limite di richieste del provider raggiunto: Too much request weight"},
      {400, R"({"code":-1121})", false, K::Provider, "errore del provider (-1121): "},
      {404, "Not Found", true, K::Provider, "errore del provider (HTTP 404): risposta non JSON"},
  };
  for (const auto& c : cases) {
    const ConnectorError e = binance_http_error(c.status, c.body, c.key_check);
    EXPECT_EQ(e.kind, c.kind) << c.body;
    EXPECT_EQ(e.display(), c.display) << c.body;
  }
}

TEST(BinanceErrorsTest, KeyJudge) {
  const std::string base =
      R"("enableReading":true,"enableSpotAndMarginTrading":false,"enableWithdrawals":false,"enableInternalTransfer":false,)"
      R"("enableMargin":false,"enableFutures":false,"permitsUniversalTransfer":false,"enableVanillaOptions":false,)"
      R"("enablePortfolioMarginTrading":false)";
  auto judge = [&](std::string extra, bool fix_trade = true) {
    std::string body = "{" + base + (fix_trade ? R"(,"enableFixApiTrade":false)" : "") + extra + "}";
    return binance_key_permissions(parse(body));
  };

  auto ok = judge(R"(,"ipRestrict":true,"enableFixReadOnly":true,"createTime":1)");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_TRUE(ok->can_read);
  EXPECT_EQ(ok->can_trade, std::optional<bool>(false));
  EXPECT_EQ(ok->can_withdraw, std::optional<bool>(false));
  EXPECT_EQ(ok->can_transfer, std::optional<bool>(false));
  EXPECT_EQ(ok->raw_permissions, (std::vector<std::string>{"enableFixReadOnly", "enableReading", "ipRestrict"}));
  EXPECT_TRUE(ok->notes.empty());

  auto open_ip = judge(R"(,"ipRestrict":false)");
  ASSERT_TRUE(open_ip);
  EXPECT_EQ(open_ip->notes,
            std::vector<std::string>{"Chiave senza restrizione IP: per sicurezza limitala all'IP di questo PC."});

  struct Refusal {
    std::string body;
    ConnectorError::Kind kind;
    std::string display;
  };
  using K = ConnectorError::Kind;
  auto body_with = [&](std::string_view flag, std::string_view value) {
    std::string b = "{" + base + R"(,"enableFixApiTrade":false})";
    std::string from = "\"" + std::string(flag) + "\":false";
    if (b.find(from) == std::string::npos) from = "\"" + std::string(flag) + "\":true";
    b.replace(b.find(from), from.size(), "\"" + std::string(flag) + "\":" + std::string(value));
    return b;
  };
  std::string two = body_with("enableWithdrawals", "true");
  two.replace(two.find("\"enableFutures\":false"), 21, "\"enableFutures\":true");
  const std::vector<Refusal> refusals = {
      {"[]", K::UnexpectedResponse, "risposta inattesa dal provider: risposta permessi non valida"},
      {"{" + base + "}", K::NotReadOnly,
       "le credenziali hanno permessi non di sola lettura: impossibile confermare che la chiave Binance sia di sola "
       "lettura (campo 'enableFixApiTrade' assente nella risposta): la chiave non viene usata"},
      {R"({"enableWithdrawals":false})", K::NotReadOnly,
       "le credenziali hanno permessi non di sola lettura: impossibile confermare che la chiave Binance sia di sola "
       "lettura (campo 'enableReading' assente nella risposta): la chiave non viene usata"},
      {body_with("enableMargin", "\"false\""), K::NotReadOnly,
       "le credenziali hanno permessi non di sola lettura: impossibile confermare che la chiave Binance sia di sola "
       "lettura (campo 'enableMargin' assente nella risposta): la chiave non viene usata"},
      {two, K::NotReadOnly,
       "le credenziali hanno permessi non di sola lettura: la chiave Binance ha permessi attivi oltre alla lettura: "
       "prelievi (enableWithdrawals), futures (enableFutures). Crea una nuova chiave lasciando attivo solo 'Enable "
       "Reading'."},
      {body_with("enableFixApiTrade", "true"), K::NotReadOnly,
       "le credenziali hanno permessi non di sola lettura: la chiave Binance ha permessi attivi oltre alla lettura: "
       "trading tramite FIX API (enableFixApiTrade). Crea una nuova chiave lasciando attivo solo 'Enable Reading'."},
      {"{" + base + R"(,"enableFixApiTrade":false,"enableNewThing":true,"enableOff":false})", K::NotReadOnly,
       "le credenziali hanno permessi non di sola lettura: la chiave Binance ha permessi attivi oltre alla lettura: "
       "permesso sconosciuto attivo (enableNewThing). Crea una nuova chiave lasciando attivo solo 'Enable Reading'."},
      {body_with("enableReading", "false"), K::MissingPermission,
       "permesso mancante: la chiave Binance non ha il permesso 'Enable Reading'"},
  };
  for (const auto& r : refusals) {
    auto e = binance_key_permissions(parse(r.body));
    ASSERT_FALSE(e.has_value()) << r.body;
    EXPECT_EQ(e.error().kind, r.kind) << r.body;
    EXPECT_EQ(e.error().display(), r.display) << r.body;
  }
  // Reading off and a write right on: the write right decides.
  std::string both = body_with("enableReading", "false");
  both.replace(both.find("\"enableWithdrawals\":false"), 25, "\"enableWithdrawals\":true");
  EXPECT_EQ(binance_key_permissions(parse(both)).error().kind, K::NotReadOnly);
}

TEST(BinanceErrorsTest, KlineRows) {
  auto rows = binance_kline_rows(parse(R"([[1700000000000,"1.5","2","1","1.75","10",1700000059999],
                                           [1700000060000,"1.75","2.5","1.5","2"]])"));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2U);
  EXPECT_EQ((*rows)[0].start, 1700000000000);
  EXPECT_DOUBLE_EQ((*rows)[0].close, 1.75);
  EXPECT_EQ((*rows)[0].volume, std::optional<double>(10));
  EXPECT_FALSE((*rows)[1].volume.has_value());
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{}", "risposta inattesa dal provider: attesa una lista JSON"},
      {"[1]", "risposta inattesa dal provider: candela non in formato lista"},
      {R"([["1700000000000","1","1","1","1"]])", "risposta inattesa dal provider: candela senza open time"},
      {R"([[1.7e12,"1","1","1","1"]])", "risposta inattesa dal provider: candela senza open time"},
      {R"([[1,"1","1","1","x"]])", "risposta inattesa dal provider: candela: valore non numerico 'x'"},
      {R"([[1,"1","1","1","NaN"]])", "risposta inattesa dal provider: candela: valore non numerico 'NaN'"},
      {R"([[1,"1","inf","1","1"]])", "risposta inattesa dal provider: candela: valore non numerico 'inf'"},
      {R"([[1,"1","1","1"]])", "risposta inattesa dal provider: candela: elemento 4 mancante"},
  };
  for (const auto& [body, text] : bad) {
    auto r = binance_kline_rows(parse(body));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().display(), text) << body;
  }
}

SyncRequest request_with(std::string settings, bool credentials = true) {
  SyncRequest r;
  r.account.provider = core::ProviderId::Binance;
  r.account.settings = parse(settings);
  if (credentials) {
    security::CredentialMap m;
    m.set("apiKey", std::string_view("key"));
    m.set("apiSecret", std::string_view("secret-0123456789"));
    r.credentials = std::move(m);
  }
  return r;
}

TEST(BinanceClientTest, HostsPerEnvironmentAndCredentialOrder) {
  auto testnet = binance_client_new(request_with(R"({"environment":"  TestNet "})"), std::nullopt, nullptr);
  ASSERT_TRUE(testnet) << testnet.error().display();
  EXPECT_TRUE(testnet->demo_or_testnet);
  EXPECT_EQ(testnet->net.host_overrides.at("api.binance.com"), "testnet.binance.vision");
  EXPECT_EQ(testnet->net.host_overrides.at("fapi.binance.com"), "demo-fapi.binance.com");
  EXPECT_EQ(testnet->net.host_overrides.at("dapi.binance.com"), "demo-dapi.binance.com");

  auto demo = binance_client_new(request_with(R"({"environment":"demo","apiHost":"evil.example"})"), std::nullopt,
                                 nullptr);
  ASSERT_TRUE(demo) << demo.error().display();
  EXPECT_EQ(demo->net.host_overrides.at("api.binance.com"), "demo-api.binance.com");

  auto mainnet = binance_client_new(request_with(R"({"environment":"mainnet","apiHost":"API.BINANCE.COM"})"),
                                    std::nullopt, nullptr);
  ASSERT_TRUE(mainnet);
  EXPECT_FALSE(mainnet->demo_or_testnet);
  EXPECT_TRUE(mainnet->net.host_overrides.empty());

  auto mirror = binance_client_new(request_with(R"({"apiHost":"api3.binance.com"})"), std::nullopt, nullptr);
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->net.host_overrides.at("api.binance.com"), "api3.binance.com");

  // A host outside the allow-list fails before the credentials are looked at.
  auto evil = binance_client_new(request_with(R"({"apiHost":"evil.example"})", false), std::nullopt, nullptr);
  ASSERT_FALSE(evil);
  EXPECT_EQ(evil.error().display(), "configurazione: host 'evil.example' non consentito per Binance");

  auto none = binance_client_new(request_with("{}", false), std::nullopt, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "configurazione: credenziali API mancanti per questo conto");

  SyncRequest empty_key = request_with("{}");
  empty_key.credentials->set("apiKey", std::string_view(""));
  auto missing = binance_client_new(empty_key, std::nullopt, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "credenziali non valide o scadute: campo 'API key' mancante");

  auto unsigned_only = binance_client_new(request_with("{}", false), std::nullopt, nullptr, false);
  ASSERT_TRUE(unsigned_only);
  EXPECT_EQ(unsigned_only->signer, nullptr);
}

TEST(BinancePolicyTest, EveryReadPassesTheGuardAndTheWritesAreListed) {
  const auto& p = net::binance_policy();
  EXPECT_EQ(p.reads.size(), 41U);
  EXPECT_EQ(p.writes.size(), 119U);
  EXPECT_EQ(p.forbidden_fragments.size(), 29U);
  net::NetStats stats;
  for (const auto& r : p.reads) {
    auto g = net::prepare_request(p, {}, stats, r, {});
    EXPECT_TRUE(g.has_value()) << r.path;
  }
  EXPECT_EQ(stats.blocked.load(), 0U);
}

}  // namespace
}  // namespace kavro::connectors::binance
