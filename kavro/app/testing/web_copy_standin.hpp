// The web copy's side of the service, in process: staged and committed
// blobs, the generation with its high-water mark, the sealed manifest, a
// quota and a daily budget, and the controls the tests drive (corrupt or
// drop a blob, answer generation conflicts, move the publisher). It answers
// the publishing run's port the way the service answers the account client;
// statuses follow the service's conventions (4xx refusals with a JSON body).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kavro/app/web_sync/keys.hpp"
#include "kavro/app/web_sync/sync_run.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::app::testing {

// Holds one account's web copy in plain public members that the tests read and change directly.
// Data arrives in two steps: post_blob stages sealed bytes, and post_commit checks the whole
// request against what is staged or already committed before it swaps in the new set and manifest.
// The reading calls see committed data only, so a staged blob cannot be fetched. Methods that
// stand for a request write to the log first, so refused calls are counted too. Nothing here
// locks, so callers on several threads must serialize their calls.
class WebCopyStandIn : public web_sync::WebSyncService {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The caller's device handle and the account's publisher.
  std::string caller = "pc-one";
  // Uploads and commits pass only while this equals caller; an empty value matches no caller, so
  // both are then refused.
  std::optional<std::string> publisher = "pc-one";
  std::uint64_t generation = 0;
  // A new commit must carry a number above this, whatever generation holds. A commit leaves the
  // two equal, so they differ only when outside code sets one of them.
  std::uint64_t high_water = 0;
  Bytes manifest;
  // Reported by get_manifest; a commit does not change it, and fetch_status reports adk_version
  // instead.
  std::uint32_t manifest_adk = 0;
  // Blob id → the generation it was uploaded under and its sealed bytes. There is one entry per
  // id, so a newer generation replaces the older.
  std::map<std::string, std::pair<std::uint64_t, Bytes>> committed;
  // Keyed by id and generation, so uploads of one blob for different generations can wait side by
  // side until a commit succeeds.
  std::map<std::pair<std::string, std::uint64_t>, Bytes> staged;
  // 1 << 40 bytes is 1 TiB, so neither limit is reached unless a test lowers it.
  std::int64_t quota = std::int64_t{1} << 40;
  std::int64_t daily_budget = std::int64_t{1} << 40;
  // Grows with each accepted upload, a repeated one included; no method here sets it back.
  std::int64_t uploaded_today = 0;
  int conflicts_left = 0;
  std::vector<std::string> log;  // "METHOD path" per request
  std::vector<std::string> commit_bodies;
  std::vector<int> waits;
  // The status and the phone inbox.
  std::string key_state = "active";
  std::int64_t adk_version = 1;
  std::vector<web_sync::InboxOp> inbox;
  std::vector<std::vector<std::string>> acks;
  // Stays in force until cleared, unlike conflicts_left, which counts down.
  bool refuse_ack = false;
  AppContext* store_into = nullptr;  // when set, a status read is stored as the account client stores it

  // ---- controls
  void corrupt(const std::string& id) {
    auto& b = committed.at(id).second;
    // Changes one byte in the middle and keeps the length: a 10-byte blob changes at index 5. The
    // blob must not be empty, and a second call restores the first value.
    b[b.size() / 2] ^= 0x5A;
  }
  // The manifest still lists the blob, so browse_web_copy then fails with "missing blob".
  void drop(const std::string& id) { committed.erase(id); }
  void force_conflict(int n) { conflicts_left = n; }
  [[nodiscard]] std::int64_t used() const {
    std::int64_t sum = 0;
    for (const auto& [id, blob] : committed) sum += static_cast<std::int64_t>(blob.second.size());
    return sum;
  }
  // Matches whole log entries, so the text must hold method and path exactly as logged.
  [[nodiscard]] std::size_t count(std::string_view what) const {
    std::size_t n = 0;
    for (const auto& l : log) n += l == what ? 1 : 0;
    return n;
  }

  // ---- the port
  web_sync::AttemptResult post_blob(const web_sync::BlobRequest& r) override {
    log.push_back("POST /api/v1/sync/blob");
    if (publisher != caller) return refuse(403, "not_publisher");
    if (sync_model::blob_sha256_hex(r.body) != r.body_sha256) return refuse(400, "bad_request");
    // Ids that begin with "i" may hold 1 MiB, the others 8 MiB; a body of exactly the limit
    // passes.
    const std::size_t limit = r.blob_id.starts_with("i") ? 1'048'576 : 8'388'608;
    if (r.body.size() > limit) return refuse(413, "blob_too_large");
    std::int64_t staged_bytes = 0;
    for (const auto& [k, b] : staged) staged_bytes += static_cast<std::int64_t>(b.size());
    const auto size = static_cast<std::int64_t>(r.body.size());
    // The committed blob that this upload will replace still counts. With a quota of 100 and 60
    // committed, a 50-byte replacement makes 110 and is refused; a total of exactly 100 would
    // pass.
    if (used() + staged_bytes + size > quota) return refuse(403, "quota_exceeded");
    if (uploaded_today + size > daily_budget) return refuse(403, "upload_budget");
    // A repeat with the same id and generation overwrites the staged bytes, yet its size is
    // charged to the daily budget again.
    staged[{std::string(r.blob_id), r.generation}] = Bytes(r.body.begin(), r.body.end());
    uploaded_today += size;
    return web_sync::ServiceReply{200, R"({"blob_id":")" + std::string(r.blob_id) + R"(","gen":)" +
                                           std::to_string(r.generation) + R"(,"size":)" + std::to_string(size) + "}"};
  }

  web_sync::AttemptResult post_commit(std::string_view body) override {
    log.push_back("POST /api/v1/sync/commit");
    commit_bodies.emplace_back(body);
    if (publisher != caller) return refuse(403, "not_publisher");
    auto v = core::json::parse(body);
    if (!v) return refuse(400, "bad_request");
    const auto base = u64(*v, "base_generation");
    const auto gen = u64(*v, "generation");
    const auto* text = v->find("manifest");
    const auto* replace = v->find("replace_all");
    if (!base || !gen || text == nullptr || text->as_string() == nullptr || replace == nullptr ||
        replace->as_bool() == nullptr) {
      return refuse(400, "bad_request");
    }
    // Comes after the publisher and field checks, so a commit refused by those does not use up a
    // forced conflict.
    if (conflicts_left > 0) {
      --conflicts_left;
      return refuse(409, "generation_conflict");
    }
    // The base must be the current generation and the new number must exceed the high-water mark.
    // With generation 4 and mark 6, base 4 with number 7 passes, while number 6 conflicts.
    if (*base != generation || *gen <= high_water || *gen > web_sync::kMaxGeneration) {
      return refuse(409, "generation_conflict");
    }
    auto sealed = web_sync::decode_base64url_nopad(*text->as_string());
    if (!sealed || sealed->size() < 3 || sealed->size() > 2'097'152 || std::string_view(
            reinterpret_cast<const char*>(sealed->data()), 3) != "EM1") {
      return refuse(400, "bad_request");
    }
    // Collects the blobs while checking them, so a bad entry refuses the commit before anything
    // committed has changed.
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    for (const auto& b : *v->find("blobs")->as_array()) {
      const auto* id = b.find("id");
      const auto g = u64(b, "gen");
      if (id == nullptr || id->as_string() == nullptr || !g) return refuse(400, "bad_request");
      // A blob counts as present when staged under this generation or already committed under
      // exactly it; that lets a commit list unchanged blobs without a new upload.
      const bool ok = staged.contains({*id->as_string(), *g}) ||
                      (committed.contains(*id->as_string()) && committed.at(*id->as_string()).first == *g);
      if (!ok) return refuse(400, "bad_request");
      listed.emplace_back(*id->as_string(), *g);
    }
    if (*replace->as_bool()) {
      // Built aside because take may still read unchanged blobs from committed. Blobs that are not
      // listed vanish with the swap.
      std::map<std::string, std::pair<std::uint64_t, Bytes>> next;
      for (const auto& [id, g] : listed) next[id] = take(id, g);
      committed = std::move(next);
    } else {
      // Deletions run first, so an id that is both deleted and freshly staged ends up with its new
      // bytes. Unlisted blobs stay in this mode.
      for (const auto& d : *v->find("delete")->as_array()) committed.erase(*d.as_string());
      for (const auto& [id, g] : listed) committed[id] = take(id, g);
    }
    // Also discards uploads that this commit did not list; they must be sent again for a later
    // one.
    staged.clear();
    manifest = std::move(*sealed);
    generation = high_water = *gen;
    return web_sync::ServiceReply{200, R"({"generation":)" + std::to_string(*gen) + "}"};
  }

  web_sync::AttemptResult get_manifest() override {
    log.push_back("GET /api/v1/sync/manifest");
    // Generation 0 means that nothing has been published, answered as 204 with an empty body.
    if (generation == 0) return web_sync::ServiceReply{204, ""};
    return web_sync::ServiceReply{200, R"({"generation":)" + std::to_string(generation) + R"(,"manifest":")" +
                                           web_sync::base64url_nopad(manifest) + R"(","adk_version":)" +
                                           std::to_string(manifest_adk) + R"(,"updated_at":1,"publisher":null})"};
  }

  web_sync::AttemptResult get_blob(std::string_view id, std::uint64_t gen) override {
    log.push_back("GET /api/v1/sync/blob");
    const auto it = committed.find(std::string(id));
    // An outdated generation gets the same 404 as an unknown id, since only the latest bytes are
    // kept.
    if (it == committed.end() || it->second.first != gen) return refuse(404, "not_found");
    return web_sync::ServiceReply{200, std::string(it->second.second.begin(), it->second.second.end())};
  }

  std::expected<std::uint64_t, AppError> refresh_status() override {
    log.push_back("GET /api/v1/sync/status");
    return generation;
  }
  std::expected<SyncStatus, AppError> fetch_status() override {
    log.push_back("GET /api/v1/sync/status");
    SyncStatus st;
    st.key_state = key_state;
    st.adk_version = adk_version;
    st.publisher = publisher;
    st.generation = generation;
    st.used = used();
    st.quota = quota;
    st.uploaded_today = uploaded_today;
    st.daily_budget = daily_budget;
    st.inbox = static_cast<std::int64_t>(inbox.size());
    if (store_into != nullptr) return web_sync::store_sync_status(*store_into, st);
    return st;
  }
  std::expected<web_sync::InboxList, AppError> list_inbox() override {
    log.push_back("GET /api/v1/sync/inbox");
    return web_sync::InboxList{inbox, false};
  }
  std::expected<std::int64_t, AppError> ack_inbox(std::span<const std::string> ids) override {
    log.push_back("POST /api/v1/sync/inbox/ack");
    if (refuse_ack) return std::unexpected(refusal_error("busy", "occupato"));
    acks.emplace_back(ids.begin(), ids.end());
    std::erase_if(inbox, [&](const web_sync::InboxOp& op) { return std::ranges::find(ids, op.op_id) != ids.end(); });
    // Counts the ids sent, not the operations removed: three unknown ids still give 3.
    return static_cast<std::int64_t>(ids.size());
  }
  std::expected<std::string, AppError> take_over() override {
    log.push_back("POST /api/v1/sync/publisher");
    publisher = caller;
    return caller;
  }
  // Records the pause without sleeping, so tests can check the delays and still run fast.
  void wait(std::chrono::milliseconds d) override { waits.push_back(static_cast<int>(d.count())); }
  const web_sync::ServiceTexts& texts() override { return texts_; }
  AppError network_error(const web_sync::TransportFailure& f) override { return AppError(code::kNetwork, f.text); }
  AppError refusal_error(std::string_view code, std::string_view message) override {
    return AppError::from_coded("account_" + std::string(code), message);
  }
  AppError device_revoked(std::string_view message) override {
    revoked = true;
    return AppError::from_coded("account_device_revoked", message);
  }
  AppError invalid_response() override {
    return AppError::from_coded("account_invalid_response", "Risposta di 127.0.0.1 non valida.");
  }
  bool revoked = false;

 private:
  static std::optional<std::uint64_t> u64(const core::json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    if (m == nullptr || m->as_number() == nullptr || m->as_number()->kind != core::json::NumberKind::Unsigned) {
      return std::nullopt;
    }
    return m->as_number()->u;
  }
  // Staged bytes win over committed ones. The pair must have passed the check in post_commit,
  // because at() throws on an id found in neither.
  std::pair<std::uint64_t, Bytes> take(const std::string& id, std::uint64_t g) {
    if (auto it = staged.find({id, g}); it != staged.end()) return {g, it->second};
    return committed.at(id);
  }
  static web_sync::AttemptResult refuse(int status, std::string_view code) {
    return web_sync::ServiceReply{status, R"({"error":")" + std::string(code) + R"(","message":"rifiutato: )" +
                                              std::string(code) + R"("})"};
  }
  web_sync::ServiceTexts texts_{"Troppe richieste a 127.0.0.1: riprova tra qualche minuto.",
                                "risposta di 127.0.0.1 non valida",
                                [](int s) { return "127.0.0.1 ha risposto HTTP " + std::to_string(s); }};
};

// The browser's side: the committed manifest opened with the data key, then
// every blob it lists; one line per blob: label, kind, rows, sha256.
struct BrowsedBlob {
  std::string label;
  std::string kind;
  std::uint32_t rows = 0;
  std::string sha256;
  std::string text;  // the document (data kinds) or empty (images)
};

// Stops at the first blob that is missing or does not open and returns its error, so a result
// means that every listed blob could be read. Hashes are taken over the opened bytes, not the
// sealed ones.
inline std::expected<std::vector<BrowsedBlob>, std::string> browse_web_copy(const WebCopyStandIn& s,
                                                                             const e2e::DataKeySubkeys& keys,
                                                                             std::string_view account_id) {
  const e2e::Bytes context(reinterpret_cast<const std::uint8_t*>(account_id.data()), account_id.size());
  auto m = sync_model::open_manifest(keys, context, s.generation, 0, s.manifest);
  if (!m) return std::unexpected("manifest: " + m.error().display());
  std::vector<BrowsedBlob> out;
  for (const auto& b : m->blobs) {
    const auto it = s.committed.find(b.id);
    if (it == s.committed.end()) return std::unexpected("missing blob " + b.id);
    auto plain = sync_model::open_blob(keys, context, b, it->second.second);
    if (!plain) return std::unexpected(b.label + ": " + plain.error().display());
    out.push_back({b.label, b.kind, b.rows, sync_model::blob_sha256_hex(*plain),
                   b.kind == "attach" ? std::string() : std::string(plain->begin(), plain->end())});
  }
  return out;
}

}  // namespace kavro::app::testing
