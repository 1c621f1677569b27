// What a browser with the recovery key sees of the web copy, and what its
// phone edits look like on the wire, from a state dump of the service
// stand-in (/__standin/web/state):
//   `web browse STATE RECOVERY_KEY`: the recovery wrap unwrapped, the
//     manifest opened, then every blob it lists; one line per blob (label,
//     kind, rows, sha256 of the opened bytes).
//   `web seal-edit STATE RECOVERY_KEY OP_ID EDIT_JSON`: the edit gzipped and
//     sealed as a phone seals it, printed in URL-safe base64.
//   `web open-edit STATE RECOVERY_KEY OP_ID OP`: a sealed phone edit opened
//     as the PC opens an inbox item; the edit as JSON, or "rejected".
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kavro/app/web_sync/inbox.hpp"
#include "kavro/app/web_sync/keys.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/e2e/random.hpp"
#include "kavro/e2e/recovery.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/manifest.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

// The 28 characters (dashes, spaces and case ignored) back to the 16-byte
// secret, its 10 check bits verified.
std::optional<std::vector<std::uint8_t>> recovery_secret(std::string_view text) {
  // A character's position is its 5-bit value, so A, at position 10, stands for 01010. I, L, O and
  // U are not in the set and make the key invalid.
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::vector<std::uint8_t> bits;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    const auto up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto at = kAlphabet.find(up);
    if (at == std::string_view::npos) return std::nullopt;
    // Highest bit first, so the bits of successive characters join into one continuous string.
    for (int b = 4; b >= 0; --b) bits.push_back(static_cast<std::uint8_t>((at >> b) & 1U));
  }
  // 28 characters of 5 bits each give 140; a shorter or longer key stops here, before the
  // fixed-size packing below.
  if (bits.size() != 140) return std::nullopt;
  // 18 bytes hold 144 bits, so the last four stay zero. Bit i goes to byte i / 8, counted from the
  // top: bit 9 lands in byte 1, shifted left by 6.
  std::vector<std::uint8_t> bytes(18, 0);
  for (std::size_t i = 0; i < 140; ++i) bytes[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
  std::vector<std::uint8_t> secret(bytes.begin(), bytes.begin() + 16);
  // The first 128 bits are the secret; the remaining 12 are checked by formatting that secret
  // again and comparing the result with the typed key. A mistyped character in either part gives a
  // different text, and the key is refused.
  if (e2e::format_recovery_key(secret).view() != [&] {
        std::string typed;
        for (char c : text) {
          if (c != ' ') typed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        return typed;
      }()) {
    return std::nullopt;
  }
  return secret;
}

// What the three commands share once the key is open. state is kept whole because web_browse still
// reads the manifest and blobs from it; version comes from the unwrapped key and goes into sealing
// and opening edits.
struct Opened {
  core::json::Value state;
  std::string account_id;
  e2e::DataKeySubkeys keys;
  std::uint32_t version = 0;
};

// Goes from the typed key to the data subkeys in steps: secret, wrapping key, unwrapped data key,
// subkeys. The account id enters each step after the first, so it has to come from the same state
// as the wrap. The first failure is returned as text that says which step it was.
std::expected<Opened, std::string> open_state(std::string_view file, std::string_view recovery_key) {
  std::ifstream in{std::string(file), std::ios::binary};
  if (!in) return std::unexpected("cannot read " + std::string(file));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto state = core::json::parse(text);
  if (!state || !state->is_object()) return std::unexpected(std::string("the state is not a JSON object"));
  const auto* account = state->find("account_id");
  const auto* wrap_text = state->find("recovery_wrap");
  if (account == nullptr || account->as_string() == nullptr || wrap_text == nullptr || wrap_text->as_string() == nullptr) {
    return std::unexpected(std::string("the state has no account id or recovery wrap"));
  }
  auto secret = recovery_secret(recovery_key);
  if (!secret) return std::unexpected(std::string("not a recovery key"));
  // A copy, because account points into state, which is moved away in the return.
  const std::string account_id = *account->as_string();
  auto wrap = app::web_sync::decode_base64url_nopad(*wrap_text->as_string());
  if (!wrap) return std::unexpected(std::string("recovery wrap: not base64url"));
  auto kek = e2e::recovery_kek(*secret, account_id);
  if (!kek) return std::unexpected("recovery kek: " + std::string(kek.error().display()));
  auto key = e2e::unwrap_key(kek->span(), *wrap, e2e::text_bytes(account_id), e2e::kWrapRecovery);
  if (!key) return std::unexpected("recovery wrap: " + std::string(key.error().display()));
  auto keys = e2e::derive_data_subkeys(key->key.span(), account_id);
  if (!keys) return std::unexpected("subkeys: " + std::string(keys.error().display()));
  return Opened{std::move(*state), account_id, std::move(*keys), key->version};
}

// The opened manifest decides what is read: its entries are looked up in the state by id, and a
// blob in the state that the manifest doesn't list is passed over without a message. The first
// failure ends the run, with the lines for earlier blobs already printed.
int web_browse(Args args) {
  if (args.size() < 2) return dev_fail("usage: web browse STATE RECOVERY_KEY");
  auto o = open_state(args[0], args[1]);
  if (!o) return dev_fail(o.error());
  // These three are checked here and not in open_state, since the edit commands work on a state
  // without them.
  const auto* gen = o->state.find("generation");
  const auto* manifest_text = o->state.find("manifest");
  const auto* blobs = o->state.find("blobs");
  if (gen == nullptr || gen->as_number() == nullptr || manifest_text == nullptr || manifest_text->as_string() == nullptr ||
      blobs == nullptr || blobs->as_array() == nullptr) {
    return dev_fail("the state has no published copy");
  }
  const auto context = e2e::text_bytes(o->account_id);
  auto sealed = app::web_sync::decode_base64url_nopad(*manifest_text->as_string());
  if (!sealed) return dev_fail("manifest: not base64url");
  auto m = sync_model::open_manifest(o->keys, context, gen->as_number()->u, 0, *sealed);
  if (!m) return dev_fail("manifest: " + std::string(m.error().display()));
  for (const auto& b : m->blobs) {
    // Points into o->state, which stays unchanged during the loop. The search doesn't stop at a
    // match, so with duplicate ids the last one is used.
    const core::json::Value* held = nullptr;
    for (const auto& x : *blobs->as_array()) {
      const auto* id = x.find("id");
      if (id != nullptr && id->as_string() != nullptr && *id->as_string() == b.id) held = &x;
    }
    const auto* body = held != nullptr ? held->find("body") : nullptr;
    // An absent blob and one without a text body give the same message.
    if (body == nullptr || body->as_string() == nullptr) return dev_fail("missing blob " + b.id);
    auto bytes = app::web_sync::decode_base64url_nopad(*body->as_string());
    if (!bytes) return dev_fail(b.label + ": not base64url");
    auto plain = sync_model::open_blob(o->keys, context, b, *bytes);
    if (!plain) return dev_fail(b.label + ": " + std::string(plain.error().display()));
    // The row count is the manifest's own figure, not counted from the opened bytes; the hash is
    // taken over those bytes.
    std::printf("%s %s %u %s\n", b.label.c_str(), b.kind.c_str(), b.rows, sync_model::blob_sha256_hex(*plain).c_str());
  }
  return 0;
}

// EDIT_JSON is packed as given, without being parsed, so malformed text can be sealed too.
// Compression comes first because sealed bytes hardly compress.
int web_seal_edit(Args args) {
  if (args.size() < 4) return dev_fail("usage: web seal-edit STATE RECOVERY_KEY OP_ID EDIT_JSON");
  auto o = open_state(args[0], args[1]);
  if (!o) return dev_fail(o.error());
  if (!e2e::is_op_id(args[2])) return dev_fail("not an op id");
  const auto packed = sync_model::gzip_compress(e2e::text_bytes(args[3]));
  // Filled with fresh random bytes on each run, so sealing the same edit twice gives different
  // output. A failure must stop the command here: going on would seal with the all-zero nonce, and
  // a nonce must not repeat under one key.
  std::array<std::uint8_t, 24> nonce{};
  if (auto r = e2e::random_bytes(nonce); !r) return dev_fail("nonce: " + std::string(std::string(r.error().display())));
  auto sealed = e2e::with_nonce::seal_inbox_envelope(o->keys.inbox.span(), o->version, e2e::text_bytes(o->account_id),
                                                     args[2], packed, nonce);
  if (!sealed) return dev_fail("seal: " + std::string(sealed.error().display()));
  return dev_ok(app::web_sync::base64url_nopad(*sealed));
}

// Wraps the arguments in a single inbox item and puts it through the same opening call as a real
// batch. OP is the text that web_seal_edit prints.
int web_open_edit(Args args) {
  if (args.size() < 4) return dev_fail("usage: web open-edit STATE RECOVERY_KEY OP_ID OP");
  auto o = open_state(args[0], args[1]);
  if (!o) return dev_fail(o.error());
  // Read once, so the item's two times are exactly 24 hours apart (86'400'000 ms).
  const std::int64_t now = core::now_ms();
  const app::web_sync::InboxOp item{std::string(args[2]), std::string(args[3]), now, now + 86'400'000, "ws_test"};
  const auto opened = app::web_sync::open_inbox_items(o->keys, o->account_id, o->version, {&item, 1});
  // A refused edit is a normal result and goes out through dev_ok; dev_fail is kept for bad
  // arguments or a state that can't be opened.
  if (opened.pending.size() != 1) return dev_ok("rejected");
  return dev_ok(sync_model::edit_op_to_json(opened.pending.front().edit));
}

}  // namespace

// All of these share the first name, so the second has to be unique among the web commands.
KAVRO_DEV_COMMAND("web", "browse", "web browse STATE RECOVERY_KEY", web_browse);
KAVRO_DEV_COMMAND("web", "seal-edit", "web seal-edit STATE RECOVERY_KEY OP_ID EDIT_JSON", web_seal_edit);
KAVRO_DEV_COMMAND("web", "open-edit", "web open-edit STATE RECOVERY_KEY OP_ID OP", web_open_edit);

}  // namespace kavro::dev
