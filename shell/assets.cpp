/*
 * Looks up packed files by path with a binary search, which needs the entries sorted by path, and
 * unpacks one when asked.
 */
#include "shell/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace kavro::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound yields the first path not below the wanted one, possibly a different file, so
  // equality is checked.
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

const AssetEntry* AssetTable::resolve(std::string_view path) const {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) path = "/index.html";
  if (const auto* e = find(path)) return e;
  std::string p(path);
  if (const auto* e = find(p + ".html")) return e;
  if (const auto* e = find(p + "/index.html")) return e;
  return find("/index.html");
}

std::optional<std::string> AssetTable::decompress(const AssetEntry& e) const {
  std::string out(static_cast<std::size_t>(e.ulen), '\0');
  // In: the room in out; out: the bytes written. A stream longer than ulen fails to fit, a shorter
  // one is caught by the size comparison.
  std::size_t size = out.size();
  auto src = compressed(e);
  if (BrotliDecoderDecompress(src.size(), reinterpret_cast<const std::uint8_t*>(src.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kavro::shell
