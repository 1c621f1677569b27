/*
 * Drives the upload with scripted answers and a recorded clock, so the retry rules are checked
 * without a network or real pauses. Each case lists the answers in the order the sender gives
 * them; the loop then compares the outcome, the waits asked for and the number of sends. The
 * helpers build the answers in the shapes the upload code parses.
 */
#include "kavro/app/web_sync/upload.hpp"

#include <gtest/gtest.h>

#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {
namespace {

const ServiceTexts kTexts{"troppe richieste al servizio", "risposta del servizio non valida",
                          [](int s) { return "il servizio ha risposto HTTP " + std::to_string(s); }};

AttemptResult reply(int status, std::string body) { return ServiceReply{status, std::move(body)}; }
// The blob id is fixed to the one the test uploads, so the generation alone decides whether the
// reply matches: 7 is accepted, 6 is not.
AttemptResult stored(std::uint64_t gen) {
  return reply(201, R"({"blob_id":"dabc","gen":)" + std::to_string(gen) + R"(,"size":99})");
}
AttemptResult refused(int status, std::string code) {
  return reply(status, R"({"error":")" + code + R"(","message":"no: )" + code + R"("})");
}
AttemptResult transport(bool limited = false) { return TransportFailure{limited, "request timed out"}; }

TEST(BlobUpload, OutcomesAttemptsAndWaits) {
  using K = BlobUploadOutcome::Kind;
  // `answers` must hold exactly as many entries as attempts are expected, and `waits` one fewer
  // when every failure is retried. An early stop shows as an empty `waits`.
  struct Case {
    std::string name;
    std::vector<AttemptResult> answers;
    K kind;
    std::string error;
    std::string message;
    std::vector<int> waits;
  } cases[] = {
      {"503 three times", {reply(503, "x"), reply(503, "<html>"), reply(503, "")}, K::Failed, "",
       "il servizio ha risposto HTTP 503", {1000, 2000}},
      {"503 then stored", {reply(503, ""), stored(7)}, K::Stored, "", "", {1000}},
      {"busy, time-out, busy", {refused(503, "busy"), transport(), refused(503, "busy")}, K::Refused, "busy",
       "no: busy", {1000, 2000}},
      {"time-out three times", {transport(), transport(), transport()}, K::Failed, "", "request timed out",
       {1000, 2000}},
      {"404 unreadable", {reply(404, "not json")}, K::Failed, "", "il servizio ha risposto HTTP 404", {}},
      {"quota", {refused(413, "quota_exceeded")}, K::Refused, "quota_exceeded", "no: quota_exceeded", {}},
      {"too many requests", {transport(true)}, K::Refused, "rate_limited", "troppe richieste al servizio", {}},
      {"stored for an older generation", {stored(6)}, K::Failed, "", "risposta del servizio non valida", {}},
      {"2xx unreadable", {reply(200, "{}")}, K::Failed, "", "risposta del servizio non valida", {}},
      {"sender fails", {AppError(code::kNetwork, "client di rete non disponibile: x")}, K::Failed, "",
       "client di rete non disponibile: x", {}},
  };
  const std::vector<std::uint8_t> sealed = {'E', 'B', '1', 1, 2, 3};
  for (const auto& c : cases) {
    std::size_t sent = 0;
    std::vector<int> waits;
    SendBlob send = [&](const BlobRequest& r) {
      EXPECT_EQ(r.blob_id, "dabc");
      EXPECT_EQ(r.body_sha256, sync_model::blob_sha256_hex(sealed));
      EXPECT_EQ(r.body.data(), sealed.data());  // one buffer for every attempt
      // `at` throws if the loop sends more often than the case foresees, so an extra attempt
      // cannot pass unnoticed.
      return c.answers.at(sent++);
    };
    // Records the pause instead of sleeping; the cases with three attempts would otherwise take
    // three seconds each.
    Wait wait = [&](std::chrono::milliseconds ms) { waits.push_back(static_cast<int>(ms.count())); };
    const auto out = upload_web_blob("dabc", 7, sealed, send, wait, kTexts);
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    EXPECT_EQ(waits, c.waits) << c.name;
    // Catches a loop that gives up too soon, which `at` cannot see.
    EXPECT_EQ(sent, c.answers.size()) << c.name;
  }
}

}  // namespace
}  // namespace kavro::app::web_sync
