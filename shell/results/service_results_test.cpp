/*
 * These tests compare the JSON text of account, browser access, key and publish results with
 * literal strings, so key order, nulls and defaults are all fixed by them. Views are filled in by
 * hand, passed to the writers, and checked whole or through member_text, which picks out one
 * member. Where a value also occurs in a stored document, the result is compared with the codec's
 * own text. The last part joins the codes of enum tables and compares them with lists read from a
 * data file under the source directory.
 */
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kavro/core/codec/service_state.hpp"
#include "kavro/intel/intel_records.hpp"
#include "shell/results/service_results.hpp"
#include "shell/results/testing/result_text.hpp"

namespace kavro::results {
namespace {

using testing::member_text;

// The values are positional: true is remember and false is approved, as the expected text below
// shows. Only the handle and the current flag vary between calls.
core::BrowserView browser(std::string handle, bool current) {
  return {std::move(handle), "Firefox", true, false, 1'700'000'000'000, 1'700'000'500'000, current};
}

// Optional members that were never set must come out as null, not be dropped, so a reader can rely
// on the full set of keys.
TEST(AccountStatusJson, NeverSignedInKeepsEveryKeyAndTheBounds) {
  app::AccountStatusView v;
  v.device_name = "PC di casa";
  EXPECT_EQ(account_status_json(v),
            R"({"signedIn":false,"email":null,"deviceName":"PC di casa","deviceHandle":null,"signedInAt":null,)"
            R"("lastCheckAt":null,"lastAttemptAt":null,"lastError":null,"requirePcApproval":false,"newBrowsers":[],)"
            R"("passwordResetAt":null,"ended":null,"available":false,"passwordMin":10,"passwordMax":128})");
}

TEST(AccountStatusJson, EndedSessionAndNewBrowsersWithoutTheCurrentFlag) {
  app::AccountStatusView v;
  v.device_name = "Ufficio";
  v.ended = core::StateIssue{"unauthorized", "dispositivo revocato dall'account", 1'700'000'900'000};
  // The flag is true here on purpose of the last check: a writer that emitted it would put the
  // word current into the text.
  v.new_browsers = {browser("ws_00112233445566ff", true)};
  const std::string text = account_status_json(v);
  EXPECT_EQ(member_text(text, "ended"),
            R"({"code":"unauthorized","message":"dispositivo revocato dall'account","at":1700000900000})");
  EXPECT_EQ(member_text(text, "newBrowsers"),
            R"([{"handle":"ws_00112233445566ff","uaFamily":"Firefox","remember":true,"approved":false,)"
            R"("createdAt":1700000000000,"lastSeen":1700000500000}])");
  // The search covers the whole text, so no string used in this view may contain the word current.
  EXPECT_EQ(text.find("current"), std::string::npos);
}

TEST(AccountStatusJson, TheIssueHasOneFormInResultsAndInTheStoredDocument) {
  // The quotes, the newline and the negative time exercise escaping and signs. No literal is
  // expected; the two writers just have to agree.
  const core::StateIssue issue{"http", "timeout \"x\"\n", -2};
  core::StoredAccount stored;
  stored.ended = issue;
  app::AccountStatusView v;
  v.ended = issue;
  EXPECT_EQ(member_text(account_status_json(v), "ended"), member_text(core::stored_account_to_json(stored), "ended"));
}

// An empty vector must give [] and not null.
TEST(AccountOverviewJson, EmptyListsAreArraysAndPcEntriesKeepTheirOrder) {
  app::AccountOverview empty;
  empty.email = "m***@example.com";
  EXPECT_EQ(account_overview_json(empty),
            R"({"email":"m***@example.com","devices":[],"browsers":[],"requirePcApproval":false})");

  app::AccountOverview o;
  o.email = "m***@example.com";
  // Sorting by handle, by createdAt or with the current PC first would swap these two, so the
  // expected order shows that the input order is kept.
  o.devices = {{"pc_00000000000000bb", "Portatile", "1.4.0", 5, 9, false},
               {"pc_00000000000000aa", "Ufficio", "1.5.0", 3, 8, true}};
  o.require_pc_approval = true;
  EXPECT_EQ(member_text(account_overview_json(o), "devices"),
            R"([{"handle":"pc_00000000000000bb","name":"Portatile","appVersion":"1.4.0","createdAt":5,"lastSeen":9,)"
            R"("current":false},{"handle":"pc_00000000000000aa","name":"Ufficio","appVersion":"1.5.0","createdAt":3,)"
            R"("lastSeen":8,"current":true}])");
}

// Both ends of the text are checked and the middle is left to the status tests. The final }}
// closes the nested status and then the result.
TEST(SignOutResultJson, UnconfirmedSignOutCarriesTheWarningAndTheSignedOutStatus) {
  app::SignOutResult r;
  r.warning = "Disconnesso solo su questo PC: il servizio non ha confermato.";
  r.status.device_name = "Ufficio";
  const std::string text = sign_out_result_json(r);
  EXPECT_TRUE(text.starts_with(
      R"({"serverConfirmed":false,"warning":"Disconnesso solo su questo PC: il servizio non ha confermato.","status":{"signedIn":false,)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("passwordMin":10,"passwordMax":128}})")) << text;
}

TEST(StatusResponses, AnErrorPassesThroughAndAValueBecomesItsText) {
  app::AccountStatusView v;
  v.device_name = "x";
  auto ok = account_status_response(v);
  // ASSERT stops the test here, because dereferencing an expected that holds an error is undefined
  // behaviour.
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, account_status_json(v));
  auto failed = account_status_response(std::unexpected(app::AppError("database", "database bloccato")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_json(), app::AppError("database", "database bloccato").to_json());

  auto web_failed = web_access_status_response(std::unexpected(app::AppError("internal", "x")));
  ASSERT_FALSE(web_failed.has_value());
  EXPECT_EQ(*web_access_status_response(app::WebAccessStatus{}), web_access_status_json(app::WebAccessStatus{}));
}

// confirmGroup is 5 even for a default view, in which nothing else is set.
TEST(WebAccessStatusJson, SignedOutStillAsksForTheFifthGroup) {
  EXPECT_EQ(web_access_status_json(app::WebAccessStatus{}),
            R"({"state":"signed_out","keyState":null,"hasKey":false,"publisher":false,"otherPublisher":false,)"
            R"("email":null,"lastPublishAt":null,"lastAttemptAt":null,"lastError":null,"lastUpload":null,)"
            R"("usage":null,"imagesSkipped":0,"publishing":false,"progress":null,"pending":null,)"
            R"("passwordResetAt":null,"resetAt":null,"deletedAt":null,"confirmGroup":5})");
}

TEST(WebAccessStatusJson, UploadAndUsageAreTheStoredStatesMembers) {
  core::WebState stored;
  // 9'000'000'000 is above 4'294'967'295 and 4'000'000'000 above 2'147'483'647, so a byte count
  // narrowed to 32 bits would change the text.
  stored.last_upload = core::WebUploadStats{1'700'000'000'000, 12, 4'000'000'000ULL, 3, 1, 950, 40, 9'000'000'000ULL};
  stored.usage = core::WebUsage{1'000, 50'000'000, 20, 10'000'000, 1'700'000'000'001, std::nullopt};
  stored.last_error = core::StateIssue{"network", "rete non raggiungibile", 77};
  app::WebAccessStatus v;
  v.state = app::WebAccessState::Active;
  v.last_upload = stored.last_upload;
  v.usage = stored.usage;
  v.last_error = stored.last_error;
  v.progress = app::PublishProgress{"images", 2, 9, 123'456};
  const std::string text = web_access_status_json(v);
  const std::string doc = core::web_state_to_json(stored);
  // The outer keys differ, lastUpload against last_upload, while the objects under them must be
  // the same character for character.
  EXPECT_EQ(member_text(text, "lastUpload"), member_text(doc, "last_upload"));
  EXPECT_EQ(member_text(text, "usage"), member_text(doc, "usage"));
  EXPECT_EQ(member_text(text, "lastError"), member_text(doc, "last_error"));
  EXPECT_EQ(member_text(text, "lastUpload"),
            R"({"at":1700000000000,"blobs":12,"bytes":4000000000,"images":3,"deleted":1,"durationMs":950,)"
            R"("totalBlobs":40,"totalBytes":9000000000})");
  EXPECT_EQ(member_text(text, "progress"), R"({"phase":"images","done":2,"total":9,"bytes":123456})");
}

TEST(WebKeyResultJson, NewRecoveryKeyAndJoinedActivation) {
  app::WebKeyResult made;
  made.recovery_key = "ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345";
  made.status.state = app::WebAccessState::Active;
  made.status.pending = app::PendingKey::Recovery;
  const std::string text = web_access_keys_json(made);
  EXPECT_TRUE(text.starts_with(
      R"({"recoveryKey":"ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345","group":5,"joined":false,"reset":false,"status":{"state":"active",)"))
      << text;
  EXPECT_NE(text.find(R"("pending":"recovery")"), std::string::npos);

  app::WebKeyResult joined;
  // Without a recovery key the member is written as null, and group stays 5.
  joined.recovery_key.reset();
  joined.joined = true;
  EXPECT_TRUE(web_access_keys_json(joined).starts_with(R"({"recoveryKey":null,"group":5,"joined":true,"reset":false,)"));
}

// generation is the one member set; the zeros, the empty uploadedKinds and the nested phoneEdits
// come from the defaults.
TEST(PublishResultJson, EmptyInboxStillWritesFiveZerosAndNoKinds) {
  app::PublishResult r;
  r.generation = 8;
  EXPECT_EQ(publish_result_json(r),
            R"({"changed":false,"uploaded":0,"uploadedBytes":0,"imagesUploaded":0,"deleted":0,"imagesSkipped":0,)"
            R"("generation":8,"totalBlobs":0,"totalBytes":0,"durationMs":0,"uploadedKinds":[],)"
            R"("phoneEdits":{"ops":0,"applied":0,"kept":0,"orphans":0,"rejected":0}})");
}

// ---- code tables against the lists copied into testdata

std::map<std::string, std::string> code_lists() {
  // A file that cannot be opened gives an empty map, which then fails the contains check in the
  // test below.
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/result_keys/codes.txt");
  std::map<std::string, std::string> lists;
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    // For "Name: a b" the separator is at 4, so the name is the first 4 characters and the codes
    // start at 6. Lines without the separator are skipped, and a repeated name keeps its last
    // list.
    if (colon != std::string::npos) lists[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return lists;
}

// Joins the codes in table order with single spaces, so a reordered table fails the comparison
// just as a renamed code does.
template <class E>
std::string codes_of() {
  std::string s;
  for (const auto& e : core::EnumTable<E>::entries) {
    if (!s.empty()) s += ' ';
    s += e.code;
  }
  return s;
}

TEST(ServiceAndIntelligenceCodes, EveryTableMatchesTheCopiedList) {
  // Not const, because operator[] below needs a mutable map.
  auto lists = code_lists();
  // An enum is compared only if it has a row here, under the name used in the file.
  const std::vector<std::pair<std::string, std::string>> tables{
      {"WebAccessState", codes_of<app::WebAccessState>()},
      {"PendingKey", codes_of<app::PendingKey>()},
      {"QueryIntent", codes_of<intel::QueryIntent>()},
      {"PlanMetric", codes_of<intel::PlanMetric>()},
      {"PlanGroupBy", codes_of<intel::PlanGroupBy>()},
      {"SortOrder", codes_of<intel::SortOrder>()},
      {"PlanPeriodKind", codes_of<intel::PlanPeriodKind>()},
      {"Planner", codes_of<intel::Planner>()},
      {"InsightKind", codes_of<intel::InsightKind>()},
      {"Reliability", codes_of<intel::Reliability>()},
      {"EvidenceType", codes_of<intel::EvidenceType>()},
      {"ReportKind", codes_of<core::ReportKind>()},
      {"ReportSection", codes_of<core::ReportSection>()},
      {"ReportLang", codes_of<core::ReportLang>()},
      {"ExportFormat", codes_of<core::ExportFormat>()},
  };
  for (const auto& [name, codes] : tables) {
    // Checked first because operator[] would insert an empty list for an unknown name. A missing
    // name ends the test, while differing codes let the loop go on.
    ASSERT_TRUE(lists.contains(name)) << name;
    EXPECT_EQ(codes, lists[name]) << name;
  }
}

}  // namespace
}  // namespace kavro::results
