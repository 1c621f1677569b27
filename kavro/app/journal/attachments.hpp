// Screenshots of journal entries and day notes: an image file picked on
// disk, stored inside the encrypted database next to its owner note, given
// back to the page as a data URL, deleted by id.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"

namespace kavro::app {

struct AttachmentFile {
  std::string file_name;  // the path's last component, or "screenshot"
  std::string mime;       // from the extension
  std::vector<std::uint8_t> bytes;
};

// The MIME type of a path's extension (ASCII case ignored), or empty.
[[nodiscard]] std::string_view attachment_mime_for_path(std::string_view path);

// The file check both add bodies share, before any database access. The
// path is opened once (read-only, close-on-exec, links followed, without
// waiting on a FIFO's writer) and everything is taken from that handle:
// anything but a regular file is "file non trovato"; more than 15,728,640
// bytes is refused before reading, and the read stops one byte past the
// limit, so a file that grows meanwhile gets the same refusal.
[[nodiscard]] std::expected<AttachmentFile, AppError> read_attachment_file(const std::filesystem::path& path);

// The owner note is created when missing and the image inserted in one
// writer transaction: a refusal of the image rolls the empty note back.
// "journal" is announced once on success.
[[nodiscard]] std::expected<std::int64_t, AppError> add_journal_attachment(AppContext& ctx, std::string_view trade_key,
                                                                          const std::filesystem::path& path);
[[nodiscard]] std::expected<std::int64_t, AppError> add_day_note_attachment(AppContext& ctx, std::string_view day,
                                                                           const std::filesystem::path& path);

// "data:<mime>;base64,<standard Base64 with padding>".
[[nodiscard]] std::expected<std::string, AppError> read_journal_attachment(AppContext& ctx, std::int64_t id);
[[nodiscard]] std::expected<std::string, AppError> read_day_note_attachment(AppContext& ctx, std::int64_t id);
// The same data URL appended to `out`, read and encoded piece by piece: the
// only full-size buffer is `out` itself (reserved once, `extra` bytes more
// for what the caller adds after it).
[[nodiscard]] std::expected<void, AppError> append_journal_attachment_url(AppContext& ctx, std::int64_t id,
                                                                         std::string& out, std::size_t extra = 0);
[[nodiscard]] std::expected<void, AppError> append_day_note_attachment_url(AppContext& ctx, std::int64_t id,
                                                                          std::string& out, std::size_t extra = 0);

// An unknown id succeeds; "journal" is announced either way.
[[nodiscard]] std::expected<void, AppError> delete_journal_attachment(AppContext& ctx, std::int64_t id);
[[nodiscard]] std::expected<void, AppError> delete_day_note_attachment(AppContext& ctx, std::int64_t id);

// Standard Base64 (A-Z a-z 0-9 + /, "=" padding).
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string attachment_data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

}  // namespace kavro::app
