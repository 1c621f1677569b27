/*
 * Reads and writes the fx_rates table and packs a rate's owner into its source text. A writer
 * appends an owner tag to the plain source name, the tagged text is stored as part of the row, and
 * fx_source_owner later takes it apart again. The two directions share the tag constants, so a
 * changed tag stops rows already stored from being recognised.
 */
#include "kavro/db/repo/fx.hpp"

#include "kavro/db/codec.hpp"

namespace kavro::db {

namespace {
constexpr std::string_view kBatchTag = "@batch:";
constexpr std::string_view kAccountTag = "@account:";
}  // namespace

// Looks for the batch tag first, then the account tag, then the bare legacy name. The search runs
// from the right, so the appended tag counts even if the name before it holds the same text:
// "ibkr_flex@batch:42" gives Batch with id 42. A tag followed by text that does not parse leaves
// the default kind, Shared.
FxSourceOwner fx_source_owner(std::string_view source) {
  FxSourceOwner out;
  if (const auto at = source.rfind(kBatchTag); at != std::string_view::npos) {
    const std::string_view digits = source.substr(at + kBatchTag.size());
    std::int64_t id = 0;
    bool ok = !digits.empty() && digits.size() <= 18;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      else id = id * 10 + (c - '0');
    }
    if (ok) {
      out.kind = FxSourceOwner::Kind::Batch;
      out.batch_id = id;
    }
    return out;
  }
  if (const auto at = source.rfind(kAccountTag); at != std::string_view::npos) {
    if (auto id = Uuid::parse(source.substr(at + kAccountTag.size()))) {
      out.kind = FxSourceOwner::Kind::Account;
      out.account = *id;
    }
    return out;
  }
  if (source == kLegacyFlexRateSource) out.kind = FxSourceOwner::Kind::LegacyBroker;
  return out;
}

std::string fx_source_of_batch(std::string_view source, std::int64_t batch_id) {
  return std::string(source) + std::string(kBatchTag) + std::to_string(batch_id);
}

std::string fx_source_of_account(std::string_view source, const Uuid& account) {
  return std::string(source) + std::string(kAccountTag) + account.to_string();
}

DbResult<std::vector<std::pair<std::int64_t, Uuid>>> fx_import_batch_accounts(Connection& conn) {
  return conn.query_map("SELECT id, account_id FROM import_batches ORDER BY id",
                        [](const Statement& r) -> DbResult<std::pair<std::int64_t, Uuid>> {
                          KAVRO_TRY(const std::int64_t batch, r.col_i64(0));
                          KAVRO_TRY(Uuid account, row_uuid_at(r, 1));
                          return std::pair{batch, account};
                        });
}

// The aggregate returns one row even when the source has no rates; its NULL then becomes none.
// Dates are compared as stored text, so the greatest is the latest only in a form that sorts by
// time, such as year first.
DbResult<std::optional<std::string>> fx_latest_date(Connection& conn, std::string_view source) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT max(date) FROM fx_rates WHERE source = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, source));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  return st.col_opt_text(0);
}

DbResult<std::vector<FxRate>> fx_rates_all(Connection& conn) {
  return conn.query_map("SELECT date, base, quote, rate, source FROM fx_rates ORDER BY base, quote, date, source",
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
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    KAVRO_TRY_VOID(st->reset());
    KAVRO_TRY_VOID(st->bind_text(1, f.date));
    KAVRO_TRY_VOID(st->bind_text(2, f.base));
    KAVRO_TRY_VOID(st->bind_text(3, f.quote));
    KAVRO_TRY_VOID(bind_decimal(*st, 4, f.rate));
    KAVRO_TRY_VOID(st->bind_text(5, f.source));
    KAVRO_TRY_VOID(st->run());
    // A replaced row counts once, like a new one, so a key given twice in the list adds two and
    // its last rate stays.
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
