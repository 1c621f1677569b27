// A ZIP archive in memory (libzip), read against the workbook limits: every
// entry is decompressed in chunks and its size and ratio are checked against
// what has actually come out, not what the directory claims.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/importers/workbook/workbook.hpp"

namespace kavro::connectors::importers::workbook {

class ZipArchive {
 public:
  static std::expected<ZipArchive, std::string> open(std::string_view bytes, const Limits& limits);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  [[nodiscard]] bool has(std::string_view name) const;

  // Streams entry `name` to `sink` in chunks; `sink` returns false to stop
  // early. Nothing when the entry is absent; an error text on a broken or
  // encrypted entry or an exceeded limit.
  [[nodiscard]] std::optional<std::expected<void, std::string>> stream(
      std::string_view name, const std::function<bool(std::string_view)>& sink);

  // The whole entry; same outcomes as stream().
  [[nodiscard]] std::optional<std::expected<std::string, std::string>> read(std::string_view name);

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Resolves `target` of a relationship in part `source` ("xl/workbook.xml")
// to an archive entry name.
[[nodiscard]] std::string resolve_part(std::string_view source, std::string_view target);

}  // namespace kavro::connectors::importers::workbook
