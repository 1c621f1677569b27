/*
 * Checks an image file and loads it into memory, stores it as a row beside a journal entry or day
 * note, and turns stored rows back into Base64 data URLs. An add reads the file first, then looks
 * up the owner on a reader connection, and only then takes the writer, so a bad file costs no
 * database work. Reads stream a row through a callback pair that encodes straight into the
 * caller's string. Successful adds and deletes end by announcing a data change, and its result is
 * ignored because the write already stands.
 */
#include "kavro/app/journal/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <utility>

#include "kavro/app/events.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"

namespace kavro::app {

namespace {

// Day-note images announce this same reason, so a listener cannot tell from it which kind of owner
// changed.
constexpr std::string_view kReason = "journal";
constexpr std::string_view kExtensionRefused = "sono accettate solo immagini PNG, JPEG, WEBP o GIF";
constexpr std::string_view kTooLarge = "immagine troppo grande (max 15 MB)";
// Covers both a path that cannot be opened and one that opens but is not a regular file, such as a
// directory named "x.png".
constexpr std::string_view kNoFile = "file non trovato";

// Only `text` is folded to lower case, so `suffix` must already be lower case: ".PNG" passed as
// the suffix would match nothing. The folding is plain ASCII and does not depend on the locale.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Number of continuation bytes still expected; `cp` starts with the payload bits of the lead
    // byte.
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07u;
    } else {
      // A stray continuation byte (0x80 to 0xBF) or a lead byte of 0xF8 and above ends up here.
      return false;
    }
    // The last continuation byte sits at i + n, so it must be below the size; this refuses a
    // sequence cut off at the end before the loop reads past it.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Smallest code point that needs n continuation bytes; entry 0 is never used, since ASCII has
    // already continued. E2 82 AC gives 0x20AC, which is at least kMin[2] = 0x800 and passes; C0
    // 80 gives 0, below kMin[1] = 0x80, and is refused as overlong.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Closes the descriptor on every return path of the reader below. It must not be copied, as each
// copy would close the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Judges by the name alone and never looks at the content. The returned views point at string
// literals, so they outlive `path`; an empty view means the extension is not accepted.
std::string_view attachment_mime_for_path(std::string_view path) {
  if (path.size() < 4) return {};
  if (ends_with_ci(path, ".png")) return "image/png";
  if (ends_with_ci(path, ".jpg") || ends_with_ci(path, ".jpeg")) return "image/jpeg";
  if (ends_with_ci(path, ".webp")) return "image/webp";
  if (ends_with_ci(path, ".gif")) return "image/gif";
  return {};
}

std::expected<AttachmentFile, AppError> read_attachment_file(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const std::string_view mime = attachment_mime_for_path(native);
  if (mime.empty()) return std::unexpected(AppError::invalid_input(kExtensionRefused));

  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // below as not a regular file.
  Fd f{::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::unexpected(AppError::invalid_input(kNoFile));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(AppError::invalid_input(kNoFile));
  // The sign is tested first because a negative size cast to unsigned would turn into a huge
  // number.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > db::kMaxImageBytes) {
    return std::unexpected(AppError::invalid_input(kTooLarge));
  }
  AttachmentFile out;
  out.mime = std::string(mime);
  // One byte of room past the limit tells a file that grew apart.
  const std::size_t cap = db::kMaxImageBytes + 1;
  // The spare byte lets an unchanged file finish without growing the buffer: 1000 bytes get a
  // 1001-byte buffer, one read fills 1000 and the next returns 0. It also keeps an empty file's
  // buffer at 1, so the doubling below never starts from 0.
  out.bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, cap));
  std::size_t have = 0;
  for (;;) {
    if (have == out.bytes.size()) {
      // A full buffer at the cap already proves the file is over the limit, so reading stops and
      // the check after the loop refuses it.
      if (out.bytes.size() >= cap) break;
      out.bytes.resize(std::min<std::size_t>(out.bytes.size() * 2, cap));
    }
    const ssize_t n = ::read(f.fd, out.bytes.data() + have, out.bytes.size() - have);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing was consumed, so it is
      // simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(AppError::from_errno(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > db::kMaxImageBytes) return std::unexpected(AppError::invalid_input(kTooLarge));
  // Drops the unused zero-filled tail, so that only bytes actually read are stored.
  out.bytes.resize(have);

  const std::string name = path.filename().native();
  // A POSIX file name may hold any bytes, so one that is not UTF-8 is replaced whole rather than
  // stored as broken text.
  out.file_name = !name.empty() && valid_utf8(name) ? name : std::string("screenshot");
  return out;
}

namespace {

// Runs `body` on the writer inside one transaction, committed only when it
// succeeds.
template <class F>
db::DbResult<std::int64_t> in_writer_transaction(AppContext& ctx, F&& body) {
  return ctx.with_writer([&](db::Connection& c) -> db::DbResult<std::int64_t> {
    auto tx = db::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto id = body(c);
    // The rollback's own result is dropped so that the caller sees the error that caused it.
    if (!id) {
      (void)tx->rollback();
      return id;
    }
    // The id is handed out only after the commit; a failed commit is reported as an error even
    // though the body succeeded.
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return id;
  });
}

}  // namespace

std::expected<std::int64_t, AppError> add_journal_attachment(AppContext& ctx, std::string_view trade_key,
                                                             const std::filesystem::path& path) {
  auto file = read_attachment_file(path);
  if (!file) return std::unexpected(file.error());
  auto existing = ctx.with_reader([&](db::Connection& c) { return db::journal_entry_get(c, trade_key); });
  if (!existing) return std::unexpected(AppError::from_db(existing.error()));
  // The outer result tells whether the lookup worked, the inner optional whether the entry exists.
  const bool create = !existing->has_value();
  auto id = in_writer_transaction(ctx, [&](db::Connection& c) -> db::DbResult<std::int64_t> {
    if (create) {
      db::JournalEntry empty;
      empty.trade_key = std::string(trade_key);
      if (auto r = db::journal_save_tracked(c, empty); !r) return std::unexpected(r.error());
    }
    return db::journal_attachment_add(c, trade_key, file->file_name, file->mime, file->bytes);
  });
  // Returning here leaves the data version and listeners untouched. On success the version moves
  // before the announcement, so a listener that recomputes at once does not find figures kept
  // under the old version.
  if (!id) return std::unexpected(AppError::from_db(id.error()));
  // The first screenshot of a trade may create its journal entry, which
  // the trade's view rows read.
  ctx.trade_data_version.fetch_add(1);
  (void)notify_data_changed(ctx, kReason);
  return *id;
}

// Follows the journal variant but leaves trade_data_version alone, because day notes are not part
// of the trades' view rows.
std::expected<std::int64_t, AppError> add_day_note_attachment(AppContext& ctx, std::string_view day,
                                                              const std::filesystem::path& path) {
  auto file = read_attachment_file(path);
  if (!file) return std::unexpected(file.error());
  auto existing = ctx.with_reader([&](db::Connection& c) { return db::day_note_load(c, day); });
  if (!existing) return std::unexpected(AppError::from_db(existing.error()));
  const bool create = !existing->has_value();
  auto id = in_writer_transaction(ctx, [&](db::Connection& c) -> db::DbResult<std::int64_t> {
    if (create) {
      db::DayNote empty;
      empty.day = std::string(day);
      if (auto r = db::day_note_save_tracked(c, empty); !r) return std::unexpected(r.error());
    }
    return db::day_attachment_add(c, day, file->file_name, file->mime, file->bytes);
  });
  if (!id) return std::unexpected(AppError::from_db(id.error()));
  (void)notify_data_changed(ctx, kReason);
  return *id;
}

namespace {
// Two output characters per 12 input bits: a screenshot of 15 MiB is
// encoded in a few milliseconds.
struct PairTable {
  std::array<std::array<char, 2>, 4096> pairs{};
  constexpr PairTable() {
    constexpr std::string_view a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Index i is a 12-bit group: its upper six bits pick the first character, its lower six the
    // second. For i = 0x4D6 these are 19 and 22, giving "TW".
    for (std::size_t i = 0; i < 4096; ++i) pairs[i] = {a[i >> 6], a[i & 63]};
  }
};
constexpr PairTable kPairs;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

namespace {
// Appends the encoding to `out` in place (one allocation for a whole data
// URL).
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Four characters for each started group of three bytes: 1 to 3 bytes give 4, 4 bytes give 8.
  // Filling with '=' up front means the tail code need not write any padding.
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data() + start;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3, o += 4) {
    // "Man" is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E gives "Fu".
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(o, kPairs.pairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs.pairs[v & 0xFFF].data(), 2);
  }
  // One or two bytes are left, with the missing ones taken as zero bits. "M" becomes "TQ==" and
  // "Ma" becomes "TWE=", the '=' being what the resize put there.
  if (n > 0) {
    std::uint32_t v = std::uint32_t{p[0]} << 16;
    if (n == 2) v |= std::uint32_t{p[1]} << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (n == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::string attachment_data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string out;
  // 5 and 8 are the lengths of "data:" and ";base64,"; they must change together with those
  // literals.
  out.reserve(5 + mime.size() + 8 + (bytes.size() + 2) / 3 * 4);
  out += "data:";
  out += mime;
  out += ";base64,";
  append_base64(out, bytes);
  return out;
}

namespace {
using StreamFn = db::DbResult<void> (*)(db::Connection&, std::int64_t, const db::AttachmentHead&,
                                        const db::AttachmentPiece&);

// Shared by both owners, which differ only in `stream`. The head callback has to run before the
// first piece, as it reserves the space and writes the prefix. Each piece is encoded on its own,
// so every piece but the last must be a multiple of 3 bytes long, or padding would land in the
// middle of the URL.
std::expected<void, AppError> append_url(AppContext& ctx, StreamFn stream, std::int64_t id, std::string& out,
                                         std::size_t extra) {
  const std::size_t start = out.size();
  auto r = ctx.with_reader([&](db::Connection& c) {
    return stream(
        c, id,
        [&](std::string_view mime, std::size_t size) {
          // reserve takes a total capacity, not an increment, hence `start` for the text already
          // in `out`.
          out.reserve(start + 5 + mime.size() + 8 + (size + 2) / 3 * 4 + extra);
          out += "data:";
          out += mime;
          out += ";base64,";
        },
        [&](std::span<const std::uint8_t> piece) { append_base64(out, piece); });
  });
  if (!r) {
    // A failure may come after the prefix or some pieces were appended; cutting back to `start`
    // returns the caller's text as it was.
    out.resize(start);
    return std::unexpected(AppError::from_db(r.error()));
  }
  return {};
}
}  // namespace

std::expected<void, AppError> append_journal_attachment_url(AppContext& ctx, std::int64_t id, std::string& out,
                                                            std::size_t extra) {
  return append_url(ctx, &db::journal_attachment_stream, id, out, extra);
}

std::expected<void, AppError> append_day_note_attachment_url(AppContext& ctx, std::int64_t id, std::string& out,
                                                             std::size_t extra) {
  return append_url(ctx, &db::day_attachment_stream, id, out, extra);
}

std::expected<std::string, AppError> read_journal_attachment(AppContext& ctx, std::int64_t id) {
  std::string out;
  KAVRO_TRY_VOID(append_journal_attachment_url(ctx, id, out));
  return out;
}

std::expected<std::string, AppError> read_day_note_attachment(AppContext& ctx, std::int64_t id) {
  std::string out;
  KAVRO_TRY_VOID(append_day_note_attachment_url(ctx, id, out));
  return out;
}

namespace {
// `sql` must take the id as its single parameter ?1. The callers pass fixed statements, and the id
// is bound rather than pasted into the text.
std::expected<void, AppError> delete_by_id(AppContext& ctx, std::string_view sql, std::int64_t id) {
  auto r = ctx.with_writer([&](db::Connection& c) { return c.execute(sql, id); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  (void)notify_data_changed(ctx, kReason);
  return {};
}
}  // namespace

// The statement names only the image's row, not its journal entry, and trade_data_version is not
// advanced.
std::expected<void, AppError> delete_journal_attachment(AppContext& ctx, std::int64_t id) {
  return delete_by_id(ctx, "DELETE FROM journal_attachments WHERE id = ?1", id);
}

std::expected<void, AppError> delete_day_note_attachment(AppContext& ctx, std::int64_t id) {
  return delete_by_id(ctx, "DELETE FROM day_note_attachments WHERE id = ?1", id);
}

}  // namespace kavro::app
