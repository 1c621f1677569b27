// The codec of the web copy: data documents are gzip-compressed and sealed
// as EB1 under the id of their label; images are sealed as they are; the
// manifest is written as JSON, compressed and sealed as EM1. Opening checks
// every binding (kind, id, envelope, hash; generation, key version,
// rollback, format) and bounds every decompression.
//
// Limits: a sealed data blob at most 8 MiB; an image at most 1,048,529 bytes
// (its EB1 at most 1 MiB); a sealed manifest at most 2 MiB; decompressed at
// most 256 MiB (data), 64 MiB (manifest), 512 KiB (phone edit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/e2e/hash.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/sync_model/error.hpp"
#include "kavro/sync_model/manifest.hpp"

namespace kavro::sync_model {

using e2e::Bytes;
using e2e::DataKeySubkeys;

inline constexpr std::size_t kMaxDataBlob = 8'388'608;
inline constexpr std::size_t kMaxImagePlain = 1'048'529;
inline constexpr std::size_t kMaxManifestEnvelope = 2'097'152;
inline constexpr std::size_t kDataInflateLimit = 268'435'456;
inline constexpr std::size_t kManifestInflateLimit = 67'108'864;
inline constexpr std::size_t kEditInflateLimit = 524'288;

// One gzip member: header 1F 8B 08 00 00000000 00 FF, deflate level 6
// (32 KiB window, memory level 8), CRC-32 and length.
[[nodiscard]] std::vector<std::uint8_t> gzip_compress(Bytes input);
// One gzip member, at most `limit` bytes out (limit + 1 is "over the
// decompression limit"); anything that is not exactly one valid member
// (header, data, CRC, length; nothing after it) is "not gzip".
[[nodiscard]] CodecResult<std::vector<std::uint8_t>> gunzip_limited(Bytes input, std::size_t limit);
// SHA-256 as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string blob_sha256_hex(Bytes bytes);

struct SealedBlob {
  std::string id;
  std::vector<std::uint8_t> envelope;
};

// payload is the gzip-compressed document; the label must be of kind 1-5.
[[nodiscard]] CodecResult<SealedBlob> seal_data_blob(const DataKeySubkeys& keys, std::uint32_t version, Bytes context,
                                                     std::string_view label, std::uint64_t generation,
                                                     Bytes payload);
// The image bytes, not compressed; the label must be of kind 6.
[[nodiscard]] CodecResult<SealedBlob> seal_image_blob(const DataKeySubkeys& keys, std::uint32_t version,
                                                      Bytes context, std::string_view label,
                                                      std::uint64_t generation, Bytes image);
// The plaintext (decompressed for the data kinds).
[[nodiscard]] CodecResult<std::vector<std::uint8_t>> open_blob(const DataKeySubkeys& keys, Bytes context,
                                                               const ManifestBlob& entry, Bytes envelope);
[[nodiscard]] CodecResult<std::vector<std::uint8_t>> seal_manifest(const DataKeySubkeys& keys, Bytes context,
                                                                   const Manifest& manifest);
[[nodiscard]] CodecResult<Manifest> open_manifest(const DataKeySubkeys& keys, Bytes context,
                                                  std::uint64_t generation, std::uint64_t known_generation,
                                                  Bytes envelope);

// True for well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
[[nodiscard]] bool is_utf8(Bytes bytes) noexcept;

}  // namespace kavro::sync_model
