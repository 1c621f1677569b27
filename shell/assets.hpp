// The interface's files packed into the executable by kavro-pack.
//
// Each file is one bare Brotli stream in a blob linked into .rodata; the
// table is sorted by path (exact, byte-wise). ScriptHashes holds the CSP
// hash source of every packed script ('sha256-<base64>'), sorted by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro::shell {

struct AssetEntry {
  std::string_view path;          // "/index.html", "/assets/app-1a2b3c4d.js"
  std::uint64_t offset;           // into the blob
  std::uint64_t clen;             // compressed length
  std::uint64_t ulen;             // uncompressed length
  std::string_view content_type;
  std::uint32_t inline_first;     // this page's inline script hashes
  std::uint32_t inline_count;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> inline_hashes;
  const unsigned char* blob = nullptr;

  // Exact lookup of a path.
  [[nodiscard]] const AssetEntry* find(std::string_view path) const;
  // The lookup with the fallbacks: strip one trailing "/", empty means
  // /index.html; then the path, path + ".html", path + "/index.html",
  // /index.html.
  [[nodiscard]] const AssetEntry* resolve(std::string_view path) const;
  [[nodiscard]] std::string_view compressed(const AssetEntry& e) const {
    return {reinterpret_cast<const char*>(blob) + e.offset, static_cast<std::size_t>(e.clen)};
  }
  // The file's bytes, decompressed in full; nullopt if the stream is bad.
  [[nodiscard]] std::optional<std::string> decompress(const AssetEntry& e) const;
  [[nodiscard]] std::span<const std::string_view> inline_hashes_of(const AssetEntry& e) const {
    return inline_hashes.subspan(e.inline_first, e.inline_count);
  }
};

// The table built into this program.
[[nodiscard]] const AssetTable& packed_assets();

}  // namespace kavro::shell
