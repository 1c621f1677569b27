/*
 * Gathers everything a report shows into one ReportData. The request is checked first without the
 * database; then a working copy of the view, with its currency normalised and its account filter
 * narrowed when one account is asked for, drives the dashboard, the dataset and the other loaders.
 * These are reached through ReportBodies, so a caller can supply its own. Figures the dashboard
 * already holds are reused, costlier ones are worked out only for sections that show them, and the
 * passes over the report's texts come last because they need the finished report.
 */
#include "kavro/app/reports/report_data.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "kavro/app/analysis/risk_report.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/prop/prop.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/reports/english_texts.hpp"
#include "kavro/reports/report_notes.hpp"
#include "kavro/reports/report_text.hpp"
#include "kavro/reports/table_model.hpp"
#include "kavro/reports/vocabulary.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::app {
namespace {

using core::ReportKind;
using core::ReportLang;
using core::ReportSection;
using reports::Bilingual;

// Limit for a title given by the user; a default title, with or without an account name, is not
// cut to it.
constexpr std::size_t kTitleMax = 120;

// The view's currency trimmed, checked (2 to 10 ASCII letters or digits) and
// upper-cased.
std::expected<std::string, AppError> report_currency(std::string_view raw) {
  // " usd " gives "USD". A single letter is too short, and a sign such as the euro fails because
  // its UTF-8 bytes are not below 0x80.
  const auto trimmed = core::trim_white_space(raw);
  const bool ok = trimmed.size() >= 2 && trimmed.size() <= 10 &&
                  std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                    // isalnum is undefined for a negative char, hence the cast.
                    const auto u = static_cast<unsigned char>(c);
                    return u < 0x80 && std::isalnum(u) != 0;
                  });
  if (!ok) return std::unexpected(AppError::invalid_input("valuta di riferimento non valida"));
  std::string out(trimmed);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool has(std::span<const ReportSection> sections, ReportSection s) {
  return std::find(sections.begin(), sections.end(), s) != sections.end();
}

// Kinds without a period of their own, such as the trade history, are shown by month. The annual
// report gets years here and its months separately.
engine::PeriodKind granularity_of(ReportKind kind) {
  switch (kind) {
    case ReportKind::DailySummary: return engine::PeriodKind::Day;
    case ReportKind::WeeklySummary: return engine::PeriodKind::Week;
    case ReportKind::AnnualSummary: return engine::PeriodKind::Year;
    default: return engine::PeriodKind::Month;
  }
}

// A missing or blank reference stays absent; any other goes through mask_secret, so the report
// carries the masked text and not the stored one.
std::optional<std::string> masked_reference(const std::optional<std::string>& ref) {
  if (!ref || core::trim_white_space(*ref).empty()) return std::nullopt;
  return security::mask_secret(*ref);
}

// Copies field by field into the report's own types, so the report stays whole after the dashboard
// is gone.
reports::ReportCapital report_capital(const capital::CapitalOverview& c) {
  reports::ReportCapital out;
  out.currency = c.currency;
  out.owned_balance = c.owned_balance;
  out.owned_equity = c.owned_equity;
  out.prop_nominal = c.prop_nominal;
  out.prop_equity = c.prop_equity;
  out.unrealized_pnl = c.unrealized_pnl;
  out.deposits = c.deposits;
  out.withdrawals = c.withdrawals;
  out.payouts = c.payouts;
  out.challenge_fees = c.challenge_fees;
  out.quality = c.quality;
  out.notes = c.notes_it;
  for (const auto& l : c.lines) {
    out.lines.push_back(reports::ReportCapitalLine{.name = l.name,
                                                   .kind = l.kind,
                                                   .currency = l.currency,
                                                   .balance = l.balance,
                                                   .equity = l.equity,
                                                   .balance_view = l.balance_view,
                                                   .equity_view = l.equity_view,
                                                   .nominal_capital = l.nominal_capital,
                                                   .as_of = l.as_of,
                                                   .quality = l.quality,
                                                   .note = l.note});
  }
  return out;
}

// The set takes a copy first and the note is moved afterwards; the other way round would record an
// emptied string. The order of first appearance is kept.
void push_unique(std::vector<std::string>& notes, std::unordered_set<std::string>& seen, std::string note) {
  if (seen.insert(note).second) notes.push_back(std::move(note));
}

// Needs no context and therefore no database. The order decides which error a request with several
// faults gets: currency, then time zone, then the missing account.
std::expected<void, AppError> request_checks(const core::ReportSpec& spec) {
  if (auto currency = report_currency(spec.view.currency); !currency) return std::unexpected(currency.error());
  if (auto zone = parse_timezone(spec.view.timezone); !zone) return std::unexpected(zone.error());
  if (spec.kind == ReportKind::Account && !spec.options.account_id) {
    return std::unexpected(AppError::invalid_input("seleziona il conto del report"));
  }
  return {};
}

// The maximum-loss rule carries the equity floor as its value; beside its
// limit the report shows the loss the limit is measured against: the limit
// less what is left above the floor (past the limit once the floor is broken,
// none while equity stands above where the allowance starts).
void show_loss_against_limit(engine::PropEvaluation& e) {
  // With a limit of 1000 and 300 left above the floor the value becomes 700. At 50 below the floor
  // it is 1000 - (-50) = 1050, and with 1200 left the result of -200 is shown as zero. Without a
  // limit or a distance, or when the subtraction yields nothing, the value stays as it was.
  auto& rule = e.max_loss;
  if (!rule.limit || !e.max_loss_distance) return;
  // Equity above the level the allowance is counted from has used none of it.
  if (auto loss = rule.limit->checked_sub(*e.max_loss_distance)) {
    rule.value = loss->is_negative() ? core::Decimal() : loss->normalize();
  }
}

}  // namespace

// Validates a request without building the report. The accounts are read only when the spec names
// one, so a spec without an account needs no database here.
std::expected<void, AppError> check_report_spec(AppContext& ctx, const core::ReportSpec& spec) {
  if (auto checked = request_checks(spec); !checked) return checked;
  if (spec.options.account_id) {
    auto accounts = read_all_accounts(ctx);
    if (!accounts) return std::unexpected(AppError::from_db(accounts.error()));
    const auto& id = *spec.options.account_id;
    // Looks through all accounts, not through the view's filters. An account that exists but is
    // missing from the filtered data is caught later, by build_report_data, with the same error.
    if (std::none_of(accounts->begin(), accounts->end(), [&](const db::Account& a) { return a.id == id; })) {
      return std::unexpected(AppError::from_coded(code::kNotFound, "conto non trovato o escluso dai filtri"));
    }
  }
  return {};
}

// Binds each loader to the application's real function. The risk and capital base entries both
// pass no base of their own, so the equity curve and the drawdown section start from the same
// amount. The prop entry takes no view, which is why its result is filtered by account later.
ReportBodies default_report_bodies() {
  ReportBodies b;
  b.dashboard = [](AppContext& ctx, const core::ViewContext& view, std::int64_t now) {
    return build_dashboard(ctx, view, now);
  };
  b.dataset = [](AppContext& ctx, const core::ViewContext& view) { return load_view_dataset(ctx, view); };
  b.groups = [](AppContext& ctx) { return read_account_groups(ctx); };
  b.risk = [](AppContext& ctx, const core::ViewContext& view, std::int64_t now) {
    return build_risk_report(ctx, view, std::nullopt, std::nullopt, now);
  };
  b.capital_base = [](AppContext& ctx, const core::ViewContext& view, std::int64_t now) {
    return resolve_capital_base(ctx, view, std::nullopt, now);
  };
  b.breakdowns = [](AppContext& ctx, const core::ViewContext& view, std::span<const engine::Dimension> dims) {
    return compute_breakdowns(ctx, view, dims);
  };
  b.prop = [](AppContext& ctx) { return build_prop_overview(ctx); };
  return b;
}

// Lists trades by open time, oldest first, with the lower id first on a tie. The limit cuts after
// sorting, so it keeps the oldest ones, while total still counts them all: 500 trades with a limit
// of 200 give total 500 and 200 rows.
std::expected<reports::ReportTrades, AppError> order_report_trades(const capital::ViewDataset& dataset,
                                                                   std::optional<std::size_t> limit) {
  // A dataset that keeps no rows orders its converted records, which carry
  // the same open time and id, and reads the listed rows again part by part.
  const bool rows_held = !dataset.trades.empty();
  const auto count = rows_held ? dataset.trades.size() : dataset.converted.size();
  const auto open_of = [&](std::size_t i) {
    return rows_held ? dataset.trades[i].open_time : dataset.converted[i].open_time;
  };
  const auto id_of = [&](std::size_t i) { return rows_held ? dataset.trades[i].id : dataset.converted[i].trade_id; };
  // Positions are sorted instead of the trades, because each position also leads to the converted
  // record and, for a dataset without rows, to the row to read.
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Open times 50, 20, 20 with ids 1, 9, 4 give the positions 2, 1, 0.
    if (open_of(a) != open_of(b)) return open_of(a) < open_of(b);
    return id_of(a) < id_of(b);
  });
  reports::ReportTrades out;
  // Capped instead of wrapped, since the field has 32 bits.
  out.total = static_cast<std::uint32_t>(std::min<std::size_t>(order.size(), UINT32_MAX));
  // A limit above the number of trades is harmless: the smaller of the two wins.
  const auto n = limit ? std::min(*limit, order.size()) : order.size();
  out.rows.reserve(n);
  // The converted record of a trade sits at its own index; a dataset where
  // that does not hold is joined by id instead.
  bool aligned = !rows_held || dataset.converted.size() == dataset.trades.size();
  // Stops at the first pair whose ids differ; equal sizes alone would not prove that the positions
  // match. Without held rows there is nothing to compare, because the order already indexes the
  // converted records.
  for (std::size_t i = 0; rows_held && aligned && i < dataset.trades.size(); ++i) {
    aligned = dataset.converted[i].trade_id == dataset.trades[i].id;
  }
  std::unordered_map<std::int64_t, const engine::AnalysisTrade*> converted;
  if (!aligned) {
    converted.reserve(dataset.converted.size());
    // The pointers lead into the dataset, which is const here and outlives the map. If an id
    // occurs twice, emplace keeps the first record.
    for (const auto& c : dataset.converted) converted.emplace(c.trade_id, &c);
  }
  // Builds one row from the stored trade and adds the view-currency figures of its converted
  // record. place is an index into the dataset, not into the sorted list, and is used only when
  // the two lists are aligned.
  const auto add = [&](const db::Trade& t, std::size_t place) {
    reports::ReportTradeRow r;
    r.id = t.id;
    r.account = t.account_name;
    r.symbol = t.symbol;
    r.market = t.market;
    r.direction = t.direction;
    r.status = t.status;
    r.open_time = t.open_time;
    r.close_time = t.close_time;
    // An open trade has no close time, so its duration stays unset.
    if (t.close_time) r.duration_ms = *t.close_time - t.open_time;
    r.qty = t.entry_qty;
    r.avg_entry = t.avg_entry;
    r.avg_exit = t.avg_exit;
    r.pnl_currency = t.pnl_currency;
    r.gross = t.gross_pnl;
    r.commission = t.commission;
    r.funding = t.funding;
    r.swap = t.swap;
    r.other_fees = t.other_fees;
    r.net = t.net_pnl;
    r.r_multiple = t.r_multiple;
    r.return_pct = t.return_pct;
    r.outcome = t.outcome;
    r.strategy = t.strategy;
    r.tags = t.tags;
    r.quality = t.quality;
    r.notes = t.quality_notes;
    const engine::AnalysisTrade* c = nullptr;
    if (aligned) {
      c = &dataset.converted[place];
    } else if (auto it = converted.find(t.id); it != converted.end()) {
      c = it->second;
    }
    // In the join by id a trade may have no converted record; it is still listed, with net_view
    // and fx_rate left unset.
    if (c != nullptr) {
      r.net_view = c->net;
      r.fx_rate = c->fx_rate;
    }
    out.rows.push_back(std::move(r));
  };
  if (rows_held) {
    for (std::size_t k = 0; k < n; ++k) add(dataset.trades[order[k]], order[k]);
    return out;
  }
  // Part by part, so that a long list never holds every row at once; a
  // trade deleted since the load is left out.
  constexpr std::size_t kPart = 2000;
  // 4500 rows are read as 2000, 2000 and 500. The span only points into order, so that vector must
  // not change during the loop.
  for (std::size_t from = 0; from < n; from += kPart) {
    const std::span<const std::size_t> part(order.data() + from, std::min(n - from, kPart));
    auto rows = capital::trade_rows(dataset, part);
    if (!rows) return std::unexpected(AppError::from_db(rows.error()));
    // k walks the part beside the rows and only moves forward, which relies on the rows coming in
    // the part's order. If the part holds ids 5, 8, 9 and the rows are 5 and 9, the inner loop
    // steps over 8 and pairs 9 with its own position.
    std::size_t k = 0;
    for (const db::Trade& t : *rows) {
      while (k < part.size() && dataset.converted[part[k]].trade_id != t.id) ++k;
      // No position of this part is left to match, so its remaining rows are dropped and the next
      // part begins.
      if (k == part.size()) break;
      add(t, part[k++]);
    }
  }
  return out;
}

std::expected<reports::ReportData, AppError> build_report_data(AppContext& ctx, const core::ReportSpec& spec,
                                                               std::optional<std::size_t> trade_limit) {
  return build_report_data(ctx, spec, trade_limit, default_report_bodies());
}

// From the working view on, steps must use view and not spec.view, which still has the raw
// currency and the unnarrowed filter. Any loader's error ends the build, except that of the
// account groups.
std::expected<reports::ReportData, AppError> build_report_data(AppContext& ctx, const core::ReportSpec& spec,
                                                               std::optional<std::size_t> trade_limit,
                                                               const ReportBodies& bodies) {
  // 1-3: the checks that need no database.
  if (auto checked = request_checks(spec); !checked) return std::unexpected(checked.error());
  // request_checks only tested the currency; this call keeps the normalised text.
  auto currency = report_currency(spec.view.currency);
  if (!currency) return std::unexpected(currency.error());

  // 4-5: the working view and options.
  core::ViewContext view = spec.view;
  view.currency = *currency;
  std::optional<std::string> title;
  if (spec.options.title) {
    // A title that is blank after trimming stays unset, so the default title is used.
    auto cut = reports::first_code_points(core::trim_white_space(*spec.options.title), kTitleMax);
    if (!cut.empty()) title = std::move(cut);
  }
  if (spec.options.account_id) {
    // Replaces the view's own choice of accounts, and the group filter is cleared so that this
    // account alone decides. The dashboard, dataset, risk and breakdown loaders all receive this
    // view.
    view.filter.account_ids = {*spec.options.account_id};
    view.filter.group_ids.clear();
  }

  // 6: the language.
  const ReportLang lang = spec.options.lang ? *spec.options.lang
                                            : (app_settings_snapshot(ctx).language == "en" ? ReportLang::En
                                                                                          : ReportLang::It);
  // 7: the zone of the header's dates.
  auto zone = parse_timezone(view.timezone);
  // The zone was tested before; here its parsed value is kept for the period label, the period
  // rows and the fees.
  if (!zone) return std::unexpected(zone.error());

  // 8: the effective sections.
  const auto sections = reports::effective_sections(spec.options.sections
                                                        ? std::span<const ReportSection>(*spec.options.sections)
                                                        : std::span<const ReportSection>(
                                                              reports::default_report_sections(spec.kind)));

  // 9: the dashboard, the dataset and the groups.
  const auto now = core::now_ms();
  auto dashboard = bodies.dashboard(ctx, view, now);
  if (!dashboard) return std::unexpected(dashboard.error());
  auto dataset_ptr = bodies.dataset(ctx, view);
  if (!dataset_ptr) return std::unexpected(dataset_ptr.error());
  // dataset_ptr has to live until the function returns: this reference and the account pointers
  // below lead into what it owns.
  const auto& dataset = **dataset_ptr;
  std::vector<reports::GroupName> groups;
  // A failed read leaves the list empty and the report goes on, since the names serve only the
  // description of the filters.
  if (auto g = bodies.groups(ctx)) {
    for (auto& group : *g) groups.push_back({group.id, std::move(group.name)});
  }

  reports::ReportData report;
  auto& meta = report.meta;
  meta.kind = spec.kind;
  meta.lang = lang;
  meta.sections = sections;

  // 10-11: the report's accounts.
  std::unordered_map<core::Uuid, const db::Account*> dataset_accounts;
  for (const auto& a : dataset.accounts) dataset_accounts.emplace(a.id, &a);
  // The dashboard's lines set the order and the colour slot, the dataset's accounts supply the
  // details. A line whose account is not in the dataset is skipped.
  for (const auto& line : dashboard->accounts) {
    auto it = dataset_accounts.find(line.account_id);
    if (it == dataset_accounts.end()) continue;
    const auto& a = *it->second;
    meta.accounts.push_back(reports::ReportAccount{.id = a.id,
                                                   .name = a.name,
                                                   .provider = std::string(reports::provider_display_name(a.provider)),
                                                   .kind = a.kind,
                                                   .base_currency = a.base_currency,
                                                   .masked_ref = masked_reference(a.external_ref),
                                                   .archived = a.archived,
                                                   .color = a.color,
                                                   .color_slot = line.color_slot});
  }
  // Must come before the title, which takes the first account's name for this kind and would have
  // none to read.
  if (spec.kind == ReportKind::Account && meta.accounts.empty()) {
    return std::unexpected(AppError::from_coded(code::kNotFound, "conto non trovato o escluso dai filtri"));
  }

  // 12: the title.
  if (title) {
    meta.title = std::move(*title);
  } else {
    meta.title = reports::default_report_title(spec.kind, lang);
    if (spec.kind == ReportKind::Account) meta.title += " \u2014 " + meta.accounts.front().name;
  }

  // 13: the notes, each once.
  {
    std::unordered_set<std::string> seen;
    for (const auto& n : dashboard->metrics.notes_it) push_unique(meta.notes, seen, n);
    // Three open trades in an Italian report give "3 operazioni aperte: …".
    if (dashboard->open_trades > 0) {
      push_unique(meta.notes, seen,
                  std::to_string(dashboard->open_trades) + " " +
                      Bilingual{"operazioni aperte: conteggiate a parte, escluse dalle statistiche del P&L.",
                                "open trades: counted separately, excluded from P&L statistics."}
                          .str(lang));
    }
    // The statistics' own note already counts the trades a missing rate
    // left out (and the header lists each rate): the same exclusion once.
    if (!dashboard->missing_rates.empty() && dashboard->metrics.excluded_trades == 0) {
      push_unique(meta.notes, seen,
                  std::to_string(dashboard->missing_rates.size()) + " " +
                      Bilingual{"cambi giornalieri mancanti: le operazioni interessate sono escluse dai totali.",
                                "missing daily FX rates: affected trades are excluded from totals."}
                          .str(lang));
    }
    // The capital's notes explain figures that appear only in that section.
    if (has(sections, ReportSection::Capital)) {
      for (const auto& n : dashboard->capital.notes_it) push_unique(meta.notes, seen, n);
    }
  }

  // 14: the bounds of the data.
  const auto bound = [&](std::int64_t open, std::optional<std::int64_t> close) {
    // An open trade counts with its open time alone. A trade from 100 to 400 and one opened at 500
    // and still open give bounds of 100 and 500; without trades both stay unset.
    const auto end = close.value_or(open);
    if (!meta.data_from || open < *meta.data_from) meta.data_from = open;
    if (!meta.data_to || end > *meta.data_to) meta.data_to = end;
  };
  // Datasets that keep no rows still carry the times in their converted records, the same fallback
  // the trade list uses.
  if (dataset.trades.empty()) {
    for (const auto& t : dataset.converted) bound(t.open_time, t.close_time);
  } else {
    for (const auto& t : dataset.trades) bound(t.open_time, t.close_time);
  }

  // 15: the header.
  meta.generated_at = core::now_ms();
  meta.app_name = std::string(reports::kAppName);
  meta.app_version = std::string(reports::kAppVersion);
  // These are the limits asked for in the filter, while data_from and data_to above are what the
  // trades really span.
  meta.period_from = view.filter.from;
  meta.period_to = view.filter.to;
  meta.period_label = reports::report_period_label(view.filter.from, view.filter.to, *zone, lang);
  meta.timezone = view.timezone;
  meta.day_basis = view.day_basis;
  meta.currency = view.currency;
  meta.filters = reports::describe_report_filters(view, groups, lang);
  meta.quality = dashboard->metrics.quality;
  meta.missing_rates = dashboard->missing_rates;
  meta.demo = app_settings_snapshot(ctx).demo_mode;

  // 16: the risk figures, only for the sections that show them.
  // The curve alone takes only their capital base (the same the risk figures
  // start from), not the exposure and episodes they work out besides.
  std::optional<RiskReport> risk;
  // Filled by whichever branch runs and read by the curve below, so a report with both sections
  // draws its curve from the base its drawdown table names.
  std::optional<core::Decimal> capital_base;
  if (has(sections, ReportSection::Drawdowns)) {
    auto r = bodies.risk(ctx, view, now);
    if (!r) return std::unexpected(r.error());
    risk = std::move(*r);
    capital_base = risk->capital_base;
  } else if (has(sections, ReportSection::EquityCurve)) {
    auto base = bodies.capital_base(ctx, view, now);
    if (!base) return std::unexpected(base.error());
    capital_base = base->amount;
  }

  // 17: the sections.
  if (has(sections, ReportSection::Summary)) report.summary = reports::report_summary_block(dashboard->metrics);
  if (has(sections, ReportSection::Capital)) report.capital = report_capital(dashboard->capital);
  if (has(sections, ReportSection::EquityCurve)) {
    reports::ReportCurve curve;
    curve.cumulative = dashboard->cumulative;
    curve.capital_base = capital_base;
    // Derived from the converted trades, that is in the view's currency, the one the capital base
    // was resolved for.
    curve.drawdown = engine::equity_drawdown_series(dataset.converted, curve.capital_base);
    report.curve = std::move(curve);
  }
  if (has(sections, ReportSection::Periods)) {
    reports::ReportPeriods periods;
    periods.period = granularity_of(spec.kind);
    // The dashboard totals the same trades by day and by month in the same
    // zone and day basis: those rows are taken as they are.
    auto rows_of = [&](std::span<const engine::PeriodRow> rows, engine::PeriodKind kind) {
      return reports::report_period_rows(rows, dataset.converted, *zone, view.day_basis, kind);
    };
    if (periods.period == engine::PeriodKind::Month) {
      periods.rows = rows_of(dashboard->monthly, periods.period);
    } else if (periods.period == engine::PeriodKind::Day) {
      periods.rows = rows_of(dashboard->daily, periods.period);
    } else {
      // The dashboard has no weekly or yearly rows, so these are totalled here with the same zone
      // and day basis.
      periods.rows = rows_of(engine::period_results(dataset.converted, *zone, view.day_basis, periods.period),
                             periods.period);
    }
    // The yearly rows above are joined by the months, taken from the dashboard.
    if (spec.kind == ReportKind::AnnualSummary) {
      periods.months = rows_of(dashboard->monthly, engine::PeriodKind::Month);
    }
    report.periods = std::move(periods);
  }
  if (has(sections, ReportSection::Accounts)) {
    std::vector<reports::ReportAccountRow> rows;
    rows.reserve(dashboard->accounts.size());
    for (const auto& line : dashboard->accounts) {
      rows.push_back(reports::ReportAccountRow{
          .account_id = line.account_id,
          .name = line.name,
          .kind = line.kind,
          .provider = std::string(reports::provider_display_name(line.provider)),
          .color = line.color,
          .color_slot = line.color_slot,
          .stats = line.stats,
          .contribution_pct = line.contribution_pct,
          .excluded_trades = line.excluded_trades});
    }
    report.accounts = std::move(rows);
  }
  // Collected first so that one call serves them all. The strategies section asks for two
  // dimensions, strategy and tag, and with neither section chosen the loader is not called.
  std::vector<engine::Dimension> dims;
  if (has(sections, ReportSection::Symbols)) dims.push_back(engine::Dimension::Symbol);
  if (has(sections, ReportSection::Strategies)) {
    dims.push_back(engine::Dimension::Strategy);
    dims.push_back(engine::Dimension::Tag);
  }
  if (!dims.empty()) {
    auto b = bodies.breakdowns(ctx, view, dims);
    if (!b) return std::unexpected(b.error());
    for (auto& d : *b) report.breakdowns.push_back({d.dimension, std::move(d.groups)});
  }
  if (has(sections, ReportSection::Fees)) {
    // The converted trades are passed on with a table of names by account id, taken from the
    // dataset's accounts.
    std::unordered_map<core::Uuid, std::string> names;
    for (const auto& a : dataset.accounts) names.emplace(a.id, a.name);
    report.fees = reports::build_fee_report(dataset.converted, *zone, view.day_basis, names, lang);
  }
  if (has(sections, ReportSection::Drawdowns)) {
    // risk is set whenever this runs: step 16 loads it under the same condition and returns on
    // failure. The two tests have to stay alike.
    report.drawdowns = reports::ReportDrawdowns{.capital_base = risk->capital_base,
                                                .capital_base_note = risk->capital_base_note,
                                                .stats = risk->duration_stats,
                                                .episodes = risk->episodes};
  }
  if (has(sections, ReportSection::Prop)) {
    auto p = bodies.prop(ctx);
    if (!p) return std::unexpected(p.error());
    std::unordered_set<core::Uuid> report_accounts;
    for (const auto& a : meta.accounts) report_accounts.insert(a.id);
    std::vector<reports::ReportPropEntry> entries;
    for (auto& e : *p) {
      // The prop loader knows nothing of the view, so entries of accounts outside the report's
      // header are dropped here.
      if (!report_accounts.contains(e.account.id)) continue;
      reports::ReportPropEntry entry;
      entry.account_name = e.account.name;
      // An account without rules is still listed, with the firm, program and phase left unset.
      if (e.rules) {
        entry.firm_name = e.rules->firm_name;
        entry.program = e.rules->program;
        entry.phase = e.rules->phase;
        entry.rules_version = e.rules->version;
        entry.rules_valid_from = e.rules->valid_from;
      }
      entry.evaluation = std::move(e.evaluation);
      // Adjusts the evaluation already moved into the entry, so only the report's figures change.
      if (entry.evaluation) show_loss_against_limit(*entry.evaluation);
      entries.push_back(std::move(entry));
    }
    report.prop = std::move(entries);
  }
  if (has(sections, ReportSection::Trades)) {
    // The only section the limit touches: summary, periods and fees still cover all trades of the
    // dataset.
    auto trades = order_report_trades(dataset, trade_limit);
    if (!trades) return std::unexpected(std::move(trades.error()));
    report.trades = std::move(*trades);
  }

  // 18: the methodology.
  report.methodology.criteria = reports::report_criteria(meta);
  report.methodology.metrics = reports::report_metric_definitions(sections);
  // Both passes take the whole report, so they run after notes, sections and methodology are
  // filled; text added later would miss them. The English one runs only for that language, and
  // before the count texts.
  if (lang == ReportLang::En) reports::english_report_texts(report);
  reports::report_count_texts(report);
  return report;
}

}  // namespace kavro::app
