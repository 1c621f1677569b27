/*
 * Holds the JSON form of the result records to files under testdata and to texts written in the
 * tests. The broad checks walk record_catalogue, where sample writes an empty or filled record,
 * rewrite reads a text and writes it again, and keys gives the member count. Narrower tests then
 * fix the code tables, floats, strings, statistics and flattened members. With
 * KAVRO_UPDATE_GOLDENS set, the golden test writes its files and compares nothing. The attachment
 * test also needs /usr/bin/python3.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/engine/testing/stats_support.hpp"
#include "shell/results/catalogue.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {
namespace {

using engine::testing::closed;
using engine::testing::D;

// A file that cannot be opened gives an empty string, not an error, so callers have to notice it
// themselves: a golden text is never empty, and the key lists are asserted to be non-empty. Binary
// mode keeps line ends as they are stored.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The root is fixed when the tests are built, so they find their data whatever the working
// directory is.
std::string testdata(const std::string& rel) { return std::string(KAVRO_SOURCE_DIR) + "/testdata/" + rel; }

// A bad text is recorded as a failure, but the calling test carries on with a default value.
// ASSERT_TRUE cannot be used here, since it returns without a value and this function has to
// return one.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Keys of an object in text order (the tree sorts them).
std::vector<std::string> keys_in_order(std::string_view text) {
  // Scans characters instead of parsing, and keeps the keys at depth 1. For {"a":{"b":1},"c":"d"}
  // it gives a and c: b is met at depth 2, and "d" has no colon after it.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Taking the next character along with the backslash stops an escaped quote from ending
        // the string. The escape is not decoded, so \n inside a key would be kept as n.
        cur += text[++i];
      } else if (c == '"') {
        in_string = false;
        // The colon must follow the closing quote directly, which holds for the compact text the
        // writers produce. A space before the colon would hide the key.
        if (depth == 1 && i + 1 < text.size() && text[i + 1] == ':') keys.push_back(cur);
      } else {
        cur += c;
      }
    } else if (c == '"') {
      in_string = true;
      cur.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// ---- goldens and key lists

TEST(ResultGoldens, EveryRecordWritesItsGoldenTexts) {
  const bool update = std::getenv("KAVRO_UPDATE_GOLDENS") != nullptr;
  for (const RecordInfo& r : record_catalogue()) {
    for (bool filled : {false, true}) {
      const std::string path = testdata("results/" + std::string(r.name) + (filled ? ".filled" : ".empty") + ".json");
      const std::string text = r.sample(filled);
      if (update) {
        // The newline belongs to the file and not to the record's text; the comparison below adds
        // the same one.
        std::ofstream(path, std::ios::binary) << text << '\n';
        continue;
      }
      EXPECT_EQ(text + "\n", read_file(path)) << path;
    }
  }
}

// Text is compared with text, so a member that the reader drops or alters shows up as a difference
// once it is written again. Running both samples covers unset values as well as filled ones.
TEST(ResultGoldens, ReaderGivesBackWhatTheWriterWrote) {
  for (const RecordInfo& r : record_catalogue()) {
    for (bool filled : {false, true}) {
      const std::string text = r.sample(filled);
      auto again = r.rewrite(text);
      ASSERT_TRUE(again.has_value()) << r.name << ": " << again.error();
      EXPECT_EQ(*again, text) << r.name;
    }
  }
}

TEST(ResultGoldens, KeyCountsMatchTheListsCopiedFromTheTables) {
  for (const RecordInfo& r : record_catalogue()) {
    const std::string list = read_file(testdata("result_keys/" + std::string(r.name) + ".txt"));
    ASSERT_FALSE(list.empty()) << "no key list for " << r.name;
    std::size_t lines = 0;
    // Keys are counted by newlines, so the last key of a list needs one too: three keys with no
    // final newline would count as two.
    for (char c : list) lines += c == '\n';
    EXPECT_EQ(r.keys, lines) << r.name;
  }
}

TEST(ResultReader, KeysInAnyOrderAbsentKeysEmptyAndSpecialFloats) {
  const RecordInfo* bin = find_record("HistogramBin");
  ASSERT_NE(bin, nullptr);
  // The keys come in another order than the record's and leave in the record's own. The reader
  // accepts the string "Infinity" for a float, but the writer turns it into null, so such a value
  // does not survive a round trip. In the next text the absent count becomes 0.
  EXPECT_EQ(*bin->rewrite(R"({"count":3,"hi":"Infinity","lo":-0.5})"), R"({"lo":-0.5,"hi":null,"count":3})");
  EXPECT_EQ(*bin->rewrite(R"({"lo":"NaN","hi":"-Infinity"})"), R"({"lo":null,"hi":null,"count":0})");

  const RecordInfo* trade = find_record("Trade");
  ASSERT_NE(trade, nullptr);
  // Decimals are read from strings with sign and scale intact: "-0.000" must come back as it was,
  // not as "0". Keys that are absent give null for the optional close time and [] for the
  // mistakes.
  auto t = trade->rewrite(R"({"avgEntry":"0.10","commission":"-0.000","tags":["a"]})");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_NE(t->find(R"("avgEntry":"0.10")"), std::string::npos);  // the text's scale kept
  EXPECT_NE(t->find(R"("commission":"-0.000")"), std::string::npos);
  EXPECT_NE(t->find(R"("closeTime":null)"), std::string::npos);
  EXPECT_NE(t->find(R"("mistakes":[],"tags":["a"])"), std::string::npos);

  // Each case pairs a text the reader must refuse with a piece of the expected message. Matching a
  // piece leaves the rest of the wording free while still proving that the refusal came for the
  // right reason.
  struct Case {
    const char* record;
    const char* text;
    const char* error_part;
  };
  for (const Case& c : {Case{"Trade", R"({"idd":1})", "unknown key `idd`"},
                        Case{"Trade", R"({"id":"1"})", "id: expected an integer"},
                        Case{"Trade", R"({"market":"moon"})", "unknown code 'moon'"},
                        Case{"JournalEntry", R"({"rating":300})", "out of range"},
                        Case{"Account", R"({"id":"xyz"})", "not a UUID"},
                        Case{"HistogramBin", R"({"lo":"huge"})", "expected a number"},
                        Case{"Trade", R"([1])", "expected an object"}}) {
    auto r = find_record(c.record)->rewrite(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

// ---- code tables

template <class E>
std::string codes_of() {
  // Joins the codes with single spaces in table order, so the comparison below fails on a moved
  // code as well as on a missing or renamed one.
  std::string s;
  for (const auto& e : core::EnumTable<E>::entries) {
    if (!s.empty()) s += ' ';
    s += e.code;
  }
  return s;
}

TEST(ResultCodes, EveryTableMatchesTheListCopiedFromTheTables) {
  std::map<std::string, std::string> lists;
  std::istringstream in(read_file(testdata("result_keys/codes.txt")));
  for (std::string line; std::getline(in, line);) {
    // A line has the form "Name: code code code". The split is at the first colon with a space,
    // and adding 2 skips both characters, so each line of the file must contain them.
    const auto colon = line.find(": ");
    lists[line.substr(0, colon)] = line.substr(colon + 2);
  }
  // The first string is the name used in the file, which is not always the C++ type:
  // BreakevenWhatIfAfter is engine::AfterExit, and ImplementationStatus is
  // connectors::ConnectorStatus.
  const std::vector<std::pair<std::string, std::string>> tables{
      {"ProviderId", codes_of<core::ProviderId>()},
      {"ConnectionMethod", codes_of<core::ConnectionMethod>()},
      {"AccountKind", codes_of<core::AccountKind>()},
      {"SyncStatus", codes_of<core::SyncStatus>()},
      {"MarketType", codes_of<core::MarketType>()},
      {"AssetClass", codes_of<core::AssetClass>()},
      {"PositionMode", codes_of<core::PositionMode>()},
      {"Direction", codes_of<core::Direction>()},
      {"TradeStatus", codes_of<core::TradeStatus>()},
      {"Side", codes_of<core::Side>()},
      {"PositionSide", codes_of<core::PositionSide>()},
      {"EntryKind", codes_of<core::EntryKind>()},
      {"OrderType", codes_of<core::OrderType>()},
      {"OrderStatus", codes_of<core::OrderStatus>()},
      {"LedgerKind", codes_of<core::LedgerKind>()},
      {"SourceKind", codes_of<core::SourceKind>()},
      {"DataQuality", codes_of<core::DataQuality>()},
      {"LevelKind", codes_of<core::LevelKind>()},
      {"LevelSource", codes_of<core::LevelSource>()},
      {"Outcome", codes_of<core::Outcome>()},
      {"ReconstructionMethod", codes_of<core::ReconstructionMethod>()},
      {"LegRole", codes_of<core::LegRole>()},
      {"Timeframe", codes_of<core::Timeframe>()},
      {"DayBasis", codes_of<core::DayBasis>()},
      {"TradingSession", codes_of<core::TradingSession>()},
      {"Dimension", codes_of<engine::Dimension>()},
      {"BreakevenMode", codes_of<core::BreakevenMode>()},
      {"PropPhase", codes_of<core::PropPhase>()},
      {"DailyLossBasis", codes_of<core::DailyLossBasis>()},
      {"MaxLossType", codes_of<core::MaxLossType>()},
      {"ChallengeStatus", codes_of<core::ChallengeStatus>()},
      {"CapabilityAvailability", codes_of<connectors::Availability>()},
      {"PermissionCheck", codes_of<connectors::PermissionCheck>()},
      {"DataKind", codes_of<connectors::DataKind>()},
      {"ImplementationStatus", codes_of<connectors::ConnectorStatus>()},
      {"MetricUnit", codes_of<engine::MetricUnit>()},
      {"PeriodKind", codes_of<engine::PeriodKind>()},
      {"BootstrapStatistic", codes_of<engine::BootstrapStatistic>()},
      {"BreakevenWhatIfAfter", codes_of<engine::AfterExit>()},
  };
  for (const auto& [name, codes] : tables) {
    // Checked before the lookup because operator[] on a map would insert an empty entry for an
    // unknown name and blur the message.
    ASSERT_TRUE(lists.contains(name)) << name;
    EXPECT_EQ(codes, lists[name]) << name;
  }
}

TEST(ResultCodes, EngineAndConnectorNamesAgreeWithTheTables) {
  // The engine and the connectors have their own functions from value to name, apart from the enum
  // tables. A code changed in one place and not in the other would give the same value two
  // spellings.
  for (const auto& e : core::EnumTable<engine::Dimension>::entries) EXPECT_EQ(engine::dimension_name(e.value), e.code);
  for (const auto& e : core::EnumTable<engine::MetricUnit>::entries) {
    EXPECT_EQ(engine::metric_unit_name(e.value), e.code);
  }
  for (const auto& e : core::EnumTable<engine::PeriodKind>::entries) {
    EXPECT_EQ(engine::period_kind_name(e.value), e.code);
  }
  for (const auto& e : core::EnumTable<connectors::DataKind>::entries) EXPECT_EQ(connectors::as_str(e.value), e.code);
  for (const auto& e : core::EnumTable<connectors::Availability>::entries) {
    EXPECT_EQ(connectors::as_str(e.value), e.code);
  }
  for (const auto& e : core::EnumTable<connectors::ConnectorStatus>::entries) {
    EXPECT_EQ(connectors::as_str(e.value), e.code);
  }
  for (const auto& e : core::EnumTable<connectors::PermissionCheck>::entries) {
    EXPECT_EQ(connectors::as_str(e.value), e.code);
  }
}

// ---- value forms

TEST(ResultFloats, EcmaScriptLayoutOfTheShortestDigits) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain digits are used below 1e21 and down to 1e-6, an exponent beyond that: 1e20 is written
  // out in full, 1e21 is "1e+21", and 1e-7 stays "1e-7". Unlike in ECMAScript, whole numbers end
  // in ".0" and negative zero keeps its sign. The literal 9007199254740993.0 is 2 to the 53rd plus
  // 1, which no double can hold, so it already becomes ...992 in the source.
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{100.0, "100.0"}, Case{-0.0, "-0.0"}, Case{0.0, "0.0"}, Case{1.5, "1.5"},
                        Case{0.1 + 0.2, "0.30000000000000004"}, Case{1e21, "1e+21"}, Case{1e20, "100000000000000000000.0"},
                        Case{123456789012345680000.0, "123456789012345680000.0"}, Case{1e-6, "0.000001"},
                        Case{1.5e-6, "0.0000015"}, Case{1e-7, "1e-7"}, Case{-1.5e-10, "-1.5e-10"},
                        Case{5e-324, "5e-324"}, Case{1.7976931348623157e308, "1.7976931348623157e+308"},
                        Case{9007199254740993.0, "9007199254740992.0"}, Case{std::nan(""), "null"},
                        Case{inf, "null"}, Case{-inf, "null"}}) {
    EXPECT_EQ(float_text(c.v), c.text) << c.text;
  }
}

TEST(ResultText, EscapesRoundTripAndBrokenUtf8IsReplaced) {
  const std::string original = "riga\nuno \"citata\" \\ \x01 / \x7f è à";
  std::string out;
  write_text(out, original);
  EXPECT_EQ(out, "\"riga\\nuno \\\"citata\\\" \\\\ \\u0001 / \x7f è à\"");
  EXPECT_EQ(*parse(out).as_string(), original);

  // EF BF BD is the replacement character U+FFFD. The literals are split after \xff because a hex
  // escape takes in all the hex digits that follow, and the b would become part of it.
  for (const auto& [broken, repaired] : std::vector<std::pair<std::string, std::string>>{
           {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
           {"\xC3", "\xEF\xBF\xBD"},                       // cut short at the end
           {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},           // one replacement for the cut sequence
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
           {"ok è", "ok è"}}) {
    EXPECT_EQ(repair_utf8(broken), repaired);
    // Ties the two functions together: a text counts as valid exactly when repairing it changes
    // nothing.
    EXPECT_EQ(is_valid_utf8(broken), broken == repaired);
  }
  // The repair has to happen inside the record writer too. One bad byte in a symbol would
  // otherwise make the text of the whole trade invalid.
  db::Trade t;
  t.symbol = "EUR\xff";
  const std::string text = to_json(t);
  ASSERT_TRUE(json::parse(text).has_value());
  EXPECT_NE(text.find("\"symbol\":\"EUR\xEF\xBF\xBD\""), std::string::npos);
}

TEST(ResultText, AttachmentDataAddressDecodesToTheBytesInPython) {
  // Lengths 0 to 3 go through each kind of base64 padding: "a" becomes YQ==, "ab" YWI= and "abc"
  // YWJj. The last sample is given its length of 10 because it contains a zero byte, where a plain
  // literal would be cut short.
  const std::vector<std::string> samples{"", "a", "ab", "abc", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)};
  std::string args;
  for (const auto& bytes : samples) {
    const std::string address = data_address("image/png", bytes);
    EXPECT_EQ(address.rfind("data:image/png;base64,", 0), 0u);
    std::string hex;
    for (unsigned char c : bytes) {
      // Two hex digits and the terminating zero. The loop variable is unsigned so that bytes from
      // 0x80 up print as two digits and are not sign-extended.
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    // The prefix data:image/png;base64, is 22 characters long, so this leaves the bare base64. An
    // empty sample is passed as ":-", which the script turns back into no bytes.
    args += " " + address.substr(22) + ":" + (hex.empty() ? "-" : hex);
  }
  // An independent decoder checks the encoder, and validate=True makes it refuse characters
  // outside the alphabet. The arguments go unquoted, as base64, hex digits and the colon hold
  // nothing that the shell expands. A failed assert ends the script with a non-zero status, which
  // pclose reports below.
  const std::string cmd = "/usr/bin/python3 -c \"import base64,sys\n"
                          "for a in sys.argv[1:]:\n"
                          "  t,h=a.split(':')\n"
                          "  assert base64.b64decode(t,validate=True)==(b'' if h=='-' else bytes.fromhex(h)),a\n"
                          "print('ok')\"" + args;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), "ok\n");
}

// ---- records and their Parts' edge cases

TEST(ResultRecords, TradeOpenWithoutJournalAndCandleWithoutVolume) {
  db::Trade t;
  t.status = core::TradeStatus::Open;
  t.avg_entry = D("0.10");
  const std::string text = to_json(t);
  // The journal's members, such as strategy and tags, are counted here with the trade's own
  // because they lie at the same level and not in a nested object.
  EXPECT_EQ(keys_in_order(text).size(), 54u);
  for (const char* part : {R"("closeTime":null)", R"("avgEntry":"0.10")", R"("strategy":null,"setup":null,"rating":null)",
                           R"("mistakes":[],"tags":[],"hasJournal":false})"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // Filled by position: time, open, high, low, close, volume. A missing volume is null and not 0,
  // which would claim that nothing was traded.
  db::Candle c{1'700'000'000'000, 1.5, 2.0, 1.0, 1.75, std::nullopt};
  EXPECT_EQ(to_json(c), R"({"time":1700000000000,"open":1.5,"high":2.0,"low":1.0,"close":1.75,"volume":null})");
  c.high = std::numeric_limits<double>::infinity();
  EXPECT_NE(to_json(c).find(R"("high":null)"), std::string::npos);
}

// An empty optional is null as a whole, not an object full of nulls, while an empty list stays [].
// A caller can so tell "no record" from "a record without values".
TEST(ResultRecords, OptionalResultsAreTheBareNull) {
  EXPECT_EQ(to_json(std::optional<db::JournalEntry>()), "null");
  EXPECT_EQ(to_json(std::optional<db::DayNote>()), "null");
  EXPECT_EQ(to_json(std::optional<std::string>()), "null");
  EXPECT_EQ(to_json(std::vector<db::AccountGroup>()), "[]");
  db::DayNote note;
  note.day = "2024-03-01";
  // The optional flag has three states, and the text must keep them apart: false for rules broken,
  // null for a day on which it was not answered.
  note.rules_followed = false;
  EXPECT_NE(to_json(note).find(R"("rulesFollowed":false)"), std::string::npos);
  note.rules_followed.reset();
  EXPECT_NE(to_json(note).find(R"("rulesFollowed":null)"), std::string::npos);
}

TEST(ResultRecords, BackupStatusAndBridgeEdges) {
  app::BackupStatus status;
  status.backups_dir = "/d/backups";
  status.suggested_file_name = "Kavro-backup-20240301-0930.kavrobak";
  EXPECT_EQ(to_json(status),
            R"({"pending":null,"appliedAtStartup":null,"backupsDir":"/d/backups",)"
            R"("suggestedFileName":"Kavro-backup-20240301-0930.kavrobak"})");
  app::BackupContents contents;
  // The largest unsigned 64-bit value would come out as -1 if the writer went through a signed
  // type.
  contents.bytes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_NE(to_json(contents).find(R"("bytes":18446744073709551615})"), std::string::npos);
  app::BridgeScan scan;
  EXPECT_EQ(to_json(scan), R"({"root":null,"rootExists":false,"exports":[],"otherPlatform":0})");
  // AppInfo starts with database_encrypted set to true, so even an untouched record must report
  // it.
  AppInfo info;
  EXPECT_NE(to_json(info).find(R"("databaseEncrypted":true)"), std::string::npos);
}

TEST(ResultRecords, PresetFilterReadsBackUnchangedThroughTheFilterReader) {
  db::FilterPreset preset;
  preset.id = 4;
  preset.name = "Londra";
  ReadContext ctx;
  // Fills the filter with sample values first; the weekdays and the minimum result are set
  // afterwards, since filling later would overwrite them.
  fill_value(preset.filter, ctx);
  preset.filter.weekdays = {1, 5, 7};
  preset.filter.min_pnl = D("-10.50");
  preset.created_at = 1'700'000'000'000;
  const std::string text = to_json(preset);
  EXPECT_NE(text.find(R"("filter":{"accountIds":[)"), std::string::npos);
  EXPECT_NE(text.find(R"("weekdays":[1,5,7])"), std::string::npos);
  const json::Value doc = parse(text);
  // Reads with core's own filter reader and not with the record tables, so the check spans two
  // separate pieces of code. If they disagreed on a key or a form, a stored preset would not come
  // back equal.
  auto back = core::read_trade_filter(*doc.find("filter"));
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, preset.filter);
  // A filter without conditions still lists its keys, with null or [] as values, so a client sees
  // the same shape whatever is set.
  core::TradeFilter none;
  const std::string empty = to_json(none);
  for (const char* part : {R"("direction":null)", R"("outcome":null)", R"("status":null)", R"("timeBasis":null)",
                           R"("sessions":[])"}) {
    EXPECT_NE(empty.find(part), std::string::npos) << part;
  }
}

TEST(ResultRecords, TableAndExistingCodecAgreeOnTheStoredForms) {
  // The rule set, filter, breakeven rule and settings keep their codecs'
  // writers; the tables, used for samples and reading, must list the same
  // members in the same order.
  ReadContext ctx;
  // Writes through the member tables alone, adding the braces by hand, and so goes around the
  // codec that to_json uses for these types. The two texts can then be compared.
  auto generic = [](const auto& v) {
    std::string out = "{";
    Members m(out);
    write_members(m, v);
    return out + "}";
  };
  core::PropRuleSet rules;
  fill_record(rules, ctx);
  EXPECT_EQ(generic(rules), to_json(rules));
  core::TradeFilter filter;
  fill_record(filter, ctx);
  EXPECT_EQ(generic(filter), to_json(filter));
  core::BreakevenRule rule;
  EXPECT_EQ(generic(rule), to_json(rule));
  core::AppSettings settings;
  EXPECT_EQ(generic(settings), to_json(settings));
}

TEST(ResultRecords, StatisticsOfASmallFixture) {
  using engine::testing::utc_ms;
  // The amounts decide the checks below: trade 1 has the highest result, trade 2 is the only loss,
  // and trade 3 closes at exactly zero.
  std::vector<engine::AnalysisTrade> trades{closed(1, "120.50", utc_ms(2024, 3, 4, 10)),
                                            closed(2, "-40.25", utc_ms(2024, 3, 4, 12)),
                                            closed(3, "0", utc_ms(2024, 3, 5, 9)),
                                            closed(4, "75", utc_ms(2024, 3, 6, 15))};
  const engine::StatsSummary summary = engine::trade_stats_summary(trades, {});
  const std::string text = to_json(summary);
  const auto keys = keys_in_order(text);
  // The count and the two positions pin the order cheaply: index 4 is the fifth key and index 41
  // the last. Adding a metric to the summary means changing these numbers.
  ASSERT_EQ(keys.size(), 42u);
  EXPECT_EQ(keys[4], "totalTrades");
  EXPECT_EQ(keys[41], "sortino");
  const json::Value doc = parse(text);
  EXPECT_EQ(*doc.find("winRateExBe")->find("id")->as_string(), "win_rate_ex_be");
  EXPECT_EQ(doc.find("bestTrade")->find("tradeId")->as_number()->u, 1u);
  EXPECT_EQ(doc.find("worstTrade")->find("tradeId")->as_number()->u, 2u);
  // The best and worst trade point to one trade; an average belongs to none, yet its object still
  // has the tradeId key, as null.
  EXPECT_TRUE(doc.find("avgR")->find("tradeId")->is_null());

  // No trades: every key, every metric unavailable with its reason, no best trade.
  const json::Value none = parse(to_json(engine::trade_stats_summary({}, {})));
  EXPECT_EQ(none.as_object()->size(), 42u);
  EXPECT_TRUE(none.find("notesIt")->is_array());
  const json::Value* best = none.find("bestTrade");
  EXPECT_TRUE(best->find("value")->is_null());
  EXPECT_EQ(*best->find("quality")->as_string(), "unavailable");
  EXPECT_TRUE(best->find("noteIt")->is_string());
  EXPECT_TRUE(best->find("tradeId")->is_null());

  const auto groups = engine::breakdown_key(trades, engine::Dimension::Weekday, {});
  ASSERT_FALSE(groups.empty());
  const std::string group = to_json(groups[0]);
  const auto gkeys = keys_in_order(group);
  ASSERT_EQ(gkeys.size(), 16u);
  EXPECT_EQ(gkeys.back(), "quality");

  // The totals start from a decimal of scale 0, hence "0" and not "0.00".
  const auto totals = to_json(engine::outcome_totals({}));
  EXPECT_EQ(totals, R"({"wins":0,"losses":0,"breakevens":0,"winTotal":"0","lossTotal":"0","breakevenTotal":"0"})");

  const auto wilson = engine::wilson_win_rate_ci(trades, 0.95);
  ASSERT_TRUE(wilson.has_value());
  EXPECT_EQ(keys_in_order(to_json(*wilson)).size(), 6u);
  EXPECT_EQ(to_json(engine::wilson_win_rate_ci(std::span<const engine::AnalysisTrade>{}, 0.95)), "null");
  // 2 to the 53rd plus 1 is the first whole number that a double cannot hold. If the seed passed
  // through one, the text would end in 992 and not 993.
  const std::uint64_t seed = (std::uint64_t{1} << 53) + 1;
  const auto boot = engine::bootstrap_profit_factor_ci(trades, 200, 0.95, seed);
  const std::string boot_text = to_json(boot);
  EXPECT_NE(boot_text.find(R"("statistic":"profit_factor")"), std::string::npos);
  EXPECT_NE(boot_text.find(R"("seed":9007199254740993,)"), std::string::npos);
  // Without trades the two intervals differ: the Wilson one above is null as a whole, while the
  // bootstrap one stays an object whose bounds are null.
  const auto none_boot = to_json(engine::bootstrap_expectancy_ci({}, 200, 0.95, 1));
  EXPECT_EQ(none_boot.front(), '{');
  EXPECT_NE(none_boot.find(R"("lo":null,"hi":null)"), std::string::npos);
}

TEST(ResultRecords, EngineWritersOfTheSameRecordsAgree) {
  // Until the engine's own writers are retired they must not send another form.
  using engine::testing::utc_ms;
  std::vector<engine::AnalysisTrade> trades{closed(1, "10.5", utc_ms(2024, 3, 4, 10)),
                                            closed(2, "-4", utc_ms(2024, 3, 5, 12))};
  const auto summary = engine::trade_stats_summary(trades, {});
  EXPECT_EQ(engine::stats_summary_json(summary), to_json(summary));
  const auto catalogue = engine::metric_catalogue();
  EXPECT_EQ(engine::metric_catalogue_json(catalogue), to_json(catalogue));
  for (const auto& row : engine::period_results(trades, core::TimeZone::utc(), core::DayBasis::CloseTime,
                                                engine::PeriodKind::Month)) {
    // A new string for each row, so that the engine's text is compared with one row and not with
    // the rows before it.
    std::string out;
    engine::write_period_row_json(out, row);
    EXPECT_EQ(out, to_json(row));
  }
}

TEST(ResultRecords, SeriesOfAnEmptySet) {
  EXPECT_EQ(to_json(engine::histogram_bins({})), R"({"bins":[],"binWidth":0.0,"method":"single","n":0})");
  const std::string grid = to_json(engine::weekday_hour_grid({}, core::TimeZone::utc()));
  const json::Value cells = parse(grid);
  // Seven weekdays of 24 hours make 168 cells, and an empty set still writes them all. The first
  // text starts at weekday 1, hour 0, with the hour running fastest; the last cell is weekday 7,
  // hour 23.
  ASSERT_EQ(cells.as_array()->size(), 168u);
  // Calling rfind with position 0 can match only at the start, so a result of 0 means that the
  // text begins with this piece.
  EXPECT_EQ(grid.rfind(R"([{"weekday":1,"hour":0,"trades":0,"net":"0"},{"weekday":1,"hour":1,)", 0), 0u);
  EXPECT_NE(grid.find(R"({"weekday":7,"hour":23,"trades":0,"net":"0"}])"), std::string::npos);
  const auto durations = engine::duration_buckets({});
  // The eight duration buckets are fixed and present even without trades, whereas the period list
  // further down is empty because its rows come from the trades.
  ASSERT_EQ(durations.size(), 8u);
  EXPECT_EQ(to_json(durations[1]), R"({"key":"1m_5m","label":"1–5 min","count":0,"wins":0,"net":"0"})");
  EXPECT_EQ(to_json(engine::period_results(std::span<const engine::AnalysisTrade>{}, core::TimeZone::utc(), core::DayBasis::CloseTime,
                                           engine::PeriodKind::Day)),
            "[]");
  engine::DrawdownPoint start;
  EXPECT_EQ(to_json(start),
            R"({"time":0,"tradeId":null,"equity":"0","peak":"0","drawdown":"0","drawdownPct":null})");
}

TEST(ResultRecords, ProviderCatalogueWritesEveryTextAsAString) {
  const std::string text = to_json(connectors::all_connectors());
  const json::Value doc = parse(text);
  // The numbers of connectors and of members are fixed on purpose: a new connector or a new field
  // has to be entered here as well.
  ASSERT_EQ(doc.as_array()->size(), 17u);
  for (const json::Value& d : *doc.as_array()) {
    EXPECT_EQ(d.as_object()->size(), 14u);
    // These texts must be strings even where there is nothing to say, so a reader need not handle
    // null for them. The same goes for the note of each data entry.
    for (const char* key : {"connectorId", "displayName", "historyDepth", "syncFrequency", "docsUrl"}) {
      EXPECT_TRUE(d.find(key)->is_string()) << key;
    }
    for (const json::Value& c : *d.find("data")->as_array()) EXPECT_TRUE(c.find("note")->is_string());
  }
  EXPECT_NE(text.find(R"("connectorId":"binance-api")"), std::string::npos);
}

// The account members written inside an enclosing row, without braces.
struct AccountRowProbe {
  db::Account account;
  bool sync_running = false;
};

}  // namespace

// A specialisation must stand in the namespace of its template and come before its first use. That
// is why the unnamed namespace is closed above and opened again below.
template <>
struct Record<AccountRowProbe> {
  static constexpr std::string_view name = "AccountRowProbe";
  // flatten places the account's members directly among the row's, in this position, so they come
  // before syncRunning and not inside an object of their own.
  static constexpr auto fields =
      std::tuple{flatten(&AccountRowProbe::account), field("syncRunning", &AccountRowProbe::sync_running)};
};

namespace {

TEST(ResultRecords, FlattenedAccountLeadsTheRow) {
  // Twenty account members and syncRunning make 21, checked when compiling. The check at run time
  // proves the same of the text: keys_in_order sees the outermost level alone, so an account
  // written in braces of its own would leave far fewer keys.
  static_assert(key_count<AccountRowProbe>() == 21);
  AccountRowProbe row;
  // Set to an empty object so that the settings are written as {}, the form checked at the end.
  row.account.settings = json::Value::object();
  const std::string text = to_json(row);
  const auto keys = keys_in_order(text);
  ASSERT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[19], "notes");
  EXPECT_EQ(keys[20], "syncRunning");
  EXPECT_NE(text.find(R"("positionMode":null,"externalRef":null,"tags":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("settings":{})"), std::string::npos);
}

}  // namespace
}  // namespace kavro::results
