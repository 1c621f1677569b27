// The connector interface and the static provider descriptors.
//
// A connector reads one linked trading account at a provider and feeds a
// sync run through the run's SyncSink. Each connector (and each file
// importer) describes itself with a static ProviderDescriptor; the catalogue
// (catalogue.hpp) lists them for the interface's provider list.
//
// Operations block the caller's thread until done, as the HTTP client does;
// the caller runs them on a blocking thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/result.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::connectors {

using Candle = db::Candle;

enum class DataKind : std::uint8_t {
  Balances,
  Equity,
  OpenPositions,
  Fills,
  Orders,
  StopLossTakeProfit,
  ClosedPnl,
  Commissions,
  Funding,
  Swap,
  Deposits,
  Withdrawals,
  Transfers,
  Payouts,
  Candles
};

// Availability of one kind of data; shares texts, not codes, with ConnectorStatus.
enum class Availability : std::uint8_t { Available, Partial, NotImplemented, NotSupportedByProvider };

enum class ConnectorStatus : std::uint8_t {
  ImplementedVerified,
  ImplementedUnverified,
  Partial,
  NotImplemented,
  NotSupportedByProvider
};

enum class PermissionCheck : std::uint8_t { VerifiedByEndpoint, ReadOnlyByDesign, NotVerifiable };

// JSON texts: "fills", "not_supported_by_provider", "read_only_by_design", …
[[nodiscard]] std::string_view as_str(DataKind v);
[[nodiscard]] std::string_view as_str(Availability v);
[[nodiscard]] std::string_view as_str(ConnectorStatus v);
[[nodiscard]] std::string_view as_str(PermissionCheck v);

struct DataCapability {
  std::string_view note;  // may be empty
  DataKind kind;
  Availability availability;
};

struct CredentialField {
  std::string_view key;    // name under which the value is stored and read back
  std::string_view label;  // Italian label of the linking dialog
  bool secret = false;     // mask it and treat it as a secret
  bool multiline = false;  // keys in PEM form
  bool optional = false;
};

// Static; never changed at run time. Fields in the order of its JSON form.
struct ProviderDescriptor {
  core::ProviderId provider;
  std::string_view connector_id;
  std::string_view display_name;
  core::ConnectionMethod method;
  std::span<const core::MarketType> markets;
  std::span<const DataCapability> data;
  std::string_view history_depth;
  std::string_view sync_frequency;
  PermissionCheck permission_check;
  std::span<const std::string_view> limitations;
  std::span<const std::string_view> setup_steps;
  std::span<const CredentialField> credential_fields;
  ConnectorStatus status;
  std::string_view docs_url;  // empty for the generic table importer
};

// What check, sync and trendbars receive: the account, its credentials
// (values wiped when the request is dropped), where history starts and
// whether the run is a full resync. Sync runs and credential checks leave
// the history start absent; a check is never full.
struct SyncRequest {
  db::Account account;
  std::optional<security::CredentialMap> credentials;  // absent when the account has none
  std::optional<std::int64_t> history_start;           // UTC milliseconds
  bool full = false;
};

// What a key may do. A right the provider does not tell is absent, which is
// not the same as refused: only an explicit true makes a key more than read-only.
struct KeyPermissions {
  std::vector<std::string> raw_permissions;
  bool can_read = false;
  std::optional<bool> can_trade;
  std::optional<bool> can_withdraw;
  std::optional<bool> can_transfer;
  std::vector<std::string> notes;

  friend bool operator==(const KeyPermissions&, const KeyPermissions&) = default;
};

struct CredentialCheck {
  bool ok = false;
  std::optional<KeyPermissions> permissions;
  std::optional<std::string> external_ref;
  std::optional<std::string> base_currency;
  std::vector<core::MarketType> markets;
  std::optional<core::PositionMode> position_mode;
  std::vector<std::string> warnings;
  std::optional<std::int64_t> clock_skew_ms;  // provider clock minus local clock
};

struct SyncStats {
  std::vector<std::string> streams;   // distinct execution streams, in order of first appearance
  std::vector<std::string> warnings;  // distinct warnings sent in the run
  // The warnings that are fixed notices (what the venue never offers, said
  // on every run): they are shown, but leave the run's status `ok`.
  std::vector<std::string> notices;
  std::uint64_t executions = 0;
  std::uint64_t orders = 0;
  std::uint64_t ledger = 0;
  std::uint64_t requests = 0;
  std::optional<core::DataQuality> history_quality;

  friend bool operator==(const SyncStats&, const SyncStats&) = default;
};

// A fill the connector could not read and set aside (its warning already
// sent): how the warning named the row, and what the row still tells of its
// id, its instrument (the venue's symbol) and its time. The run keeps it so
// the trades built around the missing fill are marked incomplete.
struct AsideFill {
  std::string label;
  std::optional<std::string> id;  // as the fill would be stored (its external id)
  std::optional<std::string> symbol;
  // UTC ms; for a row whose own time does not read, the bound its place in
  // the page gives (the time of the next fill after it).
  std::optional<std::int64_t> time;
  // The stream the fill would be stored under and its market, when the
  // connector knows them: its gap is placed on that instrument only.
  std::optional<std::string> stream = std::nullopt;
  std::optional<core::MarketType> market = std::nullopt;
  // What the id is unique within (Execution::id_scope): the symbol on a
  // venue that numbers fills per instrument, else empty.
  std::string id_scope = {};

  friend bool operator==(const AsideFill&, const AsideFill&) = default;
};

// The record sink of one sync run, implemented by the sync orchestration.
// Adds and sets buffer in memory; commit writes the buffers and the optional
// cursor in one transaction.
class SyncSink {
 public:
  virtual ~SyncSink() = default;
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) = 0;
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) = 0;
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument> rows) = 0;
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) = 0;
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) = 0;
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) = 0;
  [[nodiscard]] virtual std::expected<void, ConnectorError> set_positions(std::string stream,
                                                                          std::vector<db::OpenPosition> rows) = 0;
  // Writes the buffered records, then the cursor (key, value); Storage on failure.
  [[nodiscard]] virtual std::expected<void, ConnectorError> commit(
      std::optional<std::pair<std::string, core::json::Value>> cursor) = 0;
  // The stored value under `key`, or nothing (also when it cannot be read).
  [[nodiscard]] virtual std::optional<core::json::Value> cursor(std::string_view key) = 0;
  [[nodiscard]] virtual bool is_cancelled() = 0;
  virtual void warn(std::string text) = 0;
  // A fill set aside: buffered and written with the next commit. A sink
  // that builds no trades ignores it.
  virtual void set_aside_fill(AsideFill fill) { (void)fill; }
  // A fixed notice: shown with the warnings, but it does not say that data
  // was left unread, so it leaves the run `ok`.
  virtual void notice(std::string text) { warn(std::move(text)); }
  // One equity snapshot, buffered like the others.
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_equity(db::EquitySnapshot snapshot) {
    (void)snapshot;
    return std::unexpected(ConnectorError::unsupported("snapshot di equity non accettati da questo archivio"));
  }
  // Where the connector is: a throttled progress report (total absent when
  // unknown). A sink that reports nothing ignores it.
  virtual void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) {
    (void)stage;
    (void)done;
    (void)total;
  }
  [[nodiscard]] virtual std::expected<void, ConnectorError> add_fx_rates(std::vector<db::FxRate> rows) {
    (void)rows;
    return std::unexpected(ConnectorError::unsupported("cambi non accettati da questo archivio"));
  }
};

class Connector {
 public:
  virtual ~Connector() = default;
  [[nodiscard]] virtual const ProviderDescriptor& descriptor() const = 0;
  // Checks the clock, the credentials and the key's rights; stores nothing.
  [[nodiscard]] virtual std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) = 0;
  // Reads history and pushes records into the sink.
  [[nodiscard]] virtual std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request,
                                                                       SyncSink& sink) = 0;
  // The connector's own candles. Absent (the default) means it has none and
  // the caller turns to the public candle sources.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<Candle>>, ConnectorError> trendbars(
      const SyncRequest& request, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
      std::int64_t to) {
    (void)request;
    (void)instrument;
    (void)timeframe;
    (void)from;
    (void)to;
    return std::optional<std::vector<Candle>>{};
  }
};

}  // namespace kavro::connectors
