/*
 * Forwards a connector's records to the run's sink while keeping the bookkeeping of that run. The
 * push methods drop repeats where records carry a deduplication key, note the instruments used,
 * update the counters and then hand the remaining batch to the sink. Sets of seen keys live as
 * long as the context, so repeats are caught across batches as well as within one.
 * add_used_instruments belongs after the pushes, because it sends what they collected.
 */
#include "kavro/connectors/connector/run_context.hpp"

#include <algorithm>
#include <functional>
#include <random>

#include <fmt/format.h>

namespace kavro::connectors {

namespace {

// Per-process random key, so hash flooding by crafted ids is not predictable.
std::size_t hash_seed() {
  // The seed is fixed on first use and must not change afterwards, or entries already in a set
  // could no longer be found. Two draws are combined because one random_device call yields 32 bits
  // on common platforms.
  static const std::size_t seed = [] {
    std::random_device rd;
    return (static_cast<std::size_t>(rd()) << 32) ^ rd();
  }();
  return seed;
}

}  // namespace

// The second string is mixed into a hash that already depends on the first, so swapping the two
// strings normally gives another value.
std::size_t ConnectorCtx::PairHash::operator()(const std::pair<std::string, std::string>& p) const {
  std::size_t h = hash_seed();
  h ^= std::hash<std::string>{}(p.first) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::expected<std::uint64_t, ConnectorError> ConnectorCtx::push_executions(std::vector<db::Execution> executions) {
  std::vector<db::Execution> kept;
  kept.reserve(executions.size());
  for (auto& e : executions) {
    // A fill is the same one only within its id's scope: two symbols may
    // number their trades alike on one stream.
    std::string where = e.stream;
    // The separator keeps the two parts apart: stream a with scope bc and stream ab with scope c
    // would otherwise share a key. Without a scope the key is the stream alone.
    if (!e.id_scope.empty()) where.append(1, '\x1f').append(e.id_scope);
    // The id is copied into the set, not moved, because the execution itself is still to be
    // forwarded.
    if (!seen_executions_.emplace(std::move(where), e.external_id).second) continue;
    used_instruments_.insert(e.instrument);
    kept.push_back(std::move(e));
  }
  if (kept.empty()) return 0;
  for (const auto& e : kept) {
    // The set answers whether a stream is new, and the vector keeps the order of first appearance,
    // which a sorted set would lose.
    if (seen_streams_.insert(e.stream).second) stats_.streams.push_back(e.stream);
  }
  // The count is taken before the batch is moved away, and the counter grows before the sink
  // answers, so a failed batch is still counted.
  const std::uint64_t n = kept.size();
  stats_.executions += n;
  KAVRO_TRY_VOID(sink_->add_executions(std::move(kept)));
  return n;
}

std::expected<std::uint64_t, ConnectorError> ConnectorCtx::push_orders(std::vector<db::Order> orders) {
  if (orders.empty()) return 0;
  for (const auto& o : orders) used_instruments_.insert(o.instrument);
  const std::uint64_t n = orders.size();
  stats_.orders += n;
  KAVRO_TRY_VOID(sink_->add_orders(std::move(orders)));
  return n;
}

std::expected<std::uint64_t, ConnectorError> ConnectorCtx::push_ledger(std::vector<db::LedgerEntry> rows) {
  std::vector<db::LedgerEntry> kept;
  kept.reserve(rows.size());
  for (auto& r : rows) {
    // A ledger row is identified by stream and external id, in a set separate from the executions,
    // so an equal pair in both is no clash.
    if (!seen_ledger_.emplace(r.stream, r.external_id).second) continue;
    if (r.instrument) used_instruments_.insert(*r.instrument);
    kept.push_back(std::move(r));
  }
  if (kept.empty()) return 0;
  const std::uint64_t n = kept.size();
  stats_.ledger += n;
  KAVRO_TRY_VOID(sink_->add_ledger(std::move(kept)));
  return n;
}

std::expected<void, ConnectorError> ConnectorCtx::push_level_events(std::vector<db::LevelEvent> events) {
  if (events.empty()) return {};
  for (const auto& e : events) used_instruments_.insert(e.instrument);
  return sink_->add_level_events(std::move(events));
}

std::expected<void, ConnectorError> ConnectorCtx::set_stream_positions(std::string stream,
                                                                       std::vector<db::OpenPosition> positions) {
  for (const auto& p : positions) used_instruments_.insert(p.instrument);
  return sink_->set_positions(std::move(stream), std::move(positions));
}

std::expected<void, ConnectorError> ConnectorCtx::push_balances_if_any(std::vector<db::BalanceSnapshot> balances) {
  if (balances.empty()) return {};
  return sink_->add_balances(std::move(balances));
}

// Walks the used keys in their sorted order, so the batch has a stable order whatever order the
// pushes came in. A key not found in known is still sent, built from its symbol and market, so
// that records never refer to an instrument left out of the batch.
std::expected<std::uint64_t, ConnectorError> ConnectorCtx::add_used_instruments(const KnownInstruments& known) {
  std::vector<core::Instrument> out;
  std::vector<std::string> missing;
  for (const auto& key : used_instruments_) {
    if (auto it = known.find(key); it != known.end()) {
      out.push_back(it->second);
    } else {
      out.push_back(core::Instrument::make(key.symbol, key.market, core::AssetClass::Crypto));
      missing.push_back(key.symbol);
    }
  }
  if (!missing.empty()) {
    // One symbol missing in two markets is listed twice here. Sorting first is required because
    // unique removes just adjacent repeats, so ETH in spot and perpetual is counted and named
    // once.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    // At most ten names are shown, while the message still gives the full count.
    const std::size_t shown = std::min<std::size_t>(missing.size(), 10);
    std::string list;
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) list += ", ";
      list += missing[i];
    }
    warn_once_text(fmt::format(
        "Specifiche non disponibili per {} strumenti non più quotati ({}{}): dimensione contratto assunta 1",
        missing.size(), list, missing.size() > 10 ? ", …" : ""));
  }
  if (out.empty()) return 0;
  const std::uint64_t n = out.size();
  KAVRO_TRY_VOID(sink_->add_instruments(std::move(out)));
  return n;
}

void ConnectorCtx::warn_once(std::string_view text) {
  if (std::find(stats_.warnings.begin(), stats_.warnings.end(), text) != stats_.warnings.end()) return;
  sink_->warn(std::string(text));
  stats_.warnings.emplace_back(text);
}

void ConnectorCtx::warn_once_text(std::string text) { warn_once(text); }

void ConnectorCtx::notice_once(std::string_view text) {
  // Notices are also entered in the warnings list, so a text sent through either method is not
  // sent again through the other.
  if (std::find(stats_.warnings.begin(), stats_.warnings.end(), text) != stats_.warnings.end()) return;
  sink_->notice(std::string(text));
  stats_.warnings.emplace_back(text);
  stats_.notices.emplace_back(text);
}

SyncStats ConnectorCtx::take_stats() {
  SyncStats out = std::move(stats_);
  // A moved-from value has no guaranteed content, hence the explicit reset. The seen sets are
  // untouched: repeats stay blocked, and a stream listed before is not listed again. Warning texts
  // are remembered in the statistics, so they can be sent anew.
  stats_ = SyncStats{};
  return out;
}

void insert_known_instrument(KnownInstruments& known, core::Instrument instrument) {
  // The key is taken first because the instrument is moved into the map on the next line.
  auto key = core::instrument_key(instrument);
  known.insert_or_assign(std::move(key), std::move(instrument));
}

}  // namespace kavro::connectors
