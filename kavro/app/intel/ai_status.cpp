/*
 * Builds the AI status from one settings snapshot, the credential store and, when the local model
 * is enabled and its address is allowed, a single HTTP probe. compute_ai_status fills the fields
 * that need no network first, so a disabled or refused local model still returns them. A probe
 * that gets no usable reply is an ordinary result here, not an error.
 */
#include "kavro/app/intel/ai_status.hpp"

#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/local_model_url.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

bool local_llm_probe_allowed(std::string_view url) { return core::is_local_model_url(url); }

net::PlainClientOptions local_probe_options() {
  net::PlainClientOptions o;
  o.total_timeout = kLocalProbeTimeout;
  o.protocols = "http";
  o.loopback_only = true;
  o.max_body_bytes = kLocalProbeMaxBody;
  return o;
}

LocalProbe probe_local_models(const net::PlainClient& client, std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  net::PlainRequest request;
  request.url = std::string(url) + "/api/tags";
  LocalProbe out;
  const auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return out;
  // From here on the server counts as reachable: a body that is too large, malformed or of another
  // shape only leaves the model list empty.
  out.reachable = true;
  if (response->body_over_cap) return out;
  const auto doc = core::json::parse(response->body);
  if (!doc || !doc->is_object()) return out;
  const core::json::Value* models = doc->find("models");
  if (models == nullptr || models->as_array() == nullptr) return out;
  for (const core::json::Value& m : *models->as_array()) {
    // An entry that is no object or has no text name is skipped; the rest are still listed, in the
    // reply's order.
    if (!m.is_object()) continue;
    const core::json::Value* name = m.find("name");
    if (name != nullptr && name->as_string() != nullptr) out.models.push_back(*name->as_string());
  }
  return out;
}

std::expected<intel::AiStatus, AppError> compute_ai_status(AppContext& ctx) {
  const core::IntelligenceSettings settings = app_settings_snapshot(ctx).intelligence;
  intel::AiStatus status;
  status.mode = settings.mode;
  security::CredentialStore* store = ctx.credentials();
  status.api_key_present = store != nullptr && store->exists(kAiKeyTarget);
  status.local_llm_enabled = settings.local_llm_enabled;
  if (!settings.local_llm_enabled || !local_llm_probe_allowed(settings.local_llm_url)) return status;
  auto client = net::PlainClient::create(local_probe_options());
  if (!client) return std::unexpected(AppError::internal(client.error().display()));
  LocalProbe probe = probe_local_models(*client, settings.local_llm_url);
  status.local_llm_reachable = probe.reachable;
  status.models = std::move(probe.models);
  return status;
}

}  // namespace kavro::app
