// The stored service-account and web-copy states: their compact form and the
// lenient-but-typed readers.
#include "kavro/core/codec/service_state.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"

namespace kavro::core {
namespace {

// Goes through json::parse to a tree, so read_stored_account is exercised and not the text reader.
// value() throws if the text is not JSON, so test documents must be well-formed; a failure that
// comes back is then the record reader's own.
std::expected<StoredAccount, json::Error> account_tree(std::string_view text) {
  return read_stored_account(json::parse(text).value());
}
std::expected<WebState, json::Error> web_tree(std::string_view text) {
  return read_web_state(json::parse(text).value());
}

TEST(StoredAccountCodec, Goldens) {
  EXPECT_EQ(stored_account_to_json(StoredAccount{}), R"({"session":null,"ended":null})");
  Session s;
  s.email = "a@b.it";
  s.account_id = "acc_1";
  s.handle = "pc_0123456789abcdef";
  s.signed_in_at = 1700000000000;
  // Positional, in declaration order: remember true, approved false, created_at 1, last_seen 2,
  // current true. Different values in neighbouring fields of one type make a swapped pair show up
  // in the golden.
  s.new_browsers.push_back({"ws_1", "Firefox", true, false, 1, 2, true});
  s.last_error = StateIssue{"network", "rete assente", 5};
  s.dismissed_browsers = {"ws_0"};
  s.publisher = "pc_x";
  StoredAccount a{s, std::nullopt};
  const std::string text = stored_account_to_json(a);
  // Compared as a whole string, so a moved key, an omitted null or added white space fails here
  // even if both readers would still accept the text.
  EXPECT_EQ(text,
            R"({"session":{"email":"a@b.it","account_id":"acc_1","handle":"pc_0123456789abcdef",)"
            R"("signed_in_at":1700000000000,"key_state":"","password_reset_at":null,"require_pc_approval":false,)"
            R"("new_browsers":[{"handle":"ws_1","ua_family":"Firefox","remember":true,"approved":false,)"
            R"("created_at":1,"last_seen":2,"current":true}],"last_ok_at":null,"last_attempt_at":null,)"
            R"("last_error":{"code":"network","message":"rete assente","at":5},"dismissed_browsers":["ws_0"],)"
            R"("reset_ack":null,"publisher":"pc_x"},"ended":null})");
  EXPECT_EQ(stored_account_from_json(text).value(), a);
  EXPECT_EQ(account_tree(text).value(), a);
}

TEST(StoredAccountCodec, ReadingRules) {
  struct Case {
    const char* doc;
    bool readable;
  };
  // The unreadable cases each break one rule: ended lacks `at`, a browser lacks `current`, a
  // number arrives as a string, and session is a string. The browser case shows that one
  // incomplete list element rejects the whole account.
  const Case cases[] = {
      {"{}", true},
      {R"({"extra":[1,2]})", true},
      {R"({"session":{"handle":"pc_1"}})", true},
      {R"({"session":null,"ended":{"code":"x","message":"y","at":1}})", true},
      {R"({"ended":{"code":"x","message":"y"}})", false},
      {R"({"session":{"new_browsers":[{"handle":"ws","ua_family":"F","remember":true,"approved":true,)"
       R"("created_at":1,"last_seen":1}]}})",
       false},
      {R"({"session":{"signed_in_at":"1"}})", false},
      {R"({"session":"x"})", false},
  };
  // Both readers must agree on each document; the document is streamed so that a failure names its
  // case.
  for (const auto& c : cases) {
    EXPECT_EQ(account_tree(c.doc).has_value(), c.readable) << c.doc;
    EXPECT_EQ(stored_account_from_json(c.doc).has_value(), c.readable) << c.doc;
  }
  auto a = account_tree(R"({"session":{"handle":"pc_1"}})").value();
  ASSERT_TRUE(a.session);
  EXPECT_EQ(a.session->email, "");
  EXPECT_EQ(a.session->handle, "pc_1");
  // Both `code` and `at` are absent, yet the error names `code`, the earlier one in writing order.
  EXPECT_EQ(account_tree(R"({"ended":{"message":"y"}})").error().display(), "missing field `code`");
}

TEST(WebStateCodec, GoldensAndReading) {
  EXPECT_EQ(web_state_to_json(WebState{}),
            R"({"account_id":"","adk_version":0,"publisher":false,"generation":0,"high_generation":0,)"
            R"("last_publish_at":null,"last_attempt_at":null,"last_error":null,"last_upload":null,)"
            R"("images_skipped":0,"usage":null,"full_republish":false,"deleted_at":null,"reset_seen_at":null,)"
            R"("high_adk_account":"","high_adk_version":0})");
  WebState w;
  w.account_id = "acc";
  w.adk_version = 3;
  w.generation = 7;
  // 2^40 does not fit in 32 bits, so narrowing high_generation anywhere on the round trip would
  // break the equality below.
  w.high_generation = 1ULL << 40;
  w.last_upload = WebUploadStats{1, 2, 3, 4, 5, 6, 7, 8};
  w.usage = WebUsage{10, 20, 30, 40, 50, std::nullopt};
  w.reset_seen_at = -1;
  w.high_adk_account = "acc";
  // The largest 32-bit value must survive; one more, 4294967296, is refused further down and does
  // not wrap to 0.
  w.high_adk_version = 4'294'967'295U;
  const std::string text = web_state_to_json(w);
  // The nested records use camelCase keys (durationMs, totalBlobs) while WebState itself uses
  // snake_case, so the two styles must not be unified in stored text.
  EXPECT_NE(text.find(R"("last_upload":{"at":1,"blobs":2,"bytes":3,"images":4,"deleted":5,"durationMs":6,)"
                      R"("totalBlobs":7,"totalBytes":8})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("usage":{"used":10,"quota":20,"uploadedToday":30,"dailyBudget":40,"updatedAt":50,)"
                      R"("deleteAfter":null})"),
            std::string::npos);
  EXPECT_EQ(web_state_from_json(text).value(), w);
  EXPECT_EQ(web_tree(text).value(), w);

  EXPECT_EQ(web_tree("{}").value(), WebState{});
  EXPECT_EQ(web_tree(R"({"usage":null})").value().usage, std::nullopt);
  EXPECT_FALSE(web_tree(R"({"usage":"x"})").has_value());
  EXPECT_FALSE(web_tree(R"({"adk_version":-1})").has_value());
  EXPECT_FALSE(web_tree(R"({"high_adk_version":4294967296})").has_value());
  EXPECT_FALSE(web_tree(R"({"last_error":{"code":"x","at":1}})").has_value());
  // An empty object is a present usage with default numbers, unlike null, which leaves the
  // optional empty.
  EXPECT_EQ(web_tree(R"({"usage":{}})").value().usage, WebUsage{});
}

}  // namespace
}  // namespace kavro::core
