// One Bitget sync run: clock, key check, instruments, the history of the
// account's mode, the run's warnings and the last-sync mark.
#include "kavro/connectors/providers/bitget/sync.hpp"

#include "kavro/connectors/providers/bitget/check.hpp"
#include "kavro/connectors/support/settings.hpp"

namespace kavro::connectors::bitget {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::expected<SyncStats, ConnectorError> bitget_sync(const BitgetClient& client, const SyncRequest& request,
                                                    SyncSink& sink) {
  SyncStats stats;
  const auto warn = [&](std::string text) {
    sink.warn(text);
    stats.warnings.push_back(std::move(text));
  };
  KAVRO_TRY(auto time, bitget_server_time(client));
  KAVRO_TRY(auto signer, bitget_credentials(request, client.clock));
  signer->set_clock_offset(time.offset_ms);
  const bool demo = is_demo_environment(request);
  KAVRO_TRY(auto key, bitget_key_check(client, *signer, demo));
  for (auto& w : key.warnings) warn(std::move(w));
  if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  bool notice = false;
  if (!sink.cursor("bitget:last_sync") || request.full) {
    notice = true;
    // A fixed notice: shown with the warnings, the run stays `ok`.
    std::string text =
        "Bitget fornisce via API solo gli ultimi 90 giorni di eseguiti, ordini e movimenti: per lo storico "
        "precedente importa l'export CSV/Excel del sito (disponibile dal 2018).";
    sink.notice(text);
    stats.warnings.push_back(text);
    stats.notices.push_back(std::move(text));
  }
  KAVRO_TRY(auto spot, bitget_get(client, nullptr, kSpotSymbols, {}));
  KAVRO_TRY(auto instruments, bitget_spot_instruments(spot));
  for (std::string_view pt : kProductTypes) {
    KAVRO_TRY(auto data, bitget_get(client, nullptr, kContracts, {{"productType", std::string(pt)}}));
    KAVRO_TRY(auto contracts, bitget_contract_instruments(data, pt));
    for (auto& c : contracts) instruments.push_back(std::move(c));
  }
  const FuturesCatalogue catalogue = bitget_futures_catalogue(instruments);
  KAVRO_TRY_VOID(sink.add_instruments(std::move(instruments)));

  HistoryContext ctx;
  ctx.client = &client;
  ctx.signer = signer.get();
  ctx.request = &request;
  ctx.sink = &sink;
  ctx.catalogue = &catalogue;
  ctx.demo = demo;
  ctx.hedge = key.hedge;
  switch (key.mode) {
    case BitgetAccountMode::Classic:
      KAVRO_TRY_VOID(bitget_classic_sync(ctx));
      stats.streams.emplace_back("classic");
      break;
    case BitgetAccountMode::Unified:
      KAVRO_TRY_VOID(sync_bitget_unified(ctx));
      stats.streams.emplace_back("unified");
      break;
    case BitgetAccountMode::Switching:
      warn("Il conto Bitget sta cambiando modalit\xC3\xA0 (Classic \xE2\x86\x94 Unified): nessun dato letto, riprova "
           "pi\xC3\xB9 tardi.");
      break;
  }
  if (!ctx.skipped_sections.empty()) {
    warn("Ambiente demo di Bitget: dati non forniti dalla demo e saltati \xE2\x80\x94 " +
         join(ctx.skipped_sections, "; ") + ".");
  }
  if (!ctx.gap_sections.empty()) {
    warn("Bitget conserva solo 90 giorni di storico via API e l'ultima sincronizzazione \xC3\xA8 pi\xC3\xB9 vecchia: "
         "possibili dati mancanti per " +
         join(ctx.gap_sections, ", ") + ". Importa il periodo scoperto dall'export CSV/Excel di Bitget.");
  }
  KAVRO_TRY_VOID(sink.commit(std::pair{std::string("bitget:last_sync"), Value::integer(now_ms(client.clock))}));
  stats.executions = ctx.counters.executions;
  stats.orders = ctx.counters.orders;
  stats.ledger = ctx.counters.ledger;
  stats.requests = bitget_requests_sent(client);
  const bool partial = !ctx.gap_sections.empty() || notice || key.mode == BitgetAccountMode::Switching;
  stats.history_quality = partial ? core::DataQuality::Partial : core::DataQuality::Complete;
  return stats;
}

}  // namespace kavro::connectors::bitget
