/*
 * Pins the JSON form of PropRuleSet from both sides: the exact text written, the looser forms
 * accepted and the error messages. Most tests take the record from sample(), let variant() change
 * its parsed document and give the printed result to read_both(), which reads it as text and as a
 * parsed document and wants one outcome. Inputs with repeated keys or trailing text are built as
 * strings and go to the text reader alone.
 */
#include "kavro/core/codec/prop_rule_set.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kavro/core/codec/testing/generators.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::core {
namespace {

// The enumerations and the flag get values other than the defaults of PropRuleSet, so a member
// skipped on writing or reading would show as a difference. Optional members not set here stay
// absent and give the expected text its nulls.
PropRuleSet sample() {
  PropRuleSet p;
  p.id = 3;
  p.account_id = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  p.version = 2;
  p.valid_from = 1767225600000;
  p.firm_name = "Firm \"One\"";
  p.phase = PropPhase::Evaluation2;
  p.nominal_capital = *Decimal::parse("100000.00");
  p.currency = "USD";
  // Only the percentage is set, so the writer has to give amount as null beside it.
  // TextOnlyRefusals searches for that very text, {"amount":null, and depends on this limit
  // staying as it is.
  p.profit_target = LimitValue{std::nullopt, *Decimal::parse("8")};
  p.daily_loss_basis = DailyLossBasis::StartOfDayMaxBalanceEquity;
  p.daily_reset_timezone = "Europe/Prague";
  p.daily_reset_time = "00:00";
  p.max_loss_type = MaxLossType::TrailingEndOfDay;
  p.trailing_locks_at_initial = true;
  p.challenge_status = ChallengeStatus::Funded;
  p.custom_rules = {"no news trading"};
  return p;
}

TEST(PropRuleSetJson, WritesEveryMemberInOrder) {
  EXPECT_EQ(prop_rule_set_to_json(sample()),
            R"({"id":3,"accountId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","version":2,"validFrom":1767225600000,)"
            R"("firmName":"Firm \"One\"","program":null,"phase":"evaluation_2","nominalCapital":"100000.00",)"
            R"("currency":"USD","profitTarget":{"amount":null,"percent":"8"},"dailyLossLimit":null,)"
            R"("dailyLossBasis":"start_of_day_max_balance_equity","dailyResetTimezone":"Europe/Prague",)"
            R"("dailyResetTime":"00:00","maxLossLimit":null,"maxLossType":"trailing_end_of_day",)"
            R"("trailingLocksAtInitial":true,"minTradingDays":null,"consistencyMaxDayPct":null,)"
            R"("maxPositionSize":null,"profitSplitPct":null,"challengeStatus":"funded",)"
            R"("customRules":["no news trading"],"notes":null})");
}

// The sample's text with one change made to its members.
std::string variant(const std::function<void(json::Object&)>& change) {
  auto doc = json::parse(prop_rule_set_to_json(sample()));
  change(*doc->as_object());
  return json::to_text(*doc);
}

std::string strip_position(const std::string& s) {
  auto at = s.rfind(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

// Reads `text` from text and from its parsed document; both must agree.
std::string read_both(const std::string& text) {
  auto from_text = prop_rule_set_from_json(text);
  auto doc = json::parse(text);
  // This start value matches neither a written record nor a text beginning with ERR, so input that
  // json::parse refuses fails the comparison below. Callers must pass one well-formed JSON
  // document.
  std::string tree_result = "PARSE";
  if (doc) {
    auto from_tree = read_prop_rule_set(*doc);
    // The tree reader's message is compared unstripped, so it must carry no position; only the
    // text reader's has one.
    tree_result = from_tree ? prop_rule_set_to_json(*from_tree) : "ERR " + from_tree.error().display();
  }
  if (!from_text) {
    std::string e = from_text.error().display();
    EXPECT_NE(e.find(" at line "), std::string::npos) << e;
    EXPECT_EQ("ERR " + strip_position(e), tree_result) << text;
    return "ERR " + strip_position(e);
  }
  std::string written = prop_rule_set_to_json(*from_text);
  EXPECT_EQ(written, tree_result) << text;
  return written;
}

// Takes any JSON value, not just numbers; the cases below also pass {} and []. The text must
// parse, as the result is dereferenced at once.
json::Value num(std::string_view text) { return *json::parse(text); }

TEST(PropRuleSetJson, ReadsLenientForms) {
  struct Case {
    std::string name;
    std::function<void(json::Object&)> change;
    std::string member;  // expected in the text written back
  };
  // Each case looks for one piece of the text written back, which shows the normal form the input
  // took. The number 2500.50 comes back as 2500.5, while the string 5.0 in a limit keeps its zero.
  // 4294967295 is the largest u32 and still reads.
  const std::vector<Case> cases = {
      {"capital as number", [](json::Object& o) { o.insert("nominalCapital", num("100000")); },
       R"("nominalCapital":"100000")"},
      {"capital scientific", [](json::Object& o) { o.insert("nominalCapital", json::Value::string("1.5e3")); },
       R"("nominalCapital":"1500")"},
      {"capital float", [](json::Object& o) { o.insert("nominalCapital", num("2500.50")); },
       R"("nominalCapital":"2500.5")"},
      {"empty limit", [](json::Object& o) { o.insert("dailyLossLimit", num("{}")); },
       R"("dailyLossLimit":{"amount":null,"percent":null})"},
      {"limit amount only", [](json::Object& o) { o.insert("maxLossLimit", num(R"({"amount":"5.0","x":[1]})")); },
       R"("maxLossLimit":{"amount":"5.0","percent":null})"},
      {"limit as pair", [](json::Object& o) { o.insert("maxLossLimit", num(R"(["1",2])")); },
       R"("maxLossLimit":{"amount":"1","percent":"2"})"},
      {"min days null", [](json::Object& o) { o.insert("minTradingDays", json::Value::null()); },
       R"("minTradingDays":null)"},
      {"min days max", [](json::Object& o) { o.insert("minTradingDays", num("4294967295")); },
       R"("minTradingDays":4294967295)"},
      {"upper-case id", [](json::Object& o) { o.insert("accountId", json::Value::string("6BA7B8109DAD11D180B400C04FD430C8")); },
       R"("accountId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8")"},
      {"empty custom rules", [](json::Object& o) { o.insert("customRules", num("[]")); }, R"("customRules":[])"},
      {"unknown members", [](json::Object& o) {
         o.insert("zzz", num(R"({"a":[{"b":{}}]})"));
         o.insert("aaa", num("[[1],[2]]"));
       },
       R"({"id":3,)"},
      {"phase as object", [](json::Object& o) { o.insert("phase", num(R"({"funded":null})")); },
       R"("phase":"funded")"},
  };
  for (const auto& c : cases) {
    std::string written = read_both(variant(c.change));
    EXPECT_NE(written.find(c.member), std::string::npos) << c.name << ": " << written;
  }
}

TEST(PropRuleSetJson, Refusals) {
  struct Case {
    std::function<void(json::Object&)> change;
    std::string error;
  };
  // The returned function outlives this call and keeps value as a string_view, so the argument
  // must be a literal or other text that lives as long as the cases. The key is copied.
  auto set = [](std::string key, std::string_view value) {
    return [key, value](json::Object& o) { o.insert(key, num(value)); };
  };
  auto drop = [](std::vector<std::string> keys) {
    return [keys](json::Object& o) {
      for (const auto& k : keys) o.erase(k);
    };
  };
  // Of two dropped keys, the earlier in field order is named. 4294967296 is one past the u32
  // range, and 1.0 is refused as a floating point number although it is whole. The short UUID has
  // 8+4+4+4 digits and 3 hyphens, hence the 23.
  const std::vector<Case> cases = {
      {drop({"id", "currency"}), "missing field `id`"},
      {drop({"customRules"}), "missing field `customRules`"},
      {drop({"trailingLocksAtInitial", "notes"}), "missing field `trailingLocksAtInitial`"},
      {set("version", "-1"), "invalid value: integer `-1`, expected u32"},
      {set("version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {set("version", "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {set("validFrom", "\"5\""), "invalid type: string \"5\", expected i64"},
      {set("accountId", "5"), "invalid type: integer `5`, expected a formatted UUID string"},
      {set("accountId", "\"6ba7b810-9dad-11d1-80b4\""),
       "UUID parsing failed: invalid length: found 23"},
      {set("trailingLocksAtInitial", "1"), "invalid type: integer `1`, expected a boolean"},
      {set("trailingLocksAtInitial", "\"true\""), "invalid type: string \"true\", expected a boolean"},
      {set("nominalCapital", "\"abc\""),
       "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
      {set("nominalCapital", "null"), "invalid type: null, expected a Decimal type representing a fixed-point number"},
      {set("profitTarget", "\"x\""), "invalid type: string \"x\", expected struct LimitValue"},
      {set("profitTarget", "[\"1\"]"), "invalid length 1, expected struct LimitValue with 2 elements"},
      {set("challengeStatus", "\"open\""),
       "unknown variant `open`, expected one of `active`, `passed`, `failed`, `funded`, `closed`"},
      {set("customRules", "[\"a\",1]"), "invalid type: integer `1`, expected a string"},
      {set("firmName", "null"), "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_both(variant(c.change)), "ERR " + c.error);
}

TEST(PropRuleSetJson, TextOnlyRefusals) {
  const std::string text = prop_rule_set_to_json(sample());
  struct Case {
    std::string in, error;
  };
  // The closing brace is cut off and phase added again with the value it already has, so the
  // repeat itself is the error, not a conflict of values.
  std::string twice = text.substr(0, text.size() - 1) + R"(,"phase":"evaluation_2"})";
  std::string amount_twice = text;
  // 14 is the length of {"amount":null, the text being replaced. The match lies in profitTarget,
  // the one limit the sample sets.
  amount_twice.replace(amount_twice.find(R"({"amount":null)"), 14, R"({"amount":null,"amount":null)");
  // The objects with a single member lack the other required ones, yet the bad value is what gets
  // reported: reading stops there, before missing fields are looked for.
  const std::vector<Case> cases = {
      {twice, "duplicate field `phase`"},
      {amount_twice, "duplicate field `amount`"},
      {text + " x", "trailing characters"},
      {text + "{}", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"5", "invalid type: integer `5`, expected struct PropRuleSet"},
      {std::string(R"({"phase":null})"), "expected value"},
      {std::string(R"({"phase":0})"), "expected value"},
      {std::string(R"({"phase":{"funded":1}})"), "invalid type: integer `1`, expected unit"},
      {std::string(R"({"phase":{"funded":null,"other":null}})"), "expected value"},
      {std::string(R"({"dailyLossBasis":"Initial_balance"})"),
       "unknown variant `Initial_balance`, expected one of `start_of_day_balance`, "
       "`start_of_day_max_balance_equity`, `initial_balance`"},
      {std::string(R"({"maxLossType":"trailing"})"),
       "unknown variant `trailing`, expected one of `static`, `trailing_end_of_day`, `trailing_intraday`"},
  };
  for (const auto& c : cases) {
    auto r = prop_rule_set_from_json(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(strip_position(r.error().display()), c.error) << c.in;
  }
  EXPECT_TRUE(prop_rule_set_from_json(" \n\t" + text + " \r\n"));
}

TEST(PropRuleSetJson, ArrayForm) {
  auto doc = json::parse(prop_rule_set_to_json(sample()));
  // The values in field order: re-read the writer's text member by member.
  json::Array values;
  // The array form carries no names, so this list must follow the field order of PropRuleSet
  // exactly.
  const std::vector<std::string> keys = {
      "id", "accountId", "version", "validFrom", "firmName", "program", "phase", "nominalCapital",
      "currency", "profitTarget", "dailyLossLimit", "dailyLossBasis", "dailyResetTimezone", "dailyResetTime",
      "maxLossLimit", "maxLossType", "trailingLocksAtInitial", "minTradingDays", "consistencyMaxDayPct",
      "maxPositionSize", "profitSplitPct", "challengeStatus", "customRules", "notes"};
  for (const auto& k : keys) values.push_back(*doc->find(k));
  std::string array_text = json::to_text(json::Value::array(values));
  EXPECT_EQ(read_both(array_text), prop_rule_set_to_json(sample()));
  // The value dropped is notes. It may be null, but its place in the array may not be missing.
  json::Array short_values(values.begin(), values.end() - 1);
  EXPECT_EQ(read_both(json::to_text(json::Value::array(short_values))),
            "ERR invalid length 23, expected struct PropRuleSet with 24 elements");
  // A 25th value is reported as trailing characters, not as a wrong length.
  std::string long_text = array_text.substr(0, array_text.size() - 1) + ",null]";
  auto r = prop_rule_set_from_json(long_text);
  ASSERT_FALSE(r);
  EXPECT_EQ(strip_position(r.error().display()), "trailing characters");
}

TEST(PropRuleSetJson, GeneratedRecordsRoundTrip) {
  codec::testing::Gen gen(424242);
  for (int k = 0; k < 2000; ++k) {
    PropRuleSet p = gen.rules();
    std::string text = prop_rule_set_to_json(p);
    auto back = prop_rule_set_from_json(text);
    ASSERT_TRUE(back) << text << "\n" << back.error().display();
    // Records are compared as values and then as texts; the text check also pins what comparing
    // decimals as values need not show, such as 1.50 against 1.5.
    EXPECT_EQ(*back, p);
    EXPECT_EQ(prop_rule_set_to_json(*back), text);
    EXPECT_EQ(read_both(text), text);
  }
}

}  // namespace
}  // namespace kavro::core
