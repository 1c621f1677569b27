/*
 * Turns an AccountRequest into one checked, and where needed signed, call over the shared client.
 * send_account_call finds the allow-list row, obtains a signer, builds the request and hands it to
 * send_service_request, which picks the retry rule. The templates in the header read the reply,
 * and map_signed_call_error turns a refusal into the error the caller sees. A signed call can end
 * the session on the way, through a missing key or a revoked device.
 */
#include "kavro/app/service_account/client.hpp"

#include "kavro/app/context.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/app/service_account/endpoints.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app {

std::expected<net::NetResponse, net::NetError> send_service_request(const net::NetClient& client,
                                                                    net::NetRequest request,
                                                                    net::RequestSigner* signer, bool own_attempts) {
  // A request without an endpoint counts as a write and gets the stricter retry rule.
  const bool read = request.endpoint != nullptr && request.endpoint->method == net::RequestMethod::Get;
  if (read && !own_attempts) return net::send_with_retry(client, std::move(request), signer);
  // The retry settings are changed on a copy, so the caller's client keeps its own for later
  // calls.
  net::NetClient once = client;
  if (own_attempts) {
    once.max_retries = 0;
  } else {
    once.retry_unhandled_only = true;
  }
  return net::send_with_retry(once, std::move(request), signer);
}

bool check_account_endpoint_signed(net::RequestMethod method, std::string_view path) {
  auto row = check_account_endpoint(method, path);
  return row && (*row)->signed_;
}

std::expected<CallOutcome<net::NetResponse>, AppError> send_account_call(AppContext& ctx,
                                                                        const AccountRequest& request) {
  // The row comes first because its signed_ flag decides whether a session and a key are needed at
  // all.
  auto row = check_account_endpoint(request.method, request.path);
  if (!row) return std::unexpected(std::move(row.error()));
  // Declared out here because `signer` may point into it until the request has been sent.
  std::optional<DeviceSigner> own;
  DeviceSigner* signer = request.signer;
  if ((*row)->signed_ && signer == nullptr) {
    auto session = ctx.stored_account.read([](const core::StoredAccount& a) { return a.session; });
    if (!session) return std::unexpected(signed_out_error());
    // When the key is missing, this signs the PC out before it returns the error.
    auto key = device_key_or_sign_out(ctx, *session);
    if (!key) return std::unexpected(std::move(key.error()));
    own.emplace(std::move(*key));
    signer = &*own;
  }
  auto client = shared_http_client(ctx);
  if (!client) return std::unexpected(std::move(client.error()));
  // The client's own row (its policy's copy, field for field the same).
  const net::ReadEndpoint* bound = nullptr;
  for (const auto& r : (*client)->policy->reads) {
    if (r == **row) bound = &r;
  }
  if (bound == nullptr) return std::unexpected(AppError::internal(kEndpointNotAllowed));
  net::NetRequest req = net::net_request(*bound);
  req.path_params = request.path_params;
  req.headers.emplace_back("Accept", "application/json");
  if (!bound->signed_) req.headers.emplace_back("Origin", service_origin());
  if (request.body) {
    req.body = *request.body;
    req.content_type = "application/json";
  }
  // A signer passed for an unsigned row is ignored. own_attempts stays false, so the retries of
  // send_service_request apply.
  auto reply = send_service_request(**client, std::move(req), bound->signed_ ? signer : nullptr);
  if (!reply) return CallOutcome<net::NetResponse>(std::unexpected(transport_outcome(reply.error())));
  return CallOutcome<net::NetResponse>(std::move(*reply));
}

AppError map_signed_call_error(AppContext& ctx, const AccountCallError& e, bool signed_row,
                               bool not_found_is_unavailable) {
  // Only a signed row speaks for this PC's key; the same refusal on an unsigned row is mapped like
  // any other and leaves the session alone.
  if (signed_row && e.is_refusal(ServiceErrorCode::DeviceRevoked)) return handle_device_revoked(ctx, e.text);
  return map_call_error(e, not_found_is_unavailable);
}

std::string json_text(std::string_view text) {
  std::string out;
  core::json::write_string(out, text);
  return out;
}

// Values are appended as they are, so text must go through json_text first: ("a", json_text("x"))
// and ("b", "true") give {"a":"x","b":true}. An empty list gives {}.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

}  // namespace kavro::app
