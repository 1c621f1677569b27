// AppContext: the one shared object through which every command, timed job
// and background task reaches the data.
//
// open_app_context (twelve steps, one pass, no retry):
//   1 data folders; 2 kavro.db without keystore.bin refused (db_locked, no new
//   key); 3 the key; 4 a staged restore (this PC's sign-in, web-copy role
//   and name read from the database in use first); 5 the pool (wrong key:
//   db_locked), and after a restore those rows put back into the restored
//   database (backup/pc_state.hpp); 6 settings "app"; 7 runs left `running` and their accounts become
//   `error`, in one transaction; 8 account_state; 9 web_sync_state;
//   10 assembly; 11 the restore's audit entry; 12 done.
// After step 3 every failure zeroes the key before the error is returned.
//
// Cached records (settings, StoredAccount, WebState) sit each behind a
// read-write lock that readers hold only to copy; a change copies, stores
// the copy under the pool's writer lock, then swaps it in. One update mutex
// per record, held from the copy to the swap, serialises updaters so no
// change is lost and memory always equals what was stored. Readers never
// wait for the database.
//
// Destruction: the pool is closed before the key is wiped.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/events.hpp"
#include "kavro/core/fifo_mutex.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/service_state.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::security {
class CredentialStore;
class KeyProtector;
}  // namespace kavro::security
namespace kavro::net {
struct NetClient;
struct EndpointPolicy;
}  // namespace kavro::net

namespace kavro::app {

// The asynchronous run time the shell owns. `sync` runs sync work, `blocking`
// runs jobs that may block a thread. Without one (kavro-dev, tests) nothing
// can be spawned and the callers say so.
class Runtime {
 public:
  enum class Executor { Sync, Blocking };
  virtual ~Runtime() = default;
  // Queues `task`; false when the run time no longer takes work.
  [[nodiscard]] virtual bool spawn(Executor executor, std::function<void()> task) = 0;
};

// What step 4 found.
struct RestoreOutcome {
  enum class Kind { NothingStaged, Applied, NotApplied };
  Kind kind = Kind::NothingStaged;
  std::string source_name;  // the staged backup's name; empty when unknown
  std::string reason;       // NotApplied: why
  friend bool operator==(const RestoreOutcome&, const RestoreOutcome&) = default;
};

// Applies a restore staged by the backup commands before the database is
// opened. Until staging exists this answers NothingStaged.
[[nodiscard]] RestoreOutcome apply_staged_restore(const std::filesystem::path& data_dir,
                                                  std::span<const std::uint8_t, 32> key);

struct OpenOptions {
  std::filesystem::path data_dir;
  std::shared_ptr<security::CredentialStore> credentials;
  // Protects keystore.bin; required.
  std::shared_ptr<security::KeyProtector> key_protector;
  std::shared_ptr<EventEmitter> emitter;
  std::shared_ptr<Runtime> runtime;  // may be null
  std::size_t reader_count = 3;
  // Tests: called with the key buffer right after it was wiped on a failed
  // opening, so they can see it holds zeros.
  std::function<void(std::span<const std::uint8_t, 32>)> after_key_wipe;
};

// A value behind a read-write lock, changed only by copy → store → swap.
template <class T>
class CachedRecord {
 public:
  explicit CachedRecord(T initial) : value_(std::move(initial)) {}
  // A copy under the read lock.
  [[nodiscard]] T snapshot() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  // Reads a part under the read lock; `f` must not block.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(static_cast<const T&>(value_));
  }
  // Runs change(copy) then store(copy) (its error returned, nothing swapped),
  // then swaps the copy in. Updaters run one at a time.
  template <class Change, class Store>
  auto update(Change&& change, Store&& store) -> std::invoke_result_t<Store, const T&> {
    std::lock_guard serial(update_mutex_);
    T copy = snapshot();
    change(copy);
    auto stored = store(static_cast<const T&>(copy));
    if (!stored) return stored;
    {
      std::unique_lock lock(mutex_);
      value_ = std::move(copy);
    }
    return stored;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::mutex update_mutex_;
  T value_;
};

struct PendingOAuthResult {
  core::json::Value result;
  std::int64_t at = 0;  // UTC ms
};

struct ViewDatasetEntry {
  std::string view_key;
  std::uint64_t version = 0;
  std::shared_ptr<const void> dataset;  // the analyses' own type
};
// A view dataset being loaded (kavro/app/analysis/view_dataset.cpp).
struct ViewDatasetLoad;
namespace web_sync {
// What the last web-copy build read and made (kavro/app/web_sync/build.cpp).
struct BuildMemo;
}  // namespace web_sync

class AppContext {
 public:
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  [[nodiscard]] db::Pool& pool() { return *pool_; }
  [[nodiscard]] security::CredentialStore* credentials() const { return credentials_.get(); }
  [[nodiscard]] EventEmitter& emitter() const { return *emitter_; }
  [[nodiscard]] Runtime* runtime() const { return runtime_.get(); }
  [[nodiscard]] const RestoreOutcome& restore_outcome() const { return restore_outcome_; }
  // True when this opening made the database key (a first start).
  [[nodiscard]] bool key_created() const { return key_created_; }
  // The database key (backups and restores).
  [[nodiscard]] std::span<const std::uint8_t, 32> db_key() const { return db_key_.bytes(); }

  CachedRecord<core::AppSettings> settings{core::AppSettings{}};
  CachedRecord<core::StoredAccount> stored_account{core::StoredAccount{}};
  CachedRecord<core::WebState> web_state{core::WebState{}};

  // Running syncs: account id → cancel flag.
  std::mutex running_syncs_mutex;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> running_syncs;
  // Set once the program has begun to stop (cancel_work_for_shutdown).
  std::atomic<bool> shutting_down{false};
  // Due rebuilds that failed since the start: account id → the rebuild-due
  // mark they failed on. Not tried again until the account's data changes.
  std::mutex failed_due_rebuilds_mutex;
  std::unordered_map<std::string, std::int64_t> failed_due_rebuilds;

  std::mutex view_cache_mutex;
  std::vector<ViewDatasetEntry> view_cache;
  // The loads under way, under view_cache_mutex: a request for a view that
  // is already loading waits for that load instead of reading its own copy.
  std::vector<std::shared_ptr<ViewDatasetLoad>> view_loads;
  // Counts and lists read from every trade (cached_figure), kept like the
  // view datasets: served while the data version they were read at lasts.
  std::mutex figure_cache_mutex;
  std::vector<ViewDatasetEntry> figure_cache;

  std::mutex pending_oauth_mutex;
  std::unordered_map<std::string, PendingOAuthResult> pending_oauth;

  // Service account: the shared HTTP client slot.
  std::mutex http_client_mutex;
  std::shared_ptr<net::NetClient> http_client;
  // The service's endpoint policy, set by the service client code; none
  // means the service client is not available.
  std::atomic<const net::EndpointPolicy*> service_policy{nullptr};
  // Test builds: the loopback address that replaces the service's host;
  // the credential targets then end in "-dev". Set once while opening.
  std::optional<std::string> service_base_url;
  // One password or device flow at a time (sign-in, registration, sign-out,
  // token refresh, the web-access re-authentications), in arrival order.
  core::FifoMutex account_lock;
  // This installation's device id ("pc_" + 16 hex), read or made on first use.
  std::mutex device_id_mutex;
  std::string device_id_cache;
  // This PC's name on the service, loaded while opening.
  mutable std::shared_mutex device_name_mutex;
  std::string device_name;
  // Set at the start of every token refresh and by a device registration;
  // never cleared while the program runs.
  std::atomic<bool> token_refresh_started{false};
  // Web access: the recovery secret of an activation waiting for its
  // confirmation (never stored, logged or sent), and which step made it.
  struct PendingActivation {
    std::string kind;                 // "activate" or "recovery"
    security::SecretBytes secret;     // the 16-byte recovery secret
    std::int64_t started_at = 0;      // UTC ms
  };
  std::mutex pending_activation_mutex;
  std::optional<PendingActivation> pending_activation;
  // When the scheduler last polled the web copy (UTC ms), and whether a
  // web-copy check ran since start.
  std::atomic<std::int64_t> web_poll_at{0};
  std::atomic<bool> web_ran_since_start{false};

  // Web copy.
  std::mutex publish_progress_mutex;
  std::optional<PublishProgress> publish_progress;
  std::binary_semaphore web_publish_lock{1};
  std::atomic<std::int64_t> last_data_change_at{0};
  std::atomic<bool> web_dirty{false};
  // Raised by every change except those of journal entries, day notes and
  // their attachments, settings and prop rules: while it stands still, the
  // web copy's trades history, balances, instruments and rates are as the
  // last build read them, and the next build compares only the journal.
  std::atomic<std::uint64_t> web_history_version{0};
  std::mutex web_build_memo_mutex;
  std::shared_ptr<const web_sync::BuildMemo> web_build_memo;

  std::atomic<std::uint64_t> data_version{0};
  // Raised with data_version by every change the view datasets can see, not
  // by journal entries, day notes, attachments, settings or prop rules: the
  // version the dataset cache is keyed on, so a note does not throw away a
  // large history.
  std::atomic<std::uint64_t> trade_data_version{0};

  // Holds the writer lock of the pool for f(Connection&) and marks the
  // calling thread as its owner, so code that must not run under it can
  // check (write_audit_entry).
  template <class F>
  auto with_writer(F&& f) {
    return pool_->with_writer([&](db::Connection& conn) {
      WriterOwnerMark mark(*this);
      return f(conn);
    });
  }
  template <class F>
  auto with_reader(F&& f) {
    return pool_->with_reader(std::forward<F>(f));
  }
  // True when the calling thread holds the writer through with_writer.
  [[nodiscard]] bool writer_held_by_this_thread() const;

  // The lock that serialises rebuilds of one account (kavro/app/rebuild).
  [[nodiscard]] std::shared_ptr<std::mutex> account_rebuild_lock(const std::string& account_id);

 private:
  friend std::expected<std::shared_ptr<AppContext>, AppError> open_app_context(OpenOptions options);
  AppContext() = default;

  struct WriterOwnerMark {
    explicit WriterOwnerMark(AppContext& c);
    ~WriterOwnerMark();
    AppContext& ctx;
  };

  std::filesystem::path data_dir_;
  std::unique_ptr<db::Pool> pool_;
  std::shared_ptr<security::CredentialStore> credentials_;
  std::shared_ptr<EventEmitter> emitter_;
  std::shared_ptr<Runtime> runtime_;
  RestoreOutcome restore_outcome_;
  bool key_created_ = false;
  std::atomic<std::size_t> writer_owner_{0};
  std::mutex rebuild_locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> rebuild_locks_;  // hashed thread id, 0 when free
  security::SecretKey db_key_;
};

// Opens the context from the data folder (see the steps above).
[[nodiscard]] std::expected<std::shared_ptr<AppContext>, AppError> open_app_context(OpenOptions options);

// open_app_context with this platform's secret back-ends for the data folder
// (the back-end recorded for the folder, else the Secret Service when one
// answers, else the encrypted file store).
[[nodiscard]] std::expected<std::shared_ptr<AppContext>, AppError> open_app_context_with_secrets(
    const std::filesystem::path& data_dir, std::shared_ptr<EventEmitter> emitter,
    std::shared_ptr<Runtime> runtime = nullptr);

// A copy of the settings taken under the read lock.
[[nodiscard]] core::AppSettings app_settings_snapshot(const AppContext& ctx);
[[nodiscard]] core::WebState web_state_snapshot(const AppContext& ctx);
[[nodiscard]] core::StoredAccount stored_account_snapshot(const AppContext& ctx);

// The cached-record changes of the service-account and web-copy code.
[[nodiscard]] std::expected<void, AppError> update_stored_account(
    AppContext& ctx, const std::function<void(core::StoredAccount&)>& change);
[[nodiscard]] std::expected<void, AppError> update_web_state(AppContext& ctx,
                                                             const std::function<void(core::WebState&)>& change);

// True when a publication holds the web-copy publish lock.
[[nodiscard]] bool web_publish_lock_busy(AppContext& ctx);

// The shared client for the maker's service (retries off), built on first
// use; "network" when it cannot be built (the next call tries again).
[[nodiscard]] std::expected<std::shared_ptr<net::NetClient>, AppError> shared_http_client(AppContext& ctx);

}  // namespace kavro::app
