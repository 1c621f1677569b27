// Reading and writing the stored settings document.
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/local_model_url.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"

namespace kavro::core {
namespace {

// Both parse results are dereferenced unchecked, so pass only literals that Decimal accepts. The
// braces fill mode, amount and r in that order.
BreakevenRule rule(BreakevenMode mode, const char* amount, const char* r) {
  return {mode, *Decimal::parse(amount), *Decimal::parse(r)};
}

// Compares the whole text, so a renamed key, a moved field or a changed default fails here.
// Decimals are written as strings ("0", "0.1"), while the u32 fields are bare numbers.
TEST(AppSettingsCodec, DefaultsWriteInKeyOrder) {
  EXPECT_EQ(app_settings_to_json(AppSettings{}),
            R"({"onboardingCompleted":false,"language":"it","theme":"dark","accessiblePnlColors":false,)"
            R"("referenceCurrency":"USD","timezone":"Europe/Rome","dayBasis":"close_time",)"
            R"("breakeven":{"mode":"gross","amount":"0","r":"0.1"},"stablecoinParity":true,"autoSyncMinutes":30,)"
            R"("fxAutoUpdate":true,"marketDataEnabled":true,"autoUpdateCheck":true,"demoMode":false,)"
            R"("annualizationDays":365,"riskFreeRate":"0","intelligence":{"mode":"local","localLlmEnabled":false,)"
            R"("localLlmUrl":"http://127.0.0.1:11434","localLlmModel":"","apiBaseUrl":"https://openrouter.ai/api/v1",)"
            R"("apiModel":"","maskIdentifiers":true}})");
}

TEST(AppSettingsCodec, DecodeTable) {
  // The legacy tolerance "0.5" becomes the amount of a net rule; r stays at 0.1.
  AppSettings net_half;
  net_half.breakeven = rule(BreakevenMode::Net, "0.5", "0.1");
  AppSettings empty_rule;  // "{}" takes the record's own default: net
  empty_rule.breakeven = rule(BreakevenMode::Net, "0", "0.1");
  // Expected by two cases: one gives intelligence as an object, the other as the positional array
  // ["api"], whose first element is the mode.
  AppSettings reordered;
  reordered.theme = "light";
  reordered.auto_sync_minutes = 0;
  reordered.intelligence.mode = "api";
  // A short array is allowed: [true,"en"] sets the first two fields and the other fifteen keep
  // their defaults.
  AppSettings positional;
  positional.onboarding_completed = true;
  positional.language = "en";
  // When both keys are present "breakeven" wins outright: the amount is 0, not the 0.5 of the
  // legacy key.
  AppSettings from_tolerance_with_rule;
  from_tolerance_with_rule.breakeven = rule(BreakevenMode::R, "0", "0.2");

  // Seventeen elements that spell out the defaults, without the closing bracket, so that a case
  // can end the array or add an eighteenth element. The breakeven element has to name gross,
  // because an empty object there would give net.
  std::string seventeen = "[false,\"it\",\"dark\",false,\"USD\",\"Europe/Rome\",\"close_time\","
                          "{\"mode\":\"gross\"},true,30,true,true,true,false,365,\"0\",{}";
  struct Case {
    std::string doc;
    std::optional<AppSettings> expected;  // none: a decoding error
    // Set for a repeated key: the tree has already dropped one of the two, so only the text reader
    // can be held to the refusal.
    bool text_only = false;
  };
  // An unusable legacy tolerance ("0", a bare number, a negative, "abc") falls back to the
  // defaults, whereas a bad value under a current key is an error. 4294967296 is 2^32, one more
  // than a u32 can hold.
  const Case cases[] = {
      {"{}", AppSettings{}},
      {"[]", AppSettings{}},
      {R"({"breakevenTolerance":"0.5"})", net_half},
      {R"({"breakevenTolerance":"0"})", AppSettings{}},
      {R"({"breakevenTolerance":0.5})", AppSettings{}},
      {R"({"breakevenTolerance":"-1"})", AppSettings{}},
      {R"({"breakevenTolerance":"abc"})", AppSettings{}},
      {R"({"breakevenTolerance":"0.5","breakeven":{"mode":"r","r":"0.2"}})", from_tolerance_with_rule},
      {R"({"breakeven":{}})", empty_rule},
      {R"({"intelligence":{"mode":"api"},"autoSyncMinutes":0,"theme":"light","unknown":[1,{"x":2}]})", reordered},
      {R"({"intelligence":["api"],"autoSyncMinutes":0,"theme":"light"})", reordered},
      {R"([true,"en"])", positional},
      {seventeen + "]", AppSettings{}},
      {seventeen + ",1]", std::nullopt},  // 18 elements
      {R"({"autoSyncMinutes":"30"})", std::nullopt},
      {R"({"autoSyncMinutes":-5})", std::nullopt},
      {R"({"autoSyncMinutes":4294967296})", std::nullopt},
      {R"({"demoMode":1})", std::nullopt},
      {R"({"dayBasis":"week"})", std::nullopt},
      {R"({"riskFreeRate":"x"})", std::nullopt},
      // A parsed tree keeps one of the two; the text reader refuses it.
      {R"({"theme":"light","theme":"dark"})", std::nullopt, true},
      {R"("x")", std::nullopt},
      {"3", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the document in any failure message, since the cases share the same assertions.
    SCOPED_TRACE(c.doc);
    auto tree = json::parse(c.doc);
    auto from_text = app_settings_from_json(c.doc);
    if (c.expected) {
      // The value is dereferenced next, so this has to be an ASSERT. It ends the whole test, and
      // the cases after a failing one do not run.
      ASSERT_TRUE(from_text.has_value()) << from_text.error().display();
      EXPECT_EQ(*from_text, *c.expected);
      ASSERT_TRUE(tree.has_value());
      auto from_tree = read_app_settings(*tree);
      ASSERT_TRUE(from_tree.has_value()) << from_tree.error().display();
      EXPECT_EQ(*from_tree, *c.expected);
    } else {
      EXPECT_FALSE(from_text.has_value());
      // A document that does not parse has no tree to hand over, so only the text refusal counts
      // for it.
      if (tree && !c.text_only) {
        EXPECT_FALSE(read_app_settings(*tree).has_value());
      }
    }
  }
  // The position is that of the last character of the bad value: the key and colon end at column
  // 19, and "30" with its quotes fills columns 20 to 23.
  EXPECT_EQ(app_settings_from_json(R"({"autoSyncMinutes":"30"})").error().display(),
            "invalid type: string \"30\", expected u32 at line 1 column 23");
}

TEST(AppSettingsCodec, RoundTrip) {
  // Each field set below differs from its default, so one that the writer or the reader drops
  // shows up as an inequality.
  AppSettings s;
  s.onboarding_completed = true;
  s.language = "en";
  s.reference_currency = "USDT";
  s.timezone = "America/New_York";
  s.day_basis = DayBasis::Realization;
  s.breakeven = rule(BreakevenMode::R, "2.50", "0.25");
  s.auto_sync_minutes = 1440;
  s.annualization_days = 252;
  s.risk_free_rate = *Decimal::parse("0.0425");
  s.intelligence.local_llm_enabled = true;
  s.intelligence.local_llm_url = "http://localhost:8080/v1";
  // The embedded quote makes the writer escape it and the reader decode it again.
  s.intelligence.api_model = "m\"odel";
  const std::string text = app_settings_to_json(s);
  auto back = app_settings_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, s);
  // Searches the text itself, so that 2.50 shortened to 2.5 is caught however Decimal compares the
  // two.
  EXPECT_NE(text.find(R"("amount":"2.50")"), std::string::npos);  // scale kept
}

TEST(LoopbackUrl, AcceptsOnlyThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:11434", true},
      {"http://127.0.0.1:11434/api/chat", true},
      {"http://localhost/", true},
      {"http://localhost:8080/v1/models", true},
      {"http://[::1]:11434", true},
      {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1.evil.example:11434/", false},
      {"http://localhost@evil.example", false},
      {"http://localhost:80@evil.example/", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.1:abc", false},
      {"http://127.0.0.1:1234567", false},
      {"http://127.0.0.1?x", false},
      {"http://127.0.0.1#x", false},
      {"https://127.0.0.1:11434", false},
      {"HTTP://127.0.0.1", false},
      {"http://LOCALHOST", false},
      {"http://127.0.0.2", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_loopback_http_url(url), ok) << url;
  // The local model's address adds what a question dials: the two names and a real port.
  const std::pair<std::string_view, bool> model[] = {
      {"http://127.0.0.1:11434/api", true}, {"http://localhost", true},      {"http://localhost:65535", true},
      {"http://[::1]:11434", false},         {"http://127.0.0.1:65536", false}, {"http://127.0.0.1:99999/", false},
      {"http://localhost:0", false},         {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1/api", false},       {"http://localhost/", false},
  };
  // This check is narrower than the loopback one: [::1] passes there and fails here. Ports 0 and
  // 65536 are refused while 65535 is accepted, and in these cases a path is accepted after a port
  // but not directly after the host.
  for (const auto& [url, ok] : model) EXPECT_EQ(is_local_model_url(url), ok) << url;
}

}  // namespace
}  // namespace kavro::core
