// Field tables of the credential check that verify_account and
// replace_credentials answer: the check, and the key's rights with an
// unknown right as null.
#pragma once

#include <string_view>
#include <tuple>

#include "kavro/connectors/connector/connector.hpp"
#include "shell/results/record.hpp"

namespace kavro::results {

template <>
struct Record<connectors::KeyPermissions> {
  using T = connectors::KeyPermissions;
  static constexpr std::string_view name = "KeyPermissions";
  static constexpr auto fields =
      std::tuple{field("rawPermissions", &T::raw_permissions), field("canRead", &T::can_read),
                 field("canTrade", &T::can_trade),             field("canWithdraw", &T::can_withdraw),
                 field("canTransfer", &T::can_transfer),       field("notes", &T::notes)};
};

template <>
struct Record<connectors::CredentialCheck> {
  using T = connectors::CredentialCheck;
  static constexpr std::string_view name = "CredentialCheck";
  static constexpr auto fields = std::tuple{
      field("ok", &T::ok),
      field("permissions", &T::permissions),
      field("externalRef", &T::external_ref),
      field("baseCurrency", &T::base_currency),
      field("markets", &T::markets),
      field("positionMode", &T::position_mode),
      field("warnings", &T::warnings),
      field("clockSkewMs", &T::clock_skew_ms),
  };
};

}  // namespace kavro::results
