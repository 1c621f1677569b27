// One call to the maker's service, the one road for every account and
// web-copy request:
//   1. a signed row needs the stored session (else account_signed_out) and
//      this PC's key (device_key_or_sign_out), unless the caller brings its
//      signer;
//   2. the allow-list row (check_account_endpoint);
//   3. headers Accept, then Origin for unsigned rows only;
//   4. the body as JSON ("application/json");
//   5. the signer for signed rows (signed afresh on every attempt);
//   6. the shared client (one attempt: retries off);
//   7. the reply read into its record, a refusal, or a failure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/replies.hpp"
#include "kavro/app/service_account/signer.hpp"
#include "kavro/net/client.hpp"

namespace kavro::app {

class AppContext;

struct AccountRequest {
  net::RequestMethod method = net::RequestMethod::Post;
  std::string_view path;                  // the row's template
  std::vector<std::string> path_params;   // fill its "{}"
  std::optional<std::string> body;        // JSON text
  DeviceSigner* signer = nullptr;         // signed rows: the caller's key; null: the stored session's
};

// The raw reply or the transport outcome; the AppError when nothing could be
// sent (allow-list, client, session, key).
[[nodiscard]] std::expected<CallOutcome<net::NetResponse>, AppError> send_account_call(AppContext& ctx,
                                                                                      const AccountRequest& request);

// The reply read by `read` (body text → ReadResult<T>), as an outcome.
template <class T, class F>
[[nodiscard]] std::expected<CallOutcome<T>, AppError> call_account(AppContext& ctx, const AccountRequest& request,
                                                                   F&& read) {
  auto sent = send_account_call(ctx, request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (!*sent) return CallOutcome<T>(std::unexpected(std::move(sent->error())));
  return read_reply<T>(**sent, read);
}

// Whether the row of (method, template) is signed; false when unknown.
[[nodiscard]] bool check_account_endpoint_signed(net::RequestMethod method, std::string_view path);
// Sends one call to the service over the shared client, each attempt
// signed afresh (a new time stamp and nonce): a read with the client's
// retries (418, 429, 5xx, time-outs and connection failures, Retry-After up
// to 120 s, 5 retries); anything else may already have been applied when
// its answer failed, so it is sent again only on an answer saying it was not
// handled (418, 429, 503). `own_attempts`: the caller makes its own (one
// attempt here).
[[nodiscard]] std::expected<net::NetResponse, net::NetError> send_service_request(const net::NetClient& client,
                                                                                 net::NetRequest request,
                                                                                 net::RequestSigner* signer,
                                                                                 bool own_attempts = false);

// The refusal device_revoked on a signed row signs this PC out first.
[[nodiscard]] AppError map_signed_call_error(AppContext& ctx, const AccountCallError& e, bool signed_row,
                                             bool not_found_is_unavailable);

// call_account, then the mapping to AppError.
template <class T, class F>
[[nodiscard]] std::expected<T, AppError> call_account_endpoint(AppContext& ctx, const AccountRequest& request, F&& read,
                                                               bool not_found_is_unavailable) {
  auto r = call_account<T>(ctx, request, read);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*r) return std::move(**r);
  auto row = check_account_endpoint_signed(request.method, request.path);
  return std::unexpected(map_signed_call_error(ctx, r->error(), row, not_found_is_unavailable));
}

// Compact JSON of one object from (key, already-written JSON value) pairs.
[[nodiscard]] std::string json_object(std::initializer_list<std::pair<std::string_view, std::string>> members);
[[nodiscard]] std::string json_text(std::string_view text);

}  // namespace kavro::app
