// The web sync run: account and key checks, the service status, the phone
// inbox (fetch, open, merge), the publication, then the acknowledgement of
// the merged edits. Also the two web-access commands that publish: the
// take-over and publish-now.
//
// The service is one object: the publishing port plus the status, inbox and
// acknowledgement calls. `AccountSyncService` is the one over the signed
// account client; tests bring the in-process stand-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/web_access/web_access.hpp"
#include "kavro/app/web_sync/job.hpp"
#include "kavro/app/web_sync/publish.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::web_sync {

struct InboxList {
  std::vector<InboxOp> ops;
  bool more = false;
};
[[nodiscard]] ReadResult<InboxList> read_inbox_list(std::string_view body);
// {"op_ids":[…]}
[[nodiscard]] std::string write_inbox_ack_body(std::span<const std::string> op_ids);

class WebSyncService : public SyncServicePort {
 public:
  // The status refresh: StoredAccount and WebState already reflect it.
  virtual std::expected<SyncStatus, AppError> fetch_status() = 0;
  virtual std::expected<InboxList, AppError> list_inbox() = 0;
  // The number the service acknowledged.
  virtual std::expected<std::int64_t, AppError> ack_inbox(std::span<const std::string> op_ids) = 0;
  // POST /api/v1/sync/publisher: the publisher the service names.
  virtual std::expected<std::string, AppError> take_over() = 0;

  std::expected<std::uint64_t, AppError> refresh_status() override {
    auto s = fetch_status();
    if (!s) return std::unexpected(std::move(s.error()));
    return s->generation;
  }
};

// The signed account client as the service (the retries of
// send_service_request; a blob upload makes its own attempts).
[[nodiscard]] std::unique_ptr<WebSyncService> account_sync_service(AppContext& ctx);

// GET /api/v1/sync/status, then set_account_key_state and the usage.
[[nodiscard]] std::expected<SyncStatus, AppError> store_sync_status(AppContext& ctx, const SyncStatus& status);

struct InboxOutcome {
  std::vector<std::string> op_ids;
  PhoneEditStats stats;
};
[[nodiscard]] std::expected<InboxOutcome, AppError> pull_phone_inbox(AppContext& ctx, WebSyncService& service,
                                                                    const StoredDataKey& key,
                                                                    const e2e::DataKeySubkeys& keys);
void ack_phone_inbox(WebSyncService& service, std::span<const std::string> op_ids);

[[nodiscard]] std::expected<PublishResult, AppError> run_web_sync(AppContext& ctx, WebSyncService& service,
                                                                  std::chrono::steady_clock::time_point started,
                                                                  bool deep_read_back, const ReduceJob& reduce = {});

// A key change that a crash cut short: the data key is stored on this PC
// but WebState was never bound to it, or the account still says "none".
// The service's status decides, in the confirmation's own order: a key the
// service holds in this version is finished (WebState bound to it, a full
// republication when this PC publishes); a key it does not hold is rolled
// back (forgotten); an older version on the service is a rollback and is
// refused. Nothing happens while another key operation or publication holds
// the publish lock. True when the status was read and acted on.
[[nodiscard]] std::expected<bool, AppError> settle_interrupted_key_change(AppContext& ctx, WebSyncService& service);

// The commands; both hold the publish lock while they work.
[[nodiscard]] std::expected<WebAccessStatus, AppError> take_over_publishing(AppContext& ctx,
                                                                           WebSyncService& service);
[[nodiscard]] std::expected<PublishResult, AppError> publish_web_copy_now(AppContext& ctx, WebSyncService& service,
                                                                         const ReduceJob& reduce = {});

// The scheduled job's services over the account client.
[[nodiscard]] WebJobServices account_job_services(AppContext& ctx);

}  // namespace kavro::app::web_sync
