/*
 * Connects a KuCoin account to the sync engine: one method checks a key, the other runs a pass and
 * hands the results to the sink. Both open with the same ordered steps: client, credentials,
 * server clock, key info. The clock offset goes into the key request, and the key info decides
 * between the unified and the classic reader. Sync then stores the instruments, builds the
 * contract map from them and passes it to the reader in a step object, which comes back with
 * counters and notes. The last-sync cursor is committed only once the reader has succeeded.
 */
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/kucoin/connector.hpp"
#include "kavro/connectors/providers/kucoin/readers.hpp"
#include "kavro/connectors/providers/kucoin/sync.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/core/result.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors {

namespace kucoin {

namespace {

constexpr std::string_view kFirstRunText =
    "KuCoin fornisce via API solo 7 giorni di eseguiti spot, 3 mesi di futures e 1 anno di movimenti: per lo storico "
    "precedente importa l'export dell'Order Center.";

const RowPage kContractRows{{}, {"symbol"}, {}};

// Returns a reference, so the empty map is static: a temporary would be gone before the caller
// could use it.
const security::CredentialMap& credentials_of(const SyncRequest& request) {
  static const security::CredentialMap kNone;
  return request.credentials ? *request.credentials : kNone;
}

// A missing key, secret or passphrase is reported before any request.
std::expected<void, ConnectorError> require_credentials(const SyncRequest& request) {
  // The signer built here is dropped and only its error counts. The one sync passes to the readers
  // is key.signer from kucoin_key_info.
  KAVRO_TRY_VOID(KucoinSigner::from_credentials(credentials_of(request), "3", 0, {}));
  return {};
}

}  // namespace

// The client may hold an error instead of a client. Construction still succeeds, and check and
// sync return that error as their first step.
KucoinConnector::KucoinConnector(std::expected<net::NetClient, ConnectorError> client, WallClock clock)
    : client_(std::move(client)), clock_(std::move(clock)) {}

const ProviderDescriptor& KucoinConnector::descriptor() const { return *connector_descriptor("kucoin-api"); }

std::expected<CredentialCheck, ConnectorError> KucoinConnector::check(const SyncRequest& request) {
  if (!client_) return std::unexpected(client_.error());
  KAVRO_TRY_VOID(require_credentials(request));
  KAVRO_TRY(ServerClock server, kucoin_server_time(*client_, clock_));
  KAVRO_TRY(KucoinKeyStep key, kucoin_key_info(*client_, credentials_of(request), server.offset_ms, clock_));
  CredentialCheck c;
  c.ok = true;
  c.clock_skew_ms = server.offset_ms;
  c.markets = {core::MarketType::Spot, core::MarketType::Perpetual, core::MarketType::Futures};
  // The sign is dropped for the test and kept in the text: an offset of -4200 ms has magnitude
  // 4200, passes 3000 and is shown as -4.2 s. The warning thus starts before the 5 s tolerance is
  // used up.
  const std::int64_t magnitude = server.offset_ms < 0 ? -server.offset_ms : server.offset_ms;
  if (magnitude > 3000) {
    c.warnings.push_back(fmt::format(
        "L'orologio del PC differisce di {:.1f} s da quello di KuCoin (tolleranza 5 s): sincronizza {}.",
        static_cast<double>(server.offset_ms) / 1000.0, platform::text(platform::kSystemTime)));
  }
  if (key.unified) {
    c.warnings.emplace_back("Conto KuCoin in modalità Unified Trading Account: verranno usate le API UTA V2.");
  } else {
    c.warnings.emplace_back(
        "KuCoin conserva gli eseguiti spot solo 7 giorni e i futures 3 mesi: sincronizza almeno ogni settimana e "
        "importa lo storico più vecchio dall'export.");
  }
  if (key.key.sub_name) {
    c.warnings.emplace_back("La chiave appartiene a un sotto-account: vengono letti solo i suoi dati.");
  }
  c.permissions = std::move(key.permissions);
  c.external_ref = key.key.uid;
  c.base_currency = "USDT";
  return c;
}

std::expected<SyncStats, ConnectorError> KucoinConnector::sync(const SyncRequest& request, SyncSink& sink) {
  if (!client_) return std::unexpected(client_.error());
  const net::NetClient& client = *client_;
  KAVRO_TRY_VOID(require_credentials(request));
  KAVRO_TRY(ServerClock server, kucoin_server_time(client, clock_));
  KAVRO_TRY(KucoinKeyStep key, kucoin_key_info(client, credentials_of(request), server.offset_ms, clock_));
  std::vector<std::string> warnings;
  std::vector<std::string> notices;
  auto warn = [&](std::string text) {
    sink.warn(text);
    warnings.push_back(std::move(text));
  };
  // A fixed notice: shown with the warnings, the run stays `ok`.
  auto notice = [&](std::string text) {
    sink.notice(text);
    warnings.push_back(text);
    notices.push_back(std::move(text));
  };
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  // Read before the commit below sets the cursor. A full run counts as a first one, which brings
  // the notice and Partial quality.
  const bool first = !sink.cursor("kucoin:last_sync").has_value() || request.full;
  if (first) notice(std::string(kFirstRunText));
  KAVRO_TRY(Value spot_data, kucoin_get(client, "/api/v2/symbols", {}, nullptr));
  KAVRO_TRY(auto instruments, parse_kucoin_spot_symbols(spot_data));
  KAVRO_TRY(Value contract_data, kucoin_get(client, "/api/v1/contracts/active", {}, nullptr));
  // An odd contract is skipped with a warning; the account is still read.
  KAVRO_TRY(auto contracts, read_page_setting_aside(contract_data, kContractRows, "KuCoin: contratti",
                                                    std::function<void(std::string)>(warn), parse_kucoin_contracts));
  for (auto& c : contracts) instruments.push_back(std::move(c));
  // The map must be built before the next statement moves the instruments into the sink.
  const KucoinContractMap map = build_contract_map(instruments);
  KAVRO_TRY_VOID(sink.add_instruments(std::move(instruments)));
  KucoinSyncStep step{sink, client, key.signer, clock_, request.history_start, request.full, map, {}, {}, {}};
  if (key.unified) {
    KAVRO_TRY_VOID(kucoin_unified_sync(step));
  } else {
    KAVRO_TRY_VOID(kucoin_classic_sync(step));
  }
  // Both kinds of note lower the quality to Partial below, but incomplete_notes raise a warning
  // while key_notes raise a notice, which leaves the run `ok`.
  if (!step.incomplete_notes.empty()) {
    warn(fmt::format("KuCoin: dati possibilmente incompleti per {}.", fmt::join(step.incomplete_notes, ", ")));
  }
  if (!step.key_notes.empty()) {
    notice(fmt::format("KuCoin: dati possibilmente incompleti per {}.", fmt::join(step.key_notes, ", ")));
  }
  // An error in any step above returns before this point, so a failed pass does not record a new
  // sync time.
  KAVRO_TRY_VOID(sink.commit(std::make_pair(std::string("kucoin:last_sync"), Value::integer(now_ms(clock_)))));
  SyncStats stats;
  stats.streams = {key.unified ? "unified" : "classic"};
  stats.warnings = std::move(warnings);
  std::sort(notices.begin(), notices.end());
  stats.notices = std::move(notices);
  stats.executions = step.counters.executions;
  stats.orders = step.counters.orders;
  stats.ledger = step.counters.ledger;
  stats.requests = client.stats ? client.stats->requests.load() : 0;
  stats.history_quality =
      (!step.incomplete_notes.empty() || !step.key_notes.empty() || first) ? core::DataQuality::Partial
                                                                            : core::DataQuality::Complete;
  return stats;
}

}  // namespace kucoin

// A client that could not be built is passed on as an error, so the factory still returns a
// connector.
std::unique_ptr<Connector> make_kucoin_connector(const ConnectorOptions& options) {
  auto client = build_provider_client(net::kucoin_policy(), options.base_url, {});
  return std::make_unique<kucoin::KucoinConnector>(std::move(client), options.clock);
}

}  // namespace kavro::connectors
