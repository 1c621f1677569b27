// The tables that list records one per row: trades, fees, periods and the
// statistics rows of accounts and breakdowns.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kavro/reports/report_tables.hpp"
#include "kavro/reports/vocabulary.hpp"

namespace kavro::reports {
namespace {

using B = Bilingual;
using C = ReportCell;

// The separator goes only between parts: {"a", "b"} with ", " gives "a, b", a single part stands
// alone and no parts give an empty string. trade_list_table tests for the empty list itself, to
// get an empty cell instead of a blank text.
std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// An average over several fills carries every digit of its quotient (28
// and more); a price as the venue wrote it has few. An instrument's average
// is written with the decimals of its written prices and two more (an
// average of 1.101 and 1.102 reads 1.10167, not 1.102).
constexpr std::uint32_t kWrittenPriceScale = 10;
constexpr std::uint32_t kAverageExtraDigits = 2;
constexpr std::uint32_t kAveragePriceScale = 8;  // an instrument without a written price

// Gives each symbol the number of decimals its average prices are written with: the longest scale
// among its entry and exit prices, plus two, and never above ten. Trailing zeros don't count,
// because every price is normalised first. Prices 1.101 and 1.1025 have scales 3 and 4, so the
// symbol gets 6. The keys are views of the rows' symbols, so the map must not outlive the trades.
std::unordered_map<std::string_view, std::uint32_t> price_scales(std::span<const ReportTradeRow> trades) {
  std::unordered_map<std::string_view, std::uint32_t> most;
  auto see = [&](std::string_view symbol, const core::Decimal& d) {
    const auto s = d.normalize().scale();
    // A longer scale marks a computed quotient, which says nothing about how the venue writes its
    // prices. If it counted, one average of 28 digits would push the whole symbol to the cap. A
    // symbol with no other kind of price gets no entry at all.
    if (s > kWrittenPriceScale) return;
    // try_emplace leaves an existing entry alone and reports it through `fresh`, so a symbol seen
    // before still has to be raised to the larger scale.
    auto [it, fresh] = most.try_emplace(symbol, s);
    if (!fresh) it->second = std::max(it->second, s);
  };
  for (const auto& r : trades) {
    see(r.symbol, r.avg_entry);
    if (r.avg_exit) see(r.symbol, *r.avg_exit);
  }
  // The extra digits are added after all trades are seen, so once per symbol and not once per
  // price. A scale of 3 becomes 5, while 9 would become 11 and is held at 10.
  for (auto& [symbol, scale] : most) scale = std::min(scale + kAverageExtraDigits, kWrittenPriceScale);
  return most;
}

core::Decimal shown_price(const core::Decimal& d, std::uint32_t scale) {
  const auto n = d.normalize();
  return n.scale() <= scale ? n : n.round_dp(scale).normalize();
}

// A trade without an exit price keeps none here, so it isn't mistaken for an exit at zero.
std::optional<core::Decimal> shown_price(const std::optional<core::Decimal>& d, std::uint32_t scale) {
  if (!d) return std::nullopt;
  return shown_price(*d, scale);
}

}  // namespace

// Builds one row per trade, in the order given, and sets no total row. Cells belong to columns by
// position only: the thirty columns and the thirty cells pushed per trade must keep the same
// order, so a column added, moved or dropped needs the same change in the loop.
ReportTable trade_list_table(const ReportData& report, std::span<const ReportTradeRow> trades) {
  const auto lang = report.meta.lang;
  const auto& tz = report.meta.timezone;
  const auto& cur = report.meta.currency;
  auto h = [&](B b) { return b.str(lang); };
  ReportTable t;
  t.sheet_name = h({"Operazioni", "Trades"});
  t.title = t.sheet_name;
  t.layout = TableLayout::Grid;
  // with_currency just puts its second argument in brackets, so it also serves for the time zone
  // of the open and close columns, as in "Open time (UTC)". The net appears twice: first in the
  // trade's own P&L currency, then in the report currency named in the header.
  t.columns = {
      {"ID", 9},
      {h({"Conto", "Account"}), 26},
      {h({"Simbolo", "Symbol"}), 12},
      {h({"Mercato", "Market"}), 11},
      {h({"Direzione", "Direction"}), 9},
      {h({"Stato", "Status"}), 9},
      {with_currency(B{"Apertura", "Open time"}.in(lang), tz), 19},
      {with_currency(B{"Chiusura", "Close time"}.in(lang), tz), 19},
      {h({"Durata", "Duration"}), 12},
      {h({"Quantità", "Quantity"}), 12},
      {h({"Prezzo medio ingresso", "Avg entry price"}), 14},
      {h({"Prezzo medio uscita", "Avg exit price"}), 14},
      {h({"Valuta P&L", "P&L currency"}), 9},
      {h({"P&L lordo", "Gross P&L"}), 14},
      {h({"Commissioni", "Commissions"}), 13},
      {"Funding", 12},
      {"Swap", 12},
      {h({"Altri costi", "Other fees"}), 12},
      {h({"P&L netto", "Net P&L"}), 14},
      {with_currency(B{"P&L netto", "Net P&L"}.in(lang), cur), 15},
      // What an open trade has realised so far (partial exits, fees paid)
      // stays out of the net columns, whose sum is the report's net.
      {h({"Realizzato, aperta (fuori dal netto)", "Realised, open (not in net)"}), 16},
      {with_currency(B{"Realizzato, aperta (fuori dal netto)", "Realised, open (not in net)"}.in(lang), cur), 17},
      {h({"Cambio usato", "FX rate used"}), 12},
      {"R", 8},
      {h({"Rendimento %", "Return %"}), 11},
      {h({"Esito", "Outcome"}), 10},
      {h({"Strategia", "Strategy"}), 16},
      {"Tag", 18},
      {h({"Qualità", "Quality"}), 12},
      {h({"Note sulla qualità", "Quality notes"}), 50},
  };
  // Worked out before the loop because a row's decimals depend on every trade of its symbol. They
  // also depend on the list passed in: the same trade can show more or fewer decimals in another
  // selection of trades.
  const auto scales = price_scales(trades);
  t.rows.reserve(trades.size());
  for (const auto& r : trades) {
    // Every status other than Closed is handled as open, both for the label and for the choice of
    // net columns.
    const bool open = r.status != core::TradeStatus::Closed;
    // A symbol is missing from the map when all its prices have more than ten decimals. It then
    // falls back to eight, so an average of one third reads 0.33333333.
    const auto scale = scales.find(r.symbol);
    const auto prices = scale != scales.end() ? scale->second : kAveragePriceScale;
    ReportRow row;
    row.reserve(30);
    row.push_back(C::integer(r.id));
    row.push_back(C::text(r.account));
    row.push_back(C::text(r.symbol));
    row.push_back(C::text(market_label(r.market).str(lang)));
    row.push_back(C::text(direction_label(r.direction).str(lang)));
    row.push_back(C::text(std::string(trade_status_label(r.status == core::TradeStatus::Closed, lang))));
    row.push_back(C::date_time(r.open_time));
    row.push_back(C::date_time(r.close_time));
    row.push_back(C::duration(r.duration_ms));
    row.push_back(C::number(r.qty));
    row.push_back(C::number(shown_price(r.avg_entry, prices)));
    row.push_back(C::number(shown_price(r.avg_exit, prices)));
    row.push_back(C::text(r.pnl_currency));
    row.push_back(C::number(r.gross));
    row.push_back(C::number(r.commission));
    row.push_back(C::number(r.funding));
    row.push_back(C::number(r.swap));
    row.push_back(C::number(r.other_fees));
    // The converted net is an amount in the report currency its header
    // names (Money); the rate is a ratio (Number), so a workbook never shows
    // a 0.0062 rate as 0.01.
    if (open) {
      // Both branches push exactly four cells, two of them empty. An open trade fills the last
      // two, so its partial result can't enter a sum over the net columns. With a different count
      // in one branch, every later cell of the row would slide under the wrong header.
      row.push_back(C::empty());
      row.push_back(C::empty());
      row.push_back(C::number(r.net));
      row.push_back(C::money(r.net_view));
    } else {
      // The mirror image for a closed trade: a net of 120 fills the first pair, in both
      // currencies, and the realised pair stays empty.
      row.push_back(C::number(r.net));
      row.push_back(C::money(r.net_view));
      row.push_back(C::empty());
      row.push_back(C::empty());
    }
    // The rate is passed on as it is, unlike the two quotients after it, which go through shown()
    // and lose digits beyond kShownPlaces.
    row.push_back(C::number(r.fx_rate));
    row.push_back(C::number(shown(r.r_multiple)));
    row.push_back(C::percent(shown(r.return_pct)));
    row.push_back(C::text(std::string(outcome_label(r.outcome, lang))));
    row.push_back(C::text_or_empty(r.strategy));
    // No tags gives a cell of kind Empty, not a Text cell holding an empty string. The JSON writer
    // keeps the two apart, as null and "". The quality notes follow the same rule.
    row.push_back(r.tags.empty() ? C::empty() : C::text(join(r.tags, ", ")));
    row.push_back(C::text(quality_label(r.quality).str(lang)));
    row.push_back(r.notes.empty() ? C::empty() : C::text(join(r.notes, " \u00B7 ")));
    t.rows.push_back(std::move(row));
  }
  t.notes.push_back(B{"Importi lordi, costi e netto nella valuta P&L dell'operazione (costi positivi = pagati); P&L "
                      "netto convertito al cambio del giorno di chiusura. Cella vuota = dato non disponibile.",
                      "Gross, fees and net in the trade's P&L currency (positive fees = paid); net P&L converted at "
                      "the close-date rate. Empty cell = not available."}
                        .str(lang));
  t.notes.push_back(B{"Operazioni aperte: il netto realizzato finora (uscite parziali e costi) è nelle colonne "
                      "\"Realizzato, aperta\" e non entra nel P&L netto del report; le colonne \"P&L netto\" "
                      "contano solo le operazioni chiuse.",
                      "Open trades: the net realised so far (partial exits and fees) is in the \"Realised, open\" "
                      "columns and never enters the report's net P&L; the \"Net P&L\" columns count closed "
                      "trades only."}
                        .str(lang));
  return t;
}

// Produces the ten cells in the order of fee_table's columns. Group rows and the totals row both
// come from here, which keeps them aligned; a new fee column needs a change here and in that
// column list.
ReportRow fee_row_cells(const FeeRow& r) {
  return {C::text(r.label),     C::integer(static_cast<std::int64_t>(r.trades)),
          C::money(r.commission), C::money(r.funding),
          C::money(r.swap),     C::money(r.other),
          C::money(r.total),    C::money(r.gross),
          C::money(r.net),      C::percent(shown(r.pct_of_gross))};
}

// The totals come from the caller and aren't added up from `rows`. The last column couldn't be
// summed anyway: fees of 10 on a gross of 100 and 60 on 200 are 10% and 30%, while together they
// are 70 on 300, about 23.3%.
ReportTable fee_table(const TableContext& ctx, const FeeRow& totals, std::string name, std::string first_header,
                      std::span<const FeeRow> rows) {
  const auto lang = ctx.lang;
  auto m = [&](B b) { return with_currency(b.in(lang), ctx.currency); };
  ReportTable t;
  t.sheet_name = name;
  // The name is copied to the sheet name first and moved only here. In the other order the sheet
  // name would be copied from a string already moved from.
  t.title = std::move(name);
  t.layout = TableLayout::Grid;
  t.columns = {
      {std::move(first_header), 28},
      {B{"Operazioni", "Trades"}.str(lang), 11},
      {m({"Commissioni", "Commissions"}), 15},
      {m({"Funding", "Funding"}), 14},
      {m({"Swap", "Swap"}), 14},
      {m({"Altri costi", "Other fees"}), 14},
      {m({"Costi totali", "Total fees"}), 15},
      {m({"P&L lordo", "Gross P&L"}), 15},
      {m({"P&L netto", "Net P&L"}), 15},
      {B{"Costi % del lordo", "Fees % of gross"}.str(lang), 14},
  };
  for (const auto& r : rows) t.rows.push_back(fee_row_cells(r));
  auto total = fee_row_cells(totals);
  // Replaces whatever label the totals arrived with, so the last row always carries the common
  // total label.
  total[0] = C::text(kTotalLabel.str(lang));
  t.total = std::move(total);
  return t;
}

// Lists the periods in the order given and, unlike fee_table, adds up its own total row. The
// granularity doesn't regroup anything; it only decides whether the note on ISO weeks is added.
ReportTable period_table(const TableContext& ctx, engine::PeriodKind granularity,
                         std::span<const ReportPeriodRow> rows, std::string name) {
  const auto lang = ctx.lang;
  auto m = [&](B b) { return with_currency(b.in(lang), ctx.currency); };
  ReportTable t;
  // The title reads `name`, so it has to be built before the next statement moves it away. A name
  // of "Monthly" gives "P&L by period", a dash and "monthly".
  t.title = B{"P&L per periodo", "P&L by period"}.str(lang) + " \u2014 " + lower_text(name);
  t.sheet_name = std::move(name);
  t.layout = TableLayout::Grid;
  t.columns = {
      {B{"Periodo", "Period"}.str(lang), 12},
      {B{"Inizio", "Start"}.str(lang), 12},
      {B{"Operazioni", "Trades"}.str(lang), 11},
      {B{"Vincenti", "Wins"}.str(lang), 10},
      {B{"Perdenti", "Losses"}.str(lang), 10},
      {m({"P&L lordo", "Gross P&L"}), 15},
      {m({"Costi", "Fees"}), 14},
      {m({"P&L netto", "Net P&L"}), 15},
      {B{"Qualità", "Quality"}.str(lang), 14},
  };
  std::int64_t trades = 0, wins = 0, losses = 0;
  core::Decimal gross, fees, net;
  for (const auto& r : rows) {
    t.rows.push_back({C::text(r.key), C::date(r.start), C::integer(static_cast<std::int64_t>(r.trades)),
                      C::integer(static_cast<std::int64_t>(r.wins)), C::integer(static_cast<std::int64_t>(r.losses)),
                      C::money(r.gross), C::money(r.fees), C::money(r.net),
                      C::text(quality_label(r.quality).str(lang))});
    // These are sums of appearances, not of distinct trades: one trade realised on three days and
    // listed in three daily rows adds 3.
    trades += r.trades;
    wins += r.wins;
    losses += r.losses;
    // Period sums stay far inside the decimal's range; an overflow would
    // have stopped the period totals first.
    // A period without figures adds nothing to the sums.
    if (r.gross) gross = gross.checked_add(*r.gross).value_or(gross);
    // Each amount is tested on its own, so a row that has a net but no fees still adds its net.
    if (r.fees) fees = fees.checked_add(*r.fees).value_or(fees);
    if (r.net) net = net.checked_add(*r.net).value_or(net);
  }
  // Nine cells for nine columns. The start date and the quality have no sum, so their places are
  // held by empty cells; leaving them out would shift the totals to the left.
  t.total = ReportRow{C::text(kTotalLabel.str(lang)), C::empty(), C::integer(trades), C::integer(wins),
                      C::integer(losses), C::money(gross), C::money(fees), C::money(net), C::empty()};
  t.notes.push_back(B{"Il totale delle operazioni somma le presenze per periodo: con l'attribuzione per realizzo "
                      "un'operazione chiusa in più giorni compare in ciascuno.",
                      "The trade total sums per-period counts: with realisation day basis a trade closed over "
                      "several days appears in each."}
                        .str(lang));
  if (granularity == engine::PeriodKind::Week) {
    t.notes.push_back(B{"Settimane ISO 8601 (da lunedì).", "ISO 8601 weeks (Monday start)."}.str(lang));
  }
  return t;
}

// The fifteen headers that go with statistics_row. The two share nothing but their order, so they
// must be changed together. The caller names the first column, since the rows may stand for
// accounts or for any other grouping.
std::vector<ReportColumn> statistics_columns(const TableContext& ctx, std::string first_header) {
  const auto lang = ctx.lang;
  auto m = [&](B b) { return with_currency(b.in(lang), ctx.currency); };
  return {
      {std::move(first_header), 28},
      {B{"Operazioni", "Trades"}.str(lang), 11},
      {B{"Vincenti", "Wins"}.str(lang), 10},
      {B{"Perdenti", "Losses"}.str(lang), 10},
      {B{"Pareggi", "Breakevens"}.str(lang), 10},
      {"Win rate %", 11},
      {m({"P&L lordo", "Gross P&L"}), 15},
      {m({"Costi", "Fees"}), 14},
      {m({"P&L netto", "Net P&L"}), 15},
      {"Profit factor", 13},
      {m({"Aspettativa", "Expectancy"}), 15},
      {B{"Durata media", "Avg holding time"}.str(lang), 14},
      {"Long", 8},
      {"Short", 8},
      {B{"Qualità", "Quality"}.str(lang), 14},
  };
}

// Fills the columns of statistics_columns from one group. Expectancy is a Money cell because it is
// an amount in the report currency, while the profit factor is a bare ratio and so a Number. Only
// the win rate, profit factor and expectancy pass through shown(); the summed amounts keep all
// their digits.
ReportRow statistics_row(ReportLang lang, std::string label, const engine::BreakdownGroup& s) {
  // Widening from unsigned 32 to signed 64 bits keeps every count, even one above 2,147,483,647,
  // from turning negative.
  auto count = [](std::uint32_t v) { return C::integer(static_cast<std::int64_t>(v)); };
  return {C::text(std::move(label)), count(s.trades),         count(s.wins),
          count(s.losses),           count(s.breakevens),     C::percent(shown(s.win_rate)),
          C::money(s.gross),         C::money(s.fees),        C::money(s.net),
          C::number(shown(s.profit_factor)), C::money(shown(s.expectancy)), C::duration(s.avg_duration_ms),
          count(s.long_count),       count(s.short_count),    C::text(quality_label(s.quality).str(lang))};
}

}  // namespace kavro::reports
