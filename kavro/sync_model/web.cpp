/*
 * Derives a numeric web id for a trade by hashing its key, and builds the browser's view of an
 * account by copying fields one by one.
 */
#include "kavro/sync_model/web.hpp"

#include "kavro/e2e/hash.hpp"

namespace kavro::sync_model {

std::uint64_t web_trade_id(std::string_view trade_key) {
  auto d = e2e::sha256({e2e::text_bytes("kavro/v1/trade-id\n"), e2e::text_bytes(trade_key)});
  std::uint64_t v = 0;
  // Reads the first eight digest bytes as a big-endian number. The shift below keeps 64 - 11 = 53
  // bits, which a JavaScript number holds exactly.
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[static_cast<std::size_t>(i)];
  v >>= 11;
  return v == 0 ? 1 : v;
}

WebAccount web_account_from_account(const db::Account& a) {
  WebAccount w;
  w.id = a.id;
  w.name = a.name;
  w.provider = a.provider;
  w.connection = a.connection;
  w.kind = a.kind;
  w.base_currency = a.base_currency;
  w.markets = a.markets;
  w.position_mode = a.position_mode;
  w.tags = a.tags;
  w.color = a.color;
  w.nominal_capital = a.nominal_capital;
  w.archived = a.archived;
  w.created_at = a.created_at;
  if (const auto* settings = a.settings.as_object()) {
    if (const auto* b = settings->find("breakeven"); b && !b->is_null()) w.breakeven = *b;
  }
  return w;
}

}  // namespace kavro::sync_model
