#include "kavro/db/repo/fx.hpp"

#include "kavro/db/codec.hpp"

namespace kavro::db {

DbResult<std::optional<std::string>> fx_latest_date(Connection& conn, std::string_view source) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT max(date) FROM fx_rates WHERE source = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, source));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  return st.col_opt_text(0);
}

DbResult<std::vector<FxRate>> fx_rates_all(Connection& conn) {
  return conn.query_map("SELECT date, base, quote, rate, source FROM fx_rates ORDER BY base, quote, date",
                        [](const Statement& r) -> DbResult<FxRate> {
                          FxRate f;
                          KAVRO_TRY(f.date, r.col_text(0));
                          KAVRO_TRY(f.base, r.col_text(1));
                          KAVRO_TRY(f.quote, r.col_text(2));
                          KAVRO_TRY(f.rate, row_decimal(r, "rate"));
                          KAVRO_TRY(f.source, r.col_text(4));
                          return f;
                        });
}

DbResult<std::uint64_t> fx_rates_upsert(Connection& conn, std::span<const FxRate> rates) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT OR REPLACE INTO fx_rates (date, base, quote, rate, source) VALUES (?1, ?2, ?3, ?4, ?5)"));
  std::uint64_t written = 0;
  for (const FxRate& f : rates) {
    KAVRO_TRY_VOID(st->reset());
    KAVRO_TRY_VOID(st->bind_text(1, f.date));
    KAVRO_TRY_VOID(st->bind_text(2, f.base));
    KAVRO_TRY_VOID(st->bind_text(3, f.quote));
    KAVRO_TRY_VOID(bind_decimal(*st, 4, f.rate));
    KAVRO_TRY_VOID(st->bind_text(5, f.source));
    KAVRO_TRY_VOID(st->run());
    written += static_cast<std::uint64_t>(conn.changes());
  }
  return written;
}

DbResult<std::int64_t> query_fx_count(Connection& conn) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT count(*) FROM fx_rates"));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  return st.col_i64(0);
}

}  // namespace kavro::db
