// kavro-dev intel insights FILE: the insights generator over the trades of
// a JSON file, printed as the insights command answers; no database.
//
//   {"trades":[{"tradeId":1,"key":"k1","accountId":"…","symbol":"BTCUSDT",
//               "direction":"long","status":"closed","openTime":…,
//               "closeTime":…,"net":"12.5","gross":"13","fees":"0.5",
//               "rMultiple":"-1.2","outcome":"win"}, …],
//    "currency":"EUR","timezone":"Europe/Rome",
//    "accountLabels":{"<uuid>":"Binance"},"strategies":{"k1":"breakout"}}
//
// Decimals are texts (or JSON numbers read from their digits).
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "shell/results/intel_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace json = core::json;

std::optional<core::Decimal> decimal_of(const json::Value& v) {
  if (const auto* n = v.as_number()) return core::Decimal::parse(n->lexeme());
  if (const auto* s = v.as_string()) return core::Decimal::parse(*s);
  return std::nullopt;
}

std::optional<std::int64_t> i64_of(const json::Value& v) {
  const auto* n = v.as_number();
  if (n == nullptr) return std::nullopt;
  const std::string_view text = n->lexeme();
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

template <class E>
std::optional<std::string> read_code(const json::Value& x, std::string_view key, E& out) {
  const auto* s = x.as_string();
  const auto v = s != nullptr ? core::find_code<E>(*s) : std::nullopt;
  if (!v) return fmt::format("bad {}", key);
  out = *v;
  return std::nullopt;
}

std::optional<std::string> read_trade(const json::Value& v, engine::AnalysisTrade& t) {
  if (!v.is_object()) return "a trade is not an object";
  for (const json::Member& m : *v.as_object()) {
    const json::Value& x = m.value;
    if (x.is_null()) continue;
    const std::string_view k = m.key;
    if (k == "tradeId" || k == "openTime" || k == "closeTime") {
      const auto n = i64_of(x);
      if (!n) return fmt::format("bad {}", k);
      if (k == "tradeId") t.trade_id = *n;
      if (k == "openTime") t.open_time = *n;
      if (k == "closeTime") t.close_time = *n;
    } else if (k == "net" || k == "gross" || k == "fees" || k == "rMultiple") {
      const auto d = decimal_of(x);
      if (!d) return fmt::format("bad {}", k);
      (k == "net" ? t.net : k == "gross" ? t.gross : k == "fees" ? t.fees : t.r_multiple) = *d;
    } else if (k == "key" || k == "symbol") {
      if (x.as_string() == nullptr) return fmt::format("bad {}", k);
      (k == "key" ? t.key : t.symbol) = *x.as_string();
    } else if (k == "accountId") {
      const auto id = x.as_string() != nullptr ? core::Uuid::parse(*x.as_string()) : std::nullopt;
      if (!id) return "bad accountId";
      t.account_id = *id;
    } else if (k == "direction") {
      if (auto e = read_code(x, k, t.direction)) return e;
    } else if (k == "status") {
      if (auto e = read_code(x, k, t.status)) return e;
    } else if (k == "market") {
      if (auto e = read_code(x, k, t.market)) return e;
    } else if (k == "outcome") {
      core::Outcome o{};
      if (auto e = read_code(x, k, o)) return e;
      t.outcome = o;
    }
  }
  return std::nullopt;
}

int intel_insights(Args args) {
  if (args.size() != 1) return dev_fail("usage: intel insights FILE");
  std::ifstream f{std::string(args[0]), std::ios::binary};
  if (!f) return dev_fail(fmt::format("cannot read {}", args[0]));
  std::ostringstream text;
  text << f.rdbuf();
  auto doc = json::parse(text.str());
  if (!doc || !doc->is_object()) return dev_fail("the file is not a JSON object");

  std::vector<engine::AnalysisTrade> trades;
  intel::InsightsInput in;
  if (const json::Value* list = doc->find("trades")) {
    if (!list->is_array()) return dev_fail("trades is not an array");
    for (const json::Value& v : *list->as_array()) {
      engine::AnalysisTrade t;
      if (auto e = read_trade(v, t)) return dev_fail(*e);
      trades.push_back(std::move(t));
    }
  }
  if (const json::Value* c = doc->find("currency"); c != nullptr && c->as_string() != nullptr) {
    in.currency = *c->as_string();
  }
  std::string zone_name = "UTC";
  if (const json::Value* z = doc->find("timezone"); z != nullptr && z->as_string() != nullptr) {
    zone_name = *z->as_string();
  }
  auto zone = app::parse_timezone(zone_name);
  if (!zone) return dev_fail(zone.error().message());
  in.timezone = *zone;
  if (const json::Value* labels = doc->find("accountLabels"); labels != nullptr && labels->is_object()) {
    for (const json::Member& m : *labels->as_object()) {
      const auto id = core::Uuid::parse(m.key);
      if (!id || m.value.as_string() == nullptr) return dev_fail("bad accountLabels");
      in.account_labels[*id] = *m.value.as_string();
    }
  }
  if (const json::Value* strategies = doc->find("strategies"); strategies != nullptr && strategies->is_object()) {
    for (const json::Member& m : *strategies->as_object()) {
      if (m.value.as_string() == nullptr) return dev_fail("bad strategies");
      in.journal_strategies[m.key] = *m.value.as_string();
    }
  }
  in.trades = trades;
  return dev_ok(results::insights_result_json(intel::generate_insights(in)));
}

}  // namespace

KAVRO_DEV_COMMAND("intel", "insights", "intel insights FILE", intel_insights);

}  // namespace kavro::dev
