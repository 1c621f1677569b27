/*
 * Turns JSON values into the program's argument records and back into JSON text, driven by
 * constant field tables that say for each record which keys it takes and what an absent or null
 * value means. A reader function passes its value and one table to the generic document reader;
 * records whose format belongs to the core library go through the core readers, and their errors
 * are reduced to a message. The argument entries at command level add the command and argument
 * names and hand over one of these readers. The same tables also drive printing and the sampling
 * of arbitrary records. The two catalogues near the end pair each name with functions for
 * read-then-print and sampling, or with a code list, so that a caller can check round trips by
 * name alone.
 */
#include "kavro/args/documents.hpp"

#include <array>
#include <cmath>

#include "kavro/args/document.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/breakdown.hpp"

namespace kavro::args {

namespace codec = core::codec;
using connectors::importers::ColumnMapping;
using connectors::importers::ImportOptions;

namespace {

// A nested document as a tree reader of its field.
template <const auto& Doc>
auto nested(TreeReader& r) {
  // This picks the overload on TreeReader, so a nested record is read at the outer reader's
  // current place and a failure stays a json::Error. The overload on json::Value would start a new
  // reader and give a ReadResult, which the field readers cannot return.
  return read_document(r, Doc);
}

// Shorthands of the field tables below.
#define KAVRO_REQ(T, m, R, key) required<T, &T::m, R>(key)
// A null is taken before R runs, so R sees only real values and the member stays as T{} made it.
// An array in positional form must still hold an element here, if only null.
#define KAVRO_OPT(T, m, R, key) optional<T, &T::m, R>(key)
// Differs from KAVRO_OPT only in positional form, where the array may stop before this field. That
// helps only when every later field may be left out too.
#define KAVRO_OPT_TAIL(T, m, R, key) optional_tail<T, &T::m, R>(key)
// A null is not treated as absent: it goes to R, which fails unless its kind takes null. The value
// used for a missing key is the member initializer of T, so changing that initializer changes what
// older or shorter input means.
#define KAVRO_DEF(T, m, R, key, pos) defaulted<T, &T::m, R>(key, pos)

// The value readers are kept as constexpr function pointers because the builders take them as
// template arguments, which must be constant expressions.
constexpr auto kText = &kinds::text;
constexpr auto kBool = &kinds::boolean;
constexpr auto kU8 = &kinds::u8;
constexpr auto kU32 = &kinds::u32;
constexpr auto kU64 = &kinds::u64;
constexpr auto kUsize = &kinds::usize;
constexpr auto kI64 = &kinds::i64;
constexpr auto kF64 = &kinds::f64;
constexpr auto kDecimal = &kinds::decimal;
constexpr auto kUuid = &kinds::uuid;
// Takes any JSON value, null included, so a field with this reader cannot fail on its value, only
// on a missing key where the key is required.
constexpr auto kAny = &kinds::any;
// A list reader is itself a tree reader, so it fits wherever a single-value reader does; the
// element reader is baked in as a template argument.
constexpr auto kTexts = &kinds::list<kText>;
template <core::CodedEnum E>
constexpr auto kCode = &kinds::code<E>;
// Combines the two templates: kCodes<E> reads a JSON array whose elements are each read by
// kCode<E>.
template <core::CodedEnum E>
constexpr auto kCodes = &kinds::list<kCode<E>>;

// ---- AccountDraft, Account, AccountGroup --------------------------------------------

using core::AccountDraft;
// The positional defaults of markets, tags and settings do not shorten the array by themselves,
// because later optional fields have none. An array of 7 elements covers name to markets, then
// stops before positionMode and fails with "invalid length 7, expected struct AccountDraft with 14
// elements". In keyed form those three may simply be missing.
constexpr auto kAccountDraft = make_document<AccountDraft>(
    "struct AccountDraft",
    std::array{
        KAVRO_REQ(AccountDraft, name, kText, "name"),
        KAVRO_REQ(AccountDraft, provider, kCode<core::ProviderId>, "provider"),
        KAVRO_REQ(AccountDraft, connector_id, kText, "connectorId"),
        KAVRO_REQ(AccountDraft, connection, kCode<core::ConnectionMethod>, "connection"),
        KAVRO_REQ(AccountDraft, kind, kCode<core::AccountKind>, "kind"),
        KAVRO_REQ(AccountDraft, base_currency, kText, "baseCurrency"),
        KAVRO_DEF(AccountDraft, markets, kCodes<core::MarketType>, "markets", true),
        KAVRO_OPT(AccountDraft, position_mode, kCode<core::PositionMode>, "positionMode"),
        KAVRO_OPT(AccountDraft, nominal_capital, kDecimal, "nominalCapital"),
        KAVRO_DEF(AccountDraft, tags, kTexts, "tags", true),
        KAVRO_OPT(AccountDraft, color, kText, "color"),
        KAVRO_DEF(AccountDraft, settings, kAny, "settings", true),
        KAVRO_OPT(AccountDraft, notes, kText, "notes"),
        KAVRO_OPT(AccountDraft, external_ref, kText, "externalRef"),
    });

using db::Account;
// Here markets and tags are required, unlike in the draft, so a stored account without them is
// refused and not filled in. Which error comes out depends on the form of the fault: with bad
// values under both "id" and "archived", the latter is reported, since members are read in key
// order; with both keys missing, "id" is named, since it stands first in the table.
constexpr auto kAccount = make_document<Account>(
    "struct Account",
    std::array{
        KAVRO_REQ(Account, id, kUuid, "id"),
        KAVRO_REQ(Account, name, kText, "name"),
        KAVRO_REQ(Account, provider, kCode<core::ProviderId>, "provider"),
        KAVRO_REQ(Account, connection, kCode<core::ConnectionMethod>, "connection"),
        KAVRO_REQ(Account, kind, kCode<core::AccountKind>, "kind"),
        KAVRO_REQ(Account, base_currency, kText, "baseCurrency"),
        KAVRO_REQ(Account, markets, kCodes<core::MarketType>, "markets"),
        KAVRO_OPT(Account, position_mode, kCode<core::PositionMode>, "positionMode"),
        KAVRO_OPT(Account, external_ref, kText, "externalRef"),
        KAVRO_REQ(Account, tags, kTexts, "tags"),
        KAVRO_OPT(Account, color, kText, "color"),
        KAVRO_OPT(Account, nominal_capital, kDecimal, "nominalCapital"),
        KAVRO_REQ(Account, status, kCode<core::SyncStatus>, "status"),
        KAVRO_OPT(Account, last_sync_at, kI64, "lastSyncAt"),
        KAVRO_OPT(Account, last_sync_error, kText, "lastSyncError"),
        KAVRO_REQ(Account, archived, kBool, "archived"),
        KAVRO_REQ(Account, has_credentials, kBool, "hasCredentials"),
        KAVRO_REQ(Account, created_at, kI64, "createdAt"),
        // The key is required, but its value may be null.
        KAVRO_REQ(Account, settings, kAny, "settings"),
        KAVRO_OPT(Account, notes, kText, "notes"),
    });

using db::AccountGroup;
constexpr auto kUuids = &kinds::list<kUuid>;
// The group's id is an integer while its members are UUIDs. In positional form the color must be
// present, as null if there is none: [1,"x",[]] stops at index 3 and fails.
constexpr auto kAccountGroup = make_document<AccountGroup>(
    "struct AccountGroup", std::array{
                               KAVRO_REQ(AccountGroup, id, kI64, "id"),
                               KAVRO_REQ(AccountGroup, name, kText, "name"),
                               KAVRO_REQ(AccountGroup, account_ids, kUuids, "accountIds"),
                               KAVRO_OPT(AccountGroup, color, kText, "color"),
                           });

// ---- settings ----------------------------------------------------------------------------

using core::IntelligenceSettings;
// Every field has a default in both forms, so {} and [] both give the record's initial values. A
// null member is still an error.
constexpr auto kIntelligence = make_document<IntelligenceSettings>(
    "struct IntelligenceSettings",
    std::array{
        KAVRO_DEF(IntelligenceSettings, mode, kText, "mode", true),
        KAVRO_DEF(IntelligenceSettings, local_llm_enabled, kBool, "localLlmEnabled", true),
        KAVRO_DEF(IntelligenceSettings, local_llm_url, kText, "localLlmUrl", true),
        KAVRO_DEF(IntelligenceSettings, local_llm_model, kText, "localLlmModel", true),
        KAVRO_DEF(IntelligenceSettings, api_base_url, kText, "apiBaseUrl", true),
        KAVRO_DEF(IntelligenceSettings, api_model, kText, "apiModel", true),
        KAVRO_DEF(IntelligenceSettings, mask_identifiers, kBool, "maskIdentifiers", true),
    });

// The core reader works on a complete json::Value and not on a reader position, so kinds::whole
// takes the value out and calls it. Its json::Error is passed on as it is. The core:: prefix is
// needed because this namespace has a function of the same name with another result type.
constexpr auto kBreakevenRule = &kinds::whole<&core::read_breakeven_rule>;

using core::AppSettings;
// A present "intelligence" object replaces the member as a whole: nested reading starts from a
// fresh IntelligenceSettings, so {"intelligence":{"mode":"x"}} resets the other intelligence
// settings to their defaults. read_app_settings_over merges the JSON beforehand for callers that
// need to keep them. This table must follow kIntelligence, which it names as a template argument.
constexpr auto kAppSettings = make_document<AppSettings>(
    "struct AppSettings",
    std::array{
        KAVRO_DEF(AppSettings, onboarding_completed, kBool, "onboardingCompleted", true),
        KAVRO_DEF(AppSettings, language, kText, "language", true),
        KAVRO_DEF(AppSettings, theme, kText, "theme", true),
        KAVRO_DEF(AppSettings, accessible_pnl_colors, kBool, "accessiblePnlColors", true),
        KAVRO_DEF(AppSettings, reference_currency, kText, "referenceCurrency", true),
        KAVRO_DEF(AppSettings, timezone, kText, "timezone", true),
        KAVRO_DEF(AppSettings, day_basis, kCode<core::DayBasis>, "dayBasis", true),
        KAVRO_DEF(AppSettings, breakeven, kBreakevenRule, "breakeven", true),
        KAVRO_DEF(AppSettings, stablecoin_parity, kBool, "stablecoinParity", true),
        KAVRO_DEF(AppSettings, auto_sync_minutes, kU32, "autoSyncMinutes", true),
        KAVRO_DEF(AppSettings, fx_auto_update, kBool, "fxAutoUpdate", true),
        KAVRO_DEF(AppSettings, market_data_enabled, kBool, "marketDataEnabled", true),
        KAVRO_DEF(AppSettings, auto_update_check, kBool, "autoUpdateCheck", true),
        KAVRO_DEF(AppSettings, demo_mode, kBool, "demoMode", true),
        KAVRO_DEF(AppSettings, annualization_days, kU32, "annualizationDays", true),
        KAVRO_DEF(AppSettings, risk_free_rate, kDecimal, "riskFreeRate", true),
        KAVRO_DEF(AppSettings, intelligence, &nested<kIntelligence>, "intelligence", true),
    });

// ---- page, statistics, reports, simulations ----------------------------------------

using core::PageRequest;
// All four keys must be given. The sort key is taken as plain text and neither offset nor limit is
// bounded here, so whoever uses the request has to check them against its own columns and sizes.
constexpr auto kPageRequest = make_document<PageRequest>(
    "struct PageRequest", std::array{
                              KAVRO_REQ(PageRequest, sort, kText, "sort"),
                              KAVRO_REQ(PageRequest, desc, kBool, "desc"),
                              KAVRO_REQ(PageRequest, offset, kUsize, "offset"),
                              KAVRO_REQ(PageRequest, limit, kUsize, "limit"),
                          });

using core::StatsOptions;
// Only types are checked: confidence may be any number read_f64 accepts and the windows may be 0,
// so range rules belong to the code that computes with them.
constexpr auto kStatsOptions = make_document<StatsOptions>(
    "struct StatsOptions", std::array{
                               KAVRO_REQ(StatsOptions, window_trades, kU32, "windowTrades"),
                               KAVRO_REQ(StatsOptions, window_days, kU32, "windowDays"),
                               KAVRO_REQ(StatsOptions, confidence, kF64, "confidence"),
                               KAVRO_REQ(StatsOptions, resamples, kU32, "resamples"),
                               KAVRO_REQ(StatsOptions, seed, kU64, "seed"),
                           });

using core::ReportOptions;
// Since all fields are optional to the end of the array, {} and [] are both valid and mean that
// nothing was chosen.
constexpr auto kReportOptions = make_document<ReportOptions>(
    "struct ReportOptions", std::array{
                                KAVRO_OPT_TAIL(ReportOptions, sections, kCodes<core::ReportSection>, "sections"),
                                KAVRO_OPT_TAIL(ReportOptions, account_id, kUuid, "accountId"),
                                KAVRO_OPT_TAIL(ReportOptions, lang, kCode<core::ReportLang>, "lang"),
                                KAVRO_OPT_TAIL(ReportOptions, title, kText, "title"),
                            });

// As with the breakeven rule, the context's format is defined by the core reader and not by a
// table here.
constexpr auto kViewContext = &kinds::whole<&core::read_view_context>;

using core::ReportSpec;
// The options may be left out, so a positional array of two elements, kind and view, is complete.
// An explicit null for options is refused, because the field is defaulted and the nested table
// expects an object or an array.
constexpr auto kReportSpec = make_document<ReportSpec>(
    "struct ReportSpec", std::array{
                             KAVRO_REQ(ReportSpec, kind, kCode<core::ReportKind>, "kind"),
                             KAVRO_REQ(ReportSpec, view, kViewContext, "view"),
                             KAVRO_DEF(ReportSpec, options, &nested<kReportOptions>, "options", true),
                         });

using core::CsvOptions;
// Either option can be left out alone in keyed form; in positional form only from the end, so
// ["x"] sets the delimiter if "x" is one of its codes and leaves decimalComma at its default.
constexpr auto kCsvOptions = make_document<CsvOptions>(
    "struct CsvOptions", std::array{
                             KAVRO_DEF(CsvOptions, delimiter, kCode<core::CsvDelimiter>, "delimiter", true),
                             KAVRO_DEF(CsvOptions, decimal_comma, kBool, "decimalComma", true),
                         });

using core::MonteCarloOptions;
// Positional input may stop at any point, but to reach a later element the earlier ones must be
// filled. For the optional fields null does that: in [source, paths, null, 7] the seed is 7 and
// tradesPerPath has no value. For source and paths null would be an error.
constexpr auto kMonteCarloOptions = make_document<MonteCarloOptions>(
    "struct MonteCarloOptions",
    std::array{
        KAVRO_DEF(MonteCarloOptions, source, kCode<core::McSource>, "source", true),
        KAVRO_DEF(MonteCarloOptions, paths, kU32, "paths", true),
        KAVRO_OPT_TAIL(MonteCarloOptions, trades_per_path, kU32, "tradesPerPath"),
        KAVRO_DEF(MonteCarloOptions, seed, kU64, "seed", true),
        KAVRO_OPT_TAIL(MonteCarloOptions, initial_capital, kDecimal, "initialCapital"),
        KAVRO_OPT_TAIL(MonteCarloOptions, drawdown_threshold, kDecimal, "drawdownThreshold"),
        KAVRO_OPT_TAIL(MonteCarloOptions, drawdown_threshold_pct, kF64, "drawdownThresholdPct"),
    });

using core::RiskOfRuinOptions;
// The optional capital comes first, so positional input that sets only the threshold is written
// [null, 50.5]. The percentages are not range-checked here.
constexpr auto kRuinOptions = make_document<RiskOfRuinOptions>(
    "struct RiskOfRuinOptions",
    std::array{
        KAVRO_OPT_TAIL(RiskOfRuinOptions, capital, kDecimal, "capital"),
        KAVRO_DEF(RiskOfRuinOptions, ruin_threshold_pct, kF64, "ruinThresholdPct", true),
        KAVRO_DEF(RiskOfRuinOptions, model, kCode<core::RuinModel>, "model", true),
        KAVRO_OPT_TAIL(RiskOfRuinOptions, risk_per_trade_pct, kF64, "riskPerTradePct"),
        KAVRO_OPT_TAIL(RiskOfRuinOptions, horizon_trades, kU32, "horizonTrades"),
        KAVRO_DEF(RiskOfRuinOptions, paths, kU32, "paths", true),
        KAVRO_DEF(RiskOfRuinOptions, seed, kU64, "seed", true),
    });

// ---- import options ------------------------------------------------------------------

template <std::size_t I>
json::Result<void> read_column(TreeReader& r, ColumnMapping& m) {
  // The columns are elements of an array inside the mapping, and a pointer to member cannot name
  // an array element, so detail::assign does not fit and these three functions take the index as a
  // template argument.
  KAVRO_TRY(std::string header, codec::read_string(r));
  // Reached only after a successful read, so a bad header leaves the slot untouched; null never
  // gets here, as the field's null rule has already taken it.
  m.columns[I] = std::move(header);
  return {};
}
template <std::size_t I>
void print_column(std::string& out, const ColumnMapping& m) {
  // The overload follows the type of the slot, so an absent column prints as null, which
  // read_document then takes back as absent.
  print_value(out, m.columns[I]);
}
template <std::size_t I>
void sample_column(Sampler& s, ColumnMapping& m) {
  // Draws absent columns as well as present ones, because the slots go through the sampler for
  // optional values.
  sample_value(s, m.columns[I]);
}
// One header field: no column when missing or null, also past the end of a
// positional array.
template <std::size_t I>
constexpr Field<ColumnMapping> column(std::string_view key) {
  return {key, Keyed::Optional, true, true, &read_column<I>, &print_column<I>, &sample_column<I>};
}

// The number ties a key to its slot in columns, while the place in this list fixes the positional
// form and the printed order. For the 18 headers both agree and should be changed together. For
// example, ["Date", null, "Pair"] puts "Date" in slot 0 (time), leaves slot 1 empty and puts
// "Pair" in slot 2 (symbol); every other field keeps its default.
constexpr auto kColumnMapping = make_document<ColumnMapping>(
    "struct ColumnMapping",
    std::array{
        column<0>("time"),
        column<1>("timeOfDay"),
        column<2>("symbol"),
        column<3>("side"),
        column<4>("qty"),
        column<5>("price"),
        column<6>("fee"),
        column<7>("feeAsset"),
        column<8>("realizedPnl"),
        column<9>("swap"),
        column<10>("externalId"),
        column<11>("orderId"),
        column<12>("positionId"),
        column<13>("entry"),
        column<14>("sl"),
        column<15>("tp"),
        column<16>("closeTime"),
        column<17>("closePrice"),
        KAVRO_DEF(ColumnMapping, buy_values, kTexts, "buyValues", true),
        KAVRO_DEF(ColumnMapping, sell_values, kTexts, "sellValues", true),
        KAVRO_DEF(ColumnMapping, fees_negative, kBool, "feesNegative", true),
    });

// A missing or null mapping means none was given, whereas {} gives a mapping without any column;
// code that tests for a mapping sees these as different. The last field is required, so a
// positional array needs all 7 elements, with null for the unused optional ones.
constexpr auto kImportOptions = make_document<ImportOptions>(
    "struct ImportOptions",
    std::array{
        KAVRO_REQ(ImportOptions, timezone, kText, "timezone"),
        KAVRO_REQ(ImportOptions, day_first, kBool, "dayFirst"),
        KAVRO_OPT(ImportOptions, mapping, &nested<kColumnMapping>, "mapping"),
        KAVRO_OPT(ImportOptions, default_market, kCode<core::MarketType>, "defaultMarket"),
        KAVRO_OPT(ImportOptions, default_asset_class, kCode<core::AssetClass>, "defaultAssetClass"),
        KAVRO_OPT(ImportOptions, account_currency, kText, "accountCurrency"),
        KAVRO_REQ(ImportOptions, rows_are_round_trips, kBool, "rowsAreRoundTrips"),
    });

// ---- prop limits -----------------------------------------------------------------------

using core::LimitValue;
// Neither field is required and nothing relates one to the other: both, one or none may be set,
// and {} is accepted. Users of a limit must handle all four cases. In positional form both places
// must be there, so an amount alone is written ["5", null].
constexpr auto kLimitValue = make_document<LimitValue>(
    "struct LimitValue", std::array{
                             KAVRO_OPT(LimitValue, amount, kDecimal, "amount"),
                             KAVRO_OPT(LimitValue, percent, kDecimal, "percent"),
                         });

// ---- journal ---------------------------------------------------------------------------

using db::JournalAttachment;
// Every field is required, so one incomplete attachment fails the reading of the whole list or
// record that holds it.
constexpr auto kJournalAttachment = make_document<JournalAttachment>(
    "struct JournalAttachment", std::array{
                                    KAVRO_REQ(JournalAttachment, id, kI64, "id"),
                                    KAVRO_REQ(JournalAttachment, file_name, kText, "fileName"),
                                    KAVRO_REQ(JournalAttachment, mime, kText, "mime"),
                                    KAVRO_REQ(JournalAttachment, size, kI64, "size"),
                                    KAVRO_REQ(JournalAttachment, created_at, kI64, "createdAt"),
                                });
// Reads an array of attachments; used by the journal entry, the day note and the stand-alone list
// reader, so a change to the attachment's table reaches all three.
constexpr auto kAttachments = &kinds::list<&nested<kJournalAttachment>>;

using db::JournalEntry;
// Of the lists, only emotions may be missing; an entry without mistakes, tags or attachments is
// refused even when it has none, and the sender must write []. The rating is any value that fits
// in 8 bits, with no narrower scale applied here.
constexpr auto kJournalEntry = make_document<JournalEntry>(
    "struct JournalEntry", std::array{
                               KAVRO_REQ(JournalEntry, trade_key, kText, "tradeKey"),
                               KAVRO_OPT(JournalEntry, notes, kText, "notes"),
                               KAVRO_OPT(JournalEntry, strategy, kText, "strategy"),
                               KAVRO_OPT(JournalEntry, setup, kText, "setup"),
                               KAVRO_OPT(JournalEntry, rating, kU8, "rating"),
                               KAVRO_OPT(JournalEntry, entry_reason, kText, "entryReason"),
                               KAVRO_OPT(JournalEntry, exit_reason, kText, "exitReason"),
                               KAVRO_REQ(JournalEntry, mistakes, kTexts, "mistakes"),
                               KAVRO_OPT(JournalEntry, lessons, kText, "lessons"),
                               KAVRO_REQ(JournalEntry, tags, kTexts, "tags"),
                               KAVRO_DEF(JournalEntry, emotions, kTexts, "emotions", true),
                               KAVRO_OPT(JournalEntry, manual_sl, kDecimal, "manualSl"),
                               KAVRO_OPT(JournalEntry, manual_tp, kDecimal, "manualTp"),
                               KAVRO_REQ(JournalEntry, attachments, kAttachments, "attachments"),
                               KAVRO_REQ(JournalEntry, created_at, kI64, "createdAt"),
                               KAVRO_REQ(JournalEntry, updated_at, kI64, "updatedAt"),
                           });

using db::DayNote;
// Unlike the journal entry, a day note may come without attachments and then has the record's
// default. The day is kept as text and is not parsed as a date here.
constexpr auto kDayNote = make_document<DayNote>(
    "struct DayNote", std::array{
                          KAVRO_REQ(DayNote, day, kText, "day"),
                          KAVRO_OPT(DayNote, plan, kText, "plan"),
                          KAVRO_OPT(DayNote, review, kText, "review"),
                          KAVRO_OPT(DayNote, lessons, kText, "lessons"),
                          KAVRO_OPT(DayNote, mood, kU8, "mood"),
                          KAVRO_OPT(DayNote, rules_followed, kBool, "rulesFollowed"),
                          KAVRO_REQ(DayNote, tags, kTexts, "tags"),
                          KAVRO_DEF(DayNote, attachments, kAttachments, "attachments", true),
                          KAVRO_REQ(DayNote, created_at, kI64, "createdAt"),
                          KAVRO_REQ(DayNote, updated_at, kI64, "updatedAt"),
                      });

// ---- language-model tool call ------------------------------------------------------

using core::ToolArgs;
// These keys are in snake case, unlike those of the other tables, and matching is exact. A call
// that says "groupBy" is not refused: the key is unknown, so it is skipped and group_by has no
// value. No key is required and the texts are not checked against any code list, so the caller
// must decide what an empty or odd call means.
constexpr auto kToolArgs = make_document<ToolArgs>(
    "struct ToolArgs", std::array{
                           KAVRO_OPT(ToolArgs, intent, kText, "intent"),
                           KAVRO_OPT(ToolArgs, metric, kText, "metric"),
                           KAVRO_OPT(ToolArgs, group_by, kText, "group_by"),
                           KAVRO_OPT(ToolArgs, order, kText, "order"),
                           KAVRO_OPT(ToolArgs, limit, kU32, "limit"),
                           KAVRO_OPT(ToolArgs, period, kText, "period"),
                           KAVRO_OPT(ToolArgs, last_days, kU32, "last_days"),
                           KAVRO_DEF(ToolArgs, accounts, kTexts, "accounts", true),
                           KAVRO_DEF(ToolArgs, symbols, kTexts, "symbols", true),
                           KAVRO_DEF(ToolArgs, sessions, kTexts, "sessions", true),
                           KAVRO_OPT(ToolArgs, direction, kText, "direction"),
                           KAVRO_OPT(ToolArgs, reduction_pct, kU32, "reduction_pct"),
                       });

#undef KAVRO_REQ
#undef KAVRO_OPT
#undef KAVRO_OPT_TAIL
#undef KAVRO_DEF

// Bridges the two error types: the core readers fail with a json::Error, the readers here with a
// text.
template <class T>
ReadResult<T> from_core(std::expected<T, json::Error>&& result) {
  // Only the message is kept; whatever else the json::Error holds is lost at this point.
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

}  // namespace

// ---- readers ---------------------------------------------------------------------------

ReadResult<core::AccountDraft> read_account_draft(const json::Value& v) { return read_document(v, kAccountDraft); }
ReadResult<db::Account> read_account_arg(const json::Value& v) { return read_document(v, kAccount); }
ReadResult<db::AccountGroup> read_account_group_arg(const json::Value& v) {
  return read_document(v, kAccountGroup);
}
// Absent settings take the record's defaults, not the values now in force; use
// read_app_settings_over for a partial change.
ReadResult<core::AppSettings> read_app_settings(const json::Value& v) { return read_document(v, kAppSettings); }
namespace {

// The members of `patch` over those of `base`; nested objects likewise,
// except the breakeven rule.
json::Value overlay(const json::Value& base, const json::Value& patch) {
  // Both pointers are null when the value is not an object, which also ends the recursion at
  // scalars and arrays.
  const json::Object* b = base.as_object();
  const json::Object* p = patch.as_object();
  // Where either side is not an object the patch wins whole. Arrays are therefore replaced and not
  // joined, and a null in the patch replaces the old value, which a defaulted field then refuses
  // when the result is read.
  if (b == nullptr || p == nullptr) return patch;
  // Starts from a copy, so members that the patch does not mention keep their base value. With
  // base {"theme":"a","intelligence":{"mode":"x","apiModel":"y"}} and patch
  // {"intelligence":{"mode":"z"}}, the result keeps theme "a" and apiModel "y" and has mode "z".
  json::Object out = *b;
  for (const auto& [key, value] : *p) {
    // Looked up in the base and not in out, so the pointer is not affected by the changes made to
    // out in this loop.
    const json::Value* under = b->find(key);
    // A breakeven rule is taken whole from the patch, so an amount left from the old rule cannot
    // end up beside a newly chosen mode. The test is on the key alone and holds at any depth. The
    // merge relies on insert replacing the member copied from the base.
    out.insert(key, under != nullptr && key != "breakeven" ? overlay(*under, value) : value);
  }
  return json::Value::object(std::move(out));
}

}  // namespace

// Applies a partial change: the current settings are written as JSON, the patch is laid over that
// text's tree, and the result is read like a full document. Working on JSON lets the presence of a
// key decide, which a filled record could no longer show.
ReadResult<core::AppSettings> read_app_settings_over(const core::AppSettings& current, const json::Value& v) {
  // Without keys there is nothing to merge. An array is read in positional form over the record's
  // defaults, not over the current settings; other types give the reader's usual type error.
  if (!v.is_object()) return read_app_settings(v);
  // The writer must use the same keys and value forms as kAppSettings. A key spelled differently
  // would be skipped as unknown, and that setting would silently fall back to its default on each
  // partial change.
  auto base = json::parse(core::app_settings_to_json(current));
  if (!base) std::abort();  // our own writer's text always parses
  // The merged tree is checked as a whole, so an error can also come from a value of the current
  // settings that the table does not accept.
  return read_app_settings(overlay(*base, v));
}

ReadResult<core::IntelligenceSettings> read_intelligence_settings(const json::Value& v) {
  return read_document(v, kIntelligence);
}
// The qualified call is essential, since the function being defined has the same name and
// parameter.
ReadResult<core::BreakevenRule> read_breakeven_rule(const json::Value& v) {
  return from_core(core::read_breakeven_rule(v));
}
ReadResult<core::BreakevenMode> read_breakeven_mode_value(const json::Value& v) {
  return read_enum<core::BreakevenMode>(v);
}
// Wraps the text in a JSON string so that it runs through the same code lookup as
// read_breakeven_mode_value and fails with the same wording.
ReadResult<core::BreakevenMode> read_breakeven_mode(std::string_view text) {
  return read_enum<core::BreakevenMode>(json::Value::string(std::string(text)));
}
ReadResult<core::TradeFilter> read_trade_filter(const json::Value& v) { return from_core(core::read_trade_filter(v)); }
ReadResult<core::ViewContext> read_view_context(const json::Value& v) { return from_core(core::read_view_context(v)); }
ReadResult<core::PageRequest> read_page_request(const json::Value& v) { return read_document(v, kPageRequest); }
ReadResult<core::StatsOptions> read_stats_options(const json::Value& v) { return read_document(v, kStatsOptions); }
ReadResult<core::ReportSpec> read_report_spec(const json::Value& v) { return read_document(v, kReportSpec); }
ReadResult<core::ReportOptions> read_report_options(const json::Value& v) {
  return read_document(v, kReportOptions);
}
ReadResult<core::CsvOptions> read_csv_options(const json::Value& v) { return read_document(v, kCsvOptions); }
ReadResult<core::MonteCarloOptions> read_monte_carlo_options(const json::Value& v) {
  return read_document(v, kMonteCarloOptions);
}
ReadResult<core::RiskOfRuinOptions> read_ruin_options(const json::Value& v) { return read_document(v, kRuinOptions); }
ReadResult<ImportOptions> read_import_options(const json::Value& v) { return read_document(v, kImportOptions); }
// The lambda is needed because read_document is an overloaded template and cannot be passed by
// name alone.
ReadResult<std::optional<ColumnMapping>> read_column_mapping(const json::Value& v) {
  return read_optional(v, [](const json::Value& x) { return read_document(x, kColumnMapping); });
}
ReadResult<core::PropRuleSet> read_prop_rules_args(const json::Value& v) {
  return from_core(core::read_prop_rule_set(v));
}
ReadResult<core::LimitValue> read_limit_value(const json::Value& v) { return read_document(v, kLimitValue); }
ReadResult<db::JournalEntry> read_journal_save_args(const json::Value& v) { return read_document(v, kJournalEntry); }
ReadResult<db::DayNote> read_day_note_save_args(const json::Value& v) { return read_document(v, kDayNote); }
// The top level is a list and not a document, so there is no table to pass; read_with supplies the
// reader on which the list reader works.
ReadResult<std::vector<db::JournalAttachment>> read_attachment_list(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return kAttachments(r); });
}
ReadResult<core::ToolArgs> read_tool_args(const json::Value& v) { return read_document(v, kToolArgs); }

// ---- argument entries ------------------------------------------------------------------

std::expected<core::ViewContext, ArgError> view_context_arg(std::string_view command, const Payload& payload) {
  return read_command_arg(command, "view", payload, read_view_context);
}
std::expected<std::optional<core::ViewContext>, ArgError> optional_view_context_arg(std::string_view command,
                                                                                    const Payload& payload) {
  return read_optional_command_arg(command, "view", payload, read_view_context);
}
std::expected<core::PageRequest, ArgError> read_page_arg(std::string_view command, const Payload& payload) {
  return read_command_arg(command, "page", payload, read_page_request);
}
// The argument name "options" is also used by monte_carlo_options_arg for a different record. The
// name does not tell the type, so the function called has to suit the command.
std::expected<ImportOptions, ArgError> import_options_arg(std::string_view command, const Payload& payload) {
  return read_command_arg(command, "options", payload, read_import_options);
}
// The optional entries keep "no argument" apart from "an argument with defaults": {} gives a
// CsvOptions with its initial values, not an empty optional.
std::expected<std::optional<core::CsvOptions>, ArgError> csv_options_arg(std::string_view command,
                                                                         const Payload& payload) {
  return read_optional_command_arg(command, "csv", payload, read_csv_options);
}
std::expected<core::MonteCarloOptions, ArgError> monte_carlo_options_arg(std::string_view command,
                                                                         const Payload& payload) {
  return read_command_arg(command, "options", payload, read_monte_carlo_options);
}
std::expected<std::optional<core::RiskOfRuinOptions>, ArgError> ruin_options_arg(std::string_view command,
                                                                                 const Payload& payload) {
  return read_optional_command_arg(command, "ruin", payload, read_ruin_options);
}

// ---- printing -------------------------------------------------------------------------

void print_value(std::string& out, const std::string& v) { json::write_string(out, v); }
// Do not call print_value with a string literal: a pointer converts to bool in preference to
// std::string, so "abc" would print as true. Wrap it in std::string first.
void print_value(std::string& out, bool v) { out += v ? "true" : "false"; }
// Goes through the 64-bit writer so that the value comes out as a number; appended directly to the
// string, an 8-bit value would become a character.
void print_value(std::string& out, std::uint8_t v) { json::write_u64(out, v); }
void print_value(std::string& out, std::uint16_t v) { json::write_u64(out, v); }
void print_value(std::string& out, std::uint32_t v) { json::write_u64(out, v); }
void print_value(std::string& out, std::uint64_t v) { json::write_u64(out, v); }
void print_value(std::string& out, std::int32_t v) { json::write_i64(out, v); }
void print_value(std::string& out, std::int64_t v) { json::write_i64(out, v); }
// JSON has no form for infinities or NaN, so a record to be printed should hold finite numbers;
// the sampler for double draws no others.
void print_value(std::string& out, double v) { json::write_double(out, v); }
void print_value(std::string& out, const core::Decimal& v) { json::write_string(out, v.to_string()); }
void print_value(std::string& out, const core::Uuid& v) { json::write_string(out, v.to_string()); }
void print_value(std::string& out, const json::Value& v) { json::print(out, v); }
// Filters, view contexts, breakeven rules and rule sets have no table in this namespace. Their
// text comes from the core writers and must stay in step with the core readers used above, or the
// round trip fails.
void print_value(std::string& out, const core::TradeFilter& v) { core::trade_filter_to_json(v, out); }
void print_value(std::string& out, const core::ViewContext& v) { core::serialize_view_context(v, out); }
void print_value(std::string& out, const core::BreakevenRule& v) { json::write_breakeven_rule(out, v); }
void print_value(std::string& out, const core::PropRuleSet& v) { core::prop_rule_set_to_json(v, out); }
// From here on the table does the work. These overloads are also what print_member calls when such
// a record is a field of another one, as options is in ReportSpec.
void print_value(std::string& out, const core::LimitValue& v) { print_document(out, v, kLimitValue); }
void print_value(std::string& out, const core::ReportOptions& v) { print_document(out, v, kReportOptions); }
void print_value(std::string& out, const core::IntelligenceSettings& v) { print_document(out, v, kIntelligence); }
void print_value(std::string& out, const db::JournalAttachment& v) { print_document(out, v, kJournalAttachment); }
void print_value(std::string& out, const ColumnMapping& v) { print_document(out, v, kColumnMapping); }

// ---- sampling -------------------------------------------------------------------------

std::uint64_t Sampler::next() {
  // The state moves on by an odd constant, so it runs through all 2^64 values before repeating;
  // the lines below mix a copy and leave the state alone. Any change to the constants or shifts
  // changes every record drawn from a given seed.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Joins 0 to 2 pieces, so the text is empty when none is drawn or only empty ones are. The pieces
// aim at weak spots of a writer or reader: characters to be escaped, outer spaces, multi-byte
// letters, and "1e3", which looks like a number but must remain a string.
std::string Sampler::text() {
  static constexpr std::array<std::string_view, 10> kPieces{
      "", "a", "EUR", "Europe/Rome", " spaced ", "quote\"back\\slash", "tab\there", "città", "ü€", "1e3"};
  std::string out;
  const auto n = below(3);
  for (std::uint64_t k = 0; k < n; ++k) out += kPieces[below(kPieces.size())];
  return out;
}

json::Value Sampler::value(int depth) {
  // At depth 0 only the cases 0 to 4 can be drawn, all of them scalars, which ends the recursion.
  // With the default depth of 2 an array may hold an array whose elements are then scalars. A new
  // scalar case must go before the containers, and both bounds must grow with it.
  switch (below(depth > 0 ? 7 : 5)) {
    case 0: return json::Value::null();
    case 1: return json::Value::boolean(coin());
    // The shift leaves at most 2^63 - 1, so the cast fits and the change of sign cannot overflow.
    // The smallest 64-bit value is therefore never drawn here.
    case 2: return json::Value::integer(static_cast<std::int64_t>(next() >> 1) * (coin() ? 1 : -1));
    case 3: return json::Value::string(text());
    case 4: return json::Value::unsigned_integer(below(1000));
    case 5: {
      json::Array items;
      const auto n = below(3);
      for (std::uint64_t k = 0; k < n; ++k) items.push_back(value(depth - 1));
      return json::Value::array(std::move(items));
    }
    default: {
      json::Object object;
      const auto n = below(3);
      // Keys may coincide, the more so as text() is often empty, so n counts insertions and not
      // the members of the result.
      for (std::uint64_t k = 0; k < n; ++k) object.insert(text(), value(depth - 1));
      return json::Value::object(std::move(object));
    }
  }
}

void sample_value(Sampler& s, std::string& v) { v = s.text(); }
void sample_value(Sampler& s, bool& v) { v = s.coin(); }
// Keeps the low 8 bits and so covers 0 to 255. The integer samplers fill the range of the type and
// not that of the field's meaning: a sampled rating may be 200, which suits a check of reading and
// printing but not one of calculations.
void sample_value(Sampler& s, std::uint8_t& v) { v = static_cast<std::uint8_t>(s.next()); }
void sample_value(Sampler& s, std::uint16_t& v) { v = static_cast<std::uint16_t>(s.next()); }
void sample_value(Sampler& s, std::uint32_t& v) { v = static_cast<std::uint32_t>(s.next()); }
// Half of the draws are 0 to 99, because small numbers would hardly ever turn up among full 64-bit
// values.
void sample_value(Sampler& s, std::uint64_t& v) { v = s.coin() ? s.next() : s.below(100); }
void sample_value(Sampler& s, std::int32_t& v) { v = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.next())); }
void sample_value(Sampler& s, std::int64_t& v) {
  // Either any 64-bit pattern, the smallest value included, or a small number of either sign:
  // below(2000) gives 0 to 1999, so the result is -1000 to 999.
  v = s.coin() ? static_cast<std::int64_t>(s.next()) : static_cast<std::int64_t>(s.below(2000)) - 1000;
}
// The mantissa is a whole number from -1,000,000 to 1,000,000, and the exponent below runs from
// -60 to 59.
void sample_value(Sampler& s, double& v) {
  // Whole and fractional values, tiny and huge ones, all finite.
  const double mantissa = static_cast<double>(static_cast<std::int64_t>(s.below(2'000'001)) - 1'000'000);
  // Scaling by a power of two is exact here, so no rounding enters. The size stays under about
  // 5.8e23, and the smallest value other than zero is 2^-60, about 8.7e-19, well inside the range
  // of a double.
  v = std::ldexp(mantissa, static_cast<int>(s.below(120)) - 60);
}
void sample_value(Sampler& s, core::Decimal& v) {
  // After the shift the number is below 2^62, so either sign fits in 64 bits. The second argument,
  // the scale, is 0 to 11.
  v = core::Decimal::from_scaled(static_cast<std::int64_t>(s.next() >> 2) * (s.coin() ? 1 : -1),
                                 static_cast<std::uint32_t>(s.below(12)));
}
void sample_value(Sampler& s, core::Uuid& v) { v = core::Uuid::from_u64_pair(s.next(), s.next()); }
void sample_value(Sampler& s, json::Value& v) { v = s.value(); }

// The filter has no field table here, so its members are listed by hand. A new member must be
// added to this list; otherwise every sample holds its initial value and a round-trip check cannot
// notice that the reader or writer drops it. Inserting one in the middle also shifts the values
// that later members get from a seed.
void sample_value(Sampler& s, core::TradeFilter& f) {
  sample_value(s, f.account_ids);
  sample_value(s, f.group_ids);
  sample_value(s, f.providers);
  sample_value(s, f.account_kinds);
  sample_value(s, f.markets);
  sample_value(s, f.asset_classes);
  sample_value(s, f.symbols);
  sample_value(s, f.strategies);
  sample_value(s, f.tags);
  sample_value(s, f.mistakes);
  sample_value(s, f.has_journal);
  sample_value(s, f.min_rating);
  sample_value(s, f.direction);
  sample_value(s, f.outcome);
  sample_value(s, f.outcome_manual);
  sample_value(s, f.be_stop);
  sample_value(s, f.status);
  sample_value(s, f.from);
  sample_value(s, f.to);
  sample_value(s, f.time_basis);
  sample_value(s, f.min_duration_ms);
  sample_value(s, f.max_duration_ms);
  sample_value(s, f.min_pnl);
  sample_value(s, f.max_pnl);
  sample_value(s, f.min_fees);
  sample_value(s, f.max_fees);
  sample_value(s, f.hour_from);
  sample_value(s, f.hour_to);
  sample_value(s, f.weekdays);
  sample_value(s, f.sessions);
  sample_value(s, f.text);
  sample_value(s, f.include_archived);
  sample_value(s, f.include_demo);
}
void sample_value(Sampler& s, core::ViewContext& v) {
  sample_value(s, v.filter);
  sample_value(s, v.currency);
  sample_value(s, v.timezone);
  sample_value(s, v.day_basis);
}
// Members are drawn independently, so a mode may come with an amount that means nothing to it; the
// reader and writer have to carry such a combination through.
void sample_value(Sampler& s, core::BreakevenRule& v) {
  sample_value(s, v.mode);
  sample_value(s, v.amount);
  sample_value(s, v.r);
}
// Records with a table are sampled from it, so a field added to the table is covered without a
// change here.
void sample_value(Sampler& s, core::LimitValue& v) { sample_document(s, v, kLimitValue); }
// Listed by hand like the trade filter, with the same duty to add each new member.
void sample_value(Sampler& s, core::PropRuleSet& p) {
  sample_value(s, p.id);
  sample_value(s, p.account_id);
  sample_value(s, p.version);
  sample_value(s, p.valid_from);
  sample_value(s, p.firm_name);
  sample_value(s, p.program);
  sample_value(s, p.phase);
  sample_value(s, p.nominal_capital);
  sample_value(s, p.currency);
  sample_value(s, p.profit_target);
  sample_value(s, p.daily_loss_limit);
  sample_value(s, p.daily_loss_basis);
  sample_value(s, p.daily_reset_timezone);
  sample_value(s, p.daily_reset_time);
  sample_value(s, p.max_loss_limit);
  sample_value(s, p.max_loss_type);
  sample_value(s, p.trailing_locks_at_initial);
  sample_value(s, p.min_trading_days);
  sample_value(s, p.consistency_max_day_pct);
  sample_value(s, p.max_position_size);
  sample_value(s, p.profit_split_pct);
  sample_value(s, p.challenge_status);
  sample_value(s, p.custom_rules);
  sample_value(s, p.notes);
}
// Also reached through sample_member when the record is a field of another one: options in
// ReportSpec, and likewise the intelligence settings in AppSettings.
void sample_value(Sampler& s, core::ReportOptions& v) { sample_document(s, v, kReportOptions); }
void sample_value(Sampler& s, core::IntelligenceSettings& v) { sample_document(s, v, kIntelligence); }
void sample_value(Sampler& s, db::JournalAttachment& v) { sample_document(s, v, kJournalAttachment); }
void sample_value(Sampler& s, ColumnMapping& v) { sample_document(s, v, kColumnMapping); }

// ---- catalogue ---------------------------------------------------------------------------

namespace {

// Reads a value and prints the record it gave, so input with unknown keys, missing defaults or
// another key order comes back in the printer's form. An error text is passed on unchanged. This
// version finds the printer through a print_value overload for the record type.
template <class T, auto Read>
ReadResult<std::string> read_print(const json::Value& v) {
  auto record = Read(v);
  if (!record) return std::unexpected(std::move(record.error()));
  std::string out;
  print_value(out, *record);
  return out;
}

// The text produced is meant as input for the matching read-then-print function, which should
// return the same text. The sampler is local, so one call does not influence the next.
template <class T>
std::string sample_print(std::uint64_t seed) {
  Sampler s(seed);
  T record{};
  sample_value(s, record);
  std::string out;
  print_value(out, record);
  return out;
}

// The same round trip driven by a table. It serves records such as AccountDraft, for which there
// is no print_value overload. The table is a reference template argument, so it needs static
// storage, which the constants above have.
template <class T, const auto& Doc>
ReadResult<std::string> doc_read_print(const json::Value& v) {
  auto record = read_document(v, Doc);
  if (!record) return std::unexpected(std::move(record.error()));
  std::string out;
  print_document(out, *record, Doc);
  return out;
}

template <class T, const auto& Doc>
std::string doc_sample_print(std::uint64_t seed) {
  Sampler s(seed);
  T record{};
  // Starts from T{} and visits each field of the table; a member of T that is not in the table
  // keeps its initial value and is not printed either, so this check cannot reveal it.
  sample_document(s, record, Doc);
  std::string out;
  print_document(out, record, Doc);
  return out;
}

// The mapping of the catalogue is the record itself (its argument reader
// gives an optional).
ReadResult<std::string> mapping_read_print(const json::Value& v) {
  auto record = read_document(v, kColumnMapping);
  if (!record) return std::unexpected(std::move(record.error()));
  std::string out;
  print_document(out, *record, kColumnMapping);
  return out;
}

// For records with a table: both functions are made from the same Doc, so reading, printing and
// sampling cannot disagree about the fields.
#define KAVRO_DOC(Name, T, Doc) \
  DocumentEntry { Name, &doc_read_print<T, Doc>, &doc_sample_print<T, Doc> }
// For records in a core format: Read must be a reader of this namespace with a ReadResult, and T
// needs overloads of print_value and sample_value.
#define KAVRO_CORE_DOC(Name, T, Read) \
  DocumentEntry { Name, &read_print<T, Read>, &sample_print<T> }

// The size is written out. With an entry too many the code does not compile, but with one too few
// the array ends in a blank entry that callers walking the table would meet, so the number must
// change together with the list.
const std::array<DocumentEntry, 23> kDocuments{
    KAVRO_DOC("AccountDraft", core::AccountDraft, kAccountDraft),
    KAVRO_DOC("Account", db::Account, kAccount),
    KAVRO_DOC("AccountGroup", db::AccountGroup, kAccountGroup),
    KAVRO_DOC("AppSettings", core::AppSettings, kAppSettings),
    KAVRO_DOC("IntelligenceSettings", core::IntelligenceSettings, kIntelligence),
    KAVRO_CORE_DOC("BreakevenRule", core::BreakevenRule, read_breakeven_rule),
    KAVRO_CORE_DOC("TradeFilter", core::TradeFilter, read_trade_filter),
    KAVRO_CORE_DOC("ViewContext", core::ViewContext, read_view_context),
    KAVRO_DOC("PageRequest", core::PageRequest, kPageRequest),
    KAVRO_DOC("StatsOptions", core::StatsOptions, kStatsOptions),
    KAVRO_DOC("ReportSpec", core::ReportSpec, kReportSpec),
    KAVRO_DOC("ReportOptions", core::ReportOptions, kReportOptions),
    KAVRO_DOC("CsvOptions", core::CsvOptions, kCsvOptions),
    KAVRO_DOC("MonteCarloOptions", core::MonteCarloOptions, kMonteCarloOptions),
    KAVRO_DOC("RiskOfRuinOptions", core::RiskOfRuinOptions, kRuinOptions),
    KAVRO_DOC("ImportOptions", ImportOptions, kImportOptions),
    DocumentEntry{"ColumnMapping", &mapping_read_print, &doc_sample_print<ColumnMapping, kColumnMapping>},
    KAVRO_CORE_DOC("PropRuleSet", core::PropRuleSet, read_prop_rules_args),
    KAVRO_DOC("LimitValue", core::LimitValue, kLimitValue),
    KAVRO_DOC("JournalEntry", db::JournalEntry, kJournalEntry),
    KAVRO_DOC("DayNote", db::DayNote, kDayNote),
    KAVRO_DOC("JournalAttachment", db::JournalAttachment, kJournalAttachment),
    KAVRO_DOC("ToolArgs", core::ToolArgs, kToolArgs),
};
#undef KAVRO_DOC
#undef KAVRO_CORE_DOC

// Prints what as_str gives for the value that was read, so a code whose reading and writing
// disagree shows up as a changed text.
template <core::CodedEnum E>
ReadResult<std::string> enum_read_print(const json::Value& v) {
  auto value = read_enum<E>(v);
  if (!value) return std::unexpected(std::move(value.error()));
  std::string out;
  json::write_string(out, core::as_str(*value));
  return out;
}

// A dimension has its own reader and its names come from the engine, so it cannot use the template
// above, which needs the core tables of coded enumerations.
ReadResult<std::string> dimension_read_print(const json::Value& v) {
  auto value = read_dimension(v);
  if (!value) return std::unexpected(std::move(value.error()));
  std::string out;
  json::write_string(out, engine::dimension_name(*value));
  return out;
}

// The entry's name is the spelling of the C++ type, made by #E. Renaming an enumeration in core
// therefore also renames it for callers of find_enumeration.
#define KAVRO_ENUM(E) \
  EnumerationEntry { #E, codec::code_list<core::E>(), &enum_read_print<core::E> }

// Built on the first call, once even if several threads arrive together, and kept until the
// program ends. Pointers and spans into it stay valid between calls. As with kDocuments, the
// written size must match the number of entries.
const std::array<EnumerationEntry, 27>& enumeration_table() {
  static const std::array<EnumerationEntry, 27> table{
      KAVRO_ENUM(ProviderId),
      KAVRO_ENUM(ConnectionMethod),
      KAVRO_ENUM(AccountKind),
      KAVRO_ENUM(MarketType),
      KAVRO_ENUM(AssetClass),
      KAVRO_ENUM(PositionMode),
      KAVRO_ENUM(SyncStatus),
      KAVRO_ENUM(DayBasis),
      KAVRO_ENUM(TradingSession),
      KAVRO_ENUM(TradeStatus),
      KAVRO_ENUM(Outcome),
      KAVRO_ENUM(Direction),
      KAVRO_ENUM(Timeframe),
      EnumerationEntry{"Dimension", dimension_codes(), &dimension_read_print},
      KAVRO_ENUM(PropPhase),
      KAVRO_ENUM(DailyLossBasis),
      KAVRO_ENUM(MaxLossType),
      KAVRO_ENUM(ChallengeStatus),
      KAVRO_ENUM(BreakevenMode),
      KAVRO_ENUM(ReportKind),
      KAVRO_ENUM(ReportSection),
      KAVRO_ENUM(ReportLang),
      KAVRO_ENUM(ExportFormat),
      KAVRO_ENUM(CsvDelimiter),
      KAVRO_ENUM(McSource),
      KAVRO_ENUM(RuinModel),
      KAVRO_ENUM(AccountNotice),
  };
  return table;
}
#undef KAVRO_ENUM

}  // namespace

// The span refers to the constant table and owns nothing; it may be kept and walked at any time
// after start-up.
std::span<const DocumentEntry> documents() { return kDocuments; }

// Compares whole names exactly, case included, so "accountdraft" is not found. The result points
// into the table, must not be freed, and is null for an unknown name, which callers have to test.
const DocumentEntry* find_document(std::string_view name) {
  for (const DocumentEntry& d : kDocuments) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::span<const EnumerationEntry> enumerations() { return enumeration_table(); }

// Follows the same rules as find_document; the first call of this function or of enumerations()
// also builds the table.
const EnumerationEntry* find_enumeration(std::string_view name) {
  for (const EnumerationEntry& e : enumeration_table()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace kavro::args
