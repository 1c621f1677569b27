// kavro-dev app account-* and sync-fake: account management and a sync run
// through a scripted connector over a data folder, as the commands run them.
// Events are printed as they are sent, then one result line; a failure
// prints "err: " and the error object.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/log_sink.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/app/testing/scripted_connector.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/connectors/connector/factory.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/security/credentials.hpp"
#include "shell/results/record.hpp"
#include "shell/results/system_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using app::AppContext;
using app::AppError;
using core::json::Value;

// Manages accounts and runs a scripted synchronisation in a data folder named on the command line.
// Handlers check their arguments first, then open the folder with open_folder, call the app
// function and print a result through dev_ok, or an error through dev_fail or fail_app. The
// account commands share read_options, which turns option pairs into a draft plus flags for what
// was given; adding uses the draft whole, updating copies only the flagged parts over the stored
// record. The sync command also installs a connector factory before it starts, and waits for the
// background work before it reads the outcome from the database.
int fail_app(const AppError& e) { return dev_fail(e.to_json()); }

// Takes the folder from the caller and not from the environment. The runtime may be left null;
// sync_fake passes its own because it has to wait for the work started on it.
std::expected<std::shared_ptr<AppContext>, AppError> open_folder(std::string_view dir,
                                                                 std::shared_ptr<app::Runtime> runtime = nullptr) {
  // Must come before the context is opened, so that log lines written while opening also go to
  // standard error and do not mix with the results.
  app::send_logs_to_stderr();
  // Events share standard output with the result, so a reader sees them in the order they were
  // sent, ahead of the final line.
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stdout);
  return app::open_app_context_with_secrets(std::filesystem::path(std::string(dir)), emitter, std::move(runtime));
}

// Plain draft fields have a value even when their option was not given, so the flags record which
// ones were. The nominal capital and colour need no flag, since they can be tested for a value
// themselves.
struct AccountOptions {
  core::AccountDraft draft;
  bool has_name = false, has_provider = false, has_connection = false, has_kind = false, has_currency = false;
  bool has_tags = false, has_markets = false, has_settings = false;
  // Kept apart from the draft: credentials go to the credential store and not into the account
  // record.
  security::CredentialMap creds;
};

// The enum type cannot be deduced from the arguments and must be named in the call. The error
// repeats option and text: --kind with abc gives "--kind: valore non valido 'abc'".
template <class E>
std::expected<E, std::string> code_of(std::string_view option, std::string_view text) {
  auto v = core::find_code<E>(text);
  if (!v) return std::unexpected(std::string(option) + ": valore non valido '" + std::string(text) + "'");
  return *v;
}

// Reads strict pairs of option and value and stops at the first error. A repeated --tag or
// --market adds to its list, while for a single-valued option such as --name the last one wins. It
// checks the form of values only; whether the draft makes sense as a whole is left to
// validate_account_draft.
std::expected<AccountOptions, std::string> read_options(Args args) {
  AccountOptions o;
  auto& d = o.draft;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto opt = args[i];
    // Checked before the option is recognised, so a last word without a value is reported as
    // missing its value even when the option is unknown.
    if (i + 1 >= args.size()) return std::unexpected("manca il valore di " + std::string(opt));
    // Steps onto the value, and the loop's own increment then steps past it: for --name A --tag x,
    // i goes from 0 to 1 here and starts the next round at 2. The value is taken as it stands, so
    // in --name --tag the name becomes "--tag".
    const std::string v(args[++i]);
    if (opt == "--name") {
      d.name = v;
      o.has_name = true;
    } else if (opt == "--provider") {
      auto p = code_of<core::ProviderId>(opt, v);
      if (!p) return std::unexpected(p.error());
      d.provider = *p;
      o.has_provider = true;
    } else if (opt == "--connector-id") {
      d.connector_id = v;
    } else if (opt == "--connection") {
      auto p = code_of<core::ConnectionMethod>(opt, v);
      if (!p) return std::unexpected(p.error());
      d.connection = *p;
      o.has_connection = true;
    } else if (opt == "--kind") {
      auto p = code_of<core::AccountKind>(opt, v);
      if (!p) return std::unexpected(p.error());
      d.kind = *p;
      o.has_kind = true;
    } else if (opt == "--currency") {
      d.base_currency = v;
      o.has_currency = true;
    } else if (opt == "--tag") {
      d.tags.push_back(v);
      o.has_tags = true;
    } else if (opt == "--capital") {
      // Parsed straight from the text into a decimal, so the amount does not pass through binary
      // floating point.
      auto c = core::Decimal::parse(v);
      if (!c) return std::unexpected("--capital: importo non valido '" + v + "'");
      d.nominal_capital = *c;
    } else if (opt == "--color") {
      d.color = v;
    } else if (opt == "--market") {
      auto p = code_of<core::MarketType>(opt, v);
      if (!p) return std::unexpected(p.error());
      d.markets.push_back(*p);
      o.has_markets = true;
    } else if (opt == "--settings") {
      auto s = core::json::parse(v);
      if (!s) return std::unexpected("--settings: JSON non valido");
      d.settings = std::move(*s);
      o.has_settings = true;
    } else if (opt == "--cred") {
      // Splits at the first equals sign only, so values may contain more of them: KEY=a=b stores
      // a=b under KEY. KEY= is accepted and stores an empty value.
      const auto eq = v.find('=');
      if (eq == std::string::npos) return std::unexpected("--cred: atteso NOME=VALORE");
      o.creds.set(v.substr(0, eq), std::string_view(v).substr(eq + 1));
    } else {
      return std::unexpected("opzione sconosciuta " + std::string(opt));
    }
  }
  return o;
}

// Gives no value for text that is not a UUID. Handlers call it before open_folder, so a mistyped
// id ends the command without opening the data folder.
std::optional<core::Uuid> parse_id(std::string_view text) { return core::Uuid::parse(text); }

// `app account-add DIR --name … [--cred NAME=VALUE]…`
int account_add(Args args) {
  if (args.empty()) return dev_fail("usage: app account-add DIR --name N --provider P ...");
  // The folder is the first argument, so the options start at the second.
  auto opts = read_options(args.subspan(1));
  if (!opts) return dev_fail(opts.error());
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  // The draft is checked before anything is stored, so a rejected one leaves neither credentials
  // nor an account behind.
  if (auto ok = app::validate_account_draft(opts->draft); !ok) return fail_app(ok.error());
  // From here on the credentials to use are those returned by this call, not the ones read from
  // the options.
  auto creds = app::resolve_draft_oauth_handle(**ctx, opts->creds, true);
  if (!creds) return fail_app(creds.error());
  // The id is drawn before anything is written because the credential entry's name and the account
  // record are both built from it.
  auto id = app::random_uuid_v4();
  if (!id) return fail_app(id.error());
  auto account = app::account_from_draft(opts->draft, *id);
  std::optional<std::string> target;
  // Without credentials the target stays empty and the store is not touched, so such an account
  // can be added even when no credential store is available.
  if (!creds->empty()) {
    target = security::account_credential_target_name(*id);
    if ((*ctx)->credentials() == nullptr) return dev_fail("archivio credenziali non disponibile");
    // The secret is written before the account row. If the write fails, no account exists that
    // points to a missing entry.
    if (auto w = (*ctx)->credentials()->write(*target, *creds); !w) {
      return fail_app(AppError::from_security(w.error()));
    }
  }
  // A failed insert would leave a secret that no account refers to, so the entry just written is
  // removed again. The result of the removal is ignored on purpose: the database error is the one
  // to report.
  if (auto ins = app::insert_account_record(**ctx, account, target); !ins) {
    if (target) (void)(*ctx)->credentials()->remove(*target);
    return fail_app(AppError::from_db(ins.error()));
  }
  core::json::Object o;
  o.insert("id", Value::string(id->to_string()));
  return dev_ok(core::json::to_text(Value::object(std::move(o))));
}

// `app account-update DIR ID [options]`: the stored record with the given
// options replaced, sent as the interface sends it.
int account_update(Args args) {
  if (args.size() < 2) return dev_fail("usage: app account-update DIR ID [options]");
  auto id = parse_id(args[1]);
  if (!id) return dev_fail("id non valido");
  auto opts = read_options(args.subspan(2));
  if (!opts) return dev_fail(opts.error());
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto stored = app::read_account(**ctx, *id);
  if (!stored) return fail_app(AppError::from_db(stored.error()));
  // Changes are made on a full copy of the stored record, so fields whose options were not given
  // are sent back unchanged.
  auto a = *stored;
  const auto& d = opts->draft;
  if (opts->has_name) a.name = d.name;
  if (opts->has_provider) a.provider = d.provider;
  if (opts->has_kind) a.kind = d.kind;
  if (opts->has_currency) a.base_currency = d.base_currency;
  // Lists are replaced, not extended: with stored tags a and b, a single --tag c leaves only c.
  // The same holds for markets, and the settings object is replaced whole, not merged key by key.
  if (opts->has_tags) a.tags = d.tags;
  if (opts->has_markets) a.markets = d.markets;
  if (opts->has_settings) a.settings = d.settings;
  // For these two a value in the draft means the option was given. An empty text after --color
  // counts as given and replaces the stored colour.
  if (d.nominal_capital) a.nominal_capital = d.nominal_capital;
  if (d.color) a.color = d.color;
  auto updated = app::update_account_record(**ctx, a);
  if (!updated) return fail_app(updated.error());
  // The answer is built from the record the update returned, not from the copy sent to it, so it
  // shows what the app made of the request.
  core::json::Object o;
  o.insert("id", Value::string(updated->id.to_string()));
  o.insert("name", Value::string(updated->name));
  o.insert("baseCurrency", Value::string(updated->base_currency));
  o.insert("settings", updated->settings);
  return dev_ok(core::json::to_text(Value::object(std::move(o))));
}

int account_unlink(Args args) {
  if (args.size() != 2) return dev_fail("usage: app account-unlink DIR ID");
  auto id = parse_id(args[1]);
  if (!id) return dev_fail("id non valido");
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  // The call has no value to show, so success is reported as a bare ok; an error from the app
  // function is printed as its error object.
  if (auto r = app::unlink_account_record(**ctx, *id); !r) return fail_app(r.error());
  return dev_ok("ok");
}

int account_delete(Args args) {
  if (args.size() != 2) return dev_fail("usage: app account-delete DIR ID");
  auto id = parse_id(args[1]);
  if (!id) return dev_fail("id non valido");
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  // As in account_unlink, there is nothing to return but ok. The command asks for no confirmation,
  // so the id on the command line is the only choice the user makes.
  if (auto r = app::delete_account_record(**ctx, *id); !r) return fail_app(r.error());
  return dev_ok("ok");
}

// These let a JSON object keep the same keys whether or not a value is present: a missing one
// becomes a default Value.
Value opt_text(const std::optional<std::string>& s) { return s ? Value::string(*s) : Value(); }
// Tests for presence and not for zero, so a stored 0 is printed as 0.
Value opt_int(const std::optional<std::int64_t>& v) { return v ? Value::integer(*v) : Value(); }

// `app accounts DIR [--archived]`: one line per account.
int accounts(Args args) {
  // The second argument must be exactly --archived, which is why the number of arguments alone can
  // serve as the archived flag further down.
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--archived")) {
    return dev_fail("usage: app accounts DIR [--archived]");
  }
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto items = app::list_account_views(**ctx, args.size() == 2);
  if (!items) return fail_app(items.error());
  // Each account is printed on its own line as it is visited, and the count follows as the result.
  // Two accounts give two JSON lines and then "accounts 2"; an empty folder gives only "accounts
  // 0".
  for (const auto& it : *items) {
    core::json::Object o;
    o.insert("id", Value::string(it.account.id.to_string()));
    o.insert("name", Value::string(it.account.name));
    o.insert("status", Value::string(std::string(core::as_str(it.account.status))));
    o.insert("archived", Value::boolean(it.account.archived));
    o.insert("connectorId", opt_text(it.connector_id));
    o.insert("connectorName", opt_text(it.connector_name));
    o.insert("colorSlot", Value::unsigned_integer(it.color_slot));
    o.insert("tradeCount", Value::integer(it.trade_count));
    o.insert("openTradeCount", Value::integer(it.open_trade_count));
    o.insert("executionCount", Value::integer(it.execution_count));
    o.insert("openPositions", Value::integer(it.open_positions));
    // The number of balances, not the balances themselves.
    o.insert("balances", Value::unsigned_integer(it.balances.size()));
    o.insert("firstTradeAt", opt_int(it.first_trade_at));
    o.insert("lastTradeAt", opt_int(it.last_trade_at));
    o.insert("syncRunning", Value::boolean(it.sync_running));
    std::string line = core::json::to_text(Value::object(std::move(o)));
    std::printf("%s\n", line.c_str());
  }
  return dev_ok("accounts " + std::to_string(items->size()));
}

// `app warnings DIR ID [LIMIT]`
int warnings(Args args) {
  if (args.size() < 2 || args.size() > 3) return dev_fail("usage: app warnings DIR ID [LIMIT]");
  auto id = parse_id(args[1]);
  if (!id) return dev_fail("id non valido");
  // Used when no LIMIT is given; a third argument replaces it.
  std::size_t limit = app::kReconstructionWarningsLimit;
  if (args.size() == 3) limit = static_cast<std::size_t>(std::stoull(std::string(args[2])));
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto rows = app::list_reconstruction_warnings(**ctx, *id, limit);
  if (!rows) return fail_app(rows.error());
  // Unlike accounts, the rows are gathered in one array and printed as a single result, so no
  // warnings means an empty array and not a missing line.
  core::json::Array out;
  for (const auto& r : *rows) {
    core::json::Object o;
    o.insert("symbol", opt_text(r.symbol));
    o.insert("code", Value::string(r.code));
    o.insert("message", Value::string(r.message));
    o.insert("executionId", opt_int(r.execution_id));
    out.push_back(Value::object(std::move(o)));
  }
  return dev_ok(core::json::to_text(Value::array(std::move(out))));
}

// `app sync-fake DIR ID SCRIPT_JSON [--full] [--trigger T] [--cancel-after MS] [--start-twice]`
int sync_fake(Args args) {
  if (args.size() < 3) {
    return dev_fail("usage: app sync-fake DIR ID SCRIPT_JSON [--full] [--trigger T] [--cancel-after MS] [--start-twice]");
  }
  auto id = parse_id(args[1]);
  if (!id) return dev_fail("id non valido");
  // The script is parsed before the folder is opened, and its parse error is wrapped as an
  // AppError so that it is printed in the same form as the app's own failures.
  auto script = core::json::parse(args[2]);
  if (!script) return fail_app(AppError::bad_data(script.error()));
  bool full = false, twice = false;
  std::string trigger = "manual";
  std::optional<int> cancel_after;
  // Options that take a value match only when another argument follows. A --trigger at the very
  // end therefore falls through to the last branch and is reported as an unknown option.
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--full") {
      full = true;
    } else if (args[i] == "--start-twice") {
      twice = true;
    } else if (args[i] == "--trigger" && i + 1 < args.size()) {
      trigger = std::string(args[++i]);
    } else if (args[i] == "--cancel-after" && i + 1 < args.size()) {
      cancel_after = std::stoi(std::string(args[++i]));
    } else {
      return dev_fail("opzione sconosciuta " + std::string(args[i]));
    }
  }
  // Kept in a local as well as given to the context, because the handler needs it again for
  // wait_all.
  auto runtime = std::make_shared<app::testing::ThreadRuntime>();
  auto ctx = open_folder(args[0], runtime);
  if (!ctx) return fail_app(ctx.error());
  app::SyncHooks hooks;
  // The script is copied into the factory, and each request for "fake" builds a new connector from
  // that copy. An id other than "fake" goes to the regular factory, so the run is scripted only
  // when the sync asks for that connector.
  hooks.connector_factory = [s = *script](core::ProviderId p, std::string_view cid)
      -> std::unique_ptr<connectors::Connector> {
    if (cid == "fake") return std::make_unique<app::testing::ScriptedConnector>(s);
    return connectors::connector_by_id(p, cid);
  };
  // The hooks have to be in place before start_sync, since the work it starts may ask for a
  // connector straight away.
  app::set_sync_hooks(hooks);
  auto started = app::start_sync(*ctx, *id, trigger, full);
  if (!started) return fail_app(started.error());
  // The second start is made without waiting for the first, to show how the app answers an
  // overlapping request. Either answer is printed on a line of its own, and a refusal does not
  // make the command fail.
  if (twice) {
    auto second = app::start_sync(*ctx, *id, trigger, full);
    std::string line = "second: " + (second ? std::string("ok") : second.error().to_json()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // The delay counts from here, after the start or starts. --cancel-after 0 still asks for a
  // cancel, at once, because the test is for presence and not for zero. The answer is ignored, as
  // the sync may already be over.
  if (cancel_after) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*cancel_after));
    (void)app::request_sync_cancel(**ctx, *id);
  }
  // The row read below is only final once the background work has ended. Waiting also keeps the
  // handler from returning, and giving up its hold on the context, while that work is under way.
  runtime->wait_all();
  // Takes the account's newest run by highest id: of runs 4 and 5, it answers 5. The status is
  // read from the database and not from start_sync, which only tells whether the sync could be
  // started.
  auto row = (*ctx)->with_reader([&](db::Connection& c) {
    return c.query_row("SELECT id, status FROM sync_runs WHERE account_id = ?1 ORDER BY id DESC LIMIT 1",
                       [](const db::Statement& s) -> db::DbResult<std::pair<std::int64_t, std::string>> {
                         KAVRO_TRY(auto rid, s.col_i64(0));
                         KAVRO_TRY(auto st, s.col_text(1));
                         return std::pair{rid, st};
                       },
                       id->to_string());
  });
  if (!row) return fail_app(AppError::from_db(row.error()));
  // The stored status is printed as a normal result whatever it says; only a failure to start the
  // sync or to read the row takes the error path. Scripts have to look at the status field.
  core::json::Object o;
  o.insert("runId", Value::integer(row->first));
  o.insert("status", Value::string(row->second));
  return dev_ok(core::json::to_text(Value::object(std::move(o))));
}

// `app sync-runs DIR ID` and `app audit DIR [LIMIT]`: printed as the
// sync_runs and audit_log commands answer them.
int sync_runs(Args args) {
  if (args.size() != 2) return dev_fail("usage: app sync-runs DIR ID");
  auto id = parse_id(args[1]);
  if (!id) return dev_fail("id non valido");
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto runs = app::read_sync_runs(**ctx, *id);
  if (!runs) return fail_app(AppError::from_db(runs.error()));
  return dev_ok(results::to_json(*runs));
}

int audit(Args args) {
  if (args.empty() || args.size() > 2) return dev_fail("usage: app audit DIR [LIMIT]");
  // Left empty when no LIMIT is given, so the choice of how many entries to read stays with
  // read_audit_log.
  std::optional<std::int64_t> limit;
  if (args.size() == 2) {
    std::int64_t n = 0;
    // from_chars works on a pointer range, so the view needs no terminating zero, and it reports
    // errors through ec without throwing.
    const auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), n);
    // The end check rejects text with a tail: for 10x parsing stops at the x with n at 10. Empty
    // text and numbers too large for 64 bits set ec, and -1 parses but fails the sign test. Zero
    // is let through.
    if (ec != std::errc() || end != args[1].data() + args[1].size() || n < 0) return dev_fail("LIMIT: a whole number");
    limit = n;
  }
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto entries = app::read_audit_log(**ctx, limit);
  if (!entries) return fail_app(AppError::from_db(entries.error()));
  return dev_ok(results::to_json(*entries));
}

}  // namespace

// Each entry gives the group, the command name, its usage text and the handler. The usage is also
// written out in the handler's own error message, here in a shorter form, so a new option has to
// be added in both places and in read_options.
KAVRO_DEV_COMMAND("app", "account-add",
                  "app account-add DIR --name N --provider P --connector-id C --connection M --kind K --currency X "
                  "[--tag T]... [--capital D] [--color C] [--market M]... [--settings JSON] [--cred NAME=VALUE]...",
                  account_add);
KAVRO_DEV_COMMAND("app", "account-update", "app account-update DIR ID [options of account-add]", account_update);
KAVRO_DEV_COMMAND("app", "account-unlink", "app account-unlink DIR ID", account_unlink);
KAVRO_DEV_COMMAND("app", "account-delete", "app account-delete DIR ID", account_delete);
KAVRO_DEV_COMMAND("app", "accounts", "app accounts DIR [--archived]", accounts);
KAVRO_DEV_COMMAND("app", "warnings", "app warnings DIR ID [LIMIT]", warnings);
KAVRO_DEV_COMMAND("app", "sync-runs", "app sync-runs DIR ID", sync_runs);
KAVRO_DEV_COMMAND("app", "audit", "app audit DIR [LIMIT]", audit);
// The usage text here and the one in sync_fake are the same and need to be changed together.
KAVRO_DEV_COMMAND("app", "sync-fake",
                  "app sync-fake DIR ID SCRIPT_JSON [--full] [--trigger T] [--cancel-after MS] [--start-twice]",
                  sync_fake);

}  // namespace kavro::dev
