#include "kavro/app/stored_state.hpp"

#include "kavro/app/settings.hpp"

namespace kavro::app {

namespace {

template <class T, class Read>
std::expected<T, AppError> load_record(db::Pool& pool, std::string_view key, Read&& read) {
  auto stored = pool.with_reader([&](db::Connection& conn) { return settings_get_json(conn, key); });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  if (!*stored) return T{};
  auto decoded = read(**stored);
  if (!decoded) return T{};  // another shape: start from the defaults
  return std::move(*decoded);
}

}  // namespace

std::expected<core::StoredAccount, AppError> load_stored_account(db::Pool& pool) {
  return load_record<core::StoredAccount>(pool, kSettingsKeyAccountState,
                                          [](const core::json::Value& v) { return core::read_stored_account(v); });
}

std::expected<core::WebState, AppError> load_web_state(db::Pool& pool) {
  return load_record<core::WebState>(pool, kSettingsKeyWebState,
                                      [](const core::json::Value& v) { return core::read_web_state(v); });
}

db::DbResult<void> save_account_state(db::Connection& conn, const core::StoredAccount& account) {
  return settings_put_json(conn, kSettingsKeyAccountState, std::string_view(core::stored_account_to_json(account)));
}

db::DbResult<void> save_web_state(db::Connection& conn, const core::WebState& state) {
  return settings_put_json(conn, kSettingsKeyWebState, std::string_view(core::web_state_to_json(state)));
}

}  // namespace kavro::app
