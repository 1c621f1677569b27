/*
 * Checks the due predicates and the tick of the scheduled job against a clock the tests move by
 * hand. The table test starts from a state in which both publishing and polling are due and varies
 * it case by case. The fixture signs in a publisher and replaces the service side with lambdas
 * that count runs, collect events and replay outcomes. Within a test the ticks build on each
 * other: web state, the context's atomics and the run counter carry over, so the order of steps
 * matters.
 */
#include "kavro/app/web_sync/job.hpp"

#include <gtest/gtest.h>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/app_fixture.hpp"

namespace kavro::app::web_sync {
namespace {

PublishResult changed_result() {
  PublishResult r;
  r.changed = true;
  return r;
}

constexpr std::int64_t kT = 1'800'000'000'000;

TEST(WebJobDue, Predicates) {
  DueView base;
  base.account_id = "acc";
  base.key_state = "active";
  base.web.account_id = "acc";
  base.web.publisher = true;
  base.run_started = true;
  base.dirty = true;
  // The three times here sit exactly on their limits (60 s settled, 5 minutes spacing, 60 s poll),
  // so the base case shows that the limits are inclusive. One millisecond less, as in kT - 59'999,
  // turns a check off.
  base.change_time = kT - 60'000;
  base.web.last_publish_at = kT - 300'000;
  base.inbox_poll_at = kT - 60'000;
  struct Case {
    std::string name;
    std::function<void(DueView&)> change;
    bool job, poll;
  } cases[] = {
      {"all due", [](DueView&) {}, true, true},
      {"signed out", [](DueView& v) { v.account_id.reset(); }, false, false},
      {"not publisher", [](DueView& v) { v.web.publisher = false; }, false, false},
      {"other account", [](DueView& v) { v.web.account_id = "other"; }, false, false},
      {"rewrap pending", [](DueView& v) { v.key_state = "rewrap_pending"; }, true, false},
      {"reset", [](DueView& v) { v.key_state = "reset"; }, false, false},
      {"change 59.999 s old", [](DueView& v) { v.change_time = kT - 59'999; }, false, true},
      {"published 4:59 ago", [](DueView& v) { v.web.last_publish_at = kT - 299'999; }, false, true},
      {"never published", [](DueView& v) { v.web.last_publish_at.reset(); }, true, true},
      {"not dirty", [](DueView& v) { v.dirty = false; }, false, true},
      {"first run since start", [](DueView& v) { v.run_started = false, v.dirty = false; }, true, true},
      {"polled 59.999 s ago", [](DueView& v) { v.inbox_poll_at = kT - 59'999; }, true, false},
      {"failed 4:59 ago", [](DueView& v) {
         // The issue's own time is kT here and in the 5:00 case below, yet the answers differ, so
         // the back-off is counted from last_attempt_at: 299'999 ms is too soon, 300'000 ms is
         // enough. It holds back the inbox poll as well.
         v.web.last_error = core::StateIssue{"network", "x", kT};
         v.web.last_attempt_at = kT - 299'999;
       }, false, false},
      {"failed 5:00 ago", [](DueView& v) {
         v.web.last_error = core::StateIssue{"network", "x", kT};
         v.web.last_attempt_at = kT - 300'000;
       }, true, true},
      {"first run, failed 4:59 ago", [](DueView& v) {
         // A first run is due even when nothing changed, but the back-off wins over it, so a
         // start-up run has to wait too.
         v.run_started = false;
         v.web.last_error = core::StateIssue{"network", "x", kT};
         v.web.last_attempt_at = kT - 299'999;
       }, false, false},
      {"rewrap pending, failed 5:00 ago", [](DueView& v) {
         v.key_state = "rewrap_pending";
         v.web.last_error = core::StateIssue{"network", "x", kT};
         v.web.last_attempt_at = kT - 300'000;
       }, true, false},
  };
  for (const auto& c : cases) {
    DueView v = base;
    c.change(v);
    EXPECT_EQ(web_job_due(v, kT), c.job) << c.name;
    EXPECT_EQ(web_inbox_poll_due(v, kT), c.poll) << c.name;
  }
  EXPECT_EQ(strip_account_prefix("account_rate_limited"), "rate_limited");
  EXPECT_EQ(strip_account_prefix("account_account_x"), "x");
  EXPECT_EQ(strip_account_prefix("account_account_"), "");
  EXPECT_EQ(strip_account_prefix("network"), "network");
}

class WebJobTick : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx = open_ok();
  WebJob job;
  std::int64_t now = kT;
  int runs = 0;
  // Looked up by run number and not consumed: the third run of a test takes index 2. While the
  // list is empty, runs succeed with a changed result; a filled list that is too short makes at()
  // throw.
  std::vector<std::expected<PublishResult, AppError>> outcomes;
  std::vector<std::string> events;
  ServiceStatusView status{"active", 0};
  bool deleted = false;
  WebJobServices sv;

  void SetUp() override {
    sign_in("active");
    // The predicates compare this account with the signed-in one and need the publisher flag;
    // without this state no tick would publish.
    ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) {
                  s.account_id = "acc";
                  s.publisher = true;
                }).has_value());
    sv.now = [&] { return now; };
    sv.note_key_reset = [] {};
    sv.has_data_key = [](const std::string& a) { return a == "acc"; };
    sv.key_change_pending = [] { return false; };
    sv.fetch_status = [&]() -> std::expected<ServiceStatusView, AppError> { return status; };
    sv.deleted_elsewhere = [&] { deleted = true; };
    sv.run_web_sync = [&](std::chrono::steady_clock::time_point) -> std::expected<PublishResult, AppError> {
      EXPECT_FALSE(ctx->web_publish_lock.try_acquire());  // the permit is held into the run
      const auto r = outcomes.empty() ? std::expected<PublishResult, AppError>(changed_result())
                                      : outcomes.at(static_cast<std::size_t>(runs));
      ++runs;
      return r;
    };
    sv.emit = [&](std::string_view r) { events.emplace_back(r); };
  }
  void sign_in(std::string key_state) {
    ASSERT_TRUE(update_stored_account(*ctx, [&](core::StoredAccount& a) {
                  a.session = core::Session{};
                  a.session->account_id = "acc";
                  a.session->key_state = key_state;
                }).has_value());
  }
  void change(std::int64_t at) {
    ctx->last_data_change_at.store(at);
    ctx->web_dirty.store(true);
  }
};

TEST_F(WebJobTick, ScheduleAndRecords) {
  job.tick(*ctx, sv);  // start-up: publishes though nothing changed
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(events, std::vector<std::string>{"published"});
  EXPECT_EQ(web_state_snapshot(*ctx).last_publish_at, now);
  EXPECT_TRUE(ctx->web_publish_lock.try_acquire());  // given back
  ctx->web_publish_lock.release();

  // The change is made at kT + 1'000. At kT + 31'000 it is too young; at kT + 300'000 it is 299 s
  // old and the publication made at kT is exactly 5 minutes old.
  change(now + 1'000);
  now += 31'000;
  job.tick(*ctx, sv);  // the change is 30 s old
  EXPECT_EQ(runs, 1);
  now = kT + 300'000;
  job.tick(*ctx, sv);  // 60 s after the change and 5 minutes after the last publication
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(ctx->web_dirty.load());

  // A failure is recorded without its prefix, keeps the change dirty and
  // backs off for 5 minutes from its start.
  outcomes = {PublishResult(), PublishResult(),
              std::unexpected(AppError::from_coded("account_rate_limited", "troppe richieste"))};
  // Changed at kT + 300'000 and ticked at kT + 900'000, so both the change and the last
  // publication are 10 minutes old. This is run number three, which is why two unused results
  // stand before the error in outcomes.
  change(now);
  now += 600'000;
  const std::int64_t failed_at = now;
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 3);
  auto ws = web_state_snapshot(*ctx);
  ASSERT_TRUE(ws.last_error.has_value());
  EXPECT_EQ(ws.last_error->code, "rate_limited");
  EXPECT_EQ(ws.last_attempt_at, failed_at);
  EXPECT_TRUE(ctx->web_dirty.load());
  now = failed_at + 299'999;
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 3);

  // A conflict runs once more at once; the success is what is recorded.
  outcomes.push_back(std::unexpected(AppError::from_coded("web_conflict", "x")));
  outcomes.push_back(changed_result());
  now = failed_at + 300'000;
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 5);
  EXPECT_FALSE(web_state_snapshot(*ctx).last_error.has_value());
}

TEST_F(WebJobTick, BusyLockInboxAndDeletedElsewhere) {
  // A run in progress: a second tick neither publishes nor polls.
  ASSERT_TRUE(ctx->web_publish_lock.try_acquire());
  // The blocked tick must not use up the start-up run: the next one, at the same time and with
  // nothing changed, still publishes.
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 0);
  ctx->web_publish_lock.release();
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 1);

  // Nothing to publish: the inbox is polled once a minute and a waiting
  // edit starts a run.
  status.inbox = 2;
  now += 60'000;
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ctx->web_poll_at.load(), now);
  // Two edits still wait in status.inbox, so a poll here would start a run. The unchanged count
  // shows that the poll made 30 s ago prevents it.
  now += 30'000;
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 2);

  // Rewrap pending: published when due, never polled.
  sign_in("rewrap_pending");
  now += 120'000;
  job.tick(*ctx, sv);
  EXPECT_EQ(runs, 2);

  // The service reports no key while this PC holds one: forgotten here.
  sign_in("none");
  // A stored "none" is not enough, the service must report it too. The clock stands still before
  // the second tick, so the service is asked again without a minute's wait.
  status.key_state = "active";
  job.tick(*ctx, sv);
  EXPECT_FALSE(deleted);
  status.key_state = "none";
  job.tick(*ctx, sv);
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace kavro::app::web_sync
