/*
 * Runs the Binance steps of a credential check and of a history sync in a fixed order. Both build
 * a client from the request, then measure the clock offset, which the signer reads at every
 * attempt, and then judge the key's permissions, so a refused key ends the run before its account
 * data is read. After that point the check turns failed reads into warnings, while the sync passes
 * a BinanceRun to the history walk and returns its statistics.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/binance/client.hpp"
#include "kavro/connectors/providers/binance/sync.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors {

namespace {

using binance::BinanceClient;

class BinanceConnector final : public Connector {
 public:
  explicit BinanceConnector(ConnectorOptions options) : options_(std::move(options)) {}

  [[nodiscard]] const ProviderDescriptor& descriptor() const override {
    const ProviderDescriptor* d = connector_descriptor("binance-api");
    if (d == nullptr) std::abort();  // the catalogue lists every connector
    return *d;
  }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override {
    KAVRO_TRY(auto client, binance::binance_client_new(request, options_.base_url, options_.clock));
    KAVRO_TRY(auto offset, binance::sync_server_time(client));
    KAVRO_TRY(auto judged, binance::read_key_permissions(client));
    CredentialCheck out;
    // Set once the clock and permission steps have passed; nothing below clears it, since later
    // failures only add warnings.
    out.ok = true;
    out.warnings = std::move(judged.second);
    out.permissions = std::move(judged.first);
    const auto flags = binance::market_flags(request);
    if (auto account = binance::signed_get_json(client, "/api/v3/account", {{"omitZeroBalances", "true"}})) {
      if (const auto* o = account->as_object()) {
        if (const auto* uid = o->find("uid"); uid != nullptr && uid->as_number() != nullptr &&
                                              uid->as_number()->is_integer()) {
          // The uid is parsed from the number's own text, so a large id is not rounded through a
          // double. One that does not fit 64 bits leaves external_ref unset.
          if (auto v = parse_i64_text(uid->as_number()->lexeme())) out.external_ref = std::to_string(*v);
        }
      }
    } else {
      out.warnings.push_back("Conto spot non leggibile: " + account.error().display());
    }
    // The position mode is asked only when the request includes futures; otherwise, or when the
    // field is no boolean, position_mode stays unset.
    if (flags.futures) {
      if (auto config = binance::signed_get_json(client, "/fapi/v1/accountConfig", {})) {
        if (const auto* o = config->as_object()) {
          if (const auto* dual = o->find("dualSidePosition"); dual != nullptr && dual->as_bool() != nullptr) {
            out.position_mode = *dual->as_bool() ? core::PositionMode::Hedging : core::PositionMode::Netting;
          }
        }
      } else {
        out.warnings.push_back("Futures USDⓈ-M non leggibili con questa chiave: " + config.error().display());
      }
    }
    // The limits are exclusive: an offset of 1000 ms says nothing, 1001 or -1001 adds the warning.
    // clock_skew_ms carries the offset either way.
    if (offset > 1000 || offset < -1000) {
      out.warnings.push_back(fmt::format(
          "L'orologio del PC differisce di {} ms da quello di Binance: Kavro compensa, ma sincronizza {}",
          offset, platform::text(platform::kSystemTime)));
    }
    out.markets = binance::markets_from_flags(flags.spot, flags.margin, flags.futures);
    out.clock_skew_ms = offset;
    return out;
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override {
    KAVRO_TRY(auto client, binance::binance_client_new(request, options_.base_url, options_.clock));
    binance::BinanceRun run(sink, client, request);
    sink.progress("Binance: orologio e permessi", 0, std::nullopt);
    KAVRO_TRY(auto offset, binance::sync_server_time(client));
    (void)offset;
    KAVRO_TRY(auto judged, binance::read_key_permissions(client));
    // The key's own facts are notices: no data goes unread for them.
    for (const auto& w : judged.second) run.ctx.notice_once(w);
    const auto flags = binance::market_flags(request);
    run.spot = flags.spot;
    run.margin = flags.margin;
    run.futures = flags.futures;
    run.reset = request.full;
    // Needs the clock step above: the run's time is Binance's, not the PC's. With the PC at
    // 1,765,000,000,000 and an offset of -2,500, it is 1,764,999,997,500.
    run.now_ms = now_ms(options_.clock) + client.clock_offset->load();
    // A requested start can only move the floor later; one at or before kHistoryFloorMs leaves the
    // run's default in place.
    if (request.history_start && *request.history_start > binance::kHistoryFloorMs) {
      run.history_floor_ms = *request.history_start;
    }
    auto result = binance::sync_binance_history(run);
    if (!result) return std::unexpected(std::move(result).error());
    SyncStats stats = run.ctx.take_stats();
    // The client is built for this run, so its counter starts with it; a client without a counter
    // reports 0.
    stats.requests = client.net.stats ? client.net.stats->requests.load() : 0;
    return stats;
  }

 private:
  ConnectorOptions options_;
};

}  // namespace

std::unique_ptr<Connector> make_binance_connector(const ConnectorOptions& options) {
  return std::make_unique<BinanceConnector>(options);
}

}  // namespace kavro::connectors
