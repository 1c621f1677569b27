#include "kavro/app/sync/run.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/progress.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/testing/scripted_connector.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app {
namespace {

using testing::account_id;
using testing::ThreadRuntime;

std::string exec_json(const std::string& id, std::int64_t t) {
  return R"({"externalId":")" + id + R"(","symbol":"BTCUSDT","side":"buy","qty":"1","price":"100","fee":"0.1",)"
         R"("feeAsset":"USDT","time":)" + std::to_string(t) + "}";
}

class SyncRun : public testing::AppTest {
 protected:
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<ThreadRuntime> runtime = std::make_shared<ThreadRuntime>();
  std::shared_ptr<AppContext> ctx;
  core::json::Value script;
  core::Uuid id = account_id(1);
  std::int64_t steady = 0;

  void SetUp() override { open_with(runtime); }
  void TearDown() override {
    if (runtime) runtime->wait_all();
    set_sync_hooks({});
  }
  void open_with(std::shared_ptr<Runtime> rt) {
    auto o = options(data);
    o.credentials = store;
    o.runtime = std::move(rt);
    ctx.reset();
    auto c = open_app_context(o);
    ASSERT_TRUE(c.has_value()) << c.error().to_json();
    ctx = *c;
    SyncHooks hooks;
    hooks.connector_factory = [this](core::ProviderId, std::string_view cid) -> std::unique_ptr<connectors::Connector> {
      if (cid != "fake") return nullptr;
      return std::make_unique<testing::ScriptedConnector>(script);
    };
    hooks.steady_clock = [this] { return steady; };
    set_sync_hooks(hooks);
  }
  void linked_account(const std::string& settings = R"({"connectorId":"fake"})", bool credentials = true) {
    add_account(*ctx, id, settings);
    if (credentials) {
      const auto target = security::account_credential_target_name(id);
      security::CredentialMap m;
      m.set("apiKey", "k");
      ASSERT_TRUE(store->write(target, m).has_value());
      ASSERT_TRUE(update_account_credentials_record(*ctx, id, target).has_value());
    }
  }
  void run(const std::string& steps, bool full = false) {
    script = core::json::parse(steps).value();
    auto r = start_sync(ctx, id, "manual", full);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    runtime->wait_all();
  }
  std::vector<std::string> sync_events() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->named(kSyncEvent)) out.push_back(core::json::to_text(e.payload));
    return out;
  }
  core::json::Value last_sync_event() const { return emitter->named(kSyncEvent).back().payload; }
  std::string run_row() {
    return text(*ctx,
                "SELECT status || '|' || coalesce(summary,'-') || '|' || coalesce(error,'-') || '|' || warnings || '|' "
                "|| trigger FROM sync_runs ORDER BY id DESC LIMIT 1")
        .value_or("none");
  }
  std::string account_state() {
    return text(*ctx, "SELECT status || '|' || coalesce(last_sync_error,'-') || '|' || (last_sync_at IS NOT NULL) "
                      "FROM accounts WHERE id = '" + id.to_string() + "'")
        .value_or("none");
  }
  std::size_t data_changed_sync() const {
    std::size_t n = 0;
    for (const auto& e : emitter->named(kDataChangedEvent)) n += *e.payload.find("reason")->as_string() == "sync";
    return n;
  }
};

TEST_F(SyncRun, SuccessStoresRecordsCursorAndSummary) {
  linked_account();
  emitter->clear();
  run(R"([{"op":"add_executions","records":[)" + exec_json("e1", 1'700'000'000'000) + "," +
      exec_json("e2", 1'700'000'060'000) + R"(]},{"op":"commit","key":"fills","value":{"from":5}},)"
      R"({"op":"return","stats":{"executions":2,"ledger":0,"requests":3,"streams":["spot"],"historyQuality":"complete"}}])");
  EXPECT_EQ(run_row(),
            R"(ok|{"executions":2,"historyQuality":"complete","ledger":0,"orders":0,"requests":3,"streams":["spot"],)"
            R"("trades":1,"warnings":[]}|-|[]|manual)");
  EXPECT_EQ(account_state(), "ok|-|1");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trades WHERE status = 'open'"), 1);  // two buys: one open trade
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 2);
  EXPECT_EQ(text(*ctx, "SELECT key || '=' || value FROM sync_cursors"), R"(fills={"from":5})");
  const auto runid = count(*ctx, "SELECT id FROM sync_runs");
  const auto acc = id.to_string();
  auto ev = [&](const std::string& status, const std::string& stage, const std::string& msg,
                const std::string& warnings = "[]") {
    return R"({"accountId":")" + acc + R"(","done":0,"message":)" + msg + R"(,"remediation":null,"runId":)" +
           std::to_string(runid) + R"(,"stage":")" + stage + R"(","status":")" + status +
           R"(","total":null,"warnings":)" + warnings + "}";
  };
  EXPECT_EQ(sync_events(), (std::vector<std::string>{
                               ev("running", "Avvio", "null"),
                               ev("running", "Ricostruzione operazioni", "null"),
                               ev("ok", "Completata", R"("2 esecuzioni nuove, 0 movimenti, 1 operazioni ricostruite")"),
                           }));
  EXPECT_EQ(data_changed_sync(), 1u);
  EXPECT_FALSE(is_sync_running(*ctx, id));
}

TEST_F(SyncRun, WarningsSortedAndDeduplicatedGivePartial) {
  linked_account();
  run(R"([{"op":"warn","text":"a"},{"op":"return","stats":{"warnings":["b","a"]}}])");
  EXPECT_EQ(run_row(), R"(partial|{"executions":0,"historyQuality":null,"ledger":0,"orders":0,"requests":0,)"
                       R"("streams":[],"trades":0,"warnings":["a","b"]}|-|["a","b"]|manual)");
  EXPECT_EQ(account_state(), "partial|-|1");
  EXPECT_EQ(core::json::to_text(*last_sync_event().find("warnings")), R"(["a","b"])");
}

TEST_F(SyncRun, NoticesLeaveTheRunOkAndCountsAreWhatWasNew) {
  linked_account();
  const std::string fills = R"([{"op":"add_executions","records":[)" + exec_json("e1", 1'700'000'000'000) + "," +
                            exec_json("e2", 1'700'000'060'000) + R"(]},{"op":"notice","text":"solo 2 anni"},)";
  // The connector says it delivered 99: the summary tells what the store took.
  run(fills + R"({"op":"return","stats":{"executions":99}}])");
  EXPECT_EQ(run_row(), R"(ok|{"executions":2,"historyQuality":null,"ledger":0,"orders":0,"requests":0,)"
                       R"("streams":[],"trades":1,"warnings":["solo 2 anni"]}|-|["solo 2 anni"]|manual)");
  EXPECT_EQ(*last_sync_event().find("message")->as_string(), "2 esecuzioni nuove, 0 movimenti, 1 operazioni ricostruite");
  // A rerun delivering the same fills brings nothing new; a real warning makes it partial.
  run(fills + R"({"op":"warn","text":"dati non letti"},{"op":"return","stats":{"executions":2}}])");
  EXPECT_EQ(run_row().substr(0, run_row().find("|{")), "partial");
  EXPECT_EQ(*last_sync_event().find("message")->as_string(), "0 esecuzioni nuove, 0 movimenti, 1 operazioni ricostruite");
  EXPECT_EQ(account_state(), "partial|-|1");
}

TEST_F(SyncRun, TheRunsCredentialsNeverReachAStoredText) {
  add_account(*ctx, id, R"({"connectorId":"fake"})");
  const auto target = security::account_credential_target_name(id);
  security::CredentialMap m;
  m.set("apiKey", "AKIAkey0123456789abcdef");
  m.set("apiSecret", "s3cr3t/value+with=chars");
  ASSERT_TRUE(store->write(target, m).has_value());
  ASSERT_TRUE(update_account_credentials_record(*ctx, id, target).has_value());
  run(R"([{"op":"warn","text":"legal range is 'AKIAkey0123456789abcdef'"},)"
      R"({"op":"warn","text":"echo s3cr3t%2Fvalue%2Bwith%3Dchars"},{"op":"return","stats":{}}])");
  EXPECT_EQ(run_row().find("AKIAkey"), std::string::npos) << run_row();
  EXPECT_EQ(run_row().find("s3cr3t"), std::string::npos) << run_row();
  EXPECT_NE(run_row().find("legal range is '<redacted>'"), std::string::npos) << run_row();
  run(R"([{"op":"fail","kind":"provider","text":"-1100 legal range is 'AKIAkey0123456789abcdef' sig=s3cr3t/value+with=chars"}])");
  EXPECT_EQ(account_state().find("AKIAkey"), std::string::npos) << account_state();
  EXPECT_EQ(run_row().find("s3cr3t"), std::string::npos) << run_row();
  EXPECT_EQ(core::json::to_text(last_sync_event()).find("AKIAkey"), std::string::npos);
}

// Each secret is echoed back in every way a request carries it (as sent, our
// percent-encoding, a form body's "+", lower-case hex, encodeURIComponent)
// and as a JSON string holds each of those (plain, "\/", Go's \u0026), in a
// warning and in a failure: no form survives in the run's row, the account
// or the events.
TEST_F(SyncRun, SecretsWithAwkwardCharactersNeverStoredInAnyEncoding) {
  struct Secret {
    const char* raw;
    std::vector<std::string> forms;  // how a venue may echo it
  };
  const Secret secrets[] = {
      {"pass phrase with spaces",
       {"pass phrase with spaces", "pass%20phrase%20with%20spaces", "pass+phrase+with+spaces"}},
      {R"(quo"te"d"secret)", {R"(quo"te"d"secret)", R"(quo\"te\"d\"secret)", "quo%22te%22d%22secret"}},
      {R"(back\slash\key\1)", {R"(back\slash\key\1)", R"(back\\slash\\key\\1)", "back%5Cslash%5Ckey%5C1",
                               R"(back\\\\slash\\\\key\\\\1)"}},
      {"plus+and&amp%25/x y",
       {"plus+and&amp%25/x y", "plus%2Band%26amp%2525%2Fx%20y", "plus%2Band%26amp%2525%2Fx+y",
        "plus%2band%26amp%2525%2fx+y", R"(plus+and\u0026amp%25\/x y)", "plus+and\\u0026amp%25/x y"}},
      {R"(all "of' (them)* & 100% \ + ok)",
       {R"(all \"of' (them)* & 100% \\ + ok)", "all+%22of'+(them)*+%26+100%25+%5C+%2B+ok",
        "all%20%22of%27%20%28them%29%2A%20%26%20100%25%20%5C%20%2B%20ok",
        R"(all+%22of'+(them)*+%26+100%25+%5C+%2B+ok)"}},
  };
  add_account(*ctx, id, R"({"connectorId":"fake"})");
  const auto target = security::account_credential_target_name(id);
  for (const auto& s : secrets) {
    SCOPED_TRACE(s.raw);
    security::CredentialMap m;
    m.set("apiKey", "AKIAkey0123456789abcdef");
    m.set("passphrase", s.raw);
    ASSERT_TRUE(store->write(target, m).has_value());
    ASSERT_TRUE(update_account_credentials_record(*ctx, id, target).has_value());
    for (const auto& form : s.forms) {
      SCOPED_TRACE(form);
      // JSON text of the script: the echoed form is its own string.
      const std::string echoed = core::json::to_text(core::json::Value::string("venue said 'passphrase=" + form + "' no"));
      // The stored texts are JSON themselves: no form of the secret may show.
      auto none_of = [&](const std::string& text) {
        for (const auto& any : s.forms) EXPECT_EQ(text.find(any), std::string::npos) << text;
      };
      run(R"([{"op":"warn","text":)" + echoed + R"(},{"op":"return","stats":{}}])");
      none_of(run_row());
      EXPECT_NE(run_row().find("<redacted>"), std::string::npos) << run_row();
      none_of(core::json::to_text(last_sync_event()));
      run(R"([{"op":"fail","kind":"provider","text":)" + echoed + "}]");
      none_of(run_row());
      none_of(account_state());
      none_of(core::json::to_text(last_sync_event()));
    }
  }
}

TEST_F(SyncRun, FailuresRecordedWithTheirHints) {
  struct Case {
    const char* what;
    std::string settings;
    bool credentials;
    std::string script;
    std::string code_message;  // stored error
    std::string remediation;   // "null" or the JSON text
  };
  const Case cases[] = {
      {"no connector id", "{}", true, "[]", "connettore non configurato per questo conto", "null"},
      {"unknown connector", R"({"connectorId":"boh"})", true, "[]",
       "connettore 'boh' non disponibile in questa versione", "null"},
      {"credentials gone", R"({"connectorId":"fake"})", false, "[]",
       "Le credenziali di questo conto non sono più presenti nell'archivio delle credenziali di Kavro.",
       R"("Apri il conto e inserisci di nuovo le credenziali di sola lettura.")"},
      {"rate limited", R"({"connectorId":"fake"})", true, R"([{"op":"fail","kind":"rate_limited","text":"x"}])",
       "limite di richieste del provider raggiunto: x",
       R"("Kavro riproverà automaticamente; se persiste, riduci la frequenza di sincronizzazione.")"},
      {"timeout", R"({"connectorId":"fake"})", true, R"([{"op":"fail","kind":"network.timeout"}])", "",
       R"("Problema di rete temporaneo: verrà ritentato alla prossima sincronizzazione.")"},
      {"http 500", R"({"connectorId":"fake"})", true, R"([{"op":"fail","kind":"network.http","text":"boom"}])", "",
       R"("Problema di rete temporaneo: verrà ritentato alla prossima sincronizzazione.")"},
      {"http 400", R"({"connectorId":"fake"})", true, R"([{"op":"fail","kind":"network.http_400","text":"boom"}])",
       "", R"("Controlla la connessione a Internet e l'orologio di sistema (le firme dipendono dall'ora).")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec(*ctx, "DELETE FROM accounts");
    linked_account(c.settings, c.credentials);
    if (std::string(c.what) == "credentials gone") {
      exec(*ctx, "UPDATE accounts SET credential_target = 'Kavro/account/missing'");
    }
    emitter->clear();
    run(c.script);
    auto last = last_sync_event();
    EXPECT_EQ(*last.find("status")->as_string(), "error");
    EXPECT_EQ(*last.find("stage")->as_string(), "Interrotta");
    EXPECT_EQ(core::json::to_text(*last.find("remediation")), c.remediation);
    if (!c.code_message.empty()) {
      EXPECT_EQ(*last.find("message")->as_string(), c.code_message);
    }
    // The rebuild ran whatever the connector did.
    auto events = sync_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].find("Ricostruzione operazioni"), std::string::npos);
    EXPECT_EQ(run_row().substr(0, 6), "error|");
    EXPECT_EQ(account_state().substr(0, 6), "error|");
    EXPECT_EQ(data_changed_sync(), 1u);
  }
}

TEST_F(SyncRun, NotReadOnlyIsAudited) {
  linked_account();
  run(R"([{"op":"fail","kind":"not_read_only","text":"la chiave può fare trading"}])");
  EXPECT_EQ(text(*ctx, "SELECT category || '|' || message || '|' || account_id FROM audit_log ORDER BY id DESC LIMIT 1"),
            "security|sincronizzazione bloccata: " + *last_sync_event().find("message")->as_string() + "|" +
                id.to_string());
}

TEST_F(SyncRun, CancelSecondStartAndUnlinkDuringRun) {
  linked_account();
  script = core::json::parse(R"([{"op":"wait_cancel"}])").value();
  ASSERT_TRUE(start_sync(ctx, id, "manual", false).has_value());
  auto second = start_sync(ctx, id, "manual", false);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "busy");
  EXPECT_EQ(second.error().message(), "sincronizzazione già in corso per questo conto");
  EXPECT_TRUE(request_sync_cancel(*ctx, id));
  runtime->wait_all();
  EXPECT_EQ(run_row().substr(0, 10), "cancelled|");
  EXPECT_EQ(account_state(), "idle|-|1");
  EXPECT_EQ(core::json::to_text(*last_sync_event().find("remediation")), "null");
  EXPECT_FALSE(request_sync_cancel(*ctx, id));

  // Unlinking while the run waits: cancel asked, archived at once, the end
  // keeps it disabled.
  ASSERT_TRUE(start_sync(ctx, id, "manual", false).has_value());
  while (count(*ctx, "SELECT count(*) FROM sync_runs WHERE status = 'running'") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(unlink_account_record(*ctx, id).has_value());
  runtime->wait_all();
  EXPECT_EQ(text(*ctx, "SELECT status || '|' || archived FROM accounts"), "disabled|1");
}

TEST_F(SyncRun, FailedCommitLosesOnlyItsBatch) {
  linked_account();
  exec(*ctx, "CREATE TRIGGER boom BEFORE INSERT ON executions WHEN NEW.external_id = 'bad' "
             "BEGIN SELECT RAISE(ABORT, 'disco pieno'); END;");
  run(R"([{"op":"add_executions","records":[)" + exec_json("e1", 1'700'000'000'000) +
      R"(]},{"op":"commit","key":"k","value":1},{"op":"add_executions","records":[)" +
      exec_json("e2", 1'700'000'060'000) + "," + exec_json("bad", 1'700'000'120'000) +
      R"(]},{"op":"commit","key":"k","value":2}])");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 1);
  EXPECT_EQ(text(*ctx, "SELECT value FROM sync_cursors WHERE key = 'k'"), "1");
  auto last = last_sync_event();
  EXPECT_EQ(*last.find("status")->as_string(), "error");
  EXPECT_NE(last.find("message")->as_string()->find("disco pieno"), std::string::npos);
  EXPECT_EQ(*last.find("remediation")->as_string(), "Errore del database locale: controlla lo spazio su disco.");
}

TEST_F(SyncRun, AfterAFailureBalancesStayExecutionsGo) {
  linked_account();
  run(R"([{"op":"add_executions","records":[)" + exec_json("e1", 1'700'000'000'000) +
      R"(]},{"op":"add_balances","records":[{"wallet":"spot","asset":"USDT","time":5,"total":"12.5"}]},)"
      R"({"op":"fail","kind":"provider","text":"x"}])");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM balance_snapshots"), 1);
}

TEST_F(SyncRun, FullClearsCursorsBeforeTheConnectorReadsThem) {
  linked_account();
  run(R"([{"op":"commit","key":"k","value":7},{"op":"return"}])");
  EXPECT_EQ(text(*ctx, "SELECT value FROM sync_cursors"), "7");
  // The cursor survives a normal run and is gone for a full one.
  SyncHooks hooks;
  hooks.steady_clock = [] { return std::int64_t{0}; };
  // Read the cursor through the sink the run builds.
  for (bool full : {false, true}) {
    auto c = std::make_shared<std::vector<std::optional<core::json::Value>>>();
    hooks.connector_factory = [c, full](core::ProviderId,
                                        std::string_view) -> std::unique_ptr<connectors::Connector> {
      struct Reader final : connectors::Connector {
        std::shared_ptr<std::vector<std::optional<core::json::Value>>> out;
        bool full = false;
        const connectors::ProviderDescriptor& descriptor() const override {
          return connectors::all_connectors().front().get();
        }
        std::expected<connectors::CredentialCheck, connectors::ConnectorError> check(
            const connectors::SyncRequest&) override {
          return connectors::CredentialCheck{};
        }
        std::expected<connectors::SyncStats, connectors::ConnectorError> sync(const connectors::SyncRequest& request,
                                                                               connectors::SyncSink& sink) override {
          out->push_back(sink.cursor("k"));
          // A full run says so; no run names a history start.
          if (request.full != full || request.history_start) out->push_back(std::nullopt);
          return connectors::SyncStats{};
        }
      };
      auto r = std::make_unique<Reader>();
      r->out = c;
      r->full = full;
      return r;
    };
    set_sync_hooks(hooks);
    ASSERT_TRUE(start_sync(ctx, id, "manual", full).has_value());
    runtime->wait_all();
    ASSERT_EQ(c->size(), 1u);
    EXPECT_EQ(c->front().has_value(), !full) << "full=" << full;
  }
}

TEST_F(SyncRun, ProgressThrottledOnTheSteadyClock) {
  linked_account();
  emitter->clear();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  RunSink sink(*ctx, *read_account(*ctx, id), 9, cancel, [this] { return steady; });
  for (std::int64_t t : {0, 100, 250, 300}) {
    steady = t;
    sink.progress("Esecuzioni", static_cast<std::uint64_t>(t), std::nullopt);
  }
  auto events = emitter->named(kSyncEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[1].payload.find("done")->as_number()->lexeme().data(), '2');
  EXPECT_TRUE(events[0].payload.find("total")->is_null());
  EXPECT_FALSE(sink.is_cancelled());
  cancel->store(true);
  EXPECT_TRUE(sink.is_cancelled());
}

TEST_F(SyncRun, PositionsPerStreamAndEmptyCommitStoresCursor) {
  linked_account();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  RunSink sink(*ctx, *read_account(*ctx, id), 1, cancel);
  auto pos = [](const char* symbol) {
    db::OpenPosition p;
    p.instrument = {symbol, core::MarketType::Spot};
    p.direction = core::Direction::Long;
    p.qty = core::Decimal::from_i64(1);
    p.updated_at = 1;
    p.source = core::SourceKind::Api;
    return p;
  };
  ASSERT_TRUE(sink.set_positions("spot", {pos("AAA"), pos("BBB")}).has_value());
  ASSERT_TRUE(sink.set_positions("spot", {pos("CCC")}).has_value());
  ASSERT_TRUE(sink.set_positions("futures", {pos("DDD")}).has_value());
  ASSERT_TRUE(sink.commit(std::nullopt).has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM open_positions"), 2);
  ASSERT_TRUE(sink.commit(std::pair{std::string("only"), core::json::Value::integer(3)}).has_value());
  EXPECT_EQ(sink.cursor("only"), core::json::Value::integer(3));
}

TEST_F(SyncRun, TriggersOnRunRowsBeginAndEnd) {
  linked_account();
  exec(*ctx, "CREATE TRIGGER no_insert BEFORE INSERT ON sync_runs BEGIN SELECT RAISE(ABORT, 'inserimento vietato'); END;");
  emitter->clear();
  run("[]");
  EXPECT_TRUE(emitter->named(kSyncEvent).empty());
  EXPECT_EQ(account_state(), "idle|-|0");  // one transaction: not left running
  EXPECT_FALSE(is_sync_running(*ctx, id));

  exec(*ctx, "DROP TRIGGER no_insert; CREATE TRIGGER no_update BEFORE UPDATE ON sync_runs "
             "BEGIN SELECT RAISE(ABORT, 'aggiornamento vietato'); END;");
  run(R"([{"op":"return"}])");
  auto last = last_sync_event();
  EXPECT_EQ(*last.find("status")->as_string(), "error");
  EXPECT_EQ(*last.find("stage")->as_string(), "Interrotta");
  EXPECT_NE(last.find("message")->as_string()->find("aggiornamento vietato"), std::string::npos);
  EXPECT_EQ(data_changed_sync(), 1u);
  EXPECT_EQ(run_row().substr(0, 8), "running|");
}

TEST_F(SyncRun, RefusalsWriteNothing) {
  linked_account();
  add_account(*ctx, account_id(2), R"({"connectorId":"fake"})");
  exec(*ctx, "UPDATE accounts SET connection = 'file_import' WHERE id = '" + account_id(2).to_string() + "'");
  ASSERT_TRUE(unlink_account_record(*ctx, id).has_value());
  emitter->clear();
  auto a = start_sync(ctx, id, "manual", false);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "il conto è scollegato: ricollegalo per sincronizzarlo");
  auto b = start_sync(ctx, account_id(2), "manual", false);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "questo conto si aggiorna importando file, non tramite sincronizzazione");
  auto nf = start_sync(ctx, account_id(3), "manual", false);
  EXPECT_EQ(nf.error().code(), "not_found");

  runtime->wait_all();
  open_with(nullptr);
  add_account(*ctx, account_id(4), R"({"connectorId":"fake"})");
  emitter->clear();
  auto c = start_sync(ctx, account_id(4), "manual", false);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().code(), "internal");
  EXPECT_EQ(c.error().message(), "sincronizzazione non avviata: runtime asincrono non disponibile in questo contesto");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs"), 0);
  EXPECT_TRUE(emitter->events().empty());
  EXPECT_FALSE(is_sync_running(*ctx, account_id(4)));
}

TEST_F(SyncRun, RebuildJobThatNeverRunsIsTaskFailed) {
  runtime->wait_all();
  auto dropping = std::make_shared<ThreadRuntime>(ThreadRuntime::Blocking::Drop);
  runtime = dropping;
  open_with(dropping);
  linked_account();
  run(R"([{"op":"return"}])");
  auto last = last_sync_event();
  EXPECT_EQ(*last.find("status")->as_string(), "error");
  EXPECT_EQ(last.find("message")->as_string()->rfind("attività interrotta: ", 0), 0u);
}

// The program closed during a run: the executions committed so far stay,
// their trades were never rebuilt, and the account stays marked until the
// next start's due rebuild builds them, without a sync.
TEST_F(SyncRun, ClosedDuringTheRunTheNextStartBuildsTheTrades) {
  linked_account();
  ctx->shutting_down.store(true);
  run(R"([{"op":"add_executions","records":[)" + exec_json("e1", 1'700'000'000'000) + "," +
      exec_json("e2", 1'700'000'060'000) + R"(]},{"op":"commit","key":"fills","value":{"from":5}},)"
      R"({"op":"return","stats":{"executions":2,"ledger":0,"requests":3,"streams":["spot"]}}])");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 2);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trades"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM rebuild_due"), 1);

  runtime->wait_all();
  open_with(runtime);
  auto due = rebuild_due_accounts(*ctx);
  ASSERT_TRUE(due.has_value()) << due.error().to_json();
  EXPECT_EQ(*due, 1U);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trades"), 1);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM rebuild_due"), 0);
}

// A due rebuild that fails is not tried again on every analysis: once per
// start, and again only after the account's data changed.
TEST_F(SyncRun, FailingDueRebuildIsTriedOncePerStartAndDataChange) {
  linked_account();
  ctx->shutting_down.store(true);  // every rebuild fails while it is set
  run(R"([{"op":"add_executions","records":[)" + exec_json("e1", 1'700'000'000'000) +
      R"(]},{"op":"commit"},{"op":"return","stats":{"executions":1}}])");
  ASSERT_EQ(count(*ctx, "SELECT count(*) FROM rebuild_due"), 1);
  EXPECT_FALSE(rebuild_due_accounts(*ctx).has_value());
  auto again = rebuild_due_accounts(*ctx);
  ASSERT_TRUE(again.has_value()) << "the same failure was tried again";
  EXPECT_EQ(*again, 0U);
  ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) { return mark_rebuild_due(*ctx, c, id); }));
  EXPECT_FALSE(rebuild_due_accounts(*ctx).has_value()) << "new data is tried again";
  EXPECT_TRUE(rebuild_due_accounts(*ctx).has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trades"), 0);

  runtime->wait_all();
  open_with(runtime);  // the next start tries it again
  auto started = rebuild_due_accounts(*ctx);
  ASSERT_TRUE(started.has_value()) << started.error().to_json();
  EXPECT_EQ(*started, 1U);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trades"), 1);
}

// A fill the connector set aside is kept with the page's rows: every rebuild
// cuts the instrument's walk at its time and marks the trades beside it; a
// later clean run keeps the mark, and the row read at last lifts it.
TEST_F(SyncRun, SetAsideFillMarksItsNeighboursUntilItIsRead) {
  linked_account();
  const std::int64_t t0 = 1'700'000'000'000;
  auto fill = [](const std::string& fid, const std::string& side, std::int64_t t) {
    return R"({"externalId":")" + fid + R"(","symbol":"BTCUSDT","side":")" + side +
           R"(","qty":"1","price":"100","fee":"0","feeAsset":"USDT","time":)" + std::to_string(t) + "}";
  };
  const std::string trades = "SELECT group_concat(status || ':' || quality, ',') FROM (SELECT status, quality FROM "
                             "trades ORDER BY open_time)";
  // The sell closing the first buy is unreadable.
  run(R"([{"op":"add_executions","records":[)" + fill("e1", "buy", t0) + "," + fill("e3", "buy", t0 + 3000) + "," +
      fill("e4", "sell", t0 + 4000) + R"(]},{"op":"set_aside","label":"id e2","id":"e2","symbol":"btc-usdt","time":)" +
      std::to_string(t0 + 2000) +
      R"x(},{"op":"warn","text":"Venue: eseguiti: riga id e2 scartata (campo 'price' non valido)"},)x"
      R"({"op":"commit","key":"fills","value":{"from":5}},{"op":"return","stats":{"executions":3}}])");
  // The first trade ends at the gap (nothing after it opens against the
  // long); on spot the buy after the gap can only open, so the walk starts
  // flat there and the next trade is whole.
  EXPECT_EQ(text(*ctx, trades), "closed:partial,closed:complete");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings WHERE code = 'set_aside_fill'"), 1);
  EXPECT_EQ(text(*ctx, "SELECT quality_notes FROM trades ORDER BY open_time LIMIT 1").value_or(""),
            R"x(["Eseguito non letto dalla sincronizzazione (id e2)"])x");
  EXPECT_EQ(run_row().substr(0, 8), "partial|");

  // A run that does not read the row again keeps the mark, and stays
  // partial with the warning that the fill is still unread.
  run(R"([{"op":"commit","key":"fills","value":{"from":6}},{"op":"return","stats":{}}])");
  EXPECT_EQ(run_row().substr(0, 8), "partial|");
  EXPECT_NE(run_row().find("1 eseguito scartato non è ancora stato riletto"), std::string::npos) << run_row();
  EXPECT_EQ(text(*ctx, trades), "closed:partial,closed:complete");

  // The venue serves the row correctly: the trades are whole again.
  run(R"([{"op":"add_executions","records":[)" + fill("e2", "sell", t0 + 2000) +
      R"(]},{"op":"commit","key":"fills","value":{"from":7}},{"op":"return","stats":{"executions":1}}])");
  EXPECT_EQ(text(*ctx, trades), "closed:complete,closed:complete");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings WHERE code = 'set_aside_fill'"), 0);
  EXPECT_EQ(run_row().substr(0, 3), "ok|") << run_row();

  // A set-aside fill of an instrument the account never traded cannot be
  // placed: it marks the trades without cutting them.
  run(R"([{"op":"set_aside","label":"del 2023-11-14 22:13:21 UTC","symbol":"ETHUSDT","time":)" +
      std::to_string(t0 + 1000) + R"(},{"op":"commit"},{"op":"return","stats":{}}])");
  EXPECT_EQ(text(*ctx, trades), "closed:partial,closed:partial");
}

// A set-aside fill that knows its stream and market is placed on its own
// instrument only: a spot BTCUSDT row neither cuts nor marks the perpetual
// BTCUSDT position, and the mark lifts only when that same fill (stream,
// scope, symbol) is stored.
TEST_F(SyncRun, SetAsideFillStaysOnItsOwnInstrument) {
  linked_account();
  const std::int64_t t0 = 1'700'000'000'000;
  auto fill = [](const std::string& fid, const std::string& stream, const std::string& market, const std::string& side,
                 std::int64_t t) {
    return R"({"externalId":")" + fid + R"(","symbol":"BTCUSDT","stream":")" + stream + R"(","market":")" + market +
           R"(","idScope":"BTCUSDT","side":")" + side + R"(","qty":"1","price":"100","fee":"0","feeAsset":"USDT",)" +
           R"("time":)" + std::to_string(t) + "}";
  };
  const std::string trades = "SELECT group_concat(market || ':' || status || ':' || quality, ',') FROM (SELECT "
                             "market, status, quality FROM trades ORDER BY market, open_time)";
  // The perpetual position is open across the spot row's time.
  run(R"([{"op":"add_executions","records":[)" + fill("1", "spot", "spot", "buy", t0) + "," +
      fill("2", "spot", "spot", "sell", t0 + 1000) + "," + fill("1", "linear", "perpetual", "buy", t0 + 500) + "," +
      fill("2", "linear", "perpetual", "sell", t0 + 3000) +
      R"(]},{"op":"set_aside","label":"id 3","id":"3","symbol":"BTCUSDT","stream":"spot","market":"spot",)"
      R"("idScope":"BTCUSDT","time":)" +
      std::to_string(t0 + 2000) + R"(},{"op":"commit"},{"op":"return","stats":{"executions":4}}])");
  EXPECT_EQ(text(*ctx, trades), "perpetual:closed:complete,spot:closed:complete");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings WHERE code = 'set_aside_fill'"), 1);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM set_aside_fills WHERE stream = 'spot' AND market = 'spot'"), 1);

  // A perpetual fill with the same id does not lift the spot row's mark; the
  // spot fill itself does.
  run(R"([{"op":"add_executions","records":[)" + fill("3", "linear", "perpetual", "buy", t0 + 4000) + "," +
      fill("4", "linear", "perpetual", "sell", t0 + 5000) +
      R"(]},{"op":"commit"},{"op":"return","stats":{"executions":2}}])");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings WHERE code = 'set_aside_fill'"), 1);
  run(R"([{"op":"add_executions","records":[)" + fill("3", "spot", "spot", "buy", t0 + 2000) + "," +
      fill("5", "spot", "spot", "sell", t0 + 6000) +
      R"(]},{"op":"commit"},{"op":"return","stats":{"executions":2}}])");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings WHERE code = 'set_aside_fill'"), 0);
  EXPECT_EQ(text(*ctx, trades),
            "perpetual:closed:complete,perpetual:closed:complete,spot:closed:complete,spot:closed:complete");
}

}  // namespace
}  // namespace kavro::app
