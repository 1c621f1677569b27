/*
 * Builds the JSON of the account and web-access results from their record tables. Whole texts go
 * through one template that fills a fresh string, while the two write_ functions append to a
 * string the caller already holds. The response functions take a result that may have failed, pass
 * on a copy of its error, and otherwise reuse the plain text function.
 */
#include "shell/results/service_results.hpp"

namespace kavro::results {

namespace {

// The text forms start from a small buffer: these results are short.
template <class T>
std::string small_json(const T& v) {
  std::string out;
  // Reserving changes the capacity only: the string stays empty, and a longer text still grows it.
  out.reserve(128);
  write_record(out, v);
  return out;
}

}  // namespace

void write_account_status(std::string& out, const app::AccountStatusView& v) { write_record(out, v); }
void write_web_access_status(std::string& out, const app::WebAccessStatus& v) { write_record(out, v); }

std::string account_status_json(const app::AccountStatusView& v) { return small_json(v); }
std::string account_overview_json(const app::AccountOverview& v) { return small_json(v); }
std::string sign_out_result_json(const app::SignOutResult& v) { return small_json(v); }
std::string web_access_status_json(const app::WebAccessStatus& v) { return small_json(v); }
std::string web_access_keys_json(const app::WebKeyResult& v) { return small_json(v); }
std::string publish_result_json(const app::PublishResult& v) { return small_json(v); }

std::expected<std::string, app::AppError> account_status_response(
    const std::expected<app::AccountStatusView, app::AppError>& r) {
  // This check must come before *r, which is undefined on an expected holding an error.
  if (!r) return std::unexpected(r.error());
  return account_status_json(*r);
}

std::expected<std::string, app::AppError> web_access_status_response(
    const std::expected<app::WebAccessStatus, app::AppError>& r) {
  if (!r) return std::unexpected(r.error());
  return web_access_status_json(*r);
}

}  // namespace kavro::results
