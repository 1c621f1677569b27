/*
 * Keeps named trade filters as JSON text in filter_presets. A save trims and checks the name
 * before it touches the database, then inserts or updates by name; the list parses each row back
 * and stops at the first one that fails. Both use the same pair of codec functions, so a change of
 * the stored form must be made in both directions.
 */
#include "kavro/db/repo/settings.hpp"

#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::db {

DbResult<std::int64_t> filter_preset_save(Connection& conn, std::string_view name, const core::TradeFilter& filter) {
  const std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty() || trimmed.size() > kMaxPresetNameBytes) {
    return std::unexpected(DbError::constraint("nome del preset non valido"));
  }
  std::string text;
  text.reserve(128);
  core::trade_filter_to_json(filter, text);
  const std::int64_t now = core::now_ms();
  KAVRO_TRY_VOID(conn.execute(
      "INSERT INTO filter_presets (name, filter, created_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(name) DO UPDATE SET filter = excluded.filter",
      trimmed, text, now));
  // The id is read back by name because SQLite leaves last_insert_rowid alone when the conflict
  // branch only updates a row.
  return conn.query_row(
      "SELECT id FROM filter_presets WHERE name = ?1", [](const Statement& r) { return r.col_i64(0); }, trimmed);
}

DbResult<std::vector<FilterPreset>> filter_presets_list(Connection& conn) {
  return conn.query_map(
      "SELECT id, name, filter, created_at FROM filter_presets ORDER BY name",
      [](const Statement& r) -> DbResult<FilterPreset> {
        FilterPreset p;
        KAVRO_TRY(p.id, r.col_i64(0));
        KAVRO_TRY(p.name, r.col_text(1));
        KAVRO_TRY(std::string text, r.col_text(2));
        auto filter = core::trade_filter_from_json(text);
        if (!filter) return std::unexpected(DbError::serialization(filter.error().display()));
        p.filter = std::move(*filter);
        KAVRO_TRY(p.created_at, r.col_i64(3));
        return p;
      });
}

}  // namespace kavro::db
