// kavro-dev e2e ...: the web copy's encryption and model from the command
// line, for cross-checks with other implementations (Node, Python). Binary
// values are hexadecimal; a failure prints "err: " and the error's text.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/e2e/opaque.hpp"
#include "kavro/e2e/random.hpp"
#include "kavro/e2e/recovery.hpp"
#include "kavro/e2e/testing/hex.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/edit_op.hpp"
#include "kavro/sync_model/inbox.hpp"
#include "kavro/sync_model/manifest.hpp"
#include "kavro/sync_model/partition.hpp"
#include "kavro/sync_model/web.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using e2e::Bytes;
using e2e::hex_lower;
using e2e::text_bytes;
using e2e::testing::from_hex;

// Adds the "usage: e2e " prefix, so callers pass only the part from the subcommand on.
int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: e2e ") + std::string(usage)); }

// --name value options and positional arguments.
struct Options {
  // std::less<> lets find() take a string_view without building a string for each lookup.
  std::map<std::string, std::string, std::less<>> named;
  std::vector<std::string> positional;
  // Returns nullptr for an absent option, which keeps it distinct from one given as empty text.
  // The pointer refers into the map, so it is good only while this Options lives and the entry
  // stays.
  [[nodiscard]] const std::string* get(std::string_view k) const {
    auto it = named.find(k);
    return it == named.end() ? nullptr : &it->second;
  }
};

// Every "--name" takes the next argument as its value, whatever that looks like; a name at the
// very end makes the parse fail. "--kind 2 abcd" gives kind = "2" and one positional, "abcd". A
// repeated name keeps the last value, and unknown names are stored without complaint.
std::optional<Options> parse_options(Args args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--")) {
      if (i + 1 >= args.size()) return std::nullopt;
      o.named[std::string(args[i].substr(2))] = std::string(args[i + 1]);
      ++i;
    } else {
      o.positional.emplace_back(args[i]);
    }
  }
  return o;
}

// Decimal digits only, with no sign or spaces. A null pointer is accepted and gives nothing, so
// the result of Options::get can be passed straight in. The largest 64-bit value has 20 digits,
// hence the length limit.
std::optional<std::uint64_t> number(const std::string* s) {
  if (s == nullptr || s->empty() || s->size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161 a final 5 passes and gives the maximum, while a final 6 makes the bound
    // one smaller and is refused.
    if (v > (~std::uint64_t{0} - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Reads the whole file in binary mode, so no byte is translated. Nothing is returned when the file
// cannot be opened; an empty file is an empty vector, which callers treat as data.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int print_e2e(const e2e::E2eError& e) { return dev_fail(e.display()); }

// ---- recovery-key, label, blob-id, trade-id, subkeys, kek

int cmd_recovery_key(Args args) {
  auto o = parse_options(args);
  if (!o || o->positional.size() != 1) return usage_fail("recovery-key HEX [--group N]");
  auto secret = from_hex(o->positional[0]);
  // 16 bytes means exactly 32 hexadecimal digits. The check stands before both the group and the
  // full-key call, so neither sees another length.
  if (!secret || secret->size() != 16) return dev_fail("invalid argument");
  if (const auto* g = o->get("group")) {
    auto n = number(g);
    if (!n) return dev_fail("invalid argument");
    // The number is capped before it is narrowed. Where unsigned has 32 bits, 4294967296 would
    // otherwise turn into 0 and ask for a different group from the one typed.
    auto group = e2e::recovery_key_group(*secret, static_cast<unsigned>(std::min<std::uint64_t>(*n, 1000)));
    if (!group) return dev_fail("invalid argument");
    return dev_ok(group->view());
  }
  return dev_ok(e2e::format_recovery_key(*secret).view());
}

int cmd_label(Args args) {
  if (args.size() != 1) return usage_fail("label TEXT");
  return dev_ok(std::to_string(sync_model::label_kind(args[0])));
}

int cmd_blob_id(Args args) {
  if (args.size() != 3) return usage_fail("blob-id KEYHEX KIND LABEL");
  auto key = from_hex(args[0]);
  // number() takes a pointer to a std::string, so the argument view is copied into one first.
  std::string kind_text(args[1]);
  auto kind = number(&kind_text);
  // The kind must fit a byte before the cast below; 256 would otherwise become 0 and give the id
  // of another kind.
  if (!key || key->size() != 32 || !kind || *kind > 255) return dev_fail("invalid argument");
  return dev_ok(e2e::blob_id(*key, static_cast<std::uint8_t>(*kind), args[2]));
}

int cmd_trade_id(Args args) {
  if (args.size() != 1) return usage_fail("trade-id KEY");
  return dev_ok(std::to_string(sync_model::web_trade_id(args[0])));
}

// Derives the subkeys and the check value from the same data key and account. Both calls must
// succeed before anything is printed, so a failure never leaves half of the five lines on the
// output.
int cmd_subkeys(Args args) {
  if (args.size() != 2) return usage_fail("subkeys DATAKEYHEX ACCOUNT");
  auto key = from_hex(args[0]);
  if (!key || key->size() != 32) return dev_fail("invalid argument");
  auto s = e2e::derive_data_subkeys(*key, args[1]);
  if (!s) return print_e2e(s.error());
  auto check = e2e::data_key_check(*key, args[1]);
  if (!check) return print_e2e(check.error());
  std::printf("blob %s\nmanifest %s\nid %s\ninbox %s\ncheck %s\n", hex_lower(s->blob.span()).c_str(),
              hex_lower(s->manifest.span()).c_str(), hex_lower(s->id.span()).c_str(),
              hex_lower(s->inbox.span()).c_str(), check->c_str());
  return 0;
}

int cmd_kek(Args args) {
  if (args.size() != 3 || (args[0] != "pw" && args[0] != "rec")) return usage_fail("kek pw|rec IKMHEX ACCOUNT");
  auto ikm = from_hex(args[1]);
  if (!ikm) return dev_fail("invalid argument");
  // Anything other than "pw" means "rec" here, which holds only because the first test has refused
  // all other words. A third kind would have to be added in both places.
  auto k = args[0] == "pw" ? e2e::password_kek(*ikm, args[2]) : e2e::recovery_kek(*ikm, args[2]);
  if (!k) return print_e2e(k.error());
  return dev_ok(hex_lower(k->span()));
}

// ---- seal / open

constexpr std::string_view kSealUsage =
    "seal|open ew1|em1|eb1|ei1 --key HEX --context TEXT [--kind K] [--version V] [--generation G] "
    "[--blob-id ID --schema S] [--op-id ID] [--nonce HEX] HEX";

// Common body of seal and open, so both read their options in the same way. The format word is
// taken off first, leaving the final HEX as the one positional: the plaintext when sealing, the
// envelope when opening. For ew1 the sealed data is itself a key, and --key is the key that wraps
// it.
int cmd_envelope(Args args, bool seal) {
  if (args.empty()) return usage_fail(kSealUsage);
  std::string_view format = args[0];
  auto o = parse_options(args.subspan(1));
  if (!o || o->positional.size() != 1 || !o->get("key") || !o->get("context")) return usage_fail(kSealUsage);
  auto key = from_hex(*o->get("key"));
  auto data = from_hex(o->positional[0]);
  if (!key || !data) return dev_fail("invalid argument");
  Bytes ctx = text_bytes(*o->get("context"));
  // An absent option gives the fallback, but one that is present and malformed gives nothing. The
  // check below then refuses it instead of quietly carrying on with the default.
  auto opt_num = [&](std::string_view name, std::uint64_t fallback) -> std::optional<std::uint64_t> {
    const auto* s = o->get(name);
    return s ? number(s) : std::optional<std::uint64_t>(fallback);
  };
  auto version = opt_num("version", 1);
  auto kind = opt_num("kind", 1);
  auto generation = opt_num("generation", 1);
  auto schema = opt_num("schema", 1);
  // Each limit matches the type its value is cast to afterwards: 32 bits for the version, 8 for
  // the kind, 16 for the schema. The generation stays at 64 bits, so number() has already bounded
  // it.
  if (!version || *version > 0xFFFFFFFFu || !kind || *kind > 255 || !generation || !schema || *schema > 0xFFFF) {
    return dev_fail("invalid argument");
  }
  std::vector<std::uint8_t> nonce;
  // A given nonce makes a sealed result repeatable, which a comparison with another implementation
  // needs. Without one, sealing draws a random nonce of kNonceSize bytes, and opening leaves the
  // vector empty because its calls take no nonce.
  if (const auto* n = o->get("nonce")) {
    auto b = from_hex(*n);
    if (!b) return dev_fail("invalid argument");
    nonce = *b;
  } else if (seal) {
    nonce.resize(e2e::kNonceSize);
    if (auto r = e2e::random_bytes(nonce); !r) return print_e2e(r.error());
  }
  const auto v32 = static_cast<std::uint32_t>(*version);
  const auto k8 = static_cast<std::uint8_t>(*kind);
  std::string blob_id = o->get("blob-id") ? *o->get("blob-id") : "";
  std::string op_id = o->get("op-id") ? *o->get("op-id") : "";
  // Only the eb1 branches use this bundle. em1 passes the context and generation directly, ei1 the
  // context and op id, and ew1 the context and kind.
  e2e::BlobAad aad{ctx, blob_id, *generation, static_cast<std::uint16_t>(*schema), k8};

  if (seal) {
    // Starts as an error because the result needs some value before the format is known. Each
    // known format replaces it, and an unknown one returns the usage text, so this first error is
    // never printed.
    e2e::E2eResult<std::vector<std::uint8_t>> env = std::unexpected(e2e::E2eError{e2e::E2eErrorKind::InvalidArgument});
    // The data goes first here and the wrapping key second, while unwrap_key below takes its key
    // first. Both are byte sequences, so the compiler may not notice a swap.
    if (format == "ew1") env = e2e::with_nonce::wrap_key(*data, *key, ctx, k8, v32, nonce);
    else if (format == "em1") env = e2e::with_nonce::seal_manifest_envelope(*key, v32, ctx, *generation, *data, nonce);
    else if (format == "eb1") env = e2e::with_nonce::seal_blob_envelope(*key, v32, aad, *data, nonce);
    else if (format == "ei1") env = e2e::with_nonce::seal_inbox_envelope(*key, v32, ctx, op_id, *data, nonce);
    else return usage_fail(kSealUsage);
    if (!env) return print_e2e(env.error());
    return dev_ok(hex_lower(*env));
  }
  // ew1 is opened apart from the others because its result holds a key and a version, not an
  // OpenedEnvelope. The printed form is the same: the hexadecimal bytes, a space, then the
  // version.
  if (format == "ew1") {
    auto u = e2e::unwrap_key(*key, *data, ctx, k8);
    if (!u) return print_e2e(u.error());
    return dev_ok(hex_lower(u->key.span()) + " " + std::to_string(u->version));
  }
  e2e::E2eResult<e2e::OpenedEnvelope> opened = std::unexpected(e2e::E2eError{e2e::E2eErrorKind::InvalidArgument});
  if (format == "em1") opened = e2e::open_manifest_envelope(*key, *data, ctx, *generation);
  else if (format == "eb1") opened = e2e::open_blob_envelope(*key, *data, aad);
  else if (format == "ei1") opened = e2e::open_inbox_envelope(*key, *data, ctx, op_id);
  else return usage_fail(kSealUsage);
  if (!opened) return print_e2e(opened.error());
  return dev_ok(hex_lower(opened->plaintext.span()) + " " + std::to_string(opened->version));
}

// Seal and open are registered as separate commands and differ only in this flag.
int cmd_seal(Args args) { return cmd_envelope(args, true); }
int cmd_open(Args args) { return cmd_envelope(args, false); }

// ---- opaque: the state between steps lives in a file (0600), one "name hex" line each.

constexpr std::string_view kOpaqueUsage =
    "opaque register-start|register-finish|login-start|login-finish --state FILE --password HEX "
    "--ksf identity|argon2id [--context HEX] [--blind HEX] [--envelope-nonce HEX] [--client-nonce HEX] "
    "[--client-keyshare-seed HEX] [--response HEX | --ke2 HEX]";

// Replaces the whole file, so fields left by an earlier step do not survive. The map is ordered,
// so the lines come out sorted by name.
bool write_state(const std::string& path, const std::map<std::string, std::string>& fields) {
  std::string text;
  for (const auto& [k, v] : fields) text += k + " " + v + "\n";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  ::chmod(path.c_str(), 0600);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The joined text holds every field in hexadecimal, the secret ones included, so it is
  // overwritten as soon as fwrite is done with it.
  e2e::wipe_bytes(text.data(), text.size());
  // fclose stands on the left of && so that it runs even after a short write. Its own result
  // counts too, because buffered bytes may reach the file only on closing.
  return std::fclose(f) == 0 && ok;
}

// Reverses write_state: splits on whitespace into name and value pairs and decodes the values. One
// value that is not hexadecimal rejects the whole file rather than giving a partial state.
std::optional<std::map<std::string, std::vector<std::uint8_t>>> read_state(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  std::map<std::string, std::vector<std::uint8_t>> out;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  std::string name, value;
  while (in >> name >> value) {
    auto b = from_hex(value);
    if (!b) return std::nullopt;
    out[name] = *b;
  }
  return out;
}

// Has three outcomes. An absent option returns nothing and leaves bad alone, a wrong one returns
// nothing and sets bad, and 32 good bytes are returned as an array. The flag is never cleared
// here, so several calls can share it and be checked once.
std::optional<std::array<std::uint8_t, 32>> fixed32(const Options& o, std::string_view name, bool& bad) {
  const auto* s = o.get(name);
  if (!s) return std::nullopt;
  auto b = from_hex(*s);
  if (!b || b->size() != 32) {
    bad = true;
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> a{};
  std::copy(b->begin(), b->end(), a.begin());
  return a;
}

// Runs one client step per command. A start step prints a message for the server and saves its
// state; the matching finish step, in a later run, loads that state and takes the server's reply.
// The password has to be given to both, since it is not among the saved fields.
int cmd_opaque(Args args) {
  if (args.empty()) return usage_fail(kOpaqueUsage);
  std::string_view step = args[0];
  auto o = parse_options(args.subspan(1));
  if (!o || !o->get("state") || !o->get("password") || !o->get("ksf")) return usage_fail(kOpaqueUsage);
  const std::string& ksf_text = *o->get("ksf");
  if (ksf_text != "identity" && ksf_text != "argon2id") return usage_fail(kOpaqueUsage);
  auto password_vec = from_hex(*o->get("password"));
  if (!password_vec) return dev_fail("invalid argument");
  security::SecretBytes password(*password_vec);
  // The order matters: the SecretBytes must be built before the plain vector is overwritten. From
  // here on the steps use only password.span().
  e2e::wipe_bytes(password_vec->data(), password_vec->size());
  std::vector<std::uint8_t> context;
  if (const auto* c = o->get("context")) {
    auto b = from_hex(*c);
    if (!b) return dev_fail("invalid argument");
    context = *b;
  }
  // Only the two finish steps use these options, so --context and the choice of ksf affect nothing
  // in a start step, though --ksf is still required there. The text was checked above, so what is
  // not "identity" is "argon2id".
  e2e::OpaqueOptions options{context, ksf_text == "identity" ? e2e::OpaqueKsf::Identity : e2e::OpaqueKsf::Argon2id,
                             {}, {}};
  bool bad = false;
  e2e::OpaqueFixedRandom fixed;
  fixed.blind = fixed32(*o, "blind", bad);
  fixed.envelope_nonce = fixed32(*o, "envelope-nonce", bad);
  fixed.client_nonce = fixed32(*o, "client-nonce", bad);
  fixed.client_keyshare_seed = fixed32(*o, "client-keyshare-seed", bad);
  // One check covers all four values. Without it a malformed one would look the same as an absent
  // one, and the step would run without the value the caller meant to fix.
  if (bad) return dev_fail("invalid argument");
  const std::string& state_path = *o->get("state");

  if (step == "register-start") {
    auto r = e2e::opaque_registration_start(password.span(), fixed);
    if (!r) return print_e2e(r.error());
    std::map<std::string, std::string> st{{"blind", hex_lower(r->state.blind.span())}};
    // The envelope nonce is first needed by register-finish, which runs as another command, so a
    // given one travels in the state file. When it is not given, no line is written.
    if (fixed.envelope_nonce) st["envelope_nonce"] = hex_lower(*fixed.envelope_nonce);
    if (!write_state(state_path, st)) return dev_fail("cannot write the state file");
    return dev_ok("request " + hex_lower(r->request));
  }
  if (step == "login-start") {
    auto r = e2e::opaque_login_start(password.span(), fixed);
    if (!r) return print_e2e(r.error());
    // The names blind, secret and ke1 are the link to login-finish, which looks them up by the
    // same text; rename them in both places.
    std::map<std::string, std::string> st{{"blind", hex_lower(r->state.blind.span())},
                                          {"secret", hex_lower(r->state.client_secret.span())},
                                          {"ke1", hex_lower(r->state.ke1)}};
    if (!write_state(state_path, st)) return dev_fail("cannot write the state file");
    return dev_ok("ke1 " + hex_lower(r->ke1));
  }
  // Both start steps have returned by now, so only steps that need a saved state reach this read.
  // An unknown step comes here as well and gets the usage text only if the file can be read.
  auto st = read_state(state_path);
  if (!st) return dev_fail("cannot read the state file");
  if (step == "register-finish") {
    const auto* resp = o->get("response");
    if (!resp) return usage_fail(kOpaqueUsage);
    auto response = from_hex(*resp);
    if (!response) return dev_fail("invalid argument");
    e2e::OpaqueRegistrationState state;
    state.blind = security::SecretBytes((*st)["blind"]);
    // count() is asked first because operator[] would add an empty entry for a missing name. The
    // size must be 32 because copy_n reads that many bytes whatever the vector holds.
    if (st->count("envelope_nonce") && (*st)["envelope_nonce"].size() == 32) {
      std::array<std::uint8_t, 32> n{};
      std::copy_n((*st)["envelope_nonce"].begin(), 32, n.begin());
      state.envelope_nonce = n;
    }
    // A nonce given to this step wins over the one saved by register-start.
    if (fixed.envelope_nonce) state.envelope_nonce = fixed.envelope_nonce;
    auto r = e2e::opaque_registration_finish(std::move(state), password.span(), *response, options);
    if (!r) return print_e2e(r.error());
    std::printf("upload %s\nexport %s\n", hex_lower(r->upload).c_str(), hex_lower(r->export_key.span()).c_str());
    return 0;
  }
  if (step == "login-finish") {
    const auto* k = o->get("ke2");
    if (!k) return usage_fail(kOpaqueUsage);
    auto ke2 = from_hex(*k);
    if (!ke2) return dev_fail("invalid argument");
    e2e::OpaqueLoginState state;
    state.blind = security::SecretBytes((*st)["blind"]);
    state.client_secret = security::SecretBytes((*st)["secret"]);
    state.ke1 = (*st)["ke1"];
    // The state is moved into the call, so it must not be used afterwards; a second try has to
    // load the file again.
    auto r = e2e::opaque_login_finish(std::move(state), password.span(), *ke2, options);
    if (!r) return print_e2e(r.error());
    std::printf("ke3 %s\nexport %s\nsession %s\n", hex_lower(r->ke3).c_str(), hex_lower(r->export_key.span()).c_str(),
                hex_lower(r->session_key.span()).c_str());
    return 0;
  }
  return usage_fail(kOpaqueUsage);
}

// ---- codec and documents

int cmd_gzip(Args args) {
  if (args.size() != 1) return usage_fail("gzip FILE");
  auto data = read_file(std::string(args[0]));
  if (!data) return dev_fail("cannot read " + std::string(args[0]));
  // The compressed bytes are printed in hexadecimal because raw gzip output is not text.
  return dev_ok(hex_lower(sync_model::gzip_compress(*data)));
}

int cmd_gunzip(Args args) {
  auto o = parse_options(args);
  if (!o || o->positional.size() != 1) return usage_fail("gunzip --limit N FILE");
  // A missing --limit arrives as a null pointer, for which number() gives nothing, so a missing
  // and a malformed limit end in the same usage text.
  auto limit = number(o->get("limit"));
  if (!limit) return usage_fail("gunzip --limit N FILE");
  auto data = read_file(o->positional[0]);
  if (!data) return dev_fail("cannot read " + o->positional[0]);
  auto r = sync_model::gunzip_limited(*data, static_cast<std::size_t>(*limit));
  if (!r) return dev_fail(r.error().display());
  return dev_ok(hex_lower(*r));
}

int cmd_manifest(Args args) {
  if (args.size() != 1) return usage_fail("manifest FILE");
  auto data = read_file(std::string(args[0]));
  if (!data) return dev_fail("cannot read " + std::string(args[0]));
  // The bytes are checked before the next line views them as text, so bad encoding gets its own
  // message rather than a parser error.
  if (!sync_model::is_utf8(*data)) return dev_fail("json: payload is not UTF-8");
  auto m = sync_model::manifest_from_json(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!m) return dev_fail("json: " + m.error().display());
  // The manifest is printed again from its parsed form, not echoed. The output therefore shows
  // what the reader understood, and the writer's layout.
  return dev_ok(sync_model::manifest_to_json(*m));
}

// Same round trip as the manifest command, except that the reader takes the raw bytes and its
// errors are printed without a "json: " prefix.
int cmd_edit_op(Args args) {
  if (args.size() != 1) return usage_fail("edit-op FILE");
  auto data = read_file(std::string(args[0]));
  if (!data) return dev_fail("cannot read " + std::string(args[0]));
  auto e = sync_model::edit_op_from_json(*data);
  if (!e) return dev_fail(e.error().display());
  return dev_ok(sync_model::edit_op_to_json(*e));
}

// Applies one edit to one stored record and prints the resulting record with the fields sorted by
// outcome. Nothing is read from or written to disk; the record, the field times and the edit all
// come from the command line.
int cmd_merge(Args args) {
  constexpr std::string_view kUsage = "merge journal|day --record JSON|null --times JSON --edit JSON";
  if (args.empty() || (args[0] != "journal" && args[0] != "day")) return usage_fail(kUsage);
  auto o = parse_options(args.subspan(1));
  if (!o || !o->get("record") || !o->get("times") || !o->get("edit")) return usage_fail(kUsage);
  auto record = core::json::parse(*o->get("record"));
  if (!record) return dev_fail("json: " + record.error().display());
  auto times_v = core::json::parse(*o->get("times"));
  if (!times_v || !times_v->is_object()) return dev_fail("json: the times are an object of integers");
  sync_model::FieldTimes times;
  for (const auto& m : times_v->as_object()->members()) {
    const auto* n = m.value.as_number();
    if (!n || !n->is_integer()) return dev_fail("json: the times are an object of integers");
    // An integer sits in either i or u, depending on its kind, so the kind must be looked at
    // before the value is read.
    times[m.key] = n->kind == core::json::NumberKind::Signed ? n->i : static_cast<std::int64_t>(n->u);
  }
  auto edit = sync_model::edit_op_from_json(text_bytes(*o->get("edit")));
  if (!edit) return dev_fail(edit.error().display());
  // null means that nothing is stored yet and leaves stored empty in the branches below. Other
  // kinds, such as an array, are refused here, so the branches need to ask only whether there is
  // an object.
  if (!record->is_null() && !record->is_object()) return dev_fail("json: not an object");

  // The output is put together piece by piece: the record first, then the three lists, then the
  // closing brace. Every failure returns before dev_ok, so an incomplete object is never printed.
  std::string out = "{\"record\":";
  // Declared outside the branches because the two apply calls are handled separately, while the
  // lists at the end are written once for both.
  sync_model::MergeOutcome outcome;
  if (args[0] == "journal") {
    std::optional<db::JournalEntry> stored;
    if (record->is_object()) {
      auto e = sync_model::journal_entry_from_object(*record->as_object());
      if (!e) return dev_fail(e.error().display());
      stored = std::move(*e);
    }
    auto r = sync_model::apply_journal_op(stored, times, *edit);
    if (!r) return dev_fail(r.error().display());
    outcome = r->outcome;
    // A merge can succeed and still leave no record, in which case null is written so that the
    // "record" key always has a value.
    if (r->record) {
      core::json::print(out, db::serialize_journal_entry(*r->record));
    } else {
      out += "null";
    }
  } else {
    std::optional<db::DayNote> stored;
    if (record->is_object()) {
      auto n = sync_model::day_note_from_object(*record->as_object());
      if (!n) return dev_fail(n.error().display());
      stored = std::move(*n);
    }
    // Mirrors the journal branch with the day-note types. A change to how one branch reports its
    // result belongs in the other too.
    auto r = sync_model::apply_day_op(stored, times, *edit);
    if (!r) return dev_fail(r.error().display());
    outcome = r->outcome;
    if (r->record) {
      core::json::print(out, db::serialize_day_note(*r->record));
    } else {
      out += "null";
    }
  }
  // Writes its own leading comma, which is right only because "record" is already in the object.
  // An empty vector gives an empty array, so all three keys are always there.
  auto list = [&](std::string_view key, const std::vector<std::string>& v) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      core::json::write_string(out, v[i]);
    }
    out.push_back(']');
  };
  list("applied", outcome.applied);
  list("kept", outcome.kept);
  list("unchanged", outcome.unchanged);
  out.push_back('}');
  return dev_ok(out);
}

// The whole opening of one phone edit: subkeys from the data key, EI1,
// gunzip, reader, validation. Prints the key version and the edit.
int cmd_inbox_op(Args args) {
  constexpr std::string_view kUsage = "inbox-op --data-key HEX --context TEXT --op-id ID HEX";
  auto o = parse_options(args);
  if (!o || o->positional.size() != 1 || !o->get("data-key") || !o->get("context") || !o->get("op-id")) {
    return usage_fail(kUsage);
  }
  auto key = from_hex(*o->get("data-key"));
  auto env = from_hex(o->positional[0]);
  if (!key || !env) return dev_fail("invalid argument");
  // The --context text is used twice: as the account for deriving the subkeys, and below as the
  // context for opening the envelope. The two uses must agree, so there is a single option for
  // both.
  auto keys = e2e::derive_data_subkeys(*key, *o->get("context"));
  if (!keys) return print_e2e(keys.error());
  auto r = sync_model::open_inbox_op(*keys, text_bytes(*o->get("context")), *o->get("op-id"), *env);
  if (!r) return dev_fail(r.error().display());
  // The version comes first, followed by one space, so a reader can split at the first space even
  // though the JSON after it may contain more.
  return dev_ok(std::to_string(r->key_version) + " " + sync_model::edit_op_to_json(r->op));
}

KAVRO_DEV_COMMAND("e2e", "inbox-op", "--data-key HEX --context TEXT --op-id ID HEX", cmd_inbox_op);
KAVRO_DEV_COMMAND("e2e", "recovery-key", "HEX [--group N]", cmd_recovery_key);
KAVRO_DEV_COMMAND("e2e", "label", "TEXT", cmd_label);
KAVRO_DEV_COMMAND("e2e", "blob-id", "KEYHEX KIND LABEL", cmd_blob_id);
KAVRO_DEV_COMMAND("e2e", "trade-id", "KEY", cmd_trade_id);
KAVRO_DEV_COMMAND("e2e", "subkeys", "DATAKEYHEX ACCOUNT", cmd_subkeys);
KAVRO_DEV_COMMAND("e2e", "kek", "pw|rec IKMHEX ACCOUNT", cmd_kek);
KAVRO_DEV_COMMAND("e2e", "seal", "ew1|em1|eb1|ei1 --key HEX --context TEXT [...] HEX", cmd_seal);
KAVRO_DEV_COMMAND("e2e", "open", "ew1|em1|eb1|ei1 --key HEX --context TEXT [...] HEX", cmd_open);
// The usage is shortened here; kOpaqueUsage holds the full list of options and is what a wrong
// call prints.
KAVRO_DEV_COMMAND("e2e", "opaque", "register-start|register-finish|login-start|login-finish --state FILE ...",
                  cmd_opaque);
KAVRO_DEV_COMMAND("e2e", "gzip", "FILE", cmd_gzip);
KAVRO_DEV_COMMAND("e2e", "gunzip", "--limit N FILE", cmd_gunzip);
KAVRO_DEV_COMMAND("e2e", "manifest", "FILE", cmd_manifest);
KAVRO_DEV_COMMAND("e2e", "edit-op", "FILE", cmd_edit_op);
KAVRO_DEV_COMMAND("e2e", "merge", "journal|day --record JSON|null --times JSON --edit JSON", cmd_merge);

}  // namespace
}  // namespace kavro::dev
