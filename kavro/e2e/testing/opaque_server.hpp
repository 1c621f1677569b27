// A test-only OPAQUE-3DH server (RFC 9807) for the client's round trips and
// for the service stand-in: registration response, KE2 (with a fake record
// for an unknown user, so that the reply looks the same), and the check of
// KE3. Never linked into the product.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kavro/e2e/error.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/e2e/opaque.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::e2e::testing {

struct OpaqueServerSetup {
  std::array<std::uint8_t, 64> oprf_seed{};
  std::array<std::uint8_t, 32> server_private_key{};
  std::array<std::uint8_t, 32> server_public_key{};
};

// A fresh setup: random OPRF seed and key pair.
[[nodiscard]] E2eResult<OpaqueServerSetup> opaque_server_setup();
// The setup of fixed values (vectors); the public key is computed.
[[nodiscard]] E2eResult<OpaqueServerSetup> opaque_server_setup_from(Bytes oprf_seed, Bytes server_private_key);

// Registration response (64 bytes) for a request and credential identifier.
[[nodiscard]] E2eResult<std::vector<std::uint8_t>> opaque_server_registration_response(
    const OpaqueServerSetup& setup, Bytes request, Bytes credential_identifier);

struct OpaqueServerFixedRandom {
  std::optional<std::array<std::uint8_t, 32>> masking_nonce;
  std::optional<std::array<std::uint8_t, 32>> server_nonce;
  std::optional<std::array<std::uint8_t, 32>> server_keyshare_seed;
  // For an unknown user: the fake record's client public key and masking key.
  std::optional<std::array<std::uint8_t, 32>> fake_client_public_key;
  std::optional<std::array<std::uint8_t, 64>> fake_masking_key;
};

struct OpaqueServerLoginState {
  std::array<std::uint8_t, 64> expected_client_mac{};
  security::SecretBytes session_key;
};

struct OpaqueServerKe2 {
  std::vector<std::uint8_t> ke2;
  OpaqueServerLoginState state;
};

// KE2 for KE1. record is the 192-byte registration upload, or empty for an
// unknown user (a fake record is used).
[[nodiscard]] E2eResult<OpaqueServerKe2> opaque_server_ke2(const OpaqueServerSetup& setup, Bytes record,
                                                           Bytes credential_identifier, Bytes ke1, Bytes context,
                                                           Bytes client_identity = {}, Bytes server_identity = {},
                                                           const OpaqueServerFixedRandom& fixed = {});

// Checks KE3 (InvalidLogin when it does not verify); the session key on success.
[[nodiscard]] E2eResult<security::SecretBytes> opaque_server_finish(const OpaqueServerLoginState& state, Bytes ke3);

}  // namespace kavro::e2e::testing
