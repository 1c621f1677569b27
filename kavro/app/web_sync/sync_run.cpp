/*
 * Carries one web sync from the stored data key to a published copy: it binds the local state to
 * the key, reads the service's status, merges the phone's edits, publishes, and acknowledges the
 * edits last. The account client is wrapped here as the service, and the run takes it as a
 * parameter. web_publish_lock keeps a run, a take-over and the repair of an interrupted key change
 * apart; run_web_sync does not take it and relies on its caller. account_job_services offers the
 * same steps as callbacks for a job.
 */
#include "kavro/app/web_sync/sync_run.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <optional>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/service_account/client.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/app/service_account/endpoints.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/web_access/web_keys.hpp"
#include "kavro/app/web_access/web_state_changes.hpp"
#include "kavro/core/time.hpp"
#include "kavro/e2e/envelope.hpp"

namespace kavro::app::web_sync {

namespace {

using reply::TextReader;

// Moves a value that was read into its slot, or passes the read error on and leaves the slot as it
// was. It lets each key of an object be handled in one return statement.
template <class T, class U>
ReadResult<void> put(ReadResult<T> v, U& slot) {
  if (!v) return std::unexpected(v.error());
  slot = std::move(*v);
  return {};
}

AppError from_db(const db::DbError& e) { return AppError::from_db(e); }

// Gives the semaphore back when the scope ends, on early error returns too. It does not acquire:
// the caller does so first and builds the Permit right after. It must not be copied, since each
// copy would release once more.
struct Permit {
  std::binary_semaphore* lock = nullptr;
  ~Permit() {
    if (lock != nullptr) lock->release();
  }
};

// The mask marks the required keys, lowest bit first: 0b00111 asks for op_id, op and created_at,
// while expires_at and browser may be absent and keep their defaults.
ReadResult<InboxOp> read_inbox_op(TextReader& r) {
  static constexpr std::array<std::string_view, 5> keys{"op_id", "op", "created_at", "expires_at", "browser"};
  InboxOp op;
  // `i` is the position in `keys`, so the cases and the array must stay in the same order.
  auto d = reply::object(r, keys, 0b00111, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
    switch (i) {
      case 0: return put(reply::text(rd), op.op_id);
      case 1: return put(reply::text(rd), op.op);
      case 2: return put(reply::i64(rd), op.created_at);
      case 3: return put(reply::i64(rd), op.expires_at);
      default: return put(reply::text(rd), op.browser);
    }
  });
  if (!d) return std::unexpected(d.error());
  return op;
}

}  // namespace

// Reads the whole reply or nothing: one operation that does not read fails the entire list, so a
// run does not merge part of a damaged reply. `ops` is required, `more` may be absent.
ReadResult<InboxList> read_inbox_list(std::string_view body) {
  return reply::whole<InboxList>(body, [](TextReader& r) -> ReadResult<InboxList> {
    static constexpr std::array<std::string_view, 2> keys{"ops", "more"};
    InboxList v;
    auto d = reply::object(r, keys, 0b01, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
      if (i == 1) return put(reply::boolean(rd), v.more);
      // The kind is looked at before the array is entered, so that a value of another type is
      // reported as a wrong type.
      auto kind = rd.peek();
      if (!kind) return std::unexpected(kind.error());
      if (*kind != core::json::Kind::Array) return std::unexpected(rd.invalid_type("a sequence"));
      if (auto b = rd.begin_array(); !b) return std::unexpected(b.error());
      for (;;) {
        auto more = rd.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto op = read_inbox_op(rd);
        if (!op) return std::unexpected(op.error());
        v.ops.push_back(std::move(*op));
      }
      return {};
    });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

// The ids "a" and "b" give {"op_ids":["a","b"]}, and an empty span gives {"op_ids":[]}. The quotes
// come from json_text, so none are added here.
std::string write_inbox_ack_body(std::span<const std::string> op_ids) {
  std::string out = "{\"op_ids\":[";
  for (std::size_t i = 0; i < op_ids.size(); ++i) {
    if (i > 0) out += ',';
    out += json_text(op_ids[i]);
  }
  out += "]}";
  return out;
}

// ---- the account client as the service

namespace {

// One request for send(). `params` fill the {} places of the path in order. At most one of `json`
// and `raw` is meant to be set; send() looks at `json` first, and with neither the request has no
// body. `path` and `raw` are views, so what they point to must live until send() returns.
struct SyncCall {
  net::RequestMethod method = net::RequestMethod::Get;
  std::string_view path;
  std::vector<std::string> params;
  net::NamedValues headers;  // after Accept
  std::optional<std::string> json;
  std::optional<std::span<const std::uint8_t>> raw;
  bool want_bytes = false;
};

// Calls go out in two ways. Those for blobs, commits and the manifest use send() and hand back the
// raw reply or transport failure, so that the publishing code can judge and retry. The others use
// call_account_endpoint, which returns a parsed value or a finished error. The context is held by
// reference and must outlive the object.
class AccountSyncService final : public WebSyncService {
 public:
  explicit AccountSyncService(AppContext& ctx) : ctx_(ctx) {
    texts_.too_many_requests = "Troppe richieste a " + service_host() + ": riprova tra qualche minuto.";
    texts_.invalid_reply = unreadable_reply_detail();
    texts_.http_status = [](int status) { return http_status_detail(static_cast<std::uint16_t>(status)); };
  }

  AttemptResult post_blob(const BlobRequest& r) override {
    // The body is nothing but the sealed bytes, so the generation and the hash travel as headers.
    SyncCall c{net::RequestMethod::Post, "/api/v1/sync/blob/{}", {std::string(r.blob_id)},
               {{"x-kavro-gen", std::to_string(r.generation)}, {"x-kavro-body-sha256", std::string(r.body_sha256)}},
               std::nullopt, r.body, false};
    return send(c);
  }
  AttemptResult post_commit(std::string_view body) override {
    SyncCall c{net::RequestMethod::Post, "/api/v1/sync/commit", {}, {}, std::string(body), std::nullopt, false};
    return send(c);
  }
  AttemptResult get_manifest() override {
    SyncCall c{net::RequestMethod::Get, "/api/v1/sync/manifest", {}, {}, std::nullopt, std::nullopt, false};
    return send(c);
  }
  AttemptResult get_blob(std::string_view id, std::uint64_t generation) override {
    // The last argument asks for the reply as bytes: a sealed blob is not text.
    SyncCall c{net::RequestMethod::Get, "/api/v1/sync/blob/{}/{}", {std::string(id), std::to_string(generation)},
               {}, std::nullopt, std::nullopt, true};
    return send(c);
  }
  void wait(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
  const ServiceTexts& texts() override { return texts_; }
  AppError network_error(const TransportFailure& f) override { return account_network_error(f.text); }
  AppError refusal_error(std::string_view code, std::string_view message) override {
    // A code this program does not know is treated as Internal, still with the service's message.
    return service_refusal_error(service_error_from_name(code).value_or(ServiceErrorCode::Internal), message);
  }
  AppError device_revoked(std::string_view message) override { return handle_device_revoked(ctx_, message); }
  AppError invalid_response() override { return invalid_response_error(); }

  std::expected<SyncStatus, AppError> fetch_status() override {
    AccountRequest req{net::RequestMethod::Get, "/api/v1/sync/status", {}, std::nullopt};
    auto s = call_account_endpoint<SyncStatus>(ctx_, req, read_sync_status, false);
    if (!s) return std::unexpected(std::move(s.error()));
    // The status is stored before it is returned, so after a success the account's key state, its
    // publisher and the usage figures are already up to date. If storing fails, the whole call
    // fails.
    return store_sync_status(ctx_, *s);
  }
  std::expected<InboxList, AppError> list_inbox() override {
    AccountRequest req{net::RequestMethod::Get, "/api/v1/sync/inbox", {}, std::nullopt};
    return call_account_endpoint<InboxList>(ctx_, req, read_inbox_list, false);
  }
  std::expected<std::int64_t, AppError> ack_inbox(std::span<const std::string> op_ids) override {
    AccountRequest req{net::RequestMethod::Post, "/api/v1/sync/inbox/ack", {}, write_inbox_ack_body(op_ids)};
    return call_account_endpoint<std::int64_t>(
        ctx_, req,
        [](std::string_view body) {
          return reply::whole<std::int64_t>(body, [](TextReader& r) -> ReadResult<std::int64_t> {
            static constexpr std::array<std::string_view, 1> keys{"acked"};
            std::int64_t acked = 0;
            auto d = reply::object(r, keys, 0b1, [&](std::size_t, TextReader& rd) { return put(reply::i64(rd), acked); });
            if (!d) return std::unexpected(d.error());
            return acked;
          });
        },
        false);
  }
  // Returns the publisher's handle as the service names it. Nothing is stored here;
  // take_over_publishing does that.
  std::expected<std::string, AppError> take_over() override {
    AccountRequest req{net::RequestMethod::Post, "/api/v1/sync/publisher", {}, std::string(R"({"take_over":true})")};
    return call_account_endpoint<std::string>(
        ctx_, req,
        [](std::string_view body) {
          return reply::whole<std::string>(body, [](TextReader& r) -> ReadResult<std::string> {
            static constexpr std::array<std::string_view, 1> keys{"publisher"};
            std::string p;
            auto d = reply::object(r, keys, 0b1, [&](std::size_t, TextReader& rd) { return put(reply::text(rd), p); });
            if (!d) return std::unexpected(d.error());
            return p;
          });
        },
        false);
  }

 private:
  // Keeps three outcomes apart. A call that cannot be made (endpoint not listed, signed out, no
  // device key, no client) gives an AppError; one that got no answer gives a TransportFailure; any
  // answer, a refusal included, gives a ServiceReply with its status for the caller to judge.
  AttemptResult send(const SyncCall& c) {
    auto row = check_account_endpoint(c.method, c.path);
    if (!row) return std::move(row.error());
    auto session = ctx_.stored_account.read([](const core::StoredAccount& a) { return a.session; });
    if (!session) return signed_out_error();
    auto key = device_key_or_sign_out(ctx_, *session);
    if (!key) return std::move(key.error());
    auto client = shared_http_client(ctx_);
    if (!client) return std::move(client.error());
    // The request has to be built from the client policy's own entry, not from the row of the
    // account table, so the entry is found by comparing values. A row that the policy lacks is
    // refused before anything is sent.
    const net::ReadEndpoint* bound = nullptr;
    for (const auto& r : (*client)->policy->reads) {
      if (r == **row) bound = &r;
    }
    if (bound == nullptr) return AppError::internal(kEndpointNotAllowed);
    net::NetRequest req = net::net_request(*bound);
    req.path_params = c.params;
    req.headers.emplace_back("Accept", "application/json");
    for (const auto& h : c.headers) req.headers.push_back(h);
    if (c.json) {
      req.body = *c.json;
      req.content_type = "application/json";
    } else if (c.raw) {
      // As the body, so that the device signature covers the sealed bytes.
      req.body = std::string(reinterpret_cast<const char*>(c.raw->data()), c.raw->size());
      req.content_type = "application/octet-stream";
    }
    req.want_bytes = c.want_bytes;
    // A blob upload makes its own attempts (upload_web_blob).
    auto reply = send_service_request(**client, std::move(req), &*key, c.raw.has_value());
    if (!reply) {
      const AccountCallError e = transport_outcome(reply.error());
      // The flag tells a rate limit from other network failures, which the text alone would not.
      return TransportFailure{reply.error().kind == net::NetError::Kind::RateLimited, e.text};
    }
    ServiceReply out{reply->status, {}};
    if (reply->bytes) {
      // Copied by length, so zero bytes inside a sealed blob survive in the string.
      out.body.assign(reinterpret_cast<const char*>(reply->bytes->data()), reply->bytes->size());
    } else {
      out.body = std::move(reply->body);
    }
    return out;
  }

  AppContext& ctx_;
  ServiceTexts texts_;
};

}  // namespace

std::unique_ptr<WebSyncService> account_sync_service(AppContext& ctx) {
  return std::make_unique<AccountSyncService>(ctx);
}

// Two separate writes, the account's key state and publisher first, then the usage figures. If the
// second fails, the first stays. The status is returned unchanged, so that a caller can fetch and
// store in one step.
std::expected<SyncStatus, AppError> store_sync_status(AppContext& ctx, const SyncStatus& s) {
  if (auto k = set_account_key_state(ctx, s.key_state, s.publisher); !k) return std::unexpected(std::move(k.error()));
  core::WebUsage usage{s.used, s.quota, s.uploaded_today, s.daily_budget, s.updated_at, s.delete_after};
  if (auto w = update_web_state(ctx, [&](core::WebState& ws) { ws.usage = usage; }); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return s;
}

// ---- the run

std::expected<InboxOutcome, AppError> pull_phone_inbox(AppContext& ctx, WebSyncService& service,
                                                       const StoredDataKey& key, const e2e::DataKeySubkeys& keys) {
  // Merges the edits but does not acknowledge them: the ids go back to run_web_sync, which does so
  // after the publication. Until then the service keeps the operations.
  auto list = service.list_inbox();
  if (!list) return std::unexpected(std::move(list.error()));
  OpenedInbox opened = open_inbox_items(keys, key.account, key.version, list->ops);
  InboxOutcome out;
  out.op_ids = std::move(opened.op_ids);
  out.stats.rejected = opened.rejected;
  // With nothing to merge, the ids and the rejected count still go back, so that these operations
  // can be acknowledged too; only the merge and its report are skipped.
  if (opened.pending.empty()) return out;
  std::vector<std::string> held;
  const PhoneEditStats applied = apply_phone_edits(ctx, opened.pending, {}, &held);
  // An edit a local fault kept out stays in the inbox for the next run.
  std::erase_if(out.op_ids, [&](const std::string& id) { return std::ranges::find(held, id) != held.end(); });
  out.stats.ops += applied.ops;
  out.stats.applied += applied.applied;
  out.stats.kept += applied.kept;
  out.stats.orphans += applied.orphans;
  // Added to the count from opening the items: one item rejected there and two in the merge make
  // 3.
  out.stats.rejected += applied.rejected;
  report_phone_edits(ctx, out.stats);
  return out;
}

// A failure is only logged, because the copy is already published by then. The operations stay in
// the inbox and come back in the next run, so merging the same edit twice has to be harmless.
void ack_phone_inbox(WebSyncService& service, std::span<const std::string> op_ids) {
  auto acked = service.ack_inbox(op_ids);
  if (acked) {
    spdlog::info("[kavro_app::web_sync::inbox] phone edits acknowledged acked={}", *acked);
  } else {
    spdlog::warn("[kavro_app::web_sync::inbox] phone edits not acknowledged (merged again next time) code={} "
                 "message={}",
                 acked.error().code(), acked.error().message());
  }
}

// Takes no lock: the caller must hold web_publish_lock, as publish_web_copy_now does. The steps
// run from local checks to service calls, and an error in any of them ends the run with the
// phone's edits unacknowledged.
std::expected<PublishResult, AppError> run_web_sync(AppContext& ctx, WebSyncService& service,
                                                    std::chrono::steady_clock::time_point started,
                                                    bool deep_read_back, const ReduceJob& reduce) {
  auto account = signed_in_account(ctx);
  if (!account) return std::unexpected(signed_out_error());
  auto loaded = load_data_key(ctx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto key = data_key_for_account(std::move(*loaded), account->account_id);
  // A key stored for another account counts as no key at all.
  if (!key) return std::unexpected(web_not_enabled_error());

  const core::WebState before = web_state_snapshot(ctx);
  // Nothing is published under a key older than one this PC held.
  if (const std::uint32_t floor = key_version_floor(before, key->account); key->version < floor) {
    // An equal version passes: with a floor of 3, version 3 goes on and version 2 is refused.
    return std::unexpected(key_rollback_refused(key->version, floor));
  }
  // The rows describe blobs of another account or key version, so they are useless now. They go
  // before the state is rewritten: if that write fails, the state still names the old key and the
  // next run comes through here again.
  if (before.account_id != key->account || before.adk_version != key->version) {
    if (auto c = clear_web_sync_rows(ctx); !c) return std::unexpected(from_db(c.error()));
    auto s = update_web_state(ctx, [&](core::WebState& w) {
      // Built from defaults, so that whatever is not copied below is reset, the recorded
      // generation among it. A new field of WebState that should survive a change of key has to be
      // copied here.
      core::WebState fresh;
      fresh.account_id = key->account;
      fresh.adk_version = key->version;
      // Kept across the change, so that new generations stay above those already tried.
      fresh.high_generation = w.high_generation;
      fresh.publisher = w.publisher;
      fresh.full_republish = true;
      fresh.deleted_at = w.deleted_at;
      fresh.reset_seen_at = w.reset_seen_at;
      fresh.high_adk_account = w.high_adk_account;
      fresh.high_adk_version = w.high_adk_version;
      // Must come after the two high_adk fields are copied, as it raises the floor they hold.
      raise_key_version_floor(fresh, key->account, key->version);
      w = std::move(fresh);
    });
    if (!s) return std::unexpected(std::move(s.error()));
  }
  // Checked before any service call: a PC that does not publish neither merges nor acknowledges
  // the phone's edits here.
  if (!web_state_snapshot(ctx).publisher) return std::unexpected(web_not_publisher_error());

  auto subkeys = e2e::derive_data_subkeys(key->key.span(), key->account);
  if (!subkeys) {
    return std::unexpected(AppError::internal("operazione crittografica non riuscita: " +
                                              std::string(subkeys.error().code())));
  }
  auto status = service.fetch_status();
  if (!status) return std::unexpected(std::move(status.error()));
  // Checked before the inbox is read, so a refused key state leaves the edits unmerged.
  if (auto k = check_web_key_state(ctx, *account, *key, *status); !k) return std::unexpected(std::move(k.error()));

  InboxOutcome inbox;
  // The count from the status saves a request when the inbox is empty. Merging comes before
  // publishing, so the new copy already contains the edits.
  if (status->inbox > 0) {
    auto pulled = pull_phone_inbox(ctx, service, *key, *subkeys);
    if (!pulled) return std::unexpected(std::move(pulled.error()));
    inbox = std::move(*pulled);
  }

  PublishInputs in;
  in.started = started;
  in.publisher = account->handle;
  in.account_id = key->account;
  in.key_version = key->version;
  // Points at the local `subkeys`, which must therefore live until publish_web_copy returns.
  in.keys = &*subkeys;
  in.status_generation = status->generation;
  in.phone = inbox.stats;
  in.deep_read_back = deep_read_back;
  auto result = publish_web_copy(ctx, service, in, reduce);
  // Acknowledged only after a successful publication. Had the ids been sent earlier and the
  // publication failed, the service would have dropped edits that its copy does not show yet.
  if (result && !inbox.op_ids.empty()) ack_phone_inbox(service, inbox.op_ids);
  return result;
}

// Repairs the state after a key was stored but the web state was not bound to it. True means that
// the service was asked and the matter is settled; false means that there was nothing to do, or
// that this is not the moment. Suppose version 3 is stored here: if the service holds 3, the
// change is finished; if it is active with 2, that is refused as a rollback; if it holds 4 or no
// active key, the local access is forgotten.
std::expected<bool, AppError> settle_interrupted_key_change(AppContext& ctx, WebSyncService& service) {
  auto account = signed_in_account(ctx);
  if (!account) return false;
  auto loaded = load_data_key(ctx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto key = data_key_for_account(std::move(*loaded), account->account_id);
  if (!key) return false;
  const core::WebState web = web_state_snapshot(ctx);
  const bool bound = web.account_id == key->account && web.adk_version == key->version;
  // A state bound to the key needs nothing more, unless the account still says "none"; then the
  // status read below is enough to correct it.
  if (bound && account->key_state != "none") return false;
  {
    // A change the user is making now is not one a crash interrupted.
    std::scoped_lock lock(ctx.pending_activation_mutex);
    if (ctx.pending_activation) return false;
  }
  // Does not wait: a run in progress may be using the same rows, and the repair can be tried again
  // later.
  if (!ctx.web_publish_lock.try_acquire()) return false;
  Permit permit{&ctx.web_publish_lock};
  // The status read stores the service's key state and publisher.
  auto status = service.fetch_status();
  if (!status) return std::unexpected(std::move(status.error()));
  if (bound) return true;
  const bool held = status->adk_version == static_cast<std::int64_t>(key->version) &&
                    (status->key_state == "active" || status->key_state == "rewrap_pending");
  if (held) {
    if (auto c = clear_web_sync_rows(ctx); !c) return std::unexpected(from_db(c.error()));
    // If the service names no publisher, this PC does not take itself for one.
    const bool publisher = status->publisher && *status->publisher == account->handle;
    // A stored key passed the floor when it was joined; one below it can
    // only be a key this PC made after the copy was deleted.
    if (key_version_floor(web, key->account) > key->version) {
      // run_web_sync compares the key with the same floor: with a floor of 3 and a new key of
      // version 1 it would refuse to publish.
      if (auto s = update_web_state(ctx, [&](core::WebState& w) { set_own_key_version_floor(w, key->account, key->version); });
          !s) {
        return std::unexpected(std::move(s.error()));
      }
    }
    if (auto s = web_state_after_join(ctx, key->account, key->version, publisher); !s) {
      return std::unexpected(std::move(s.error()));
    }
    if (publisher) {
      // The time is stored before the flag, so whoever sees the flag set also finds the new time.
      ctx.last_data_change_at.store(core::now_ms());
      ctx.web_dirty.store(true);
    }
    spdlog::info("[kavro_app::web_access] interrupted key change finished: the service holds version {}",
                 key->version);
    emit_web_access_event(ctx, "confirmed");
    return true;
  }
  // Returns before forget_web_access, so the newer key of this PC is kept when an active service
  // names an older one.
  if (status->key_state == "active" && status->adk_version < static_cast<std::int64_t>(key->version)) {
    return std::unexpected(key_rollback_refused(status->adk_version, key->version));
  }
  if (auto f = forget_web_access(ctx); !f) return std::unexpected(std::move(f.error()));
  spdlog::info("[kavro_app::web_access] interrupted key change rolled back: the service does not hold version {}",
               key->version);
  emit_web_access_event(ctx, "aborted");
  return true;
}

// ---- the commands

std::expected<WebAccessStatus, AppError> take_over_publishing(AppContext& ctx, WebSyncService& service) {
  auto account = signed_in_account(ctx);
  if (!account) return std::unexpected(signed_out_error());
  auto loaded = load_data_key(ctx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Checked before the service is asked, so that a PC without the account's key does not become
  // the publisher of a copy it cannot seal.
  if (!data_key_for_account(std::move(*loaded), account->account_id)) {
    return std::unexpected(web_not_enabled_error());
  }
  // Waits for a run in progress, unlike the repair above, because the user has asked for this. The
  // Permit follows at once, so each return below gives the lock back.
  ctx.web_publish_lock.acquire();
  Permit permit{&ctx.web_publish_lock};
  auto publisher = service.take_over();
  if (!publisher) return std::unexpected(std::move(publisher.error()));
  // The key state is written back as it was; only the publisher is new.
  if (auto k = set_account_key_state(ctx, account->key_state, *publisher); !k) {
    return std::unexpected(std::move(k.error()));
  }
  // The other PC may have committed since the rows here were written, so the next run must publish
  // the whole copy and not just the differences from them.
  if (auto s = update_web_state(ctx, [](core::WebState& w) {
        w.publisher = true;
        w.full_republish = true;
      });
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  ctx.last_data_change_at.store(core::now_ms());
  ctx.web_dirty.store(true);
  emit_web_access_event(ctx, "take_over");
  return web_access_view(ctx);
}

// The user's own publication: it waits for the lock, reads back deeply and records the outcome
// either way.
std::expected<PublishResult, AppError> publish_web_copy_now(AppContext& ctx, WebSyncService& service,
                                                            const ReduceJob& reduce) {
  ctx.web_publish_lock.acquire();
  Permit permit{&ctx.web_publish_lock};
  ctx.web_ran_since_start.store(true);
  // Cleared before the run, not after it, so that a change made while it works sets the flag again
  // and is not lost. A failed run sets it too.
  ctx.web_dirty.store(false);
  // The wall clock goes into the record; the steady clock below measures the duration, which a
  // clock change must not disturb.
  const std::int64_t start = core::now_ms();
  const auto started = std::chrono::steady_clock::now();
  set_publish_progress(ctx, PublishProgress{"prepare", 0, 0, 0});
  auto result = run_web_sync(ctx, service, started, true, reduce);
  // One more whole run, with a fresh status, after the commit has used up its retries. At four
  // commits a run, that makes eight at most.
  if (!result && result.error().code() == "web_conflict") result = run_web_sync(ctx, service, started, true, reduce);
  set_publish_progress(ctx, std::nullopt);
  std::expected<void, AppError> saved;
  if (!result) {
    ctx.web_dirty.store(true);
    const std::string code = strip_account_prefix(result.error().code());
    saved = update_web_state(ctx, [&](core::WebState& s) { record_job_failure(s, code, start, result.error()); });
  } else {
    const std::int64_t now = core::now_ms();
    saved = update_web_state(ctx, [&](core::WebState& s) { record_job_success(s, start, *result, now); });
  }
  // If the outcome cannot be recorded, this error replaces the result, even that of a successful
  // publication, and no event is sent.
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Sent for a recorded failure as well, since that also changes what the views show.
  emit_web_access_event(ctx, "published");
  return result;
}

// The callbacks hold the context by reference, so it must outlive the returned object. Those that
// reach the service build a new client wrapper for each call.
WebJobServices account_job_services(AppContext& ctx) {
  WebJobServices sv;
  sv.now = [] { return core::now_ms(); };
  sv.settle_key_change = [&ctx] {
    // The temporary service lives until this statement ends, so it is valid for the whole call. A
    // failure is only logged and the job goes on.
    auto settled = settle_interrupted_key_change(ctx, *account_sync_service(ctx));
    if (!settled) spdlog::warn("[kavro_app::web_access] interrupted key change not settled: {}", settled.error().message());
  };
  sv.note_key_reset = [&ctx] {
    if (auto a = signed_in_account(ctx)) (void)note_web_key_reset(ctx, *a);
  };
  sv.has_data_key = [&ctx](const std::string& account_id) {
    auto k = load_data_key(ctx);
    // A key that cannot be loaded counts as absent; the error itself is not passed on.
    return k && data_key_for_account(std::move(*k), account_id).has_value();
  };
  sv.key_change_pending = [&ctx] {
    std::scoped_lock lock(ctx.pending_activation_mutex);
    return ctx.pending_activation.has_value();
  };
  sv.fetch_status = [&ctx]() -> std::expected<ServiceStatusView, AppError> {
    auto s = account_sync_service(ctx)->fetch_status();
    if (!s) return std::unexpected(std::move(s.error()));
    // Only two fields go to the job, but the read has already stored the full status through
    // store_sync_status.
    return ServiceStatusView{s->key_state, s->inbox};
  };
  sv.deleted_elsewhere = [&ctx] { (void)handle_web_deleted_elsewhere(ctx); };
  sv.run_web_sync = [&ctx](std::chrono::steady_clock::time_point started) {
    auto service = account_sync_service(ctx);
    // Without the deep read-back that publish_web_copy_now asks for. No lock is taken here either,
    // so the job has to hold web_publish_lock around this callback.
    return run_web_sync(ctx, *service, started, false);
  };
  sv.emit = [&ctx](std::string_view reason) { emit_web_access_event(ctx, reason); };
  return sv;
}

}  // namespace kavro::app::web_sync
