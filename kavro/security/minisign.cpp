/*
 * Parses minisign public keys and signatures and checks a message against them. Text is split into
 * lines, the Base64 lines are decoded to fixed lengths, and the fields are copied out, so the
 * results do not refer to the input. verify_minisign then works in a fixed order: key id, message
 * signature, signature over the trusted comment, and last the version named in that comment. The
 * version may be relied on only because the comment has been verified by then.
 */
#include "kavro/security/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kavro/security/sodium_init.hpp"

namespace kavro::security {
namespace {

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  detail::ensure_sodium();
  // Rounded up by a whole group, as the length may not be a multiple of 4: 56 characters give room
  // for 45 bytes, enough for the 42 of a key.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so the
  // comparison with the end of the text is what rejects trailing characters. No characters are set
  // to be ignored, so blanks are refused too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The text's lines without their line ends ("\n" or "\r\n"); a last line
// without an end counts too.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text, which must outlive them. "a\r\nb\n" gives "a" and "b", with no
  // empty line after the last end.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected("not a minisign public key");
  const auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key; the copies
  // below rely on this length.
  if (!raw || raw->size() != 42) return std::unexpected("public key is not valid Base64 of 42 bytes");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("public key is not an Ed25519 key");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_of_file) {
  const auto file = base64_decode(base64_of_file);
  if (!file) return std::unexpected("public key setting is not valid Base64");
  // The view into the local buffer is enough, because the parser copies what it keeps before the
  // buffer goes away.
  return parse_minisign_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature.
  // Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) return std::unexpected("not a minisign signature");
  const auto raw = base64_decode(lines[1]);
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return std::unexpected("signature is not valid Base64 of 74 bytes");
  MinisignSignature sig;
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return std::unexpected("unknown signature algorithm");
  // "ED" means that the BLAKE2b hash of the message was signed, "Ed" the message itself;
  // verify_minisign picks its path by this.
  sig.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  if (!lines[2].starts_with(kTrusted)) return std::unexpected("signature has no trusted comment");
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected("global signature is not valid Base64 of 64 bytes");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature_base64(std::string_view base64) {
  const auto file = base64_decode(base64);
  if (!file) return std::unexpected("signature is not valid Base64");
  return parse_minisign_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::optional<std::string_view> minisign_signed_version(std::string_view comment) {
  constexpr std::string_view kToken = "version:";
  std::size_t pos = 0;
  while (pos < comment.size()) {
    // For "file:a version:1.2" the first token ends at 6, the next starts at 7 and yields "1.2".
    // The minimum turns "no separator found" into the end of the text.
    const std::size_t end = std::min(comment.find_first_of(" \t", pos), comment.size());
    const auto token = comment.substr(pos, end - pos);
    // The word must start the token, so "appversion:1" does not count, and a bare "version:" is
    // passed over. The first match wins, and the result is a view into comment.
    if (token.starts_with(kToken) && token.size() > kToken.size()) return token.substr(kToken.size());
    pos = end + 1;
  }
  return std::nullopt;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> message,
                                                 std::optional<std::string_view> required_version) {
  detail::ensure_sodium();
  // The id is only a label that gives a clearer error; matching ids prove nothing, and the
  // signature check decides.
  if (key.key_id != sig.key_id) return std::unexpected("signature made with another key");
  int rc = 0;
  if (sig.prehashed) {
    // BLAKE2b-512 over the message in blocks, so a package of any size is
    // read once.
    crypto_generichash_state state;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    // A message of 2.5 MiB is taken as 1, 1 and 0.5 MiB. An empty one skips the loop and is hashed
    // as empty input.
    for (std::size_t off = 0; off < message.size(); off += kBlock) {
      const auto n = std::min(kBlock, message.size() - off);
      crypto_generichash_update(&state, message.data() + off, n);
    }
    crypto_generichash_final(&state, digest.data(), digest.size());
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.public_key.data());
  }
  if (rc != 0) return std::unexpected("signature does not match the file");
  // The global signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this very signature and keeps it from being moved to another.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.public_key.data()) !=
      0) {
    return std::unexpected("trusted comment is not signed by the key");
  }
  if (required_version) {
    const auto signed_for = minisign_signed_version(sig.trusted_comment);
    if (!signed_for) return std::unexpected("signature names no version");
    // Compared as exact text, so "1.0" and "1.0.0" differ. Without a required version the comment
    // is still verified, but need not name one.
    if (*signed_for != *required_version) {
      return std::unexpected("signature is for version " + std::string(*signed_for));
    }
  }
  return {};
}

}  // namespace kavro::security
