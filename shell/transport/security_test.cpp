/*
 * Checks the secret store's life cycle, the request head checks, the content security policy, the
 * plugin access list and the choice of ports. Store tests run on a hand-moved clock, so expiry is
 * tested at its exact boundary without waiting. The policy test reads the assets packed into the
 * build, so it depends on the real index page as well as on build_csp().
 */
#include "shell/transport/security.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/assets.hpp"
#include "shell/browser_host.hpp"
#include "shell/transport/acl.hpp"

namespace kavro::shell {
namespace {
using namespace std::chrono_literals;

// fn() captures this object's address, so the clock must outlive the store: each test declares it
// first. Changing now then moves the store's time at once.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000s);
  SecretStore::Clock fn() {
    return [this] { return now; };
  }
};

TEST(SecretStore, CodesAreSingleUseAndExpire) {
  FakeClock clock;
  SecretStore store(clock.fn());
  std::string code = store.mint_code(kMainLabel);
  EXPECT_EQ(code.size(), 43u);
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  auto s = store.redeem(code);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->label, "main");
  EXPECT_EQ(s->token.size(), 43u);
  // The token is a fresh secret, not the code under another name.
  EXPECT_NE(s->token, code);
  EXPECT_EQ(store.token_label(s->token), "main");
  EXPECT_FALSE(store.redeem(code)) << "reused";
  // Codes and tokens sit in separate maps, so neither kind of secret is accepted in the other's
  // place, although both have the same length and form.
  EXPECT_FALSE(store.token_label(code)) << "a code is no token";
  EXPECT_FALSE(store.redeem(s->token)) << "a token is no code";

  // Main codes live 60 s, print codes 150 s.
  std::string main_code = store.mint_code(kMainLabel);
  std::string print_code = store.mint_code(kPrintLabel);
  // Minted at the same moment as print_code but left unused, to meet its own expiry later.
  std::string late_print = store.mint_code(kPrintLabel);
  // Exactly the main code's life: expiry equal to now counts as expired, while the print codes
  // have 90 s left.
  clock.now += 60s;
  EXPECT_FALSE(store.redeem(main_code)) << "expired at 60 s";
  auto p = store.redeem(print_code);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label, "report-print");
  // 60 s and 90 s make 150 s since minting, the exact end of a print code's life.
  clock.now += 90s;
  EXPECT_FALSE(store.redeem(late_print)) << "expired at 150 s";
  EXPECT_FALSE(store.redeem("")) << "empty";
  // Has the right length, so unlike the empty text above it gets past the size check and fails in
  // the lookup.
  EXPECT_FALSE(store.redeem(std::string(43, 'A'))) << "unknown";
  // Tokens carry no expiry time, so the 150 s that have passed leave this one valid.
  EXPECT_TRUE(store.token_label(s->token)) << "tokens last the run";
}

// A print code opens a session for its job alone, and both end with the job.
TEST(SecretStore, PrintCodesBelongToTheirJob) {
  FakeClock clock;
  SecretStore store(clock.fn());
  const std::string used = store.mint_print_code(7);
  const std::string unused = store.mint_print_code(7);
  const std::string other = store.mint_print_code(8);
  // Belongs to job 8, which is never ended here, so only the clock can make it invalid.
  const std::string expired = store.mint_print_code(8);
  const std::string main_code = store.mint_code(kMainLabel);
  auto s = store.redeem(used);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->label, kPrintLabel);
  EXPECT_EQ(s->print_job, std::optional<std::uint64_t>(7));
  EXPECT_FALSE(store.redeem(used)) << "reused";
  auto grant = store.token_grant(s->token);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->print_job, std::optional<std::uint64_t>(7));
  auto main = store.redeem(main_code);
  ASSERT_TRUE(main);
  // A main session has no job, which is why ending a job cannot touch it.
  EXPECT_EQ(main->print_job, std::nullopt);
  auto s8 = store.redeem(other);
  ASSERT_TRUE(s8);

  // Job 7 has one redeemed and one unused code at this point, so the call has to clear both maps.
  store.end_print_job(7);
  EXPECT_FALSE(store.token_grant(s->token)) << "the session of an ended job";
  EXPECT_FALSE(store.redeem(unused)) << "a code of an ended job";
  EXPECT_TRUE(store.token_grant(s8->token)) << "another job goes on";
  EXPECT_TRUE(store.token_grant(main->token)) << "the main page goes on";
  clock.now += 150s;
  EXPECT_FALSE(store.redeem(expired)) << "expired while its job is open";
}

TEST(SecretStore, SecretsAreDistinct) {
  std::set<std::string> seen;
  // insert() reports false for a value already in the set, so a repeat fails at the round that
  // made it.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen.insert(random_secret()).second);
}

TEST(RequestChecks, HostAndOrigin) {
  EXPECT_TRUE(host_allowed("127.0.0.1:50000", 50000));
  // The host is compared as a whole string, so another name for the loopback address, a missing
  // port, a trailing space or a longer name that merely begins with the address all fail.
  for (const char* h : {"localhost:50000", "127.0.0.1:50001", "127.0.0.1", "evil.example:50000", "127.0.0.1:50000 ",
                        "[::1]:50000", "127.0.0.1.evil.example:50000", ""}) {
    EXPECT_FALSE(host_allowed(h, 50000)) << h;
  }
  using V = OriginVerdict;
  // An empty optional stands for a header that was not sent. The last two rows differ only in the
  // Origin's port: 1421 is not the dev origin, so it is refused before "same-site" is looked at.
  struct Case {
    std::optional<std::string_view> origin, site;
    std::string_view dev;
    V verdict;
  } cases[] = {
      {std::nullopt, std::nullopt, "", V::Allowed},
      {"http://127.0.0.1:50000", "same-origin", "", V::Allowed},
      {"http://127.0.0.1:50000", std::nullopt, "", V::Allowed},
      {"http://evil.example", std::nullopt, "", V::Forbidden},
      {"http://localhost:50000", std::nullopt, "", V::Forbidden},
      {"http://127.0.0.1:50001", std::nullopt, "", V::Forbidden},
      {"null", std::nullopt, "", V::Forbidden},
      {"http://127.0.0.1:50000", "cross-site", "", V::Forbidden},
      {std::nullopt, "same-site", "", V::Forbidden},
      {"http://localhost:1420", "same-site", "http://localhost:1420", V::Allowed},
      {"http://localhost:1421", "same-site", "http://localhost:1420", V::Forbidden},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_origin(c.origin, c.site, 50000, c.dev), c.verdict)
        << c.origin.value_or("-") << " " << c.site.value_or("-");
  }
}

TEST(RequestChecks, TokensTravelOnlyInHeaders) {
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  EXPECT_FALSE(bearer_token("Basic abc"));
  // The scheme alone leaves an empty token, which counts as none.
  EXPECT_FALSE(bearer_token("Bearer "));
  EXPECT_EQ(subprotocol_token("kavro.v1, kavro.token.xyz"), "xyz");
  // The reverse order and the missing space after the comma must not matter.
  EXPECT_EQ(subprotocol_token("kavro.token.xyz,kavro.v1"), "xyz");
  EXPECT_FALSE(subprotocol_token("kavro.token.xyz"));
  // The protocol is offered but no token, so there is nothing to return.
  EXPECT_FALSE(subprotocol_token("kavro.v1"));
}

TEST(Csp, ElevenDirectivesWithOurOrigin) {
  const AssetTable& t = packed_assets();
  const AssetEntry* index = t.find("/index.html");
  // Stops the test here, since the next line dereferences the pointer.
  ASSERT_NE(index, nullptr);
  std::string csp = build_csp(50123, t, *index);
  std::vector<std::string> directives;
  std::size_t start = 0;
  // Splits at "; " and steps over its two characters; the last directive has no separator, so its
  // end is npos and the loop stops after storing it.
  while (true) {
    auto end = csp.find("; ", start);
    directives.push_back(csp.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(directives.size(), 11u) << csp;
  EXPECT_EQ(directives[1], "connect-src http://127.0.0.1:50123/ipc/session ws://127.0.0.1:50123/ipc/ws");
  EXPECT_EQ(directives[6], "img-src 'self' data: blob:");
  // Built from the packed script hashes alone, so the comparison also fails if index.html has
  // inline hashes of its own. The order must match the table's.
  std::string script = "script-src 'self'";
  for (auto h : t.script_hashes) script += " " + std::string(h);
  EXPECT_EQ(directives[8], script);
  EXPECT_GE(t.script_hashes.size(), 2u) << "the bridge and the page's script";
  for (auto h : t.script_hashes) {
    // 8 characters for the opening quote and "sha256-", 44 for 32 bytes in padded base64, and 1
    // for the closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-"));
  }
  EXPECT_TRUE(std::is_sorted(t.script_hashes.begin(), t.script_hashes.end()));
}

TEST(Acl, FourGrantsForMainOnly) {
  // The expected refusals include their double quotes because they are JSON texts, put into an
  // error reply unchanged. A known plugin's command that is not granted and an unknown plugin get
  // different messages.
  struct Case {
    const char* name;
    const char* label;
    PluginAction action;
    const char* refusal;
  } cases[] = {
      {"app_info", "main", PluginAction::NotPlugin, ""},
      {"app_info", "report-print", PluginAction::NotPlugin, ""},
      {"plugin:app|version", "main", PluginAction::Version, ""},
      {"plugin:event|listen", "main", PluginAction::Listen, ""},
      {"plugin:event|unlisten", "main", PluginAction::Unlisten, ""},
      {"plugin:window|set_theme", "main", PluginAction::SetTheme, ""},
      {"plugin:event|listen", "report-print", PluginAction::Refused,
       "\"Command plugin:event|listen not allowed by ACL\""},
      {"plugin:window|set_title", "main", PluginAction::Refused,
       "\"Command plugin:window|set_title not allowed by ACL\""},
      {"plugin:event|emit", "main", PluginAction::Refused, "\"Command plugin:event|emit not allowed by ACL\""},
      {"plugin:shell|open", "main", PluginAction::Refused, "\"plugin shell not found\""},
      {"plugin:nope", "main", PluginAction::Refused, "\"plugin nope not found\""},
  };
  for (const auto& c : cases) {
    auto d = check_plugin(c.name, c.label);
    EXPECT_EQ(d.action, c.action) << c.name << " " << c.label;
    EXPECT_EQ(d.refusal, c.refusal) << c.name;
  }
}

TEST(StablePort, CandidatesAreStableAndAvoidReservedPorts) {
  auto a = port_candidates("/home/u/.local/share/Kavro", 1000, std::nullopt);
  auto b = port_candidates("/home/u/.local/share/Kavro", 1000, std::nullopt);
  auto other = port_candidates("/tmp/elsewhere", 1000, std::nullopt);
  EXPECT_EQ(a, b);
  // Another directory with the same second argument must lead to a different first choice.
  EXPECT_NE(a.front(), other.front());
  for (auto p : a) {
    EXPECT_GE(p, 49152);
    // Candidates run from 49152 to 65151, so adding the offset never passes the highest port,
    // 65535.
    EXPECT_LT(p, 49152 + 16000);
    // 53682 lies inside that range, so the range check alone would not keep it out.
    EXPECT_NE(p, 53682);
  }
  auto saved = port_candidates("/home/u/.local/share/Kavro", 1000, 51234);
  EXPECT_EQ(saved.front(), 51234);
  // 51234 is also within the candidate range; put first as the saved port, it must not turn up a
  // second time.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), 51234), 1);
  // The excluded port is not put first even when it is passed in as the saved one.
  EXPECT_NE(port_candidates("/x", 1000, 53682).front(), 53682);
}

}  // namespace
}  // namespace kavro::shell
