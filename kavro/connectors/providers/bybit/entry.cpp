// The Bybit connector: the connection check (clock, key rights, account
// mode) and the sync entry. A key that is not read-only, or that may
// withdraw, is refused before any account data is read.
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/bybit/entry.hpp"
#include "kavro/connectors/providers/bybit/request.hpp"
#include "kavro/connectors/providers/bybit/sync.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors {

namespace bybit {

std::expected<BybitKeyInfo, ConnectorError> bybit_key_permissions(const Value& result) {
  const auto read_only = json_field_i64_opt(result, "readOnly");
  if (!read_only) {
    return std::unexpected(ConnectorError::not_read_only(
        "impossibile confermare che la chiave Bybit sia di sola lettura (campo 'readOnly' assente)"));
  }
  BybitKeyInfo info;
  auto& raw = info.permissions.raw_permissions;
  raw.push_back(fmt::format("readOnly={}", *read_only));
  bool withdraw = false;
  if (const Value* perms = result.find("permissions"); perms != nullptr && perms->as_object() != nullptr) {
    // Object members are kept in ascending key order.
    for (const auto& member : perms->as_object()->members()) {
      const auto* list = member.value.as_array();
      if (list == nullptr) continue;
      for (const Value& v : *list) {
        const auto* s = v.as_string();
        if (s == nullptr) continue;
        raw.push_back(fmt::format("{}:{}", member.key, *s));
        if (member.key == "Wallet" && *s == "Withdraw") withdraw = true;
      }
    }
  }
  if (*read_only != 1) {
    return std::unexpected(ConnectorError::not_read_only(
        "la chiave Bybit è di tipo lettura e scrittura (readOnly = 0): crea una nuova chiave con permessi "
        "'Read-Only'"));
  }
  if (withdraw) {
    return std::unexpected(ConnectorError::not_read_only(
        "la chiave Bybit ha il permesso di prelievo (Wallet → Withdraw): rimuovilo o crea una chiave 'Read-Only'"));
  }
  const Value* ips = result.find("ips");
  bool bound = false;
  if (ips != nullptr && ips->as_array() != nullptr && !ips->as_array()->empty()) {
    bound = true;
    for (const Value& v : *ips->as_array()) {
      if (v.as_string() != nullptr && *v.as_string() == "*") bound = false;
    }
  }
  if (!bound) {
    info.warnings.emplace_back(
        "Chiave Bybit senza IP associato: Bybit la disattiva dopo 90 giorni (e 7 giorni dopo un cambio password)");
  }
  if (auto days = json_field_i64_opt(result, "deadlineDay"); days && *days > 0) {
    info.warnings.push_back(fmt::format("La chiave Bybit scade tra {} giorni ({})", *days,
                                        json_field_text(result, "expiredAt").value_or("")));
  }
  info.is_master = json_field_bool(result, "isMaster");
  if (info.is_master == false) {
    info.warnings.emplace_back(
        "Chiave di un sub-account: vengono letti solo i dati del sub-account (i prelievi richiedono la chiave del "
        "conto principale)");
  }
  if (json_field_i64_opt(result, "uta") == 0) {
    info.warnings.emplace_back(
        "Conto Bybit classico: lo storico precedente al passaggio al conto unificato è leggibile solo con l'opzione "
        "'preUpgrade'");
  }
  info.permissions.can_read = true;
  info.permissions.can_trade = false;
  info.permissions.can_withdraw = false;
  info.permissions.can_transfer = false;
  info.permissions.notes = info.warnings;
  info.user_id = json_field_text(result, "userID");
  return info;
}

std::expected<BybitKeyInfo, ConnectorError> bybit_key_info(BybitClient& client) {
  KAVRO_TRY(auto result, bybit_request(client, bybit_endpoint("/v5/user/query-api"), {}));
  return bybit_key_permissions(result);
}

std::vector<core::MarketType> bybit_check_markets(const std::vector<core::MarketType>& markets) {
  using core::MarketType;
  auto has = [&](MarketType m) { return std::find(markets.begin(), markets.end(), m) != markets.end(); };
  std::vector<MarketType> out;
  if (markets.empty() || has(MarketType::Spot) || has(MarketType::Margin)) out.push_back(MarketType::Spot);
  if (markets.empty() || has(MarketType::Perpetual) || has(MarketType::Futures)) {
    out.push_back(MarketType::Perpetual);
    out.push_back(MarketType::Futures);
  }
  return out;
}

std::int64_t bybit_history_floor(std::optional<std::int64_t> history_start) {
  return (history_start && *history_start > kFloor2018) ? *history_start : kFloor2018;
}

namespace {

class BybitConnector final : public Connector {
 public:
  explicit BybitConnector(const ConnectorOptions& options) : base_url_(options.base_url), clock_(options.clock) {
    descriptor_ = connector_descriptor("bybit-api");
    if (descriptor_ == nullptr) std::abort();  // the catalogue lists every connector
  }

  const ProviderDescriptor& descriptor() const override { return *descriptor_; }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override {
    KAVRO_TRY(auto client, bybit_client_new(request, base_url_, true, clock_));
    KAVRO_TRY(const std::int64_t offset, bybit_sync_clock(client));
    KAVRO_TRY(auto key, bybit_key_info(client));
    CredentialCheck out;
    out.warnings = key.warnings;
    auto info = bybit_request(client, bybit_endpoint("/v5/account/info"), {});
    if (info) {
      const auto mode = json_field_i64_opt(*info, "unifiedMarginStatus");
      if (mode == 3 || mode == 4) {
        out.warnings.emplace_back("Conto unificato 1.0: i contratti inverse hanno un portafoglio separato");
      } else if (mode == 1) {
        out.warnings.emplace_back("Conto Bybit classico: Bybit indica questa modalità come non più disponibile");
      }
    } else {
      out.warnings.push_back("Modalità del conto non leggibile: " + info.error().display());
    }
    if (offset > 1000 || offset < -1000) {
      out.warnings.push_back(fmt::format(
          "L'orologio del PC differisce di {} ms da quello di Bybit: Kavro compensa, ma sincronizza {}",
          offset, platform::text(platform::kSystemTime)));
    }
    out.ok = true;
    out.permissions = key.permissions;
    out.external_ref = key.user_id;
    out.base_currency = "USD";
    out.markets = bybit_check_markets(request.account.markets);
    out.clock_skew_ms = offset;
    return out;
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override {
    KAVRO_TRY(auto client, bybit_client_new(request, base_url_, true, clock_));
    ConnectorCtx ctx(sink);
    sink.progress("Bybit: orologio e permessi", 0, std::nullopt);
    KAVRO_TRY(const std::int64_t offset, bybit_sync_clock(client));
    KAVRO_TRY(auto key, bybit_key_info(client));
    // The key's own facts (no IP bound, an expiry date) are notices: no data goes unread for them.
    for (const auto& w : key.warnings) ctx.notice_once(w);
    BybitSyncCtx run;
    run.client = &client;
    run.request = &request;
    run.sink = &sink;
    run.ctx = &ctx;
    run.run_now_ms = now_ms(clock_) + offset;
    run.history_floor_ms = bybit_history_floor(request.history_start);
    const auto markets = bybit_check_markets(request.account.markets);
    run.spot = std::find(markets.begin(), markets.end(), core::MarketType::Spot) != markets.end();
    run.derivatives = std::find(markets.begin(), markets.end(), core::MarketType::Perpetual) != markets.end();
    run.full = request.full;
    KAVRO_TRY_VOID(bybit_sync(run));
    SyncStats stats = ctx.take_stats();
    stats.requests = client.net.stats ? client.net.stats->requests.load() : 0;
    return stats;
  }

 private:
  std::optional<std::string> base_url_;
  WallClock clock_;
  const ProviderDescriptor* descriptor_ = nullptr;
};

}  // namespace

}  // namespace bybit

std::unique_ptr<Connector> make_bybit_connector(const ConnectorOptions& options) {
  return std::make_unique<bybit::BybitConnector>(options);
}

}  // namespace kavro::connectors
