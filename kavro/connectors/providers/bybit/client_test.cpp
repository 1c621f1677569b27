#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/client.hpp"
#include "kavro/connectors/providers/bybit/request.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/providers/bybit/test_support.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::bybit {
namespace {

using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;
using test::json;
using test::request_with;

TEST(BybitSigning, GoldenVectorsAndHeaderOrder) {
  // Independently computed (Python hmac and openssl dgst).
  EXPECT_EQ(bybit_signature("test-secret", "1700000000000test-key5000accountType=UNIFIED"),
            "3f10586267639c9f3f4f5e32e491a6ef80d157db06f51eb79e4988e24f97adba");
  EXPECT_EQ(bybit_signature("test-secret", "1700000000000test-key5000"),
            "d8d5e71d8f986368aa5c13405f059ab6adb4f41df59d2f11bb056226b63457d6");
  EXPECT_EQ(bybit_signature("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  auto signer = bybit_signer_new("  test-key ", "\ttest-secret\n", offset, [] { return std::int64_t{1'700'000'000'000}; });
  ASSERT_TRUE(signer);
  net::OutgoingRequest out;
  out.query = "category=linear&startTime=1699395200000&endTime=1699999999999&limit=50&cursor=page_token%3D39380%26";
  ASSERT_TRUE((*signer)->sign(out));
  ASSERT_EQ(out.headers.size(), 4u);
  EXPECT_EQ(out.headers[0], (std::pair<std::string, std::string>{"X-BAPI-API-KEY", "test-key"}));
  EXPECT_EQ(out.headers[1], (std::pair<std::string, std::string>{"X-BAPI-TIMESTAMP", "1700000000000"}));
  EXPECT_EQ(out.headers[2], (std::pair<std::string, std::string>{
                                "X-BAPI-SIGN", "d694157dfeb2280d03625e885b368dbef5b297f3e8f413d31ca21ebba8a63ea0"}));
  EXPECT_EQ(out.headers[3], (std::pair<std::string, std::string>{"X-BAPI-RECV-WINDOW", "5000"}));

  // The shared offset moves every later timestamp.
  offset->store(1500);
  net::OutgoingRequest again;
  ASSERT_TRUE((*signer)->sign(again));
  EXPECT_EQ(again.headers[1].second, "1700000001500");
  EXPECT_EQ(again.headers[2].second, bybit_signature("test-secret", "1700000001500test-key5000"));
}

TEST(BybitSigning, KeyPairsRefused) {
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  const struct {
    const char* key;
    const char* secret;
    const char* error;  // empty: accepted
  } cases[] = {
      {"k", "   ", "credenziali non valide o scadute: API key o secret mancante"},
      {" ", "s", "credenziali non valide o scadute: API key o secret mancante"},
      {"k", "-----BEGIN PRIVATE KEY-----\nMIIE...\n-----END PRIVATE KEY-----",
       "credenziali non valide o scadute: le chiavi RSA (self-generated) non sono supportate: crea una chiave "
       "'System-generated'"},
      {"k", "-----BEGIN", "credenziali non valide o scadute: le chiavi RSA (self-generated) non sono supportate: crea "
                          "una chiave 'System-generated'"},
      {"k", "-----BEGI", ""},  // shorter than ten bytes: never a PEM block
      {"k", "s-----BEGIN PRIVATE KEY-----", ""},
  };
  for (const auto& c : cases) {
    auto s = bybit_signer_new(c.key, c.secret, offset, {});
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(s) << c.secret;
    } else {
      ASSERT_FALSE(s) << c.secret;
      EXPECT_EQ(s.error().display(), c.error);
    }
  }
}

TEST(BybitClient, EnvironmentsHostsAndCredentials) {
  const struct {
    const char* settings;
    const char* host;   // the override of the mainnet host; empty: none
    const char* error;  // empty: built
  } cases[] = {
      {R"({"environment":"  Testnet "})", "api-testnet.bybit.com", ""},
      {R"({"environment":"DEMO"})", "api-demo.bybit.com", ""},
      {R"({"environment":"mainnet"})", "", ""},
      {R"({"environment":"live","host":"API.BYTICK.COM"})", "API.BYTICK.COM", ""},
      {R"({"environment":"testnet","host":"evil.example"})", "api-testnet.bybit.com", ""},
      {R"({"environment":""})", "", ""},
      {R"({"host":"api.bybit.com"})", "", ""},
      {R"({"host":"evil.example"})", "", "configurazione: host 'evil.example' non consentito per Bybit"},
  };
  for (const auto& c : cases) {
    auto client = bybit_client_new(request_with(c.settings), std::nullopt, true, {});
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(client) << c.settings << " " << client.error().display();
      auto it = client->net.host_overrides.find("api.bybit.com");
      if (std::string_view(c.host).empty()) {
        EXPECT_EQ(it, client->net.host_overrides.end()) << c.settings;
      } else {
        ASSERT_NE(it, client->net.host_overrides.end()) << c.settings;
        EXPECT_EQ(it->second, c.host);
      }
      EXPECT_TRUE(client->signer);
    } else {
      ASSERT_FALSE(client) << c.settings;
      EXPECT_EQ(client.error().display(), c.error);
    }
  }
  auto no_map = bybit_client_new(request_with("{}", false), std::nullopt, true, {});
  ASSERT_FALSE(no_map);
  EXPECT_EQ(no_map.error().display(), "configurazione: credenziali API mancanti per questo conto");
  auto no_creds_asked = bybit_client_new(request_with("{}", false), std::nullopt, false, {});
  ASSERT_TRUE(no_creds_asked);
  EXPECT_FALSE(no_creds_asked->signer);
  SyncRequest only_key = request_with("{}", false);
  security::CredentialMap m;
  m.set("apiKey", std::string_view("k"));
  only_key.credentials = std::move(m);
  auto missing = bybit_client_new(only_key, std::nullopt, true, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "credenziali non valide o scadute: campo 'API secret' mancante");
}

ScriptedReply ok_reply(std::string_view result) {
  return {200, {{"Content-Type", "application/json"}},
          fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{},"time":1700000000000}})", result)};
}

TEST(BybitClient, BaseUrlSendsEveryEnvironmentToOneServer) {
  for (const char* settings : {R"({"environment":"demo"})", R"({"environment":"testnet"})", "{}"}) {
    ScriptedServer server({ok_reply("{}")});
    auto client = bybit_client_new(request_with(settings), server.base_url(), true, {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(bybit_request(*client, bybit_endpoint("/v5/account/info"), {}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v5/account/info");
  }
}

TEST(BybitClient, EveryWriteEndpointAndFragmentIsRefusedBeforeSending) {
  ScriptedServer server({});
  auto client = bybit_client_new(request_with(), server.base_url(), true, {});
  ASSERT_TRUE(client);
  const auto& policy = net::bybit_policy();
  ASSERT_EQ(policy.writes.size(), 70u);
  ASSERT_EQ(policy.forbidden_fragments.size(), 37u);
  std::uint64_t sent = 0;
  auto refused = [&](std::string_view method, std::string path) {
    net::ReadEndpoint ep{"api.bybit.com", path, "write", 1,
                         method == "GET" ? net::RequestMethod::Get : net::RequestMethod::Post, true};
    net::NetRequest r = net::net_request(ep);
    if (ep.method == net::RequestMethod::Post) r.body = "{}";
    auto reply = net::send_with_retry(client->net, std::move(r), client->signer.get());
    ++sent;
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, net::NetError::Kind::PolicyViolation) << path;
  };
  for (const auto& w : policy.writes) refused(w.method, std::string(w.path));
  for (std::string_view f : policy.forbidden_fragments) {
    std::string path = "/v5/order/history";  // a listed read, with the fragment added
    path += f.starts_with("/") ? std::string(f) : "/" + std::string(f);
    refused("GET", path);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(client->net.stats->blocked.load(), sent);
}

TEST(BybitReplies, EnvelopeAndReturnCodes) {
  EXPECT_EQ(*bybit_envelope(json(R"({"retCode":0,"retMsg":"OK","result":{}})")), json("{}"));
  EXPECT_TRUE(bybit_envelope(json(R"({"retCode":0})"))->is_null());
  EXPECT_EQ(bybit_envelope(json(R"({"retMsg":"OK","result":{}})")).error().display(),
            "risposta inattesa dal provider: risposta Bybit senza retCode");
  const struct {
    const char* reply;
    const char* display;
  } codes[] = {
      {R"({"retCode":"10003","retMsg":"API key is invalid."})",
       "credenziali non valide o scadute: API key non valida o di un altro ambiente (mainnet/testnet/demo): API key is "
       "invalid."},
      {R"({"retCode":10004,"retMsg":"error sign"})", "credenziali non valide o scadute: firma non valida: verifica il secret"},
      {R"({"retCode":10005,"retMsg":"Permission denied"})",
       "permesso mancante: permesso negato per questa sezione: Permission denied"},
      {R"({"retCode":10006,"retMsg":"Too many visits!"})",
       "limite di richieste del provider raggiunto: limite di richieste Bybit (10006): Too many visits!"},
      {R"({"retCode":10018,"retMsg":"ip limit"})",
       "limite di richieste del provider raggiunto: limite di richieste Bybit (10018): ip limit"},
      {R"({"retCode":33004,"retMsg":"expired"})",
       "credenziali non valide o scadute: autenticazione fallita o chiave scaduta: expired"},
      {R"({"retCode":10009,"retMsg":"x"})",
       "funzione non supportata dal provider: servizio non disponibile per la regione del conto"},
      {R"({"retCode":10010,"retMsg":"x"})",
       "credenziali non valide o scadute: l'IP di questo PC non è tra quelli associati alla chiave"},
      {R"({"retCode":10028,"retMsg":"x"})",
       "funzione non supportata dal provider: funzione disponibile solo per i conti unificati (UTA)"},
      {R"({"retCode":110001,"retMsg":"Order does not exist"})", "errore del provider (110001): Order does not exist"},
      {R"({"retCode":1.5,"retMsg":"x"})", "risposta inattesa dal provider: risposta Bybit senza retCode"},
      {R"({"retCode":"+","retMsg":"x"})", "risposta inattesa dal provider: risposta Bybit senza retCode"},
      {R"({"retCode":170001,"retMsg":7})", "errore del provider (170001): "},
  };
  for (const auto& c : codes) {
    auto e = bybit_envelope(json(c.reply));
    ASSERT_FALSE(e) << c.reply;
    EXPECT_EQ(e.error().display(), c.display) << c.reply;
  }
  const struct {
    std::uint16_t status;
    const char* body;
    const char* display;
  } http[] = {
      {403, "<html><body>403 Forbidden</body></html>",
       "limite di richieste del provider raggiunto: Bybit HTTP 403: accesso troppo frequente o IP non ammesso "
       "(USA/Cina); attendere almeno 10 minuti"},
      {401, R"({"retCode":10003,"retMsg":"Invalid apikey"})",
       "credenziali non valide o scadute: API key non valida o di un altro ambiente (mainnet/testnet/demo): Invalid "
       "apikey"},
      {401, "", "credenziali non valide o scadute: richiesta non autorizzata (chiave o intestazioni non valide)"},
      {429, "", "limite di richieste del provider raggiunto: Bybit HTTP 429: protezione di sistema, riprovare"},
      {502, "", "errore del provider (HTTP 502): risposta non valida"},
      {404, R"({"retCode":0,"retMsg":"OK"})", "errore del provider (HTTP 404): risposta non valida"},
  };
  for (const auto& c : http) EXPECT_EQ(bybit_http_error(c.status, c.body).display(), c.display) << c.status;
}

TEST(BybitReplies, ServerTimeAndCursor) {
  EXPECT_EQ(bybit_server_time(json(R"({"time":1700000001000})")), 1'700'000'001'000);
  EXPECT_EQ(bybit_server_time(json(R"({"result":{"timeSecond":"1700000001"}})")), 1'700'000'001'000);
  EXPECT_EQ(bybit_server_time(json(R"({"result":{"timeSecond":"1700000001","timeNano":"1700000001234567890"}})")),
            1'700'000'001'234);
  EXPECT_EQ(bybit_server_time(json(R"({"time":0,"result":{}})")), std::nullopt);
  EXPECT_EQ(bybit_next_cursor(json(R"({"nextPageCursor":"page_token%3D39380%26"})")), "page_token=39380&");
  EXPECT_EQ(bybit_next_cursor(json(R"({"nextPageCursor":"a+b%2"})")), "a+b%2");
  EXPECT_EQ(bybit_next_cursor(json(R"({"nextPageCursor":"%FF"})")), "\xEF\xBF\xBD");
  EXPECT_EQ(bybit_next_cursor(json(R"({"nextPageCursor":""})")), std::nullopt);
  EXPECT_EQ(bybit_next_cursor(json(R"({"nextPageCursor":12})")), "12");
}

struct Served {
  std::unique_ptr<ScriptedServer> server;
  BybitClient client;
};

// A routed server with the client pointed at it; the clock reads `now`.
Served serve(ScriptedServer::Handler handler, std::int64_t* now) {
  Served s{std::make_unique<ScriptedServer>(ScriptedServer::Routed{}, std::move(handler)), {}};
  auto c = bybit_client_new(request_with(), s.server->base_url(), true, [now] { return *now; });
  EXPECT_TRUE(c);
  s.client = std::move(*c);
  return s;
}

TEST(BybitRequests, ClockOffsetAndOneResyncOn10002) {
  std::int64_t now = 1'700'000'000'000;
  int history_calls = 0;
  auto s = serve(
      [&](const RecordedRequest& r) -> ScriptedReply {
        if (r.target == "/v5/market/time") {
          now += 300;  // the reply arrives 300 ms after it was asked for
          return {200, {}, R"({"retCode":0,"retMsg":"OK","result":{"timeSecond":"1700000001"}})"};
        }
        ++history_calls;
        if (history_calls <= 2) return {200, {}, R"({"retCode":10002,"retMsg":"invalid timestamp","result":{}})"};
        return ok_reply(R"({"list":[]})");
      },
      &now);
  auto offset = bybit_sync_clock(s.client);
  ASSERT_TRUE(offset);
  EXPECT_EQ(*offset, 850);  // 1000 − 300 / 2
  EXPECT_EQ(s.client.clock_offset->load(), 850);
  auto first = bybit_request(s.client, bybit_endpoint("/v5/account/info"), {});
  ASSERT_FALSE(first);  // the second 10002 is not retried
  EXPECT_EQ(first.error().kind, ConnectorError::Kind::Provider);
  EXPECT_EQ(first.error().code, "10002");
  EXPECT_EQ(test::targets(s.server->requests()),
            (std::vector<std::string>{"/v5/market/time", "/v5/account/info", "/v5/market/time", "/v5/account/info"}));
  ASSERT_TRUE(bybit_request(s.client, bybit_endpoint("/v5/account/info"), {}));
  // The public time request is never signed; private ones carry the offset.
  const auto reqs = s.server->requests();
  EXPECT_EQ(reqs[0].header("X-BAPI-SIGN"), nullptr);
  ASSERT_NE(reqs[1].header("X-BAPI-TIMESTAMP"), nullptr);
  EXPECT_EQ(*reqs[1].header("X-BAPI-TIMESTAMP"), std::to_string(1'700'000'000'300 + 850));
}

TEST(BybitRequests, NetworkErrorsAndSignedWithoutSigner) {
  std::int64_t now = 1;
  auto s = serve([](const RecordedRequest&) { return ScriptedReply{429, {}, "slow down"}; }, &now);
  auto e = bybit_request(s.client, bybit_endpoint("/v5/account/info"), {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ConnectorError::Kind::Network);
  auto unsigned_client = bybit_client_new(request_with(), s.server->base_url(), false, {});
  ASSERT_TRUE(unsigned_client);
  const std::size_t before = s.server->requests().size();
  auto refused = bybit_request(*unsigned_client, bybit_endpoint("/v5/account/info"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "configurazione: credenziali API mancanti");
  EXPECT_EQ(s.server->requests().size(), before);
}

TEST(BybitRequests, CursorWalkRepeatsAndBound) {
  std::int64_t now = 1;
  // Each page hands out the next cursor, percent-encoded; page 3 repeats its own.
  auto s = serve(
      [](const RecordedRequest& r) -> ScriptedReply {
        const auto at = r.target.find("cursor=");
        const std::string cur = at == std::string::npos ? "" : r.target.substr(at + 7);
        if (cur.empty()) return ok_reply(R"({"list":[1],"nextPageCursor":"p%3D2%26"})");
        if (cur == "p%3D2%26") return ok_reply(R"({"list":[2],"nextPageCursor":"p%3D3%26"})");
        return ok_reply(R"({"list":[3],"nextPageCursor":"p%3D3%26"})");
      },
      &now);
  s.client.net.backoff_base = std::chrono::milliseconds(1);
  auto pages = bybit_get_pages(s.client, bybit_endpoint("/v5/order/history"), {{"category", "linear"}});
  ASSERT_TRUE(pages);
  // The page that hands back the cursor it was asked with is asked again,
  // then ends the walk as a stray page; its new rows are kept.
  EXPECT_EQ(pages->pages.size(), 3u);
  EXPECT_FALSE(pages->cut);
  EXPECT_EQ(pages->stray, BybitPages::Stray::Repeated);
  std::vector<std::string> expected{"/v5/order/history?category=linear",
                                    "/v5/order/history?category=linear&cursor=p%3D2%26"};
  for (std::uint32_t i = 0; i <= kEmptyPageRetries; ++i) expected.emplace_back("/v5/order/history?category=linear&cursor=p%3D3%26");
  EXPECT_EQ(test::targets(s.server->requests()), expected);

  int n = 0;
  auto endless = serve(
      [&n](const RecordedRequest&) { return ok_reply(fmt::format(R"({{"list":[],"nextPageCursor":"c{}"}})", ++n)); },
      &now);
  auto cut = bybit_get_pages(endless.client, bybit_endpoint("/v5/order/history"), {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->pages.size(), 500u);
  EXPECT_TRUE(cut->cut);

  // Stray pages that go away (one repeat of the page before, one empty page
  // mid-list) cost a few asks and lose nothing; one that stays ends the walk
  // with what was read.
  struct Stray {
    const char* what;
    int bad_answers;  // how often page 2 is answered wrongly
    bool empty;       // wrongly: no rows and no cursor; else page 1 again
    std::size_t pages;
    BybitPages::Stray stray;
  };
  for (const Stray& c : {Stray{"repeat once", 1, false, 3, BybitPages::Stray::None},
                         Stray{"empty once", 1, true, 3, BybitPages::Stray::None},
                         Stray{"repeat stays", 99, false, 1, BybitPages::Stray::Repeated},
                         Stray{"empty stays", 99, true, 1, BybitPages::Stray::Empty}}) {
    SCOPED_TRACE(c.what);
    int bad = c.bad_answers;
    auto flaky = serve(
        [&bad, &c](const RecordedRequest& r) -> ScriptedReply {
          const auto at = r.target.find("cursor=");
          const std::string cur = at == std::string::npos ? "" : r.target.substr(at + 7);
          if (cur.empty()) return ok_reply(R"({"list":[{"id":1}],"nextPageCursor":"c2"})");
          if (cur == "c2") {
            if (bad-- > 0) {
              return ok_reply(c.empty ? R"({"list":[],"nextPageCursor":""})"
                                      : R"({"list":[{"id":1}],"nextPageCursor":"c2"})");
            }
            return ok_reply(R"({"list":[{"id":2}],"nextPageCursor":"c3"})");
          }
          return ok_reply(R"({"list":[{"id":3}],"nextPageCursor":""})");
        },
        &now);
    flaky.client.net.backoff_base = std::chrono::milliseconds(1);
    auto walked = bybit_get_pages(flaky.client, bybit_endpoint("/v5/order/history"), {});
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->pages.size(), c.pages);
    EXPECT_EQ(walked->stray, c.stray);
    EXPECT_LE(flaky.server->requests().size(), 3u + kEmptyPageRetries);
  }
  // An empty first page is an empty list, not a stray one.
  auto none = serve([](const RecordedRequest&) { return ok_reply(R"({"list":[],"nextPageCursor":""})"); }, &now);
  auto empty = bybit_get_pages(none.client, bybit_endpoint("/v5/order/history"), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->stray, BybitPages::Stray::None);
  EXPECT_EQ(none.server->requests().size(), 1u);

  int calls = 0;
  auto failing = serve(
      [&calls](const RecordedRequest&) {
        return ++calls == 1 ? ok_reply(R"({"list":[1],"nextPageCursor":"x"})")
                            : ScriptedReply{200, {}, R"({"retCode":10006,"retMsg":"slow"})"};
      },
      &now);
  auto dropped = bybit_get_pages(failing.client, bybit_endpoint("/v5/order/history"), {});
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, ConnectorError::Kind::RateLimited);
}

TEST(BybitCandles, RowsAscendingAndMalformedRowsRefused) {
  auto rows = bybit_kline_rows(json(R"({"list":[
      ["1700000120000","3","4","1","2","10","30"],
      ["1700000060000","2","3","1","2.5"],
      ["1700000060000","9","9","9","9",""],
      ["1700000000000","1","2","0.5","1.5","7"]]})"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0].time, 1'700'000'000'000);
  EXPECT_EQ((*rows)[0].volume, 7.0);
  EXPECT_EQ((*rows)[1].open, 2.0);  // equal starts keep the reply order
  EXPECT_EQ((*rows)[1].volume, std::nullopt);
  EXPECT_EQ((*rows)[2].open, 9.0);
  EXPECT_EQ((*rows)[2].volume, std::nullopt);
  EXPECT_EQ((*rows)[3].close, 2.0);
  EXPECT_TRUE(bybit_kline_rows(json(R"({})"))->empty());
  EXPECT_TRUE(bybit_kline_rows(json(R"({"list":[]})"))->empty());
  EXPECT_TRUE(bybit_kline_rows(json(R"([])"))->empty());
  const struct {
    const char* page;
    const char* error;
  } bad[] = {
      {R"({"list":[{"start":"1"}]})", "candela non in formato lista"},
      {R"({"list":[[1700000000000,"1","2","0.5","1.5"]]})", "candela senza startTime"},
      {R"({"list":[["","1","2","0.5","1.5"]]})", "candela senza startTime"},
      {R"({"list":[["-","1","2","0.5","1.5"]]})", "candela senza startTime"},
      {R"({"list":[["99999999999999999999","1","2","0.5","1.5"]]})", "candela senza startTime"},
      {R"({"list":[["1","1","2","0.5",""]]})", "candela: elemento 4 non valido"},
      {R"({"list":[["1",1,"2","0.5","1"]]})", "candela: elemento 1 non valido"},
      {R"({"list":[["1","1","nan","0.5","1"]]})", "candela: elemento 2 non valido"},
      {R"({"list":[["1","1","2","inf","1"]]})", "candela: elemento 3 non valido"},
      {R"({"list":[["1","1","2","0.5"]]})", "candela: elemento 4 non valido"},
      {R"({"list":[["1","1","2","0.5","1"],"x"]})", "candela non in formato lista"},
  };
  for (const auto& c : bad) {
    auto r = bybit_kline_rows(json(c.page));
    ASSERT_FALSE(r) << c.page;
    EXPECT_EQ(r.error().display(), std::string("risposta inattesa dal provider: ") + c.error) << c.page;
  }
}

}  // namespace
}  // namespace kavro::connectors::bybit
