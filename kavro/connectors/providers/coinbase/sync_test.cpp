#include "kavro/connectors/providers/coinbase/sync.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kavro/connectors/providers/coinbase/request.hpp"
#include "kavro/connectors/providers/coinbase/testing/coinbase_fake.hpp"
#include "kavro/connectors/providers/coinbase/testing/test_keys.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::coinbase {
namespace {

using core::Decimal;
using net::testing::ScriptedReply;
using testing::CoinbaseAccountData;
using testing::CoinbaseFake;
using testing::v2_error;
using testing::v3_error;

Value J(std::string_view text) { return *core::json::parse(text); }
Decimal D(std::string_view text) { return *Decimal::parse(text); }

// Keeps what a run hands over, as the store would see it: records become
// "stored" at a commit; cursors as committed.
class StoreSink : public SyncSink {
 public:
  std::vector<core::Instrument> instruments;
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::LevelEvent> levels;
  std::map<std::string, std::vector<db::OpenPosition>> positions;
  std::map<std::string, Value, std::less<>> cursors;
  std::vector<std::string> commits;  // keys, in order
  std::vector<std::string> warnings;
  std::vector<std::pair<std::string, std::uint64_t>> progress_calls;
  int cancel_after = -1;  // is_cancelled turns true after this many calls

  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    for (auto& r : rows) balances.push_back(std::move(r));
    return {};
  }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    for (auto& r : rows) executions.push_back(std::move(r));
    return {};
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument> rows) override {
    for (auto& r : rows) instruments.push_back(std::move(r));
    return {};
  }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) override {
    for (auto& r : rows) ledger.push_back(std::move(r));
    return {};
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    for (auto& r : rows) levels.push_back(std::move(r));
    return {};
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    for (auto& r : rows) orders.push_back(std::move(r));
    return {};
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    positions[stream] = std::move(rows);
    return {};
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot s) override {
    equity.push_back(std::move(s));
    return {};
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, Value>> c) override {
    if (c) {
      commits.push_back(c->first);
      cursors.insert_or_assign(c->first, std::move(c->second));
    }
    return {};
  }
  std::optional<Value> cursor(std::string_view key) override {
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override { return cancel_after >= 0 && cancel_after-- == 0; }
  void warn(std::string text) override { warnings.push_back(std::move(text)); }
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t>) override {
    progress_calls.emplace_back(std::move(stage), done);
  }
  std::string cursor_text(std::string_view key) {
    auto c = cursor(key);
    return c ? core::json::to_text(*c) : "<none>";
  }
};

// 2026-12-15T00:00:00Z
constexpr std::int64_t kNow = 1'797'292'800'000;

class CoinbaseSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    ASSERT_TRUE(testing::make_p256_key(dir_->path()));
    pem_ = new std::string(testing::read_text(dir_->path() / "sec1.pem"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete pem_;
  }

  static CoinbaseAccountData fixture() {
    auto d = testing::load_coinbase_fixture(std::string(KAVRO_SOURCE_DIR) + "/testdata/coinbase/account");
    EXPECT_TRUE(d) << d.error();
    return d ? std::move(*d) : CoinbaseAccountData{};
  }

  SyncRequest request(std::string_view key = "") const {
    SyncRequest r;
    security::CredentialMap creds;
    creds.set("apiKey", std::string_view("organizations/org-7/apiKeys/key-9"));
    creds.set("apiSecret", key.empty() ? std::string_view(*pem_) : key);
    r.credentials = std::move(creds);
    return r;
  }

  static net::NetClient client(const CoinbaseFake& fake) {
    auto c = build_provider_client(net::coinbase_policy(), fake.base_url(), {});
    EXPECT_TRUE(c);
    return std::move(*c);
  }

  std::expected<SyncStats, ConnectorError> sync(const CoinbaseFake& fake, StoreSink& sink, SyncRequest r) {
    return coinbase_sync(client(fake), r, sink, RunEnv{[&] { return now_; }, {}});
  }
  std::expected<SyncStats, ConnectorError> sync(const CoinbaseFake& fake, StoreSink& sink) {
    return sync(fake, sink, request());
  }

  static std::vector<std::string> targets(const CoinbaseFake& fake) {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.target);
    return out;
  }

  std::int64_t now_ = kNow;
  static inline testing::TempDir* dir_ = nullptr;
  static inline std::string* pem_ = nullptr;
};

const std::string kBtcAcc = "2bbf394c-193b-5b2a-9155-3b4732659ede";
const std::string kEurAcc = "58542935-67b5-56e1-a3f9-42686e07fa40";

TEST_F(CoinbaseSync, FirstAndSecondRunReadInOrderAndResumeBeforeTheWatermark) {
  CoinbaseFake fake(fixture());
  StoreSink sink;
  auto stats = sync(fake, sink);
  ASSERT_TRUE(stats) << stats.error().display();
  const std::string fills = "/api/v3/brokerage/orders/historical/fills";
  const std::string orders = "/api/v3/brokerage/orders/historical/batch";
  const std::string tx_b = "/v2/accounts/" + kBtcAcc + "/transactions?limit=100&order=asc";
  const std::string tx_e = "/v2/accounts/" + kEurAcc + "/transactions?limit=100&order=asc";
  EXPECT_EQ(targets(fake), (std::vector<std::string>{
                               "/api/v3/brokerage/key_permissions",
                               "/api/v3/brokerage/market/products?get_all_products=true",
                               fills + "?limit=100",
                               fills + "?limit=100&cursor=p2",
                               fills + "?limit=100&cursor=p4",
                               orders + "?order_placement_source=RETAIL_ADVANCED&limit=100",
                               orders + "?order_placement_source=RETAIL_ADVANCED&limit=100&cursor=p2",
                               orders + "?order_placement_source=RETAIL_SIMPLE&limit=100",
                               "/v2/accounts?limit=100",
                               "/v2/accounts?limit=100&starting_after=" + kEurAcc,
                               tx_b,
                               tx_b + "&starting_after=tx-b2",
                               tx_e,
                               tx_e + "&starting_after=tx-e2",
                               "/api/v3/brokerage/accounts?limit=250",
                               "/api/v3/brokerage/accounts?limit=250&cursor=p2",
                               "/api/v3/brokerage/cfm/balance_summary",
                               "/api/v3/brokerage/portfolios/8c9b3f4e-1a2b-4c5d-9e8f-0a1b2c3d4e5f?currency=USD",
                               "/api/v3/brokerage/cfm/positions",
                           }));

  // Records.
  EXPECT_EQ(sink.instruments.size(), 4U);
  ASSERT_EQ(sink.executions.size(), 4U);
  EXPECT_EQ(sink.executions[0].external_id, "e-105");
  EXPECT_EQ(sink.executions[0].quality, core::DataQuality::Estimated);
  EXPECT_EQ(sink.executions[0].quote_qty, D("100"));
  EXPECT_EQ(sink.executions[2].instrument, (core::InstrumentKey{"BIP-20DEC30-CDE", core::MarketType::Perpetual}));
  EXPECT_EQ(sink.orders.size(), 4U);
  EXPECT_EQ(sink.levels.size(), 4U);
  ASSERT_EQ(sink.ledger.size(), 4U);
  EXPECT_EQ(sink.ledger[0].external_id, "tx-b1");
  EXPECT_EQ(sink.ledger[0].description, "Coinbase receive: Received Bitcoin");
  EXPECT_EQ(sink.ledger[1].kind, core::LedgerKind::TransferOut);
  EXPECT_EQ(sink.ledger[3].kind, core::LedgerKind::Fee);
  ASSERT_EQ(sink.balances.size(), 2U);
  EXPECT_EQ(sink.balances[0].total, D("0.0145"));
  EXPECT_EQ(sink.balances[1].wallet, "cfm");
  EXPECT_EQ(sink.balances[1].time, kNow);
  ASSERT_EQ(sink.equity.size(), 1U);
  EXPECT_EQ(sink.equity[0].equity, D("3021.87"));
  EXPECT_EQ(sink.equity[0].unrealized_pnl, D("10.25"));
  EXPECT_EQ(sink.equity[0].margin_used, D("182.6"));
  ASSERT_EQ(sink.positions["advanced"].size(), 2U);
  EXPECT_EQ(sink.positions["advanced"][1].direction, core::Direction::Short);

  // Stored paging state.
  EXPECT_EQ(sink.cursor_text("coinbase:fills"), R"({"run":null,"watermark":1796895000512})");  // 2026-12-10T09:30:00.512Z
  EXPECT_EQ(sink.cursor_text("coinbase:orders:retail_advanced"), R"({"run":null,"watermark":1796983200000})");
  EXPECT_EQ(sink.cursor_text("coinbase:orders:retail_simple"), R"({"run":null,"watermark":1796895000000})");
  EXPECT_EQ(sink.cursor_text("coinbase:v2:tx:" + kBtcAcc), R"({"after":"tx-b2"})");
  EXPECT_EQ(sink.cursor_text("coinbase:v2:tx:" + kEurAcc), R"({"after":"tx-e3"})");
  EXPECT_EQ(sink.cursor_text("coinbase:last_sync"), std::to_string(kNow));
  EXPECT_EQ(sink.commits.back(), "coinbase:last_sync");
  EXPECT_EQ(std::count(sink.commits.begin(), sink.commits.end(), "coinbase:fills"), 3);

  // Summary.
  EXPECT_EQ(stats->streams, (std::vector<std::string>{"fills", "orders", "app_transactions"}));
  EXPECT_EQ(stats->executions, 4U);
  EXPECT_EQ(stats->orders, 4U);
  EXPECT_EQ(stats->ledger, 4U);
  EXPECT_EQ(stats->requests, 19U);
  EXPECT_EQ(stats->history_quality, core::DataQuality::Partial);
  const std::vector<std::string> notes = {
      "Coinbase: 1 eseguiti rettificati (REVERSAL/CORRECTION/SYNTHETIC) non importati: la loro aritmetica non è "
      "documentata.",
      "Coinbase: per 1 eseguiti con dimensione in valuta quotata la quantità è calcolata come importo / prezzo "
      "(dato stimato)."};
  EXPECT_EQ(stats->warnings, notes);
  EXPECT_EQ(sink.warnings, notes);
  ASSERT_EQ(sink.progress_calls.size(), 3U);
  EXPECT_EQ(sink.progress_calls.back(), (std::pair<std::string, std::uint64_t>{"Coinbase: eseguiti", 5}));

  // The second run starts ten minutes before each watermark, App accounts after their checkpoints.
  const std::size_t before = fake.requests().size();
  now_ += 3'600'000;
  auto again = sync(fake, sink);
  ASSERT_TRUE(again) << again.error().display();
  std::vector<std::string> second = targets(fake);
  second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(second[2], fills + "?limit=100&start_sequence_timestamp=2026-12-10T09%3A20%3A00Z");
  EXPECT_EQ(second[3], orders + "?order_placement_source=RETAIL_ADVANCED&limit=100&start_date=2026-12-11T09%3A50%3A00Z");
  EXPECT_EQ(second[4], orders + "?order_placement_source=RETAIL_SIMPLE&limit=100&start_date=2026-12-10T09%3A20%3A00Z");
  EXPECT_EQ(second[7], tx_b + "&starting_after=tx-b2");
  EXPECT_EQ(second[8], tx_e + "&starting_after=tx-e3");
  EXPECT_EQ(sink.cursor_text("coinbase:fills"), R"({"run":null,"watermark":1796895000512})");
  EXPECT_EQ(sink.cursor_text("coinbase:last_sync"), std::to_string(kNow + 3'600'000));
}

std::string b64url_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                  : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52
                  : c == '-'             ? 62
                                         : 63;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

TEST_F(CoinbaseSync, EverySignedRequestCarriesAFreshVerifiableToken) {
  CoinbaseFake fake(fixture());
  StoreSink sink;
  ASSERT_TRUE(sync(fake, sink));
  std::string tokens;
  std::set<std::string> nonces;
  std::size_t signed_count = 0;
  for (const auto& r : fake.requests()) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    const bool is_public = path == "/api/v3/brokerage/market/products" || path == "/api/v3/brokerage/time";
    const std::string* auth = r.header("Authorization");
    if (is_public) {
      EXPECT_EQ(auth, nullptr) << path;
      continue;
    }
    ASSERT_NE(auth, nullptr) << path;
    ASSERT_TRUE(auth->starts_with("Bearer ")) << path;
    ++signed_count;
    const std::string token = auth->substr(7);
    tokens += token + "\n";
    const auto a = token.find('.');
    const auto b = token.find('.', a + 1);
    const std::string header = b64url_decode(token.substr(0, a));
    const std::string claims = b64url_decode(token.substr(a + 1, b - a - 1));
    const auto n = header.find(R"("nonce":")");
    ASSERT_NE(n, std::string::npos);
    const std::string nonce = header.substr(n + 9, 32);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    nonces.insert(nonce);
    EXPECT_EQ(header, R"({"alg":"ES256","kid":"organizations/org-7/apiKeys/key-9","nonce":")" + nonce +
                          R"(","typ":"JWT"})");
    EXPECT_EQ(claims, R"({"exp":1797292920,"iss":"cdp","nbf":1797292800,"sub":"organizations/org-7/apiKeys/key-9","uri":"GET api.coinbase.com)" +
                          path + R"("})");
  }
  EXPECT_EQ(signed_count, 18U);
  EXPECT_EQ(nonces.size(), signed_count);
  testing::write_text(dir_->path() / "sync-tokens.txt", tokens);
  const auto check = testing::run_shell("/usr/bin/python3 '" + testing::es256_check_script() + "' verify '" +
                                        (dir_->path() / "pub.pem").string() + "' '" +
                                        (dir_->path() / "sync-tokens.txt").string() + "'");
  EXPECT_EQ(check.out, "ok 18\n");
}

TEST_F(CoinbaseSync, UnusableKeysAndTradingKeysStopBeforeAnyRead) {
  {
    CoinbaseFake fake(fixture());
    StoreSink sink;
    auto r = sync(fake, sink, request("-----BEGIN EC PRIVATE KEY-----\nnope\n-----END EC PRIVATE KEY-----"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::InvalidCredentials);
    EXPECT_EQ(r.error().text, kKeyInvalid);
    auto c = coinbase_check(client(fake), request("MHcCAQEEIA=="), RunEnv{});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text, kKeyNotPem);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(fake.server().connections(), 0U);
  }
  for (std::string_view rights : {R"({"can_view":true,"can_trade":true,"portfolio_uuid":"p"})",
                                  R"({"can_view":true,"can_transfer":true,"portfolio_uuid":"p"})"}) {
    CoinbaseAccountData data = fixture();
    data.key_permissions = J(rights);
    CoinbaseFake fake(std::move(data));
    StoreSink sink;
    auto r = sync(fake, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::NotReadOnly);
    EXPECT_EQ(targets(fake), (std::vector<std::string>{"/api/v3/brokerage/key_permissions"}));
    EXPECT_TRUE(sink.commits.empty());
    auto c = coinbase_check(client(fake), request(), RunEnv{});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ConnectorError::Kind::NotReadOnly);
    EXPECT_EQ(targets(fake), (std::vector<std::string>{"/api/v3/brokerage/key_permissions", "/api/v3/brokerage/time",
                                                       "/api/v3/brokerage/key_permissions"}));
  }
}

TEST_F(CoinbaseSync, WritesAndForbiddenFragmentsNeverLeave) {
  CoinbaseFake fake(fixture());
  const net::NetClient c = client(fake);
  auto signer = CoinbaseSigner::create("k", *pem_);
  ASSERT_TRUE(signer);
  const auto writes = net::coinbase_policy().writes;
  ASSERT_EQ(writes.size(), 23U);
  for (const auto& w : writes) {
    // The write's own method where the client has one, else the same path as a POST and as a GET.
    std::string path(w.path);
    std::vector<std::string> params;
    for (auto at = path.find("{}"); at != std::string::npos; at = path.find("{}", at + 2)) params.emplace_back("acc1");
    for (auto method : {net::RequestMethod::Post, net::RequestMethod::Get}) {
      const net::ReadEndpoint endpoint{"api.coinbase.com", w.path, "write", 1, method, true};
      net::NetRequest req = net::net_request(endpoint);
      req.path_params = params;
      auto reply = net::send_with_retry(c, std::move(req), signer->get());
      ASSERT_FALSE(reply) << w.method << " " << w.path;
      EXPECT_EQ(reply.error().kind, net::NetError::Kind::PolicyViolation) << w.path;
    }
  }
  // Listed reads whose parameters would reach a write path or a forbidden fragment.
  struct Read {
    CoinbaseEndpoint endpoint;
    std::string param;
  };
  for (const Read& r : {Read{CoinbaseEndpoint::Portfolio, "move_funds"}, Read{CoinbaseEndpoint::Portfolio, "cancel"},
                        Read{CoinbaseEndpoint::Portfolio, "preview"}, Read{CoinbaseEndpoint::AppTransactions, "deposits"},
                        Read{CoinbaseEndpoint::AppTransactions, "withdrawals"},
                        Read{CoinbaseEndpoint::AppTransactions, "addresses"},
                        Read{CoinbaseEndpoint::AppTransactions, "x-commit"},
                        Read{CoinbaseEndpoint::Candles, "convert"}, Read{CoinbaseEndpoint::Candles, "sweeps"},
                        Read{CoinbaseEndpoint::Portfolio, "../orders"}, Read{CoinbaseEndpoint::Portfolio, ".."},
                        Read{CoinbaseEndpoint::AppTransactions, "a/b"}}) {
    auto reply = coinbase_get(c, CoinbaseRead{r.endpoint, {r.param}, {}, signer->get()});
    ASSERT_FALSE(reply) << r.param;
    EXPECT_EQ(reply.error().kind, ConnectorError::Kind::Network) << r.param;
    EXPECT_EQ(reply.error().net.kind, net::NetError::Kind::PolicyViolation) << r.param;
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(fake.server().connections(), 0U);
}

TEST_F(CoinbaseSync, ProofTokenLeavesFillsUntouchedAndTheRestRuns) {
  CoinbaseFake fake(fixture());
  fake.set_intercept([](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
    if (r.path == "/api/v3/brokerage/orders/historical/fills") {
      return connectors::testing::json_reply(200, R"({"proof_token_required":true,"fills":[],"cursor":"x"})");
    }
    return std::nullopt;
  });
  StoreSink sink;
  auto stats = sync(fake, sink);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_FALSE(sink.cursor("coinbase:fills"));
  EXPECT_TRUE(sink.executions.empty());
  EXPECT_EQ(sink.orders.size(), 4U);
  EXPECT_EQ(sink.ledger.size(), 4U);
  EXPECT_EQ(sink.equity.size(), 1U);
  EXPECT_EQ(stats->history_quality, core::DataQuality::Partial);
  ASSERT_EQ(stats->warnings.size(), 1U);
  EXPECT_TRUE(stats->warnings[0].starts_with("Coinbase richiede una verifica SCA (proof token)"));
  EXPECT_EQ(sink.warnings, stats->warnings);
}

TEST_F(CoinbaseSync, AnEmptyPageMidHistoryIsAskedAgainThenLeftOpen) {
  const std::string fills = "/api/v3/brokerage/orders/historical/fills";
  struct Case {
    int empty_answers;  // how many times the page at cursor p2 comes back empty
    bool complete;
  };
  for (const Case c : {Case{2, true}, Case{10, false}}) {
    SCOPED_TRACE(c.empty_answers);
    CoinbaseFake fake(fixture());
    auto left = std::make_shared<int>(c.empty_answers);
    fake.set_intercept([left](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
      if (r.path == "/api/v3/brokerage/orders/historical/fills" && r.raw_query.ends_with("cursor=p2") && *left > 0) {
        --*left;
        return connectors::testing::json_reply(200, R"({"cursor":"","fills":[]})");
      }
      return std::nullopt;
    });
    StoreSink sink;
    auto stats = sync(fake, sink);
    ASSERT_TRUE(stats) << stats.error().display();
    const auto sent = targets(fake);
    const auto asked = std::count(sent.begin(), sent.end(), fills + "?limit=100&cursor=p2");
    if (c.complete) {
      EXPECT_EQ(asked, 3);
      EXPECT_EQ(sink.executions.size(), 4U);
      EXPECT_TRUE(sink.cursor("coinbase:fills")->find("run")->is_null());
      continue;
    }
    // Asked once and three times again; the pass stays open at p2, nothing past it lost.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(sink.executions.size(), 1U);  // the first page's other fill is an adjusted one, not imported
    EXPECT_EQ(stats->history_quality, core::DataQuality::Partial);
    EXPECT_NE(std::find(stats->warnings.begin(), stats->warnings.end(),
                        "Coinbase: eseguiti: pagina vuota a metà dello storico: le righe mancanti saranno lette alla "
                        "prossima sincronizzazione"),
              stats->warnings.end());
    const auto stored = sink.cursor("coinbase:fills");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->find("run")->find("cursor")->as_string(), "p2");
    EXPECT_TRUE(stored->find("watermark")->is_null());
    // The next run resumes at p2 and reads the rest.
    fake.set_intercept(nullptr);
    auto next = sync(fake, sink);
    ASSERT_TRUE(next);
    EXPECT_EQ(sink.executions.size(), 4U);
    EXPECT_TRUE(sink.cursor("coinbase:fills")->find("run")->is_null());
  }
}

TEST_F(CoinbaseSync, OddProductsAndAppTransactionsAreSetAside) {
  CoinbaseAccountData data = fixture();
  auto spoil = [](Value& v, std::string_view from, std::string_view to) {
    std::string text = core::json::to_text(v);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    v = J(text);
  };
  spoil(data.products[0], R"("price_increment":"0.01")", R"("price_increment":{"v":1})");
  auto& txs = data.app_transactions.at(kBtcAcc);
  spoil(txs[0], R"("amount":"0.02")", R"("amount":{"v":"0.02"})");
  CoinbaseFake fake(std::move(data));
  StoreSink sink;
  auto stats = sync(fake, sink);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(sink.instruments.size(), 3U);
  EXPECT_EQ(sink.ledger.size(), 3U);
  EXPECT_NE(std::find(sink.warnings.begin(), sink.warnings.end(),
                      "Coinbase: prodotti: riga id BTC-USD scartata (campo 'price_increment' non valido)"),
            sink.warnings.end())
      << sink.warnings.front();
  EXPECT_NE(std::find(sink.warnings.begin(), sink.warnings.end(),
                      "Coinbase: movimenti app: riga id tx-b1 scartata (campo 'amount' non valido)"),
            sink.warnings.end());
  // The account's checkpoint moved past the set-aside transaction.
  EXPECT_EQ(core::json::to_text(*sink.cursor("coinbase:v2:tx:" + kBtcAcc)), R"({"after":"tx-b2"})");
}

TEST_F(CoinbaseSync, CleanRunIsComplete) {
  CoinbaseAccountData data = fixture();
  data.fills.erase(data.fills.begin(), data.fills.begin() + 2);  // no quote size, no correction
  data.key_permissions = J(R"({"can_view":true})");
  CoinbaseFake fake(std::move(data));
  StoreSink sink;
  auto stats = sync(fake, sink);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(stats->history_quality, core::DataQuality::Complete);
  EXPECT_TRUE(stats->warnings.empty());
  // No portfolio id: no breakdown request, no equity.
  for (const auto& t : targets(fake)) EXPECT_EQ(t.find("/portfolios/"), std::string::npos);
  EXPECT_TRUE(sink.equity.empty());
}

TEST_F(CoinbaseSync, RefusedStoredCursorIsRetriedOnceFromTheStoredStart) {
  const std::string fills = "/api/v3/brokerage/orders/historical/fills";
  {
    CoinbaseFake fake(fixture());
    StoreSink sink;
    sink.cursors["coinbase:fills"] =
        J(R"({"run":{"cursor":"stale","hold":null,"max_seen":1796000000000,"start":1795000000000},"watermark":1796500000000})");
    auto stats = sync(fake, sink);
    ASSERT_TRUE(stats) << stats.error().display();
    const auto t = targets(fake);
    EXPECT_EQ(t[2], fills + "?limit=100&start_sequence_timestamp=2026-11-18T11%3A06%3A40Z&cursor=stale");
    EXPECT_EQ(t[3], fills + "?limit=100&start_sequence_timestamp=2026-11-18T11%3A06%3A40Z");
    EXPECT_EQ(sink.executions.size(), 4U);
    EXPECT_EQ(sink.cursor_text("coinbase:fills"), R"({"run":null,"watermark":1796895000512})");
  }
  {
    CoinbaseFake fake(fixture());
    fake.set_intercept([&](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
      if (r.path == fills) return v3_error(400, "INVALID_ARGUMENT", "bad cursor");
      return std::nullopt;
    });
    StoreSink sink;
    sink.cursors["coinbase:fills"] = J(R"({"run":{"cursor":"stale","start":1795000000000},"watermark":null})");
    auto r = sync(fake, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::Provider);
    EXPECT_EQ(r.error().code, "INVALID_ARGUMENT");
    const auto sent = targets(fake);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [&](const std::string& t) { return t.starts_with(fills); }), 2);
  }
  {
    // A fresh run is not retried.
    CoinbaseFake fake(fixture());
    fake.set_intercept([&](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
      if (r.path == fills) return v3_error(400, "INVALID_ARGUMENT", "bad");
      return std::nullopt;
    });
    StoreSink sink;
    ASSERT_FALSE(sync(fake, sink));
    EXPECT_EQ(targets(fake).size(), 3U);
  }
}

TEST_F(CoinbaseSync, RepeatedCursorsEndEveryListing) {
  CoinbaseAccountData data = fixture();
  data.products_page_size = 2;
  CoinbaseFake fake(std::move(data));
  fake.set_intercept([](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
    using connectors::testing::json_reply;
    const std::string fill =
        R"({"entry_id":"e1","product_id":"BTC-USD","price":"1","size":"1","side":"BUY","trade_time":"2026-12-01T00:00:00Z"})";
    if (r.path == "/api/v3/brokerage/orders/historical/fills") {
      return json_reply(200, R"({"fills":[)" + fill + R"(],"cursor":"same"})");
    }
    if (r.path == "/api/v3/brokerage/orders/historical/batch") {
      return json_reply(200, R"({"orders":[],"cursor":"same","has_next":true})");
    }
    if (r.path == "/api/v3/brokerage/accounts") {
      return json_reply(200, R"({"accounts":[],"cursor":"same","has_next":true})");
    }
    if (r.path == "/api/v3/brokerage/market/products") {
      return json_reply(200, R"({"products":[],"pagination":{"next_cursor":"same","has_next":true}})");
    }
    if (r.path == "/v2/accounts") {
      return json_reply(200, R"({"data":[{"id":"a1"}],"pagination":{"next_uri":"/v2/accounts?starting_after=a1"}})");
    }
    if (r.path == "/v2/accounts/a1/transactions") {
      return json_reply(200, R"({"data":[],"pagination":{"next_uri":"/v2/accounts/a1/transactions?starting_after=t1"}})");
    }
    return std::nullopt;
  });
  StoreSink sink;
  auto stats = sync(fake, sink);
  ASSERT_TRUE(stats) << stats.error().display();
  std::map<std::string, int> per_path;
  for (const auto& t : targets(fake)) ++per_path[t.substr(0, t.find('?'))];
  EXPECT_EQ(per_path["/api/v3/brokerage/market/products"], 2);
  EXPECT_EQ(per_path["/api/v3/brokerage/orders/historical/fills"], 2);
  EXPECT_EQ(per_path["/api/v3/brokerage/orders/historical/batch"], 4);  // two sources, two pages each
  EXPECT_EQ(per_path["/api/v3/brokerage/accounts"], 2);
  EXPECT_EQ(per_path["/v2/accounts"], 2);
  // The listing named a1 on both pages, so a1 is read twice, two pages each.
  EXPECT_EQ(per_path["/v2/accounts/a1/transactions"], 4);
  // An orders page without has_next ends the run although it carries a cursor.
  EXPECT_EQ(sink.cursor_text("coinbase:orders:retail_simple"), R"({"run":null,"watermark":null})");
}

TEST_F(CoinbaseSync, AppCheckpointStopsAtThePendingTransaction) {
  CoinbaseAccountData data = fixture();
  data.page_size = 10;
  data.app_accounts = {J(R"({"id":"acc"})")};
  data.app_transactions = {
      {"acc",
       {J(R"({"id":"t1","type":"send","status":"completed","amount":{"amount":"1","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})"),
        J(R"({"id":"t2","type":"send","status":"pending","created_at":"2026-12-02T00:00:00Z"})"),
        J(R"({"id":"t3","type":"send","status":"completed","amount":{"amount":"2","currency":"BTC"},"created_at":"2026-12-03T00:00:00Z"})")}}};
  CoinbaseFake fake(std::move(data));
  StoreSink sink;
  auto r = request();
  r.history_start = 1'796'083'200'001;  // t1 is 1 ms earlier
  ASSERT_TRUE(sync(fake, sink, r));
  EXPECT_EQ(sink.cursor_text("coinbase:v2:tx:acc"), R"({"after":"t1"})");
  ASSERT_EQ(sink.ledger.size(), 1U);
  EXPECT_EQ(sink.ledger[0].external_id, "t3");

  // With the history start exactly at t1, it is kept; the full flag reads from the first transaction.
  const std::size_t before = fake.requests().size();
  r.history_start = 1'796'083'200'000;
  r.full = true;
  sink.ledger.clear();
  ASSERT_TRUE(sync(fake, sink, r));
  EXPECT_EQ(sink.ledger.size(), 2U);
  const auto t = targets(fake);
  bool saw = false;
  for (std::size_t i = before; i < t.size(); ++i) {
    if (t[i].starts_with("/v2/accounts/acc/transactions")) {
      EXPECT_EQ(t[i], "/v2/accounts/acc/transactions?limit=100&order=asc");
      saw = true;
    }
    if (t[i].starts_with("/api/v3/brokerage/orders/historical/fills")) {
      EXPECT_EQ(t[i], "/api/v3/brokerage/orders/historical/fills?limit=100&start_sequence_timestamp=2026-12-01T00%3A00%3A00Z");
    }
  }
  EXPECT_TRUE(saw);
}

TEST_F(CoinbaseSync, UsFuturesSections) {
  {
    CoinbaseFake fake(fixture());
    fake.set_intercept([](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
      if (r.path == "/api/v3/brokerage/cfm/positions") return v3_error(403, "PERMISSION_DENIED", "no futures scope");
      if (r.path == "/api/v3/brokerage/cfm/balance_summary") return v3_error(403, "PERMISSION_DENIED", "no futures scope");
      return std::nullopt;
    });
    StoreSink sink;
    auto stats = sync(fake, sink);
    ASSERT_TRUE(stats) << stats.error().display();
    const std::vector<std::string> want = {
        "Coinbase: 1 eseguiti rettificati (REVERSAL/CORRECTION/SYNTHETIC) non importati: la loro aritmetica non è "
        "documentata.",
        "Coinbase: per 1 eseguiti con dimensione in valuta quotata la quantità è calcolata come importo / prezzo "
        "(dato stimato).",
        "Coinbase: saldo futures USA non disponibili (Coinbase: PERMISSION_DENIED: no futures scope).",
        "Coinbase: posizioni futures USA non disponibili (Coinbase: PERMISSION_DENIED: no futures scope)."};
    EXPECT_EQ(stats->warnings, want);
    EXPECT_EQ(sink.warnings, want);
    ASSERT_TRUE(sink.positions.contains("advanced"));
    EXPECT_TRUE(sink.positions["advanced"].empty());
    ASSERT_EQ(sink.equity.size(), 1U);
    EXPECT_FALSE(sink.equity[0].margin_used);
  }
  {
    // A server error that outlasts the retries is an HTTP failure: nothing, silently.
    CoinbaseFake fake(fixture());
    fake.set_intercept([](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
      if (r.path == "/api/v3/brokerage/cfm/positions") return v3_error(503, "UNAVAILABLE", "down");
      return std::nullopt;
    });
    StoreSink sink;
    auto stats = sync(fake, sink);
    ASSERT_TRUE(stats) << stats.error().display();
    EXPECT_EQ(stats->warnings.size(), 2U);
    EXPECT_TRUE(sink.positions["advanced"].empty());
  }
  {
    CoinbaseAccountData data = fixture();
    data.positions.reset();
    data.balance_summary.reset();  // both 404
    CoinbaseFake fake(std::move(data));
    StoreSink sink;
    auto stats = sync(fake, sink);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->warnings.size(), 2U);  // only the fill notes
    EXPECT_TRUE(sink.positions["advanced"].empty());
  }
  {
    // A failed breakdown ends the sync; so does a rate limit on an optional section.
    for (std::string_view path : {"/api/v3/brokerage/portfolios/8c9b3f4e-1a2b-4c5d-9e8f-0a1b2c3d4e5f",
                                  "/api/v3/brokerage/cfm/positions"}) {
      CoinbaseFake fake(fixture());
      const std::string p(path);
      fake.set_intercept([p](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
        if (r.path == p && p.find("portfolios") != std::string::npos) return v3_error(404, "NOT_FOUND", "gone");
        if (r.path == p) return v2_error(400, "rate_limit_exceeded", "slow down");
        return std::nullopt;
      });
      StoreSink sink;
      auto stats = sync(fake, sink);
      ASSERT_FALSE(stats) << path;
      EXPECT_FALSE(sink.cursor("coinbase:last_sync"));
    }
  }
}

TEST_F(CoinbaseSync, NonJsonSuccessAndCancellation) {
  {
    CoinbaseFake fake(fixture());
    fake.set_intercept([](const connectors::testing::FakeRequest& r) -> std::optional<ScriptedReply> {
      if (r.path == "/api/v3/brokerage/market/products") return ScriptedReply{200, {}, "<html>maintenance</html>"};
      return std::nullopt;
    });
    StoreSink sink;
    auto r = sync(fake, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::UnexpectedResponse);
    EXPECT_EQ(r.error().text, "risposta Coinbase non JSON");
  }
  {
    CoinbaseFake fake(fixture());
    StoreSink sink;
    sink.cancel_after = 2;  // after key rights and the first fills page
    auto r = sync(fake, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::Cancelled);
    EXPECT_EQ(sink.commits, (std::vector<std::string>{"coinbase:fills"}));
    // The interrupted run resumes at its stored cursor.
    EXPECT_EQ(sink.cursor_text("coinbase:fills"),
              R"({"run":{"cursor":"p2","hold":null,"max_seen":1796895000512,"start":null},"watermark":null})");
  }
}

TEST_F(CoinbaseSync, CheckMeasuresTheClockAndReportsTheKey) {
  struct Case {
    std::int64_t skew;
    std::string_view type;
    std::vector<std::string> warnings;
  };
  const std::string intx =
      "Portafoglio INTX: dal 1° ottobre 2026 i perpetui internazionali sono su Coinbase Global Derivatives, non "
      "ancora letto da Kavro.";
  auto clock_note = [](std::string_view s) {
    return "L'orologio del PC differisce di " + std::string(s) +
           " s da quello di Coinbase: i token JWT valgono 2 minuti, sincronizza l'ora del sistema.";
  };
  for (const Case& c : {Case{30'000, "DEFAULT", {}}, Case{-30'000, "", {}}, Case{30'001, "intx", {clock_note("30")}},
                        Case{-45'678, "INTX", {clock_note("-45"), intx}}, Case{0, "INTX", {intx}}}) {
    CoinbaseAccountData data = fixture();
    data.server_time_ms = kNow + c.skew;
    data.key_permissions = c.type.empty() ? J(R"({"can_view":true})")
                                          : J(R"({"can_view":true,"portfolio_uuid":"pf","portfolio_type":")" +
                                              std::string(c.type) + "\"}");
    CoinbaseFake fake(std::move(data));
    auto check = coinbase_check(client(fake), request(), RunEnv{[] { return kNow; }, {}});
    ASSERT_TRUE(check) << check.error().display();
    EXPECT_TRUE(check->ok);
    EXPECT_EQ(check->clock_skew_ms, c.skew);
    EXPECT_EQ(check->warnings, c.warnings) << c.skew;
    EXPECT_EQ(check->external_ref, c.type.empty() ? std::nullopt : std::optional<std::string>("pf"));
    EXPECT_EQ(check->base_currency, "USD");
    EXPECT_EQ(check->markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Futures,
                                                              core::MarketType::Perpetual}));
    EXPECT_EQ(check->position_mode, core::PositionMode::Netting);
    ASSERT_TRUE(check->permissions);
    EXPECT_TRUE(check->permissions->can_read);
    EXPECT_EQ(check->permissions->can_trade, false);
    EXPECT_EQ(check->permissions->notes.size(), 2U);
    // The time request goes out unsigned, the key request signed.
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].header("Authorization"), nullptr);
    EXPECT_NE(reqs[1].header("Authorization"), nullptr);
  }
  // The factory's connector reaches the stand-in through its options.
  CoinbaseFake fake(fixture());
  ConnectorOptions options;
  options.base_url = fake.base_url();
  options.clock = [] { return kNow; };
  auto connector = make_coinbase_connector(options);
  ASSERT_TRUE(connector);
  EXPECT_EQ(connector->descriptor().connector_id, "coinbase-api");
  auto check = connector->check(request());
  ASSERT_TRUE(check) << check.error().display();
  StoreSink sink;
  auto stats = connector->sync(request(), sink);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(stats->requests, 19U);
}

}  // namespace
}  // namespace kavro::connectors::coinbase
