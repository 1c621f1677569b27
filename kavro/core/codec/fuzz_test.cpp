// Seeded random and mutated inputs over the parser and every reader: nothing
// may crash or throw (the sanitizers of the test build watch memory and
// undefined behaviour), and the readers over text and over a parsed tree
// must agree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/testing/generators.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {
namespace {

// The generator is seeded once and drives every choice, so a failing input comes up again on the
// next run.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}
  // Gives 0 for n == 0, which avoids a division by zero when the string has become empty.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  // Applies one to four edits in a row, each on the result of the one before. `at` may equal the
  // size, which suits insertion at the end; the cases that overwrite a byte must test for it
  // first.
  std::string mutate(std::string s) {
    // Mostly characters that mean something in JSON, so that edits often land near valid syntax,
    // plus control and non-ASCII bytes.
    static const std::string alphabet = "{}[]\",:\\ \n0123456789eE.-+ntfrulasx\x01\x7f\xC3\xA9\xF0\x80\xFF";
    std::size_t n = 1 + below(4);
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t at = below(s.size() + 1);
      switch (below(6)) {
        case 0:
          if (at < s.size()) s[at] = alphabet[below(alphabet.size())];
          break;
        case 1: s.insert(at, 1, alphabet[below(alphabet.size())]); break;
        // erase cuts the count to what is left, so `at` at the end removes nothing.
        case 2: s.erase(at, below(8)); break;
        case 3: {
          // Copies up to 23 bytes from elsewhere in the string, which repeats keys and brackets.
          // On an empty string `from` is 0, still a valid start for substr.
          std::size_t from = below(s.size());
          s.insert(at, s.substr(from, below(24)));
          break;
        }
        case 4: s.resize(at); break;
        default:
          if (at < s.size()) s[at] = static_cast<char>(rng_());
      }
    }
    return s;
  }

  std::string random_bytes() {
    std::string s(below(64), '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Walks any document with the text pull reader.
json::Result<void> skip_document(std::string_view text) {
  json::TextReader r(text);
  KAVRO_TRY_VOID(r.skip_value());
  return r.finish();
}

// Compares the text and tree readers of one record type. Records are compared by their written
// form, so the types need no equality operator. An ASSERT here leaves only this function, not the
// test that called it.
template <class T, class FromText, class FromTree, class Write>
void check_reader(const std::string& text, FromText&& from_text, FromTree&& from_tree, Write&& write) {
  auto t = from_text(text);
  auto doc = json::parse(text);
  if (t) {
    ASSERT_TRUE(doc) << text;  // what a reader accepts is JSON
    auto v = from_tree(*doc);
    ASSERT_TRUE(v) << text << "\n" << v.error().display();
    EXPECT_EQ(write(*v), write(*t)) << text;
    // What was read writes a text that reads back the same.
    auto again = from_text(write(*t));
    ASSERT_TRUE(again) << write(*t);
    EXPECT_EQ(write(*again), write(*t));
  } else {
    EXPECT_FALSE(t.error().message.empty());
    EXPECT_TRUE(t.error().position.has_value());
    // The one tolerated difference is a repeated key: the text reader may refuse it while the tree
    // still yields a record. Any other refusal by the text reader alone is a failure.
    if (doc) {
      auto v = from_tree(*doc);
      if (v) {
        EXPECT_EQ(t.error().message.rfind("duplicate field", 0), 0u) << text << "\n" << t.error().display();
      }
    }
  }
}

// Gives the appending writer the shape check_reader wants: a record in, a string out.
std::string write_issue(const StateIssue& i) {
  std::string out;
  json::write_state_issue(out, i);
  return out;
}
std::string write_rule(const BreakevenRule& r) {
  std::string out;
  json::write_breakeven_rule(out, r);
  return out;
}

TEST(CodecFuzz, MutatedAndRandomInputs) {
  codec::testing::Gen gen(99);
  std::vector<std::string> seeds = {
      trade_filter_to_json(TradeFilter{}),
      R"([["6ba7b810-9dad-11d1-80b4-00c04fd430c8"],[1],["demo"],["demo"],["other"],["other"],["x"]])",
      R"({"outcome":{"win":null},"x":[{"y":[1.5e3,-0,"\u00e9\ud83d\ude00"]}],"minPnl":"1e2"})",
      R"({"code":"a","message":"b","at":5})",
      R"({"mode":"gross","amount":"1.5e1","r":0.1})",
      R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{"a":[]}]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
  };
  // With the six fixed texts above, this makes 22 seeds; the generated records bring in filled
  // fields that the short texts lack.
  for (int k = 0; k < 8; ++k) seeds.push_back(trade_filter_to_json(gen.filter()));
  for (int k = 0; k < 8; ++k) seeds.push_back(prop_rule_set_to_json(gen.rules()));

  Mutator m(20261216);
  std::size_t accepted = 0;
  for (int round = 0; round < 30000; ++round) {
    // Every tenth round is pure noise, 3000 of the 30000; the others start from a valid seed.
    std::string text = round % 10 == 0 ? m.random_bytes() : m.mutate(seeds[m.below(seeds.size())]);

    // The tree parser and the pull reader accept the same documents, with
    // the same message where they refuse.
    auto doc = json::parse(text);
    auto walked = skip_document(text);
    ASSERT_EQ(doc.has_value(), walked.has_value()) << text;
    if (doc) {
      ++accepted;
      // Printing must be stable: parsing the printed text and printing again has to give the same
      // bytes.
      std::string printed = json::to_text(*doc);
      auto reparsed = json::parse(printed);
      ASSERT_TRUE(reparsed) << printed;
      EXPECT_EQ(json::to_text(*reparsed), printed);
    } else {
      EXPECT_EQ(doc.error().display(), walked.error().display()) << ::testing::PrintToString(text);
    }

    check_reader<TradeFilter>(
        text, [](std::string_view s) { return trade_filter_from_json(s); },
        [](const json::Value& v) { return read_trade_filter(v); },
        [](const TradeFilter& f) { return trade_filter_to_json(f); });
    check_reader<PropRuleSet>(
        text, [](std::string_view s) { return prop_rule_set_from_json(s); },
        [](const json::Value& v) { return read_prop_rule_set(v); },
        [](const PropRuleSet& p) { return prop_rule_set_to_json(p); });
    check_reader<StateIssue>(text, state_issue_from_json, read_state_issue, write_issue);
    check_reader<BreakevenRule>(text, breakeven_rule_from_json, read_breakeven_rule, write_rule);
    // The result is dropped, since this call is only checked for crashing or throwing.
    if (doc) (void)read_view_context(*doc);
    // Stops at the first bad input, including one found inside check_reader, instead of repeating
    // the same failure for thousands of rounds.
    if (::testing::Test::HasFailure()) break;
  }
  // The mutations exercise both sides.
  EXPECT_GT(accepted, 2000u);
  // Also demands more than 2000 refusals, so the error branches are known to have run.
  EXPECT_LT(accepted, 28000u);
}

}  // namespace
}  // namespace kavro::core
