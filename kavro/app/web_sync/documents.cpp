/*
 * Turns in-memory records into the JSON documents of the web copy and collects them as labelled,
 * hashed parts in a PartList. The small record writers append one JSON object each to a shared
 * string, and the row and document writers nest them. Single documents then go through
 * push_single, while journal, day and trade rows are partitioned first and go through push_parts;
 * both end in push_web_part, which hashes the text and decides whether a payload is kept. Field
 * order and number formatting are part of the hashed bytes, so reordering two write calls changes
 * the digest of documents whose data did not change.
 */
#include "kavro/app/web_sync/documents.hpp"

#include "kavro/app/helpers.hpp"

#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {

using namespace core::json;

namespace {

// Uses the explicit length rather than a terminator, so a zero byte inside the text does not end
// it early. The pointer is taken from s, so the text must outlive the use of the result.
e2e::Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Writes a key and a JSON array, calling write once per element. The callback gets the raw string
// and must append exactly one complete JSON value; brackets and commas are handled here. No items
// gives [], and two items A and B give [A,B].
template <class T, class F>
void write_list(ObjectWriter& w, FieldKey key, const std::vector<T>& items, F&& write) {
  // The key has to go out before the bracket, because the array is pushed straight into the string
  // and the writer does not see it as a value.
  w.key(key);
  std::string& out = w.out();
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes in front of each element but the first, so there is no trailing comma to
    // remove.
    if (i != 0) out.push_back(',');
    write(out, items[i]);
  }
  out.push_back(']');
}

// Describes the file by name, type and size; the content itself is not in the JSON.
void write_attachment(std::string& out, const db::JournalAttachment& a) {
  ObjectWriter w(out);
  write_i64_field(w, "id", a.id);
  write_string_field(w, "fileName", a.file_name);
  write_string_field(w, "mime", a.mime);
  write_i64_field(w, "size", a.size);
  write_i64_field(w, "createdAt", a.created_at);
  w.close();
}

void write_image_ref(std::string& out, const ImageRef& r) {
  ObjectWriter w(out);
  write_i64_field(w, "attachmentId", r.attachment_id);
  write_string_field(w, "sha256", r.sha256);
  w.close();
}

// Same array layout as write_list, written out separately because that template accepts only a
// vector and the images arrive as a span.
void write_images(ObjectWriter& w, std::span<const ImageRef> images) {
  w.key("images");
  std::string& out = w.out();
  out.push_back('[');
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_image_ref(out, images[i]);
  }
  out.push_back(']');
}

// The fee and its asset are independent optionals: either can be null without the other, and no
// check here ties them together.
void write_leg(std::string& out, const db::TradeLeg& l) {
  ObjectWriter w(out);
  write_i64_field(w, "executionId", l.execution_id);
  write_code_field(w, "role", l.role);
  write_decimal_field(w, "qty", l.qty);
  write_decimal_field(w, "price", l.price);
  write_i64_field(w, "time", l.time);
  write_opt_decimal_field(w, "fee", l.fee);
  write_opt_string_field(w, "feeAsset", l.fee_asset);
  w.close();
}

void write_realization(std::string& out, const db::TradeRealization& r) {
  ObjectWriter w(out);
  write_i64_field(w, "executionId", r.execution_id);
  write_i64_field(w, "time", r.time);
  write_decimal_field(w, "qty", r.qty);
  write_opt_decimal_field(w, "gross", r.gross);
  write_opt_decimal_field(w, "net", r.net);
  w.close();
}

void write_account(std::string& out, const sync_model::WebAccount& a) {
  ObjectWriter w(out);
  write_uuid_field(w, "id", a.id);
  write_string_field(w, "name", a.name);
  write_code_field(w, "provider", a.provider);
  write_code_field(w, "connection", a.connection);
  write_code_field(w, "kind", a.kind);
  write_string_field(w, "baseCurrency", a.base_currency);
  write_code_list_field(w, "markets", std::span<const core::MarketType>(a.markets));
  write_opt_code_field(w, "positionMode", a.position_mode);
  write_string_list_field(w, "tags", a.tags);
  write_opt_string_field(w, "color", a.color);
  write_opt_decimal_field(w, "nominalCapital", a.nominal_capital);
  write_bool_field(w, "archived", a.archived);
  write_i64_field(w, "createdAt", a.created_at);
  // The account's own rule exactly as stored, or null when it has none.
  write_opt_json_field(w, "breakeven", a.breakeven);
  w.close();
}

// The group refers to its accounts by id only. The ids are not checked against the accounts list
// of the same document.
void write_group(std::string& out, const WebAccountGroup& g) {
  ObjectWriter w(out);
  write_i64_field(w, "id", g.id);
  write_string_field(w, "name", g.name);
  w.key("accountIds");
  write_uuid_array(w.out(), g.account_ids);
  write_opt_string_field(w, "color", g.color);
  w.close();
}

void write_instrument(std::string& out, const db::StoredInstrument& i) {
  ObjectWriter w(out);
  write_i64_field(w, "id", i.id);
  write_code_field(w, "provider", i.provider);
  write_string_field(w, "symbol", i.symbol);
  write_code_field(w, "market", i.market);
  write_code_field(w, "assetClass", i.asset_class);
  write_opt_string_field(w, "base", i.base);
  write_opt_string_field(w, "quote", i.quote);
  write_opt_string_field(w, "settle", i.settle);
  write_decimal_field(w, "contractSize", i.contract_size);
  write_bool_field(w, "inverse", i.inverse);
  write_opt_decimal_field(w, "tickSize", i.tick_size);
  write_opt_u32_field(w, "priceDecimals", i.price_decimals);
  write_opt_decimal_field(w, "qtyStep", i.qty_step);
  write_opt_i64_field(w, "expiry", i.expiry);
  write_string_field(w, "display", i.display);
  write_opt_string_field(w, "description", i.description);
  w.close();
}

// The date goes out as the stored string, unlike the times of the other records, which are written
// as integers.
void write_fx_rate(std::string& out, const db::FxRate& r) {
  ObjectWriter w(out);
  write_string_field(w, "date", r.date);
  write_string_field(w, "base", r.base);
  write_string_field(w, "quote", r.quote);
  write_decimal_field(w, "rate", r.rate);
  write_string_field(w, "source", r.source);
  w.close();
}

// The object holds no account id; the enclosing balances document supplies it once. The four
// amounts are optional, so a snapshot with a balance but no equity writes null for the latter.
void write_equity(std::string& out, const db::EquitySnapshot& s) {
  ObjectWriter w(out);
  write_i64_field(w, "time", s.time);
  write_string_field(w, "currency", s.currency);
  write_opt_decimal_field(w, "balance", s.balance);
  write_opt_decimal_field(w, "equity", s.equity);
  write_opt_decimal_field(w, "marginUsed", s.margin_used);
  write_opt_decimal_field(w, "unrealizedPnl", s.unrealized_pnl);
  write_code_field(w, "source", s.source);
  write_code_field(w, "quality", s.quality);
  w.close();
}

// Identifies the instrument by symbol and market only. The numeric instrument id and the account
// id are added one level up by write_position_entry.
void write_open_position(std::string& out, const db::OpenPosition& p) {
  ObjectWriter w(out);
  w.key("instrument");
  {
    // The nested writer appends to the same string as the outer one, so it must be closed before w
    // writes its next field. Otherwise that field would land inside the instrument object.
    ObjectWriter i(w.out());
    write_string_field(i, "symbol", p.instrument.symbol);
    write_code_field(i, "market", p.instrument.market);
    i.close();
  }
  write_opt_string_field(w, "positionExternalId", p.position_external_id);
  write_code_field(w, "direction", p.direction);
  write_decimal_field(w, "qty", p.qty);
  write_opt_decimal_field(w, "entryPrice", p.entry_price);
  write_opt_decimal_field(w, "markPrice", p.mark_price);
  write_opt_decimal_field(w, "unrealizedPnl", p.unrealized_pnl);
  write_opt_string_field(w, "pnlAsset", p.pnl_asset);
  write_opt_decimal_field(w, "leverage", p.leverage);
  write_opt_decimal_field(w, "margin", p.margin);
  write_opt_decimal_field(w, "liquidationPrice", p.liquidation_price);
  write_opt_decimal_field(w, "sl", p.sl);
  write_opt_decimal_field(w, "tp", p.tp);
  write_opt_i64_field(w, "openedAt", p.opened_at);
  write_i64_field(w, "updatedAt", p.updated_at);
  write_code_field(w, "source", p.source);
  w.close();
}

}  // namespace

// Defined between the two unnamed namespaces because the header declares it:
// write_web_position_entry calls it from the enclosing namespace, and write_balances_json uses it
// as a list callback.
void write_position_entry(std::string& out, const db::StoredOpenPosition& p) {
  ObjectWriter w(out);
  write_uuid_field(w, "accountId", p.account_id);
  write_i64_field(w, "instrumentId", p.instrument_id);
  w.key("position");
  write_open_position(w.out(), p.position);
  w.close();
}

namespace {

// Flattens the nested warning into the same object as its account and instrument. A warning not
// tied to one execution writes null for executionId.
void write_warning(std::string& out, const WebWarning& x) {
  ObjectWriter w(out);
  write_uuid_field(w, "accountId", x.account_id);
  write_i64_field(w, "instrumentId", x.instrument_id);
  write_string_field(w, "code", x.warning.code);
  write_string_field(w, "message", x.warning.message);
  write_opt_i64_field(w, "executionId", x.warning.execution_id);
  w.close();
}

// Adds a document that is not split. On a bad label the error is returned before anything is added
// to the list. No ready gzip is passed on, so push_web_part compresses the text itself if it needs
// a payload.
std::expected<void, AppError> push_single(PartList& list, std::string label, std::string json, std::uint32_t rows) {
  // The kind has to be read from the label before the label is moved into the call below.
  const sync_model::BlobKind kind = sync_model::label_kind(label);
  // Zero is treated as "no such kind", the same value WebPart::kind starts with, so a part added
  // here has a nonzero kind.
  if (kind == 0) return std::unexpected(AppError::internal(kInvalidWebLabel));
  push_web_part(list, std::move(label), kind, rows, std::move(json), std::nullopt);
  return {};
}

// Adds the parts cut by a partition function, in their given order, asking label_of for the label
// of each part number. A failed partition adds nothing. A label that is rejected midway returns at
// once, and the parts added before it stay in the list, so on an error the caller cannot treat the
// list as unchanged.
template <class Label>
std::expected<void, AppError> push_parts(PartList& list,
                                         sync_model::CodecResult<std::vector<sync_model::DocumentPart>> parts,
                                         Label&& label_of) {
  // The prefix is a string_view, so it is made into a string first to be joined with the error
  // text.
  if (!parts) return std::unexpected(AppError::internal(std::string(kWebSerializeFailed) + parts.error().display()));
  for (auto& p : *parts) {
    std::string label = label_of(p.part);
    const sync_model::BlobKind kind = sync_model::label_kind(label);
    if (kind == 0) return std::unexpected(AppError::internal(kInvalidWebLabel));
    // The range is half open, so the difference is the number of rows: first 40 and end 100 give
    // 60. The part's gzip goes along with its text, so the text need not be compressed a second
    // time.
    push_web_part(list, std::move(label), kind, static_cast<std::uint32_t>(p.end - p.first), std::move(p.text),
                  std::move(p.gzip));
  }
  return {};
}

}  // namespace

// Hashes the JSON, compares the digest with the one known for the label, and appends a part in
// either case. An unchanged part is therefore still listed with its digest and row count, only
// without payload. The known digests are read but not updated here, and a label pushed twice
// yields two parts.
void push_web_part(PartList& list, std::string label, sync_model::BlobKind kind, std::uint32_t rows, std::string json,
                   std::optional<std::vector<std::uint8_t>> gzip) {
  WebPart part;
  // Hashing the text rather than the gzip bytes keeps the comparison independent of how the data
  // was compressed.
  part.sha256 = sync_model::blob_sha256_hex(as_bytes(json));
  // The lookup must come before the label is moved into the part below.
  const auto known = list.known_digests.find(label);
  // A label with no known digest counts as changed, so with an empty map every part gets a
  // payload.
  if (known == list.known_digests.end() || known->second != part.sha256) {
    // A supplied gzip is used as it is, without checking that it unpacks to json, so the caller
    // must pass matching data. When the digest is already known, neither the supplied bytes nor a
    // new compression is used.
    part.payload = gzip ? std::move(*gzip) : sync_model::gzip_compress(as_bytes(json));
  }
  part.label = std::move(label);
  part.rows = rows;
  part.kind = kind;
  list.parts.push_back(std::move(part));
}

// Copies the stored trade field by field and computes nothing. Gross and net P&L can be null,
// while commission, funding, swap and other fees are always numbers, so a reader must not take a
// null result for zero.
void write_trade(std::string& out, const db::Trade& t) {
  ObjectWriter w(out);
  write_i64_field(w, "id", t.id);
  write_string_field(w, "key", t.key);
  write_uuid_field(w, "accountId", t.account_id);
  write_i64_field(w, "instrumentId", t.instrument_id);
  write_string_field(w, "symbol", t.symbol);
  write_code_field(w, "market", t.market);
  write_code_field(w, "assetClass", t.asset_class);
  write_code_field(w, "direction", t.direction);
  write_code_field(w, "status", t.status);
  write_i64_field(w, "openTime", t.open_time);
  write_opt_i64_field(w, "closeTime", t.close_time);
  write_decimal_field(w, "entryQty", t.entry_qty);
  write_decimal_field(w, "exitQty", t.exit_qty);
  write_decimal_field(w, "maxQty", t.max_qty);
  write_decimal_field(w, "avgEntry", t.avg_entry);
  write_opt_decimal_field(w, "avgExit", t.avg_exit);
  write_decimal_field(w, "contractSize", t.contract_size);
  write_opt_decimal_field(w, "grossPnl", t.gross_pnl);
  write_decimal_field(w, "commission", t.commission);
  write_decimal_field(w, "funding", t.funding);
  write_decimal_field(w, "swap", t.swap);
  write_decimal_field(w, "otherFees", t.other_fees);
  write_opt_decimal_field(w, "netPnl", t.net_pnl);
  write_string_field(w, "pnlCurrency", t.pnl_currency);
  write_opt_decimal_field(w, "reportedPnl", t.reported_pnl);
  write_opt_decimal_field(w, "returnPct", t.return_pct);
  write_opt_decimal_field(w, "initialSl", t.initial_sl);
  write_opt_decimal_field(w, "initialTp", t.initial_tp);
  write_opt_code_field(w, "levelSource", t.level_source);
  write_opt_decimal_field(w, "riskAmount", t.risk_amount);
  write_opt_decimal_field(w, "rMultiple", t.r_multiple);
  write_opt_decimal_field(w, "mae", t.mae);
  write_opt_decimal_field(w, "mfe", t.mfe);
  write_opt_decimal_field(w, "leverage", t.leverage);
  write_opt_code_field(w, "outcome", t.outcome);
  write_bool_field(w, "beStop", t.be_stop);
  write_code_field(w, "method", t.method);
  write_code_field(w, "quality", t.quality);
  write_string_list_field(w, "qualityNotes", t.quality_notes);
  write_u32_field(w, "fillCount", t.fill_count);
  write_opt_string_field(w, "positionExternalId", t.position_external_id);
  write_string_field(w, "accountName", t.account_name);
  write_code_field(w, "provider", t.provider);
  write_code_field(w, "accountKind", t.account_kind);
  // The automatic values and the manual flags are sent beside outcome and beStop as stored;
  // nothing here derives one from another or checks that they agree.
  write_opt_code_field(w, "outcomeAuto", t.outcome_auto);
  write_bool_field(w, "outcomeManual", t.outcome_manual);
  write_bool_field(w, "beStopAuto", t.be_stop_auto);
  write_bool_field(w, "beStopManual", t.be_stop_manual);
  write_opt_string_field(w, "strategy", t.strategy);
  write_opt_string_field(w, "setup", t.setup);
  write_opt_u8_field(w, "rating", t.rating);
  write_string_list_field(w, "mistakes", t.mistakes);
  write_string_list_field(w, "tags", t.tags);
  write_bool_field(w, "hasJournal", t.has_journal);
  w.close();
}

void write_execution(std::string& out, const db::StoredExecution& e) {
  ObjectWriter w(out);
  write_i64_field(w, "id", e.id);
  write_uuid_field(w, "accountId", e.account_id);
  write_i64_field(w, "instrumentId", e.instrument_id);
  write_string_field(w, "externalId", e.external_id);
  write_string_field(w, "stream", e.stream);
  write_string_field(w, "symbol", e.symbol);
  write_code_field(w, "market", e.market);
  write_opt_string_field(w, "orderExternalId", e.order_external_id);
  write_opt_string_field(w, "positionExternalId", e.position_external_id);
  write_code_field(w, "side", e.side);
  write_code_field(w, "positionSide", e.position_side);
  write_opt_code_field(w, "entry", e.entry);
  write_decimal_field(w, "qty", e.qty);
  write_decimal_field(w, "price", e.price);
  write_opt_decimal_field(w, "quoteQty", e.quote_qty);
  write_opt_decimal_field(w, "fee", e.fee);
  write_opt_string_field(w, "feeAsset", e.fee_asset);
  // An optional flag has three states in the JSON: true, false, and null when nothing was
  // recorded. The same holds for closedByStop below.
  write_opt_bool_field(w, "isMaker", e.is_maker);
  write_opt_decimal_field(w, "realizedPnl", e.realized_pnl);
  write_opt_string_field(w, "pnlAsset", e.pnl_asset);
  write_opt_decimal_field(w, "swap", e.swap);
  write_opt_decimal_field(w, "sl", e.sl);
  write_opt_decimal_field(w, "tp", e.tp);
  write_opt_bool_field(w, "closedByStop", e.closed_by_stop);
  write_i64_field(w, "time", e.time);
  write_code_field(w, "source", e.source);
  write_code_field(w, "quality", e.quality);
  w.close();
}

// Serves two places: the costs of a trade row and the flows of the balances document. Instrument
// and symbol are optional, since an entry need not belong to an instrument.
void write_ledger_entry(std::string& out, const db::StoredLedgerEntry& e) {
  ObjectWriter w(out);
  write_i64_field(w, "id", e.id);
  write_uuid_field(w, "accountId", e.account_id);
  write_string_field(w, "externalId", e.external_id);
  write_string_field(w, "stream", e.stream);
  write_code_field(w, "kind", e.kind);
  write_string_field(w, "asset", e.asset);
  write_decimal_field(w, "amount", e.amount);
  write_i64_field(w, "time", e.time);
  write_opt_i64_field(w, "instrumentId", e.instrument_id);
  write_opt_string_field(w, "symbol", e.symbol);
  write_opt_string_field(w, "relatedExecutionExternalId", e.related_execution_external_id);
  write_opt_string_field(w, "relatedPositionExternalId", e.related_position_external_id);
  write_opt_string_field(w, "description", e.description);
  write_code_field(w, "source", e.source);
  w.close();
}

// Bundles a trade with its legs, realizations, executions and costs in one object, so a row can be
// read without looking up other documents. The row only refers to data held elsewhere: the trade
// pointer, which starts as null, and the pointers in both lists must be set, and the spans must
// stay valid during the call.
void write_trade_row(std::string& out, const TradeRow& row) {
  ObjectWriter w(out);
  w.key("trade");
  write_trade(w.out(), *row.trade);
  w.key("legs");
  // The four arrays are built by hand because write_list takes a vector and hands on its elements
  // as they are, while here two sources are spans and two hold pointers. Each array follows its
  // own key call.
  out.push_back('[');
  for (std::size_t i = 0; i < row.legs.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_leg(out, row.legs[i]);
  }
  out.append("]");
  w.key("realizations");
  out.push_back('[');
  for (std::size_t i = 0; i < row.realizations.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_realization(out, row.realizations[i]);
  }
  out.push_back(']');
  w.key("executions");
  out.push_back('[');
  for (std::size_t i = 0; i < row.executions.size(); ++i) {
    if (i != 0) out.push_back(',');
    // The list holds pointers, so the element is dereferenced before it is written; costs below
    // works the same way.
    write_execution(out, *row.executions[i]);
  }
  out.push_back(']');
  w.key("costs");
  out.push_back('[');
  for (std::size_t i = 0; i < row.costs.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_ledger_entry(out, *row.costs[i]);
  }
  out.push_back(']');
  w.close();
}

// Keeps the stored entry in its own object and puts the orphan flag and the image references
// beside it. The caller decides both; they are not derived from the entry or its attachments.
void write_journal_row(std::string& out, const db::JournalEntry& e, bool orphan, std::span<const ImageRef> images) {
  ObjectWriter w(out);
  w.key("entry");
  {
    // Scoped so that x is finished before w continues with orphan and images.
    ObjectWriter x(w.out());
    write_string_field(x, "tradeKey", e.trade_key);
    write_opt_string_field(x, "notes", e.notes);
    write_opt_string_field(x, "strategy", e.strategy);
    write_opt_string_field(x, "setup", e.setup);
    write_opt_u8_field(x, "rating", e.rating);
    write_opt_string_field(x, "entryReason", e.entry_reason);
    write_opt_string_field(x, "exitReason", e.exit_reason);
    write_string_list_field(x, "mistakes", e.mistakes);
    write_opt_string_field(x, "lessons", e.lessons);
    write_string_list_field(x, "tags", e.tags);
    write_string_list_field(x, "emotions", e.emotions);
    write_opt_decimal_field(x, "manualSl", e.manual_sl);
    write_opt_decimal_field(x, "manualTp", e.manual_tp);
    write_list(x, "attachments", e.attachments, write_attachment);
    write_i64_field(x, "createdAt", e.created_at);
    write_i64_field(x, "updatedAt", e.updated_at);
    x.close();
  }
  write_bool_field(w, "orphan", orphan);
  write_images(w, images);
  w.close();
}

// Same shape as a journal row, with the note under its own key and the images beside it, but with
// no orphan flag.
void write_day_row(std::string& out, const db::DayNote& n, std::span<const ImageRef> images) {
  ObjectWriter w(out);
  w.key("note");
  {
    ObjectWriter x(w.out());
    write_string_field(x, "day", n.day);
    write_opt_string_field(x, "plan", n.plan);
    write_opt_string_field(x, "review", n.review);
    write_opt_string_field(x, "lessons", n.lessons);
    write_opt_u8_field(x, "mood", n.mood);
    // Null means no answer was stored, which is different from false.
    write_opt_bool_field(x, "rulesFollowed", n.rules_followed);
    write_string_list_field(x, "tags", n.tags);
    write_list(x, "attachments", n.attachments, write_attachment);
    write_i64_field(x, "createdAt", n.created_at);
    write_i64_field(x, "updatedAt", n.updated_at);
    x.close();
  }
  write_images(w, images);
  w.close();
}

// Picks the settings that go into the web copy. The values are matched to the members of
// SettingsDocument by position, so the order here must follow the struct: swapping the
// neighbouring stablecoin_parity and demo_mode, or the first two strings, would still compile and
// send wrong values. A new setting needs a member, a value here and a line in write_settings_json.
SettingsDocument web_settings_view(const core::AppSettings& s) {
  return {s.reference_currency, s.timezone,     s.day_basis, s.breakeven, s.stablecoin_parity, s.demo_mode,
          s.risk_free_rate,     s.language,     s.annualization_days};
}

// Writes the accounts, their groups and the strategy names as three separate lists, each [] when
// empty.
void write_accounts_json(std::string& out, const AccountsDocument& doc) {
  ObjectWriter w(out);
  // The schema number is a literal in each document writer, so one document's format can be
  // numbered without touching the others.
  write_u32_field(w, "schema", 1);
  write_list(w, "accounts", doc.accounts, write_account);
  write_list(w, "groups", doc.groups, write_group);
  write_string_list_field(w, "strategies", doc.strategies);
  w.close();
}

void write_settings_json(std::string& out, const SettingsDocument& doc) {
  ObjectWriter w(out);
  write_u32_field(w, "schema", 1);
  write_string_field(w, "referenceCurrency", doc.reference_currency);
  write_string_field(w, "timezone", doc.timezone);
  write_code_field(w, "dayBasis", doc.day_basis);
  // The rule is written in full whatever its mode, and is never null. An account's own breakeven
  // differs: write_account passes on stored JSON or null.
  w.key("breakeven");
  {
    ObjectWriter b(w.out());
    write_code_field(b, "mode", doc.breakeven.mode);
    write_decimal_field(b, "amount", doc.breakeven.amount);
    write_decimal_field(b, "r", doc.breakeven.r);
    b.close();
  }
  write_bool_field(w, "stablecoinParity", doc.stablecoin_parity);
  write_bool_field(w, "demoMode", doc.demo_mode);
  write_decimal_field(w, "riskFreeRate", doc.risk_free_rate);
  write_string_field(w, "language", doc.language);
  write_u32_field(w, "annualizationDays", doc.annualization_days);
  w.close();
}

void write_instruments_json(std::string& out, const InstrumentsDocument& doc) {
  ObjectWriter w(out);
  write_u32_field(w, "schema", 1);
  write_list(w, "instruments", doc.instruments, write_instrument);
  w.close();
}

// The year is written as a plain number and is not compared with the dates of the rates or with
// the label the document is stored under.
void write_fx_json(std::string& out, const FxYearDocument& doc) {
  ObjectWriter w(out);
  write_u32_field(w, "schema", 1);
  write_i64_field(w, "year", doc.year);
  write_list(w, "rates", doc.rates, write_fx_rate);
  w.close();
}

// The account id at the top covers the equity snapshots, which carry none. Positions, flows and
// warnings repeat their own id, and nothing here checks that it matches.
void write_balances_json(std::string& out, const BalancesDocument& doc) {
  ObjectWriter w(out);
  write_u32_field(w, "schema", 1);
  write_uuid_field(w, "accountId", doc.account_id);
  write_list(w, "equity", doc.equity, write_equity);
  write_list(w, "positions", doc.positions, write_position_entry);
  write_list(w, "flows", doc.flows, write_ledger_entry);
  write_list(w, "warnings", doc.warnings, write_warning);
  w.close();
}

// Takes the sign off before padding, so the zeros fall between sign and digits: 2024 gives
// meta/fx/2024, 987 gives meta/fx/0987 and -5 gives meta/fx/-0005.
std::string fx_label(std::int64_t year) {
  std::string digits = std::to_string(year < 0 ? -year : year);
  // The test also protects the subtraction, which is unsigned: five digits, as in 12024, would
  // make it wrap to a huge count. Longer years are left as they are.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "meta/fx/" + std::string(year < 0 ? "-" : "") + digits;
}

// Builds the whole text in memory and hands it to push_single. The row count comes from the caller
// and is recorded without being compared with the lists in doc, as in the other single documents
// that take one.
std::expected<void, AppError> write_accounts_document(PartList& list, std::string label, const AccountsDocument& doc,
                                                      std::uint32_t rows) {
  std::string out;
  // Only a starting capacity; the string grows as needed, so the number does not limit the
  // document.
  out.reserve(128);
  write_accounts_json(out, doc);
  return push_single(list, std::move(label), std::move(out), rows);
}

std::expected<void, AppError> write_settings_document(PartList& list, std::string label,
                                                      const SettingsDocument& doc) {
  std::string out;
  out.reserve(128);
  write_settings_json(out, doc);
  // Settings are one record, so the row count is fixed instead of being a parameter.
  return push_single(list, std::move(label), std::move(out), 1);
}

std::expected<void, AppError> write_instruments_document(PartList& list, std::string label,
                                                         const InstrumentsDocument& doc, std::uint32_t rows) {
  std::string out;
  out.reserve(128);
  write_instruments_json(out, doc);
  return push_single(list, std::move(label), std::move(out), rows);
}

// The label is taken as given, so the caller has to pass the one belonging to doc.year, as
// fx_label builds it.
std::expected<void, AppError> write_fx_document(PartList& list, std::string label, const FxYearDocument& doc,
                                                std::uint32_t rows) {
  std::string out;
  out.reserve(128);
  write_fx_json(out, doc);
  return push_single(list, std::move(label), std::move(out), rows);
}

std::expected<void, AppError> write_balances_document(PartList& list, std::string label, const BalancesDocument& doc,
                                                      std::uint32_t rows) {
  std::string out;
  out.reserve(128);
  write_balances_json(out, doc);
  return push_single(list, std::move(label), std::move(out), rows);
}

// Cuts ready-made journal rows into parts within the JSON and blob budgets and labels each from
// the key and its part number. The same key goes to the partitioner and to the label, so both must
// stay in step.
std::expected<void, AppError> write_journal_documents(PartList& list, std::string_view key,
                                                      std::span<const std::string> rows) {
  return push_parts(list,
                    sync_model::partition_rows(rows, sync_model::kPartitionJsonBudget,
                                               sync_model::kPartitionBlobBudget, key),
                    [&](std::uint32_t part) { return sync_model::journal_label(key, part); });
}

// As for the journal, with the month in place of the key and labels from days_label.
std::expected<void, AppError> write_day_documents(PartList& list, std::string_view month,
                                                  std::span<const std::string> rows) {
  return push_parts(list,
                    sync_model::partition_rows(rows, sync_model::kPartitionJsonBudget,
                                               sync_model::kPartitionBlobBudget, month),
                    [&](std::uint32_t part) { return sync_model::days_label(month, part); });
}

// Uses the trade-specific partitioner, which also receives the account, because a trades label is
// made of account, month and part number. The month alone would not tell two accounts apart.
std::expected<void, AppError> write_trades_documents(PartList& list, const core::Uuid& account,
                                                     std::string_view month, std::span<const std::string> rows) {
  return push_parts(list,
                    sync_model::partition_trade_rows(rows, sync_model::kPartitionJsonBudget,
                                                     sync_model::kPartitionBlobBudget, account, month),
                    [&](std::uint32_t part) { return sync_model::trades_label(account, month, part); });
}

}  // namespace kavro::app::web_sync

namespace kavro::app {

// Returns a single position entry as its own string, for callers outside web_sync. The text equals
// that position's element in the positions list of the balances document, since both come from
// write_position_entry.
std::string write_web_position_entry(const db::StoredOpenPosition& position) {
  std::string out;
  web_sync::write_position_entry(out, position);
  return out;
}

}  // namespace kavro::app
