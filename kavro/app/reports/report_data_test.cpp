// build_report_data over a real encrypted database (the demo data): every
// kind, the request checks before any body runs, each expensive body only for
// its sections, titles, notes, the account rule; and the trade list's order
// and cut.
#include "kavro/app/reports/report_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "kavro/app/demo/demo.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/time.hpp"
#include "kavro/reports/report_text.hpp"

namespace kavro::app {
namespace {

using core::ReportKind;
using core::ReportSection;

// The real bodies, counted.
struct Spy {
  // A body that never ran has no key; reading it with operator[] gives 0, so tests can compare any
  // name without checking first.
  std::map<std::string, int> calls;
  // One entry for each breakdowns call, in call order, holding the dimensions that call was given.
  std::vector<std::vector<engine::Dimension>> dimensions;
  // Each wrapper counts before it forwards, so a call that fails is counted too. The wrappers hold
  // `this`: the Spy must stay alive and in place for as long as the returned bodies are used.
  ReportBodies bodies() {
    auto real = default_report_bodies();
    ReportBodies b;
    b.dashboard = [this, real](AppContext& c, const core::ViewContext& v, std::int64_t now) {
      ++calls["dashboard"];
      return real.dashboard(c, v, now);
    };
    b.dataset = [this, real](AppContext& c, const core::ViewContext& v) {
      ++calls["dataset"];
      return real.dataset(c, v);
    };
    b.groups = [this, real](AppContext& c) {
      ++calls["groups"];
      return real.groups(c);
    };
    b.risk = [this, real](AppContext& c, const core::ViewContext& v, std::int64_t now) {
      ++calls["risk"];
      return real.risk(c, v, now);
    };
    b.capital_base = [this, real](AppContext& c, const core::ViewContext& v, std::int64_t now) {
      ++calls["capital_base"];
      return real.capital_base(c, v, now);
    };
    b.breakdowns = [this, real](AppContext& c, const core::ViewContext& v, std::span<const engine::Dimension> d) {
      ++calls["breakdowns"];
      // The span doesn't own its elements, so they are copied here to be readable after the call
      // returns.
      dimensions.emplace_back(d.begin(), d.end());
      return real.breakdowns(c, v, d);
    };
    b.prop = [this, real](AppContext& c) {
      ++calls["prop"];
      return real.prop(c);
    };
    return b;
  }
  int total() const {
    int n = 0;
    for (const auto& [k, v] : calls) n += v;
    return n;
  }
};

// Tests over one database shared by the whole suite, with the account list read afresh for each
// test. A test that changed the stored data would change what the tests after it see.
class ReportDataTest : public testing::AppTest {
 protected:
  static inline std::shared_ptr<AppContext> shared_ctx;
  static inline std::unique_ptr<testing::TempDir> shared_dir;
  // Not owning: points into shared_ctx, which lives until the suite is torn down.
  AppContext* ctx = nullptr;
  std::vector<db::Account> accounts;

  void SetUp() override {
    // The demo data are generated once for the suite: they take a while.
    if (!shared_ctx) {
      // The directory comes first because the database and the key file are both placed under it.
      shared_dir = std::make_unique<testing::TempDir>();
      auto o = options(*shared_dir / "data");
      o.key_protector = std::shared_ptr<security::KeyProtector>(
          security::make_file_key_protector(*shared_dir / "secrets" / "user.key"));
      auto opened = open_app_context(o);
      ASSERT_TRUE(opened.has_value()) << opened.error().to_json();
      shared_ctx = *opened;
      auto n = demo::generate_demo_data(*shared_ctx, 1'733'000'000'000);
      ASSERT_TRUE(n.has_value()) << n.error().to_json();
    }
    ctx = shared_ctx.get();
    auto list = ctx->with_reader([](db::Connection& c) { return db::accounts_list(c, true); });
    ASSERT_TRUE(list.has_value());
    accounts = *list;
    // With a single account, the test that narrows a report to one account would pass even if
    // nothing were narrowed.
    ASSERT_GE(accounts.size(), 2u);
  }
  static void TearDownTestSuite() {
    // The context goes before the directory, so the database is let go before the files under it
    // are removed.
    shared_ctx.reset();
    shared_dir.reset();
  }

  // A request with only kind, currency, zone and day basis set. Sections, title, language and
  // account stay unset, so the build falls back on its defaults unless a test fills them in.
  static core::ReportSpec spec(ReportKind kind, const std::string& currency = "USD") {
    core::ReportSpec s;
    s.kind = kind;
    s.view.currency = currency;
    s.view.timezone = "Europe/Rome";
    s.view.day_basis = core::DayBasis::CloseTime;
    return s;
  }
  // The first personal account, or the first of any kind when there is none. SetUp has already
  // required a non-empty list, so front() is valid; the reference points into `accounts` and lasts
  // as long as the fixture.
  const db::Account& personal() const {
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [](const db::Account& a) { return a.kind == core::AccountKind::Personal; });
    return it != accounts.end() ? *it : accounts.front();
  }
};

TEST_F(ReportDataTest, EveryKindBuildsOnTheDemoData) {
  // Walks the enum's own table, so a kind added there is tested without touching this loop.
  for (const auto& e : core::EnumTable<ReportKind>::entries) {
    auto s = spec(e.value);
    // Only this kind is refused when the request names no account.
    if (e.value == ReportKind::Account) s.options.account_id = personal().id;
    auto r = build_report_data(*ctx, s, std::nullopt);
    ASSERT_TRUE(r.has_value()) << e.code << ": " << r.error().to_json();
    EXPECT_EQ(r->meta.kind, e.value);
    EXPECT_FALSE(r->meta.accounts.empty()) << e.code;
    EXPECT_TRUE(r->meta.data_from.has_value()) << e.code;
    EXPECT_EQ(r->meta.sections, reports::default_report_sections(e.value)) << e.code;
    // Summary is looked for in first place only: a kind whose default list held it further down
    // would fail here although its summary was built.
    EXPECT_EQ(r->summary.has_value(), r->meta.sections.front() == ReportSection::Summary) << e.code;
    EXPECT_FALSE(r->methodology.metrics.empty()) << e.code;
    EXPECT_EQ(r->meta.currency, "USD");
    EXPECT_TRUE(r->meta.demo);
  }
}

TEST_F(ReportDataTest, ChecksComeBeforeAnyBody) {
  struct Case {
    std::string currency;
    std::string zone;
    ReportKind kind;
    std::string message;
  };
  // No case sets an account id. The two rows with an unknown zone and kind Account break several
  // rules at once and so fix the order: "x" reports the currency although zone and account are
  // wrong too, and with "EUR" the zone is reported before the missing account.
  const std::vector<Case> cases = {
      {"EURO-X", "Europe/Rome", ReportKind::MonthlySummary, "valuta di riferimento non valida"},
      {"E", "Europe/Rome", ReportKind::MonthlySummary, "valuta di riferimento non valida"},
      {"ABCDEFGHIJK", "Europe/Rome", ReportKind::MonthlySummary, "valuta di riferimento non valida"},
      {"EUR", "Europe/Nowhere", ReportKind::MonthlySummary, "invalid timezone 'Europe/Nowhere'"},
      {"x", "Europe/Nowhere", ReportKind::Account, "valuta di riferimento non valida"},
      {"EUR", "Europe/Nowhere", ReportKind::Account, "invalid timezone 'Europe/Nowhere'"},
      {"EUR", "Europe/Rome", ReportKind::Account, "seleziona il conto del report"},
  };
  for (const auto& c : cases) {
    // A fresh Spy for each case, so the count below belongs to this request alone.
    Spy spy;
    auto s = spec(c.kind, c.currency);
    s.view.timezone = c.zone;
    auto r = build_report_data(*ctx, s, std::nullopt, spy.bodies());
    ASSERT_FALSE(r.has_value()) << c.currency << " " << c.zone;
    EXPECT_EQ(r.error().code(), "invalid_input");
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(spy.total(), 0) << c.message;
  }
}

TEST_F(ReportDataTest, ExpensiveBodiesOnlyForTheirSections) {
  struct Case {
    std::vector<ReportSection> sections;
    int risk;
    int capital_base;
    int breakdowns;
    int prop;
    std::vector<engine::Dimension> dims;
  };
  using enum ReportSection;
  using D = engine::Dimension;
  // Each row is a section list, then the expected calls of risk, capital_base, breakdowns and
  // prop, then the dimensions. The curve alone asks for the capital base, but with Drawdowns the
  // risk figures already supply it. In the Strategies, Symbols, Strategies row the repeat adds
  // nothing, Strategies brings two dimensions, and Symbol comes first whatever the order
  // requested.
  const std::vector<Case> cases = {
      {{}, 0, 0, 0, 0, {}},
      {{Summary, Capital, Periods, Accounts, Fees, Trades}, 0, 0, 0, 0, {}},
      {{EquityCurve}, 0, 1, 0, 0, {}},
      {{Drawdowns, EquityCurve}, 1, 0, 0, 0, {}},
      {{Drawdowns}, 1, 0, 0, 0, {}},
      {{Symbols}, 0, 0, 1, 0, {D::Symbol}},
      {{Strategies, Symbols, Strategies}, 0, 0, 1, 0, {D::Symbol, D::Strategy, D::Tag}},
      {{Prop}, 0, 0, 0, 1, {}},
  };
  // Filled by the two rows that ask for the curve: the first gets its base from the capital_base
  // body, the second from the risk body.
  std::vector<std::optional<core::Decimal>> curve_bases;
  for (const auto& c : cases) {
    Spy spy;
    auto s = spec(ReportKind::MonthlySummary);
    s.options.sections = c.sections;
    auto r = build_report_data(*ctx, s, std::nullopt, spy.bodies());
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    // Dashboard and dataset run once whatever the sections, even for the empty list.
    EXPECT_EQ(spy.calls["dashboard"], 1);
    EXPECT_EQ(spy.calls["dataset"], 1);
    EXPECT_EQ(spy.calls["risk"], c.risk) << c.sections.size();
    EXPECT_EQ(spy.calls["capital_base"], c.capital_base) << c.sections.size();
    if (r->curve) curve_bases.push_back(r->curve->capital_base);
    EXPECT_EQ(spy.calls["breakdowns"], c.breakdowns);
    EXPECT_EQ(spy.calls["prop"], c.prop);
    if (c.breakdowns) {
      // All dimensions go into a single call: three dimensions still mean one entry here, not
      // three.
      ASSERT_EQ(spy.dimensions.size(), 1u);
      EXPECT_EQ(spy.dimensions[0], c.dims);
    }
    // The request may repeat a section or list them in another order, so the report is compared
    // with the normalised list rather than with the request itself.
    EXPECT_EQ(r->meta.sections, reports::effective_sections(c.sections));
    EXPECT_EQ(r->breakdowns.size(), c.dims.size());
    EXPECT_EQ(r->curve.has_value(), std::count(c.sections.begin(), c.sections.end(), EquityCurve) > 0);
    EXPECT_EQ(r->prop.has_value(), std::count(c.sections.begin(), c.sections.end(), Prop) > 0);
  }
  // The curve's capital base is the risk figures' one either way.
  ASSERT_EQ(curve_bases.size(), 2u);
  EXPECT_EQ(curve_bases[0], curve_bases[1]);
}

// Group names only serve to label the filter, so a failure to read them doesn't fail the report:
// the label falls back on the group's id, here "#7".
TEST_F(ReportDataTest, FailedGroupReadIsDropped) {
  Spy spy;
  auto bodies = spy.bodies();
  bodies.groups = [](AppContext&) -> db::DbResult<std::vector<db::AccountGroup>> {
    return std::unexpected(db::DbError::sqlite(5, "database is locked"));
  };
  auto s = spec(ReportKind::Fees);
  s.view.filter.group_ids = {7};
  auto r = build_report_data(*ctx, s, std::nullopt, bodies);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  ASSERT_FALSE(r->meta.filters.empty());
  EXPECT_EQ(r->meta.filters.front(), "Gruppi di conti: #7");
}

TEST_F(ReportDataTest, TitlesAndLanguage) {
  struct Case {
    std::optional<std::string> title;
    ReportKind kind;
    std::optional<core::ReportLang> lang;
    std::string want;
  };
  const std::string two_hundred = std::string(100, 'a') + std::string(100, 'b');
  // 122 characters but 125 bytes in UTF-8, where each "é" takes two. The expected title has 120
  // characters in 121 bytes; a cut at 120 bytes would split the first "é" in half.
  const std::string accented = std::string(119, 'x') + "ééé";
  // A missing title and a blank one both give the kind's default, in the report's language.
  // Surrounding spaces are trimmed, and 200 characters are cut to 120: the 100 "a" and 20 of the
  // "b". An account report adds the account's name to the default title only, never to a chosen
  // one.
  const std::vector<Case> cases = {
      {std::nullopt, ReportKind::Fees, core::ReportLang::En, "Fees report"},
      {"   ", ReportKind::Fees, core::ReportLang::It, "Report dei costi"},
      {"  Mio report  ", ReportKind::Fees, std::nullopt, "Mio report"},
      {two_hundred, ReportKind::Fees, std::nullopt, std::string(100, 'a') + std::string(20, 'b')},
      {accented, ReportKind::Fees, std::nullopt, std::string(119, 'x') + "é"},
      {std::nullopt, ReportKind::Account, core::ReportLang::It, "Report del conto \u2014 " + personal().name},
      {std::nullopt, ReportKind::Account, core::ReportLang::En, "Account report \u2014 " + personal().name},
      {"Scelto", ReportKind::Account, std::nullopt, "Scelto"},
  };
  for (const auto& c : cases) {
    auto s = spec(c.kind);
    s.options.title = c.title;
    s.options.lang = c.lang;
    // An empty list is not the same as no list: it asks for no sections, while an unset one
    // selects the kind's defaults. The title needs none of them.
    s.options.sections = std::vector<ReportSection>{};
    if (c.kind == ReportKind::Account) s.options.account_id = personal().id;
    auto r = build_report_data(*ctx, s, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(r->meta.title, c.want);
    // The application language is Italian unless the request names one.
    EXPECT_EQ(r->meta.lang, c.lang.value_or(core::ReportLang::It));
  }
}

TEST_F(ReportDataTest, AccountRestrictionAndUnknownAccount) {
  auto s = spec(ReportKind::Account);
  // A well-formed id that belongs to no account: it passes the request checks and fails only once
  // the view's accounts are known.
  s.options.account_id = core::Uuid::from_u64_pair(1, 2);
  auto missing = build_report_data(*ctx, s, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().message(), "conto non trovato o escluso dai filtri");

  // Another kind with an account: only that account, the groups dropped.
  auto m = spec(ReportKind::MonthlySummary);
  m.options.account_id = personal().id;
  // The account replaces the group filter, so this group must neither empty the report nor leave a
  // "Gruppi" line among the filters.
  m.view.filter.group_ids = {99};
  m.options.sections = std::vector<ReportSection>{ReportSection::Accounts, ReportSection::Trades};
  auto r = build_report_data(*ctx, m, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  ASSERT_EQ(r->meta.accounts.size(), 1u);
  EXPECT_EQ(r->meta.accounts[0].id, personal().id);
  for (const auto& row : r->trades->rows) EXPECT_EQ(row.account, personal().name);
  for (const auto& f : r->meta.filters) EXPECT_EQ(f.find("Gruppi"), std::string::npos) << f;
}

TEST_F(ReportDataTest, NotesAreListedOnce) {
  // The same note from the statistics and from the capital block, and a
  // repeat within the statistics: each listed once, first place kept.
  Spy spy;
  auto bodies = spy.bodies();
  // Copied out before the body is replaced: a wrapper that called bodies.dashboard itself would
  // call itself without end.
  auto real = bodies.dashboard;
  bodies.dashboard = [real](AppContext& c, const core::ViewContext& v, std::int64_t now) {
    auto d = real(c, v, now);
    if (d) {
      // Traced through: the statistics give A and B, the second A is dropped, the two open trades
      // add their sentence, and of the capital block's B and C only C is new. The expected order
      // is therefore statistics, open trades, capital.
      d->metrics.notes_it = {"nota A", "nota B", "nota A"};
      d->capital.notes_it = {"nota B", "nota C"};
      d->open_trades = 2;
    }
    return d;
  };
  auto s = spec(ReportKind::Account);
  s.options.account_id = personal().id;
  s.options.sections = std::vector<ReportSection>{ReportSection::Capital};
  auto r = build_report_data(*ctx, s, std::nullopt, bodies);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  const std::vector<std::string> want = {
      "nota A", "nota B", "2 operazioni aperte: conteggiate a parte, escluse dalle statistiche del P&L.", "nota C"};
  EXPECT_EQ(r->meta.notes, want);
  // Without the capital section its notes stay out.
  s.options.sections = std::vector<ReportSection>{ReportSection::Summary};
  // Only the sentence the report writes itself changes with the language; the injected notes come
  // through as they are.
  s.options.lang = core::ReportLang::En;
  auto no_capital = build_report_data(*ctx, s, std::nullopt, bodies);
  ASSERT_TRUE(no_capital.has_value());
  EXPECT_EQ(no_capital->meta.notes, (std::vector<std::string>{"nota A", "nota B",
                                                              "2 open trades: counted separately, excluded from P&L "
                                                              "statistics."}));

  // Missing daily rates: their note only when the statistics do not already
  // count the trades they left out.
  for (const std::uint32_t excluded : {0u, 3u}) {
    auto with_rates = spy.bodies();
    with_rates.dashboard = [real, excluded](AppContext& c, const core::ViewContext& v, std::int64_t now) {
      auto d = real(c, v, now);
      if (d) {
        // Drops the notes of the real figures, so that the list compared below holds just what
        // this case puts in.
        d->metrics.notes_it.clear();
        if (excluded > 0) d->metrics.notes_it = {"3 operazioni chiuse escluse: tasso di cambio USDT/EUR non disponibile"};
        d->metrics.excluded_trades = excluded;
        // One currency pair on two days counts as two missing rates, hence the "2" in the expected
        // note.
        d->missing_rates = {{"USDT", "EUR", "2025-03-01"}, {"USDT", "EUR", "2025-03-02"}};
      }
      return d;
    };
    s.options.lang = core::ReportLang::It;
    auto r2 = build_report_data(*ctx, s, std::nullopt, with_rates);
    ASSERT_TRUE(r2.has_value());
    const auto want2 = excluded > 0
                           ? std::vector<std::string>{"3 operazioni chiuse escluse: tasso di cambio USDT/EUR non disponibile"}
                           : std::vector<std::string>{
                                 "2 cambi giornalieri mancanti: le operazioni interessate sono escluse dai totali."};
    EXPECT_EQ(r2->meta.notes, want2) << excluded;
  }
}

TEST_F(ReportDataTest, PreviewCutKeepsTheEarliestTrades) {
  auto s = spec(ReportKind::TradeHistory);
  auto full = build_report_data(*ctx, s, std::nullopt);
  auto cut = build_report_data(*ctx, s, std::size_t{5});
  ASSERT_TRUE(full.has_value() && cut.has_value());
  // With five trades or fewer the cut would remove nothing and the checks below would prove
  // little.
  ASSERT_GT(full->trades->rows.size(), 5u);
  EXPECT_EQ(cut->trades->total, full->trades->total);
  ASSERT_EQ(cut->trades->rows.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(cut->trades->rows[i].id, full->trades->rows[i].id);
}

// The preview's cap through the whole body: a view of 2500 trades gives 2000
// rows and a total of 2500; the file exports' build (no cap) gives all.
TEST_F(ReportDataTest, PreviewCapOfTwoThousandRows) {
  auto big = std::make_shared<capital::ViewDataset>();
  for (int i = 0; i < 2500; ++i) {
    db::Trade t;
    // Ids fall while open times rise, so sorting by id alone would put the newest trade first. The
    // first row must be id 2500, the earliest.
    t.id = 2500 - i;
    t.open_time = 1'700'000'000'000 + i * 1000;
    t.account_id = personal().id;
    t.account_name = personal().name;
    big->trades.push_back(t);
    engine::AnalysisTrade a;
    a.trade_id = t.id;
    // Trades and converted run in parallel: the same index in both is the same trade, so both must
    // be filled together.
    big->converted.push_back(a);
  }
  big->accounts = accounts;
  Spy spy;
  auto bodies = spy.bodies();
  bodies.dataset = [big](AppContext&, const core::ViewContext&) -> std::expected<SharedViewDataset, AppError> {
    return big;
  };
  auto s = spec(ReportKind::TradeHistory);
  s.options.sections = std::vector<ReportSection>{ReportSection::Trades};
  auto preview = build_report_data(*ctx, s, std::size_t{2000}, bodies);
  ASSERT_TRUE(preview.has_value()) << preview.error().to_json();
  EXPECT_EQ(preview->trades->total, 2500u);
  ASSERT_EQ(preview->trades->rows.size(), 2000u);
  EXPECT_EQ(preview->trades->rows.front().id, 2500);
  // Rows 0 to 1999 are kept, one second apart, so the last opens 1999 seconds after the first.
  EXPECT_EQ(preview->trades->rows.back().open_time, 1'700'000'000'000 + 1999 * 1000);
  // The data range covers the whole view, not the cut list: its end is trade 2499, although the
  // last row shown is 1999.
  EXPECT_EQ(preview->meta.data_from, 1'700'000'000'000);
  EXPECT_EQ(preview->meta.data_to, 1'700'000'000'000 + 2499 * 1000);  // open trades end at their open time
  auto full = build_report_data(*ctx, s, std::nullopt, bodies);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->trades->rows.size(), 2500u);
}

// 2500 trades in a shuffled order: the 2000 earliest by open time, then id.
TEST(OrderReportTrades, CutsAfterSortingByOpenTimeThenId) {
  capital::ViewDataset d;
  for (int i = 0; i < 2500; ++i) {
    db::Trade t;
    // Within a pair the trade added later has the smaller id: i = 0 and 1 share a time with ids
    // 10000 and 9999, so 9999 must come first. Keeping insertion order on equal times would fail.
    t.id = 10'000 - i;
    t.open_time = 1'700'000'000'000 + (i / 2) * 1000;  // pairs share an open time
    t.close_time = t.open_time + 5000;
    t.tags = {"a"};
    d.trades.push_back(t);
    engine::AnalysisTrade a;
    a.trade_id = t.id;
    // The net repeats the index, and the id is 10000 minus it, so each row's expected figure can
    // be worked out from its id after shuffling.
    a.net = core::Decimal::from_i64(i);
    // A rate other than 1 shows whether it is applied again: the row must carry the net as it
    // stands, not doubled.
    a.fx_rate = core::Decimal::from_i64(2);
    d.converted.push_back(a);
  }
  // A fixed seed, so a failure can be repeated with the same order.
  std::mt19937 rng(7);
  // Indexes are shuffled rather than the two lists, so each trade keeps its converted figures at
  // the same position.
  std::vector<std::size_t> perm(d.trades.size());
  for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  capital::ViewDataset shuffled;
  for (auto i : perm) {
    shuffled.trades.push_back(d.trades[i]);
    shuffled.converted.push_back(d.converted[i]);
  }
  const auto ordered = order_report_trades(shuffled, 2000);
  ASSERT_TRUE(ordered.has_value());
  const auto& r = *ordered;
  EXPECT_EQ(r.total, 2500u);
  ASSERT_EQ(r.rows.size(), 2000u);
  for (std::size_t i = 1; i < r.rows.size(); ++i) {
    const auto& a = r.rows[i - 1];
    const auto& b = r.rows[i];
    // The comparison is strict, so a trade listed twice in a row fails as well as a wrong order.
    ASSERT_TRUE(a.open_time < b.open_time || (a.open_time == b.open_time && a.id < b.id)) << i;
  }
  // 2000 rows are 1000 whole pairs, with times 0 to 999 seconds after the first, so the cut falls
  // between two pairs.
  EXPECT_EQ(r.rows.back().open_time, 1'700'000'000'000 + 999 * 1000);
  // The converted figures follow their trade.
  for (const auto& row : r.rows) {
    const int i = 10'000 - static_cast<int>(row.id);
    EXPECT_EQ(row.net_view, core::Decimal::from_i64(i));
    EXPECT_EQ(row.duration_ms, 5000);
  }
  EXPECT_EQ(order_report_trades(shuffled, std::nullopt)->rows.size(), 2500u);
}

}  // namespace
}  // namespace kavro::app
