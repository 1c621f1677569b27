// Settings validation, in rule order, and its time-zone check against
// Python's zoneinfo.
#include "kavro/app/settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app {
namespace {

using core::AppSettings;

// Starts from the defaults, which pass every rule, so a message can only come from what the edit
// changed. The plain function pointer accepts only lambdas without captures.
std::optional<std::string> check(void (*edit)(AppSettings&)) {
  AppSettings s;
  edit(s);
  return validate_app_settings(s);
}

TEST(ValidateSettings, RulesInOrder) {
  struct Case {
    const char* name;
    void (*edit)(AppSettings&);
    std::optional<std::string> message;
  };
  // Messages are compared in full, so rewording one in the validator means changing it here too.
  // "currency first" and "negative first" each break two rules at once and so fix which is
  // reported; moving a check in the validator can make them fail.
  const Case cases[] = {
      {"defaults", [](AppSettings&) {}, std::nullopt},
      {"usd lower case", [](AppSettings& s) { s.reference_currency = "usd"; },
       "valuta di riferimento non supportata: usd"},
      {"usdc", [](AppSettings& s) { s.reference_currency = "USDC"; }, std::nullopt},
      {"unknown zone", [](AppSettings& s) { s.timezone = "Mars/Olympus"; }, "invalid timezone 'Mars/Olympus'"},
      // Names the system may hold but views refuse: refused when saved too.
      {"posixrules", [](AppSettings& s) { s.timezone = "posixrules"; }, "invalid timezone 'posixrules'"},
      {"lower case", [](AppSettings& s) { s.timezone = "europe/rome"; }, "invalid timezone 'europe/rome'"},
      {"link", [](AppSettings& s) { s.timezone = "US/Eastern"; }, std::nullopt},
      {"currency first", [](AppSettings& s) { s.timezone = "x"; s.reference_currency = "XXX"; },
       "valuta di riferimento non supportata: XXX"},
      {"language IT", [](AppSettings& s) { s.language = "IT"; }, "lingua non supportata"},
      {"theme", [](AppSettings& s) { s.theme = "Dark"; }, "tema non valido"},
      {"r above 1", [](AppSettings& s) { s.breakeven.r = core::Decimal::from_scaled(15, 1); },
       "la tolleranza in R deve essere al massimo 1"},
      {"negative first", [](AppSettings& s) {
         // A tolerance of 1.5 R alone gives the "al massimo 1" message, as the case above shows.
         // With the amount at -1 as well, the sign message is expected, so the sign must be tested
         // before the limit.
         s.breakeven.r = core::Decimal::from_scaled(15, 1);
         s.breakeven.amount = core::Decimal::from_i64(-1);
       },
       "la tolleranza di pareggio non può essere negativa"},
      {"sync 0", [](AppSettings& s) { s.auto_sync_minutes = 0; }, std::nullopt},
      {"sync 5", [](AppSettings& s) { s.auto_sync_minutes = 5; }, std::nullopt},
      {"sync 1440", [](AppSettings& s) { s.auto_sync_minutes = 1440; }, std::nullopt},
      {"sync 4", [](AppSettings& s) { s.auto_sync_minutes = 4; },
       "intervallo di sincronizzazione: 0 (manuale) o 5–1440 minuti"},
      {"sync 1441", [](AppSettings& s) { s.auto_sync_minutes = 1441; },
       "intervallo di sincronizzazione: 0 (manuale) o 5–1440 minuti"},
      {"252 days", [](AppSettings& s) { s.annualization_days = 252; }, std::nullopt},
      {"360 days", [](AppSettings& s) { s.annualization_days = 360; }, "annualizzazione: 252 o 365 giorni"},
      {"mode off", [](AppSettings& s) { s.intelligence.mode = "off"; }, "modalità Intelligence non valida"},
      {"any url when disabled", [](AppSettings& s) { s.intelligence.local_llm_url = "ftp://x"; }, std::nullopt},
      {"https loopback refused", [](AppSettings& s) {
         // Even on loopback the scheme must be plain http.
         s.intelligence.local_llm_enabled = true;
         s.intelligence.local_llm_url = "https://127.0.0.1:11434";
       },
       "il modello locale deve essere raggiungibile su 127.0.0.1/localhost"},
      {"localhost with port and path", [](AppSettings& s) {
         // A port and a path after the host do not matter to the check.
         s.intelligence.local_llm_enabled = true;
         s.intelligence.local_llm_url = "http://localhost:11434/api";
       },
       std::nullopt},
      {"look-alike host", [](AppSettings& s) {
         // The host is the whole name, not the address it begins with.
         s.intelligence.local_llm_enabled = true;
         s.intelligence.local_llm_url = "http://127.0.0.1.evil.example";
       },
       "il modello locale deve essere raggiungibile su 127.0.0.1/localhost"},
      {"IPv6 loopback, which no question dials", [](AppSettings& s) {
         s.intelligence.local_llm_enabled = true;
         s.intelligence.local_llm_url = "http://[::1]:11434";
       },
       "il modello locale deve essere raggiungibile su 127.0.0.1/localhost"},
      {"port over 65535", [](AppSettings& s) {
         s.intelligence.local_llm_enabled = true;
         s.intelligence.local_llm_url = "http://127.0.0.1:70000";
       },
       "il modello locale deve essere raggiungibile su 127.0.0.1/localhost"},
      {"user-info host", [](AppSettings& s) {
         // What stands before the "@" is a user name; the host dialled would be the part after it.
         s.intelligence.local_llm_enabled = true;
         s.intelligence.local_llm_url = "http://localhost@evil.example";
       },
       "il modello locale deve essere raggiungibile su 127.0.0.1/localhost"},
      {"http api in local mode", [](AppSettings& s) { s.intelligence.api_base_url = "http://x"; }, std::nullopt},
      {"http api in api mode", [](AppSettings& s) {
         // The case before uses the same address and passes, because there the mode keeps its
         // default, which is not api.
         s.intelligence.mode = "api";
         s.intelligence.api_base_url = "http://x";
       },
       "l'endpoint API deve usare HTTPS"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.edit), c.message) << c.name;
}

// Runs a shell command and returns what it prints on standard output. A non-zero exit fails the
// test but the output is still returned. If the command cannot be started the result is empty,
// which the size checks in the caller catch.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Closed only after the output is read to its end, so the command is not cut off while still
    // writing.
    EXPECT_EQ(::pclose(p), 0) << command;
  }
  return out;
}

// Works in both directions: names that should be refused get their verdict from Python at run
// time, then every name Python lists must be accepted. The test needs python3 under /usr/bin and a
// writable temporary folder.
TEST(ValidateSettings, ZonesAgreeWithPythonZoneinfo) {
  // Every name Python knows, plus names it refuses: each answer must match.
  std::istringstream known(run(
      "/usr/bin/python3 -c \"import zoneinfo; print('\\n'.join(sorted(zoneinfo.available_timezones())))\""));
  std::vector<std::string> names;
  // Python lists the files of the system's zoneinfo folder, which holds two
  // that name no zone of the database the program reads: the "localtime"
  // link and the placeholder "Factory".
  for (std::string line; std::getline(known, line);) {
    if (!line.empty() && line != "localtime" && line != "Factory") names.push_back(line);
  }
  // Without this floor an empty list would let the last loop pass without testing a single name.
  ASSERT_GT(names.size(), 300u);
  // Each name is wrong in its own way: an unknown city, wrong case, a trailing space, a path
  // upwards, an absolute path, a doubled slash, nothing at all. The empty name stands last, which
  // matters for the joining below.
  const std::vector<std::string> refused = {"Europe/Atlantis", "europe/rome", "Europe/Rome ", "../etc/passwd",
                                            "/usr/share/zoneinfo/UTC", "Europe//Rome", ""};
  // Prints one line per name, 1 when ZoneInfo accepts it and 0 when it raises. Splitting on LF
  // keeps spaces and empty names as they are.
  std::string probe = "import sys, zoneinfo\nfor n in sys.stdin.read().split('\\n'):\n"
                      "    try:\n        zoneinfo.ZoneInfo(n); print(1)\n    except Exception:\n        print(0)\n";
  {
    // The inner block closes the stream, so the script is fully on disk before Python starts.
    std::ofstream f(std::filesystem::temp_directory_path() / "kavro_zone_probe.py");
    f << probe;
  }
  std::string joined;
  // LF goes between names, not after the last: seven names give six LFs, and Python's split
  // returns seven pieces, the last one empty. A final LF would add an eighth verdict.
  for (std::size_t i = 0; i < refused.size(); ++i) joined += (i ? "\n" : "") + refused[i];
  {
    std::ofstream f(std::filesystem::temp_directory_path() / "kavro_zone_names.txt");
    f << joined;
  }
  // The names reach Python through standard input, so the shell never interprets their spaces or
  // slashes.
  std::istringstream verdicts(run("/usr/bin/python3 " +
                                  (std::filesystem::temp_directory_path() / "kavro_zone_probe.py").string() + " < " +
                                  (std::filesystem::temp_directory_path() / "kavro_zone_names.txt").string()));
  std::vector<bool> python_accepts;
  for (std::string line; std::getline(verdicts, line);) python_accepts.push_back(line == "1");
  // Verdicts are matched to names by position, so the loop may index both only when the counts
  // agree.
  ASSERT_EQ(python_accepts.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    // Fresh defaults for each name, so a refusal can only be due to the time zone.
    AppSettings s;
    s.timezone = refused[i];
    EXPECT_EQ(!validate_app_settings(s).has_value(), python_accepts[i]) << "'" << refused[i] << "'";
  }
  std::size_t disagree = 0;
  for (const auto& n : names) {
    AppSettings s;
    s.timezone = n;
    if (validate_app_settings(s).has_value()) {
      ++disagree;
      ADD_FAILURE() << "refused a zone Python knows: " << n;
      // Ends the loop at the eleventh refusal, so a broken zone list does not flood the report
      // with hundreds of lines.
      if (disagree > 10) break;
    }
  }
}

class SaveSettings : public testing::AppTest {};

// Follows two good saves and one refused save through the returned value, the events, the stored
// row and the cached copy.
TEST_F(SaveSettings, SavedTwiceSendsTwoVersions) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  AppSettings s;
  s.demo_mode = true;
  ASSERT_TRUE(save_app_settings(*ctx, s).has_value());
  s.theme = "light";
  auto saved = save_app_settings(*ctx, s);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, s);
  const auto events = emitter->named("kavro://data-changed");
  // One event per save, with the version rising by one each time.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(core::json::to_text(events[0].payload), R"({"reason":"settings","version":1})");
  EXPECT_EQ(core::json::to_text(events[1].payload), R"({"reason":"settings","version":2})");
  EXPECT_TRUE(ctx->web_dirty.load());
  // The row holds the second document exactly, so the second save replaced the first.
  EXPECT_EQ(text(*ctx, "SELECT value FROM settings WHERE key = 'app'"), core::app_settings_to_json(s));

  // Only the local copy becomes "de". Validation fails before anything is written, so the cache
  // still says "it" and the event count stays at two.
  s.language = "de";
  auto refused = save_app_settings(*ctx, s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_input");
  EXPECT_EQ(refused.error().message(), "lingua non supportata");
  EXPECT_EQ(app_settings_snapshot(*ctx).language, "it");
  EXPECT_EQ(emitter->named("kavro://data-changed").size(), 2u);
}

}  // namespace
}  // namespace kavro::app
