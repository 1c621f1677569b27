#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/metatrader/connector.hpp"
#include "kavro/connectors/providers/metatrader/files.hpp"
#include "kavro/connectors/providers/metatrader/settings.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_validator.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/money.hpp"

namespace kavro::connectors::metatrader {
namespace {

namespace mt = importers::mt;
namespace tw = testing;
using core::Decimal;

Decimal dec(std::string_view s) { return *core::parse_decimal(s); }

std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return core::naive_utc_to_ms(*core::make_date_time(*core::make_date(y, mo, d), h, mi, s));
}
std::int64_t secs(int y, int mo, int d, int h, int mi) { return utc(y, mo, d, h, mi) / 1000; }

ServerClock clock_of(std::string_view text) { return *importers::parse_server_utc_offset(text); }

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kavro-mt-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// ---------------------------------------------------------------- clock

TEST(MtClock, ConversionsAndOffsets) {
  // NY+7 in the New York spring gap: read an hour later, moved back.
  EXPECT_EQ(mt::server_time_to_utc(clock_of("NY+7"), core::utc_ms_to_naive(utc(2025, 3, 9, 9, 30))),
            utc(2025, 3, 9, 6, 30));
  // Athens autumn overlap: the earlier instant.
  EXPECT_EQ(mt::server_time_to_utc(clock_of("Europe/Athens"), core::utc_ms_to_naive(utc(2025, 10, 26, 3, 30))),
            utc(2025, 10, 26, 0, 30));
  EXPECT_EQ(mt::server_offset_at(clock_of("NY+7"), utc(2025, 1, 15, 12, 0)), 7200);
  EXPECT_EQ(mt::server_offset_at(clock_of("NY+7"), utc(2025, 7, 15, 12, 0)), 10800);
  EXPECT_EQ(mt::server_offset_at(clock_of("UTC-5"), utc(2025, 7, 15, 12, 0)), -18000);
  // Milliseconds carry over.
  EXPECT_EQ(mt::server_time_to_utc(clock_of("UTC+2"), core::utc_ms_to_naive(utc(2025, 1, 1, 2, 0) + 123)),
            utc(2025, 1, 1, 0, 0) + 123);
}

TEST(MtClock, OffsetTextAndSuggestions) {
  const std::pair<std::int32_t, std::string_view> texts[] = {
      {0, "UTC+00:00"}, {-18000, "UTC-05:00"}, {19800, "UTC+05:30"}, {3599, "UTC+00:59"}, {-1800, "UTC-00:30"}};
  for (const auto& [s, t] : texts) EXPECT_EQ(mt::format_utc_offset(s), t) << s;
  using V = std::vector<std::string>;
  EXPECT_EQ(mt::server_timezone_suggestions(10790, utc(2025, 7, 1, 0, 0)),
            (V{"NY+7", "Europe/Athens", "Europe/Moscow", "Asia/Jerusalem", "UTC+03:00"}));
  EXPECT_EQ(mt::server_timezone_suggestions(10790, utc(2025, 1, 15, 0, 0)), (V{"Europe/Moscow", "UTC+03:00"}));
  EXPECT_EQ(mt::server_timezone_suggestions(7240, utc(2025, 1, 15, 0, 0)).back(), "UTC+02:00");
  EXPECT_EQ(mt::server_timezone_suggestions(-12345, utc(2025, 1, 15, 0, 0)), (V{"UTC-03:30"}));
  EXPECT_EQ(mt::round_offset_to_quarter_hour(7650), 8100);  // 8.5 quarters, half away from zero
  EXPECT_EQ(mt::round_offset_to_quarter_hour(-7650), -8100);
}

TEST(MtClock, SymbolClassification) {
  using core::AssetClass;
  using core::MarketType;
  struct Case {
    std::optional<std::string_view> mode, path, base;
    MarketType market;
    AssetClass asset;
  };
  const Case cases[] = {
      {"SYMBOL_CALC_MODE_FOREX_NO_LEVERAGE", "", "", MarketType::Forex, AssetClass::Forex},
      {"exch futures", "", "", MarketType::Futures, AssetClass::Other},
      {"SYMBOL_CALC_MODE_EXCH_BONDS", "", "", MarketType::Bonds, AssetClass::Other},
      {"SYMBOL_CALC_MODE_EXCH_STOCKS", "Nasdaq\\AAPL", "", MarketType::Stocks, AssetClass::Stocks},
      {"1", "", "", MarketType::Cfd, AssetClass::Other},
      {"2", "", "", MarketType::Futures, AssetClass::Other},
      {"0", "Metals\\Spot", "", MarketType::Forex, AssetClass::Metals},
      {std::nullopt, std::nullopt, "xau", MarketType::Cfd, AssetClass::Metals},
      {"SYMBOL_CALC_MODE_CFDINDEX", "Indices\\US500", "", MarketType::Cfd, AssetClass::Indices},
      {"SYMBOL_CALC_MODE_FOREX", "Forex\\Majors\\EURUSD", "EUR", MarketType::Forex, AssetClass::Forex},
      {"SYMBOL_CALC_MODE_CFD", "Crypto\\BTCUSD", "BTC", MarketType::Cfd, AssetClass::Crypto},
      {"0", "", "", MarketType::Forex, AssetClass::Forex},
      {"SYMBOL_CALC_MODE_CFD", "Energies\\USOIL", "", MarketType::Cfd, AssetClass::Energy},
  };
  for (const auto& c : cases) {
    auto r = mt::classify_mt_symbol(c.mode, c.path, c.base);
    EXPECT_EQ(r.market, c.market) << c.mode.value_or("-") << " " << c.path.value_or("-");
    EXPECT_EQ(r.asset_class, c.asset) << c.mode.value_or("-") << " " << c.path.value_or("-");
  }
}

// ---------------------------------------------------------------- builders

TEST(MtBuilders, DividendAndTaxDealsWithoutTypeInfix) {
  mt::MtConvertContext ctx;
  ctx.currency = "USD";
  ctx.stream = "deals";
  const std::pair<std::string_view, core::LedgerKind> cases[] = {{"DEAL_DIVIDEND", core::LedgerKind::Dividend},
                                                                 {"DEAL_DIVIDEND_FRANKED", core::LedgerKind::Dividend},
                                                                 {"DEAL_TAX", core::LedgerKind::Tax},
                                                                 {"DEAL_TYPE_BALANCE", core::LedgerKind::Deposit},
                                                                 {"DEAL_SOMETHING_NEW", core::LedgerKind::Other}};
  for (const auto& [type, kind] : cases) {
    mt::Mt5DealRow row;
    row.ticket = "9";
    row.type = std::string(type);
    row.profit = dec("12.5");
    auto r = mt::mt5_deal_to_records(row, ctx);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<db::LedgerEntry>(*r)) << type;
    EXPECT_EQ(std::get<db::LedgerEntry>(*r).kind, kind) << type;
  }
}

TEST(MtBuilders, OrderLevelEvents) {
  mt::MtConvertContext ctx;
  ctx.stream = "deals";
  mt::Mt5OrderRow row;
  row.ticket = "500";
  row.setup_time = 1000;
  row.type = "ORDER_TYPE_BUY_LIMIT";
  row.symbol = "EURUSD";
  row.initial_volume = dec("1");
  row.sl = dec("1.05");
  row.tp = dec("1.2");
  row.position = "77";
  row.state = "ORDER_STATE_FILLED";
  auto r = mt::mt5_order_to_record(row, ctx);
  ASSERT_EQ(r.levels.size(), 2U);
  EXPECT_EQ(r.levels[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(r.levels[0].price, dec("1.05"));
  EXPECT_EQ(r.levels[1].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(r.levels[1].time, 1000);
  EXPECT_EQ(r.levels[1].order_external_id, "500");
  EXPECT_EQ(r.levels[1].position_external_id, "77");
  row.position = "0";
  EXPECT_TRUE(mt::mt5_order_to_record(row, ctx).levels.empty());
  row.position = "77";
  row.state = "ORDER_STATE_CANCELED";
  EXPECT_TRUE(mt::mt5_order_to_record(row, ctx).levels.empty());
}

// ---------------------------------------------------------------- files

TEST(MtFiles, AccountJsonChecks) {
  TempDir tmp;
  tw::ExportSpec spec;
  spec.bom = true;
  auto folder = tw::write_export(tmp.path(), spec);
  auto ok = read_account_json(folder);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->platform, "MT5");
  EXPECT_EQ(ok->login, "51234");
  EXPECT_EQ(account_json_int(*ok, "server_gmt_offset_sec"), 10800);

  struct Case {
    std::string_view key, value, error;
  };
  const Case cases[] = {
      {"version", "2", "configurazione: esportazione Kavro versione 2 non supportata da questa versione di Kavro: "
                       "aggiorna Kavro"},
      {"version", "", ""},
      {"complete", "false", "configurazione: esportazione incompleta: attendi che Kavro Bridge (o lo script "
                            "Kavro_Export) finisca di scrivere e riprova"},
      {"complete", "\"YES\"", ""},
      {"format", "\"Kavro-MT-Bridge\"", "risposta inattesa dal provider: account.json non è un'esportazione Kavro"},
  };
  for (const auto& c : cases) {
    spec.json_override = {{std::string(c.key), std::string(c.value)}};
    folder = tw::write_export(tmp.path(), spec);
    auto r = read_account_json(folder);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.key << "=" << c.value;
    } else {
      ASSERT_FALSE(r.has_value()) << c.key;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  write_text(tmp.path() / "bad" / "account.json", "{\"format\": ");
  auto bad = read_account_json(tmp.path() / "bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("account.json non valido: ")) << bad.error().text;
  auto missing = read_account_json(tmp.path() / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text.starts_with("impossibile leggere ")) << missing.error().text;
}

TEST(MtFiles, FindExportFolder) {
  TempDir tmp;
  tw::ExportSpec a;
  a.login = 1001;
  tw::ExportSpec b;
  b.login = 1002;
  tw::ExportSpec c;
  c.writer = tw::Writer::E4;
  c.login = 1003;
  tw::write_export(tmp.path(), a);
  const auto fb = tw::write_export(tmp.path(), b);
  tw::write_export(tmp.path(), c);
  auto several = find_export_folder(tmp.path(), "MT5", std::nullopt, std::nullopt);
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().text,
            "trovate più esportazioni MT5 (Demo-Server_1001, Demo-Server_1002): indica il login nel riferimento "
            "esterno del conto o scegli la cartella");
  EXPECT_EQ(find_export_folder(tmp.path(), "MT5", " 1002 ", std::nullopt).value(), fb);
  EXPECT_EQ(find_export_folder(tmp.path(), "mt5", "1002", "demo-server").value(), fb);
  auto none = find_export_folder(tmp.path(), "MT5", "01002", std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "nessuna esportazione MT5 Kavro per il conto 01002 trovata in " +
                                   tmp.path().string() + ": avvia Kavro Bridge nel terminale");
  // A folder holding account.json is taken as it is, whatever it says.
  EXPECT_EQ(find_export_folder(fb, "MT4", "999", std::nullopt).value(), fb);
  auto unlisted = find_export_folder(tmp.path() / "missing", "MT5", std::nullopt, std::nullopt);
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_TRUE(unlisted.error().text.starts_with("nessuna esportazione Kavro trovata in "));
}

TEST(MtFiles, RatesFileOnlyInsideTheExport) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Srv_1";
  fs::create_directories(folder / "rates");
  EXPECT_EQ(rates_file_path(folder, "rates\\EURUSD_H1.csv"), fs::weakly_canonical(folder) / "rates" / "EURUSD_H1.csv");
  EXPECT_TRUE(rates_file_path(folder, "rates/X_M5.csv").has_value());
  for (std::string_view bad : {"..\\..\\x.csv", "/x.csv", "C:\\x.csv", "\\\\srv\\x.csv", "rates\\..\\x.csv",
                               "rates\\sub\\x.csv", "rates\\..csv", "rates\\C:x.csv", "x.csv", "rates\\x.txt",
                               "rates/../../etc/passwd.csv"}) {
    EXPECT_FALSE(rates_file_path(folder, bad).has_value()) << bad;
  }
}

TEST(MtFiles, TimeframesAndIndex) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"H1", 60},           {"m5", 5},           {"PERIOD_D1", 1440}, {"W1", 10080}, {"MN1", std::nullopt},
      {"PERIOD_", std::nullopt}, {"", std::nullopt}, {"\xC3\x89" "1", std::nullopt}, {"X5", std::nullopt},
      {"M", std::nullopt}, {"H1.5", std::nullopt}};
  for (const auto& [t, m] : cases) EXPECT_EQ(parse_timeframe_minutes(t), m) << t;

  TempDir tmp;
  write_text(tmp.path() / "rates_index.csv",
             "symbol,timeframe,file,bars,first_time,last_time\r\nEURUSD,h1,rates\\EURUSD_H1.csv,2,100,200\r\n"
             "X,H1,rates\\X_H1.csv,2,1.5,200\r\n");
  auto idx = read_rates_index(tmp.path());
  ASSERT_TRUE(idx.has_value());
  ASSERT_EQ(idx->size(), 1U);
  EXPECT_EQ((*idx)[0].file, "rates/EURUSD_H1.csv");
  EXPECT_EQ((*idx)[0].timeframe, "H1");
}

TEST(MtFiles, RowReaders) {
  TempDir tmp;
  write_text(tmp.path() / "deals.csv",
             "ticket,time,time_msc,type,volume,symbol\r\n7,1751364000,0,DEAL_TYPE_BUY,abc,X\r\n"
             "8,1751364000,0,DEAL_TYPE_BUY,1,\r\n,5,0,x,1,X\r\n");
  auto rec = read_export_csv(tmp.path(), "deals.csv").value().value();
  const auto clock = clock_of("UTC+3");
  EXPECT_EQ(read_mt5_deal_row(rec, 0, clock).error(), "volume: numero non valido: 'abc'");
  auto ok = read_mt5_deal_row(rec, 1, clock);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->time, (1751364000LL - 10800) * 1000);  // seconds column when time_msc is 0
  EXPECT_EQ(read_mt5_deal_row(rec, 2, clock).error(), "ticket mancante");

  write_text(tmp.path() / "positions.csv", "ticket,type,symbol,volume\r\n31,POSITION_TYPE_SELL,EURUSD,0.5\r\n");
  auto pos = read_mt5_position_row(read_export_csv(tmp.path(), "positions.csv").value().value(), 0, clock);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->id, "31");

  write_text(tmp.path() / "symbols.csv",
             "symbol,path,digits,contract_size,tick_size,volume_step,currency_base,calc_mode\r\n"
             "EURUSD,Forex\\EURUSD,5,-1,0.00001,0.01,EUR,SYMBOL_CALC_MODE_FOREX\r\n");
  auto syms = read_mt_symbols(read_export_csv(tmp.path(), "symbols.csv").value().value(), "USD");
  const auto& e = syms.at("EURUSD");
  EXPECT_EQ(e.contract_size, dec("1"));
  EXPECT_EQ(e.price_decimals, 5U);
  EXPECT_EQ(e.settle, "USD");
  EXPECT_EQ(e.market, core::MarketType::Forex);
}

// ---------------------------------------------------------------- settings

db::Account bridge_account(core::ProviderId provider, std::string folder, std::string settings_extra = "") {
  db::Account a;
  a.provider = provider;
  a.connection = core::ConnectionMethod::LocalBridge;
  a.external_ref = "51234";
  a.settings = *core::json::parse("{\"bridgeFolder\": " + tw::json_string(folder) + settings_extra + "}");
  return a;
}

TEST(MtSettings, ResolveBridgeConfig) {
  TempDir tmp;
  tw::ExportSpec spec;
  auto folder = tw::write_export(tmp.path(), spec);
  const WallClock fixed = [] { return utc(2025, 7, 1, 11, 0); };
  auto a = bridge_account(core::ProviderId::Metatrader5, folder.string(), ", \"serverTimezone\": \"Europe/Athens\"");
  auto cfg = resolve_bridge_config(Platform::Mt5, a, fixed);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().display();
  EXPECT_TRUE(cfg->clock_configured);
  EXPECT_TRUE(cfg->warnings.empty());
  EXPECT_EQ(cfg->currency, "USD");

  struct Case {
    std::string_view offset;
    std::string_view tz;
    std::int32_t fixed_seconds;
    std::string_view notice_part;
  };
  const Case cases[] = {{"7190", "", 7200, "UTC+02:00"},
                        {"7650", "   ", 8100, "UTC+02:15"},
                        {"", "", 0, "UTC+00:00 a tutto lo storico (stima; possibile errore di 1 ora nei periodi con "
                                    "ora legale diversa). Suggerimenti: nessun suggerimento."}};
  for (const auto& c : cases) {
    spec.json_override = {{"server_gmt_offset_sec", std::string(c.offset)}};
    tw::write_export(tmp.path(), spec);
    auto b = bridge_account(core::ProviderId::Metatrader5, folder.string(),
                            c.tz.empty() ? "" : ", \"serverTimezone\": " + tw::json_string(c.tz));
    auto r = resolve_bridge_config(Platform::Mt5, b, fixed);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->clock_configured);
    EXPECT_EQ(std::get<importers::FixedOffset>(r->clock).seconds, c.fixed_seconds);
    ASSERT_FALSE(r->warnings.empty());
    EXPECT_NE(r->warnings[0].find(c.notice_part), std::string::npos) << r->warnings[0];
  }
  auto bad = resolve_bridge_config(
      Platform::Mt5, bridge_account(core::ProviderId::Metatrader5, folder.string(), ", \"serverTimezone\": \" abc \""),
      fixed);
  EXPECT_EQ(bad.error().display(), "configurazione: fuso orario del server non valido: 'abc'");
  auto other = resolve_bridge_config(Platform::Mt4, a, fixed);
  EXPECT_EQ(other.error().text, "la cartella contiene un'esportazione MT5 ma il conto è MT4");
  a.external_ref = " 999 ";
  EXPECT_EQ(resolve_bridge_config(Platform::Mt5, a, fixed).error().text,
            "l'esportazione è del conto 51234, non del conto 999");
  a.external_ref = "";
  EXPECT_TRUE(resolve_bridge_config(Platform::Mt5, a, fixed).has_value());

  // The outdated-bridge notice, only for exports written by the Expert Advisor.
  const std::pair<std::string_view, bool> versions[] = {{"\"1.1.9\"", true}, {"\"1.2.0\"", false}, {"\"1.2.1\"", false},
                                                        {"\"1.10.0\"", false}, {"\"1.2\"", true}, {"", true}};
  for (const auto& [v, outdated] : versions) {
    spec.json_override = {{"exporter_version", std::string(v)}};
    tw::write_export(tmp.path(), spec);
    auto r = resolve_bridge_config(Platform::Mt5, bridge_account(core::ProviderId::Metatrader5, folder.string(),
                                                                 ", \"serverTimezone\": \"UTC\""),
                                   fixed);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->warnings.size(), outdated ? 1U : 0U) << v;
    if (v.empty() && outdated) {
      EXPECT_TRUE(r->warnings.at(0).starts_with("Kavro Bridge ? nel terminale"));
    }
  }
  spec.writer = tw::Writer::S5;
  spec.json_override = {{"exporter_version", "\"0.1\""}};
  tw::write_export(tmp.path(), spec);
  auto script = resolve_bridge_config(
      Platform::Mt5, bridge_account(core::ProviderId::Metatrader5, folder.string(), ", \"serverTimezone\": \"UTC\""),
      fixed);
  EXPECT_TRUE(script->warnings.empty());
}

// ---------------------------------------------------------------- sync

// The recording sink with the records it leaves aside, a cancel switch and a
// count of the rows it let through before cancelling.
class Sink : public connectors::test::RecordingSink {
 public:
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::OpenPosition> positions;
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_calls;
  int cancel_after_polls = -1;  // cancelled from this poll on (0-based)
  int polls = 0;
  bool committed = false;

  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    orders = rows;
    return RecordingSink::add_orders(std::move(rows));
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    levels = rows;
    return RecordingSink::add_level_events(std::move(rows));
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    positions = rows;
    return RecordingSink::set_positions(std::move(stream), std::move(rows));
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot e) override {
    calls.push_back("equity");
    equity.push_back(e);
    return result();
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    balances = rows;
    return RecordingSink::add_balances(std::move(rows));
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    calls.push_back("commit");
    committed = !fail;
    return RecordingSink::commit(std::move(c));
  }
  bool is_cancelled() override { return cancel_after_polls >= 0 && polls++ >= cancel_after_polls; }
  void set_aside_fill(AsideFill fill) override { aside.push_back(std::move(fill)); }
  std::vector<AsideFill> aside;
  void progress(std::string, std::uint64_t done, std::optional<std::uint64_t> total) override {
    progress_calls.emplace_back(done, total);
  }
};

tw::Rows mt5_deals() {
  return {
      {"1000", "0", "0", "1751270000", "1751270000000", "DEAL_TYPE_BALANCE", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT",
       "", "0.00", "0.00000", "0.00", "0.00", "0.00", "10000.00", "0.00000", "0.00000", "0", "Deposit", ""},
      {"1001", "501", "701", "1751364000", "1751364000123", "DEAL_TYPE_BUY", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT",
       "EURUSD", "1.00000000", "1.10000", "-3.50", "0.00", "0.00", "0.00", "0.00000", "0.00000", "0", "", ""},
      {"1002", "502", "701", "1751367600", "1751367600000", "DEAL_TYPE_SELL", "DEAL_ENTRY_OUT", "DEAL_REASON_SL",
       "EURUSD", "1.00000000", "1.09500", "-3.50", "-0.20", "0.00", "-500.00", "1.09500", "0.00000", "0", "[sl 1.095]",
       ""},
      {"1003", "0", "0", "1751367700", "1751367700000", "DEAL_DIVIDEND", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT", "AAPL",
       "0.00", "0.00", "0.00", "0.00", "0.00", "1.25", "0", "0", "0", "div, \"AAPL\"", ""},
      {"1004", "503", "702", "1751367800", "0", "DEAL_TYPE_BUY_CANCELED", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT", "",
       "", "", "", "", "", "", "", "", "0", "", ""},
      {"1005", "504", "703", "1751367900", "0", "DEAL_TYPE_BUY", "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT", "GBPUSD",
       "abc", "1.3", "0", "0", "0", "0", "0", "0", "0", "", ""},
      {"x1", "0", "0", "1751367900", "0", "DEAL_TYPE_BUY", "DEAL_ENTRY_IN", "", "GBPUSD", "1", "1.3", "0", "0", "0",
       "0", "0", "0", "0", "", ""},
  };
}

tw::Rows mt5_orders() {
  return {{"502", "1751367000", "1751367000000", "1751367600", "1751367600000", "ORDER_TYPE_SELL", "ORDER_STATE_FILLED",
           "ORDER_REASON_SL", "EURUSD", "1.00000000", "0.00000000", "1.09500", "0.00000", "0.00000", "1.09500",
           "0.00000", "701", "0", "0", ""},
          {"501", "1751363990", "1751363990000", "1751364000", "1751364000123", "ORDER_TYPE_BUY", "ORDER_STATE_FILLED",
           "ORDER_REASON_CLIENT", "EURUSD", "1.00000000", "0.00000000", "1.10000", "1.09500", "1.11000", "1.10000",
           "0.00000", "701", "0", "0", ""}};
}

tw::ExportSpec mt5_spec() {
  tw::ExportSpec s;
  s.deals = mt5_deals();
  s.orders = mt5_orders();
  s.positions = tw::Rows{{"801", "801", "1751368000", "1751368000000", "1751368100000", "POSITION_TYPE_SELL",
                          "USDJPY", "0.50000000", "145.000", "0.000", "0.000", "144.500", "0.00", "3.40", "0", ""}};
  s.symbols = tw::Rows{{"EURUSD", "Euro vs US Dollar", "Forex\\Majors\\EURUSD", "5", "0.00001", "100000.00000000",
                        "0.00001", "1.00000000", "0.01000000", "100.00000000", "0.01000000", "EUR", "USD", "EUR",
                        "SYMBOL_CALC_MODE_FOREX"}};
  s.json_override = {{"trade_allowed", "true"}, {"mql_trade_allowed", "true"}};
  return s;
}

SyncRequest request_for(db::Account a) {
  SyncRequest r;
  r.account = std::move(a);
  return r;
}

TEST(MtSync, Mt5EndToEnd) {
  TempDir tmp;
  auto folder = tw::write_export(tmp.path(), mt5_spec());
  const WallClock fixed = [] { return utc(2025, 7, 1, 12, 0); };
  auto conn = make_bridge_connector(core::ProviderId::Metatrader5, {std::nullopt, fixed});
  Sink sink;
  auto stats = conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  EXPECT_EQ(stats->executions, 2U);
  EXPECT_EQ(stats->ledger, 2U);
  EXPECT_EQ(stats->orders, 2U);
  EXPECT_EQ(stats->streams, (std::vector<std::string>{"deals"}));
  EXPECT_EQ(stats->history_quality, core::DataQuality::Estimated);
  ASSERT_EQ(stats->warnings.size(), 4U);
  EXPECT_TRUE(stats->warnings[0].starts_with("Fuso orario del server non impostato: applicato l'offset attuale "
                                             "UTC+03:00"));
  EXPECT_EQ(stats->warnings[1],
            "ATTENZIONE: il terminale permette il trading (ACCOUNT_TRADE_ALLOWED, MQL_TRADE_ALLOWED). Kavro non invia "
            "mai ordini, ma per sicurezza accedi con la password investitore e disattiva il trading algoritmico.");
  EXPECT_TRUE(stats->warnings[2].starts_with("deal 1004 annullato dal broker"));
  EXPECT_EQ(stats->warnings[3], "MT5: riga deals.csv scartata: volume: numero non valido: 'abc'");
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            "warn:" + stats->warnings[0], "warn:" + stats->warnings[1], "warn:" + stats->warnings[2],
                            "warn:" + stats->warnings[3], "instruments:2", "executions:2", "ledger:2", "orders:2",
                            "levels:2", "positions:deals:1", "balances:1", "equity", "commit"}));
  // Server times (UTC+3 from the export) turned into UTC.
  EXPECT_EQ(sink.executions[0].time, 1751364000123 - 10'800'000);
  EXPECT_EQ(sink.executions[0].fee, dec("3.5"));
  EXPECT_EQ(sink.executions[0].quality, core::DataQuality::Estimated);
  EXPECT_EQ(sink.executions[1].closed_by_stop, true);
  EXPECT_EQ(sink.executions[1].realized_pnl, dec("-500"));
  EXPECT_EQ(sink.instruments[0].symbol, "EURUSD");
  EXPECT_EQ(sink.instruments[0].market, core::MarketType::Forex);
  // A position's symbol missing from symbols.csv gets a default instrument.
  EXPECT_EQ(sink.instruments[1].symbol, "USDJPY");
  EXPECT_EQ(sink.instruments[1].market, core::MarketType::Cfd);
  EXPECT_EQ(sink.instruments[1].contract_size, dec("1"));
  EXPECT_EQ(sink.ledger[1].kind, core::LedgerKind::Dividend);
  EXPECT_EQ(sink.ledger[1].description, "dividend: div, \"AAPL\"");
  ASSERT_EQ(sink.positions.size(), 1U);
  EXPECT_EQ(sink.positions[0].direction, core::Direction::Short);
  EXPECT_EQ(sink.positions[0].updated_at, 1751368100000 - 10'800'000);
  EXPECT_EQ(sink.equity.at(0).time, 1'751'364'000'000);
  EXPECT_EQ(sink.equity.at(0).equity, dec("10012.5"));
  EXPECT_EQ(sink.balances.at(0).available, dec("9912.5"));
  // The unreadable buy is set aside, so its trades are marked incomplete.
  ASSERT_EQ(sink.aside.size(), 1U);
  EXPECT_EQ(sink.aside[0].id, std::optional<std::string>("1005"));
  EXPECT_EQ(sink.aside[0].symbol, std::optional<std::string>("GBPUSD"));
  EXPECT_EQ(sink.aside[0].time, std::optional<std::int64_t>(1751367900LL * 1000 - 10'800'000));
  const auto cursor = cursor_from_value(sink.cursors.at("mt:bridge")).value();
  EXPECT_EQ(cursor.last_deal, 1005);
  EXPECT_EQ(cursor.last_order, 502);
  EXPECT_EQ(cursor.history_from, 0);

  // A second run skips the deals already seen; the orders are read whole.
  Sink again;
  again.cursors = sink.cursors;
  auto second = conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), again);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->executions, 0U);
  EXPECT_EQ(second->ledger, 0U);
  EXPECT_EQ(second->orders, 2U);
  EXPECT_EQ(second->warnings.size(), 2U);

  // A pending order filled after the higher tickets were seen still arrives, with its levels.
  auto spec = mt5_spec();
  spec.orders->push_back({"400", "1751300000", "1751300000000", "1751369000", "1751369000000", "ORDER_TYPE_BUY_LIMIT",
                          "ORDER_STATE_FILLED", "ORDER_REASON_CLIENT", "EURUSD", "1.00000000", "0.00000000", "1.09000",
                          "1.08000", "1.12000", "1.09000", "0.00000", "704", "0", "0", ""});
  tw::write_export(tmp.path(), spec);
  Sink late;
  late.cursors = sink.cursors;
  auto third = conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), late);
  ASSERT_TRUE(third.has_value());
  bool found = false;
  for (const auto& o : late.orders) found = found || o.external_id == "400";
  EXPECT_TRUE(found);
  EXPECT_EQ(late.levels.size(), 4U);
  EXPECT_EQ(cursor_from_value(late.cursors.at("mt:bridge"))->last_order, 502);

  // A widened MT5 history (smaller history_from) reads every deal again; a full resync ignores the cursor.
  spec.history_from = 1'600'000'000;
  tw::write_export(tmp.path(), spec);
  Sink widened;
  widened.cursors = {{"mt:bridge", *core::json::parse("[1005, 502, 0, 1700000000]")}};
  EXPECT_EQ(conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), widened)->executions,
            2U);
  EXPECT_EQ(cursor_from_value(widened.cursors.at("mt:bridge"))->history_from, 1'600'000'000);
  Sink full;
  full.cursors = sink.cursors;
  auto req = request_for(bridge_account(core::ProviderId::Metatrader5, folder.string()));
  req.full = true;
  EXPECT_EQ(conn->sync(req, full)->executions, 2U);
}

// Which unreadable deal rows are fills set aside: buys and sells by name or
// MQL5 number, and rows without a type, or with one that reads as none
// known, that name a symbol; balance rows and other numbered types are not.
// A row whose time does not read is bounded by its place in the file.
TEST(MtSync, Mt5UnreadableDealsThatMayBeFillsAreSetAside) {
  auto row = [](std::string ticket, std::string type, std::string symbol, std::string volume, std::string time) {
    return std::vector<std::string>{ticket, "0", "0", time, "0", type, "DEAL_ENTRY_OUT", "", symbol, volume,
                                    "1.1", "0", "0", "0", "0", "0", "0", "0", "", ""};
  };
  auto spec = mt5_spec();
  spec.deals = tw::Rows{row("2001", "1", "EURUSD", "x", "1751367900"),
                        row("2002", "DEAL_TYPE_BALANCE", "", "x", "1751367960"),
                        row("2003", "", "EURUSD", "x", "soon"),
                        row("2004", "2", "EURUSD", "x", "1751368020"),
                        row("2005", "deal_type_sell", "EURUSD", "1", "1751368080"),
                        row("2006", "DEAL_TYPE_SELL", "EURUSD", "", "1751368140"),
                        row("2007", "DEAL_TYPE_BUYSELL", "EURUSD", "1", "1751368200"),
                        row("2008", "", "EURUSD", "1", "1751368260")};
  TempDir tmp;
  auto folder = tw::write_export(tmp.path(), spec);
  const WallClock fixed = [] { return utc(2025, 7, 1, 12, 0); };
  auto conn = make_bridge_connector(core::ProviderId::Metatrader5, {std::nullopt, fixed});
  Sink sink;
  auto stats = conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  std::vector<std::string> ids;
  for (const auto& f : sink.aside) ids.push_back(f.id.value_or("-") + (f.time ? "@t" : "") + ":" + f.symbol.value_or(""));
  EXPECT_EQ(ids, (std::vector<std::string>{"2001@t:EURUSD", "2003@t:EURUSD", "2006@t:EURUSD", "2007@t:EURUSD",
                                           "2008@t:EURUSD"}));
  // The row without a time lies before the next row's.
  EXPECT_EQ(sink.aside[1].time, std::optional<std::int64_t>(1751368020LL * 1000 - 10'800'000));
  EXPECT_EQ(sink.executions.size(), 1U);
  EXPECT_TRUE(sink.ledger.empty());
  const auto warned = [&](std::string_view text) {
    return std::find(stats->warnings.begin(), stats->warnings.end(), text) != stats->warnings.end();
  };
  EXPECT_TRUE(warned("MT5: riga deals.csv scartata: deal 2007: campo 'type' non valido"));
  EXPECT_TRUE(warned("MT5: riga deals.csv scartata: deal 2008: campo 'type' mancante"));
}

TEST(MtSync, CancellationAndSinkErrorsCommitNothing) {
  TempDir tmp;
  auto spec = mt5_spec();
  spec.deals = tw::Rows{};
  for (int i = 0; i < 1200; ++i) {
    spec.deals->push_back({std::to_string(2000 + i), "0", "0", "1751364000", "0", "DEAL_TYPE_BALANCE", "", "", "",
                           "", "", "", "", "", "1.00", "", "", "0", "", ""});
  }
  auto folder = tw::write_export(tmp.path(), spec);
  auto conn = make_bridge_connector(core::ProviderId::Metatrader5, {});
  for (int after : {0, 1, 2}) {
    Sink sink;
    sink.cancel_after_polls = after;
    auto r = conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), sink);
    if (after < 3 && after * 500 < 1200) {
      ASSERT_FALSE(r.has_value()) << after;
      EXPECT_EQ(r.error().kind, ConnectorError::Kind::Cancelled);
      EXPECT_FALSE(sink.committed);
      // Progress was offered at every poll before the cancel: rows 0, 500, …
      ASSERT_EQ(sink.progress_calls.size(), static_cast<std::size_t>(after));
      for (int k = 0; k < after; ++k) EXPECT_EQ(sink.progress_calls[static_cast<std::size_t>(k)].first, 500U * static_cast<unsigned>(k));
    }
  }
  Sink failing;
  failing.fail = true;
  auto r = conn->sync(request_for(bridge_account(core::ProviderId::Metatrader5, folder.string())), failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConnectorError::Kind::Storage);
  EXPECT_FALSE(failing.committed);
  EXPECT_TRUE(failing.cursors.empty());
}

tw::Rows mt4_history() {
  return {{"10", "6", "other_6", "", "0.00000000", "1751000000", "0.00000", "1751000000", "0.00000", "0.00000",
           "0.00000", "0.00000000", "0.00000000", "1000.00000000", "0", "Deposit", "0"},
          {"123", "0", "buy", "EURUSD", "0.10000000", "1751364000", "1.10000", "1751367600", "1.10500", "0.00000",
           "0.00000", "-0.70000000", "0.00000000", "50.00000000", "0", "[tp]", "0"},
          {"124", "2", "buy_limit", "EURUSD", "0.10000000", "1751367000", "1.09000", "1751368000", "1.09000",
           "0.00000", "0.00000", "0.00000000", "0.00000000", "0.00000000", "0", "cancelled", "0"}};
}

TEST(MtSync, Mt4HistoryCursorAndWidenedHistory) {
  TempDir tmp;
  tw::ExportSpec spec;
  spec.writer = tw::Writer::E4;
  spec.history = mt4_history();
  spec.trades = tw::Rows{{"130", "1", "sell", "GBPUSD", "0.20000000", "1751368000", "1.27000", "0", "1.26900",
                          "0.00000", "0.00000", "0.00000000", "0.00000000", "2.00000000", "0", "", "0"},
                         {"131", "5", "sell_stop", "USDCHF", "0.10000000", "1751368000", "0.88000", "0", "0.89000",
                          "0.00000", "0.00000", "0.00000000", "0.00000000", "0.00000000", "0", "", "0"}};
  auto folder = tw::write_export(tmp.path(), spec);
  auto conn = make_bridge_connector(core::ProviderId::Metatrader4, {});
  const auto account = bridge_account(core::ProviderId::Metatrader4, folder.string(), ", \"serverTimezone\": \"UTC+3\"");
  Sink sink;
  auto stats = conn->sync(request_for(account), sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  EXPECT_EQ(stats->streams, (std::vector<std::string>{"orders"}));
  EXPECT_EQ(stats->history_quality, core::DataQuality::Complete);
  EXPECT_EQ(stats->executions, 3U);  // 123:in, 123:out, 130:in
  EXPECT_EQ(stats->orders, 2U);      // the cancelled limit and the working stop
  EXPECT_EQ(sink.ledger.at(0).description, "balance: Deposit");
  EXPECT_EQ(sink.positions.size(), 1U);
  // GBPUSD comes with an execution; the pending order's USDCHF does not make an instrument.
  ASSERT_EQ(sink.instruments.size(), 2U);
  EXPECT_EQ(sink.instruments[1].symbol, "GBPUSD");
  EXPECT_EQ(sink.instruments[1].asset_class, core::AssetClass::Other);
  auto cursor = cursor_from_value(sink.cursors.at("mt:bridge")).value();
  EXPECT_EQ(cursor.last_close, 1751368000);
  EXPECT_EQ(cursor.history_from, 1751000000);

  // The rows at last_close are read again, the older ones not.
  Sink again;
  again.cursors = sink.cursors;
  EXPECT_EQ(conn->sync(request_for(account), again)->orders, 2U);
  EXPECT_EQ(again.executions.size(), 1U);  // only the open trade's entry

  // Widening the account history brings older trades in.
  spec.history->insert(spec.history->begin(),
                       {"90", "1", "sell", "EURUSD", "0.10000000", "1740000000", "1.05000", "1740003600", "1.04000",
                        "0.00000", "0.00000", "0.00000000", "0.00000000", "100.00000000", "0", "", "0"});
  tw::write_export(tmp.path(), spec);
  Sink widened;
  widened.cursors = sink.cursors;
  ASSERT_TRUE(conn->sync(request_for(account), widened).has_value());
  bool old_trade = false;
  for (const auto& e : widened.executions) old_trade = old_trade || e.external_id == "90:out";
  EXPECT_TRUE(old_trade);
  EXPECT_EQ(cursor_from_value(widened.cursors.at("mt:bridge"))->history_from, 1740003600);

  spec.history = tw::Rows{};
  tw::write_export(tmp.path(), spec);
  Sink empty;
  auto e = conn->sync(request_for(account), empty);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->warnings.back().starts_with("MT4: nessuna operazione nello storico esportato."));
  EXPECT_EQ(e->executions, 1U);  // the open trades are still read
}

// ---------------------------------------------------------------- check

TEST(MtCheck, RightsUnknownAndWarnings) {
  TempDir tmp;
  auto spec = mt5_spec();
  auto folder = tw::write_export(tmp.path(), spec);
  const std::int64_t exported = spec.time_gmt * 1000;
  auto conn_at = [&](std::int64_t now, core::ProviderId p) {
    return make_bridge_connector(p, {std::nullopt, [now] { return now; }});
  };
  auto account = bridge_account(core::ProviderId::Metatrader5, folder.string(), ", \"serverTimezone\": \"NY+7\"");
  auto c = conn_at(exported + 86'400'000, core::ProviderId::Metatrader5)->check(request_for(account));
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_TRUE(c->ok);
  ASSERT_TRUE(c->permissions.has_value());
  EXPECT_EQ(c->permissions->raw_permissions,
            (std::vector<std::string>{"ACCOUNT_TRADE_ALLOWED=true", "ACCOUNT_TRADE_EXPERT=true",
                                      "TERMINAL_TRADE_ALLOWED=false", "MQL_TRADE_ALLOWED=true"}));
  EXPECT_FALSE(c->permissions->can_trade.has_value());
  EXPECT_FALSE(c->permissions->can_withdraw.has_value());
  EXPECT_TRUE(c->permissions->can_read);
  EXPECT_EQ(c->permissions->notes.at(2), "Cartella: " + folder.string());
  ASSERT_EQ(c->warnings.size(), 1U);  // the trading warning; exactly 24 hours is not old
  EXPECT_TRUE(c->warnings[0].starts_with("ATTENZIONE: il terminale permette il trading"));
  EXPECT_EQ(c->external_ref, "51234");
  EXPECT_EQ(c->base_currency, "USD");
  EXPECT_EQ(c->position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(c->markets, (std::vector<core::MarketType>{core::MarketType::Forex, core::MarketType::Cfd}));

  auto old = conn_at(exported + 25 * 3'600'000, core::ProviderId::Metatrader5)->check(request_for(account));
  EXPECT_EQ(old->warnings.back(),
            "L'ultima esportazione risale a 2025-07-01 10:00 UTC (più di 24 ore fa): apri il terminale con Kavro "
            "Bridge attivo su un grafico (o esegui di nuovo lo script Kavro_Export).");

  const std::pair<std::string_view, std::optional<core::PositionMode>> modes[] = {
      {"\"ACCOUNT_MARGIN_MODE_RETAIL_NETTING\"", core::PositionMode::Netting},
      {"\"ACCOUNT_MARGIN_MODE_EXCHANGE\"", core::PositionMode::Netting},
      {"\"retail hedging\"", core::PositionMode::Hedging},
      {"", std::nullopt}};
  for (const auto& [m, mode] : modes) {
    spec.json_override = {{"margin_mode", std::string(m)}, {"time_gmt", ""}};
    tw::write_export(tmp.path(), spec);
    auto r = conn_at(exported, core::ProviderId::Metatrader5)->check(request_for(account));
    EXPECT_EQ(r->position_mode, mode) << m;
    EXPECT_EQ(r->warnings.back(), "Data dell'esportazione non disponibile.");
  }

  tw::ExportSpec mt4;
  mt4.writer = tw::Writer::E4;
  mt4.history = tw::Rows{};
  mt4.login = 7;
  auto f4 = tw::write_export(tmp.path(), mt4);
  auto a4 = bridge_account(core::ProviderId::Metatrader4, f4.string(), ", \"serverTimezone\": \"UTC\"");
  a4.external_ref = "7";
  auto c4 = conn_at(exported, core::ProviderId::Metatrader4)->check(request_for(a4));
  ASSERT_TRUE(c4.has_value());
  EXPECT_EQ(c4->position_mode, core::PositionMode::Hedging);
  EXPECT_TRUE(c4->warnings.back().starts_with("Storico MT4 vuoto"));
}

// ---------------------------------------------------------------- candles

tw::Rows bars(std::int64_t from, std::int64_t step, int n, double base = 1.1) {
  tw::Rows out;
  for (int i = 0; i < n; ++i) {
    const double p = base + i * 0.001;
    out.push_back({std::to_string(from + i * step), std::to_string(p), std::to_string(p + 0.0005),
                   std::to_string(p - 0.0005), std::to_string(p + 0.0002), "10", "1", "0"});
  }
  return out;
}

TEST(MtCandles, FileChoiceMergeAndBuckets) {
  TempDir tmp;
  const auto utc0 = clock_of("UTC");
  const std::int64_t t0 = secs(2025, 7, 1, 0, 0);
  tw::ExportSpec spec;
  // H1 starts after the window start, M5 before it: the M5 file serves the start.
  spec.rates = {{"EURUSD", "H1", bars(t0 + 7200, 3600, 5)}, {"EURUSD", "M5", bars(t0, 300, 36)}};
  auto folder = tw::write_export(tmp.path(), spec);
  auto c = read_bridge_candles(folder, utc0, "eurusd", core::Timeframe::H1, t0 * 1000, (t0 + 3 * 3600) * 1000);
  ASSERT_TRUE(c.has_value() && c->has_value());
  ASSERT_EQ((*c)->size(), 3U);
  EXPECT_EQ((**c)[0].time, t0 * 1000);
  EXPECT_DOUBLE_EQ((**c)[0].open, 1.1);
  EXPECT_DOUBLE_EQ((**c)[0].close, 1.1 + 11 * 0.001 + 0.0002);
  EXPECT_DOUBLE_EQ(*(**c)[0].volume, 120.0);

  // Both start before the window: the coarser H1 file.
  spec.rates = {{"EURUSD", "H1", bars(t0, 3600, 5, 2.0)}, {"EURUSD", "M5", bars(t0, 300, 36)}};
  tw::write_export(tmp.path(), spec);
  c = read_bridge_candles(folder, utc0, "EURUSD", core::Timeframe::H1, t0 * 1000, (t0 + 3 * 3600) * 1000);
  EXPECT_DOUBLE_EQ((**c)[0].open, 2.0);

  // Only M15: four bars per hour. Only H4: nothing for 1h candles.
  spec.rates = {{"EURUSD", "M15", bars(t0, 900, 8)}};
  tw::write_export(tmp.path(), spec);
  c = read_bridge_candles(folder, utc0, "EURUSD", core::Timeframe::H1, t0 * 1000, (t0 + 2 * 3600) * 1000);
  ASSERT_EQ((*c)->size(), 2U);
  EXPECT_DOUBLE_EQ(*(**c)[1].volume, 40.0);
  spec.rates = {{"EURUSD", "H4", bars(t0, 14400, 2)}};
  tw::write_export(tmp.path(), spec);
  c = read_bridge_candles(folder, utc0, "EURUSD", core::Timeframe::H1, t0 * 1000, (t0 + 2 * 3600) * 1000);
  EXPECT_FALSE(c->has_value());

  // Weeks start on Monday; NY+7 bars become UTC candles.
  spec.rates = {{"EURUSD", "D1", {{std::to_string(secs(2025, 1, 5, 12, 0)), "1", "2", "0.5", "1.5", "", "", ""},
                                  {std::to_string(secs(2025, 1, 6, 12, 0)), "1", "2", "0.5", "1.5", "", "", ""}}}};
  tw::write_export(tmp.path(), spec);
  c = read_bridge_candles(folder, utc0, "EURUSD", core::Timeframe::W1, utc(2024, 12, 1, 0, 0), utc(2025, 2, 1, 0, 0));
  ASSERT_EQ((*c)->size(), 2U);
  EXPECT_EQ((**c)[0].time, utc(2024, 12, 30, 0, 0));
  EXPECT_EQ((**c)[1].time, utc(2025, 1, 6, 0, 0));
  spec.rates = {{"EURUSD", "H1", {{std::to_string(secs(2025, 7, 1, 10, 0)), "1", "2", "0.5", "1.5", "", "", ""}}}};
  tw::write_export(tmp.path(), spec);
  c = read_bridge_candles(folder, clock_of("NY+7"), "EURUSD", core::Timeframe::H1, utc(2025, 7, 1, 0, 0),
                          utc(2025, 7, 2, 0, 0));
  ASSERT_EQ((*c)->size(), 1U);
  EXPECT_EQ((**c)[0].time, utc(2025, 7, 1, 7, 0));

  // Volumes: an empty cell adds nothing, in either order; garbled prices skip the row.
  spec.rates = {{"EURUSD", "M5", {{std::to_string(t0), "1", "2", "0.5", "1.5", "10", "", ""},
                                  {std::to_string(t0 + 300), "1", "2", "0.5", "1.5", "", "", ""},
                                  {std::to_string(t0 + 600), "nan", "2", "0.5", "1.5", "7", "", ""},
                                  {std::to_string(t0 + 900), "0x1p3", "2", "0.5", "1.5", "7", "", ""},
                                  {std::to_string(t0 + 3600), "1", "2", "0.5", "1.5", "", "", ""},
                                  {std::to_string(t0 + 3900), "1", "inf", "0.5", "1.5", "10", "", ""},
                                  {std::to_string(t0 + 4200), "1", "2", "0.5", "1.5", "10", "", ""}}}};
  tw::write_export(tmp.path(), spec);
  c = read_bridge_candles(folder, utc0, "EURUSD", core::Timeframe::H1, t0 * 1000, (t0 + 7200) * 1000);
  ASSERT_EQ((*c)->size(), 2U);
  EXPECT_DOUBLE_EQ(*(**c)[0].volume, 10.0);
  EXPECT_DOUBLE_EQ(*(**c)[1].volume, 10.0);

  // A traversing index entry names no file.
  write_text(folder / "rates_index.csv",
             "symbol,timeframe,file,bars,first_time,last_time\r\nEURUSD,H1,..\\..\\x.csv,1,0,0\r\n");
  c = read_bridge_candles(folder, utc0, "EURUSD", core::Timeframe::H1, t0 * 1000, (t0 + 7200) * 1000);
  EXPECT_FALSE(c->has_value());
}

TEST(MtWriter, AccountJsonKeyCountsAndValidJson) {
  const std::pair<tw::Writer, std::size_t> counts[] = {
      {tw::Writer::E5, 41}, {tw::Writer::E4, 36}, {tw::Writer::S5, 38}, {tw::Writer::S4, 33}};
  for (const auto& [w, n] : counts) {
    EXPECT_EQ(tw::account_json_keys(w).size(), n);
    tw::ExportSpec s;
    s.writer = w;
    s.company = "Ctl\x01 \"Q\"\\";
    const std::string text = tw::account_json_text(s);
    auto doc = core::json::parse(text);
    ASSERT_TRUE(doc.has_value()) << text;
    EXPECT_EQ(*doc->find("company")->as_string(), "Ctl\x01 \"Q\"\\");
    EXPECT_TRUE(text.ends_with("  \"complete\": true\r\n}\r\n"));
  }
}

TEST(MtWriter, ValidatorAcceptsTheWriterAndNamesDeviations) {
  TempDir tmp;
  tw::ExportSpec spec;
  spec.symbols = tw::Rows{{"EURUSD", "Euro, \"US\" Dollar", "Forex\\EURUSD", "5", "0.00001", "100000.00000000",
                          "0.00001", "1.00000000", "0.01000000", "100.00000000", "0.01000000", "EUR", "USD", "EUR",
                          "SYMBOL_CALC_MODE_FOREX"}};
  spec.deals = tw::Rows{{"1001", "501", "701", "1751364000", "1751364000123", "DEAL_TYPE_BUY", "DEAL_ENTRY_IN",
                         "DEAL_REASON_CLIENT", "EURUSD", "1.00000000", "1.10000", "-3.50", "0.00", "0.00", "0.00",
                         "0.00000", "0.00000", "0", "a, b", ""}};
  spec.orders = tw::Rows{};
  spec.positions = tw::Rows{};
  spec.rates = {{"EURUSD", "H1", {{"1751364000", "1.10000", "1.10100", "1.09900", "1.10050", "10", "1", "0"}}}};
  auto folder = tw::write_export(tmp.path(), spec);
  EXPECT_EQ(tw::validate_export(folder, tw::Writer::E5), std::vector<std::string>{});
  EXPECT_EQ(tw::validate_export(folder, std::nullopt), std::vector<std::string>{});
  EXPECT_FALSE(tw::validate_export(folder, tw::Writer::S5).empty());  // the script writes no "exporter"

  spec.deals->at(0)[10] = "1.1";  // price with the wrong digit count
  spec.json_override = {{"credit", "0"}};
  folder = tw::write_export(tmp.path(), spec);
  write_text(folder / "positions.csv", "ticket,identifier\n");
  write_text(folder / "orders.csv.tmp", "x");
  auto issues = tw::validate_export(folder, tw::Writer::E5);
  auto has = [&](std::string_view part) {
    for (const auto& i : issues) {
      if (i.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("deals.csv line 2: price '1.1' not as written"));
  EXPECT_TRUE(has("account.json: credit is not a string"));
  EXPECT_TRUE(has("positions.csv: a line ends without CR LF"));
  EXPECT_TRUE(has("positions.csv: header is 'ticket,identifier'"));
  EXPECT_TRUE(has("temporary file left: orders.csv.tmp"));
}

}  // namespace
}  // namespace kavro::connectors::metatrader
