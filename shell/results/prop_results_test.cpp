// Challenge evaluations as prop_evaluation writes them: a table of
// scenarios, each compared with the whole hand-computed document, the
// verdict cascade case by case, and the writer's key order.
#include "shell/results/prop_results.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::results {
namespace {

namespace json = core::json;
using core::Decimal;
using engine::PropEvaluation;

// Origin of all times in these tests, in epoch milliseconds. It falls on a midnight so that it
// coincides with the 00:00 UTC reset of base_rules.
constexpr std::int64_t kD0 = 1'740'960'000'000;  // 2025-03-03 00:00 UTC
constexpr std::int64_t kH = 3'600'000;
constexpr std::int64_t kDay = 24 * kH;
constexpr std::int64_t kMin = 60'000;
// Start of the n-th challenge day counted from zero, so day(1) is 1,741,046,400,000, or 2025-03-04
// 00:00 UTC. Adding fixed 24-hour steps matches the resets only because the rules here use UTC,
// which has no clock changes.
std::int64_t day(int n) { return kD0 + n * kDay; }

// empty_document repeats this id as literal text, so the two have to change together.
const core::Uuid kAccount = *core::Uuid::parse("00000000-0000-4000-8000-0000000000a1");

// Dereferences the parse result unchecked, so pass only literals that are valid decimals.
Decimal dec(const char* s) { return *Decimal::parse(s); }

// The common starting point: 100,000 USD, a reset at midnight UTC and no limit or target set. Each
// rule is therefore reported as not configured until a scenario sets it through with(), and
// empty_document spells out exactly that state.
core::PropRuleSet base_rules() {
  core::PropRuleSet r;
  r.account_id = kAccount;
  r.version = 1;
  r.valid_from = kD0;
  r.firm_name = "Firm";
  r.nominal_capital = dec("100000");
  r.currency = "USD";
  r.daily_reset_timezone = "UTC";
  r.daily_reset_time = "00:00";
  return r;
}
// LimitValue holds either a fixed amount or a percentage of the nominal capital, and these two
// helpers fill one side and leave the other empty. For example, percent("5") on a capital of
// 50,000 is expected to become a limit of 2,500.
core::LimitValue amount(const char* a) { return {dec(a), std::nullopt}; }
core::LimitValue percent(const char* p) { return {std::nullopt, dec(p)}; }

// A closed trade with a known net result. The quantity is fixed at 1, which the position size case
// of VerdictCascade relies on, and the currency at USD, which the currency scenario overrides.
// Lower the quality to make the result count as an estimate.
db::Trade closed(std::int64_t open, std::int64_t close, const char* net,
                 core::DataQuality quality = core::DataQuality::Complete) {
  db::Trade t;
  t.account_id = kAccount;
  t.status = core::TradeStatus::Closed;
  t.open_time = open;
  t.close_time = close;
  t.net_pnl = dec(net);
  t.pnl_currency = "USD";
  t.max_qty = dec("1");
  t.quality = quality;
  return t;
}
// Sets no status, close time or net P&L and relies on the defaults of db::Trade to count as open.
// Such a trade has no closing result, so it leaves the balance alone but lowers the certainty of
// the current value.
db::Trade still_open(std::int64_t open) {
  db::Trade t;
  t.account_id = kAccount;
  t.open_time = open;
  t.pnl_currency = "USD";
  t.max_qty = dec("1");
  return t;
}
// The amount is signed: money leaving the account, such as a fee, commission or payout, is
// negative. The id matters only where a scenario lists it in attributed.
db::StoredLedgerEntry row(std::int64_t id, std::int64_t time, core::LedgerKind kind, const char* amount_text,
                          const char* asset = "USD") {
  db::StoredLedgerEntry e;
  e.id = id;
  e.account_id = kAccount;
  e.time = time;
  e.kind = kind;
  e.amount = dec(amount_text);
  e.asset = asset;
  return e;
}
// The currency is always USD, so under rules in another currency the snapshot is expected to be
// ignored. The usdt scenario depends on this.
db::EquitySnapshot snap(std::int64_t time, const char* equity,
                        core::DataQuality quality = core::DataQuality::Complete) {
  db::EquitySnapshot s;
  s.time = time;
  s.currency = "USD";
  s.equity = dec(equity);
  s.quality = quality;
  return s;
}

// ---- expected texts

const std::string kIntraday =
    "Equity intraday non disponibile: impossibile verificare che i limiti non siano stati superati durante le "
    "posizioni aperte";

// Adds quotes but escapes nothing, so the text must not contain a double quote, a backslash or a
// control character.
std::string str(const std::string& s) { return "\"" + s + "\""; }
// Times and counts are bare JSON numbers, whereas decimal amounts are quoted strings.
std::string num(std::int64_t v) { return std::to_string(v); }

// A rule check that is not configured. The value is pasted in as ready JSON, so a decimal has to
// bring its own quotes: the trading days rule passes "\"1\"" because it reports the days counted
// even when no minimum is set.
std::string nc(const char* key, const char* label, const std::string& value = "null") {
  return R"({"id":")" + std::string(key) + R"(","labelIt":")" + label + R"(","configured":false,"limit":null,"value":)" +
         value + R"(,"ok":null,"certainty":"verified","noteIt":"Regola non configurata"})";
}
// A configured rule check. limit, value, ok and note are ready JSON, either null, a boolean or
// text that is already quoted; key, label and certainty are plain text that gets its quotes here.
// Mixing the two up produces invalid JSON or a string where null was meant.
std::string rule(const char* key, const char* label, const std::string& limit, const std::string& value,
                 const std::string& ok, const char* certainty, const std::string& note) {
  return R"({"id":")" + std::string(key) + R"(","labelIt":")" + label + R"(","configured":true,"limit":)" + limit +
         R"(,"value":)" + value + R"(,"ok":)" + ok + R"(,"certainty":")" + certainty + R"(","noteIt":)" + note + "}";
}
// The value is the largest maxLoss among the day rows, not the loss of the current day: rows of
// 10,000 and 0 give 10,000.
std::string daily(const std::string& l, const std::string& v, const std::string& ok, const char* c,
                  const std::string& note) {
  return rule("prop_daily_loss", "Perdita giornaliera massima", l, v, ok, c, note);
}
// Here the value is the floor itself, the same number as maxLossFloor, and not the loss so far. A
// limit of 10,000 on 100,000 gives a value of 90,000.
std::string maxloss(const std::string& l, const std::string& v, const std::string& ok, const char* c,
                    const std::string& note) {
  return rule("prop_max_loss", "Perdita massima", l, v, ok, c, note);
}

// Input for day_row, meant for designated initializers so that a scenario names only what matters.
// The std::string members hold ready JSON and default to null or false; the const char* members
// are plain text that day_row quotes. reference, limit, floor, min_balance and max_loss default to
// a null pointer and have to be set, as do day and start_balance, because appending a null pointer
// to a string is undefined.
struct DayRow {
  const char* day;
  std::int64_t start;
  const char* start_balance;
  std::string start_equity = "null";
  const char* reference = nullptr;
  const char* reference_certainty = "verified";
  const char* limit = nullptr;
  const char* floor = nullptr;
  const char* min_balance = nullptr;
  std::string min_equity = "null";
  const char* max_loss = nullptr;
  std::string usage = "null";
  std::string breached = "false";
  const char* certainty = "verified";
  bool open = false;
  std::string note = "null";
};
// The end time is derived as start plus 24 hours, so this fits only days without a clock change.
std::string day_row(const DayRow& r) {
  return R"({"day":")" + std::string(r.day) + R"(","startTime":)" + num(r.start) + R"(,"endTime":)" +
         num(r.start + kDay) + R"(,"startBalance":")" + r.start_balance + R"(","startEquity":)" + r.start_equity +
         R"(,"reference":")" + r.reference + R"(","referenceCertainty":")" + r.reference_certainty +
         R"(","limit":")" + r.limit + R"(","floor":")" + r.floor + R"(","minBalance":")" + r.min_balance +
         R"(","minEquity":)" + r.min_equity + R"(,"maxLoss":")" + r.max_loss + R"(","usagePct":)" + r.usage +
         R"(,"breached":)" + r.breached + R"(,"certainty":")" + r.certainty + R"(","hadOpenPositions":)" +
         (r.open ? "true" : "false") + R"(,"noteIt":)" + r.note + "}";
}

// The evaluation of the base rules with nothing to evaluate, in the
// writer's key order.
std::string empty_document(std::int64_t now) {
  // The key order follows the Record specialization for PropEvaluation and is compared byte for
  // byte in EmptyChallengeInTheWritersKeyOrder. Only evaluatedAt varies. expected_document uses
  // the same text as its base, so a new member with a fixed empty value has to be added just once,
  // here.
  return R"({"accountId":"00000000-0000-4000-8000-0000000000a1","rulesVersion":1,"currency":"USD",)"
         R"("nominalCapital":"100000","evaluatedAt":)" +
         num(now) +
         R"(,"balance":"100000","balanceCertainty":"verified","equity":null,"equityTime":null,)"
         R"("currentValue":"100000","currentValueCertainty":"verified","profit":"0","openTrades":0,"profitTarget":)" +
         nc("prop_profit_target", "Obiettivo di profitto") + R"(,"profitTargetProgressPct":null,"dailyLoss":)" +
         nc("prop_daily_loss", "Perdita giornaliera massima") +
         R"(,"dailyLossDays":[],"dailyLossDistance":null,"maxLoss":)" + nc("prop_max_loss", "Perdita massima") +
         R"(,"maxLossFloor":null,"maxLossDistance":null,"maxLossLocked":false,"tradingDays":)" +
         nc("prop_trading_days", "Giorni di trading minimi", "\"0\"") + R"(,"tradingDaysCompleted":0,"consistency":)" +
         nc("prop_consistency", "Regola di consistenza") + R"(,"bestDay":null,"positionSize":)" +
         nc("prop_max_position_size", "Dimensione massima della posizione") +
         R"(,"payouts":"0","challengeFees":"0","challengeRefunds":"0","netCash":"0","traderShare":null,)"
         R"("customRules":[],"verdict":{"status":"in_progress","certainty":"verified","summaryIt":"Challenge in corso",)"
         R"("missingIt":[],"declaredStatus":"active"},"notesIt":[]})";
}

// The summary is plain text and is quoted here, while missing is a ready JSON array. The declared
// status is fixed, since no test sets one on its rules.
std::string verdict(const char* status, const char* certainty, const std::string& summary,
                    const std::string& missing = "[]") {
  return R"({"status":")" + std::string(status) + R"(","certainty":")" + certainty + R"(","summaryIt":)" +
         str(summary) + R"(,"missingIt":)" + missing + R"(,"declaredStatus":"active"})";
}

// One row of the table: the inputs of evaluate_prop_rules plus the differences expected in its
// result. The fields are filled by position in scenarios(), so their order here must not change
// without changing each row.
struct Scenario {
  const char* name;
  core::PropRuleSet rules;
  std::vector<db::Trade> trades;
  std::vector<db::StoredLedgerEntry> ledger;
  std::vector<db::EquitySnapshot> snapshots;
  // Ids of ledger rows whose cost is already part of a trade's net result. Such a row must not
  // lower the balance a second time.
  std::set<std::int64_t> attributed;
  std::int64_t now;
  // Members that differ from the empty document.
  std::vector<std::pair<std::string, std::string>> expected;
};

// EXPECT_TRUE does not stop the function, so a failed evaluation returns "null" instead of
// dereferencing an empty result. The comparison in ScenarioTable then fails for that row and the
// loop goes on to the next.
std::string evaluate_json(const Scenario& s) {
  auto e = engine::evaluate_prop_rules(s.rules, s.trades, s.ledger, s.snapshots, s.attributed, s.now);
  EXPECT_TRUE(e.has_value()) << s.name;
  return e ? prop_evaluation_json(*e) : std::string("null");
}

// Both documents in one key order, so a difference shows as a text diff.
std::string canonical(const std::string& text) {
  // Unparsable text yields an empty string, which cannot equal an expected document, so the
  // failure also shows up in the caller.
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? json::to_text(*v) : std::string();
}

// Starts from the empty document at the scenario's time and overwrites the listed members. A
// member that is not listed must keep its empty value, so each scenario also checks that nothing
// else changed.
std::string expected_document(const Scenario& s) {
  auto doc = json::parse(empty_document(s.now));
  EXPECT_TRUE(doc.has_value());
  json::Object* o = doc->as_object();
  for (const auto& [key, value] : s.expected) {
    // A key that the empty document lacks is reported rather than added, which catches typing
    // errors in the table.
    json::Value* slot = o->find(key);
    EXPECT_NE(slot, nullptr) << s.name << ": no key " << key;
    auto v = json::parse(value);
    EXPECT_TRUE(v.has_value()) << s.name << ": " << key << " " << value;
    // Replaces the whole value. An expected nested object, such as maxLoss or verdict, therefore
    // has to be written out in full. The guard is needed because the EXPECT checks above let
    // execution continue.
    if (slot && v) *slot = std::move(*v);
  }
  return json::to_text(*doc);
}

// Takes the rules by value, so the change applies to a copy and the caller's object stays as it
// was.
core::PropRuleSet with(core::PropRuleSet r, auto&& change) {
  change(r);
  return r;
}

std::vector<Scenario> scenarios() {
  using K = core::LedgerKind;
  using Q = core::DataQuality;
  // Quoted once here because the same text appears both as a noteIt value and as an element of the
  // missingIt arrays.
  const std::string intraday_note = str(kIntraday);
  std::vector<Scenario> out;

  // The floor is 100,000 - 10,000 = 90,000 and the close leaves 89,999.99, so the distance is
  // -0.01. The breach is verified, even without snapshots, because the closing balance alone
  // proves it. The best day is a losing one here, since it is the only day with a trade.
  out.push_back({"static floor breached by 89,999.99 after a close",
                 with(base_rules(), [](auto& r) { r.max_loss_limit = amount("10000"); }),
                 {closed(kD0 + kH, kD0 + 2 * kH, "-10000.01")}, {}, {}, {}, day(1) + 12 * kH,
                 {{"balance", R"("89999.99")"},
                  {"currentValue", R"("89999.99")"},
                  {"profit", R"("-10000.01")"},
                  {"maxLoss", maxloss(R"("10000")", R"("90000")", "false", "verified",
                                      str("Soglia minima superata il 2025-03-03"))},
                  {"maxLossFloor", R"("90000")"},
                  {"maxLossDistance", R"("-0.01")"},
                  {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
                  {"tradingDaysCompleted", "1"},
                  {"bestDay", R"("2025-03-03")"},
                  {"verdict", verdict("failed", "verified", "Limite superato (verificato): Perdita massima")}}});

  // Pins the comparison as strict: 100,000 - 10,000 lands exactly on 90,000, the distance is 0,
  // usage is 100 % and both rules stay ok. They are only estimated, because equity between open
  // and close is unknown. The second day restarts from 90,000, so its daily floor is 80,000 and
  // the daily distance is 10,000 again.
  out.push_back(
      {"a balance equal to both floors is no breach",
       with(base_rules(),
            [](auto& r) {
              r.max_loss_limit = amount("10000");
              r.daily_loss_limit = amount("10000");
            }),
       {closed(kD0 + kH, kD0 + 2 * kH, "-10000")}, {}, {}, {}, day(1) + 12 * kH,
       {{"balance", R"("90000")"},
        {"currentValue", R"("90000")"},
        {"profit", R"("-10000")"},
        {"dailyLoss", daily(R"("10000")", R"("10000")", "true", "estimated", intraday_note)},
        {"dailyLossDays",
         "[" +
             day_row({.day = "2025-03-03", .start = day(0), .start_balance = "100000", .reference = "100000",
                      .limit = "10000", .floor = "90000", .min_balance = "90000", .max_loss = "10000",
                      .usage = R"("100")", .certainty = "estimated", .open = true, .note = intraday_note}) +
             "," +
             day_row({.day = "2025-03-04", .start = day(1), .start_balance = "90000", .reference = "90000",
                      .limit = "10000", .floor = "80000", .min_balance = "90000", .max_loss = "0",
                      .usage = R"("0")"}) +
             "]"},
        {"dailyLossDistance", R"("10000")"},
        {"maxLoss", maxloss(R"("10000")", R"("90000")", "true", "estimated", intraday_note)},
        {"maxLossFloor", R"("90000")"},
        {"maxLossDistance", R"("0")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
        {"tradingDaysCompleted", "1"},
        {"bestDay", R"("2025-03-03")"},
        {"verdict", verdict("in_progress", "estimated", "Challenge in corso", "[" + intraday_note + "]")}}});

  // Only finished days raise the peak. The first day closes at 103,000 and gives a floor of
  // 98,000, 6,000 below the current 104,000. It is still noon of the second day, so its gain does
  // not count yet; if it did, the floor would be 99,000 and the distance 5,000.
  out.push_back(
      {"trailing end of day: the 103,000 close moves the floor, the unfinished 104,000 day does not",
       with(base_rules(),
            [](auto& r) {
              r.max_loss_limit = amount("5000");
              r.max_loss_type = core::MaxLossType::TrailingEndOfDay;
            }),
       {closed(day(0) + kH, day(0) + 2 * kH, "3000"), closed(day(1) + kH, day(1) + 2 * kH, "1000")}, {}, {}, {},
       day(1) + 12 * kH,
       {{"balance", R"("104000")"},
        {"currentValue", R"("104000")"},
        {"profit", R"("4000")"},
        {"maxLoss", maxloss(R"("5000")", R"("98000")", "true", "estimated", intraday_note)},
        {"maxLossFloor", R"("98000")"},
        {"maxLossDistance", R"("6000")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("2")")},
        {"tradingDaysCompleted", "2"},
        {"bestDay", R"("2025-03-03")"},
        {"verdict", verdict("in_progress", "estimated", "Challenge in corso", "[" + intraday_note + "]")}}});

  // Without the lock the floor would be 106,000 - 5,000 = 101,000. With it the floor stops at the
  // initial 100,000, which leaves a distance of 6,000 and sets maxLossLocked.
  out.push_back({"trailing floor locked at the initial balance after a 106,000 close",
                 with(base_rules(),
                      [](auto& r) {
                        r.max_loss_limit = amount("5000");
                        r.max_loss_type = core::MaxLossType::TrailingEndOfDay;
                        r.trailing_locks_at_initial = true;
                      }),
                 {closed(day(0) + kH, day(0) + 2 * kH, "6000")}, {}, {}, {}, day(1) + 12 * kH,
                 {{"balance", R"("106000")"},
                  {"currentValue", R"("106000")"},
                  {"profit", R"("6000")"},
                  {"maxLoss", maxloss(R"("5000")", R"("100000")", "true", "estimated", intraday_note)},
                  {"maxLossFloor", R"("100000")"},
                  {"maxLossDistance", R"("6000")"},
                  {"maxLossLocked", "true"},
                  {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
                  {"tradingDaysCompleted", "1"},
                  {"bestDay", R"("2025-03-03")"},
                  {"verdict", verdict("in_progress", "estimated", "Challenge in corso", "[" + intraday_note + "]")}}});

  // The order of the snapshots matters: the peak of 102,000 comes first and puts the floor at
  // 97,000, so the later 96,999 is 1 below it. There are no trades, so balance and profit keep
  // their empty values while the current value follows the last snapshot. Both snapshots are
  // complete, which makes the breach verified.
  out.push_back({"trailing intraday: a 102,000 snapshot raises the peak, a later 96,999 breaches",
                 with(base_rules(),
                      [](auto& r) {
                        r.max_loss_limit = amount("5000");
                        r.max_loss_type = core::MaxLossType::TrailingIntraday;
                      }),
                 {}, {}, {snap(kD0 + kH, "102000"), snap(kD0 + 3 * kH, "96999")}, {}, kD0 + 12 * kH,
                 {{"equity", R"("96999")"},
                  {"equityTime", num(kD0 + 3 * kH)},
                  {"currentValue", R"("96999")"},
                  {"maxLoss", maxloss(R"("5000")", R"("97000")", "false", "verified",
                                      str("Soglia minima superata il 2025-03-03"))},
                  {"maxLossFloor", R"("97000")"},
                  {"maxLossDistance", R"("-1")"},
                  {"verdict", verdict("failed", "verified", "Limite superato (verificato): Perdita massima")}}});

  // On the first day an estimated equity of 89,000 is already under the 90,000 floor. On the
  // second the closed balance reaches 100,000 - 500 - 10,000 = 89,500, which is verified, so the
  // note names 2025-03-04 and not the earlier date. The snapshot predates the last close, so the
  // current value is the balance. The best day is the one that lost less.
  out.push_back({"a later verified breach beats an earlier estimated one",
                 with(base_rules(), [](auto& r) { r.max_loss_limit = amount("10000"); }),
                 {closed(day(0) + kH, day(0) + 5 * kH, "-500"), closed(day(1) + kH, day(1) + 2 * kH, "-10000")},
                 {},
                 {snap(day(0) + 2 * kH, "89000", Q::Estimated)},
                 {},
                 day(1) + 12 * kH,
                 {{"balance", R"("89500")"},
                  {"equity", R"("89000")"},
                  {"equityTime", num(day(0) + 2 * kH)},
                  {"currentValue", R"("89500")"},
                  {"profit", R"("-10500")"},
                  {"maxLoss", maxloss(R"("10000")", R"("90000")", "false", "verified",
                                      str("Soglia minima superata il 2025-03-04"))},
                  {"maxLossFloor", R"("90000")"},
                  {"maxLossDistance", R"("-500")"},
                  {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("2")")},
                  {"tradingDaysCompleted", "2"},
                  {"bestDay", R"("2025-03-03")"},
                  {"verdict", verdict("failed", "verified", "Limite superato (verificato): Perdita massima")}}});

  // Shared by the next two scenarios. The basis takes the higher of balance and equity at the
  // start of the day, so a start equity above the balance raises the daily floor.
  const auto window_rules = with(base_rules(), [](auto& r) {
    r.daily_loss_limit = amount("2000");
    r.daily_loss_basis = core::DailyLossBasis::StartOfDayMaxBalanceEquity;
  });
  // The snapshot at 23:50 counts as the start equity of the next day. The reference becomes
  // 100,500 and the floor 98,500; the balance of 100,000 is then a loss of 500, or 25 % of 2,000.
  // The distance is 100,500 - 98,500 = 2,000. The same snapshot still serves as the minimum equity
  // of the day it was taken on.
  out.push_back(
      {"start equity 10 minutes before the reset is the reference", window_rules, {}, {},
       {snap(day(1) - 10 * kMin, "100500")}, {}, day(1) + 12 * kH,
       {{"equity", R"("100500")"},
        {"equityTime", num(day(1) - 10 * kMin)},
        {"currentValue", R"("100500")"},
        {"dailyLoss", daily(R"("2000")", R"("500")", "true", "verified", "null")},
        {"dailyLossDays",
         "[" +
             day_row({.day = "2025-03-03", .start = day(0), .start_balance = "100000", .reference = "100000",
                      .limit = "2000", .floor = "98000", .min_balance = "100000", .min_equity = R"("100500")",
                      .max_loss = "0", .usage = R"("0")"}) +
             "," +
             day_row({.day = "2025-03-04", .start = day(1), .start_balance = "100000",
                      .start_equity = R"("100500")", .reference = "100500", .limit = "2000", .floor = "98500",
                      .min_balance = "100000", .max_loss = "500", .usage = R"("25")"}) +
             "]"},
        {"dailyLossDistance", R"("2000")"}}});
  // At 23:40 the same snapshot no longer counts as start equity, so the reference falls back to
  // the balance of 100,000 and the floor to 98,000. It still sets the current value, which makes
  // the distance 100,500 - 98,000 = 2,500. Together the pair holds the accepted age between 10 and
  // 20 minutes.
  out.push_back(
      {"start equity 20 minutes before the reset is too old", window_rules, {}, {},
       {snap(day(1) - 20 * kMin, "100500")}, {}, day(1) + 12 * kH,
       {{"equity", R"("100500")"},
        {"equityTime", num(day(1) - 20 * kMin)},
        {"currentValue", R"("100500")"},
        {"dailyLoss", daily(R"("2000")", R"("0")", "true", "verified", "null")},
        {"dailyLossDays",
         "[" +
             day_row({.day = "2025-03-03", .start = day(0), .start_balance = "100000", .reference = "100000",
                      .limit = "2000", .floor = "98000", .min_balance = "100000", .min_equity = R"("100500")",
                      .max_loss = "0", .usage = R"("0")"}) +
             "," +
             day_row({.day = "2025-03-04", .start = day(1), .start_balance = "100000", .reference = "100000",
                      .limit = "2000", .floor = "98000", .min_balance = "100000", .max_loss = "0",
                      .usage = R"("0")"}) +
             "]"},
        {"dailyLossDistance", R"("2500")"}}});

  // Percentages apply to the nominal capital, not to the current balance: 5 % of 50,000 is 2,500
  // and the target is 5,000, so a profit of 1,250 is 25 % of the way. The daily floor is 47,500
  // and the distance 51,250 - 47,500 = 3,750. The winning close never takes the balance below its
  // start, hence a loss of 0.
  out.push_back(
      {"percent limits: 5 % of 50,000 and a 10 % target at 25 % progress",
       with(base_rules(),
            [](auto& r) {
              r.nominal_capital = dec("50000");
              r.daily_loss_limit = percent("5");
              r.profit_target = percent("10");
            }),
       {closed(kD0 + kH, kD0 + 2 * kH, "1250")}, {}, {}, {}, kD0 + 12 * kH,
       {{"nominalCapital", R"("50000")"},
        {"balance", R"("51250")"},
        {"currentValue", R"("51250")"},
        {"profit", R"("1250")"},
        {"profitTarget",
         rule("prop_profit_target", "Obiettivo di profitto", R"("5000")", R"("1250")", "false", "verified", "null")},
        {"profitTargetProgressPct", R"("25")"},
        {"dailyLoss", daily(R"("2500")", R"("0")", "true", "estimated", intraday_note)},
        {"dailyLossDays", "[" +
                              day_row({.day = "2025-03-03", .start = day(0), .start_balance = "50000",
                                       .reference = "50000", .limit = "2500", .floor = "47500",
                                       .min_balance = "50000", .max_loss = "0", .usage = R"("0")",
                                       .certainty = "estimated", .open = true, .note = intraday_note}) +
                              "]"},
        {"dailyLossDistance", R"("3750")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
        {"tradingDaysCompleted", "1"},
        {"bestDay", R"("2025-03-03")"},
        {"verdict", verdict("in_progress", "estimated", "Challenge in corso", "[" + intraday_note + "]")}}});

  // 5,000 + 3,000 meets the target exactly, which is enough. The open position has no equity
  // snapshot, so it makes the current value estimated and adds a note to the target, but it does
  // not hold back a verified pass.
  out.push_back(
      {"a target of 8,000 reached exactly with a position still open",
       with(base_rules(), [](auto& r) { r.profit_target = amount("8000"); }),
       {closed(kD0 + kH, kD0 + 2 * kH, "5000"), closed(kD0 + 3 * kH, kD0 + 4 * kH, "3000"), still_open(kD0 + 5 * kH)},
       {}, {}, {}, kD0 + 12 * kH,
       {{"balance", R"("108000")"},
        {"currentValue", R"("108000")"},
        {"currentValueCertainty", R"("estimated")"},
        {"profit", R"("8000")"},
        {"openTrades", "1"},
        {"profitTarget",
         rule("prop_profit_target", "Obiettivo di profitto", R"("8000")", R"("8000")", "true", "verified",
              str("Posizioni ancora aperte: molte prop richiedono la chiusura per considerare raggiunto "
                  "l'obiettivo"))},
        {"profitTargetProgressPct", R"("100")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
        {"tradingDaysCompleted", "1"},
        {"bestDay", R"("2025-03-03")"},
        {"verdict", verdict("passed", "verified", "Obiettivo raggiunto e regole rispettate (verificato)")}}});

  // The total profit is 3,000 and the best day 1,500, so the share is 50 % against a limit of 40
  // %. Missing this rule does not fail the challenge: the verdict stays in progress and the rule
  // is named in the missing list.
  out.push_back(
      {"a best day of 1,500 in 3,000 is 50 %, above a 40 % limit",
       with(base_rules(), [](auto& r) { r.consistency_max_day_pct = dec("40"); }),
       {closed(day(0) + kH, day(0) + 2 * kH, "1500"), closed(day(1) + kH, day(1) + 2 * kH, "1000"),
        closed(day(2) + kH, day(2) + 2 * kH, "500")},
       {}, {}, {}, day(2) + 12 * kH,
       {{"balance", R"("103000")"},
        {"currentValue", R"("103000")"},
        {"profit", R"("3000")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("3")")},
        {"tradingDaysCompleted", "3"},
        {"consistency", rule("prop_consistency", "Regola di consistenza", R"("40")", R"("50")", "false", "verified",
                             str("Giorno migliore 2025-03-03: 1500"))},
        {"bestDay", R"("2025-03-03")"},
        {"verdict", verdict("in_progress", "verified", "Challenge in corso",
                            R"(["Regola non soddisfatta: Regola di consistenza"])")}}});

  // Row 4 is attributed, so only row 5 and the payout lower the balance besides the fee and its
  // refund, which cancel out: 101,234.5678 - 7 - 500 = 100,727.5678. Profit comes from the trades
  // alone, and 80 % of 1,234.5678 is 987.65424. Payouts and fees are reported as positive sums,
  // and net cash is 500 - 99 + 99 = 500.
  out.push_back(
      {"trader share, cash sums and attributed costs",
       with(base_rules(), [](auto& r) { r.profit_split_pct = dec("80"); }),
       {closed(kD0 + 2 * kH, kD0 + 3 * kH, "1234.5678")},
       {row(1, kD0 + kH, K::ChallengeFee, "-99"), row(2, kD0 + kH, K::ChallengeRefund, "99"),
        row(4, kD0 + 4 * kH, K::Commission, "-10"), row(5, kD0 + 4 * kH, K::Commission, "-7"),
        row(3, kD0 + 6 * kH, K::Payout, "-500")},
       {}, {4}, kD0 + 12 * kH,
       {{"balance", R"("100727.5678")"},
        {"currentValue", R"("100727.5678")"},
        {"profit", R"("1234.5678")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
        {"tradingDaysCompleted", "1"},
        {"bestDay", R"("2025-03-03")"},
        {"payouts", R"("500")"},
        {"challengeFees", R"("99")"},
        {"challengeRefunds", R"("99")"},
        {"netCash", R"("500")"},
        {"traderShare", R"("987.65424")"}}});

  // The deposit has the same timestamp as the losing close, yet the expected balance is 95,000 and
  // not 100,000. With a floor of 96,000 the distance is -1,000 and usage is 5,000 / 4,000 = 125 %.
  // The breach is verified although a position was open that day, because the closed result alone
  // crosses the floor.
  out.push_back(
      {"money moved at the millisecond of a losing close never offsets the loss",
       with(base_rules(), [](auto& r) { r.daily_loss_limit = amount("4000"); }),
       {closed(kD0 + kH, kD0 + 2 * kH, "-5000")}, {row(1, kD0 + 2 * kH, K::Deposit, "5000")}, {}, {}, kD0 + 12 * kH,
       {{"balance", R"("95000")"},
        {"currentValue", R"("95000")"},
        {"profit", R"("-5000")"},
        {"dailyLoss", daily(R"("4000")", R"("5000")", "false", "verified", str("Limite superato il 2025-03-03"))},
        {"dailyLossDays", "[" +
                              day_row({.day = "2025-03-03", .start = day(0), .start_balance = "100000",
                                       .reference = "100000", .limit = "4000", .floor = "96000",
                                       .min_balance = "95000", .max_loss = "5000", .usage = R"("125")",
                                       .breached = "true", .open = true}) +
                              "]"},
        {"dailyLossDistance", R"("-1000")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
        {"tradingDaysCompleted", "1"},
        {"bestDay", R"("2025-03-03")"},
        {"verdict", verdict("failed", "verified", "Limite superato (verificato): Perdita giornaliera massima")}}});

  // Combines three fallbacks, whose notes must appear in this order. The currency is printed in
  // upper case and matches the trade's USDT, so the 100 counts. The EUR deposit is left out, which
  // turns the balance into an estimate. The USD snapshot is ignored: its equity of 1 would
  // otherwise replace the current value.
  out.push_back(
      {"an invalid reset time falls back to UTC; currencies compare without case",
       with(base_rules(),
            [](auto& r) {
              r.currency = "usdt";
              r.daily_reset_time = "25:00";
            }),
       {[] {
         // Overrides the USD that closed() sets, so the trade differs from the rules' currency
         // only in letter case.
         db::Trade t = closed(kD0 + kH, kD0 + 2 * kH, "100");
         t.pnl_currency = "USDT";
         return t;
       }()},
       {row(1, kD0 + 3 * kH, K::Deposit, "50", "EUR")}, {snap(kD0 + 4 * kH, "1", Q::Complete)}, {}, kD0 + 12 * kH,
       {{"currency", R"("USDT")"},
        {"balance", R"("100100")"},
        {"balanceCertainty", R"("estimated")"},
        {"currentValue", R"("100100")"},
        {"currentValueCertainty", R"("estimated")"},
        {"profit", R"("100")"},
        {"tradingDays", nc("prop_trading_days", "Giorni di trading minimi", R"("1")")},
        {"tradingDaysCompleted", "1"},
        {"bestDay", R"("2025-03-03")"},
        {"notesIt", R"(["Fuso orario o orario di reset non validi: usato UTC 00:00",)"
                    R"("Movimenti di saldo in altra valuta esclusi: saldo stimato",)"
                    R"("Snapshot di equity in valute diverse da USDT ignorati"])"}}});
  return out;
}

// Compares the raw text without canonical(), so it checks key order, quoting and spacing as well
// as values. The last line covers the absent evaluation.
TEST(PropEvaluationJson, EmptyChallengeInTheWritersKeyOrder) {
  const core::PropRuleSet rules = base_rules();
  auto e = engine::evaluate_prop_rules(rules, {}, {}, {}, {}, kD0 + 5 * kH);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(prop_evaluation_json(*e), empty_document(kD0 + 5 * kH));
  EXPECT_EQ(prop_evaluation_json(std::nullopt), "null");
}

// Covers the element order inside dailyLossDays, which the empty document cannot show because its
// array is empty. With no trades, a limit of 1,000 gives a floor of 99,000, and the day is
// verified since no position was ever open.
TEST(PropEvaluationJson, DayRowsInTheWritersKeyOrder) {
  const core::PropRuleSet rules = with(base_rules(), [](auto& r) { r.daily_loss_limit = amount("1000"); });
  auto e = engine::evaluate_prop_rules(rules, {}, {}, {}, {}, kD0 + 5 * kH);
  ASSERT_TRUE(e.has_value());
  const std::string text = prop_evaluation_json(*e);
  const std::string row = day_row({.day = "2025-03-03", .start = kD0, .start_balance = "100000",
                                   .reference = "100000", .limit = "1000", .floor = "99000",
                                   .min_balance = "100000", .max_loss = "0", .usage = R"("0")"});
  // The brackets around the row also prove that it is the only one: at 05:00 on the first day no
  // second day has begun.
  EXPECT_NE(text.find(R"("dailyLossDays":[)" + row + "]"), std::string::npos) << text;
}

// Uses a non-fatal check, so a failing scenario is reported by name and the rest still run.
TEST(PropEvaluationJson, ScenarioTable) {
  for (const Scenario& s : scenarios()) {
    EXPECT_EQ(canonical(evaluate_json(s)), expected_document(s)) << s.name;
  }
}

// The verdict: one row per case of the cascade, with the exact summary and
// missing list.
TEST(PropEvaluationJson, VerdictCascade) {
  using Q = core::DataQuality;
  // Expected when a position is open and there is no equity snapshot, in which case the current
  // value falls back to the balance of the closed trades.
  const std::string cur =
      "Equity attuale non disponibile con posizioni aperte: valore attuale = saldo delle chiusure";
  // Each case runs without ledger rows or snapshots and at a fixed noon of the first day, so rules
  // and trades alone decide the verdict.
  struct Case {
    const char* name;
    core::PropRuleSet rules;
    std::vector<db::Trade> trades;
    std::string verdict;
  };
  // A closed trade whose result is unknown. The value has to be reset, because a net P&L of "0"
  // would be a known result of zero.
  db::Trade no_pnl = closed(kD0 + kH, kD0 + 2 * kH, "0");
  no_pnl.net_pnl.reset();
  // Cases also pin precedence. Unknown wins although the other trade's 5,000 exceeds the 1,000
  // target. A verified loss breach, 98,000 under a floor of 99,000, fails and drops the note about
  // the open position. When another position is open during the losing close, 97,000 under 98,000
  // is only at risk, since the equity then is unknown. A target of 1,000 passes when met exactly,
  // but partial trade data turns the pass into target_reached.
  const Case cases[] = {
      {"unknown", with(base_rules(), [](auto& r) { r.profit_target = amount("1000"); }),
       {no_pnl, closed(kD0 + kH, kD0 + 3 * kH, "5000")},
       verdict("unknown", "unknown", "Valutazione non possibile: mancano dati di P&L",
               R"(["1 operazione chiusa senza P&L noto in USD"])")},
      {"failed: the missing list is emptied", with(base_rules(), [](auto& r) { r.max_loss_limit = amount("1000"); }),
       {closed(kD0 + kH, kD0 + 2 * kH, "-2000"), still_open(kD0 + 5 * kH)},
       verdict("failed", "verified", "Limite superato (verificato): Perdita massima")},
      {"at risk: the daily breach seen only while a position was open",
       with(base_rules(), [](auto& r) { r.daily_loss_limit = amount("2000"); }),
       {still_open(kD0 + kH), closed(kD0 + 2 * kH, kD0 + 3 * kH, "-3000")},
       verdict("at_risk", "estimated", "Probabile superamento del limite (dato stimato): Perdita giornaliera massima",
               "[" + str(cur) + R"(,"Limite superato il 2025-03-03"])")},
      {"passed", with(base_rules(), [](auto& r) { r.profit_target = amount("1000"); }),
       {closed(kD0 + kH, kD0 + 2 * kH, "1000")},
       verdict("passed", "verified", "Obiettivo raggiunto e regole rispettate (verificato)")},
      {"target reached on estimated costs", with(base_rules(), [](auto& r) { r.profit_target = amount("1000"); }),
       {closed(kD0 + kH, kD0 + 2 * kH, "1500", Q::Partial)},
       verdict("target_reached", "estimated",
               "Obiettivo raggiunto: il rispetto di tutte le regole non è verificabile con i dati disponibili")},
      {"target reached with unmet rules",
       with(base_rules(),
            [](auto& r) {
              // The profit of 1,500 meets this target, so only the two rules below keep the
              // verdict in progress.
              r.profit_target = amount("1000");
              // The single trade gives one trading day out of five.
              r.min_trading_days = 5;
              // closed() fixes the quantity at 1, which exceeds 0.5. The expected text names this
              // rule ahead of trading days in both the summary and the missing list.
              r.max_position_size = dec("0.5");
            }),
       {closed(kD0 + kH, kD0 + 2 * kH, "1500")},
       verdict("in_progress", "verified",
               "Obiettivo raggiunto ma regole non soddisfatte: Dimensione massima della posizione, Giorni di trading "
               "minimi",
               R"(["Regola non soddisfatta: Dimensione massima della posizione",)"
               R"("Regola non soddisfatta: Giorni di trading minimi"])")},
      {"in progress", with(base_rules(), [](auto& r) { r.profit_target = amount("1000"); }),
       {closed(kD0 + kH, kD0 + 2 * kH, "500")}, verdict("in_progress", "verified", "Challenge in corso")},
  };
  for (const Case& c : cases) {
    auto e = engine::evaluate_prop_rules(c.rules, c.trades, {}, {}, {}, kD0 + 12 * kH);
    // Fatal, unlike the checks in the scenario table, because the next line dereferences the
    // result. A failure here ends the test and skips the remaining cases.
    ASSERT_TRUE(e.has_value()) << c.name;
    // Compares only the verdict, as raw text, so its key order is checked too while the rest of
    // the evaluation is left to ScenarioTable.
    EXPECT_EQ(to_json(e->verdict), c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace kavro::results
