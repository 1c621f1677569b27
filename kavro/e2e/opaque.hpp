// The OPAQUE client (RFC 9807): OPAQUE-3DH with the RFC 9497 OPRF
// ristretto255-SHA512 (base mode), SHA-512, HKDF-SHA512, HMAC-SHA512, and
// Argon2id (v0x13, 65,536 KiB, 3 passes, 4 lanes, 64 bytes, 16 zero bytes of
// salt) as key-stretching function. No identities are given: both default to
// the public keys. The context enters only the login's key exchange.
//
// Messages: registration request 32, response 64, upload 192; KE1 96, KE2
// 320, KE3 64; export key 64 (kept by the client, never sent).
//
// Errors: an empty password is InvalidArgument (start and finish); a server
// message of the wrong size or with an invalid element encoding is
// MalformedMessage; a response that does not authenticate (envelope tag or
// server MAC) is InvalidLogin; the identity element and every internal
// failure are OpaqueProtocol. The finish steps stretch with 64 MiB of memory:
// run them off the asynchronous workers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kavro/e2e/error.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::e2e {

inline constexpr std::size_t kRegistrationRequestSize = 32;
inline constexpr std::size_t kRegistrationResponseSize = 64;
inline constexpr std::size_t kRegistrationUploadSize = 192;
inline constexpr std::size_t kKe1Size = 96;
inline constexpr std::size_t kKe2Size = 320;
inline constexpr std::size_t kKe3Size = 64;
inline constexpr std::size_t kExportKeySize = 64;

// The key-stretching function. Identity only reproduces the RFC's vectors
// and keeps tests cheap; the product always uses Argon2id.
enum class OpaqueKsf : std::uint8_t { Argon2id, Identity };

// What a finish step needs besides the state and the password.
struct OpaqueOptions {
  Bytes context;                // login only: "<service host> OPAQUE v1"
  OpaqueKsf ksf = OpaqueKsf::Argon2id;
  Bytes client_identity;        // empty: the client's public key (the product gives none)
  Bytes server_identity;        // empty: the server's public key
};

// Values a start step draws at random, given instead by tests that replay
// fixed vectors.
struct OpaqueFixedRandom {
  std::optional<std::array<std::uint8_t, 32>> blind;
  std::optional<std::array<std::uint8_t, 32>> envelope_nonce;  // registration finish
  std::optional<std::array<std::uint8_t, 32>> client_nonce;
  std::optional<std::array<std::uint8_t, 32>> client_keyshare_seed;
};

// Held between the two registration steps; wiped when released.
struct OpaqueRegistrationState {
  security::SecretBytes blind;
  std::optional<std::array<std::uint8_t, 32>> envelope_nonce;
};

// Held between the two login steps; wiped when released.
struct OpaqueLoginState {
  security::SecretBytes blind;
  security::SecretBytes client_secret;  // the ephemeral key share's scalar
  std::vector<std::uint8_t> ke1;
};

struct OpaqueRegistrationStart {
  OpaqueRegistrationState state;
  std::vector<std::uint8_t> request;
};

struct OpaqueRegistrationFinish {
  std::vector<std::uint8_t> upload;
  security::SecretBytes export_key;
};

struct OpaqueLoginStart {
  OpaqueLoginState state;
  std::vector<std::uint8_t> ke1;
};

struct OpaqueLoginFinish {
  std::vector<std::uint8_t> ke3;
  security::SecretBytes export_key;
  security::SecretBytes session_key;
};

[[nodiscard]] E2eResult<OpaqueRegistrationStart> opaque_registration_start(Bytes password,
                                                                           const OpaqueFixedRandom& fixed = {});
[[nodiscard]] E2eResult<OpaqueRegistrationFinish> opaque_registration_finish(OpaqueRegistrationState state,
                                                                             Bytes password, Bytes response,
                                                                             const OpaqueOptions& options = {});
[[nodiscard]] E2eResult<OpaqueLoginStart> opaque_login_start(Bytes password, const OpaqueFixedRandom& fixed = {});
[[nodiscard]] E2eResult<OpaqueLoginFinish> opaque_login_finish(OpaqueLoginState state, Bytes password, Bytes ke2,
                                                               const OpaqueOptions& options);

}  // namespace kavro::e2e
