// One sealed blob to the service: a signed POST per attempt with the
// generation and the body's SHA-256 in headers, at most three attempts with
// waits of 1 s and 2 s for the failures that may pass (a transport failure
// other than too many requests, a refusal "busy", an unreadable error body
// of status 500 or more), and a reply that must name the same blob and
// generation. The send loop's own retries are off for these attempts, so the
// three requests and three seconds hold literally.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kavro/app/error.hpp"

namespace kavro::app::web_sync {

struct ServiceReply {
  int status = 0;
  std::string body;
};

struct TransportFailure {
  bool rate_limited = false;
  std::string text;  // the send loop's display text
};

// What one attempt gives: the reply, a transport failure, or the sender's
// own failure before anything was sent.
using AttemptResult = std::variant<ServiceReply, TransportFailure, AppError>;

struct BlobRequest {
  std::string_view blob_id;
  std::uint64_t generation = 0;
  std::string_view body_sha256;  // of the sealed bytes, computed once
  std::span<const std::uint8_t> body;
};

using SendBlob = std::function<AttemptResult(const BlobRequest&)>;
using Wait = std::function<void(std::chrono::milliseconds)>;

// The texts that name the service, as the account calls word them.
struct ServiceTexts {
  std::string too_many_requests;
  std::string invalid_reply;  // lower case, no final full stop
  std::function<std::string(int)> http_status;
};

struct BlobUploadOutcome {
  enum class Kind : std::uint8_t { Stored, Failed, Refused } kind = Kind::Failed;
  std::string error;    // the service's code, Refused only
  std::string message;  // Failed and Refused
  std::optional<AppError> sender_error;  // Failed before sending: the sender's own error
};

// {"error":…,"message":…} of a refusal, or none.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> read_refusal(std::string_view body);

[[nodiscard]] BlobUploadOutcome upload_web_blob(std::string_view blob_id, std::uint64_t generation,
                                                std::span<const std::uint8_t> sealed, const SendBlob& send,
                                                const Wait& wait, const ServiceTexts& texts);

}  // namespace kavro::app::web_sync
