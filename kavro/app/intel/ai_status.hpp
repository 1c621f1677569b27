// The status of the question planners for the Intelligence page: whether an
// API key is stored, and whether the local model server answers and which
// models it offers. The probe goes only to this machine.
#pragma once

#include <chrono>
#include <expected>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/intel/intel_records.hpp"
#include "kavro/net/plain_client.hpp"

namespace kavro::app {

inline constexpr std::string_view kAiKeyTarget = "Kavro/ai/api-key";
inline constexpr std::chrono::milliseconds kLocalProbeTimeout{3000};
inline constexpr std::size_t kLocalProbeMaxBody = 1U << 20;

// The local model server is probed only when the address passes both the
// 16-byte prefix test ("http://127.0.0.1" or "http://localhost") and the
// full loopback check (no user-info, the host ends there): the prefix alone
// lets "http://127.0.0.1.evil.example/" through.
[[nodiscard]] bool local_llm_probe_allowed(std::string_view url);

// The probe's client options: GET over http, 3 s for the whole exchange,
// loopback connections only, 1 MiB of body.
[[nodiscard]] net::PlainClientOptions local_probe_options();

struct LocalProbe {
  bool reachable = false;
  std::vector<std::string> models;
};
// GET <url without trailing "/">/api/tags. Not reachable on any failure or
// a status outside 2xx; models from the reply's "models"[].name texts.
[[nodiscard]] LocalProbe probe_local_models(const net::PlainClient& client, std::string_view url);

// The whole status; the only error is a client that cannot be built.
// The settings are copied first; the probe holds no lock.
[[nodiscard]] std::expected<intel::AiStatus, AppError> compute_ai_status(AppContext& ctx);

}  // namespace kavro::app
