// The stored service states: loading them when the context opens, and the
// one statement that stores each (the caller holds the writer).
#pragma once

#include <expected>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/service_state.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/pool.hpp"

namespace kavro::app {

// The record under its key; no row or a value of another shape gives the
// defaults (not reported). A read failure is the error.
[[nodiscard]] std::expected<core::StoredAccount, AppError> load_stored_account(db::Pool& pool);
[[nodiscard]] std::expected<core::WebState, AppError> load_web_state(db::Pool& pool);

[[nodiscard]] db::DbResult<void> save_account_state(db::Connection& conn, const core::StoredAccount& account);
[[nodiscard]] db::DbResult<void> save_web_state(db::Connection& conn, const core::WebState& state);

}  // namespace kavro::app
