#include "kavro/app/sync/remediation.hpp"

#include <optional>

namespace kavro::app {

AppError sync_remediation(const connectors::ConnectorError& error) {
  using Kind = connectors::ConnectorError::Kind;
  using NetKind = net::NetError::Kind;
  std::string_view code_text = code::kConnectorError;
  std::optional<std::string_view> hint;
  switch (error.kind) {
    case Kind::NotReadOnly:
      code_text = code::kNotReadOnly;
      hint = remediation::kNotReadOnly;
      break;
    case Kind::InvalidCredentials:
      code_text = code::kInvalidCredentials;
      hint = remediation::kInvalidCredentials;
      break;
    case Kind::MissingPermission:
      code_text = code::kMissingPermission;
      hint = remediation::kMissingPermission;
      break;
    case Kind::RateLimited:
      code_text = code::kRateLimited;
      hint = remediation::kRateLimited;
      break;
    case Kind::Provider:
    case Kind::UnexpectedResponse:
      hint = remediation::kProviderUnexpected;
      break;
    case Kind::Network:
      switch (error.net.kind) {
        case NetKind::PolicyViolation:
          hint = remediation::kPolicyBlocked;
          break;
        case NetKind::RateLimited:
        case NetKind::Timeout:
        case NetKind::Network:
          hint = remediation::kTemporaryNetwork;
          break;
        case NetKind::Http:
          // A server's own failure (5xx, often an HTML error page) says
          // nothing about the clock or the request: it is temporary.
          hint = error.net.status >= 500 ? remediation::kTemporaryNetwork : remediation::kConnectionAndClock;
          break;
        case NetKind::InvalidRequest:
        case NetKind::UnexpectedResponse:
        case NetKind::Signing:
          hint = remediation::kConnectionAndClock;
          break;
      }
      break;
    case Kind::Config:
      code_text = code::kConfig;
      hint = remediation::kConfig;
      break;
    case Kind::Cancelled:
      code_text = code::kCancelled;
      break;
    case Kind::Storage:
      hint = remediation::kStorage;
      break;
    case Kind::Unsupported:
      code_text = code::kUnsupported;
      hint = remediation::kUnsupported;
      break;
  }
  AppError out(code_text, error.display());
  if (hint) return std::move(out).with_remediation(*hint);
  return out;
}

}  // namespace kavro::app
