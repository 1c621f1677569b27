// A digest of everything one in-memory demo generation holds: every bar of
// every path (doubles by their bits), every execution, level and ledger row
// field by field. Two generations digest alike only when they are identical
// to the bit, so a faster generator can be held to the one it replaces.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "kavro/app/demo/synthesis.hpp"

namespace kavro::app::demo::testing {

// Feeds values into one running 64-bit hash, so the order of calls counts as much as the values.
// Every typed method ends in byte().
class DemoDigest {
 public:
  void text(std::string_view s) {
    for (const char c : s) byte(static_cast<std::uint8_t>(c));
    byte(0xff);  // field separator: "ab","c" differs from "a","bc"
  }
  // Shifts out the lowest byte first, which gives the same digest whatever the byte order of the
  // machine.
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  // Hashing the bits tells 0.0 from -0.0 and catches a change in the last place.
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void dec(const core::Decimal& d) { text(d.to_string()); }
  template <class T, class F>
  void opt(const std::optional<T>& v, F&& f) {
    // The presence byte keeps an absent value apart from a present zero or empty string.
    byte(v ? 1 : 0);
    if (v) f(*v);
  }
  [[nodiscard]] std::uint64_t value() const { return h_; }

 private:
  // FNV-1a, 64 bits: enough to tell a changed draw from none.
  void byte(std::uint8_t b) {
    // FNV-1a folds the byte in before multiplying; the product wraps modulo 2^64, which is well
    // defined for unsigned integers.
    h_ ^= b;
    h_ *= 0x100000001b3ull;
  }
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// Each length goes in ahead of its elements, so values cannot slip from one list into the next
// unnoticed.
inline void digest_path(DemoDigest& d, const PricePath& p) {
  d.i64(p.start);
  d.u64(p.closes.size());
  for (const double c : p.closes) d.f64(c);
  d.u64(p.bars.size());
  for (const auto& b : p.bars) {
    d.i64(b.time);
    d.f64(b.open);
    d.f64(b.high);
    d.f64(b.low);
    d.f64(b.close);
    d.opt(b.volume, [&](double v) { d.f64(v); });
  }
}

// Walks executions, levels and ledger rows in stored order, so a mere reordering changes the
// digest. A field added to one of these records stays invisible until it is listed here, and
// listing it changes all earlier digests.
inline void digest_activity(DemoDigest& d, const DemoActivity& a) {
  auto dec = [&](const core::Decimal& v) { d.dec(v); };
  auto str = [&](const std::string& v) { d.text(v); };
  auto key = [&](const core::InstrumentKey& k) {
    d.text(k.symbol);
    d.u64(static_cast<std::uint64_t>(k.market));
  };
  d.u64(a.executions.size());
  for (const auto& e : a.executions) {
    d.text(e.external_id);
    d.text(e.stream);
    key(e.instrument);
    d.opt(e.order_external_id, str);
    d.opt(e.position_external_id, str);
    d.u64(static_cast<std::uint64_t>(e.side));
    d.u64(static_cast<std::uint64_t>(e.position_side));
    // Enumerations enter by their numeric value, so renumbering one changes the digest even if the
    // data is otherwise the same.
    d.opt(e.entry, [&](core::EntryKind k) { d.u64(static_cast<std::uint64_t>(k)); });
    d.dec(e.qty);
    d.dec(e.price);
    d.opt(e.quote_qty, dec);
    d.opt(e.fee, dec);
    d.opt(e.fee_asset, str);
    d.opt(e.is_maker, [&](bool b) { d.u64(b ? 1 : 0); });
    d.opt(e.realized_pnl, dec);
    d.opt(e.pnl_asset, str);
    d.opt(e.swap, dec);
    d.opt(e.sl, dec);
    d.opt(e.tp, dec);
    d.opt(e.closed_by_stop, [&](bool b) { d.u64(b ? 1 : 0); });
    d.i64(e.time);
    d.u64(static_cast<std::uint64_t>(e.source));
    d.u64(static_cast<std::uint64_t>(e.quality));
    // Only the presence of raw is hashed, not its content.
    d.u64(e.raw ? 1 : 0);
  }
  d.u64(a.levels.size());
  for (const auto& l : a.levels) {
    d.i64(l.time);
    d.u64(static_cast<std::uint64_t>(l.kind));
    d.opt(l.price, dec);
    key(l.instrument);
    d.opt(l.order_external_id, str);
    d.opt(l.position_external_id, str);
    d.u64(static_cast<std::uint64_t>(l.source));
  }
  d.u64(a.ledger.size());
  for (const auto& g : a.ledger) {
    d.text(g.external_id);
    d.text(g.stream);
    d.u64(static_cast<std::uint64_t>(g.kind));
    d.text(g.asset);
    d.dec(g.amount);
    d.i64(g.time);
    d.opt(g.instrument, key);
    d.opt(g.related_execution_external_id, str);
    d.opt(g.related_position_external_id, str);
    d.opt(g.description, str);
    d.u64(static_cast<std::uint64_t>(g.source));
    d.u64(g.raw ? 1 : 0);
  }
}

// Takes the two start times, then the crypto account, then the prop account, each as instruments,
// paths and activity. For an instrument only symbol, display name, contract size and price
// decimals count; a change in base, quote or settle alone leaves the digest as it was.
inline std::uint64_t demo_digest(const DemoData& data) {
  DemoDigest d;
  d.i64(data.crypto_start);
  d.i64(data.prop_start);
  for (const auto* account : {&data.crypto, &data.prop}) {
    d.u64(account->instruments.size());
    for (const auto& inst : account->instruments) {
      d.text(inst.symbol);
      d.text(inst.display);
      d.dec(inst.contract_size);
      d.opt(inst.price_decimals, [&](std::uint32_t v) { d.u64(v); });
    }
    d.u64(account->paths.size());
    for (const auto& p : account->paths) digest_path(d, p);
    digest_activity(d, account->activity);
  }
  return d.value();
}

}  // namespace kavro::app::demo::testing
