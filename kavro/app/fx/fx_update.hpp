// The two updates that fill the rate store: the ECB's euro reference rates,
// and daily USDT closes of the crypto assets that trades settle or pay fees
// in. The scheduler and the fx_update command run both, in this order.
//
// Neither holds a lock across a download: the settings copy is taken at
// once, the writer only around one write, readers only for one read. Each
// write is final when it succeeds; nothing is rolled back across windows or
// assets.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/net/client.hpp"

namespace kavro::app {

class AppContext;

struct FxUpdateResult {
  std::string source;  // "ecb" or "crypto"
  std::uint64_t rates_written = 0;
  std::optional<std::string> latest_date;
  std::string attribution;
  std::vector<std::string> assets_updated;
  // Rebuilt by the update because the stored rates now reach a cost they
  // lacked; a rebuild of the accounts holding assets_updated skips them.
  std::vector<core::Uuid> rebuilt_accounts;
};

inline constexpr std::string_view kEcbHistoryPath = "/stats/eurofxref/eurofxref-hist.xml";
inline constexpr std::string_view kEcb90DaysPath = "/stats/eurofxref/eurofxref-hist-90d.xml";
inline constexpr std::string_view kMarketDataOff = "Dati di mercato pubblici disattivati";

// What the updates reach the network and the clock through. Production uses
// fx_update_env_default(); tests and kavro-dev give loopback clients, scripted
// candle sources and a fixed clock.
struct FxUpdateEnv {
  std::function<std::expected<net::NetClient, net::NetError>()> ecb_client;
  std::function<std::vector<std::unique_ptr<connectors::CandleSource>>()> candle_sources;
  std::function<std::int64_t()> now_ms;
};

[[nodiscard]] FxUpdateEnv fx_update_env_default();

// Points the ECB download, or every candle venue's client, at one loopback
// server (kavro-dev and test builds only call these).
void fx_update_env_ecb_at(FxUpdateEnv& env, std::string base_url);
void fx_update_env_candles_at(FxUpdateEnv& env, std::string base_url);

// Store the ECB file's rates, or the daily closes; then the accounts whose
// stored costs lacked a rate that the stored rates now give, on whichever
// day, are rebuilt (rebuild_accounts_lacking_rates). A failing rebuild is the
// update's error; the rates stay stored.
[[nodiscard]] std::expected<FxUpdateResult, AppError> update_ecb_rates(AppContext& ctx, const FxUpdateEnv& env);
[[nodiscard]] std::expected<FxUpdateResult, AppError> update_crypto_closes(AppContext& ctx, const FxUpdateEnv& env);

// The ECB file to fetch: the 90-day file while the newest stored ECB day is
// fewer than 81 days old, the full history otherwise.
[[nodiscard]] std::string_view ecb_file_for(const std::optional<std::string>& latest_day, std::int64_t now_ms);

// A close as a stored rate: shortest decimal text, rounded half to even to 10
// places, normalised; nothing for NaN, infinities and values not above 0.
[[nodiscard]] std::optional<core::Decimal> close_to_rate(double close);

}  // namespace kavro::app
