/*
 * Checks which parts the web copy build makes from a known database, which rows land in each, and
 * which parts carry a payload. The fixture opens a context for each test, and seed() fills it with
 * an ordinary account, a demo account, ledger rows, rates, notes and two attachments. build()
 * calls build_web_copy directly and reads everything, while run_web_copy_build also records image
 * hashes and reuses what the context kept from its last run; one test holds the two results
 * against each other. The digests of one build are handed to the next as the known ones, so a
 * payload marks a part that changed. Expected counts and dates follow from seed(), so a row added
 * there can shift several tests.
 */
#include "kavro/app/web_sync/build.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "kavro/app/context.hpp"
#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {
namespace {

using core::Decimal;

constexpr std::int64_t kMar15 = 1'710'460'800'000;  // 2024-03-15T00:00:00Z
constexpr std::int64_t kDay = 86'400'000;

// Reads the small test image whole; a file that cannot be opened gives an empty vector, not an
// error.
std::vector<std::uint8_t> png_bytes() {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/web/alpha-4x2.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The part's plain text, unpacked up to 16 MiB. It is empty both for a part without payload and
// for one that does not unpack, so a check that some text is absent passes on an empty result:
// pair it with a check that other text is present.
std::string text_of(const WebPart& p) {
  if (!p.payload) return {};
  auto plain = sync_model::gunzip_limited(*p.payload, 1 << 24);
  return plain ? std::string(plain->begin(), plain->end()) : std::string();
}

class WebBuildTest : public testing::AppTest {
 protected:
  core::Uuid acct = testing::account_id(1);
  core::Uuid demo = testing::account_id(2);

  // Runs one repository call on the writer connection. A failed ASSERT returns from this helper
  // only: the failure is recorded, but the caller goes on with its next line.
  template <class F>
  void write(F&& f) {
    auto r = ctx->with_writer([&](db::Connection& c) { return f(c); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // A full build on a reader connection with default settings. Nothing is recorded: the hashes it
  // had to compute stay in new_hashes, so a second call computes them again unless
  // run_web_copy_build has stored them.
  std::expected<WebBuild, AppError> build(bool include_demo, KnownDigests known = {}) {
    // Emptied first so that the size afterwards speaks of this build alone.
    new_hashes.clear();
    const core::AppSettings settings;
    return ctx->with_reader(
        [&](db::Connection& c) { return build_web_copy(c, settings, std::move(known), include_demo, new_hashes); });
  }

  // The order matters: accounts before their fills, fills and rates before the rebuilds, and the
  // rebuilds before the trade keys are read, since the journal entries and the first attachment
  // hang on those keys.
  void seed() {
    add_account(*ctx, acct);
    add_account(*ctx, demo);
    // Picks the account with the highest rowid, so it must run while the demo account is the last
    // one added.
    exec(*ctx, "UPDATE accounts SET provider = 'demo' WHERE id = (SELECT id FROM accounts ORDER BY rowid DESC LIMIT 1)");
    add_round_trip(*ctx, acct, "BTCUSDT", "t1", kMar15, "100", "110");
    // Opens on 2024-04-04, which gives the account a second closed month beside March.
    add_round_trip(*ctx, acct, "BTCUSDT", "t2", kMar15 + 20 * kDay, "110", "100.50");
    add_round_trip(*ctx, demo, "ETHUSDT", "d1", kMar15, "10", "11");
    db::InstrumentResolver resolver(core::ProviderId::Binance, acct);
    // A buy of 3 at 20.50 on 2024-04-24 with no sell after it, so its trade stays open and goes to
    // the "open" group and not to a month.
    db::Execution open;
    open.external_id = "o-in";
    open.stream = "spot";
    open.instrument = {"SOLUSDT", core::MarketType::Spot};
    open.side = core::Side::Buy;
    open.position_side = core::PositionSide::Both;
    open.qty = Decimal::from_i64(3);
    open.price = Decimal::from_scaled(2050, 2);
    open.time = kMar15 + 40 * kDay;
    open.source = core::SourceKind::Api;
    open.quality = core::DataQuality::Complete;
    write([&](db::Connection& c) {
      const db::Execution fills[] = {open};
      return db::executions_insert(c, acct, resolver, fills, std::nullopt);
    });
    // Two capital flows and one funding row. The deposit, on 2024-03-05, is the earliest time in
    // the data and so sets where the published rates begin. External ids and descriptions are
    // filled in so that their removal can be seen.
    std::vector<db::LedgerEntry> ledger;
    for (auto [kind, ext, t] : {std::tuple{core::LedgerKind::Deposit, "dep", kMar15 - 10 * kDay},
                                std::tuple{core::LedgerKind::Withdrawal, "wd", kMar15 + kDay},
                                std::tuple{core::LedgerKind::Funding, "fund", kMar15 + 2 * kDay}}) {
      db::LedgerEntry l;
      l.external_id = ext;
      l.stream = "wallet";
      l.kind = kind;
      l.asset = "USDT";
      l.amount = Decimal::from_scaled(1000, 2);
      l.time = t;
      l.description = "nota";
      l.source = core::SourceKind::Api;
      ledger.push_back(l);
    }
    write([&](db::Connection& c) { return db::ledger_insert(c, acct, resolver, ledger, std::nullopt); });
    // Three snapshots fall on 15 March and one on the 16th. The remainder gives them the values
    // 1000, 2000, 3000 and 0, so points of the same day differ.
    for (std::int64_t t : {kMar15 + 1000, kMar15 + 2000, kMar15 + 3000, kMar15 + kDay}) {
      db::EquitySnapshot s{t, "USDT", Decimal::from_i64(t % 100000), std::nullopt, std::nullopt, std::nullopt,
                           core::SourceKind::Api, core::DataQuality::Complete};
      write([&](db::Connection& c) { return db::equity_snapshots_put(c, acct, s); });
    }
    // 31 days before the deposit of 2024-03-05 is 2024-02-03, so the first rate lies one day too
    // early and the second is the first one kept. XYZ is there to be filtered out, and the 2025
    // rate to give a second year.
    const db::FxRate rates[] = {
        {"2024-02-02", "EUR", "USD", Decimal::from_scaled(10800, 4), "ecb"},
        {"2024-02-03", "EUR", "USD", Decimal::from_scaled(10810, 4), "ecb"},
        {"2024-02-03", "XYZ", "USD", Decimal::from_scaled(5, 1), "ecb"},
        {"2025-01-02", "EUR", "USDT", Decimal::from_scaled(10300, 4), "ecb"},
    };
    write([&](db::Connection& c) { return db::fx_rates_upsert(c, rates); });
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, acct).has_value());
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, demo).has_value());

    // Two BTCUSDT trades exist; ordering by open time picks the March one.
    closed_key = *text(*ctx, "SELECT key FROM trades WHERE symbol = 'BTCUSDT' ORDER BY open_time LIMIT 1");
    open_key = *text(*ctx, "SELECT key FROM trades WHERE symbol = 'SOLUSDT'");
    demo_key = *text(*ctx, "SELECT key FROM trades WHERE symbol = 'ETHUSDT'");
    const auto png = png_bytes();
    // The last key belongs to no trade, so its entry ends up in journal/orphans.
    for (const std::string& key : {closed_key, open_key, demo_key, std::string("gone-trade")}) {
      db::JournalEntry e;
      e.trade_key = key;
      e.notes = "nota " + key;
      write([&](db::Connection& c) { return db::journal_upsert(c, e, false); });
    }
    write([&](db::Connection& c) { return db::journal_attachment_add(c, closed_key, "a.png", "image/png", png); });
    for (const char* day : {"2024-03-15", "2024-03-16", "2024-04-01"}) {
      db::DayNote n;
      n.day = day;
      n.plan = std::string("piano ") + day;
      write([&](db::Connection& c) { return db::day_note_upsert(c, n); });
    }
    // The same bytes as the journal attachment above, so that two attachment rows share one image
    // label.
    write([&](db::Connection& c) { return db::day_attachment_add(c, "2024-03-15", "b.png", "image/png", png); });
    // Marks 16 March as a demo day: its note is left out unless the demo is included, which leaves
    // one of the two March notes.
    exec(*ctx, "INSERT INTO settings (key, value) VALUES ('demo_day_notes', '[\"2024-03-16\"]')");
  }

  std::shared_ptr<AppContext> ctx = open_ok();
  std::vector<WebImageHash> new_hashes;
  // Empty until seed() has run.
  std::string closed_key, open_key, demo_key;
};

// Returns null when the label is absent. The pointer refers into the build's own vector, so the
// build must outlive it.
const WebPart* part(const WebBuild& b, std::string_view label) {
  for (const auto& p : b.parts) {
    if (p.label == label) return &p;
  }
  return nullptr;
}

// Accounts, instruments and settings are published even with nothing stored, the first two with
// zero rows; balances, rates, trades, journal and days appear only once they have rows.
TEST_F(WebBuildTest, EmptyDatabase) {
  auto b = build(false);
  ASSERT_TRUE(b.has_value()) << b.error().to_json();
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& p : b->parts) got.emplace_back(p.label, p.rows);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{
                     {"meta/accounts", 0}, {"meta/instruments", 0}, {"meta/settings", 1}}));
  EXPECT_TRUE(b->images.empty());
  EXPECT_TRUE(b->accounts.empty());
  EXPECT_EQ(b->trade_count, 0u);
}

TEST_F(WebBuildTest, PartsOrdersAndFilters) {
  seed();
  const std::string a = acct.to_string();
  auto b = build(false);
  ASSERT_TRUE(b.has_value()) << b.error().to_json();
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& p : b->parts) got.emplace_back(p.label, p.rows);
  // Compared as an ordered list, so it pins the sorting by label as well as the counts.
  // journal/2024-04 is missing because the April round trip has no entry, and the two instruments
  // are BTCUSDT and SOLUSDT, as ETHUSDT is traded by the demo account only.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{
                     {"days/2024-03", 1},
                     {"days/2024-04", 1},
                     {"journal/2024-03", 1},
                     {"journal/open", 1},
                     {"journal/orphans", 1},
                     {"meta/accounts", 1},
                     {"meta/balances/" + a, 4},  // 2 equity days, 2 capital flows
                     {"meta/fx/2024", 1},
                     {"meta/fx/2025", 1},
                     {"meta/instruments", 2},
                     {"meta/settings", 1},
                     {"trades/" + a + "/2024-03", 1},
                     {"trades/" + a + "/2024-04", 1},
                     {"trades/" + a + "/open", 1},
                 }));
  // Two closed round trips and the open position.
  EXPECT_EQ(b->trade_count, 3u);
  ASSERT_EQ(b->accounts.size(), 1u);
  EXPECT_EQ(b->accounts[0].from, "2024-03");
  EXPECT_EQ(b->accounts[0].to, "2024-04");
  EXPECT_EQ(b->accounts[0].trades, 3u);

  // Two attachments with the same bytes: one image, both rows name it.
  ASSERT_EQ(b->images.size(), 1u);
  EXPECT_EQ(b->images[0].source, "journal");
  // Hashes are counted per attachment row, not per distinct content: two rows with equal bytes
  // give two hashes but one image.
  EXPECT_EQ(new_hashes.size(), 2u);
  // Skips the seven characters of "attach/" to leave the bare digest.
  const std::string sha = b->images[0].label.substr(7);
  EXPECT_NE(text_of(*part(*b, "journal/2024-03")).find(sha), std::string::npos);
  EXPECT_NE(text_of(*part(*b, "days/2024-03")).find(sha), std::string::npos);

  // The trade carries its web id, never the row id.
  const std::string trades = text_of(*part(*b, "trades/" + a + "/2024-03"));
  const auto web_id = std::to_string(sync_model::web_trade_id(closed_key));
  // Pins the exact start of the document, field order included. The comma after the id matters:
  // without it, 12 would also match an id of 123.
  EXPECT_NE(trades.find(R"({"schema":1,"accountId":")" + a + R"(","month":"2024-03","part":0,"rows":[{"trade":{"id":)" +
                        web_id + ","),
            std::string::npos)
      << trades.substr(0, 200);

  // Flows are stripped capital kinds; funding is left out.
  const std::string balances = text_of(*part(*b, "meta/balances/" + a));
  EXPECT_NE(balances.find(R"("externalId":"","stream":"wallet","kind":"deposit")"), std::string::npos);
  EXPECT_NE(balances.find(R"("kind":"withdrawal")"), std::string::npos);
  EXPECT_EQ(balances.find(R"("kind":"funding")"), std::string::npos);
  // Every seeded ledger row has this word as its description, so finding it would mean that a flow
  // was not stripped.
  EXPECT_EQ(balances.find("nota"), std::string::npos);
  // One equity point per UTC day, the last of it.
  EXPECT_NE(balances.find(R"("time":)" + std::to_string(kMar15 + 3000)), std::string::npos);
  EXPECT_EQ(balances.find(R"("time":)" + std::to_string(kMar15 + 1000)), std::string::npos);

  // Rates from 31 days before the earliest time (the deposit), of known
  // currencies only.
  const std::string fx = text_of(*part(*b, "meta/fx/2024"));
  EXPECT_NE(fx.find("2024-02-03"), std::string::npos) << fx;
  EXPECT_EQ(fx.find("2024-02-02"), std::string::npos);
  EXPECT_EQ(fx.find("XYZ"), std::string::npos);

  // With the demo included, its account, trade, journal entry and day are in.
  auto with_demo = build(true);
  ASSERT_TRUE(with_demo.has_value());
  EXPECT_EQ(with_demo->trade_count, 4u);
  EXPECT_EQ(with_demo->accounts.size(), 2u);
  EXPECT_NE(part(*with_demo, "meta/balances/" + demo.to_string()), nullptr);
  // The 16 March note joins the one of the 15th; in the journal the demo trade's entry joins the
  // first trade's.
  EXPECT_EQ(part(*with_demo, "days/2024-03")->rows, 2u);
  EXPECT_EQ(part(*with_demo, "journal/2024-03")->rows, 2u);
}

TEST_F(WebBuildTest, UnchangedPartsCarryNoPayloadAndHashesAreCached) {
  seed();
  // With no known digests each part counts as changed, so each one comes with a payload.
  auto first = run_web_copy_build(*ctx, {}, false);
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync_images"), 2);
  KnownDigests known;
  for (const auto& p : first->parts) {
    EXPECT_TRUE(p.payload.has_value()) << p.label;
    known[p.label] = p.sha256;
  }
  db::DayNote n;
  n.day = "2024-04-01";
  n.plan = "cambiato";
  write([&](db::Connection& c) { return db::day_note_upsert(c, n); });
  // This build reads everything again, so the missing payloads come from comparing digests and not
  // from reuse.
  auto second = build(false, known);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(new_hashes.empty());  // read from the cache, not from the bytes
  std::vector<std::string> changed;
  for (const auto& p : second->parts) {
    if (p.payload) changed.push_back(p.label);
  }
  EXPECT_EQ(changed, std::vector<std::string>{"days/2024-04"});
}

// After each change made as the program makes it, the build that reuses the
// last one gives exactly the parts, digests and images of a build that reads
// everything, and payloads only for the parts the change touched.
TEST_F(WebBuildTest, ReusingTheLastBuildGivesWhatAWholeBuildGives) {
  seed();
  auto first = run_web_copy_build(*ctx, {}, false);
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  EXPECT_EQ(first->reused_parts, 0u);
  KnownDigests known;
  for (const auto& p : first->parts) known[p.label] = p.sha256;
  const std::string march = "trades/" + acct.to_string() + "/2024-03";
  // Loads the stored entry, changes it and saves it through the application call, so fields the
  // case does not name keep their values. The entry must exist.
  const auto edit_entry = [&](std::string_view key, const std::function<void(db::JournalEntry&)>& change) {
    auto e = get_journal_entry(*ctx, key);
    ASSERT_TRUE(e.has_value() && e->has_value());
    db::JournalEntry entry = **e;
    change(entry);
    ASSERT_TRUE(save_journal_entry(*ctx, entry).has_value());
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> touched;  // the parts that come with a payload
    bool reused;                       // whether the build may take parts from the last one
  };
  const std::string png = std::string(KAVRO_SOURCE_DIR) + "/testdata/web/wide-1000x500.png";
  // The cases build on each other and their order counts: the strategy is set on the open trade's
  // entry before that entry is deleted. The last two change the history or the settings, so
  // nothing may be reused, yet only the parts whose content differs carry a payload.
  const Case cases[] = {
      {"a journal note's text", [&] { edit_entry(closed_key, [](auto& e) { e.notes = "rivista"; }); },
       {"journal/2024-03"}, true},
      {"a tag, which the trade's row shows",
       [&] { edit_entry(closed_key, [](auto& e) { e.tags = {"fretta"}; }); }, {"journal/2024-03", march}, true},
      {"a new strategy: the trade's row and the account list",
       [&] { edit_entry(open_key, [](auto& e) { e.strategy = "breakout"; }); },
       {"journal/open", "meta/accounts", "trades/" + acct.to_string() + "/open"}, true},
      // Its only entry gone, journal/open leaves the copy; the strategy stays listed.
      {"a journal entry removed", [&] { ASSERT_TRUE(delete_journal_entry(*ctx, open_key).has_value()); },
       {"trades/" + acct.to_string() + "/open"}, true},
      {"a day note", [&] {
         db::DayNote n;
         n.day = "2024-04-01";
         n.plan = "cambiato";
         ASSERT_TRUE(save_day_note(*ctx, n).has_value());
       }, {"days/2024-04"}, true},
      {"a screenshot", [&] { ASSERT_TRUE(add_journal_attachment(*ctx, closed_key, png).has_value()); },
       {"journal/2024-03"}, true},
      {"an imported trade", [&] {
         add_round_trip(*ctx, acct, "BTCUSDT", "t3", kMar15 + 2 * kDay, "101", "104");
         ASSERT_TRUE(rebuild_account_with_fx(*ctx, acct).has_value());
       }, {march}, false},
      {"the reference currency", [&] {
         core::AppSettings s = app_settings_snapshot(*ctx);
         s.reference_currency = "EUR";
         ASSERT_TRUE(save_app_settings(*ctx, s).has_value());
       }, {"meta/settings"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Runs against what the context kept from the previous case, or from the first build for the
    // first case.
    auto reused = run_web_copy_build(*ctx, known, false);
    ASSERT_TRUE(reused.has_value()) << reused.error().to_json();
    std::vector<WebImageHash> hashes;
    // Read after the change, so the whole build sees the same settings as the reusing one; the
    // reference currency case depends on it.
    const core::AppSettings settings = app_settings_snapshot(*ctx);
    auto whole = ctx->with_reader(
        [&](db::Connection& conn) { return build_web_copy(conn, settings, known, false, hashes); });
    ASSERT_TRUE(whole.has_value()) << whole.error().to_json();
    EXPECT_EQ(reused->reused_parts > 0, c.reused);
    // Must hold before the loop, which indexes both lists with one counter.
    ASSERT_EQ(reused->parts.size(), whole->parts.size());
    std::vector<std::string> touched;
    for (std::size_t i = 0; i < whole->parts.size(); ++i) {
      const auto& r = reused->parts[i];
      const auto& w = whole->parts[i];
      EXPECT_EQ(std::tie(r.label, r.sha256, r.rows, r.kind), std::tie(w.label, w.sha256, w.rows, w.kind));
      // Compares the unpacked text; two parts without payload both read as empty and match.
      EXPECT_EQ(text_of(r), text_of(w)) << r.label;
      if (r.payload) touched.push_back(r.label);
      // Carries the new digests forward, so the next case shows only its own change.
      known[r.label] = r.sha256;
    }
    std::sort(touched.begin(), touched.end());
    std::vector<std::string> expected = c.touched;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(touched, expected);
    EXPECT_EQ(reused->images, whole->images);
    EXPECT_EQ(reused->trade_count, whole->trade_count);
    EXPECT_EQ(reused->accounts, whole->accounts);
  }
}

// A part the service no longer holds as built (read back damaged, or
// adopted from another manifest) must come with its payload even though its
// inputs did not change.
TEST_F(WebBuildTest, AReusedPartNotAsPublishedIsBuiltAgain) {
  seed();
  auto first = run_web_copy_build(*ctx, {}, false);
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  KnownDigests known;
  for (const auto& p : first->parts) known[p.label] = p.sha256;
  const std::string balances = "meta/balances/" + acct.to_string();
  const std::string april = "trades/" + acct.to_string() + "/2024-04";
  for (const std::string& label : {balances, april}) {
    SCOPED_TRACE(label);
    // A fresh copy for each label, so just one digest is missing at a time. One label stands for
    // the account's balances, the other for a group of trades.
    KnownDigests stale = known;
    stale.erase(label);
    auto again = run_web_copy_build(*ctx, stale, false);
    ASSERT_TRUE(again.has_value()) << again.error().to_json();
    const WebPart* p = part(*again, label);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->payload.has_value());
    EXPECT_EQ(p->sha256, known[label]);
    // The digest covers the unpacked text, not the compressed bytes, so the payload has to be
    // unpacked before hashing.
    EXPECT_EQ(sync_model::blob_sha256_hex(*sync_model::gunzip_limited(*p->payload, 1 << 24)), known[label]);
  }
}

TEST_F(WebBuildTest, OddRowsFailTheBuild) {
  seed();
  // A closed trade in the year 10000 gives a month no label can carry.
  exec(*ctx, "UPDATE trades SET close_time = 253402300800000 WHERE symbol = 'BTCUSDT' AND exit_qty != '0' "
             "AND open_time = " + std::to_string(kMar15));
  auto far = build(false);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().message(), kInvalidWebLabel);
  // Puts the month back in range, so the next failure can only come from the instrument.
  exec(*ctx, "UPDATE trades SET close_time = " + std::to_string(kMar15 + 60'000) + " WHERE close_time = 253402300800000");
  ASSERT_TRUE(build(false).has_value());
  // With foreign keys enforced, SQLite would refuse an instrument id that does not exist, so
  // enforcement is switched off before the update.
  exec(*ctx, "PRAGMA foreign_keys = OFF; UPDATE trades SET instrument_id = 999999 WHERE symbol = 'SOLUSDT'");
  auto missing = build(false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "not_found");
}

TEST(WebBuildMonths, UtcMonthsAndDays) {
  // -1 ms must round down to December 1969; division that truncates towards zero would give
  // January 1970. The year 10000 still yields a five-digit key, which is refused only later as a
  // part label, while the largest value lies some 292 million years ahead and gives the fallback
  // key.
  struct Case {
    std::int64_t ms;
    std::string month;
  } cases[] = {{kMar15, "2024-03"}, {0, "1970-01"}, {-1, "1969-12"}, {253'402'300'800'000, "10000-01"},
               {std::numeric_limits<std::int64_t>::max(), "0000-00"}};
  for (const auto& c : cases) EXPECT_EQ(month_key_utc(c.ms), c.month) << c.ms;
}

}  // namespace
}  // namespace kavro::app::web_sync
