// Trade journal entries and the image attachments of journal entries and day
// notes.
//
// An entry is the user's note on one trade, keyed by the stable trade key
// (trades.key), never by the trade's row id, so it survives every rebuild of
// the trades and never touches broker data. Its tags are mirrored in
// trade_tags; a strategy name used for the first time gains a strategies row.
//
// Attachments are images stored as BLOBs inside the encrypted database, in
// journal_attachments (by trade key) and day_note_attachments (by day). A row
// is inserted once and never changed; descriptors never carry the bytes,
// which are read by id one image at a time.
//
// Validation failures are DbError::Constraint with the Italian sentence the
// user sees; a missing trade, day note or attachment is DbError::NotFound.
// Writes made of several statements are all-or-nothing: each runs inside a
// savepoint, which nests in a caller's transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// The descriptor of one stored image (trade and day attachments alike).
struct JournalAttachment {
  std::int64_t id = 0;        // id
  std::string file_name;      // fileName: cleaned, at most 120 characters, may be empty
  std::string mime;           // mime: as declared by the caller
  std::int64_t size = 0;      // size: length of the stored bytes
  std::int64_t created_at = 0;  // createdAt: UTC ms of the insert
  friend bool operator==(const JournalAttachment&, const JournalAttachment&) = default;
};

struct JournalEntry {
  std::string trade_key;                     // tradeKey
  std::optional<std::string> notes;          // notes
  std::optional<std::string> strategy;       // strategy
  std::optional<std::string> setup;          // setup
  std::optional<std::uint8_t> rating;        // rating: 1 to 5
  std::optional<std::string> entry_reason;   // entryReason
  std::optional<std::string> exit_reason;    // exitReason
  std::vector<std::string> mistakes;         // mistakes
  std::optional<std::string> lessons;        // lessons
  std::vector<std::string> tags;             // tags
  std::vector<std::string> emotions;         // emotions
  std::optional<core::Decimal> manual_sl;    // manualSl
  std::optional<core::Decimal> manual_tp;    // manualTp
  std::vector<JournalAttachment> attachments;  // attachments, by id
  std::int64_t created_at = 0;               // createdAt: UTC ms of the first save
  std::int64_t updated_at = 0;               // updatedAt: UTC ms of the last save
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The longest note text, in bytes of UTF-8 (measured before trimming).
inline constexpr std::size_t kMaxNoteTextBytes = 20'000;
// The longest tag (and mistake, emotion) kept, in bytes.
inline constexpr std::size_t kMaxTagBytes = 64;
// The longest trade key of a phone edit, in bytes.
inline constexpr std::size_t kMaxTradeKeyBytes = 300;
// The largest image accepted (15 MiB).
inline constexpr std::size_t kMaxImageBytes = 15'728'640;
// The most characters kept of an attachment's file name.
inline constexpr std::size_t kMaxFileNameChars = 120;

// Each item trimmed of Unicode white space; empty items and items over 64
// bytes dropped; the rest sorted byte-wise without duplicates.
[[nodiscard]] std::vector<std::string> normalize_tags(std::span<const std::string> items);
// The text trimmed of Unicode white space, or none when nothing is left.
[[nodiscard]] std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

// Validates and writes one entry (its attachments and times are ignored), in
// this order, the first failure ending it with nothing written:
//   rating outside 1..5        "la valutazione deve essere tra 1 e 5"
//   notes, lessons, entryReason, exitReason over 20,000 bytes
//                              "<label>: testo troppo lungo (max 20.000 byte)"
//   require_trade: no trade has the key      NotFound "trade <key>"
//   otherwise: key blank or over 300 bytes   "chiave del trade non valida"
// Texts are stored trimmed (blank as NULL), lists normalised, decimals in
// normalised text. A new row gets created_at = updated_at = now; an existing
// one keeps created_at. trade_tags is replaced by the tags.
[[nodiscard]] DbResult<void> journal_upsert(Connection& conn, const JournalEntry& entry, bool require_trade);
// The save of an entry edited on this computer: journal_upsert with the trade
// required, then a write time for every tracked field whose stored value
// changed (white space and list order alone change nothing).
[[nodiscard]] DbResult<void> journal_save_tracked(Connection& conn, const JournalEntry& entry);
// The entry with its attachment descriptors, or none.
[[nodiscard]] DbResult<std::optional<JournalEntry>> journal_entry_get(Connection& conn, std::string_view trade_key);
// Every entry, most recently updated first; `second` is true when no trade
// has the entry's key any more.
[[nodiscard]] DbResult<std::vector<std::pair<JournalEntry, bool>>> journal_entries_list(Connection& conn);
// Removes the entry, its tag rows and its attachments, and writes the deletion
// time for each of the 12 tracked fields, whether or not an entry existed.
[[nodiscard]] DbResult<void> journal_entry_delete(Connection& conn, std::string_view trade_key);

// Strategies not archived, by name, each with the number of entries using it.
[[nodiscard]] DbResult<std::vector<std::pair<std::string, std::int64_t>>> strategies_with_counts(Connection& conn);
// Tags by number of entries, most used first, ties by tag.
[[nodiscard]] DbResult<std::vector<std::pair<std::string, std::int64_t>>> tag_counts(Connection& conn);
// The values of the "mistakes" or "emotions" lists of all entries, most
// frequent first, ties by value. Any other column name (case-sensitive) is
// Constraint "colonna non valida: <name>".
[[nodiscard]] DbResult<std::vector<std::pair<std::string, std::int64_t>>> mistake_or_emotion_counts(
    Connection& conn, std::string_view column);

// The JSON value of an entry (16 keys, as the record's comments name them),
// the form the field-time comparison works on.
[[nodiscard]] core::json::Value serialize_journal_entry(const JournalEntry& entry);
// {"id","fileName","mime","size","createdAt"}.
[[nodiscard]] core::json::Value serialize_journal_attachment(const JournalAttachment& attachment);

// ---- attachments

// The acceptance check of an image; returns the cleaned file name. In order:
//   MIME type not exactly image/png, image/jpeg, image/webp or image/gif
//                   "sono accettate solo immagini PNG, JPEG, WEBP o GIF"
//   over 15,728,640 bytes        "immagine troppo grande (max 15 MB)"
//   no PNG, JPEG, WEBP or GIF signature (whatever the declared type)
//                   "il file non è un'immagine valida"
// The name keeps its characters except controls (U+0000-U+001F,
// U+007F-U+009F) and \ / : * ? " < > |, at most the first 120 kept; nothing
// is trimmed. Bytes that are not UTF-8 are dropped like forbidden characters.
[[nodiscard]] DbResult<std::string> check_image_attachment(std::string_view file_name, std::string_view mime,
                                                           std::span<const std::uint8_t> bytes);

// Stores an image for a trade key (an entry need not exist); returns its id.
[[nodiscard]] DbResult<std::int64_t> journal_attachment_add(Connection& conn, std::string_view trade_key,
                                                            std::string_view file_name, std::string_view mime,
                                                            std::span<const std::uint8_t> bytes);
// Descriptors of the key's images, by id.
[[nodiscard]] DbResult<std::vector<JournalAttachment>> journal_attachments_list(Connection& conn,
                                                                                std::string_view trade_key);
// (MIME type, bytes); NotFound "allegato <id>" when there is none.
[[nodiscard]] DbResult<std::pair<std::string, std::vector<std::uint8_t>>> journal_attachment_data(Connection& conn,
                                                                                                  std::int64_t id);

// The same for a day note. Adding needs the day note to exist ("nota del
// giorno <day>", checked before the image).
[[nodiscard]] DbResult<std::int64_t> day_attachment_add(Connection& conn, std::string_view day,
                                                        std::string_view file_name, std::string_view mime,
                                                        std::span<const std::uint8_t> bytes);
[[nodiscard]] DbResult<std::vector<JournalAttachment>> day_attachments_list(Connection& conn, std::string_view day);
[[nodiscard]] DbResult<std::pair<std::string, std::vector<std::uint8_t>>> day_attachment_data(Connection& conn,
                                                                                              std::int64_t id);

// One attachment read piece by piece, for callers that turn it into text as
// it comes: `head` gets the MIME type and the size, then `piece` the bytes in
// order, every piece but the last a multiple of 3 bytes long (Base64 groups
// never straddle two pieces). Both reads see one snapshot. NotFound
// "allegato <id>" when there is none.
using AttachmentHead = std::function<void(std::string_view mime, std::size_t size)>;
using AttachmentPiece = std::function<void(std::span<const std::uint8_t>)>;
[[nodiscard]] DbResult<void> journal_attachment_stream(Connection& conn, std::int64_t id, const AttachmentHead& head,
                                                       const AttachmentPiece& piece);
[[nodiscard]] DbResult<void> day_attachment_stream(Connection& conn, std::int64_t id, const AttachmentHead& head,
                                                   const AttachmentPiece& piece);

namespace detail {
// Constraint "<label>: testo troppo lungo (max 20.000 byte)" when a
// present text is over the limit.
[[nodiscard]] DbResult<void> check_note_text(const std::optional<std::string>& text, std::string_view label);
}  // namespace detail

}  // namespace kavro::db
