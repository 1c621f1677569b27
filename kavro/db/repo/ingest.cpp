/*
 * Moves trading records between memory and the SQLite tables for instruments, fills, orders,
 * ledger entries, level events, positions and snapshots. Records that name an instrument first
 * pass through an InstrumentResolver, which turns symbol and market into a row id and creates the
 * row if needed; then their fields are bound by parameter number and written. Writers that return
 * counts put rows written first and rows left alone second. Fills are recognised by key, and the
 * duplicates one call collects are the input of executions_note_corrections. Raw payloads are
 * compressed in buffers shared by the calls of one thread. No function begins a transaction, so
 * after an error the rows written before it are the caller's to keep or roll back.
 */
#include "kavro/db/repo/ingest.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/codec.hpp"

namespace kavro::db {

using core::Decimal;
using core::InstrumentKey;
using core::MarketType;
using core::ProviderId;
using core::Uuid;

namespace {

// These two stand in for a missing bound in the range queries, so that one SQL text serves open
// and closed ranges alike.
constexpr std::int64_t kMinTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// Keeps none and the empty string apart: none becomes NULL, an empty string stays text.
// kExecutionDiffers compares with IS, so a change from one to the other counts as a difference.
DbResult<void> bind_opt_text(Statement& st, int index, const std::optional<std::string>& v) {
  if (!v) return st.bind_null(index);
  return st.bind_text(index, *v);
}

DbResult<void> bind_opt_i64(Statement& st, int index, const std::optional<std::int64_t>& v) {
  if (!v) return st.bind_null(index);
  return st.bind_i64(index, *v);
}

// Three states are stored: NULL for unknown, 0 for false, 1 for true. kClosedByStopFill depends on
// NULL meaning not yet known, so unknown must not be written as 0.
DbResult<void> bind_opt_flag(Statement& st, int index, const std::optional<bool>& v) {
  if (!v) return st.bind_null(index);
  return st.bind_i64(index, *v ? 1 : 0);
}

// One compression context per thread: creating one per payload would cost
// more than compressing a small record.
struct ZstdContexts {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  // Both buffers keep their capacity from one payload to the next, so a run of similar records
  // soon stops allocating. Their content holds only until the next compression on the same thread.
  std::string text;
  std::vector<std::uint8_t> frame;
  ZstdContexts() = default;
  // The struct owns two raw contexts, and a copy would free the same pointers a second time.
  ZstdContexts(const ZstdContexts&) = delete;
  ZstdContexts& operator=(const ZstdContexts&) = delete;
  ~ZstdContexts() {
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
  }
};

// Each thread builds its contexts on first use and frees them when it ends, so no lock is needed.
// The reference must not be handed to another thread, and a caller that still needs the frame must
// be done with it before compressing the next payload.
ZstdContexts& zstd_contexts() {
  thread_local ZstdContexts ctx;
  return ctx;
}

// Compresses the payload into the thread's frame buffer; false when there
// is nothing to store (absent, or the compressor failed).
bool compress_into_buffer(const std::optional<JsonValue>& raw, ZstdContexts& z) {
  if (!raw) return false;
  // Context creation returns null when memory runs out; the payload is then treated as absent, and
  // the row itself is still written.
  if (z.cctx == nullptr) return false;
  z.text.clear();
  core::json::print(z.text, *raw);
  // Makes room for the worst case, since incompressible text can come out longer than it went in.
  // The buffer is cut to the real length after compression, and without that cut the stored blob
  // would end in stale bytes.
  z.frame.resize(ZSTD_compressBound(z.text.size()));
  // The last argument is the compression level; 3 is also zstd's own default.
  const std::size_t n = ZSTD_compressCCtx(z.cctx, z.frame.data(), z.frame.size(), z.text.data(), z.text.size(), 3);
  if (ZSTD_isError(n)) return false;
  z.frame.resize(n);
  return true;
}

// An absent payload and a failed compression both end as NULL, so losing a payload does not fail
// the insert of its record.
DbResult<void> bind_raw(Statement& st, int index, const std::optional<JsonValue>& raw) {
  ZstdContexts& z = zstd_contexts();
  if (!compress_into_buffer(raw, z)) return st.bind_null(index);
  return st.bind_blob(index, z.frame);
}

// Steps a statement once and resets it: column 0 of the row it found, or
// none when it found no row.
DbResult<std::optional<std::int64_t>> first_row_i64(Statement& st) {
  // The result of the step is held back until the statement has been reset. Returning at once on
  // an error would leave a cached statement in the middle of a run for its next user.
  auto found = st.step();
  std::optional<std::int64_t> value;
  if (found && *found) {
    auto v = st.col_i64(0);
    if (!v) {
      (void)st.reset();
      return std::unexpected(std::move(v).error());
    }
    value = *v;
  }
  auto reset = st.reset();
  // The step's error is reported ahead of the reset's, because in SQLite resetting a statement
  // whose last step failed returns that same failure again.
  if (!found) return std::unexpected(std::move(found).error());
  if (!reset) return std::unexpected(std::move(reset).error());
  return value;
}

}  // namespace

// ---- instruments -------------------------------------------------------------

bool is_exchange_provider(ProviderId provider) {
  // This list decides two things at once: whether instruments are shared between accounts, and
  // whether they default to crypto. Moving a provider in or out changes the namespace in its
  // lookup key, so instrument rows stored under the former namespace are no longer found and new
  // ones are created beside them.
  switch (provider) {
    case ProviderId::Binance:
    case ProviderId::Bybit:
    case ProviderId::Okx:
    case ProviderId::Kraken:
    case ProviderId::Coinbase:
    case ProviderId::Bitget:
    case ProviderId::Kucoin:
      return true;
    default:
      return false;
  }
}

// An exchange's symbols mean the same for each of its accounts, so they share the empty namespace.
// Elsewhere the account's id is the namespace: two Kraken accounts use one row for the same symbol
// and market, while two accounts at a provider outside the list get a row each.
std::string instrument_namespace(ProviderId provider, const Uuid& account) {
  if (is_exchange_provider(provider)) return {};
  return account.to_string();
}

// The provider is tested before the market, so a Forex or Stocks market at a listed exchange still
// gives Crypto. For other providers a market without a case of its own falls to Other.
core::AssetClass default_asset_class(ProviderId provider, MarketType market) {
  if (is_exchange_provider(provider)) return core::AssetClass::Crypto;
  switch (market) {
    case MarketType::Forex:
      return core::AssetClass::Forex;
    case MarketType::Stocks:
    case MarketType::Etf:
      return core::AssetClass::Stocks;
    default:
      return core::AssetClass::Other;
  }
}

namespace {

// The text stops after DO, and instrument_upsert adds either an update list or NOTHING. SQLite
// accepts the conflict target only if a unique index covers exactly these four columns, so a
// change to the key must be made in the schema, here and in kInstrumentIdByKey.
constexpr std::string_view kInstrumentInsertColumns =
    "INSERT INTO instruments (provider, namespace, symbol, market, asset_class, base, quote, settle, "
    "contract_size, inverse, tick_size, price_decimals, qty_step, expiry, display, description, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
    "ON CONFLICT(provider, namespace, symbol, market) DO ";

constexpr std::string_view kInstrumentIdByKey =
    "SELECT id FROM instruments WHERE provider = ?1 AND namespace = ?2 AND symbol = ?3 AND market = ?4";

// No match is a normal answer and comes back as none; an error means that the query itself failed.
// resolve needs the difference, since only the first may lead to an insert.
DbResult<std::optional<std::int64_t>> instrument_id_by_key(Connection& conn, ProviderId provider, std::string_view ns,
                                                           std::string_view symbol, MarketType market) {
  KAVRO_TRY(Statement st, conn.prepare(kInstrumentIdByKey));
  KAVRO_TRY_VOID(st.bind_text(1, core::as_str(provider)));
  KAVRO_TRY_VOID(st.bind_text(2, ns));
  KAVRO_TRY_VOID(st.bind_text(3, symbol));
  KAVRO_TRY_VOID(st.bind_text(4, core::as_str(market)));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::optional<std::int64_t>{};
  KAVRO_TRY(std::int64_t id, st.col_i64(0));
  return std::optional<std::int64_t>(id);
}

}  // namespace

// Writes the instrument under its key and returns the row's id, whether the row is new or was
// there before. With update false an existing row is left exactly as it is, which lets resolve
// offer a bare definition without harming a full one. With update true the fields outside the key
// are overwritten, and the id stays the same.
DbResult<std::int64_t> instrument_upsert(Connection& conn, ProviderId provider, std::string_view ns,
                                         const core::Instrument& inst, bool update) {
  const std::int64_t updated_at = core::now_ms();
  std::string sql(kInstrumentInsertColumns);
  if (update) {
    // "excluded" is the row that could not be inserted. Its NULLs are copied too: an instrument
    // delivered without a tick size clears the tick size stored earlier.
    sql +=
        "UPDATE SET asset_class = excluded.asset_class, base = excluded.base, quote = excluded.quote, "
        "settle = excluded.settle, contract_size = excluded.contract_size, inverse = excluded.inverse, "
        "tick_size = excluded.tick_size, price_decimals = excluded.price_decimals, qty_step = excluded.qty_step, "
        "expiry = excluded.expiry, display = excluded.display, description = excluded.description, "
        "updated_at = excluded.updated_at";
  } else {
    sql += "NOTHING";
  }
  {
    // The inner block ends this statement before the lookup below prepares its own.
    KAVRO_TRY(Statement st, conn.prepare(sql));
    KAVRO_TRY_VOID(st.bind_text(1, core::as_str(provider)));
    KAVRO_TRY_VOID(st.bind_text(2, ns));
    KAVRO_TRY_VOID(st.bind_text(3, inst.symbol));
    KAVRO_TRY_VOID(st.bind_text(4, core::as_str(inst.market)));
    KAVRO_TRY_VOID(st.bind_text(5, core::as_str(inst.asset_class)));
    KAVRO_TRY_VOID(bind_opt_text(st, 6, inst.base));
    KAVRO_TRY_VOID(bind_opt_text(st, 7, inst.quote));
    KAVRO_TRY_VOID(bind_opt_text(st, 8, inst.settle));
    KAVRO_TRY_VOID(bind_decimal(st, 9, inst.contract_size));
    KAVRO_TRY_VOID(st.bind_i64(10, inst.inverse ? 1 : 0));
    KAVRO_TRY_VOID(bind_opt_decimal(st, 11, inst.tick_size));
    // The 32-bit count is widened for SQLite's 64-bit integers; instrument_by_id checks the range
    // on the way back.
    if (inst.price_decimals) {
      KAVRO_TRY_VOID(st.bind_i64(12, static_cast<std::int64_t>(*inst.price_decimals)));
    } else {
      KAVRO_TRY_VOID(st.bind_null(12));
    }
    KAVRO_TRY_VOID(bind_opt_decimal(st, 13, inst.qty_step));
    KAVRO_TRY_VOID(bind_opt_i64(st, 14, inst.expiry));
    KAVRO_TRY_VOID(st.bind_text(15, inst.display));
    KAVRO_TRY_VOID(bind_opt_text(st, 16, inst.description));
    KAVRO_TRY_VOID(st.bind_i64(17, updated_at));
    KAVRO_TRY_VOID(st.run());
  }
  // The id is looked up by key and not taken from the last insert, because an upsert that updated
  // or did nothing has inserted no row to take it from.
  KAVRO_TRY(std::optional<std::int64_t> id, instrument_id_by_key(conn, provider, ns, inst.symbol, inst.market));
  if (!id) return std::unexpected(DbError::no_row());
  return *id;
}

// Some columns are read by position and others by name, so both the order and the names in this
// SELECT matter. A new column is best added at the end, where it shifts none of the positions. An
// unknown id is an error here, not an empty result.
DbResult<StoredInstrument> instrument_by_id(Connection& conn, std::int64_t id) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "SELECT id, provider, symbol, market, asset_class, base, quote, settle, contract_size, inverse, "
                         "tick_size, price_decimals, qty_step, expiry, display, description FROM instruments WHERE id = ?1"));
  KAVRO_TRY_VOID(st->bind_i64(1, id));
  KAVRO_TRY(bool row, st->step());
  if (!row) return std::unexpected(DbError::not_found("instrument " + std::to_string(id)));
  const Statement& r = *st;
  StoredInstrument s;
  KAVRO_TRY(s.id, r.col_i64(0));
  KAVRO_TRY(s.provider, row_provider(r));
  KAVRO_TRY(s.symbol, r.col_text(2));
  KAVRO_TRY(s.market, row_market(r, "market"));
  KAVRO_TRY(s.asset_class, row_asset_class(r));
  KAVRO_TRY(s.base, r.col_opt_text(5));
  KAVRO_TRY(s.quote, r.col_opt_text(6));
  KAVRO_TRY(s.settle, r.col_opt_text(7));
  KAVRO_TRY(s.contract_size, row_decimal(r, "contract_size"));
  KAVRO_TRY(std::int64_t inverse, r.col_i64(9));
  s.inverse = inverse != 0;
  KAVRO_TRY(s.tick_size, row_opt_decimal(r, "tick_size"));
  KAVRO_TRY(std::optional<std::int64_t> pd, r.col_opt_i64(11));
  if (pd) {
    // Checks the range before the narrowing cast, which would otherwise hide damaged data: a
    // stored -1 would turn into 4294967295 decimals.
    if (*pd < 0 || *pd > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return std::unexpected(DbError::invalid_data("price_decimals = '" + std::to_string(*pd) + "'"));
    }
    s.price_decimals = static_cast<std::uint32_t>(*pd);
  }
  KAVRO_TRY(s.qty_step, row_opt_decimal(r, "qty_step"));
  KAVRO_TRY(s.expiry, r.col_opt_i64(13));
  KAVRO_TRY(s.display, r.col_text(14));
  KAVRO_TRY(s.description, r.col_opt_text(15));
  return s;
}

// The namespace is worked out once and holds for the resolver's life, so a resolver belongs to one
// provider and one account. The insert functions take the account separately; it must be the same
// one, or rows would point to instruments in another account's namespace.
InstrumentResolver::InstrumentResolver(ProviderId provider, const Uuid& account)
    : provider_(provider), namespace_(instrument_namespace(provider, account)) {}

// Writes full definitions over what is stored, including the bare rows resolve may have created
// earlier. Run before the records of a delivery, it also fills the cache, so their instruments
// resolve without a query. If a key occurs twice in the list, the later definition stays.
DbResult<void> InstrumentResolver::upsert_all(Connection& conn, std::span<const core::Instrument> instruments) {
  for (const core::Instrument& inst : instruments) {
    KAVRO_TRY(std::int64_t id, instrument_upsert(conn, provider_, namespace_, inst, true));
    cache_.insert_or_assign(core::instrument_key(inst), id);
  }
  return {};
}

// Tries the cache, then the table, then inserts a minimal instrument made from the key alone. A
// record can thus be stored before its instrument's definition has arrived; a later upsert_all
// fills in that row under the same id, and the references to it remain valid.
DbResult<std::int64_t> InstrumentResolver::resolve(Connection& conn, const InstrumentKey& key) {
  // A cached id is not checked against the table again, so the instrument rows must last as long
  // as the resolver is used. After a rollback that removed such rows, start with a new resolver.
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  KAVRO_TRY(std::optional<std::int64_t> found, instrument_id_by_key(conn, provider_, namespace_, key.symbol, key.market));
  if (found) {
    cache_.emplace(key, *found);
    return *found;
  }
  const core::Instrument def =
      core::Instrument::make(key.symbol, key.market, default_asset_class(provider_, key.market));
  // With update false, a row that appeared under this key since the lookup is kept, and its id is
  // returned.
  KAVRO_TRY(std::int64_t id, instrument_upsert(conn, provider_, namespace_, def, false));
  cache_.emplace(key, id);
  return id;
}

// ---- raw payloads ------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> raw_compress(const std::optional<JsonValue>& raw) {
  ZstdContexts& z = zstd_contexts();
  if (!compress_into_buffer(raw, z)) return std::nullopt;
  // Returns a copy of the thread's buffer, so a caller can hold many frames at once, which a list
  // such as KnownFills::raw_frames requires.
  return z.frame;
}

// Undoes raw_compress: expands the frame piece by piece, then parses the text as JSON. Bytes that
// do not decompress are reported as invalid data, text that does not parse as a serialization
// error.
DbResult<JsonValue> raw_decompress(std::span<const std::uint8_t> bytes) {
  ZstdContexts& z = zstd_contexts();
  // The frame header usually states the size; when it does not, grow until
  // the whole stream fits.
  std::string text;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  // The context is shared by the thread's calls, and an earlier payload may have failed halfway.
  // The reset drops that unfinished frame but keeps the context's memory and parameters.
  ZSTD_DCtx_reset(z.dctx, ZSTD_reset_session_only);
  const unsigned long long declared = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  std::size_t chunk = ZSTD_DStreamOutSize();
  // The declared size is used only below 1 GiB, so a damaged header cannot ask for an enormous
  // buffer at once. Otherwise the output grows by zstd's recommended block size.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared < (1ULL << 30)) {
    // A declared size of 1000 gives a chunk of 1001, enough to expand the frame in one pass; a
    // declared 10 gives the minimum of 64.
    chunk = std::max<std::size_t>(static_cast<std::size_t>(declared) + 1, 64);
  }
  std::size_t ret = 1;
  // Both conditions are needed. The input can be used up while decoded bytes still wait inside the
  // context, and a frame can end while more input follows. The start value of 1 makes the loop run
  // at least once.
  while (in.pos < in.size || ret != 0) {
    const std::size_t old = text.size();
    text.resize(old + chunk);
    ZSTD_outBuffer out{text.data() + old, chunk, 0};
    ret = ZSTD_decompressStream(z.dctx, &out, &in);
    // Cuts the text back to the bytes really produced, so the next pass appends directly after
    // them and the parser sees no padding.
    text.resize(old + out.pos);
    if (ZSTD_isError(ret)) {
      return std::unexpected(DbError::invalid_data(std::string("raw payload: ") + ZSTD_getErrorName(ret)));
    }
    // The input is finished, the frame is not, and the pass produced nothing: the payload was cut
    // short. Without this test the loop would never end on such data.
    if (in.pos == in.size && ret != 0 && out.pos == 0) {
      return std::unexpected(DbError::invalid_data("raw payload: Src size is incorrect"));
    }
  }
  if (bytes.empty()) return std::unexpected(DbError::invalid_data("raw payload: Src size is incorrect"));
  auto v = core::json::parse(text);
  if (!v) return std::unexpected(DbError::serialization(v.error().display()));
  return std::move(*v);
}

// ---- fills -----------------------------------------------------------------

namespace {

// The numbers ?1 to ?27 are a contract with bind_execution, and kExecutionDiffers and
// kFillValuesPut use the same numbers for the same fields. A new field therefore has to be fitted
// into all four. ?28 is bound by the caller. OR IGNORE drops a fill whose key is already stored
// and leaves the stored row as it was.
constexpr std::string_view kExecutionInsert =
    "INSERT OR IGNORE INTO executions (account_id, instrument_id, stream, external_id, order_external_id, "
    "position_external_id, side, position_side, entry, qty, price, quote_qty, fee, fee_asset, is_maker, "
    "realized_pnl, pnl_asset, swap, sl, tp, time, source, quality, import_batch_id, raw, created_at, "
    "closed_by_stop, id_scope) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
    "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)";

// A fill's identity is account, stream, external id and scope together; the same external id in
// another stream or scope is another fill. The numbers here are this query's own and do not follow
// kExecutionInsert.
constexpr std::string_view kExecutionKnown =
    "SELECT id FROM executions WHERE account_id = ?1 AND stream = ?2 AND external_id = ?3 AND id_scope = ?4";

// StoredExecutionKeys::load reads these columns by position, with the scope last.
constexpr std::string_view kExecutionKeys =
    "SELECT stream, external_id, id, id_scope FROM executions WHERE account_id = ?1";

// Of a fill delivered again: the storing batch (0 for a sync's fill) when the
// stored values differ from those delivered, bound at kExecutionInsert's
// numbers; ?28 is the stored row. The raw payload and closed_by_stop have
// rules of their own and are not compared.
constexpr std::string_view kExecutionDiffers =
    "SELECT coalesce(import_batch_id, 0) FROM executions WHERE id = ?28 AND NOT (instrument_id IS ?2 AND "
    "order_external_id IS ?5 AND position_external_id IS ?6 AND side IS ?7 AND position_side IS ?8 AND entry IS ?9 "
    "AND qty IS ?10 AND price IS ?11 AND quote_qty IS ?12 AND fee IS ?13 AND fee_asset IS ?14 AND is_maker IS ?15 "
    "AND realized_pnl IS ?16 AND pnl_asset IS ?17 AND swap IS ?18 AND sl IS ?19 AND tp IS ?20 AND time IS ?21 AND "
    "source IS ?22 AND quality IS ?23)";

// The delivering batch's own values of a fill another batch stored (?24 the
// delivering batch, ?28 the row).
constexpr std::string_view kFillValuesPut =
    "INSERT OR REPLACE INTO import_batch_fill_values (row_id, batch_id, instrument_id, order_external_id, "
    "position_external_id, side, position_side, entry, qty, price, quote_qty, fee, fee_asset, is_maker, "
    "realized_pnl, pnl_asset, swap, sl, tp, time, source, quality, raw) VALUES (?28, ?24, ?2, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?25)";

// The final condition lets a later delivery supply the flag when it was unknown, while a flag
// already known, true or false, is not overwritten.
constexpr std::string_view kClosedByStopFill =
    "UPDATE executions SET closed_by_stop = ?1 WHERE account_id = ?2 AND stream = ?3 AND external_id = ?4 "
    "AND id_scope = ?5 AND closed_by_stop IS NULL";

}  // namespace

namespace {

std::uint64_t key_hash(std::string_view stream, std::string_view external_id) {
  // FNV-1a over both parts with a separator no key holds.
  std::uint64_t h = 1469598103934665603ULL;
  // The cast keeps bytes above 127 from being sign-extended, which would make the hash depend on
  // whether the platform's char is signed.
  const auto mix = [&](std::string_view part) {
    for (const char c : part) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
  };
  mix(stream);
  // Marks where the stream ends. Without it, stream "ab" with id "c" and stream "a" with id "bc"
  // would run through the same bytes and get the same hash.
  h ^= 0xFFu;
  h *= 1099511628211ULL;
  mix(external_id);
  // Folds high bits into the low ones, because the table picks a slot from the low bits alone.
  return h ^ (h >> 29);
}

}  // namespace

// Packs stream and scope into one string, so the table needs just two key parts. load and the
// three-part find must both build the key this way, and both leave the stream bare when the scope
// is empty. Stream "s" with scope "a" becomes s, the byte 0x1f, a.
std::string StoredExecutionKeys::scoped_stream(std::string_view stream, std::string_view scope) {
  // A separator no stream holds: a scoped key never equals an unscoped one.
  std::string out(stream);
  out.push_back('\x1f');
  out.append(scope);
  return out;
}

std::optional<std::int64_t> StoredExecutionKeys::find(std::string_view stream, std::string_view scope,
                                                      std::string_view external_id) const {
  if (scope.empty()) return find(stream, external_id);
  return find(scoped_stream(stream, scope), external_id);
}

// Reads the keys of the whole account in one pass, so that a large delivery can be checked without
// a query per fill. The result is a snapshot: fills stored afterwards are not in it, which is why
// executions_insert_known still relies on OR IGNORE for fills that are not found.
DbResult<StoredExecutionKeys> StoredExecutionKeys::load(Connection& conn, const Uuid& account) {
  StoredExecutionKeys keys;
  KAVRO_TRY(Statement st, conn.prepare(kExecutionKeys));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  for (;;) {
    KAVRO_TRY(bool row, st.step());
    if (!row) break;
    // These views point into the current row and end with the next step. insert copies the
    // characters into text_ before that.
    KAVRO_TRY(std::string_view stream, st.col_text_view(0));
    KAVRO_TRY(std::string_view external_id, st.col_text_view(1));
    KAVRO_TRY(std::int64_t id, st.col_i64(2));
    KAVRO_TRY(std::string_view scope, st.col_text_view(3));
    if (scope.empty()) {
      keys.insert(stream, external_id, id);
    } else {
      keys.insert(scoped_stream(stream, scope), external_id, id);
    }
  }
  return keys;
}

// Starts at 1024 slots and doubles from there, so the size stays a power of two and "size - 1"
// works as a bit mask, 1023 for the first table. Entries are placed again by their stored hash,
// without reading the key text.
void StoredExecutionKeys::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    std::size_t i = static_cast<std::size_t>(s.hash) & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Adds a key with linear probing and does not look for an equal one, so the caller must not insert
// a key twice. The text goes to the end of one shared string and the slot keeps its offset and
// lengths, which avoids an allocation per key.
void StoredExecutionKeys::insert(std::string_view stream, std::string_view external_id, std::int64_t row_id) {
  // Keeps the table at most half full: with 1024 slots the 513th key makes 1026 and doubles it. An
  // empty table grows here too, before the mask is computed. The free slots are also what ends the
  // probing loops.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = key_hash(stream, external_id);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (slots_[i].used) i = (i + 1) & mask;  // keys are unique per account
  Slot& slot = slots_[i];
  slot.used = true;
  slot.hash = hash;
  // Must be read before the text is appended, since it is the position where this key will begin.
  slot.offset = text_.size();
  slot.stream_len = static_cast<std::uint32_t>(stream.size());
  slot.id_len = static_cast<std::uint32_t>(external_id.size());
  slot.row_id = row_id;
  text_.append(stream);
  // One byte between the two parts; find steps over it with its "+ 1". The stored lengths mark the
  // parts, so the byte is not searched for.
  text_.push_back('\0');
  text_.append(external_id);
  ++count_;
}

std::optional<std::int64_t> StoredExecutionKeys::find(std::string_view stream, std::string_view external_id) const {
  // Before the first insert there are no slots, and the mask would wrap round and index an empty
  // vector.
  if (count_ == 0) return std::nullopt;
  const std::uint64_t hash = key_hash(stream, external_id);
  const std::size_t mask = slots_.size() - 1;
  // Walks on from the key's home slot and stops at the first unused one. This is right only as
  // long as entries are not removed singly, since a gap would hide the keys placed after it.
  for (std::size_t i = static_cast<std::size_t>(hash) & mask; slots_[i].used; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // Hash and lengths rule out nearly all other keys cheaply. Equal hashes do not prove equal
    // keys, so the text is compared as well.
    if (s.hash != hash || s.stream_len != stream.size() || s.id_len != external_id.size()) continue;
    const std::string_view text(text_);
    if (text.substr(s.offset, s.stream_len) == stream &&
        text.substr(s.offset + s.stream_len + 1, s.id_len) == external_id) {
      return s.row_id;
    }
  }
  return std::nullopt;
}

namespace {

// Binds a fill at kExecutionInsert's numbers; without `with_raw` the payload
// is bound as NULL (and not compressed).
DbResult<void> bind_execution(Statement& st, const std::string& account_text, std::int64_t instrument_id,
                              const Execution& e, std::optional<std::int64_t> import_batch_id, std::int64_t created_at,
                              bool with_raw) {
  // Fills ?1 to ?27 and leaves ?28 open, because its meaning differs: the id scope in
  // kExecutionInsert, the stored row's id in kExecutionDiffers and kFillValuesPut.
  KAVRO_TRY_VOID(st.bind_text(1, account_text));
  KAVRO_TRY_VOID(st.bind_i64(2, instrument_id));
  KAVRO_TRY_VOID(st.bind_text(3, e.stream));
  KAVRO_TRY_VOID(st.bind_text(4, e.external_id));
  KAVRO_TRY_VOID(bind_opt_text(st, 5, e.order_external_id));
  KAVRO_TRY_VOID(bind_opt_text(st, 6, e.position_external_id));
  KAVRO_TRY_VOID(bind_code(st, 7, e.side));
  KAVRO_TRY_VOID(bind_code(st, 8, e.position_side));
  KAVRO_TRY_VOID(bind_opt_code(st, 9, e.entry));
  KAVRO_TRY_VOID(bind_decimal(st, 10, e.qty));
  KAVRO_TRY_VOID(bind_decimal(st, 11, e.price));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 12, e.quote_qty));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 13, e.fee));
  KAVRO_TRY_VOID(bind_opt_text(st, 14, e.fee_asset));
  KAVRO_TRY_VOID(bind_opt_flag(st, 15, e.is_maker));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 16, e.realized_pnl));
  KAVRO_TRY_VOID(bind_opt_text(st, 17, e.pnl_asset));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 18, e.swap));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 19, e.sl));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 20, e.tp));
  KAVRO_TRY_VOID(st.bind_i64(21, e.time));
  KAVRO_TRY_VOID(bind_code(st, 22, e.source));
  KAVRO_TRY_VOID(bind_code(st, 23, e.quality));
  KAVRO_TRY_VOID(bind_opt_i64(st, 24, import_batch_id));
  if (with_raw) {
    KAVRO_TRY_VOID(bind_raw(st, 25, e.raw));
  } else {
    // Bound explicitly because SQLite keeps bindings across a reset; a reused statement would
    // otherwise carry the payload of an earlier fill.
    KAVRO_TRY_VOID(st.bind_null(25));
  }
  KAVRO_TRY_VOID(st.bind_i64(26, created_at));
  return bind_opt_flag(st, 27, e.closed_by_stop);
}

}  // namespace

// The plain form, for a caller that has neither loaded keys nor compressed payloads: stored fills
// are looked up in the table and the payloads are compressed during the insert.
DbResult<IngestCounts> executions_insert(Connection& conn, const Uuid& account, InstrumentResolver& resolver,
                                         std::span<const Execution> executions,
                                         std::optional<std::int64_t> import_batch_id) {
  return executions_insert_known(conn, account, resolver, executions, import_batch_id, KnownFills{});
}

// Stores new fills and recognises those delivered before; each fill is counted once, as inserted
// or as a duplicate. A duplicate leaves the stored values alone except for an unknown
// closed_by_stop. If raw_frames is not empty, it must hold one entry per fill in the order of
// executions. On request, the duplicates' row ids and their places in the list are collected for
// executions_note_corrections.
DbResult<IngestCounts> executions_insert_known(Connection& conn, const Uuid& account, InstrumentResolver& resolver,
                                               std::span<const Execution> executions,
                                               std::optional<std::int64_t> import_batch_id,
                                               const KnownFills& known_fills) {
  IngestCounts counts{0, 0};
  if (executions.empty()) return counts;
  const std::string account_text = account.to_string();
  // Taken once, so the fills of one call carry the same creation time.
  const std::int64_t created_at = core::now_ms();
  KAVRO_TRY(auto ins, conn.prepare_cached(kExecutionInsert));
  KAVRO_TRY(auto known, conn.prepare_cached(kExecutionKnown));
  // The stored row's id under a fill's key, or none.
  auto stored_row = [&](const Execution& e) -> DbResult<std::optional<std::int64_t>> {
    KAVRO_TRY_VOID(known->bind_text(1, account_text));
    KAVRO_TRY_VOID(known->bind_text(2, e.stream));
    KAVRO_TRY_VOID(known->bind_text(3, e.external_id));
    KAVRO_TRY_VOID(known->bind_text(4, e.id_scope));
    return first_row_i64(*known);
  };
  // Repeated deliveries are the common case of an overlapping sync: a fill
  // already stored is recognised by its key alone, before its payload is
  // compressed and its 27 values bound only to be ignored. In a run of new
  // fills (a first delivery) that lookup always misses, so after a run of
  // misses the INSERT OR IGNORE alone decides, until it ignores a fill.
  // With the keys loaded before, they decide at once; a fill not among them
  // may still be one this delivery stored, which the insert finds.
  constexpr int kMissesBeforeSkipping = 64;
  int misses = 0;
  for (const Execution& e : executions) {
    // Comes before the duplicate check, so the instrument's row exists afterwards even if the fill
    // turns out to be stored already.
    KAVRO_TRY(std::int64_t instrument_id, resolver.resolve(conn, e.instrument));
    bool stored = false;
    std::optional<std::int64_t> stored_id;
    if (known_fills.keys != nullptr) {
      stored_id = known_fills.keys->find(e.stream, e.id_scope, e.external_id);
      stored = stored_id.has_value();
    } else if (misses < kMissesBeforeSkipping) {
      KAVRO_TRY(stored_id, stored_row(e));
      stored = stored_id.has_value();
      // After 64 misses in a row the 65th fill goes straight to the insert. One hit, or one insert
      // that is ignored, sets the count back to 0 and the lookups start again.
      misses = stored ? 0 : misses + 1;
    }
    bool inserted = false;
    if (!stored) {
      Statement& st = *ins;
      if (known_fills.raw_frames.empty()) {
        KAVRO_TRY_VOID(bind_execution(st, account_text, instrument_id, e, import_batch_id, created_at, true));
      } else {
        KAVRO_TRY_VOID(bind_execution(st, account_text, instrument_id, e, import_batch_id, created_at, false));
        // The loop variable refers to the element inside the span, so the difference of the
        // addresses is the fill's index. Looping by value would break this. An empty entry leaves
        // the NULL bound above.
        const auto& frame = known_fills.raw_frames[static_cast<std::size_t>(&e - executions.data())];
        if (frame) KAVRO_TRY_VOID(st.bind_blob(25, *frame));
      }
      // The key's fourth part, which bind_execution does not set.
      KAVRO_TRY_VOID(st.bind_text(28, e.id_scope));
      auto ran = st.run();
      // Resets before looking at the result of the run, so the cached statement is ready for its
      // next use even when the insert failed.
      auto reset = st.reset();
      if (!ran) return std::unexpected(std::move(ran).error());
      if (!reset) return std::unexpected(std::move(reset).error());
      // Has to be read before another statement writes through this connection. An ignored insert
      // reports 0 changes.
      inserted = conn.changes() == 1;
      if (!inserted) {
        misses = 0;
        // The insert does not tell which row stood in the way. The extra lookup is made only if
        // the caller collects duplicates.
        if (known_fills.duplicate_rows != nullptr) {
          KAVRO_TRY(stored_id, stored_row(e));
        }
      }
    }
    if (inserted) {
      ++counts.first;
      continue;
    }
    ++counts.second;
    // Row id and list position are added together, so entry k of both lists describes the same
    // fill. duplicate_at is filled only when duplicate_rows is given too.
    if (known_fills.duplicate_rows != nullptr && stored_id) {
      known_fills.duplicate_rows->push_back(*stored_id);
      if (known_fills.duplicate_at != nullptr) {
        known_fills.duplicate_at->push_back(static_cast<std::size_t>(&e - executions.data()));
      }
    }
    // A repeated fill may bring the flag that its first delivery lacked. The update does not
    // change the counts: the fill remains a duplicate.
    if (e.closed_by_stop) {
      KAVRO_TRY(auto up, conn.prepare_cached(kClosedByStopFill));
      KAVRO_TRY_VOID(up->bind_i64(1, *e.closed_by_stop ? 1 : 0));
      KAVRO_TRY_VOID(up->bind_text(2, account_text));
      KAVRO_TRY_VOID(up->bind_text(3, e.stream));
      KAVRO_TRY_VOID(up->bind_text(4, e.external_id));
      KAVRO_TRY_VOID(up->bind_text(5, e.id_scope));
      KAVRO_TRY_VOID(up->run());
    }
  }
  return counts;
}

// Returns none both for an unknown id and for a fill stored without a payload, so a caller cannot
// tell the two apart. A payload that is present but cannot be read is an error.
DbResult<std::optional<JsonValue>> execution_raw_json(Connection& conn, std::int64_t id) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT raw FROM executions WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_i64(1, id));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::optional<JsonValue>{};
  // The payload column holds a BLOB or NULL; text there is damaged data.
  if (st.column_type(0) == SQLITE_TEXT) {
    return std::unexpected(DbError::binding("invalid column type Text at index 0, name raw"));
  }
  KAVRO_TRY(std::optional<std::vector<std::uint8_t>> blob, st.col_opt_blob(0));
  if (!blob) return std::optional<JsonValue>{};
  KAVRO_TRY(JsonValue v, raw_decompress(*blob));
  return std::optional<JsonValue>(std::move(v));
}

// Reads by position, which saves a name lookup for each field of each row. The numbers 0 to 26
// must follow the order of kExecutionColumns, which both queries using this function select; a
// column inserted in the middle would shift the fields after it.
DbResult<StoredExecution> execution_from_row(const Statement& r) {
  StoredExecution s;
  KAVRO_TRY(s.id, r.col_i64(0));
  KAVRO_TRY(s.account_id, row_uuid_at(r, 1));
  KAVRO_TRY(s.instrument_id, r.col_i64(2));
  KAVRO_TRY(s.external_id, r.col_text(3));
  KAVRO_TRY(s.stream, r.col_text(4));
  KAVRO_TRY(s.symbol, r.col_text(5));
  KAVRO_TRY(s.market, row_market_at(r, 6));
  KAVRO_TRY(s.order_external_id, r.col_opt_text(7));
  KAVRO_TRY(s.position_external_id, r.col_opt_text(8));
  KAVRO_TRY(s.side, row_side_at(r, 9));
  KAVRO_TRY(s.position_side, row_position_side_at(r, 10));
  KAVRO_TRY(s.entry, row_opt_entry_kind_at(r, 11));
  KAVRO_TRY(s.qty, row_decimal_at(r, 12));
  KAVRO_TRY(s.price, row_decimal_at(r, 13));
  KAVRO_TRY(s.quote_qty, row_opt_decimal_at(r, 14));
  KAVRO_TRY(s.fee, row_opt_decimal_at(r, 15));
  KAVRO_TRY(s.fee_asset, r.col_opt_text(16));
  KAVRO_TRY(s.is_maker, row_opt_flag_at(r, 17));
  KAVRO_TRY(s.realized_pnl, row_opt_decimal_at(r, 18));
  KAVRO_TRY(s.pnl_asset, r.col_opt_text(19));
  KAVRO_TRY(s.swap, row_opt_decimal_at(r, 20));
  KAVRO_TRY(s.sl, row_opt_decimal_at(r, 21));
  KAVRO_TRY(s.tp, row_opt_decimal_at(r, 22));
  KAVRO_TRY(s.time, r.col_i64(23));
  KAVRO_TRY(s.source, row_source_at(r, 24));
  KAVRO_TRY(s.quality, row_quality_at(r, 25));
  KAVRO_TRY(s.closed_by_stop, row_opt_flag_at(r, 26));
  return s;
}

// Results come in the order of the ids, and an id given twice comes back twice. Unknown ids are
// left out, so the result can be shorter than the list and must be matched by id, not by position.
DbResult<std::vector<StoredExecution>> execution_by_id(Connection& conn, std::span<const std::int64_t> ids) {
  std::vector<StoredExecution> out;
  if (ids.empty()) return out;
  const std::string sql = std::string("SELECT ").append(kExecutionColumns).append(
      " FROM executions e JOIN instruments i ON i.id = e.instrument_id WHERE e.id = ?1");
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  for (std::int64_t id : ids) {
    // The previous id's row leaves the statement unfinished, and SQLite rejects a new binding in
    // that state.
    KAVRO_TRY_VOID(st->reset());
    KAVRO_TRY_VOID(st->bind_i64(1, id));
    KAVRO_TRY(bool row, st->step());
    if (!row) continue;
    KAVRO_TRY(StoredExecution e, execution_from_row(*st));
    out.push_back(std::move(e));
  }
  return out;
}

// Gives the fills in time order. Those of the same millisecond or otherwise equal time are ordered
// by row id, so repeated reads return the same sequence.
DbResult<std::vector<StoredExecution>> executions_for_instrument(Connection& conn, const Uuid& account,
                                                                 std::int64_t instrument_id) {
  const std::string sql = std::string("SELECT ").append(kExecutionColumns).append(
      " FROM executions e JOIN instruments i ON i.id = e.instrument_id WHERE e.account_id = ?1 AND "
      "e.instrument_id = ?2 ORDER BY e.time, e.id");
  // An instrument may have hundreds of thousands of fills: the list is
  // sized once, instead of being copied to a list twice its size as it grows
  // (which held both at once).
  KAVRO_TRY(const std::int64_t count,
            conn.query_row("SELECT count(*) FROM executions WHERE account_id = ?1 AND instrument_id = ?2",
                           [](const Statement& st) { return st.col_i64(0); }, account.to_string(), instrument_id));
  std::vector<StoredExecution> out;
  // The count is only a size hint; the loop takes whatever rows the query gives. The lower limit
  // of 0 keeps a negative number from turning into a huge size in the cast.
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(st->bind_all(account.to_string(), instrument_id));
  for (;;) {
    KAVRO_TRY(bool row, st->step());
    if (!row) break;
    KAVRO_TRY(auto e, execution_from_row(static_cast<const Statement&>(*st)));
    out.push_back(std::move(e));
  }
  return out;
}

// Each instrument occurs once, in no promised order, because the query has no ORDER BY.
DbResult<std::vector<std::int64_t>> execution_instrument_ids(Connection& conn, const Uuid& account) {
  return conn.query_map("SELECT DISTINCT instrument_id FROM executions WHERE account_id = ?1",
                        [](const Statement& s) { return s.col_i64(0); }, account.to_string());
}

// Without an account it counts the fills of the whole table.
DbResult<std::int64_t> executions_count(Connection& conn, const std::optional<Uuid>& account) {
  if (account) {
    KAVRO_TRY(Statement st, conn.prepare("SELECT count(*) FROM executions WHERE account_id = ?1"));
    KAVRO_TRY_VOID(st.bind_text(1, account->to_string()));
    KAVRO_TRY(bool row, st.step());
    if (!row) return std::unexpected(DbError::no_row());
    return st.col_i64(0);
  }
  KAVRO_TRY(Statement st, conn.prepare("SELECT count(*) FROM executions"));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  return st.col_i64(0);
}

// ---- orders ---------------------------------------------------------------

namespace {

// A repeated order updates only what changes during its life: status, filled quantity, average
// price, update time and payload. Quantity, price, side and the rest keep the values of the first
// delivery. The two levels are kept when the new delivery lacks them: a stored sl of 95 survives a
// delivery without one and becomes 97 if 97 arrives.
constexpr std::string_view kOrderUpsert =
    "INSERT INTO orders (account_id, instrument_id, stream, external_id, position_external_id, side, position_side, "
    "order_type, status, qty, filled_qty, price, avg_price, stop_price, sl, tp, reduce_only, created_at, updated_at, "
    "source, raw) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21) ON CONFLICT(account_id, stream, external_id) DO UPDATE SET status = excluded.status, "
    "filled_qty = excluded.filled_qty, avg_price = excluded.avg_price, updated_at = excluded.updated_at, "
    "raw = excluded.raw, sl = coalesce(excluded.sl, orders.sl), tp = coalesce(excluded.tp, orders.tp)";

}  // namespace

// Inserts or updates each order in list order, so if one occurs twice, the later entry decides the
// updated fields. An order that resolves to another instrument the second time keeps its first
// instrument, which is not among the updated columns.
DbResult<IngestCounts> orders_upsert(Connection& conn, const Uuid& account, InstrumentResolver& resolver,
                                     std::span<const Order> orders) {
  IngestCounts counts{0, 0};
  if (orders.empty()) return counts;
  const std::string account_text = account.to_string();
  for (const Order& o : orders) {
    KAVRO_TRY(std::int64_t instrument_id, resolver.resolve(conn, o.instrument));
    KAVRO_TRY(auto st, conn.prepare_cached(kOrderUpsert));
    KAVRO_TRY_VOID(st->bind_text(1, account_text));
    KAVRO_TRY_VOID(st->bind_i64(2, instrument_id));
    KAVRO_TRY_VOID(st->bind_text(3, o.stream));
    KAVRO_TRY_VOID(st->bind_text(4, o.external_id));
    KAVRO_TRY_VOID(bind_opt_text(*st, 5, o.position_external_id));
    KAVRO_TRY_VOID(bind_code(*st, 6, o.side));
    KAVRO_TRY_VOID(bind_code(*st, 7, o.position_side));
    KAVRO_TRY_VOID(bind_code(*st, 8, o.order_type));
    KAVRO_TRY_VOID(bind_code(*st, 9, o.status));
    KAVRO_TRY_VOID(bind_decimal(*st, 10, o.qty));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 11, o.filled_qty));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 12, o.price));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 13, o.avg_price));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 14, o.stop_price));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 15, o.sl));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 16, o.tp));
    KAVRO_TRY_VOID(bind_opt_flag(*st, 17, o.reduce_only));
    KAVRO_TRY_VOID(st->bind_i64(18, o.created_at));
    KAVRO_TRY_VOID(bind_opt_i64(*st, 19, o.updated_at));
    KAVRO_TRY_VOID(bind_code(*st, 20, o.source));
    KAVRO_TRY_VOID(bind_raw(*st, 21, o.raw));
    // Compares the connection's running total before and after. An update counts as a change like
    // an insert, so here the first count covers new and updated orders alike, whereas for fills it
    // means new rows only.
    const std::int64_t before = conn.total_changes();
    KAVRO_TRY_VOID(st->run());
    if (conn.total_changes() > before) {
      ++counts.first;
    } else {
      ++counts.second;
    }
  }
  return counts;
}

// Reads columns by name because the query selects o.*, whose order is the table's own. The joined
// symbol and market carry the aliases isym and imarket, which keeps them apart from the order's
// columns. The payload is not copied into the result.
DbResult<std::vector<Order>> orders_for_instrument(Connection& conn, const Uuid& account, std::int64_t instrument_id) {
  auto map = [](const Statement& r) -> DbResult<Order> {
    Order o;
    KAVRO_TRY(int c, r.index_of("external_id"));
    KAVRO_TRY(o.external_id, r.col_text(c));
    KAVRO_TRY(c, r.index_of("stream"));
    KAVRO_TRY(o.stream, r.col_text(c));
    KAVRO_TRY(c, r.index_of("isym"));
    KAVRO_TRY(o.instrument.symbol, r.col_text(c));
    KAVRO_TRY(o.instrument.market, row_market(r, "imarket"));
    KAVRO_TRY(c, r.index_of("position_external_id"));
    KAVRO_TRY(o.position_external_id, r.col_opt_text(c));
    KAVRO_TRY(o.side, row_code<core::Side>(r, "side"));
    KAVRO_TRY(o.position_side, row_code<core::PositionSide>(r, "position_side"));
    KAVRO_TRY(o.order_type, row_code<core::OrderType>(r, "order_type"));
    KAVRO_TRY(o.status, row_code<core::OrderStatus>(r, "status"));
    KAVRO_TRY(o.qty, row_decimal(r, "qty"));
    KAVRO_TRY(o.filled_qty, row_opt_decimal(r, "filled_qty"));
    KAVRO_TRY(o.price, row_opt_decimal(r, "price"));
    KAVRO_TRY(o.avg_price, row_opt_decimal(r, "avg_price"));
    KAVRO_TRY(o.stop_price, row_opt_decimal(r, "stop_price"));
    KAVRO_TRY(o.sl, row_opt_decimal(r, "sl"));
    KAVRO_TRY(o.tp, row_opt_decimal(r, "tp"));
    KAVRO_TRY(c, r.index_of("reduce_only"));
    KAVRO_TRY(o.reduce_only, row_opt_flag_at(r, c));
    KAVRO_TRY(c, r.index_of("created_at"));
    KAVRO_TRY(o.created_at, r.col_i64(c));
    KAVRO_TRY(c, r.index_of("updated_at"));
    KAVRO_TRY(o.updated_at, r.col_opt_i64(c));
    KAVRO_TRY(o.source, row_source(r));
    return o;
  };
  return conn.query_map(
      "SELECT o.*, i.symbol AS isym, i.market AS imarket FROM orders o JOIN instruments i ON i.id = o.instrument_id "
      "WHERE o.account_id = ?1 AND o.instrument_id = ?2 ORDER BY o.created_at, o.id",
      map, account.to_string(), instrument_id);
}

// ---- ledger -------------------------------------------------------------------

namespace {

// OR IGNORE keeps the first version of an entry; a repeated delivery changes nothing in it, unlike
// an order.
constexpr std::string_view kLedgerInsert =
    "INSERT OR IGNORE INTO ledger (account_id, stream, external_id, kind, asset, amount, amount_f, time, "
    "instrument_id, related_execution_external_id, related_position_external_id, description, source, "
    "import_batch_id, raw, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

// Ledger entries are identified without a scope, so this key has one part fewer than a fill's.
constexpr std::string_view kLedgerKnown =
    "SELECT id FROM ledger WHERE account_id = ?1 AND stream = ?2 AND external_id = ?3";

// Reads by name, so the query may list its columns in another order but must provide each name
// used here. The symbol comes from the joined instrument and is none for an entry without one.
DbResult<StoredLedgerEntry> ledger_from_row(const Statement& r) {
  StoredLedgerEntry e;
  KAVRO_TRY(int c, r.index_of("id"));
  KAVRO_TRY(e.id, r.col_i64(c));
  KAVRO_TRY(c, r.index_of("account_id"));
  KAVRO_TRY(e.account_id, row_uuid_at(r, c));
  KAVRO_TRY(c, r.index_of("external_id"));
  KAVRO_TRY(e.external_id, r.col_text(c));
  KAVRO_TRY(c, r.index_of("stream"));
  KAVRO_TRY(e.stream, r.col_text(c));
  KAVRO_TRY(e.kind, row_code<core::LedgerKind>(r, "kind"));
  KAVRO_TRY(c, r.index_of("asset"));
  KAVRO_TRY(e.asset, r.col_text(c));
  KAVRO_TRY(e.amount, row_decimal(r, "amount"));
  KAVRO_TRY(c, r.index_of("time"));
  KAVRO_TRY(e.time, r.col_i64(c));
  KAVRO_TRY(c, r.index_of("instrument_id"));
  KAVRO_TRY(e.instrument_id, r.col_opt_i64(c));
  KAVRO_TRY(c, r.index_of("symbol"));
  KAVRO_TRY(e.symbol, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("related_execution_external_id"));
  KAVRO_TRY(e.related_execution_external_id, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("related_position_external_id"));
  KAVRO_TRY(e.related_position_external_id, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("description"));
  KAVRO_TRY(e.description, r.col_opt_text(c));
  KAVRO_TRY(e.source, row_source(r));
  return e;
}

}  // namespace

// Counts the rows of a delivery that are not stored yet, without writing anything. The account's
// text form is kept because each lookup binds it.
UnstoredRows::UnstoredRows(const Uuid& account) : account_(account), account_text_(account.to_string()) {}

// Adds the number of fills that are neither stored nor met before by this object. A large list
// loads the account's keys once; smaller lists ask the table fill by fill. Once loaded, the keys
// also serve later small lists, and fills stored after the load would still count as unstored.
DbResult<void> UnstoredRows::add_executions(Connection& conn, std::span<const Execution> executions) {
  if (!keys_ && executions.size() >= kKeysAtOnce) {
    KAVRO_TRY(auto keys, StoredExecutionKeys::load(conn, account_));
    keys_ = std::move(keys);
  }
  for (const Execution& e : executions) {
    bool stored = false;
    if (keys_) {
      stored = keys_->find(e.stream, e.id_scope, e.external_id).has_value();
    } else {
      KAVRO_TRY(auto known, conn.prepare_cached(kExecutionKnown));
      KAVRO_TRY_VOID(known->bind_text(1, account_text_));
      KAVRO_TRY_VOID(known->bind_text(2, e.stream));
      KAVRO_TRY_VOID(known->bind_text(3, e.external_id));
      KAVRO_TRY_VOID(known->bind_text(4, e.id_scope));
      KAVRO_TRY(auto id, first_row_i64(*known));
      stored = id.has_value();
    }
    if (stored) continue;
    // One set holds fills and ledger entries, and the leading letter keeps them apart. The zero
    // bytes separate the parts; an empty scope still gets its own, so stream s with id 7 becomes
    // e, s, two zero bytes, 7.
    std::string key = "e";
    key.append(e.stream).push_back('\0');
    key.append(e.id_scope).push_back('\0');
    key.append(e.external_id);
    // The set reports whether the key was new, so a fill that occurs in two files or twice in one
    // list is counted once.
    if (met_.insert(std::move(key)).second) ++count_;
  }
  return {};
}

// Works like add_executions, but always asks the table, since no key list is loaded for the
// ledger.
DbResult<void> UnstoredRows::add_ledger(Connection& conn, std::span<const LedgerEntry> entries) {
  for (const LedgerEntry& l : entries) {
    KAVRO_TRY(auto known, conn.prepare_cached(kLedgerKnown));
    KAVRO_TRY_VOID(known->bind_text(1, account_text_));
    KAVRO_TRY_VOID(known->bind_text(2, l.stream));
    KAVRO_TRY_VOID(known->bind_text(3, l.external_id));
    KAVRO_TRY(auto id, first_row_i64(*known));
    if (id) continue;
    std::string key = "l";
    key.append(l.stream).push_back('\0');
    key.append(l.external_id);
    if (met_.insert(std::move(key)).second) ++count_;
  }
  return {};
}

// Stores ledger entries and counts those already present as second. The values of a repeated entry
// are not compared with the stored ones, so a correction in it goes unnoticed here.
DbResult<IngestCounts> ledger_insert(Connection& conn, const Uuid& account, InstrumentResolver& resolver,
                                     std::span<const LedgerEntry> entries, std::optional<std::int64_t> import_batch_id) {
  const std::int64_t created_at = core::now_ms();
  IngestCounts counts{0, 0};
  if (entries.empty()) return counts;
  const std::string account_text = account.to_string();
  for (const LedgerEntry& l : entries) {
    // Stays none for entries that concern no instrument, such as any that arrive without one; the
    // column is then NULL, and ledger_range keeps such rows through its LEFT JOIN.
    std::optional<std::int64_t> instrument_id;
    if (l.instrument) {
      KAVRO_TRY(std::int64_t id, resolver.resolve(conn, *l.instrument));
      instrument_id = id;
    }
    KAVRO_TRY(auto st, conn.prepare_cached(kLedgerInsert));
    KAVRO_TRY_VOID(st->bind_text(1, account_text));
    KAVRO_TRY_VOID(st->bind_text(2, l.stream));
    KAVRO_TRY_VOID(st->bind_text(3, l.external_id));
    KAVRO_TRY_VOID(bind_code(*st, 4, l.kind));
    KAVRO_TRY_VOID(st->bind_text(5, l.asset));
    KAVRO_TRY_VOID(bind_decimal(*st, 6, l.amount));
    // The same amount a second time, as a double and therefore possibly rounded. ledger_from_row
    // reads the exact decimal column, not this one.
    KAVRO_TRY_VOID(st->bind_f64(7, l.amount.to_double()));
    KAVRO_TRY_VOID(st->bind_i64(8, l.time));
    KAVRO_TRY_VOID(bind_opt_i64(*st, 9, instrument_id));
    KAVRO_TRY_VOID(bind_opt_text(*st, 10, l.related_execution_external_id));
    KAVRO_TRY_VOID(bind_opt_text(*st, 11, l.related_position_external_id));
    KAVRO_TRY_VOID(bind_opt_text(*st, 12, l.description));
    KAVRO_TRY_VOID(bind_code(*st, 13, l.source));
    KAVRO_TRY_VOID(bind_opt_i64(*st, 14, import_batch_id));
    KAVRO_TRY_VOID(bind_raw(*st, 15, l.raw));
    KAVRO_TRY_VOID(st->bind_i64(16, created_at));
    KAVRO_TRY_VOID(st->run());
    if (conn.changes() == 1) {
      ++counts.first;
    } else {
      ++counts.second;
    }
  }
  return counts;
}

// The range includes its start and excludes its end: from 100 to 200 returns a row at 100 but not
// one at 200. Adjacent ranges therefore neither overlap nor leave a gap.
DbResult<std::vector<StoredLedgerEntry>> ledger_range(Connection& conn, const Uuid& account,
                                                      std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  return conn.query_map(
      "SELECT l.id, l.account_id, l.external_id, l.stream, l.kind, l.asset, l.amount, l.time, l.instrument_id, "
      "i.symbol, l.related_execution_external_id, l.related_position_external_id, l.description, l.source "
      "FROM ledger l LEFT JOIN instruments i ON i.id = l.instrument_id "
      "WHERE l.account_id = ?1 AND l.time >= ?2 AND l.time < ?3 ORDER BY l.time, l.id",
      ledger_from_row, account.to_string(), from.value_or(kMinTime), to.value_or(kMaxTime));
}

// Runs one query per account and merges the rows in memory. An account listed twice contributes
// its rows twice.
DbResult<std::vector<StoredLedgerEntry>> ledger_range_multi(Connection& conn, std::span<const Uuid> accounts,
                                                            std::optional<std::int64_t> from,
                                                            std::optional<std::int64_t> to) {
  std::vector<StoredLedgerEntry> out;
  for (const Uuid& a : accounts) {
    KAVRO_TRY(std::vector<StoredLedgerEntry> rows, ledger_range(conn, a, from, to));
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  if (out.size() > 1) {
    // Each account's rows arrive sorted, but their concatenation is not. Time and then row id
    // repeat the order of the single query, so the result does not depend on the order of the
    // accounts.
    std::stable_sort(out.begin(), out.end(), [](const StoredLedgerEntry& a, const StoredLedgerEntry& b) {
      if (a.time != b.time) return a.time < b.time;
      return a.id < b.id;
    });
  }
  return out;
}

// ---- level events ---------------------------------------------------------------

DbResult<IngestCounts> level_events_insert(Connection& conn, const Uuid& account, InstrumentResolver& resolver,
                                           std::span<const LevelEvent> events) {
  IngestCounts counts{0, 0};
  if (events.empty()) return counts;
  const std::string account_text = account.to_string();
  // There is no key lookup here: the table's own constraints decide what counts as a repeat, and
  // an ignored event goes to the second count.
  for (const LevelEvent& ev : events) {
    KAVRO_TRY(std::int64_t instrument_id, resolver.resolve(conn, ev.instrument));
    KAVRO_TRY(auto st, conn.prepare_cached(
                           "INSERT OR IGNORE INTO level_events (account_id, instrument_id, time, kind, price, "
                           "order_external_id, position_external_id, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    KAVRO_TRY_VOID(st->bind_text(1, account_text));
    KAVRO_TRY_VOID(st->bind_i64(2, instrument_id));
    KAVRO_TRY_VOID(st->bind_i64(3, ev.time));
    KAVRO_TRY_VOID(bind_code(*st, 4, ev.kind));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 5, ev.price));
    KAVRO_TRY_VOID(bind_opt_text(*st, 6, ev.order_external_id));
    KAVRO_TRY_VOID(bind_opt_text(*st, 7, ev.position_external_id));
    KAVRO_TRY_VOID(bind_code(*st, 8, ev.source));
    KAVRO_TRY_VOID(st->run());
    if (conn.changes() == 1) {
      ++counts.first;
    } else {
      ++counts.second;
    }
  }
  return counts;
}

// Events with the same time come in no promised order, since the query sorts by time alone.
DbResult<std::vector<LevelEvent>> level_events_for_instrument(Connection& conn, const Uuid& account,
                                                              std::int64_t instrument_id) {
  auto map = [](const Statement& r) -> DbResult<LevelEvent> {
    LevelEvent ev;
    KAVRO_TRY(int c, r.index_of("time"));
    KAVRO_TRY(ev.time, r.col_i64(c));
    KAVRO_TRY(ev.kind, row_code<core::LevelKind>(r, "kind"));
    KAVRO_TRY(ev.price, row_opt_decimal(r, "price"));
    KAVRO_TRY(c, r.index_of("order_external_id"));
    KAVRO_TRY(ev.order_external_id, r.col_opt_text(c));
    KAVRO_TRY(c, r.index_of("position_external_id"));
    KAVRO_TRY(ev.position_external_id, r.col_opt_text(c));
    KAVRO_TRY(ev.source, row_code<core::LevelSource>(r, "source"));
    KAVRO_TRY(c, r.index_of("symbol"));
    KAVRO_TRY(ev.instrument.symbol, r.col_text(c));
    KAVRO_TRY(ev.instrument.market, row_market(r, "market"));
    return ev;
  };
  return conn.query_map(
      "SELECT le.time, le.kind, le.price, le.order_external_id, le.position_external_id, le.source, i.symbol, "
      "i.market FROM level_events le JOIN instruments i ON i.id = le.instrument_id "
      "WHERE le.account_id = ?1 AND le.instrument_id = ?2 ORDER BY le.time",
      map, account.to_string(), instrument_id);
}

// ---- open positions ---------------------------------------------------------------

namespace {

// Inserts the positions as rows of (account, stream): shown in open_positions,
// or, with a batch id, as that batch's own copy in import_batch_positions.
DbResult<void> insert_position_rows(Connection& conn, const std::string& account_text, InstrumentResolver& resolver,
                                    std::string_view stream, std::span<const OpenPosition> positions,
                                    std::optional<std::int64_t> batch_id) {
  // One statement text serves both tables, which share these 18 columns; the batch table has
  // batch_id in front. The quantity, for example, is ?6 for open_positions and ?7 for a batch. A
  // new column must go into the list, both sets of placeholders and the bindings below.
  const std::string sql = std::string("INSERT INTO ") +
                          (batch_id ? "import_batch_positions (batch_id, " : "open_positions (") +
                          "account_id, stream, instrument_id, position_external_id, direction, qty, entry_price, "
                          "mark_price, unrealized_pnl, pnl_asset, leverage, margin, liquidation_price, sl, tp, "
                          "opened_at, updated_at, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                          "?13, ?14, ?15, ?16, ?17, ?18" +
                          (batch_id ? ", ?19)" : ")");
  // With a batch id every field moves one place on.
  const int at = batch_id ? 1 : 0;
  for (const OpenPosition& p : positions) {
    KAVRO_TRY(std::int64_t instrument_id, resolver.resolve(conn, p.instrument));
    KAVRO_TRY(Statement st, conn.prepare(sql));
    if (batch_id) KAVRO_TRY_VOID(st.bind_i64(1, *batch_id));
    KAVRO_TRY_VOID(st.bind_text(at + 1, account_text));
    KAVRO_TRY_VOID(st.bind_text(at + 2, stream));
    KAVRO_TRY_VOID(st.bind_i64(at + 3, instrument_id));
    KAVRO_TRY_VOID(bind_opt_text(st, at + 4, p.position_external_id));
    KAVRO_TRY_VOID(bind_code(st, at + 5, p.direction));
    KAVRO_TRY_VOID(bind_decimal(st, at + 6, p.qty));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 7, p.entry_price));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 8, p.mark_price));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 9, p.unrealized_pnl));
    KAVRO_TRY_VOID(bind_opt_text(st, at + 10, p.pnl_asset));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 11, p.leverage));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 12, p.margin));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 13, p.liquidation_price));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 14, p.sl));
    KAVRO_TRY_VOID(bind_opt_decimal(st, at + 15, p.tp));
    KAVRO_TRY_VOID(bind_opt_i64(st, at + 16, p.opened_at));
    KAVRO_TRY_VOID(st.bind_i64(at + 17, p.updated_at));
    KAVRO_TRY_VOID(bind_code(st, at + 18, p.source));
    KAVRO_TRY_VOID(st.run());
  }
  return {};
}

}  // namespace

// Treats the list as the complete state of one stream: the old rows go first, then the new ones
// are written. An empty list therefore means that nothing is open, and other streams of the
// account are untouched. The caller should hold a transaction around both steps, or a failed
// insert leaves the positions deleted or half replaced.
DbResult<void> open_positions_replace(Connection& conn, const Uuid& account, InstrumentResolver& resolver,
                                      std::string_view stream, std::span<const OpenPosition> positions) {
  const std::string account_text = account.to_string();
  {
    KAVRO_TRY(Statement del, conn.prepare("DELETE FROM open_positions WHERE account_id = ?1 AND stream = ?2"));
    KAVRO_TRY_VOID(del.bind_text(1, account_text));
    KAVRO_TRY_VOID(del.bind_text(2, stream));
    KAVRO_TRY_VOID(del.run());
  }
  return insert_position_rows(conn, account_text, resolver, stream, positions, std::nullopt);
}

// Keeps the positions a batch brought under its own id. Nothing is deleted first, so this adds to
// whatever the batch already has, and open_positions is not touched.
DbResult<void> import_batch_positions_insert(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                             InstrumentResolver& resolver, std::string_view stream,
                                             std::span<const OpenPosition> positions) {
  return insert_position_rows(conn, account.to_string(), resolver, stream, positions, batch_id);
}

// Groups the positions by account in the order given; within an account the order is not fixed.
// The result is one flat list, so each entry carries its account id.
DbResult<std::vector<StoredOpenPosition>> open_positions_list(Connection& conn, std::span<const Uuid> accounts) {
  std::vector<StoredOpenPosition> out;
  if (accounts.empty()) return out;
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "SELECT p.*, i.symbol AS isym, i.market AS imarket FROM open_positions p JOIN instruments i "
                         "ON i.id = p.instrument_id WHERE p.account_id = ?1"));
  for (const Uuid& account : accounts) {
    // Ends the run for the previous account, so that the next account can be bound to the same
    // statement.
    KAVRO_TRY_VOID(st->reset());
    KAVRO_TRY_VOID(st->bind_text(1, account.to_string()));
    for (;;) {
      KAVRO_TRY(bool row, st->step());
      if (!row) break;
      const Statement& r = *st;
      StoredOpenPosition s;
      s.account_id = account;
      OpenPosition& p = s.position;
      KAVRO_TRY(int c, r.index_of("instrument_id"));
      KAVRO_TRY(s.instrument_id, r.col_i64(c));
      KAVRO_TRY(c, r.index_of("isym"));
      KAVRO_TRY(p.instrument.symbol, r.col_text(c));
      KAVRO_TRY(p.instrument.market, row_market(r, "imarket"));
      KAVRO_TRY(c, r.index_of("position_external_id"));
      KAVRO_TRY(p.position_external_id, r.col_opt_text(c));
      KAVRO_TRY(p.direction, row_code<core::Direction>(r, "direction"));
      KAVRO_TRY(p.qty, row_decimal(r, "qty"));
      KAVRO_TRY(p.entry_price, row_opt_decimal(r, "entry_price"));
      KAVRO_TRY(p.mark_price, row_opt_decimal(r, "mark_price"));
      KAVRO_TRY(p.unrealized_pnl, row_opt_decimal(r, "unrealized_pnl"));
      KAVRO_TRY(c, r.index_of("pnl_asset"));
      KAVRO_TRY(p.pnl_asset, r.col_opt_text(c));
      KAVRO_TRY(p.leverage, row_opt_decimal(r, "leverage"));
      KAVRO_TRY(p.margin, row_opt_decimal(r, "margin"));
      KAVRO_TRY(p.liquidation_price, row_opt_decimal(r, "liquidation_price"));
      KAVRO_TRY(p.sl, row_opt_decimal(r, "sl"));
      KAVRO_TRY(p.tp, row_opt_decimal(r, "tp"));
      KAVRO_TRY(c, r.index_of("opened_at"));
      KAVRO_TRY(p.opened_at, r.col_opt_i64(c));
      KAVRO_TRY(c, r.index_of("updated_at"));
      KAVRO_TRY(p.updated_at, r.col_i64(c));
      KAVRO_TRY(p.source, row_source(r));
      out.push_back(std::move(s));
    }
  }
  return out;
}

// ---- snapshots ----------------------------------------------------------------

namespace {

// Reads by name because its queries select all columns of the table, whose order is not fixed
// here.
DbResult<EquitySnapshot> equity_from_row(const Statement& r) {
  EquitySnapshot s;
  KAVRO_TRY(int c, r.index_of("time"));
  KAVRO_TRY(s.time, r.col_i64(c));
  KAVRO_TRY(c, r.index_of("currency"));
  KAVRO_TRY(s.currency, r.col_text(c));
  KAVRO_TRY(s.balance, row_opt_decimal(r, "balance"));
  KAVRO_TRY(s.equity, row_opt_decimal(r, "equity"));
  KAVRO_TRY(s.margin_used, row_opt_decimal(r, "margin_used"));
  KAVRO_TRY(s.unrealized_pnl, row_opt_decimal(r, "unrealized_pnl"));
  KAVRO_TRY(s.source, row_source(r));
  KAVRO_TRY(s.quality, row_quality(r));
  return s;
}

// ?1 to ?9: account, time, currency, balance, equity, margin used,
// unrealised P&L, source, quality.
DbResult<void> bind_snapshot(Statement& st, const Uuid& account, const EquitySnapshot& s) {
  // Both snapshot writers use this numbering, so their column lists must stay in the same order.
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_i64(2, s.time));
  KAVRO_TRY_VOID(st.bind_text(3, s.currency));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 4, s.balance));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 5, s.equity));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 6, s.margin_used));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 7, s.unrealized_pnl));
  KAVRO_TRY_VOID(bind_code(st, 8, s.source));
  KAVRO_TRY_VOID(bind_code(st, 9, s.quality));
  return {};
}

}  // namespace

// Replacing removes the conflicting row and inserts a new one, so the snapshot need not keep its
// id. Where the id has to stay the same, equity_snapshot_upsert is the function to use.
DbResult<void> equity_snapshots_put(Connection& conn, const Uuid& account, const EquitySnapshot& s) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT OR REPLACE INTO equity_snapshots (account_id, time, currency, balance, equity, "
                              "margin_used, unrealized_pnl, source, quality) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  KAVRO_TRY_VOID(bind_snapshot(st, account, s));
  return st.run();
}

// Inserts a snapshot, or updates the one with the same account, time and source in place, so
// references to its id remain valid. RETURNING gives the id in both cases, which the last inserted
// row id would not.
DbResult<std::int64_t> equity_snapshot_upsert(Connection& conn, const Uuid& account, const EquitySnapshot& s) {
  KAVRO_TRY(Statement st,
            conn.prepare("INSERT INTO equity_snapshots (account_id, time, currency, balance, equity, margin_used, "
                         "unrealized_pnl, source, quality) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                         "ON CONFLICT (account_id, time, source) DO UPDATE SET currency = excluded.currency, "
                         "balance = excluded.balance, equity = excluded.equity, margin_used = excluded.margin_used, "
                         "unrealized_pnl = excluded.unrealized_pnl, quality = excluded.quality RETURNING id"));
  KAVRO_TRY_VOID(bind_snapshot(st, account, s));
  KAVRO_TRY(const bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  KAVRO_TRY(const std::int64_t id, st.col_i64(0));
  // Steps past the returned row to finish the statement. Outside a transaction SQLite commits only
  // when the statement ends, so an error at that point would be missed if the function stopped
  // after the first row.
  KAVRO_TRY(const bool more, st.step());
  (void)more;
  return id;
}

// Start included, end excluded, as in ledger_range. Snapshots of the same time from different
// sources come in no promised order.
DbResult<std::vector<EquitySnapshot>> equity_snapshots_range(Connection& conn, const Uuid& account,
                                                             std::optional<std::int64_t> from,
                                                             std::optional<std::int64_t> to) {
  return conn.query_map(
      "SELECT * FROM equity_snapshots WHERE account_id = ?1 AND time >= ?2 AND time < ?3 ORDER BY time", equity_from_row,
      account.to_string(), from.value_or(kMinTime), to.value_or(kMaxTime));
}

// An account without snapshots gives none. If several sources share the latest time, the query
// does not fix which of them is returned.
DbResult<std::optional<EquitySnapshot>> equity_snapshot_latest(Connection& conn, const Uuid& account) {
  return conn.query_optional("SELECT * FROM equity_snapshots WHERE account_id = ?1 ORDER BY time DESC LIMIT 1",
                             equity_from_row, account.to_string());
}

// A plain insert without a conflict rule: a line the table refuses ends the call with an error,
// and the lines before it are already written.
DbResult<void> balance_snapshots_insert(Connection& conn, const Uuid& account, std::span<const BalanceSnapshot> lines) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT INTO balance_snapshots (account_id, time, wallet, asset, total, available, locked, "
                         "source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  const std::string account_text = account.to_string();
  for (const BalanceSnapshot& b : lines) {
    KAVRO_TRY_VOID(st->reset());
    KAVRO_TRY_VOID(st->bind_text(1, account_text));
    KAVRO_TRY_VOID(st->bind_i64(2, b.time));
    KAVRO_TRY_VOID(st->bind_text(3, b.wallet));
    KAVRO_TRY_VOID(st->bind_text(4, b.asset));
    KAVRO_TRY_VOID(bind_decimal(*st, 5, b.total));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 6, b.available));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 7, b.locked));
    KAVRO_TRY_VOID(bind_code(*st, 8, b.source));
    KAVRO_TRY_VOID(st->run());
  }
  return {};
}

// Finds the latest time first and then returns the lines stored at exactly that time. An asset
// that was last recorded earlier is therefore absent, not carried forward.
DbResult<std::vector<BalanceSnapshot>> balance_snapshot_latest(Connection& conn, const Uuid& account) {
  const std::string account_text = account.to_string();
  std::optional<std::int64_t> latest;
  {
    KAVRO_TRY(Statement st, conn.prepare("SELECT max(time) FROM balance_snapshots WHERE account_id = ?1"));
    KAVRO_TRY_VOID(st.bind_text(1, account_text));
    KAVRO_TRY(bool row, st.step());
    if (!row) return std::unexpected(DbError::no_row());
    KAVRO_TRY(latest, st.col_opt_i64(0));
  }
  // The maximum over no rows is NULL, which means the account has no balances: an empty list, not
  // an error.
  if (!latest) return std::vector<BalanceSnapshot>{};
  auto map = [](const Statement& r) -> DbResult<BalanceSnapshot> {
    BalanceSnapshot b;
    KAVRO_TRY(int c, r.index_of("time"));
    KAVRO_TRY(b.time, r.col_i64(c));
    KAVRO_TRY(c, r.index_of("wallet"));
    KAVRO_TRY(b.wallet, r.col_text(c));
    KAVRO_TRY(c, r.index_of("asset"));
    KAVRO_TRY(b.asset, r.col_text(c));
    KAVRO_TRY(b.total, row_decimal(r, "total"));
    KAVRO_TRY(b.available, row_opt_decimal(r, "available"));
    KAVRO_TRY(b.locked, row_opt_decimal(r, "locked"));
    KAVRO_TRY(b.source, row_source(r));
    return b;
  };
  return conn.query_map(
      "SELECT * FROM balance_snapshots WHERE account_id = ?1 AND time = ?2 ORDER BY wallet, asset", map, account_text,
      *latest);
}

// Takes the duplicates of an earlier insert and counts those whose delivered values differ from
// the stored ones. The stored fill itself is not changed. The two lists run in parallel: at[k] is
// the fill's index in executions and rows[k] its row id, as executions_insert_known collects them.
// Each index must lie within executions, since it is used unchecked.
DbResult<std::uint64_t> executions_note_corrections(Connection& conn, const Uuid& account,
                                                    InstrumentResolver& resolver,
                                                    std::span<const Execution> executions,
                                                    std::span<const std::size_t> at,
                                                    std::span<const std::int64_t> rows, std::int64_t batch_id) {
  std::uint64_t differing = 0;
  if (at.empty()) return differing;
  const std::string account_text = account.to_string();
  KAVRO_TRY(auto differs, conn.prepare_cached(kExecutionDiffers));
  for (std::size_t k = 0; k < at.size() && k < rows.size(); ++k) {
    const Execution& e = executions[at[k]];
    KAVRO_TRY(std::int64_t instrument_id, resolver.resolve(conn, e.instrument));
    // The creation time is a dummy and the payload is left out, because the comparison uses
    // neither. Binding numbers the query does not mention is allowed, as its highest parameter is
    // ?28.
    KAVRO_TRY_VOID(bind_execution(*differs, account_text, instrument_id, e, batch_id, 0, false));
    KAVRO_TRY_VOID(differs->bind_i64(28, rows[k]));
    KAVRO_TRY(const std::optional<std::int64_t> owner_row, first_row_i64(*differs));
    // No row means that the values agree or the fill is gone; neither is a correction. For a fill
    // stored by batch 3 and delivered differently by batch 7, the answer is 3: it is counted, and
    // batch 7's values are kept.
    if (!owner_row || *owner_row < 0) continue;
    const std::int64_t owner = *owner_row;
    ++differing;
    // A sync's fill, or one this file delivered twice, is only counted;
    // another batch's keeps this batch's values for that batch's undo.
    if (owner == 0 || owner == batch_id) continue;
    KAVRO_TRY(auto put, conn.prepare_cached(kFillValuesPut));
    // Now the payload is compressed as well, since kFillValuesPut stores it; doing so earlier
    // would waste the work on fills that agree.
    KAVRO_TRY_VOID(bind_execution(*put, account_text, instrument_id, e, batch_id, 0, true));
    KAVRO_TRY_VOID(put->bind_i64(28, rows[k]));
    auto ran = put->run();
    // Reset before the errors are examined, as in the fill insert, so that a failed write does not
    // leave the cached statement unfinished.
    auto put_reset = put->reset();
    if (!ran) return std::unexpected(std::move(ran).error());
    if (!put_reset) return std::unexpected(std::move(put_reset).error());
  }
  return differing;
}

}  // namespace kavro::db
