/*
 * Holds the fixed table of calls to the account service and finds the row for a method and a path
 * template. A lookup takes the rows of the configured policy and falls back to the table here when
 * service_endpoint_policy gives none. The caller gets a borrowed pointer to the matching row, or
 * an internal error when nothing matches, so a call that is not listed yields no row to work with.
 * The table is constant and the lookup changes nothing.
 */
#include "kavro/app/service_account/endpoints.hpp"

#include <array>

#include "kavro/app/service_account/service_config.hpp"

namespace kavro::app {

namespace {

using net::RequestMethod;
constexpr auto kGet = RequestMethod::Get;
constexpr auto kPost = RequestMethod::Post;

// The size is written out: one row too many does not compile, but one too few is filled up with an
// empty row, so change 27 together with the rows. The closing boolean is false for the seven
// unsigned calls and true for the rest. \xC2\xAB and \xC2\xBB are « and » in UTF-8. Where a hex
// digit follows, as the A of Attiva or the E of Elimina, the literal is split, because the escape
// would otherwise swallow that letter.
constexpr std::array<AccountEndpoint, 27> kRows{{
    {"", "/api/v1/account/register/start",
     "account registration from the app: the email address (a 6-digit code is emailed)", 1, kPost, false},
    {"", "/api/v1/account/register/verify",
     "registration: email and the emailed code, answered with a one-time ticket", 1, kPost, false},
    {"", "/api/v1/account/register/opaque/start",
     "registration: OPAQUE request (blinded password, never the password)", 1, kPost, false},
    {"", "/api/v1/account/register/opaque/finish",
     "registration: OPAQUE upload (password file without the password), answered with a sign-in ticket", 1, kPost,
     false},
    {"", "/api/v1/account/login/start", "sign-in: email and OPAQUE KE1 (never the password)", 1, kPost, false},
    {"", "/api/v1/account/login/finish", "sign-in: OPAQUE KE3, answered with a one-time sign-in ticket", 1, kPost,
     false},
    {"", "/api/v1/device/register",
     "this PC joins the account: ticket, random device id, device name, device public key, app version", 1, kPost,
     false},
    {"", "/api/v1/device/token",
     "daily refresh of this PC's account state, signed with the device key: device id and app version", 1, kPost,
     true},
    {"", "/api/v1/device/signout", "sign-out: this PC leaves the account and frees its slot", 1, kPost, true},
    {"", "/api/v1/account/me", "account overview: the account, its PCs and its browsers", 1, kGet, true},
    {"", "/api/v1/account/devices/rename", "renames a PC of the account", 1, kPost, true},
    {"", "/api/v1/account/devices/remove", "removes a PC from the account", 1, kPost, true},
    {"", "/api/v1/account/browsers/approve", "approves a browser waiting for this PC's approval", 1, kPost, true},
    {"", "/api/v1/account/browsers/revoke", "signs out one or every web browser of the account", 1, kPost, true},
    {"", "/api/v1/account/settings", "\xC2\xABI nuovi browser vanno approvati dal PC\xC2\xBB on/off", 1, kPost, true},
    {"", "/api/v1/keys", "web access: state of the data key and its encrypted wraps (EW1, ciphertext only)", 1, kGet,
     true},
    {"", "/api/v1/keys/init",
     "\xC2\xAB" "Attiva l'accesso web\xC2\xBB: the data key wrapped by the password and by the recovery key "
     "(ciphertext) and the key check, with the ticket of a fresh sign-in",
     1, kPost, true},
    {"", "/api/v1/keys/wrap",
     "a new password wrap after a reset from the website, or a new recovery key wrap (ciphertext and key check)", 1,
     kPost, true},
    {"", "/api/v1/sync/blob/{}",
     "uploads one end-to-end encrypted blob (EB1) of the web copy: opaque id, generation, SHA-256 of the ciphertext",
     1, kPost, true},
    {"", "/api/v1/sync/blob/{}/{}",
     "reads back one encrypted blob of the web copy to check that the server still stores it", 1, kGet, true},
    {"", "/api/v1/sync/commit",
     "publishes the encrypted manifest (EM1) of a new generation: opaque ids and generations", 1, kPost, true},
    {"", "/api/v1/sync/manifest", "encrypted manifest of the web copy (only after a generation conflict)", 1, kGet,
     true},
    {"", "/api/v1/sync/publisher",
     "\xC2\xABPubblica da questo PC\xC2\xBB: this PC becomes the one that publishes the web copy", 1, kPost, true},
    {"", "/api/v1/sync/delete-all", "\xC2\xAB" "Elimina i dati dal web\xC2\xBB: deletes the encrypted web copy and its keys",
     1, kPost, true},
    {"", "/api/v1/sync/status",
     "web copy: key state, storage used and quota, generation, phone edits waiting", 1, kGet, true},
    {"", "/api/v1/sync/inbox",
     "journal edits made on the phone, waiting for this PC: end-to-end encrypted (EI1, ciphertext only)", 1, kGet,
     true},
    {"", "/api/v1/sync/inbox/ack",
     "acknowledges the phone edits this PC merged into its journal and published: their ids", 1, kPost, true},
}};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const AccountEndpoint> account_endpoint_rows() { return kRows; }

std::expected<const AccountEndpoint*, AppError> check_account_endpoint(net::RequestMethod method,
                                                                       std::string_view path_template) {
  const net::EndpointPolicy* policy = service_endpoint_policy();
  // The explicit span gives both branches one type, so a single loop serves either source and no
  // row is copied.
  std::span<const AccountEndpoint> rows = policy != nullptr ? policy->reads : std::span<const AccountEndpoint>(kRows);
  for (const auto& row : rows) {
    // Placeholders are compared as plain text: "/api/v1/sync/blob/{}" is found, while the same
    // path with a real id filled in matches no row. The address points into the policy or the
    // table, so it must not be used after they are gone.
    if (row.method == method && row.path == path_template) return &row;
  }
  return std::unexpected(AppError::internal(kEndpointNotAllowed));
}

}  // namespace kavro::app
