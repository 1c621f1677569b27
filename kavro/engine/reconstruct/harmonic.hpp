// The quantity-weighted harmonic mean of fill prices (Σq / Σ(q/p)), the
// average price of a position in an inverse contract.
//
// Every q/p is kept as an exact fraction and the two sums are divided once
// at the end, rounded as a Decimal division rounds (half to even at the
// largest scale up to 28 whose mantissa stays below 2^96). So one fill, or
// fills all at one price, give exactly that price, and several fills give
// their true quotient rather than the residue of 28-digit partial
// quotients (91000 must not come back as 91000.000000000000000000091).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "kavro/core/decimal.hpp"

namespace kavro::engine {

class HarmonicMean {
 public:
  // The exact sum's denominator is kept below `fixed_after_bits`; a longer
  // one (thousands of fills at prices with no common factor) is carried on
  // at 120 decimal places, which no 28-digit result can tell apart.
  static constexpr std::size_t kExactBits = 4096;
  explicit HarmonicMean(std::size_t fixed_after_bits = kExactBits);
  ~HarmonicMean();
  HarmonicMean(HarmonicMean&&) noexcept;
  HarmonicMean& operator=(HarmonicMean&&) noexcept;

  // One fill of quantity `qty` at `price`; `price` must not be zero.
  void add(const core::Decimal& qty, const core::Decimal& price);
  // Σq / Σ(q/p); none when Σq or Σ(q/p) is zero, or when the quotient does
  // not fit a Decimal even at scale 0.
  [[nodiscard]] std::optional<core::Decimal> value() const;

 private:
  struct Sums;
  std::unique_ptr<Sums> sums_;
};

}  // namespace kavro::engine
