/*
 * Pins the JSON forms of the small records, with exact output text and exact error wording. Table
 * cases go through one helper that parses text to a tree, reads the record and turns success or
 * failure into a single string, so accepted and refused inputs sit side by side. The text readers
 * are tried separately, since a repeated key fails there and the error carries a position.
 */
#include "kavro/core/codec/app_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::core {
namespace {

// PARSE marks text that is not JSON and ERR a record the reader refused, so a case cannot pass by
// failing at the wrong stage.
template <class T, class F>
std::string read_tree(std::string_view text, F&& read, std::string (*show)(const T&)) {
  auto doc = json::parse(text);
  if (!doc) return "PARSE " + doc.error().display();
  auto v = read(*doc);
  if (!v) return "ERR " + v.error().display();
  return show(*v);
}

std::string show_issue(const StateIssue& i) {
  std::string out;
  json::write_state_issue(out, i);
  return out;
}

std::string show_rule(const BreakevenRule& r) {
  std::string out;
  json::write_breakeven_rule(out, r);
  return out;
}

TEST(StateIssueJson, ReadsAndRefuses) {
  struct Case {
    std::string_view in, out;
  };
  // The number cases mark the edge of i64: 5.0, 0.0 and 1e3 are whole but count as floating point,
  // and 9223372036854775808 is one above the largest i64, so it fails as a value and not as a
  // type. The array form must hold exactly three items, while an unknown object key such as extra
  // is skipped.
  const std::vector<Case> cases = {
      {R"({"code":"net","message":"giù","at":5,"extra":[1]})", R"({"code":"net","message":"giù","at":5})"},
      {R"(["c","m",-1])", R"({"code":"c","message":"m","at":-1})"},
      {R"({"code":"a","message":"b","at":5,"code":"z"})", R"({"code":"z","message":"b","at":5})"},  // last wins
      {R"({"code":"a","message":"b"})", "ERR missing field `at`"},
      {R"({"at":1})", "ERR missing field `code`"},
      {R"({"code":"a","message":"b","at":5.0})", "ERR invalid type: floating point `5.0`, expected i64"},
      {R"({"code":"a","message":"b","at":0.0})", "ERR invalid type: floating point `0.0`, expected i64"},
      {R"({"code":"a","message":"b","at":1e3})", "ERR invalid type: floating point `1000.0`, expected i64"},
      {R"({"code":"a","message":"b","at":"5"})", "ERR invalid type: string \"5\", expected i64"},
      {R"({"code":"a","message":"b","at":9223372036854775808})",
       "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["c","m"])", "ERR invalid length 2, expected struct StateIssue with 3 elements"},
      {R"(["c","m",1,2])", "ERR invalid length 4, expected fewer elements in array"},
      {R"("c")", "ERR invalid type: string \"c\", expected struct StateIssue"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tree<StateIssue>(c.in, read_state_issue, show_issue), c.out) << c.in;

  // Column 18 is the closing quote of the second "code" key, so the repeat is reported at the key.
  // The tree case above keeps the last value instead.
  auto t = state_issue_from_json(R"({"code":"a","code":"b"})");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(), "duplicate field `code` at line 1 column 18");
  // Blanks around the document are accepted, and the array form works on text too.
  auto ok = state_issue_from_json(" [\"c\",\"m\",7] ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at, 7);
}

TEST(StateIssueJson, WrittenInsideARecord) {
  std::string out;
  json::ObjectWriter w(out);
  // The writer has to place commas correctly between an object, nulls, a filled list and an empty
  // one, and the inner quotes must come out escaped.
  json::write_opt_state_issue_field(w, "last_error", StateIssue{"http", "timeout \"x\"", 12});
  json::write_opt_state_issue_field(w, "ended", std::nullopt);
  const std::vector<StateIssue> issues = {{"a", "b", 1}, {"c", "d", -2}};
  json::write_record_list_field<StateIssue>(w, "history", issues, json::write_state_issue);
  json::write_record_list_field<StateIssue>(w, "none", {}, json::write_state_issue);
  json::write_opt_record_field<StateIssue>(w, "opt", std::nullopt, json::write_state_issue);
  w.close();
  EXPECT_EQ(out, R"({"last_error":{"code":"http","message":"timeout \"x\"","at":12},"ended":null,)"
                 R"("history":[{"code":"a","message":"b","at":1},{"code":"c","message":"d","at":-2}],"none":[],)"
                 R"("opt":null})");
}

TEST(BreakevenRuleJson, DefaultsAndValueForms) {
  struct Case {
    std::string in, out;
  };
  // Decimals may come as strings or numbers and keep trailing zeros when written, so "0.250" stays
  // as it is, while "1.5e1" becomes 15. A mode may also be a map with one key, as in {"r":null},
  // but not with two. Null is refused for amount: an absent key takes the default, a null one does
  // not.
  const std::vector<Case> cases = {
      {"{}", R"({"mode":"net","amount":"0","r":"0.1"})"},
      {"[]", R"({"mode":"net","amount":"0","r":"0.1"})"},
      {R"(["gross"])", R"({"mode":"gross","amount":"0","r":"0.1"})"},
      {R"({"amount":"1.5e1"})", R"({"mode":"net","amount":"15","r":"0.1"})"},
      {R"({"amount":0.1,"r":"0.250"})", R"({"mode":"net","amount":"0.1","r":"0.250"})"},
      {R"({"amount":3,"r":-2})", R"({"mode":"net","amount":"3","r":"-2"})"},  // not checked here
      {R"({"mode":{"r":null},"tolerance":5})", R"({"mode":"r","amount":"0","r":"0.1"})"},
      {R"({"amount":"abc"})",
       "ERR invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
      {R"({"amount":null})", "ERR invalid type: null, expected a Decimal type representing a fixed-point number"},
      {R"({"amount":1e300})",
       "ERR invalid value: floating point `1" + std::string(300, '0') +
           ".0`, expected a Decimal type representing a fixed-point number"},
      {R"({"mode":"Net"})", "ERR unknown variant `Net`, expected one of `net`, `gross`, `r`"},
      {R"({"mode":{"net":null,"r":null}})", "ERR invalid value: map, expected map with a single key"},
      {R"({"mode":1})", "ERR invalid type: integer `1`, expected string or map"},
      {R"(["net","1","2","3"])", "ERR invalid length 4, expected fewer elements in array"},
      {"null", "ERR invalid type: null, expected struct BreakevenRule"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_tree<BreakevenRule>(c.in, read_breakeven_rule, show_rule), c.out) << c.in;
  }
  // A bare 1.5e1 gives the same 15 as the quoted form above, and mode may follow amount since keys
  // are matched by name.
  auto t = breakeven_rule_from_json(R"({"amount": 1.5e1, "mode":"gross"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(show_rule(*t), R"({"mode":"gross","amount":"15","r":"0.1"})");
  // The object is complete, so it is the trailing 2 that makes this fail.
  EXPECT_FALSE(breakeven_rule_from_json(R"({"amount":1} 2)"));
}

TEST(AppValueTrees, PrintWithKeysInByteOrder) {
  EXPECT_EQ(json::to_text(data_changed_payload(7, "settings")), R"({"reason":"settings","version":7})");
  EXPECT_EQ(json::to_text(detected_account_value(DetectedAccount{})),
            R"({"currency":null,"externalRef":null,"name":null,"positionMode":null,"provider":null,"server":null})");
  DetectedAccount a;
  a.provider = ProviderId::Metatrader5;
  a.external_ref = "123";
  a.position_mode = PositionMode::Hedging;
  // positionMode sorts before provider because o comes before r; unset fields stay as null beside
  // the set ones.
  EXPECT_EQ(json::to_text(detected_account_value(a)),
            R"({"currency":null,"externalRef":"123","name":null,"positionMode":"hedging","provider":"metatrader5",)"
            R"("server":null})");
  EXPECT_EQ(json::to_text(publish_phase_value(PublishPhase::Images)), R"("images")");
}

}  // namespace
}  // namespace kavro::core
