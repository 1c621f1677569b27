// kavro-dev fx / app fx-*: the ECB file reader, the FX status of a data
// folder and the two rate updates against servers given on the command line
// (loopback test servers; without them the real services are used).
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/core.h>

#include "kavro/app/context.hpp"
#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/app/fx/fx_update.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/net/policies.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using app::AppError;
using core::json::Array;
using core::json::Object;
using core::json::Value;

int fail(const AppError& e) { return dev_fail(e.to_json()); }

// Events go to stdout as they are sent, ahead of the result line, so a reader of the output has to
// expect event lines before the JSON.
std::expected<std::shared_ptr<app::AppContext>, AppError> open(std::string_view dir) {
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stdout);
  return app::open_app_context_with_secrets(std::filesystem::path(std::string(dir)), emitter);
}

// One update's outcome as an object; fx_update calls it for both updates, so the two have the same
// keys. latestDate is null when there is none, and assetsUpdated is then still an array, empty if
// no asset was touched.
Value result_value(const app::FxUpdateResult& r) {
  Array assets;
  for (const auto& a : r.assets_updated) assets.push_back(Value::string(a));
  Object o;
  o.insert("source", Value::string(r.source));
  o.insert("ratesWritten", Value::unsigned_integer(r.rates_written));
  o.insert("latestDate", r.latest_date ? Value::string(*r.latest_date) : Value::null());
  o.insert("attribution", Value::string(r.attribution));
  o.insert("assetsUpdated", Value::array(std::move(assets)));
  return Value::object(std::move(o));
}

// Works on a file alone, with no data folder. The whole text is parsed before the first line is
// printed, so a file the parser refuses prints no rates at all. On success each rate is one JSON
// line and the last line holds their number.
int parse_ecb(Args args) {
  if (args.size() != 1) return dev_fail("usage: fx parse-ecb FILE");
  // Binary mode hands the parser the file's bytes without line end translation.
  std::ifstream in{std::string(args[0]), std::ios::binary};
  if (!in) return dev_fail(fmt::format("file non leggibile: {}", args[0]));
  std::stringstream ss;
  // An empty file makes this insertion set the stream's fail bit, but str() still gives an empty
  // text, so it is left to the parser to judge it.
  ss << in.rdbuf();
  auto rates = app::parse_ecb_xml(ss.str());
  if (!rates) return fail(rates.error());
  for (const auto& r : *rates) {
    Object o;
    o.insert("date", Value::string(r.date));
    o.insert("base", Value::string(r.base));
    o.insert("quote", Value::string(r.quote));
    // The rate goes out as text, so a reader of the JSON doesn't get it through a floating point
    // number.
    o.insert("rate", Value::string(r.rate.to_string()));
    o.insert("source", Value::string(r.source));
    std::puts(core::json::to_text(Value::object(std::move(o))).c_str());
  }
  return dev_ok(fmt::format("count={}", rates->size()));
}

int fx_status(Args args) {
  if (args.size() != 1) return dev_fail("usage: app fx-status DIR");
  auto ctx = open(args[0]);
  if (!ctx) return fail(ctx.error());
  auto status = app::fx_status_report(**ctx);
  if (!status) return fail(status.error());
  Object o;
  o.insert("rates", Value::unsigned_integer(status->rates));
  // The key is left out when there is no ECB date, where result_value would write null; a reader
  // has to test for the key itself.
  if (status->ecb_latest_date) o.insert("ecbLatestDate", Value::string(*status->ecb_latest_date));
  o.insert("attribution", Value::string(status->attribution));
  return dev_ok(core::json::to_text(Value::object(std::move(o))));
}

// `app fx-update DIR [--ecb-url URL] [--market-url URL] [--today YYYY-MM-DD]`
int fx_update(Args args) {
  if (args.empty()) return dev_fail("usage: app fx-update DIR [--ecb-url URL] [--market-url URL] [--today YYYY-MM-DD]");
  app::FxUpdateEnv env = app::fx_update_env_default();
  // The two addresses are kept aside and applied after the loop, so the order of the options
  // doesn't matter and a repeated one counts with its last value.
  std::optional<std::string> ecb_url;
  std::optional<std::string> market_url;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Every option here takes a value, so one at the end is refused before the next line but one
    // would read past the arguments. Reading the value moves i on, and the loop's own step then
    // lands on the next option.
    if (i + 1 >= args.size()) return dev_fail(fmt::format("opzione '{}' senza valore", args[i]));
    const std::string_view flag = args[i];
    const std::string value(args[++i]);
    if (flag == "--ecb-url") {
      ecb_url = value;
    } else if (flag == "--market-url") {
      market_url = value;
    } else if (flag == "--today") {
      auto day = app::parse_day_text(value);
      if (!day) return dev_fail(fmt::format("data non valida '{}'", value));
      // Midnight at the start of the day, in milliseconds: day number 20'000 gives
      // 1'728'000'000'000, which needs the 64-bit type.
      const std::int64_t ms = core::days_from_civil(*day) * 86'400'000;
      // ms is captured by value because the function is called after this block has ended. The
      // clock then stands still, so both updates see the same time.
      env.now_ms = [ms] { return ms; };
    } else {
      return dev_fail(fmt::format("opzione sconosciuta '{}'", flag));
    }
  }
  if (ecb_url) app::fx_update_env_ecb_at(env, *ecb_url);
  // Every candle venue's client pointed at the one test server.
  if (market_url) app::fx_update_env_candles_at(env, *market_url);
  auto ctx = open(args[0]);
  if (!ctx) return fail(ctx.error());
  auto ecb = app::update_ecb_rates(**ctx, env);
  if (!ecb) return fail(ecb.error());
  auto crypto = app::update_crypto_closes(**ctx, env);
  if (!crypto) return fail(crypto.error());
  Array both;
  both.push_back(result_value(*ecb));
  both.push_back(result_value(*crypto));
  return dev_ok(core::json::to_text(Value::array(std::move(both))));
}

}  // namespace

KAVRO_DEV_COMMAND("fx", "parse-ecb", "fx parse-ecb FILE", parse_ecb);
KAVRO_DEV_COMMAND("app", "fx-status", "app fx-status DIR", fx_status);
KAVRO_DEV_COMMAND("app", "fx-update", "app fx-update DIR [--ecb-url URL] [--market-url URL] [--today YYYY-MM-DD]",
                  fx_update);

}  // namespace kavro::dev
