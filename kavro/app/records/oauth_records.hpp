// The results of the cTrader OAuth steps: the consent page to open, and the
// grant whose tokens wait in the pending OAuth results under a handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro::app {

struct OAuthStart {
  std::string authorization_url;
  std::string redirect_uri;
};

struct OAuthGrant {
  std::string handle;  // random UUID v4 naming the pending result
  // Exchange time plus the reply's expiresIn seconds, in UTC ms; absent when
  // the reply gave no expiry.
  std::optional<std::int64_t> expires_at;
};

}  // namespace kavro::app
