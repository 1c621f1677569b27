// kavro-dev trade-candles / breakeven: the trade candle loader and the
// breakeven-stop estimate over a data folder, with every public candle
// source pointed at one local server and an optional fixed clock. Output as
// the commands answer: the result JSON, or "err: " and the AppError.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "kavro/app/breakeven/breakeven.hpp"
#include "kavro/app/candles/candles.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/policies.hpp"
#include "shell/results/candle_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using app::AppError;

int fail(const AppError& e) { return dev_fail(e.to_json()); }

// The context is returned through a shared pointer, so it lives as long as the command holds it.
// The emitter is constructed on stdout, the stream this tool also answers on.
std::expected<std::shared_ptr<app::AppContext>, AppError> open(std::string_view dir) {
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stdout);
  return app::open_app_context_with_secrets(std::filesystem::path(std::string(dir)), emitter);
}

// Gives env_for the endpoint policy that goes with each venue, so a client pointed at the local
// server is still built under that venue's own policy. The switch has no default, which lets a
// compiler warn when an enumerator has no case; the return after it covers a value outside the
// list.
const net::EndpointPolicy& venue_policy(connectors::CandleVenue venue) {
  switch (venue) {
    case connectors::CandleVenue::Binance: return net::binance_policy();
    case connectors::CandleVenue::Bybit: return net::bybit_policy();
    case connectors::CandleVenue::Okx: return net::okx_policy();
    case connectors::CandleVenue::KrakenSpot: return net::kraken_spot_policy();
    case connectors::CandleVenue::KrakenFutures: return net::kraken_futures_policy();
    case connectors::CandleVenue::Coinbase: return net::coinbase_policy();
    case connectors::CandleVenue::Bitget: return net::bitget_policy();
    case connectors::CandleVenue::Kucoin: return net::kucoin_policy();
  }
  return net::binance_policy();
}

// Options of both commands. An empty optional means the flag was not given, and parse decides
// which combinations are allowed, so code that dereferences key relies on parse having succeeded.
struct Options {
  std::string db;
  std::optional<std::string> key;
  std::optional<std::string> view;
  std::optional<core::Timeframe> timeframe;
  // First and second number of --window, in the order typed.
  std::optional<std::pair<std::int64_t, std::int64_t>> window;
  std::optional<std::string> base_url;
  std::optional<std::int64_t> now;
};

// Reads a whole string as a decimal integer. from_chars takes a leading minus but no plus sign or
// spaces, and it fails on empty text and on overflow. The comparison with end refuses leftovers:
// "12x" stops at the x and gives nullopt.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::int64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::expected<Options, std::string> parse(Args args, bool candles) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    // Flags here come in pairs with a value, and the value is taken before the flag is recognised.
    // An unknown flag in last place is therefore reported as lacking a value, not as unknown.
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("opzione '{}' senza valore", flag));
    const std::string value(args[++i]);
    if (flag == "--db") {
      o.db = value;
    } else if (flag == "--key") {
      o.key = value;
    } else if (flag == "--view" && !candles) {
      o.view = value;
    } else if (flag == "--timeframe" && candles) {
      auto tf = core::find_code<core::Timeframe>(value);
      if (!tf) return std::unexpected(fmt::format("timeframe non valido '{}'", value));
      o.timeframe = *tf;
    } else if (flag == "--window" && candles) {
      // "100,200" gives the pair 100 and 200. Without a comma both halves stay empty and the text
      // is refused; "1,2,3" is refused too, because the second half "2,3" does not parse to its
      // end.
      const auto comma = value.find(',');
      auto from = comma == std::string::npos ? std::nullopt : parse_i64(std::string_view(value).substr(0, comma));
      auto to = comma == std::string::npos ? std::nullopt : parse_i64(std::string_view(value).substr(comma + 1));
      if (!from || !to) return std::unexpected(fmt::format("finestra non valida '{}'", value));
      o.window = std::pair{*from, *to};
    } else if (flag == "--candle-base-url") {
      o.base_url = value;
    } else if (flag == "--now") {
      auto ms = parse_i64(value);
      if (!ms) return std::unexpected(fmt::format("istante non valido '{}'", value));
      o.now = *ms;
    } else {
      return std::unexpected(fmt::format("opzione sconosciuta '{}'", flag));
    }
  }
  if (o.db.empty()) return std::unexpected(std::string("--db mancante"));
  // Candles need a key. Breakeven needs exactly one of key and view: the two has_value results are
  // equal when both are given or both are missing, and either case is an error.
  if (candles ? !o.key : (o.key.has_value() == o.view.has_value())) {
    return std::unexpected(std::string(candles ? "--key mancante" : "serve --key oppure --view"));
  }
  return o;
}

// The default environment with the options' server and clock.
app::CandleEnv env_for(const Options& o) {
  app::CandleEnv env = app::candle_env_default();
  if (o.base_url) {
    // The source factory below may run after env_for has returned, so the URL sits in static
    // storage, which a lambda can read without a capture. A later call with another URL would also
    // change what earlier factories see.
    static std::string shared_url;
    shared_url = *o.base_url;
    env.sources = std::make_shared<const app::CandleSourceList>(connectors::candle_sources_with(
        [](connectors::CandleVenue venue) -> std::expected<net::NetClient, connectors::ConnectorError> {
          auto c = net::net_client_new(venue_policy(venue));
          if (!c) return std::unexpected(connectors::ConnectorError::network(c.error()));
          // Loopback only: client_with_base_url refuses any other host.
          auto local = net::client_with_base_url(std::move(*c), shared_url);
          if (!local) return std::unexpected(connectors::ConnectorError::network(local.error()));
          return std::move(*local);
        }));
  }
  // The number is copied into the lambda, so the clock does not depend on the lifetime of the
  // options.
  if (o.now) env.now_ms = [ms = *o.now] { return ms; };
  return env;
}

constexpr std::string_view kCandlesUsage =
    "trade-candles --db DIR --key KEY [--timeframe TF] [--window FROM,TO] [--candle-base-url URL] [--now MS]";
constexpr std::string_view kBreakevenUsage =
    "breakeven --db DIR (--key KEY | --view JSON) [--candle-base-url URL] [--now MS]";

// Options are checked before the data folder is opened, so a usage error leaves the folder
// untouched. The key can be dereferenced because parse refuses candles without one.
int trade_candles(Args args) {
  auto o = parse(args, true);
  if (!o) return dev_fail(fmt::format("{}; uso: kavro-dev {}", o.error(), kCandlesUsage));
  const auto env = env_for(*o);
  auto ctx = open(o->db);
  if (!ctx) return fail(ctx.error());
  auto r = app::load_trade_candles(**ctx, *o->key, o->timeframe, o->window, env);
  if (!r) return fail(r.error());
  return dev_ok(results::trade_candles_json(results::trade_candles_record(std::move(*r))));
}

int breakeven(Args args) {
  auto o = parse(args, false);
  if (!o) return dev_fail(fmt::format("{}; uso: kavro-dev {}", o.error(), kBreakevenUsage));
  const auto env = env_for(*o);
  std::optional<core::ViewContext> view;
  // The view is parsed and checked before the context is opened, so malformed JSON or a wrong
  // shape fails without touching the folder.
  if (o->view) {
    auto parsed = core::json::parse(*o->view);
    if (!parsed) return dev_fail(fmt::format("--view non è JSON: {}", *o->view));
    auto v = args::read_view_context(*parsed);
    if (!v) return dev_fail(fmt::format("--view non valida: {}", v.error()));
    view = std::move(*v);
  }
  auto ctx = open(o->db);
  if (!ctx) return fail(ctx.error());
  if (view) {
    auto r = app::review_breakeven_stops(**ctx, *view, env);
    if (!r) return fail(r.error());
    return dev_ok(results::breakeven_review_json(results::breakeven_review_record(std::move(*r))));
  }
  // Reached only when no view was given; parse then guarantees that the key is present.
  auto r = app::breakeven_candles(**ctx, *o->key, env);
  if (!r) return fail(r.error());
  return dev_ok(results::breakeven_what_if_json(*r));
}

}  // namespace

KAVRO_DEV_COMMAND("trade-candles", "", kCandlesUsage, trade_candles);
KAVRO_DEV_COMMAND("breakeven", "", kBreakevenUsage, breakeven);

}  // namespace kavro::dev
