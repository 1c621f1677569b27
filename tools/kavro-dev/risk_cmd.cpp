// kavro-dev engine monte-carlo|risk-of-ruin|risk-figures|exposure|portfolio FILE: the risk engine over the
// trades and options of a JSON file, printing the result JSON or
// "err: " and the engine error's text. kavro-dev rng words|index: the
// simulations' generator, for checks against an independent model.
#include <charconv>
#include <expected>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kavro/app/analysis/monte_carlo_request.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/app/analysis/portfolio.hpp"
#include "kavro/app/analysis/risk_report.hpp"
#include "kavro/app/analysis/stats_report.hpp"
#include "kavro/args/args.hpp"
#include "kavro/args/values.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/risk/monte_carlo.hpp"
#include "kavro/engine/risk/portfolio.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"
#include "kavro/engine/random.hpp"
#include "tools/kavro-dev/registry.hpp"
#include "shell/results/risk_results.hpp"

namespace kavro::dev {
namespace {

namespace json = core::json;

// Serves both the flags and the integer texts inside the JSON. The check on `end` demands that the
// whole text is used, so "1.0" is no integer here: parsing stops at the dot. An unsigned T refuses
// "-1", and a value beyond the range of T gives nullopt as well.
template <class T>
std::optional<T> number_text(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Accepts a JSON number or a string. A number is parsed from its text as written, so 0.1 reaches
// Decimal without passing through a double and its rounding. Other kinds, null included, give
// nullopt, so callers with an optional key test for null first.
std::optional<core::Decimal> decimal_of(const json::Value& v) {
  if (const auto* n = v.as_number()) return core::Decimal::parse(n->lexeme());
  if (const auto* s = v.as_string()) return core::Decimal::parse(*s);
  return std::nullopt;
}

// Takes JSON numbers only, not strings. Because the text of the number is parsed as an integer,
// 5.0 and 1e3 are refused even though their values are whole.
std::optional<std::int64_t> i64_of(const json::Value& v) {
  const auto* n = v.as_number();
  if (!n) return std::nullopt;
  return number_text<std::int64_t>(n->lexeme());
}

// The fields of AnalysisTrade the risk engine reads, by their JSON keys.
std::optional<std::string> read_trade(const json::Value& v, engine::AnalysisTrade& t) {
  // The return value is the error text, and nullopt means success. A null member counts as absent,
  // so the field keeps its default, and keys that are not listed are passed over. A symbol or
  // currency that is not a string is passed over too, while the other listed keys report a bad
  // value.
  if (!v.is_object()) return "a trade is not an object";
  for (const json::Member& m : *v.as_object()) {
    const json::Value& x = m.value;
    if (x.is_null()) continue;
    if (m.key == "tradeId") {
      auto id = i64_of(x);
      if (!id) return "bad tradeId";
      t.trade_id = *id;
    } else if (m.key == "closeTime") {
      auto c = i64_of(x);
      if (!c) return "bad closeTime";
      t.close_time = *c;
    } else if (m.key == "status" || m.key == "quality") {
      // Both keys need a string, so they share that test, and each is then looked up among the
      // codes of its own enum. An unknown code is an error, not a default.
      const auto* s = x.as_string();
      if (!s) return "bad " + m.key;
      if (m.key == "status") {
        auto st = core::find_code<core::TradeStatus>(*s);
        if (!st) return "bad status";
        t.status = *st;
      } else {
        auto q = core::find_code<core::DataQuality>(*s);
        if (!q) return "bad quality";
        t.quality = *q;
      }
    } else if (m.key == "net" || m.key == "rMultiple" || m.key == "risk" || m.key == "notional") {
      // One read serves four fields. The chain of conditionals below yields the field itself and
      // not a copy, which works because the four have the same type; a field of another type needs
      // its own branch.
      auto d = decimal_of(x);
      if (!d) return "bad " + m.key;
      (m.key == "net" ? t.net : m.key == "rMultiple" ? t.r_multiple : m.key == "risk" ? t.risk : t.notional) = *d;
    } else if (m.key == "openTime") {
      auto o = i64_of(x);
      if (!o) return "bad openTime";
      t.open_time = *o;
    } else if (m.key == "symbol" && x.as_string()) {
      t.symbol = *x.as_string();
    } else if (m.key == "currency" && x.as_string()) {
      t.currency = *x.as_string();
    } else if (m.key == "fees") {
      auto d = decimal_of(x);
      if (!d) return "bad fees";
      t.fees = *d;
    } else if (m.key == "accountId") {
      // A value that is not a string becomes nullopt here, so the one check that follows covers
      // both a wrong kind and a malformed id.
      auto id = x.as_string() ? core::Uuid::parse(*x.as_string()) : std::nullopt;
      if (!id) return "bad accountId";
      t.account_id = *id;
    } else if (m.key == "outcome") {
      auto o = x.as_string() ? core::find_code<core::Outcome>(*x.as_string()) : std::nullopt;
      if (!o) return "bad outcome";
      t.outcome = *o;
    }
  }
  return std::nullopt;
}

// What the trade-based engine commands take from their file. The initial values are what a command
// sees when the file leaves a key out.
struct EngineInput {
  std::vector<engine::AnalysisTrade> trades;
  // An empty object by default, so the option readers get an object without keys when the file has
  // no options.
  json::Value options = json::Value::object();
  std::string timezone = "UTC";
  // Empty when the file has no capitalBase or has null there.
  std::optional<core::Decimal> capital_base;
};

// Returns the error text, or nullopt on success. No key is required: {} loads as no trades, empty
// options and UTC. The options stay raw JSON because each command has its own reader for them, and
// the zone name is not checked here; the commands that use it resolve it themselves.
std::optional<std::string> load_input(std::string_view path, EngineInput& in) {
  std::ifstream f{std::string(path), std::ios::binary};
  if (!f) return fmt::format("cannot read {}", path);
  std::ostringstream text;
  text << f.rdbuf();
  auto doc = json::parse(text.str());
  if (!doc) return "the file is not JSON";
  if (!doc->is_object()) return "the file is not a JSON object";
  if (const json::Value* trades = doc->find("trades")) {
    if (!trades->is_array()) return "trades is not an array";
    for (const json::Value& v : *trades->as_array()) {
      engine::AnalysisTrade t;
      // The first bad trade ends the load. Earlier trades are then already in `in`, so callers
      // drop the input when an error comes back.
      if (auto e = read_trade(v, t)) return *e;
      in.trades.push_back(std::move(t));
    }
  }
  if (const json::Value* o = doc->find("options")) in.options = *o;
  if (const json::Value* z = doc->find("timezone"); z && z->as_string()) in.timezone = *z->as_string();
  if (const json::Value* c = doc->find("capitalBase"); c && !c->is_null()) {
    // Null was ruled out above, so an empty result can only mean a value that is not a decimal.
    in.capital_base = decimal_of(*c);
    if (!in.capital_base) return "bad capitalBase";
  }
  return std::nullopt;
}

// Each step can end the command with its own error: loading the file, reading the options, running
// the simulation. The result is written into `out` first, so standard output gets either the
// complete JSON or the err line.
int monte_carlo(Args args) {
  if (args.size() != 1) return dev_fail("usage: engine monte-carlo FILE");
  EngineInput in;
  if (auto e = load_input(args[0], in)) return dev_fail(*e);
  auto options = args::read_monte_carlo_options(in.options);
  if (!options) return dev_fail(options.error());
  auto r = engine::run_monte_carlo(in.trades, *options);
  if (!r) return dev_fail(r.error().text());
  std::string out;
  engine::write_monte_carlo_json(out, *r);
  return dev_ok(out);
}

// Follows the same path as monte_carlo, but the file's options go through the ruin reader. The
// calls below need their engine:: prefix, since the plain name would find this handler.
int risk_of_ruin(Args args) {
  if (args.size() != 1) return dev_fail("usage: engine risk-of-ruin FILE");
  EngineInput in;
  if (auto e = load_input(args[0], in)) return dev_fail(*e);
  auto options = args::read_ruin_options(in.options);
  if (!options) return dev_fail(options.error());
  auto r = engine::risk_of_ruin(in.trades, *options);
  if (!r) return dev_fail(r.error().text());
  std::string out;
  engine::write_risk_of_ruin_json(out, *r);
  return dev_ok(out);
}

// The seven risk report keys the trade figures feed.
int risk_figures(Args args) {
  // Works from the trades, the timezone and the capital base of the file; its options are not
  // used.
  if (args.size() != 1) return dev_fail("usage: engine risk-figures FILE");
  EngineInput in;
  if (auto e = load_input(args[0], in)) return dev_fail(*e);
  // load_input took the name as plain text, so an unknown zone is caught here, before any figure
  // is computed.
  auto zone = core::TimeZone::from_name(in.timezone);
  if (!zone) return dev_fail("invalid timezone '" + in.timezone + "'");
  // Computed and checked ahead of the others because the duration figures are derived from the
  // episodes.
  const auto episodes = engine::drawdown_episodes(in.trades, in.capital_base);
  if (!episodes) return dev_fail(std::string(engine::DecimalOverflowError::kText));
  const auto durations = engine::drawdown_duration_stats(*episodes);
  const auto tail = engine::tail_risk_metrics(in.trades, *zone, in.capital_base);
  // The flag selects the grouping: the result with false is printed under concentrationSymbol, the
  // one with true under concentrationAccount.
  const auto by_symbol = engine::concentration_stats(in.trades, false);
  const auto by_account = engine::concentration_stats(in.trades, true);
  const auto r_dist = engine::r_distribution(in.trades);
  // The remaining results are checked together, since a failure in any of them prints the same
  // overflow text. Nothing has been printed yet, so there is no partial output.
  if (!durations || !tail || !by_symbol || !by_account || !r_dist) {
    return dev_fail(std::string(engine::DecimalOverflowError::kText));
  }
  // The object is put together by hand from parts that are already JSON text. The first piece
  // opens the brace and the last closes it, so a new key belongs between them, with its leading
  // comma.
  std::string out = "{\"episodes\":" + results::to_json(*episodes);
  out += ",\"durationStats\":" + results::to_json(*durations);
  out += ",\"streaks\":" + results::to_json(engine::loss_streak_stats(in.trades));
  out += ",\"tail\":" + results::to_json(*tail);
  out += ",\"concentrationSymbol\":" + results::to_json(*by_symbol);
  out += ",\"concentrationAccount\":" + results::to_json(*by_account);
  out += ",\"rDistribution\":" + results::to_json(*r_dist) + "}";
  return dev_ok(out);
}

// Null stands both for a missing key and for a value that is not a string, so callers cannot tell
// the two apart. The pointer leads into `o` and is valid only while that value lives.
const std::string* string_member(const json::Value& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v ? v->as_string() : nullptr;
}

// Only id and kind are required. The other keys leave the defaults of `pa` in place when they are
// absent. An error can leave `pa` partly filled, so the caller must not evaluate it.
std::optional<std::string> read_portfolio_account(const json::Value& v, engine::PortfolioAccount& pa) {
  if (!v.is_object()) return "an account is not an object";
  const std::string* id = string_member(v, "id");
  auto uuid = id ? core::Uuid::parse(*id) : std::nullopt;
  if (!uuid) return "bad account id";
  pa.account.id = *uuid;
  if (const std::string* n = string_member(v, "name")) pa.account.name = *n;
  const std::string* kind = string_member(v, "kind");
  auto k = kind ? core::find_code<core::AccountKind>(*kind) : std::nullopt;
  if (!k) return "bad account kind";
  pa.account.kind = *k;
  if (const std::string* c = string_member(v, "baseCurrency")) pa.account.base_currency = *c;
  // The two amounts follow the same rules, with null taken as absent, but land in different
  // places: nominalCapital in the inner account, value in the PortfolioAccount around it.
  for (std::string_view key : {"nominalCapital", "value"}) {
    const json::Value* x = v.find(key);
    if (!x || x->is_null()) continue;
    auto d = decimal_of(*x);
    if (!d) return "bad " + std::string(key);
    (key == "value" ? pa.value : pa.account.nominal_capital) = *d;
  }
  if (const std::string* c = string_member(v, "valueCurrency")) pa.value_currency = *c;
  return std::nullopt;
}

// Every field is read first and judged in one test, so a malformed amount gives the same message
// as a missing one. The row is filled only after that test and stays untouched on failure.
std::optional<std::string> read_ledger_row(const json::Value& v, db::StoredLedgerEntry& e) {
  if (!v.is_object()) return "a ledger row is not an object";
  const std::string* id = string_member(v, "accountId");
  auto uuid = id ? core::Uuid::parse(*id) : std::nullopt;
  const std::string* kind = string_member(v, "kind");
  auto k = kind ? core::find_code<core::LedgerKind>(*kind) : std::nullopt;
  const json::Value* amount = v.find("amount");
  auto a = amount ? decimal_of(*amount) : std::nullopt;
  const json::Value* time = v.find("time");
  auto t = time ? i64_of(*time) : std::nullopt;
  const std::string* asset = string_member(v, "asset");
  if (!uuid || !k || !a || !t || !asset) return "a ledger row needs accountId, kind, asset, amount and time";
  e.account_id = *uuid;
  e.kind = *k;
  e.amount = *a;
  e.time = *t;
  e.asset = *asset;
  return std::nullopt;
}

// All four keys are needed, and a rate that is not a decimal counts as missing. The date is passed
// on as text without a check here. The file has no key for the last field, so each row gets the
// same fixed label.
std::optional<std::string> read_fx_row(const json::Value& v, db::FxRate& r) {
  const std::string* date = string_member(v, "date");
  const std::string* base = string_member(v, "base");
  const std::string* quote = string_member(v, "quote");
  const json::Value* rate = v.find("rate");
  auto d = rate ? decimal_of(*rate) : std::nullopt;
  if (!date || !base || !quote || !d) return "an fx rate needs date, base, quote and rate";
  r = db::FxRate{*date, *base, *quote, *d, "ecb"};
  return std::nullopt;
}

// engine portfolio FILE: {"currency","asOf","timezone","capital","accounts":[{"id","name","kind",
// "baseCurrency","nominalCapital","value","valueCurrency"}],"trades":[...],"ledger":[{"accountId",
// "kind","asset","amount","time"}],"fxRates":[{"date","base","quote","rate"}]}
int portfolio(Args args) {
  // The file is read twice: load_input takes the trades and the timezone, and the second parse
  // takes the keys that EngineInput has no place for. FILE must therefore be something that can be
  // opened and read again from the start, not a pipe.
  if (args.size() != 1) return dev_fail("usage: engine portfolio FILE");
  EngineInput in;
  if (auto e = load_input(args[0], in)) return dev_fail(*e);
  std::ifstream f{std::string(args[0]), std::ios::binary};
  std::ostringstream text;
  text << f.rdbuf();
  auto doc = json::parse(text.str());
  if (!doc) return dev_fail("the file is not JSON");
  auto zone = core::TimeZone::from_name(in.timezone);
  if (!zone) return dev_fail("invalid timezone '" + in.timezone + "'");
  engine::PortfolioInput input;
  if (const std::string* c = string_member(*doc, "currency")) input.currency = *c;
  // An absent asOf leaves the default of the input, but one that is present has to be an integer,
  // so null is an error here, unlike for capital below.
  if (const json::Value* a = doc->find("asOf")) {
    auto ms = i64_of(*a);
    if (!ms) return dev_fail("bad asOf");
    input.as_of_ms = *ms;
  }
  // This key is separate from the capitalBase that load_input reads, which plays no part in this
  // command.
  if (const json::Value* c = doc->find("capital"); c && !c->is_null()) {
    input.capital = decimal_of(*c);
    if (!input.capital) return dev_fail("bad capital");
  }
  std::vector<db::StoredLedgerEntry> ledger;
  std::vector<db::FxRate> rates;
  // Runs `read` over one list and stops at its first error. A missing key counts as an empty list,
  // while anything else that is not an array, null included, is an error.
  auto each = [&](std::string_view key, auto&& read) -> std::optional<std::string> {
    const json::Value* list = doc->find(key);
    if (!list) return std::nullopt;
    if (!list->is_array()) return std::string(key) + " is not an array";
    for (const json::Value& v : *list->as_array()) {
      if (auto e = read(v)) return e;
    }
    return std::nullopt;
  };
  // The account is stored before its error is looked at. That does no harm, because a set `failed`
  // ends the command before the input is evaluated. The ledger and rate lists work the same way.
  std::optional<std::string> failed = each("accounts", [&](const json::Value& v) {
    engine::PortfolioAccount pa;
    auto e = read_portfolio_account(v, pa);
    input.accounts.push_back(std::move(pa));
    return e;
  });
  // A later list is read only while nothing has failed, so the message printed is the first error
  // in the order accounts, ledger, fxRates.
  if (!failed) failed = each("ledger", [&](const json::Value& v) {
    db::StoredLedgerEntry e;
    auto err = read_ledger_row(v, e);
    ledger.push_back(std::move(e));
    return err;
  });
  if (!failed) failed = each("fxRates", [&](const json::Value& v) {
    db::FxRate r;
    auto err = read_fx_row(v, r);
    rates.push_back(std::move(r));
    return err;
  });
  if (failed) return dev_fail(*failed);
  const engine::FxConverter fx = engine::build_fx_converter(rates);
  input.trades = in.trades;
  input.ledger = ledger;
  // The input holds plain pointers to the converter and the zone. Both are locals of this function
  // and have to outlive the evaluate_portfolio call.
  input.fx = &fx;
  input.zone = &*zone;
  auto r = engine::evaluate_portfolio(input);
  if (!r) return dev_fail(std::string(engine::DecimalOverflowError::kText));
  return dev_ok(results::portfolio_json(*r));
}

// engine exposure FILE: {"positions":[{"position":{"accountId","symbol","direction","qty","markPrice",
// "entryPrice"},"instrument":{"symbol","market","quote","base","contractSize","inverse"}|null}],
// "fxRates":[...],"currency","now"}
int exposure(Args args) {
  // Does not go through load_input, since this command has no trades. It reads the rates, then the
  // positions with their instruments, and joins them into engine inputs at the end.
  if (args.size() != 1) return dev_fail("usage: engine exposure FILE");
  std::ifstream f{std::string(args[0]), std::ios::binary};
  if (!f) return dev_fail(fmt::format("cannot read {}", args[0]));
  std::ostringstream text;
  text << f.rdbuf();
  auto doc = json::parse(text.str());
  if (!doc || !doc->is_object()) return dev_fail("the file is not a JSON object");
  std::vector<db::FxRate> rates;
  // Rates are optional: a missing key, or a value that is not an array, means no rates. A row
  // inside the array still has to be complete, or the command fails.
  if (const json::Value* list = doc->find("fxRates"); list && list->is_array()) {
    for (const json::Value& v : *list->as_array()) {
      db::FxRate r;
      if (auto e = read_fx_row(v, r)) return dev_fail(*e);
      rates.push_back(std::move(r));
    }
  }
  const json::Value* list = doc->find("positions");
  if (!list || !list->is_array()) return dev_fail("positions is not an array");
  // This vector and the next are filled in step: each entry that gets through adds one element to
  // both, so position k belongs to instrument k. A new branch in the loop must keep that pairing.
  std::vector<db::StoredOpenPosition> positions;
  std::vector<std::optional<core::Instrument>> instruments;
  for (const json::Value& entry : *list->as_array()) {
    const json::Value* p = entry.find("position");
    if (!p || !p->is_object()) return dev_fail("a position entry needs a position object");
    db::StoredOpenPosition sp;
    const std::string* account = string_member(*p, "accountId");
    // The account id and the symbol are optional and keep their defaults when they do not read;
    // direction and quantity are required.
    if (auto id = account ? core::Uuid::parse(*account) : std::nullopt) sp.account_id = *id;
    if (const std::string* sym = string_member(*p, "symbol")) sp.position.instrument.symbol = *sym;
    const std::string* dir = string_member(*p, "direction");
    auto d = dir ? core::find_code<core::Direction>(*dir) : std::nullopt;
    const json::Value* qty = p->find("qty");
    auto q = qty ? decimal_of(*qty) : std::nullopt;
    if (!d || !q) return dev_fail("a position needs direction and qty");
    sp.position.direction = *d;
    sp.position.qty = *q;
    for (std::string_view key : {"markPrice", "entryPrice"}) {
      const json::Value* x = p->find(key);
      if (!x || x->is_null()) continue;
      auto price = decimal_of(*x);
      if (!price) return dev_fail("bad " + std::string(key));
      (key == "markPrice" ? sp.position.mark_price : sp.position.entry_price) = *price;
    }
    positions.push_back(std::move(sp));
    const json::Value* i = entry.find("instrument");
    // A missing instrument and a null one are treated alike. The empty element keeps the two
    // vectors aligned and becomes a null pointer in the engine input.
    if (!i || i->is_null()) {
      instruments.emplace_back();
      continue;
    }
    const std::string* sym = string_member(*i, "symbol");
    const std::string* market = string_member(*i, "market");
    // Without a market the instrument counts as Other. With one, find_code replaces that default,
    // and an unknown code leaves `m` empty, which the next check refuses.
    std::optional<core::MarketType> m = core::MarketType::Other;
    if (market) m = core::find_code<core::MarketType>(*market);
    if (!sym || !m) return dev_fail("an instrument needs symbol and a known market");
    // The file's values are laid over what make() sets, so quote, base, contract size and inverse
    // keep the made value when the entry does not give them.
    auto ins = core::Instrument::make(*sym, *m, core::AssetClass::Other);
    if (const std::string* quote = string_member(*i, "quote")) ins.quote = *quote;
    if (const std::string* base = string_member(*i, "base")) ins.base = *base;
    if (const json::Value* c = i->find("contractSize"); c && !c->is_null()) {
      auto size = decimal_of(*c);
      if (!size) return dev_fail("bad contractSize");
      ins.contract_size = *size;
    }
    // Only a JSON boolean has an effect; another kind of value leaves the flag as make() set it.
    if (const json::Value* inv = i->find("inverse"); inv && inv->as_bool()) ins.inverse = *inv->as_bool();
    instruments.emplace_back(std::move(ins));
  }
  // The inputs hold pointers into both vectors, so they are built only after the last push. Adding
  // an element later could move the storage and leave the pointers dangling.
  std::vector<engine::PositionValuationInput> inputs;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    inputs.push_back({&positions[k], instruments[k] ? &*instruments[k] : nullptr});
  }
  std::string currency = "USD";
  if (const std::string* c = string_member(*doc, "currency")) currency = *c;
  std::int64_t now = 0;
  // A `now` that is missing or is not an integer becomes 0; the clock is not consulted.
  if (const json::Value* n = doc->find("now")) now = i64_of(*n).value_or(0);
  const engine::FxConverter fx = engine::build_fx_converter(rates);
  auto r = engine::value_open_positions(inputs, fx, currency, now);
  if (!r) return dev_fail(std::string(engine::DecimalOverflowError::kText));
  return dev_ok(results::to_json(*r));
}

// Value of `--name` in args, if given.
std::optional<std::string_view> flag(Args args, std::string_view name) {
  // The last argument is not tried as a name, because no value could follow it; with `--count` at
  // the very end the flag counts as not given. When a name is repeated the first one wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::nullopt;
}

// --seed is looked at first and decides alone: if it is present, --key is not read, even when the
// seed is malformed. Nullopt covers both a missing and a malformed key, and rng_words answers
// either with its usage text.
std::optional<std::array<std::uint32_t, 8>> key_of(Args args) {
  if (auto s = flag(args, "--seed")) {
    auto seed = number_text<std::uint64_t>(*s);
    if (!seed) return std::nullopt;
    return engine::seed_key_words(*seed);
  }
  auto hex = flag(args, "--key");
  if (!hex || hex->size() != 64) return std::nullopt;
  // 32 key bytes; each word little-endian.
  std::array<std::uint32_t, 8> key{};
  // Digits 2i and 2i + 1 make byte i, which goes into word i / 4 at bit 8 * (i % 4). A key that
  // starts with 01020304 therefore gives 0x04030201 as its first word.
  for (std::size_t i = 0; i < 32; ++i) {
    std::uint32_t byte = 0;
    const auto [end, ec] = std::from_chars(hex->data() + 2 * i, hex->data() + 2 * i + 2, byte, 16);
    // from_chars stops at the first character that is no hex digit and still reports success for
    // what came before, so "1g" would pass as 1 without the check on `end`.
    if (ec != std::errc() || end != hex->data() + 2 * i + 2) return std::nullopt;
    key[i / 4] |= byte << (8 * (i % 4));
  }
  return key;
}

// The number of rounds is part of the stream's type, so it must be known when compiling; rng_words
// picks one of the three instances at run time. The words are consecutive outputs of one new
// stream, and a count of 0 gives an empty line.
template <int Rounds>
std::string words_line(const std::array<std::uint32_t, 8>& key, std::uint64_t count) {
  engine::ChaChaStream<Rounds> s(key);
  std::string line;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0) line.push_back(' ');
    // Padded to eight digits, so 0x1a prints as 0000001a and all words have the same width.
    line += fmt::format("{:08x}", s.next_u32());
  }
  return line;
}

int rng_words(Args args) {
  const auto rounds = flag(args, "--rounds");
  const auto count = flag(args, "--count");
  const auto key = key_of(args);
  const auto n = count ? number_text<std::uint64_t>(*count) : std::nullopt;
  // Covers whatever is missing or does not parse; a round count that is given but not supported
  // gets its own message at the end.
  if (!rounds || !key || !n) return dev_fail("usage: rng words --rounds 8|12|20 (--seed U64 | --key HEX64) --count N");
  // Compared as text, so only these exact spellings match and "08" is refused.
  if (*rounds == "8") return dev_ok(words_line<8>(*key, *n));
  if (*rounds == "12") return dev_ok(words_line<12>(*key, *n));
  if (*rounds == "20") return dev_ok(words_line<20>(*key, *n));
  return dev_fail("rounds: 8, 12 or 20");
}

int rng_index(Args args) {
  // The first lookup tests for the flag and the second reads its value, so an absent flag and a
  // malformed number both end up as nullopt.
  const auto seed = flag(args, "--seed") ? number_text<std::uint64_t>(*flag(args, "--seed")) : std::nullopt;
  const auto n = flag(args, "--n") ? number_text<std::uint64_t>(*flag(args, "--n")) : std::nullopt;
  const auto count = flag(args, "--count") ? number_text<std::uint64_t>(*flag(args, "--count")) : std::nullopt;
  // N has to be at least 1, because no index lies below 0. A count of 0 is accepted and prints an
  // empty line.
  if (!seed || !n || *n == 0 || !count) return dev_fail("usage: rng index --seed U64 --n N --count K");
  // One generator serves all K draws, so each draw continues where the one before stopped, and the
  // order of the printed indices matters when comparing with a model.
  engine::ChaCha8 rng = engine::seeded_chacha8(*seed);
  std::string line;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (i > 0) line.push_back(' ');
    line += fmt::format("{}", rng.index_below(*n));
  }
  return dev_ok(line);
}

// run monte_carlo ARGS|-: the command's body over the data folder's view.
int run_monte_carlo_cmd(Args argv) {
  // View and options are both read before the context is opened, so bad arguments fail without
  // opening the data folder. This command takes no time and looks at nothing after ARGS.
  constexpr std::string_view command = "monte_carlo";
  if (argv.empty()) return dev_fail("usage: run monte_carlo ARGS|-");
  std::string text;
  if (argv[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    text = std::string(argv[0]);
  }
  auto doc = json::parse(text);
  if (!doc) return dev_fail("ARGS: " + doc.error().display());
  const args::Payload payload = *doc;
  auto view = args::view_context_arg(command, payload);
  if (!view) return dev_fail(view.error().to_json());
  auto options = args::monte_carlo_options_arg(command, payload);
  if (!options) return dev_fail(options.error().to_json());
  // The emitter is given stderr, which keeps it apart from the JSON result on standard output.
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) return dev_fail(ctx.error().to_json());
  // Two stars are needed because `ctx` is a result that holds a pointer: the first takes the
  // pointer out of the result, the second gives the context itself.
  auto r = app::run_monte_carlo_for_view(**ctx, *view, *options);
  if (!r) return dev_fail(r.error().to_json());
  std::string out;
  engine::write_monte_carlo_json(out, *r);
  return dev_ok(out);
}

// ARGS|- as the payload of a command.
std::expected<args::Payload, std::string> payload_of(std::string_view arg) {
  // Any argument other than "-" is the JSON text itself, not a file name. "-" reads standard input
  // to its end. The error already carries the ARGS prefix, so callers print it unchanged.
  std::string text;
  if (arg == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    text = std::string(arg);
  }
  auto doc = json::parse(text);
  if (!doc) return std::unexpected("ARGS: " + doc.error().display());
  return args::Payload(*doc);
}

// Without --now the clock is used, so nullopt has just one meaning: --now was given with a value
// that is not an integer. Callers must report it, not treat it as absent. The search starts after
// ARGS and goes by pairs, and the first --now decides.
std::optional<std::int64_t> now_flag(Args argv) {
  for (std::size_t i = 1; i + 1 < argv.size(); i += 2) {
    if (argv[i] == "--now") return number_text<std::int64_t>(argv[i + 1]);
  }
  return core::now_ms();
}

// run portfolio ARGS|- [--now MS]: the command's body over the data folder's view.
int run_portfolio_cmd(Args argv) {
  constexpr std::string_view command = "portfolio";
  if (argv.empty()) return dev_fail("usage: run portfolio ARGS|- [--now MS]");
  // Checked before the payload is taken, so a bad time fails without waiting for standard input.
  const auto now = now_flag(argv);
  if (!now) return dev_fail("--now: milliseconds");
  auto payload = payload_of(argv[0]);
  if (!payload) return dev_fail(payload.error());
  auto view = args::view_context_arg(command, *payload);
  if (!view) return dev_fail(view.error().to_json());
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) return dev_fail(ctx.error().to_json());
  auto r = app::build_portfolio_report(**ctx, *view, *now);
  if (!r) return dev_fail(r.error().to_json());
  return dev_ok(results::portfolio_json(*r));
}

// run stats_report ARGS|-: the command's body; without options (or null) the
// command's defaults.
int run_stats_report_cmd(Args argv) {
  constexpr std::string_view command = "stats_report";
  if (argv.empty()) return dev_fail("usage: run stats_report ARGS|-");
  auto payload = payload_of(argv[0]);
  if (!payload) return dev_fail(payload.error());
  auto view = args::view_context_arg(command, *payload);
  if (!view) return dev_fail(view.error().to_json());
  // The result has two layers: the outer one fails when options are present but do not read, and
  // the inner one is empty when they are absent or null.
  auto options = args::read_optional_command_arg(command, "options", *payload, args::read_stats_options);
  if (!options) return dev_fail(options.error().to_json());
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) return dev_fail(ctx.error().to_json());
  // By now the outer layer is known to hold a value, so value_or only decides between the given
  // options and the defaults.
  auto r = app::build_stats_report(**ctx, *view, options->value_or(app::kDefaultStatsOptions));
  if (!r) return dev_fail(r.error().to_json());
  return dev_ok(results::stats_report_json(*r));
}

// run risk_report ARGS|- [--now MS]: the command's body over the data folder's view.
int run_risk_report_cmd(Args argv) {
  constexpr std::string_view command = "risk_report";
  if (argv.empty()) return dev_fail("usage: run risk_report ARGS|- [--now MS]");
  // The clock gives the starting value, and each --now in the loop overwrites it, so with several
  // the last one counts.
  std::int64_t now = core::now_ms();
  for (std::size_t i = 1; i + 1 < argv.size(); i += 2) {
    if (argv[i] == "--now") {
      auto n = number_text<std::int64_t>(argv[i + 1]);
      if (!n) return dev_fail("--now: milliseconds");
      now = *n;
    }
  }
  std::string text;
  if (argv[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    text = std::string(argv[0]);
  }
  auto doc = json::parse(text);
  if (!doc) return dev_fail("ARGS: " + doc.error().display());
  const args::Payload payload = *doc;
  auto view = args::view_context_arg(command, payload);
  if (!view) return dev_fail(view.error().to_json());
  // The capital may be left out. It is handed to the report still as an optional, so the report
  // can tell an absent capital from a given one.
  auto capital = args::read_optional_command_arg(command, "capital", payload, args::read_decimal);
  if (!capital) return dev_fail(capital.error().to_json());
  auto ruin = args::ruin_options_arg(command, payload);
  if (!ruin) return dev_fail(ruin.error().to_json());
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) return dev_fail(ctx.error().to_json());
  // Capital and ruin options are unwrapped here only from their read results, which were checked
  // above.
  auto r = app::build_risk_report(**ctx, *view, *capital, *ruin, now);
  if (!r) return dev_fail(r.error().to_json());
  return dev_ok(results::to_json(*r));
}

}  // namespace

// The group "run" is shared with other command files, and the names portfolio here and below do
// not clash because the group differs. The run form works on the data folder, the engine form on a
// file.
KAVRO_DEV_COMMAND("run", "portfolio", "run portfolio ARGS|- [--now MS]", run_portfolio_cmd);
KAVRO_DEV_COMMAND("run", "stats_report", "run stats_report ARGS|-", run_stats_report_cmd);
KAVRO_DEV_COMMAND("run", "risk_report", "run risk_report ARGS|- [--now MS]", run_risk_report_cmd);
KAVRO_DEV_COMMAND("run", "monte_carlo", "run monte_carlo ARGS|-", run_monte_carlo_cmd);

// The handlers get only what follows the two command words, so args[0] is FILE here.
KAVRO_DEV_COMMAND("engine", "monte-carlo", "engine monte-carlo FILE  ({\"trades\":[...],\"options\":{...}})",
                  monte_carlo);
KAVRO_DEV_COMMAND("engine", "risk-of-ruin", "engine risk-of-ruin FILE  ({\"trades\":[...],\"options\":{...}})",
                  risk_of_ruin);
KAVRO_DEV_COMMAND("engine", "risk-figures",
                  "engine risk-figures FILE  ({\"trades\":[...],\"timezone\":ZONE,\"capitalBase\":DEC})", risk_figures);
KAVRO_DEV_COMMAND("engine", "exposure",
                  "engine exposure FILE  ({\"positions\":[{\"position\",\"instrument\"}],\"fxRates\","
                  "\"currency\",\"now\"})",
                  exposure);
KAVRO_DEV_COMMAND("engine", "portfolio",
                  "engine portfolio FILE  ({\"currency\",\"asOf\",\"timezone\",\"capital\",\"accounts\","
                  "\"trades\",\"ledger\",\"fxRates\"})",
                  portfolio);
// The rng commands need neither a file nor the data folder: the seed or key and the counts
// determine the whole output.
KAVRO_DEV_COMMAND("rng", "words", "rng words --rounds 8|12|20 (--seed U64 | --key HEX64) --count N", rng_words);
KAVRO_DEV_COMMAND("rng", "index", "rng index --seed U64 --n N --count K", rng_index);

}  // namespace kavro::dev
