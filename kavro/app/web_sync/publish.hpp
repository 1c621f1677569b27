// The publishing run: reconcile the bookkeeping with the service (adopt its
// manifest or plan a full republication), read a few published blobs back,
// build, seal and upload what changed, then commit a new manifest
// generation (retrying a generation conflict up to three times) and record
// it. The service is reached through a port, so that the account client, a
// scripted service and the in-process stand-in all serve the same run.
//
// After a quota, size or budget refusal the commit keeps each document
// whole: a document with a changed part that was not uploaded keeps every
// part as last published, so a reader never sees a new part beside an old
// one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/web_access/web_access_views.hpp"
#include "kavro/app/web_sync/build.hpp"
#include "kavro/app/web_sync/images.hpp"
#include "kavro/app/web_sync/inbox.hpp"
#include "kavro/app/web_sync/upload.hpp"
#include "kavro/e2e/keys.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::web_sync {

// One call of the service each; every call is signed by the real port.
class SyncServicePort {
 public:
  virtual ~SyncServicePort() = default;
  virtual AttemptResult post_blob(const BlobRequest& request) = 0;
  virtual AttemptResult post_commit(std::string_view body) = 0;
  virtual AttemptResult get_manifest() = 0;
  virtual AttemptResult get_blob(std::string_view blob_id, std::uint64_t generation) = 0;
  // The service's generation from a fresh status read.
  virtual std::expected<std::uint64_t, AppError> refresh_status() = 0;
  virtual void wait(std::chrono::milliseconds delay) = 0;
  virtual const ServiceTexts& texts() = 0;
  // A transport failure as the account calls report it (code network).
  virtual AppError network_error(const TransportFailure& failure) = 0;
  // "account_" + code with the service's message.
  virtual AppError refusal_error(std::string_view code, std::string_view message) = 0;
  // device_revoked: this PC is signed out locally, then the mapped error.
  virtual AppError device_revoked(std::string_view message) = 0;
  // A 2xx reply that does not read (account_invalid_response).
  virtual AppError invalid_response() = 0;
};

struct PublishInputs {
  std::chrono::steady_clock::time_point started;
  std::string publisher;   // this PC's device handle
  std::string account_id;  // the data key's
  std::uint32_t key_version = 0;
  const e2e::DataKeySubkeys* keys = nullptr;
  std::uint64_t status_generation = 0;
  PhoneEditStats phone;
  bool deep_read_back = false;
};

// Blocking work of the run (the build, one screenshot), awaited one at a
// time; tests replace the screenshot step.
using ReduceJob = std::function<std::expected<std::expected<ReducedScreenshot, AppError>, AppError>(
    const WebImageRef& image)>;

inline constexpr std::uint64_t kMaxGeneration = 9'007'199'254'740'991;  // 2^53 - 1

// What a publication counted, for its report.
struct PublishTally {
  std::chrono::steady_clock::time_point started;
  std::vector<std::string> kinds;  // of the uploaded documents, any order, repeats allowed
  std::uint32_t uploaded = 0;
  std::int64_t uploaded_bytes = 0;
  std::uint32_t images_uploaded = 0;
  std::uint32_t images_skipped = 0;
  std::uint32_t deleted = 0;
  std::uint32_t total_blobs = 0;
  std::int64_t total_bytes = 0;
  PhoneEditStats phone;
};
// The kind of each uploaded blob, repeats kept, in byte order; the duration
// from `started`.
[[nodiscard]] PublishResult build_publish_result(const PublishTally& tally, bool changed, std::uint64_t generation);

[[nodiscard]] std::uint64_t next_generation(std::int64_t now_ms, std::uint64_t status_generation,
                                            std::uint64_t state_generation, std::uint64_t high_generation);
// The label without "/PART" for the partitioned kinds; the label itself
// otherwise.
[[nodiscard]] std::string_view document_stem(std::string_view label);

// not_publisher: WebState records that this PC does not publish and the
// error is web_not_publisher; any other code is the port's account error.
[[nodiscard]] AppError map_publish_refusal(AppContext& ctx, SyncServicePort& port, std::string_view code,
                                           std::string_view message);

[[nodiscard]] std::expected<void, AppError> adopt_server_manifest(AppContext& ctx, SyncServicePort& port,
                                                                  const PublishInputs& in,
                                                                  std::uint64_t rollback_floor);
[[nodiscard]] std::expected<void, AppError> verify_published_blobs(AppContext& ctx, SyncServicePort& port,
                                                                   const PublishInputs& in, std::int64_t limit);

[[nodiscard]] std::expected<PublishResult, AppError> publish_web_copy(AppContext& ctx, SyncServicePort& port,
                                                                      const PublishInputs& in,
                                                                      const ReduceJob& reduce = {});

// {"base_generation":…,"generation":…,"manifest":…,"blobs":[{"id":…,"gen":…}],"delete":[…],"replace_all":…}
[[nodiscard]] std::string write_commit_body(std::uint64_t base, std::uint64_t generation, std::string_view manifest,
                                            std::span<const std::pair<std::string, std::uint64_t>> blobs,
                                            std::span<const std::string> deleted, bool replace_all);

}  // namespace kavro::app::web_sync
