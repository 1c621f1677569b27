/*
 * Turns stored open positions into one exposure figure in a reference currency. Each input either
 * becomes a valued position or is listed as missing with an Italian reason, so one bad position
 * never stops the rest. The loop picks size, quote currency, price and exchange rate in that order
 * and adds up long and short; net, gross and the groups follow once all positions are in, since
 * group shares need the final gross. All of it runs inside a guard that turns decimal overflow
 * into an error value.
 */
#include "kavro/engine/risk/exposure.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <map>

#include "kavro/core/enums.hpp"

#include "kavro/engine/convert.hpp"
#include "kavro/engine/reconstruct/levels.hpp"
#include "kavro/engine/risk/risk_arith.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;
using risk_arith::add;
using risk_arith::sub;
using risk_arith::mul;
using risk_arith::div;


// Surrounding white space removed, ASCII letters upper-cased.
std::string code_of(std::string_view s) {
  // Makes currency and asset codes comparable: " usd " becomes "USD", and blank text becomes
  // empty, which callers treat as unknown. Only a to z are changed, so the result does not depend
  // on the locale.
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  std::string out(s.substr(b, e - b + 1));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Keeps the first occurrence and the order of notes, so ten positions priced the same way leave
// one note.
void add_note(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// Sums positions under the key that key_of returns. The map yields the groups sorted by key,
// whatever the input order. Since key_of is a plain function pointer, only lambdas without
// captures fit.
std::vector<ExposureGroup> groups_by(const std::vector<ExposurePosition>& positions, const Decimal& gross,
                                     std::string (*key_of)(const ExposurePosition&)) {
  std::map<std::string, ExposureGroup> by_key;
  for (const ExposurePosition& p : positions) {
    const std::string key = key_of(p);
    ExposureGroup& g = by_key[key];
    g.key = key;
    ++g.positions;
    // Notionals carry no sign, so the direction alone decides the side, and short totals are
    // positive numbers.
    Decimal& side = p.direction == core::Direction::Short ? g.short_total : g.long_total;
    side = add(side, p.notional);
  }
  std::vector<ExposureGroup> out;
  for (auto& [key, g] : by_key) {
    g.net = sub(g.long_total, g.short_total).normalize();
    g.gross = add(g.long_total, g.short_total).normalize();
    g.long_total = g.long_total.normalize();
    g.short_total = g.short_total.normalize();
    // The share is of the whole exposure's gross, passed in by the caller: 170000 of 170300 gives
    // 99.82384028. With a zero gross it stays empty, which avoids dividing by zero.
    if (!gross.is_zero()) g.gross_share_pct = div(mul(g.gross, Decimal::from_i64(100)), gross).round_dp(8).normalize();
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

static Exposure value_open_positions_steps(std::span<const PositionValuationInput> inputs, const FxConverter& fx,
                                           std::string_view currency, std::int64_t now_ms) {
  Exposure x;
  x.currency = code_of(currency);
  const std::int64_t day_ms = 86'400'000;
  // Division truncates toward zero, so a time before 1970 with a remainder needs one day less: -1
  // ms gives 0 − 1 = day -1, while exactly -86400000 stays at -1.
  std::int64_t days = now_ms / day_ms - (now_ms % day_ms < 0 ? 1 : 0);
  core::NaiveDate day = core::civil_from_days(days);
  for (const PositionValuationInput& in : inputs) {
    const db::StoredOpenPosition& sp = *in.position;
    const db::OpenPosition& pos = sp.position;
    const std::string& symbol = pos.instrument.symbol;
    if (in.instrument == nullptr) {
      x.missing.push_back({symbol, "Specifiche dello strumento non disponibili"});
      continue;
    }
    const core::Instrument& ins = *in.instrument;
    // A statement without contract specifications gives a stand-in size of
    // 1: a notional made with it would be off by the real size.
    if (contract_size_stand_in(ins.description)) {
      // The check reads the description and not the number, because 1 can also be a genuine
      // contract size.
      x.missing.push_back({symbol, "Dimensione del contratto non nota"});
      continue;
    }
    // A size of zero or below counts as 1 instead of wiping out or inverting the notional.
    const Decimal c = ins.contract_size.is_positive() ? ins.contract_size : Decimal::from_i64(1);
    const std::string quote = ins.quote ? code_of(*ins.quote) : std::string();
    if (quote.empty()) {
      x.missing.push_back({symbol, "Valuta di quotazione non nota"});
      continue;
    }
    // The magnitude of the quantity; the direction carries the side.
    const Decimal qty = pos.qty.abs();
    Decimal native;
    auto price_quality = core::DataQuality::Complete;
    if (ins.inverse) {
      // An inverse contract has its face value in the quote currency, so no price is needed: 3
      // contracts of 100 USD are 300 USD.
      native = mul(qty, c);
    } else {
      // The entry price steps in only when the mark price is absent. A mark price of zero is not
      // replaced; the position is then reported as missing.
      const std::optional<Decimal>& price = pos.mark_price ? pos.mark_price : pos.entry_price;
      if (!price || !price->is_positive()) {
        x.missing.push_back({symbol, "Prezzo corrente non disponibile"});
        continue;
      }
      native = mul(mul(qty, c), *price);
      if (!pos.mark_price) {
        add_note(x.notes_it,
                 "Alcune posizioni valutate con l'ultimo prezzo disponibile invece del mark price del provider");
        price_quality = core::DataQuality::Estimated;
      }
    }
    // The rate is looked up for the day of now_ms, together with the rates of the position's own
    // account.
    const auto rate = fx_cross_rate(fx, quote, x.currency, day, fx_own_rates(fx, sp.account_id));
    if (!rate) {
      x.missing.push_back({symbol, fmt::format("Tasso di cambio {} non disponibile", rate_pair_text(fetchable_currency(quote, fx.stablecoin_parity), fetchable_currency(x.currency, fx.stablecoin_parity)))});
      continue;
    }
    if (rate->note) add_note(x.notes_it, *rate->note);
    ExposurePosition p;
    p.account_id = sp.account_id;
    p.symbol = symbol;
    const std::string base = ins.base ? code_of(*ins.base) : std::string();
    p.asset = ins.base ? base : symbol;
    p.market = ins.market;
    p.direction = pos.direction;
    p.notional_native = native.normalize();
    p.native_currency = quote;
    p.notional = mul(native, rate->rate).normalize();
    // Taking the maximum works because the quality levels are ordered so that the weaker one is
    // larger; reordering the enum would change every figure's quality.
    p.quality = std::max(price_quality, rate->level);
    x.quality = std::max(x.quality, p.quality);
    Decimal& side = p.direction == core::Direction::Short ? x.short_total : x.long_total;
    side = add(side, p.notional);
    // The position is moved away here, so the totals and the quality must be updated before.
    x.positions.push_back(std::move(p));
  }
  x.net = sub(x.long_total, x.short_total).normalize();
  x.gross = add(x.long_total, x.short_total).normalize();
  x.long_total = x.long_total.normalize();
  x.short_total = x.short_total.normalize();
  x.by_asset = groups_by(x.positions, x.gross, [](const ExposurePosition& p) { return p.asset; });
  x.by_market = groups_by(x.positions, x.gross,
                          [](const ExposurePosition& p) { return std::string(core::as_str(p.market)); });
  x.by_currency = groups_by(x.positions, x.gross, [](const ExposurePosition& p) { return p.native_currency; });
  x.by_account = groups_by(x.positions, x.gross, [](const ExposurePosition& p) { return p.account_id.to_string(); });
  if (!x.missing.empty()) {
    x.notes_it.push_back(x.missing.size() == 1 ? std::string("1 posizione non valutata (vedi elenco)")
                                                : fmt::format("{} posizioni non valutate (vedi elenco)", x.missing.size()));
    // Raises the quality to Partial at least, but leaves Estimated standing, as that ranks higher.
    x.quality = std::max(x.quality, core::DataQuality::Partial);
  }
  return x;
}

std::expected<Exposure, DecimalOverflowError> value_open_positions(std::span<const PositionValuationInput> inputs, const FxConverter& fx, std::string_view currency, std::int64_t now_ms) {
  // An overflow in any step discards the whole figure, so a caller never sees totals that cover
  // only some positions.
  return risk_arith::guarded([&] { return value_open_positions_steps(inputs, fx, currency, now_ms); });
}

}  // namespace kavro::engine
