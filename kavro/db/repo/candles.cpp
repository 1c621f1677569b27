/*
 * Caches price candles together with the time ranges already fetched, both keyed by source, symbol
 * and timeframe. candles_store writes the candles and then the range they came from;
 * candle_coverage_overlapping tells whether a wanted range is fully covered by such ranges, and
 * candles_range reads the candles. Ranges include their start and exclude their end throughout.
 */
#include "kavro/db/repo/candles.hpp"

#include <algorithm>
#include <cmath>

#include "kavro/core/time.hpp"

namespace kavro::db {

DbResult<std::vector<Candle>> candles_range(Connection& conn, std::string_view source, std::string_view symbol,
                                            core::Timeframe timeframe, std::int64_t from, std::int64_t to) {
  return conn.query_map(
      "SELECT time, open, high, low, close, volume FROM candles WHERE source = ?1 AND symbol = ?2 AND "
      "timeframe = ?3 AND time >= ?4 AND time < ?5 ORDER BY time",
      [](const Statement& r) -> DbResult<Candle> {
        Candle c;
        KAVRO_TRY(c.time, r.col_i64(0));
        KAVRO_TRY(c.open, r.col_f64(1));
        KAVRO_TRY(c.high, r.col_f64(2));
        KAVRO_TRY(c.low, r.col_f64(3));
        KAVRO_TRY(c.close, r.col_f64(4));
        KAVRO_TRY(c.volume, r.col_opt_f64(5));
        return c;
      },
      source, symbol, core::as_str(timeframe), from, to);
}

DbResult<bool> candle_coverage_overlapping(Connection& conn, std::string_view source, std::string_view symbol,
                                           core::Timeframe timeframe, std::int64_t from, std::int64_t to) {
  struct Range {
    std::int64_t from;
    std::int64_t to;
  };
  // The single pass below relies on the rows being sorted by start.
  KAVRO_TRY(std::vector<Range> rows,
            conn.query_map("SELECT from_time, to_time FROM candle_coverage WHERE source = ?1 AND symbol = ?2 AND "
                           "timeframe = ?3 AND to_time > ?4 AND from_time < ?5 ORDER BY from_time",
                           [](const Statement& r) -> DbResult<Range> {
                             KAVRO_TRY(std::int64_t a, r.col_i64(0));
                             KAVRO_TRY(std::int64_t b, r.col_i64(1));
                             return Range{a, b};
                           },
                           source, symbol, core::as_str(timeframe), from, to));
  // The cursor marks how far coverage reaches without a gap. For 0 to 100 with rows 0-40 and
  // 30-100 it moves 0, 40, 100 and the answer is true; with 50-100 as the second row, 50 lies
  // beyond 40 and the answer is false.
  std::int64_t cursor = from;
  if (cursor >= to) return true;
  for (const Range& r : rows) {
    if (r.from > cursor) return false;
    // The maximum keeps a short range inside a longer one from moving the cursor back.
    cursor = std::max(cursor, r.to);
    if (cursor >= to) return true;
  }
  return cursor >= to;
}

DbResult<void> candles_store(Connection& conn, std::string_view source, std::string_view symbol,
                             core::Timeframe timeframe, std::span<const Candle> candles, std::int64_t from,
                             std::int64_t to) {
  const std::string_view tf = core::as_str(timeframe);
  {
    KAVRO_TRY(auto st, conn.prepare_cached(
                           "INSERT OR REPLACE INTO candles (source, symbol, timeframe, time, open, high, low, close, "
                           "volume) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    for (const Candle& c : candles) {
      // A candle with a NaN or infinite price is skipped without an error, and the others are
      // still stored.
      if (!std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low) || !std::isfinite(c.close)) {
        continue;
      }
      KAVRO_TRY_VOID(st->reset());
      KAVRO_TRY_VOID(st->bind_text(1, source));
      KAVRO_TRY_VOID(st->bind_text(2, symbol));
      KAVRO_TRY_VOID(st->bind_text(3, tf));
      KAVRO_TRY_VOID(st->bind_i64(4, c.time));
      KAVRO_TRY_VOID(st->bind_f64(5, c.open));
      KAVRO_TRY_VOID(st->bind_f64(6, c.high));
      KAVRO_TRY_VOID(st->bind_f64(7, c.low));
      KAVRO_TRY_VOID(st->bind_f64(8, c.close));
      if (c.volume) {
        KAVRO_TRY_VOID(st->bind_f64(9, *c.volume));
      } else {
        // Resetting a statement keeps its old bindings, so without this the previous candle's
        // volume would be stored again.
        KAVRO_TRY_VOID(st->bind_null(9));
      }
      KAVRO_TRY_VOID(st->run());
    }
  }
  // Written last, so a failed candle insert returns before the range is marked as covered. An
  // empty candle list still records its range.
  KAVRO_TRY(Statement cov, conn.prepare(
                               "INSERT INTO candle_coverage (source, symbol, timeframe, from_time, to_time, fetched_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  KAVRO_TRY_VOID(cov.bind_text(1, source));
  KAVRO_TRY_VOID(cov.bind_text(2, symbol));
  KAVRO_TRY_VOID(cov.bind_text(3, tf));
  KAVRO_TRY_VOID(cov.bind_i64(4, from));
  KAVRO_TRY_VOID(cov.bind_i64(5, to));
  KAVRO_TRY_VOID(cov.bind_i64(6, core::now_ms()));
  return cov.run();
}

}  // namespace kavro::db
