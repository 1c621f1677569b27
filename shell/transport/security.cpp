/*
 * Issues the secrets that open the interface and judges what a request presents. A grant is stored
 * under its code's digest by mint(), moved under a fresh token's digest by redeem(), and copied
 * out by token_grant() for later requests; one mutex guards both maps. The free functions keep no
 * state of their own, and the two token parsers return views into the caller's header text, which
 * must outlive the result.
 */
#include "shell/transport/security.hpp"

#include <sodium.h>

#include <cstdlib>

#include "kavro/security/sodium_init.hpp"

namespace kavro::shell {

std::string random_secret() {
  security::detail::ensure_sodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // 32 bytes are 256 bits, at 6 bits a character 43 characters. The macro also counts the
  // terminating zero, which the string constructor below relies on to find the end.
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(out);
}

std::string sha256(std::string_view text) {
  security::detail::ensure_sodium();
  std::string d(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(d.data()), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return d;
}

SecretStore::SecretStore(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::chrono::seconds SecretStore::code_ttl(std::string_view label) {
  // Any label other than report-print, known or not, gets the 60 s life.
  return label == kPrintLabel ? std::chrono::seconds(150) : std::chrono::seconds(60);
}

void SecretStore::sweep(std::chrono::steady_clock::time_point now) {
  // A code whose expiry equals now is already dead, the same boundary redeem() applies.
  std::erase_if(codes_, [now](const auto& kv) { return kv.second.expires <= now; });
}

std::string SecretStore::mint(Grant grant) {
  std::string code = random_secret();
  auto now = clock_();
  // Taken before the grant, and its label with it, is moved into the map.
  const auto ttl = code_ttl(grant.label);
  std::lock_guard lock(mutex_);
  // Clearing at each mint keeps codes that nobody redeemed from piling up.
  sweep(now);
  codes_[sha256(code)] = {std::move(grant), now + ttl};
  return code;
}

std::string SecretStore::mint_code(std::string_view label) { return mint({std::string(label), std::nullopt}); }

std::string SecretStore::mint_print_code(std::uint64_t job) { return mint({std::string(kPrintLabel), job}); }

void SecretStore::end_print_job(std::uint64_t job) {
  std::lock_guard lock(mutex_);
  // An empty print_job equals no job number, not even 0, so main codes and tokens stay. The same
  // holds for a report-print code made by mint_code(), which carries no job.
  std::erase_if(codes_, [job](const auto& kv) { return kv.second.grant.print_job == job; });
  std::erase_if(tokens_, [job](const auto& kv) { return kv.second.print_job == job; });
}

std::optional<Session> SecretStore::redeem(std::string_view code) {
  // Every secret made here has 43 characters, so other lengths are turned away before any hashing
  // or locking.
  if (code.size() != 43) return std::nullopt;
  auto now = clock_();
  std::string digest = sha256(code);
  std::lock_guard lock(mutex_);
  auto it = codes_.find(digest);
  if (it == codes_.end()) return std::nullopt;
  Code c = std::move(it->second);
  // Erased under the same lock as the lookup, so of two concurrent calls with one code only one
  // finds it. An expired code is used up here too.
  codes_.erase(it);
  if (c.expires <= now) return std::nullopt;
  // Label and job are copied because the next line moves the grant into the token map.
  Session s{random_secret(), c.grant.label, c.grant.print_job};
  tokens_[sha256(s.token)] = std::move(c.grant);
  return s;
}

std::optional<Grant> SecretStore::token_grant(std::string_view token) const {
  if (token.size() != 43) return std::nullopt;
  std::string digest = sha256(token);
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(digest);
  if (it == tokens_.end()) return std::nullopt;
  // A copy, so the caller's grant stays usable after the lock is released, even if end_print_job()
  // then drops the token.
  return it->second;
}

std::optional<std::string> SecretStore::token_label(std::string_view token) const {
  auto grant = token_grant(token);
  if (!grant) return std::nullopt;
  return std::move(grant->label);
}

bool SecretStore::has_live_codes() {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  // Without this, expired codes still in the map would count as live.
  sweep(now);
  return !codes_.empty();
}

std::string own_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

bool host_allowed(std::string_view host, std::uint16_t port) {
  return host == "127.0.0.1:" + std::to_string(port);
}

// The two headers are judged separately and a missing one passes: our own Origin with "cross-site"
// is still refused. A dev origin widens both checks, adding itself as an Origin and "same-site" as
// a site value.
OriginVerdict check_origin(std::optional<std::string_view> origin, std::optional<std::string_view> sec_fetch_site,
                           std::uint16_t port, std::string_view dev_origin) {
  if (origin) {
    bool ours = *origin == own_origin(port) || (!dev_origin.empty() && *origin == dev_origin);
    if (!ours) return OriginVerdict::Forbidden;
  }
  if (sec_fetch_site && *sec_fetch_site != "same-origin") {
    // The dev server proxies from another origin of the same site.
    if (dev_origin.empty() || *sec_fetch_site != "same-site") return OriginVerdict::Forbidden;
  }
  return OriginVerdict::Allowed;
}

std::string build_csp(std::uint16_t port, const AssetTable& table, const AssetEntry& page) {
  std::string script_src = "'self'";
  // The packed hashes already carry their single quotes, so they are appended as they are.
  for (auto h : table.script_hashes) {
    script_src += ' ';
    script_src += h;
  }
  for (auto h : table.inline_hashes_of(page)) {
    script_src += ' ';
    script_src += h;
  }
  std::string p = std::to_string(port);
  // Directives are separated by "; " and the last has none after it; the test splits on that and
  // reads directives by position.
  std::string csp;
  csp += "base-uri 'none'; ";
  csp += "connect-src http://127.0.0.1:" + p + "/ipc/session ws://127.0.0.1:" + p + "/ipc/ws; ";
  csp += "default-src 'self'; ";
  csp += "font-src 'self' data:; ";
  csp += "form-action 'none'; ";
  csp += "frame-ancestors 'none'; ";
  csp += "img-src 'self' data: blob:; ";
  csp += "object-src 'none'; ";
  csp += "script-src " + script_src + "; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "worker-src 'self' blob:";
  return csp;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer)) return std::nullopt;
  auto t = authorization.substr(kBearer.size());
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string_view> subprotocol_token(std::string_view protocols) {
  constexpr std::string_view kPrefix = "kavro.token.";
  bool v1 = false;
  std::optional<std::string_view> token;
  std::size_t start = 0;
  // The <= admits one empty item after a trailing comma; the search then finds no further comma
  // and the loop ends.
  while (start <= protocols.size()) {
    std::size_t comma = protocols.find(',', start);
    std::string_view item = protocols.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "kavro.v1") v1 = true;
    else if (item.starts_with(kPrefix)) token = item.substr(kPrefix.size());
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Decided after the whole list is read, so kavro.v1 may stand before or after the token.
  if (!v1) return std::nullopt;
  return token;
}

}  // namespace kavro::shell
