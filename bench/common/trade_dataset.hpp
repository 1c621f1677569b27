// A synthetic trade history for the benchmarks: an open data folder of its
// own and a dataset placed straight into the view cache.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro::bench {

using kavro::core::Decimal;
namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
namespace engine = kavro::engine;

inline core::Uuid account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0xbe7d, n); }

struct Context {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  explicit Context(const std::string& name = "reports") {
    dir = std::filesystem::temp_directory_path() / ("kavro-" + name + "-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<kavro::security::KeyProtector>(
        kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    if (!opened) std::abort();
    ctx = *opened;
  }
  ~Context() {
    ctx.reset();
    std::filesystem::remove_all(dir);
  }
};

inline db::Account make_account(std::uint64_t n) {
  db::Account a;
  a.id = account_id(n);
  a.name = "Conto " + std::to_string(n);
  a.provider = core::ProviderId::Bybit;
  a.connection = core::ConnectionMethod::ApiKey;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USDT";
  a.external_ref = "UID-0000" + std::to_string(n);
  a.status = core::SyncStatus::Idle;
  a.settings = core::json::Value::object();
  return a;
}

inline core::ViewContext view_of() {
  core::ViewContext v;
  v.currency = "USD";
  v.timezone = "Europe/Rome";
  v.day_basis = core::DayBasis::CloseTime;
  v.filter.include_archived = true;
  return v;
}

// A dataset straight into the cache: stored rows and their converted twins,
// one trade every `spacing_ms`, over 10 accounts, 8 symbols and 4 strategies.
inline std::shared_ptr<const kavro::capital::ViewDataset> dataset(std::size_t trades, std::int64_t spacing_ms) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> cents(-50000, 60000);
  static const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "EURUSD", "XAUUSD", "US500", "NAS100", "USDJPY"};
  static const char* strategies[] = {"breakout", "pullback", "range", "news"};
  kavro::capital::ViewDataset d;
  d.currency = "USD";
  d.timezone = "Europe/Rome";
  d.day_basis = core::DayBasis::CloseTime;
  for (std::uint64_t a = 1; a <= 10; ++a) d.accounts.push_back(make_account(a));
  d.trades.resize(trades);
  d.converted.resize(trades);
  std::int64_t t = core::days_from_civil({2019, 1, 7}) * 86'400'000;
  for (std::size_t i = 0; i < trades; ++i) {
    t += spacing_ms;
    const auto net = Decimal::from_scaled(cents(rng), 2);
    const auto fee = Decimal::from_scaled(120, 2);
    db::Trade& row = d.trades[i];
    row.id = static_cast<std::int64_t>(i + 1);
    row.key = "k" + std::to_string(i);
    row.account_id = account_id(i % 10 + 1);
    row.account_name = "Conto " + std::to_string(i % 10 + 1);
    row.symbol = symbols[i % 8];
    row.market = core::MarketType::Perpetual;
    row.direction = i % 3 ? core::Direction::Long : core::Direction::Short;
    row.status = core::TradeStatus::Closed;
    row.open_time = t - 3'600'000;
    row.close_time = t;
    row.entry_qty = Decimal::from_scaled(15, 3);
    row.avg_entry = Decimal::from_scaled(8425050, 2);
    row.avg_exit = Decimal::from_scaled(8501000, 2);
    row.gross_pnl = net + fee;
    row.commission = fee;
    row.net_pnl = net;
    row.pnl_currency = "USDT";
    row.outcome = net.is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    row.strategy = strategies[i % 4];
    row.tags = {"setup-a", i % 2 ? "london" : "ny"};
    if (i % 7 == 0) row.quality_notes = {"Commissione stimata"};
    engine::AnalysisTrade& x = d.converted[i];
    x.trade_id = row.id;
    x.key = row.key;
    x.account_id = row.account_id;
    x.symbol = row.symbol;
    x.market = row.market;
    x.status = row.status;
    x.direction = row.direction;
    x.open_time = row.open_time;
    x.close_time = row.close_time;
    x.currency = "USD";
    x.net = net;
    x.gross = row.gross_pnl;
    x.fees = fee;
    x.commission = fee;
    x.funding = Decimal();
    x.swap = Decimal();
    x.other_fees = Decimal();
    x.outcome = row.outcome;
    x.fx_rate = Decimal::from_i64(1);
    x.realizations = {{t, Decimal::from_i64(1), x.gross, x.net}};
  }
  return std::make_shared<const kavro::capital::ViewDataset>(std::move(d));
}

inline void warm(app::AppContext& ctx, std::shared_ptr<const kavro::capital::ViewDataset> d, const core::ViewContext& v) {
  app::cache_view_dataset(ctx, v, std::move(d));
}

}  // namespace kavro::bench
