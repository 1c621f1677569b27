// The address of the local model as every question reaches it.
#pragma once

#include <string_view>

namespace kavro::core {

// Plain http to 127.0.0.1 or localhost (the IPv6 form is not dialled):
// the bare host, or the host, a port from 1 to 65535 and optionally a path,
// a loopback URL as is_loopback_http_url takes it. Checked on save too, so
// that no address is stored that each question would then refuse.
[[nodiscard]] bool is_local_model_url(std::string_view url);

}  // namespace kavro::core
