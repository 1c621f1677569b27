// The manifest: the index of one generation of the web copy (every blob
// under its opaque id with its label, kind, schema, rows and plaintext hash;
// the schema of each data kind; a summary per trading account; the
// generation and the data key's version).
//
// manifest_to_json writes compact JSON, every key in the order of the
// records below (from/to written as null when unset, schemas by name).
// manifest_from_json reads one document: records as objects with keys in any
// order or as positional arrays (8, 8 and 4 values); unknown keys skipped at
// any depth; a known key twice fails; the first missing required key (in
// record order) is named; integers without fraction or exponent and within
// their width; errors end in " at line L column C".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/json/error.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/sync_model/error.hpp"
#include "kavro/sync_model/partition.hpp"

namespace kavro::sync_model {

struct ManifestBlob {
  std::string id;
  std::uint64_t gen = 0;
  std::string label;
  std::string kind;
  std::uint16_t schema = 1;
  std::uint32_t rows = 0;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ManifestBlob&, const ManifestBlob&) = default;
};

struct ManifestAccount {
  core::Uuid id;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::uint32_t trades = 0;
  friend bool operator==(const ManifestAccount&, const ManifestAccount&) = default;
};

struct Manifest {
  std::uint16_t v = 1;
  std::uint64_t generation = 0;
  std::uint32_t adk_version = 0;  // adkVersion
  std::string publisher;
  std::int64_t created_at = 0;  // createdAt
  std::map<std::string, std::uint16_t> schemas;
  std::vector<ManifestBlob> blobs;
  std::vector<ManifestAccount> accounts;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

[[nodiscard]] std::string manifest_to_json(const Manifest& m);
[[nodiscard]] std::expected<Manifest, core::json::Error> manifest_from_json(std::string_view text);
// v 1 ("manifest format N"), then per entry in order: a kind name ("kind X"),
// schema 1 ("<kind> schema N"), a label of that kind (InvalidLabel).
[[nodiscard]] CodecResult<void> check_manifest_format(const Manifest& m);
// "trades" 1 ... "attach" 6, byte for byte; else Unsupported "kind " + name.
[[nodiscard]] CodecResult<BlobKind> blob_kind_from_name(std::string_view name);
[[nodiscard]] std::string_view blob_kind_name(BlobKind kind);
// attach, days, journal, meta and trades at schema 1.
[[nodiscard]] std::map<std::string, std::uint16_t> current_schemas();

}  // namespace kavro::sync_model
