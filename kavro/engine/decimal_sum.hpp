// A running sum of Decimals that gives exactly what adding them one after
// the other with operator+ gives (value, scale and the sign of zero), kept
// as a signed integer at the largest scale seen: an addition at that scale
// is one integer addition, with no branch on the operands' signs. Should the
// integer reach 2^96 (where Decimal would round), the sum goes on as a
// Decimal from that point, so the rounding is the one Decimal does.
#pragma once

#include <cstdint>
#include <optional>

#include "kavro/core/decimal.hpp"

namespace kavro::engine {

class DecimalSum {
 public:
  void add(const core::Decimal& x) { add_if(x, true); }
  // Adds x when `take`; otherwise the sum stays exactly as it is.
  void add_if(const core::Decimal& x, bool take) {
    if (decimal_) [[unlikely]] {
      if (take) *decimal_ = *decimal_ + x;
      return;
    }
    const Int128 m = signed_mantissa(x);
    if (x.scale() == scale_) [[likely]] {
      const Int128 next = acc_ + (m & -static_cast<Int128>(take));
      if (in_range(next)) [[likely]] {
        acc_ = next;
        return;
      }
    } else if (!take) {
      return;
    } else if (rescaled_add(x, m)) {
      return;
    }
    decimal_ = value() + x;
  }
  [[nodiscard]] core::Decimal value() const {
    if (decimal_) return *decimal_;
    const bool neg = acc_ < 0;
    const core::Uint128 mag = neg ? static_cast<core::Uint128>(-acc_) : static_cast<core::Uint128>(acc_);
    return *core::Decimal::from_parts(mag, scale_, neg);
  }

 private:
  __extension__ typedef __int128 Int128;
  static constexpr Int128 kLimit = static_cast<Int128>(1) << 96;
  static bool in_range(Int128 v) { return v < kLimit && v > -kLimit; }
  static Int128 signed_mantissa(const core::Decimal& x) {
    const auto m = static_cast<Int128>(x.mantissa());
    return x.is_sign_negative() ? -m : m;
  }
  static Int128 pow10(std::uint32_t k) {
    Int128 p = 1;
    for (std::uint32_t i = 0; i < k; ++i) p *= 10;
    return p;
  }
  // x at another scale than the sum's: both at the larger one, when the
  // result stays below 2^96 (else false, nothing changed).
  bool rescaled_add(const core::Decimal& x, Int128 m) {
    if (x.scale() > scale_) {
      const Int128 p = pow10(x.scale() - scale_);
      const Int128 mag = acc_ < 0 ? -acc_ : acc_;
      if (mag > kLimit / p) return false;
      const Int128 next = acc_ * p + m;
      if (!in_range(next)) return false;
      acc_ = next;
      scale_ = x.scale();
      return true;
    }
    const Int128 p = pow10(scale_ - x.scale());
    const Int128 mag = m < 0 ? -m : m;
    if (mag > kLimit / p) return false;
    const Int128 next = acc_ + m * p;
    if (!in_range(next)) return false;
    acc_ = next;
    return true;
  }

  Int128 acc_ = 0;
  std::uint32_t scale_ = 0;
  std::optional<core::Decimal> decimal_;
};

}  // namespace kavro::engine
