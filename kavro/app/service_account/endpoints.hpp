// The allow-list of the maker's service: 27 rows, the only calls this
// program makes to it. Rows 1 to 7 are unsigned and carry Origin; rows 8 to
// 27 carry the device signature and no Origin.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/net/policy.hpp"

namespace kavro::app {

using AccountEndpoint = net::ReadEndpoint;

// The rows without their host (the host is the configured one).
[[nodiscard]] std::span<const AccountEndpoint> account_endpoint_rows();

// The first row of the configured policy with this method and this template,
// byte for byte; else internal "endpoint dell'account non consentito".
// Without a configured service the rows of the host-less list are looked up,
// so that a caller still gets the row and fails later in the client.
[[nodiscard]] std::expected<const AccountEndpoint*, AppError> check_account_endpoint(net::RequestMethod method,
                                                                                   std::string_view path_template);

inline constexpr std::string_view kEndpointNotAllowed = "endpoint dell'account non consentito";

}  // namespace kavro::app
