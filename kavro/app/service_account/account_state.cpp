/*
 * Edits the stored account record when a flow learns something new: a fresh session, the flags in
 * a device reply, a failed refresh, a browser approved or removed. Each function passes
 * update_stored_account a small change and returns its result. Changes to an existing session look
 * for it inside the update, because a sign-out may have come in between. store_new_session starts
 * a session, and apply_device_reply later fills in the flags and times it leaves empty.
 */
#include "kavro/app/service_account/account_state.hpp"

#include <algorithm>

#include "kavro/app/context.hpp"

namespace kavro::app {

// The 8 is the length of "account_", so the two change together. "account_missing_device_key"
// becomes "missing_device_key"; a code without the prefix comes back as it is.
std::string strip_account_prefix(std::string_view code) {
  while (code.starts_with("account_")) code.remove_prefix(8);
  return std::string(code);
}

std::expected<void, AppError> store_new_session(AppContext& ctx, std::string email, const DeviceTokenResponse& reply,
                                                std::int64_t signed_in_at) {
  core::Session session;
  session.email = std::move(email);
  session.account_id = reply.account_id;
  session.handle = reply.handle;
  session.signed_in_at = signed_in_at;
  return update_stored_account(ctx, [&](core::StoredAccount& a) {
    // Replaces the session as a whole, so no browsers, errors or times of an earlier one stay
    // behind.
    a.session = session;
    a.ended.reset();
  });
}

std::expected<void, AppError> apply_device_reply(AppContext& ctx, const DeviceTokenResponse& reply, std::int64_t t,
                                                 std::int64_t session_signed_in_at) {
  const bool present = ctx.stored_account.read([](const core::StoredAccount& a) { return a.session.has_value(); });
  if (!present) return {};
  return update_stored_account(ctx, [&](core::StoredAccount& a) {
    // Checked again here because the session may have gone or changed since the read above. Only
    // signed_in_at is compared; the handle is overwritten from the reply.
    if (!a.session || a.session->signed_in_at != session_signed_in_at) return;
    core::Session& s = *a.session;
    s.handle = reply.handle;
    s.account_id = reply.account_id;
    s.key_state = reply.flags.key_state;
    s.password_reset_at = reply.flags.password_reset_at;
    s.require_pc_approval = reply.flags.require_pc_approval;
    s.publisher = reply.flags.publisher;
    s.new_browsers = reply.flags.new_browsers;
    // Runs after new_browsers is replaced: with b1 and b2 dismissed and a reply listing b2 and b3,
    // only b2 stays dismissed.
    std::erase_if(s.dismissed_browsers, [&](const std::string& h) {
      return std::none_of(s.new_browsers.begin(), s.new_browsers.end(),
                          [&](const core::BrowserView& b) { return b.handle == h; });
    });
    s.last_ok_at = t;
    s.last_attempt_at = t;
    s.last_error.reset();
  });
}

std::expected<void, AppError> record_refresh_failure(AppContext& ctx, const AppError& error, std::int64_t t) {
  return update_stored_account(ctx, [&](core::StoredAccount& a) {
    if (!a.session) return;
    // last_ok_at is left alone, so the time of the last success survives failures.
    a.session->last_attempt_at = t;
    a.session->last_error = core::StateIssue{strip_account_prefix(error.code()), error.message(), t};
  });
}

std::expected<void, AppError> set_require_pc_approval(AppContext& ctx, bool value) {
  return update_stored_account(ctx, [&](core::StoredAccount& a) {
    if (a.session) a.session->require_pc_approval = value;
  });
}

std::expected<void, AppError> approve_browser_locally(AppContext& ctx, std::string_view handle) {
  return update_stored_account(ctx, [&](core::StoredAccount& a) {
    if (!a.session) return;
    for (auto& b : a.session->new_browsers) {
      if (b.handle == handle) b.approved = true;
    }
  });
}

std::expected<void, AppError> remove_browsers_locally(AppContext& ctx, const std::optional<std::string>& handle) {
  return update_stored_account(ctx, [&](core::StoredAccount& a) {
    if (!a.session) return;
    // Only an absent handle clears the list; an empty string is compared like any other handle.
    if (!handle) {
      a.session->new_browsers.clear();
      return;
    }
    std::erase_if(a.session->new_browsers, [&](const core::BrowserView& b) { return b.handle == *handle; });
  });
}

}  // namespace kavro::app
