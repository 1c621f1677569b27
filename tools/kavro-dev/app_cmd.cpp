// kavro-dev app: open a data folder as the program does and work on it
// through the application core: settings, raw settings rows, SQL and
// rebuilds. Every event is printed as "event NAME PAYLOAD" as it is sent,
// then one result line; a failure prints "err: " and the error object.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/log_sink.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/migrations.hpp"
#include "tools/kavro-dev/registry.hpp"
#include "tools/kavro-dev/sql_rows.hpp"

namespace kavro::dev {
namespace {

using app::AppContext;
using app::AppError;

// Turns an AppError into the JSON text dev_fail prints and hands back its exit value, so a handler
// can fail with a single return.
int app_fail(const AppError& e) { return dev_fail(e.to_json()); }

// Shared by the handlers below. They check their arguments before calling it, so a mistyped
// command ends without touching the folder. An error from opening is handed to the caller
// unchanged.
std::expected<std::shared_ptr<AppContext>, AppError> open_dir(std::string_view dir) {
  // Set before the folder is opened, so that what opening logs already goes to stderr and stdout
  // keeps only the event lines and the result.
  app::send_logs_to_stderr();
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stdout);
  return app::open_app_context_with_secrets(std::filesystem::path(std::string(dir)), emitter);
}

// `app open [DIR]`
int app_open(Args args) {
  // With no argument the folder is the one the program would resolve for itself, so a bare "app
  // open" works on the user's own data.
  const std::filesystem::path dir = args.empty() ? app::resolve_data_dir() : std::filesystem::path(std::string(args[0]));
  auto ctx = open_dir(dir.string());
  if (!ctx) return app_fail(ctx.error());
  // The version is read from the open database through a reader connection, so it shows the schema
  // as it stands after opening.
  auto version = (*ctx)->with_reader([](db::Connection& c) { return db::schema_version(c); });
  if (!version) return app_fail(AppError::from_db(version.error()));
  core::json::Object o;
  o.insert("dataDir", core::json::Value::string((*ctx)->data_dir().string()));
  o.insert("databasePath", core::json::Value::string(app::database_file_path((*ctx)->data_dir()).string()));
  o.insert("newKey", core::json::Value::boolean((*ctx)->key_created()));
  o.insert("schemaVersion", core::json::Value::integer(*version));
  return dev_ok(core::json::to_text(core::json::Value::object(std::move(o))));
}

int app_settings_get(Args args) {
  if (args.size() != 1) return dev_fail("usage: app settings-get DIR");
  auto ctx = open_dir(args[0]);
  if (!ctx) return app_fail(ctx.error());
  return dev_ok(core::app_settings_to_json(app::app_settings_snapshot(**ctx)));
}

// The JSON is decoded before the folder is opened, so text that doesn't decode leaves the folder
// alone. The answer is built from what save_app_settings returns, not from the input, and so shows
// the settings as the save left them.
int app_settings_save(Args args) {
  if (args.size() != 2) return dev_fail("usage: app settings-save DIR JSON");
  auto settings = core::app_settings_from_json(args[1]);
  if (!settings) return app_fail(AppError::bad_data(settings.error()));
  auto ctx = open_dir(args[0]);
  if (!ctx) return app_fail(ctx.error());
  auto saved = app::save_app_settings(**ctx, *settings);
  if (!saved) return app_fail(saved.error());
  return dev_ok(core::app_settings_to_json(*saved));
}

// Writes a single row under a key taken as given. Unlike settings-save, the value doesn't pass
// through app_settings_from_json: it only has to be JSON, and no check here ties it to the key.
// The line printed is the parsed value, not a read back from the table.
int app_put_setting(Args args) {
  if (args.size() != 3) return dev_fail("usage: app put-setting DIR KEY JSON");
  auto value = core::json::parse(args[2]);
  if (!value) return app_fail(AppError::bad_data(value.error()));
  auto ctx = open_dir(args[0]);
  if (!ctx) return app_fail(ctx.error());
  auto put = (*ctx)->with_writer([&](db::Connection& c) { return app::settings_put_json(c, args[1], *value); });
  if (!put) return app_fail(AppError::from_db(put.error()));
  return dev_ok(core::json::to_text(*value));
}

int app_sql(Args args) {
  // A third argument has to be exactly "--write". A misspelt flag is refused here, so further down
  // the count alone tells whether writing was asked for.
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--write")) {
    return dev_fail("usage: app sql DIR SQL [--write]");
  }
  auto ctx = open_dir(args[0]);
  if (!ctx) return app_fail(ctx.error());
  // One lambda serves both connection kinds. KAVRO_TRY leaves it with the database error when
  // prepare or a step fails, so rows gathered until then are dropped and not printed as a partial
  // result.
  auto run = [&](db::Connection& c) -> db::DbResult<core::json::Array> {
    KAVRO_TRY(auto st, c.prepare(args[1]));
    core::json::Array rows;
    for (;;) {
      KAVRO_TRY(bool row, st.step());
      // step gives false once there are no more rows. A statement that yields none ends on its
      // first step and prints an empty array.
      if (!row) return rows;
      core::json::Array cells;
      // Cells are kept by position, not under column names, so two columns with the same name both
      // survive. A result of one row and two columns is an outer array holding one array of two
      // cells.
      for (int i = 0; i < st.column_count(); ++i) cells.push_back(column_value(st, i));
      rows.push_back(core::json::Value::array(std::move(cells)));
    }
  };
  // Without --write the statement runs on a reader connection; with it, on the writer.
  auto rows = args.size() == 3 ? (*ctx)->with_writer(run) : (*ctx)->with_reader(run);
  if (!rows) return app_fail(AppError::from_db(rows.error()));
  return dev_ok(core::json::to_text(core::json::Value::array(std::move(*rows))));
}

// Picks one of four rebuilds by the second argument. The flags are compared first and anything
// else is read as an account id, so a mistyped flag ends in the invalid id error.
int app_rebuild(Args args) {
  if (args.size() < 2) return dev_fail("usage: app rebuild DIR ACCOUNT|--all|--currencies A,B|--upgrade");
  auto ctx = open_dir(args[0]);
  if (!ctx) return app_fail(ctx.error());
  AppContext& c = **ctx;
  std::expected<std::optional<std::uint64_t>, AppError> result;
  const std::string_view what = args[1];
  // Lifts a plain count into the optional form that result needs. Only the --upgrade branch skips
  // it, so only that one can succeed with no count.
  auto some = [](std::expected<std::uint64_t, AppError> r) -> std::expected<std::optional<std::uint64_t>, AppError> {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<std::uint64_t>(*r);
  };
  if (what == "--all") {
    result = some(app::rebuild_all_accounts(c));
  } else if (what == "--upgrade") {
    result = app::rebuild_after_upgrade(c);
  } else if (what == "--currencies") {
    if (args.size() != 3) return dev_fail("usage: app rebuild DIR --currencies A,B");
    std::vector<std::string> list;
    std::string_view rest = args[2];
    // Splits at commas without trimming. "BTC,ETH" gives "BTC" and leaves "ETH", which has no
    // comma and is taken whole before the break. In "BTC," the rest is empty after the first
    // round, so no empty entry follows. An empty argument gives an empty list, while an empty
    // entry between two commas is kept.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      list.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    result = some(app::rebuild_accounts_with_currencies(c, list));
  } else {
    auto id = core::Uuid::parse(what);
    if (!id) return app_fail(AppError::invalid_input("id del conto non valido"));
    result = some(app::rebuild_account_with_fx(c, *id));
  }
  if (!result) return app_fail(result.error());
  core::json::Object o;
  // null means the upgrade rebuild reported no count, which is different from 0, a rebuild that
  // counted no trades.
  o.insert("trades", *result ? core::json::Value::unsigned_integer(**result) : core::json::Value::null());
  return dev_ok(core::json::to_text(core::json::Value::object(std::move(o))));
}

}  // namespace

// The usage texts are written here and again in the handlers that check their argument count; a
// changed argument list needs both edited.
KAVRO_DEV_COMMAND("app", "open", "app open [DIR]", app_open);
KAVRO_DEV_COMMAND("app", "settings-get", "app settings-get DIR", app_settings_get);
KAVRO_DEV_COMMAND("app", "settings-save", "app settings-save DIR JSON", app_settings_save);
KAVRO_DEV_COMMAND("app", "put-setting", "app put-setting DIR KEY JSON", app_put_setting);
KAVRO_DEV_COMMAND("app", "sql", "app sql DIR SQL [--write]", app_sql);
KAVRO_DEV_COMMAND("app", "rebuild", "app rebuild DIR ACCOUNT|--all|--currencies A,B|--upgrade", app_rebuild);

}  // namespace kavro::dev
