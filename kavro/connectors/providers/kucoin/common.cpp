#include "kavro/connectors/providers/kucoin/common.hpp"

#include <fmt/format.h>

#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::kucoin {

std::int64_t epoch_to_ms(std::int64_t value) {
  const std::uint64_t mag =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1U : static_cast<std::uint64_t>(value);
  if (mag <= 100'000'000'000ULL) return value * 1000;
  if (mag <= 100'000'000'000'000ULL) return value;
  if (mag <= 100'000'000'000'000'000ULL) return value / 1000;
  return value / 1'000'000;
}

std::optional<std::int64_t> kucoin_time_opt(const Value& object, std::string_view key) {
  auto v = json_field_i64_opt(object, key);
  if (!v) return std::nullopt;
  return epoch_to_ms(*v);
}

std::expected<std::int64_t, ConnectorError> kucoin_time_req(const Value& object, std::string_view key) {
  auto v = kucoin_time_opt(object, key);
  if (!v) return std::unexpected(json_field_unread(object, key));
  return *v;
}

namespace {
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string normalize_kucoin_currency(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(upper(c));
  if (out == "XBT") return "BTC";
  return out;
}

std::expected<core::Side, ConnectorError> parse_kucoin_side(std::string_view text) {
  std::string l;
  l.reserve(text.size());
  for (char c : text) l.push_back(lower(c));
  if (l == "buy") return core::Side::Buy;
  if (l == "sell") return core::Side::Sell;
  return std::unexpected(ConnectorError::unexpected_response("lato sconosciuto: " + l));
}

core::PositionSide parse_kucoin_position_side(const std::optional<std::string>& text) {
  if (!text) return core::PositionSide::Both;
  std::string u;
  for (char c : *text) u.push_back(upper(c));
  if (u == "LONG") return core::PositionSide::Long;
  if (u == "SHORT") return core::PositionSide::Short;
  return core::PositionSide::Both;
}

std::optional<core::LevelKind> kucoin_stop_level_kind(bool sells, std::string_view stop) {
  if (stop == "up") return sells ? core::LevelKind::TakeProfit : core::LevelKind::StopLoss;
  if (stop == "down") return sells ? core::LevelKind::StopLoss : core::LevelKind::TakeProfit;
  return std::nullopt;
}

bool is_maker_text(std::string_view text) { return text == "maker"; }
bool is_maker_text_upper(std::string_view text) { return text == "MAKER"; }
ConnectorError fill_without_time_error() { return ConnectorError::unexpected_response("eseguito senza tempo"); }

ConnectorError classify_kucoin_error(std::uint16_t status, std::string_view code, std::string_view message) {
  std::string text = fmt::format("KuCoin {}: {}", code, message);
  if (code == "400001" || code == "400003" || code == "400004" || code == "400005") {
    return ConnectorError::invalid_credentials(std::move(text));
  }
  if (code == "400002") {
    return ConnectorError::invalid_credentials(text + " \u2014 l'orologio del PC differisce di oltre 5 s da quello di KuCoin");
  }
  if (code == "400006") {
    return ConnectorError::invalid_credentials(text + " \u2014 IP non presente nella whitelist della chiave");
  }
  if (code == "400007") return ConnectorError::missing_permission(std::move(text));
  if (code == "429000" || code == "200002" || code == "1015") return ConnectorError::rate_limited(std::move(text));
  if (status == 401) return ConnectorError::invalid_credentials(std::move(text));
  if (status == 429) return ConnectorError::rate_limited(std::move(text));
  return ConnectorError::provider(std::string(code), std::string(message));
}

std::expected<Value, ConnectorError> kucoin_envelope_data(Value reply, std::uint16_t status) {
  auto code = json_field_text(reply, "code");
  if (!code) return std::unexpected(ConnectorError::unexpected_response("risposta KuCoin senza 'code'"));
  if (*code == "200000") {
    Value* data = reply.is_object() ? reply.as_object()->find("data") : nullptr;
    return data != nullptr ? std::move(*data) : Value::null();
  }
  const std::string message = json_field_text(reply, "msg").value_or(std::string());
  return std::unexpected(classify_kucoin_error(status, *code, message));
}

ContractLookup kucoin_contract_lookup(const KucoinContractMap& map, std::string_view symbol) {
  auto it = map.find(std::string(symbol));
  if (it == map.end()) return {};
  return {it->second.market, it->second.settle, true};
}

KucoinContractMap build_contract_map(const std::vector<core::Instrument>& instruments) {
  KucoinContractMap map;
  for (const auto& i : instruments) {
    if (i.market == core::MarketType::Spot) continue;
    map.insert_or_assign(i.symbol, ContractInfo{i.market, i.settle});
  }
  return map;
}

SymbolSet cursor_text_set(SyncSink& sink, std::string_view key) {
  SymbolSet out;
  auto stored = sink.cursor(key);
  if (!stored) return out;
  const auto* a = stored->as_array();
  if (a == nullptr) return out;
  for (const auto& v : *a) {
    if (const auto* s = v.as_string()) out.insert(*s);
  }
  return out;
}

Value symbol_set_json(const SymbolSet& set) {
  std::vector<std::string> list(set.begin(), set.end());
  return text_list_to_json(list);
}

}  // namespace kavro::connectors::kucoin
