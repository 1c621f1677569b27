/*
 * Runs a bounded attempt loop around an injected sender and folds the answers into one outcome. An
 * answer either ends the loop with its own outcome or is kept in `last` and followed by another
 * attempt, so when the attempts run out the caller gets the latest failure. Both reply readers go
 * through the same object lookup and treat a body that does not parse as no match.
 */
#include "kavro/app/web_sync/upload.hpp"

#include "kavro/core/json/parse.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {

namespace {

constexpr int kMaxAttempts = 3;

// A value that is no object gives nullptr just like an absent key, so callers test one condition
// for both.
const core::json::Value* member(const core::json::Value& v, std::string_view key) {
  const auto* o = v.as_object();
  return o == nullptr ? nullptr : v.find(key);
}

bool stored_reply_matches(std::string_view body, std::string_view blob_id, std::uint64_t generation) {
  auto v = core::json::parse(body);
  if (!v) return false;
  const auto* id = member(*v, "blob_id");
  const auto* gen = member(*v, "gen");
  const auto* size = member(*v, "size");
  if (id == nullptr || gen == nullptr || size == nullptr || id->as_string() == nullptr) return false;
  const auto* g = gen->as_number();
  const auto* s = size->as_number();
  // The kind is tested before `g->u` is read, since that member is meaningful only for an unsigned
  // number. The size has to be an unsigned number too, but its value is not compared.
  if (g == nullptr || s == nullptr || g->kind != core::json::NumberKind::Unsigned ||
      s->kind != core::json::NumberKind::Unsigned) {
    return false;
  }
  return *id->as_string() == blob_id && g->u == generation;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> read_refusal(std::string_view body) {
  auto v = core::json::parse(body);
  if (!v) return std::nullopt;
  const auto* error = member(*v, "error");
  const auto* message = member(*v, "message");
  if (error == nullptr || error->as_string() == nullptr) return std::nullopt;
  // A refusal without a usable message still counts, with an empty text; a missing or non-string
  // `error` is what makes the body unreadable.
  std::string text = (message != nullptr && message->as_string() != nullptr) ? *message->as_string() : "";
  return std::pair{*error->as_string(), std::move(text)};
}

BlobUploadOutcome upload_web_blob(std::string_view blob_id, std::uint64_t generation,
                                  std::span<const std::uint8_t> sealed, const SendBlob& send, const Wait& wait,
                                  const ServiceTexts& texts) {
  using K = BlobUploadOutcome::Kind;
  // The request holds views of this string, the id and the sealed bytes, so all three must outlive
  // the loop.
  const std::string digest = sync_model::blob_sha256_hex(sealed);
  const BlobRequest request{blob_id, generation, digest, sealed};
  BlobUploadOutcome last{K::Failed, {}, "nessun tentativo", std::nullopt};
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Waiting at the top leaves no pause after the last failure: attempt 1 waits 1000 << 0 = 1000
    // ms, attempt 2 waits 1000 << 1 = 2000 ms.
    if (attempt > 0) wait(std::chrono::milliseconds(1000 << (attempt - 1)));
    AttemptResult result = send(request);
    if (auto* own = std::get_if<AppError>(&result)) return {K::Failed, {}, own->message(), *own};
    if (auto* t = std::get_if<TransportFailure>(&result)) {
      if (t->rate_limited) return {K::Refused, "rate_limited", texts.too_many_requests, std::nullopt};
      last = {K::Failed, {}, t->text, std::nullopt};
      continue;
    }
    const auto& reply = std::get<ServiceReply>(result);
    if (reply.status >= 200 && reply.status <= 299) {
      if (!stored_reply_matches(reply.body, blob_id, generation)) return {K::Failed, {}, texts.invalid_reply, std::nullopt};
      return {K::Stored, {}, {}, std::nullopt};
    }
    // The body is read before the status is judged: "busy" is retried under any status outside
    // 2xx, while another code ends the loop even at 503.
    if (auto refusal = read_refusal(reply.body)) {
      BlobUploadOutcome r{K::Refused, refusal->first, refusal->second, std::nullopt};
      if (refusal->first != "busy") return r;
      last = std::move(r);
      continue;
    }
    BlobUploadOutcome failed{K::Failed, {}, texts.http_status(reply.status), std::nullopt};
    if (reply.status < 500) return failed;
    last = std::move(failed);
  }
  return last;
}

}  // namespace kavro::app::web_sync
