// Helpers shared by the command bodies of this folder: the account id rule,
// answers from results and database errors, the launcher of helper
// programs and the allow-listed website pages.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/error.hpp"
#include "shell/call.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/results/record.hpp"

namespace kavro::shell::sync_commands {

// Account and trade ids: the command frame's reader ("identificativo non valido").
using commands::parse_id_arg;

// The result's JSON text as the answer.
template <class T>
[[nodiscard]] Outcome result(const T& value) {
  return Outcome::value(results::to_json(value));
}
[[nodiscard]] inline Outcome db_failure(const db::DbError& e) { return Outcome::error(app::AppError::from_db(e)); }

// Starts the program with these arguments (argv, no shell), never waited
// for; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> launch(const std::vector<std::string>& argv);

// The maker's website address of one of the six pages, or nothing.
[[nodiscard]] std::expected<std::string, app::AppError> site_page_allowed(std::string_view page);

}  // namespace kavro::shell::sync_commands

// KAVRO_TRY_DB(auto v, expr); a DbError answers through AppError::from_db.
#define KAVRO_TRY_DB(decl, expr) KAVRO_TRY_DB_IMPL(decl, expr, KAVRO_TRY_ARG_CAT(kavro_db_, __LINE__))
#define KAVRO_TRY_DB_IMPL(decl, expr, tmp)                              \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) {                                               \
    return ::kavro::shell::sync_commands::db_failure(tmp.error());           \
  }                                                                     \
  decl = ::std::move(*tmp)
// KAVRO_TRY_APP(auto v, expr); an AppError answers unchanged.
#define KAVRO_TRY_APP(decl, expr) KAVRO_TRY_CTX(decl, expr)
