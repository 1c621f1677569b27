#include "kavro/capital/view_dataset.hpp"

#include <span>

namespace kavro::capital {

engine::Trade engine_trade_from_row(const db::Trade& row) {
  engine::Trade t;
  t.id = row.id;
  t.key = row.key;
  t.account_id = row.account_id;
  t.instrument_id = row.instrument_id;
  t.symbol = row.symbol;
  t.market = row.market;
  t.asset_class = row.asset_class;
  t.direction = row.direction;
  t.status = row.status;
  t.open_time = row.open_time;
  t.close_time = row.close_time;
  t.entry_qty = row.entry_qty;
  t.exit_qty = row.exit_qty;
  t.max_qty = row.max_qty;
  t.avg_entry = row.avg_entry;
  t.avg_exit = row.avg_exit;
  t.contract_size = row.contract_size;
  t.gross_pnl = row.gross_pnl;
  t.commission = row.commission;
  t.funding = row.funding;
  t.swap = row.swap;
  t.other_fees = row.other_fees;
  t.net_pnl = row.net_pnl;
  t.pnl_currency = row.pnl_currency;
  t.reported_pnl = row.reported_pnl;
  t.return_pct = row.return_pct;
  t.risk_amount = row.risk_amount;
  t.r_multiple = row.r_multiple;
  t.outcome = row.outcome;
  t.quality = row.quality;
  t.quality_notes = row.quality_notes;
  t.initial_sl = row.initial_sl;
  t.initial_tp = row.initial_tp;
  return t;
}

ViewDataset assemble_view_dataset(const core::ViewContext& view, std::vector<db::Trade> trades,
                                  const std::unordered_map<std::int64_t, db::StoredInstrument>& instruments,
                                  const std::unordered_map<std::int64_t, std::vector<db::TradeRealization>>& realizations,
                                  std::vector<db::Account> accounts, const engine::FxConverter& fx) {
  std::vector<engine::Trade> shapes;
  std::vector<std::vector<engine::TradeRealization>> parts;
  shapes.reserve(trades.size());
  parts.resize(trades.size());
  std::vector<engine::AnalysisTradeSource> sources(trades.size());
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const db::Trade& row = trades[i];
    shapes.push_back(engine_trade_from_row(row));
    if (auto r = realizations.find(row.id); r != realizations.end()) {
      parts[i].reserve(r->second.size());
      for (const db::TradeRealization& x : r->second) {
        parts[i].push_back(engine::TradeRealization{x.execution_id, x.time, x.qty, x.gross, x.net});
      }
    }
    engine::AnalysisTradeSource& s = sources[i];
    s.trade = &shapes[i];
    s.realizations = parts[i];
    s.provider = row.provider;
    s.account_kind = row.account_kind;
    if (auto in = instruments.find(row.instrument_id); in != instruments.end()) {
      s.quote_currency = in->second.quote;
      s.inverse = in->second.inverse;
    }
  }
  engine::ConvertedTrades converted = engine::convert_analysis_trades(sources, fx, view.currency);

  ViewDataset d;
  d.filter = view.filter;
  d.currency = view.currency;
  d.timezone = view.timezone;
  d.day_basis = view.day_basis;
  d.trades = std::move(trades);
  d.converted = std::move(converted.trades);
  d.missing_rates = std::move(converted.missing_rates);
  std::size_t excluded = 0;
  for (const engine::AnalysisTrade& t : d.converted) {
    if (t.status == core::TradeStatus::Closed && t.close_time && !t.net) ++excluded;
  }
  d.excluded_closed = excluded;
  d.accounts = std::move(accounts);
  return d;
}

}  // namespace kavro::capital
