/*
 * Converts a Manifest to compact JSON and back, and checks that a manifest has a format this code
 * handles. Reading runs top down: manifest_from_json calls read_manifest, which gives read_record
 * a lambda that reads field i, and the blob and account lists repeat that scheme through
 * read_list. The kKeys arrays set both the positional order and the index the lambdas switch on,
 * so a new field must be added to array, switch and writer together. Reading settles shape,
 * integer widths and account ids; versions, kind names and labels wait for check_manifest_format,
 * which the caller has to run itself.
 */
#include "kavro/sync_model/manifest.hpp"

#include <array>

#include "kavro/core/json/print.hpp"
#include "kavro/sync_model/json_read.hpp"

namespace kavro::sync_model {

namespace json = core::json;
using detail::read_signed;
using detail::read_text;
using detail::read_text_into;
using detail::read_unsigned;
using json::Kind;
using json::Result;
using json::TextReader;

namespace {

// The position sets the enum value, one higher than the index: "days" at index 2 is kind 3, and
// kind 3 leads back to index 2. Reordering the names would tie them to other kinds.
constexpr std::array<std::string_view, 6> kKindNames = {"trades", "journal", "days", "meta", "snapshot", "attach"};
constexpr std::uint64_t kU16 = 0xFFFF;
constexpr std::uint64_t kU32 = 0xFFFFFFFFULL;
constexpr std::uint64_t kU64 = ~std::uint64_t{0};

// Writes a quoted key and its colon, after a comma unless it is the first of its object. k is not
// escaped, so it suits fixed names; text from the data goes through json::write_string.
void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += k;
  out += "\":";
}

void write_opt(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::write_string(out, *s);
  } else {
    out += "null";
  }
}

// Reads one record, as an object (keys in any order, unknown keys skipped,
// a known key twice refused, the first missing key named) or as a
// positional array of exactly N values. read_field(i) reads field i.
template <std::size_t N, class ReadField, class Optional>
Result<void> read_record(TextReader& r, std::string_view what, const std::array<std::string_view, N>& keys,
                         ReadField&& read_field, Optional&& optional) {
  KAVRO_TRY(Kind k, r.peek());
  if (k == Kind::Array) {
    KAVRO_TRY_VOID(r.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      // The positional form does not ask optional(i): an account needs all 4 values, with null in
      // the place of an unset from or to. Running short fails with the number of values read so
      // far.
      KAVRO_TRY(bool more, r.next_element());
      if (!more) {
        return std::unexpected(r.error(json::invalid_length_message(
            i, std::string(what) + " with " + std::to_string(N) + " elements")));
      }
      KAVRO_TRY_VOID(read_field(i));
    }
    return r.close_array();
  }
  if (k != Kind::Object) return std::unexpected(r.invalid_type(what));
  KAVRO_TRY_VOID(r.begin_object());
  std::array<bool, N> seen{};
  std::size_t expect = 0;  // fields mostly come in the order we write them
  for (;;) {
    KAVRO_TRY(auto name, r.next_key());
    if (!name) break;
    std::size_t i = expect;
    // The guess is the key after the last one matched, so keys in written order match at the first
    // comparison and others cost a scan. After an unknown key i is N and expect becomes N + 1; the
    // i >= N test catches that before keys[i] is read.
    if (i >= N || keys[i] != *name) {
      i = 0;
      while (i < N && keys[i] != *name) ++i;
    }
    expect = i + 1;
    if (i == N) {
      KAVRO_TRY_VOID(r.skip_value_any_depth());
      continue;
    }
    // Tested before the value is read, so a repeated key cannot overwrite what the first one
    // stored.
    if (seen[i]) return std::unexpected(r.error(json::duplicate_field_message(keys[i])));
    seen[i] = true;
    KAVRO_TRY_VOID(read_field(i));
  }
  // Goes through the keys, not the input, so record order decides which gap is reported: with
  // generation and blobs both absent, generation is named.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && !optional(i)) return std::unexpected(r.error(json::missing_field_message(keys[i])));
  }
  return {};
}

// Fills out by appending an element and letting one read into it. The reference is good until the
// next append, so one must not keep it. After an error the last element may be half filled, so out
// is usable on success alone.
template <class T, class ReadOne>
Result<void> read_list(TextReader& r, std::vector<T>& out, ReadOne&& one) {
  KAVRO_TRY(Kind k, r.peek());
  if (k != Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
  KAVRO_TRY_VOID(r.begin_array());
  out.clear();
  for (;;) {
    KAVRO_TRY(bool more, r.next_element());
    if (!more) return {};
    // Read in place: a manifest holds hundreds of thousands of entries.
    KAVRO_TRY_VOID(one(out.emplace_back()));
  }
}

// Tries null first; when there is none, the value is still there for read_text.
Result<std::optional<std::string>> read_opt_text(TextReader& r) {
  KAVRO_TRY(bool null, r.take_null());
  if (null) return std::optional<std::string>();
  KAVRO_TRY(std::string s, read_text(r));
  return std::optional<std::string>(std::move(s));
}

// The case numbers are positions in kKeys, and all 8 keys are required. The maximum passed to
// read_unsigned makes each narrowing cast lossless: rows 4294967296 fails in the reader instead of
// wrapping to 0.
Result<void> read_blob(TextReader& r, ManifestBlob& b) {
  static constexpr std::array<std::string_view, 8> kKeys = {"id", "gen", "label", "kind", "schema", "rows", "sha256",
                                                            "size"};
  return read_record(
      r, "struct ManifestBlob", kKeys,
      [&](std::size_t i) -> Result<void> {
        switch (i) {
          case 0: return read_text_into(r, b.id);
          case 1: { KAVRO_TRY(b.gen, read_unsigned(r, "u64", kU64)); break; }
          case 2: return read_text_into(r, b.label);
          case 3: return read_text_into(r, b.kind);
          case 4: { KAVRO_TRY(auto v, read_unsigned(r, "u16", kU16)); b.schema = static_cast<std::uint16_t>(v); break; }
          case 5: { KAVRO_TRY(auto v, read_unsigned(r, "u32", kU32)); b.rows = static_cast<std::uint32_t>(v); break; }
          case 6: return read_text_into(r, b.sha256);
          default: { KAVRO_TRY(b.size, read_unsigned(r, "u64", kU64)); break; }
        }
        return {};
      },
      [](std::size_t) { return false; });
}

// An absent from or to leaves the field as it was, unset in a new entry, and null gives the same
// result; id and trades are required. The id is read as text and then parsed, so that the error
// can quote the text.
Result<void> read_account(TextReader& r, ManifestAccount& a) {
  static constexpr std::array<std::string_view, 4> kKeys = {"id", "from", "to", "trades"};
  return read_record(
      r, "struct ManifestAccount", kKeys,
      [&](std::size_t i) -> Result<void> {
        switch (i) {
          case 0: {
            KAVRO_TRY(std::string text, read_text(r));
            auto id = core::Uuid::parse(text);
            if (!id) {
              return std::unexpected(
                  r.error("UUID parsing failed: invalid UUID text `" + text + "`, expected 32 hexadecimal digits"));
            }
            a.id = *id;
            break;
          }
          case 1: { KAVRO_TRY(a.from, read_opt_text(r)); break; }
          case 2: { KAVRO_TRY(a.to, read_opt_text(r)); break; }
          default: { KAVRO_TRY(auto v, read_unsigned(r, "u32", kU32)); a.trades = static_cast<std::uint32_t>(v); break; }
        }
        return {};
      },
      [](std::size_t i) { return i == 1 || i == 2; });
}

// Unlike the records, this takes any name and has no positional form; the values alone are held to
// 16 bits.
Result<void> read_schemas(TextReader& r, std::map<std::string, std::uint16_t>& out) {
  KAVRO_TRY(Kind k, r.peek());
  if (k != Kind::Object) return std::unexpected(r.invalid_type("a map"));
  KAVRO_TRY_VOID(r.begin_object());
  out.clear();
  for (;;) {
    KAVRO_TRY(auto name, r.next_key());
    if (!name) return {};
    std::string n(*name);
    KAVRO_TRY(auto v, read_unsigned(r, "u16", kU16));
    out[n] = static_cast<std::uint16_t>(v);  // a name given twice keeps its last value
  }
}

Result<void> read_manifest(TextReader& r, Manifest& m, std::size_t text_size) {
  static constexpr std::array<std::string_view, 8> kKeys = {"v",       "generation", "adkVersion", "publisher",
                                                            "createdAt", "schemas",  "blobs",      "accounts"};
  return read_record(
      r, "struct Manifest", kKeys,
      [&](std::size_t i) -> Result<void> {
        switch (i) {
          case 0: { KAVRO_TRY(auto v, read_unsigned(r, "u16", kU16)); m.v = static_cast<std::uint16_t>(v); break; }
          case 1: { KAVRO_TRY(m.generation, read_unsigned(r, "u64", kU64)); break; }
          case 2: { KAVRO_TRY(auto v, read_unsigned(r, "u32", kU32)); m.adk_version = static_cast<std::uint32_t>(v); break; }
          case 3: { KAVRO_TRY(m.publisher, read_text(r)); break; }
          case 4: { KAVRO_TRY(m.created_at, read_signed(r, "i64")); break; }
          case 5: return read_schemas(r, m.schemas);
          case 6: {
            // An entry written by us takes some 200 bytes: reserving for the text's size spares the
            // copies and fresh pages of growing a vector of hundreds of thousands of entries.
            m.blobs.clear();
            // Dividing by 160 instead of 200 leaves room to spare: a text of 16,000,000 bytes
            // reserves 100,000 entries where about 80,000 are expected. The reservation follows
            // the size of the input, not a count claimed in it. read_list clears the vector again,
            // which keeps the capacity.
            m.blobs.reserve(text_size / 160);
            return read_list(r, m.blobs, [&](ManifestBlob& b) { return read_blob(r, b); });
          }
          default: return read_list(r, m.accounts, [&](ManifestAccount& a) { return read_account(r, a); });
        }
        return {};
      },
      [](std::size_t) { return false; });
}

}  // namespace

// The keys follow the order of the readers' kKeys, which gives read_record its quick match. None
// is left out, so the result meets the readers' required keys.
std::string manifest_to_json(const Manifest& m) {
  std::string out;
  // An estimate, not a limit: a longer text makes the string grow.
  out.reserve(128 + m.blobs.size() * 200);
  out.push_back('{');
  key(out, "v", true);
  json::write_u64(out, m.v);
  key(out, "generation");
  json::write_u64(out, m.generation);
  key(out, "adkVersion");
  json::write_u64(out, m.adk_version);
  key(out, "publisher");
  json::write_string(out, m.publisher);
  key(out, "createdAt");
  json::write_i64(out, m.created_at);
  key(out, "schemas");
  out.push_back('{');
  bool first = true;
  // The map iterates by name, so attach comes before days and equal manifests give equal text.
  for (const auto& [name, v] : m.schemas) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, name);
    out.push_back(':');
    json::write_u64(out, v);
  }
  out.push_back('}');
  key(out, "blobs");
  out.push_back('[');
  for (std::size_t i = 0; i < m.blobs.size(); ++i) {
    const auto& b = m.blobs[i];
    if (i > 0) out.push_back(',');
    out.push_back('{');
    key(out, "id", true);
    json::write_string(out, b.id);
    key(out, "gen");
    json::write_u64(out, b.gen);
    key(out, "label");
    json::write_string(out, b.label);
    key(out, "kind");
    json::write_string(out, b.kind);
    key(out, "schema");
    json::write_u64(out, b.schema);
    key(out, "rows");
    json::write_u64(out, b.rows);
    key(out, "sha256");
    json::write_string(out, b.sha256);
    key(out, "size");
    json::write_u64(out, b.size);
    out.push_back('}');
  }
  out.push_back(']');
  key(out, "accounts");
  out.push_back('[');
  for (std::size_t i = 0; i < m.accounts.size(); ++i) {
    const auto& a = m.accounts[i];
    if (i > 0) out.push_back(',');
    out.push_back('{');
    key(out, "id", true);
    json::write_string(out, a.id.to_string());
    key(out, "from");
    write_opt(out, a.from);
    key(out, "to");
    write_opt(out, a.to);
    key(out, "trades");
    json::write_u64(out, a.trades);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

std::expected<Manifest, json::Error> manifest_from_json(std::string_view text) {
  TextReader r(text);
  Manifest m;
  KAVRO_TRY_VOID(read_manifest(r, m, text.size()));
  // A complete record is not yet success: the reader must also accept the end of the text.
  KAVRO_TRY_VOID(r.finish());
  return m;
}

CodecResult<BlobKind> blob_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<BlobKind>(i + 1);
  }
  return std::unexpected(CodecError::unsupported("kind " + std::string(name)));
}

// The range test keeps kind - 1 inside the array; a value outside 1 to 6 gives an empty view.
std::string_view blob_kind_name(BlobKind kind) {
  if (kind >= 1 && kind <= 6) return kKindNames[kind - 1];
  return "";
}

// snapshot is a known kind name but has no entry here.
std::map<std::string, std::uint16_t> current_schemas() {
  return {{"trades", 1}, {"journal", 1}, {"days", 1}, {"meta", 1}, {"attach", 1}};
}

// Stops at the first failure, with the format number ahead of the entries. Each blob's own schema
// is tested; the m.schemas map is not consulted.
CodecResult<void> check_manifest_format(const Manifest& m) {
  if (m.v != 1) return std::unexpected(CodecError::unsupported("manifest format " + std::to_string(m.v)));
  for (const auto& b : m.blobs) {
    auto kind = blob_kind_from_name(b.kind);
    if (!kind) return std::unexpected(kind.error());
    if (b.schema != 1) return std::unexpected(CodecError::unsupported(b.kind + " schema " + std::to_string(b.schema)));
    // The kind is stated twice, by name and within the label, and the two must agree: an entry of
    // kind "days" whose label belongs to trades is refused.
    if (label_kind(b.label) != *kind) return std::unexpected(CodecError::of(CodecErrorKind::InvalidLabel));
  }
  return {};
}

}  // namespace kavro::sync_model
