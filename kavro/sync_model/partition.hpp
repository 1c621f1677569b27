// Blob labels, kinds and ids. A label says in structured text what a blob
// holds (trades/ACCOUNT/MONTH[/PART], journal/KEY[/PART], days/MONTH[/PART],
// meta/..., snapshot/overview, attach/HASH); it lives only inside the sealed
// manifest. The service sees only the blob id, an HMAC of the label under
// the id subkey.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <span>
#include <vector>

#include "kavro/core/uuid.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/sync_model/error.hpp"

namespace kavro::sync_model {

// 1 trades, 2 journal, 3 days, 4 meta, 5 snapshot, 6 attach; 0 is invalid.
using BlobKind = std::uint8_t;
inline constexpr BlobKind kBlobTrades = 1;
inline constexpr BlobKind kBlobJournal = 2;
inline constexpr BlobKind kBlobDays = 3;
inline constexpr BlobKind kBlobMeta = 4;
inline constexpr BlobKind kBlobSnapshot = 5;
inline constexpr BlobKind kBlobAttach = 6;

// The kind of a label, or 0 when it breaks any rule: 1 to 200 bytes, not
// "kavro/..." (reserved for the program's own labels), bytes 0x21-0x7E only,
// and the grammar of its kind (MONTH dddd-dd without a range check, PART 1
// to 6 digits without a leading zero, ACCOUNT a UUID in any standard form,
// YEAR dddd, HASH 64 lower-case hexadecimal digits).
[[nodiscard]] BlobKind label_kind(std::string_view label) noexcept;

// "i" (kind 6) or "d", then 26 lower-case Crockford characters of
// HMAC-SHA256(id key, label). The label is not validated.
using e2e::blob_id;

// "days/" MONTH, then "/" PART when part is not 0.
[[nodiscard]] std::string days_label(std::string_view month, std::uint32_t part);
// "trades/" ACCOUNT (hyphenated lower case) "/" MONTH, then "/" PART.
[[nodiscard]] std::string trades_label(const core::Uuid& account, std::string_view month, std::uint32_t part);
// "journal/" KEY, then "/" PART.
[[nodiscard]] std::string journal_label(std::string_view key, std::uint32_t part);


// ---- cutting a partitioned document into parts

// The JSON budget of the first grouping and the size a sealed blob may
// reach; every caller passes these two.
inline constexpr std::size_t kPartitionJsonBudget = 0xC00000;
inline constexpr std::size_t kPartitionBlobBudget = 0x800000;
// What sealing adds to the gzip payload (magic, key version, nonce, tag).
inline constexpr std::size_t kSealOverhead = 47;

struct PartitionKey {
  std::uint16_t schema = 1;
  std::string month;  // a month, "open" or a journal key
  std::uint32_t part = 0;
};

struct AccountPartitionKey {
  std::uint16_t schema = 1;
  core::Uuid account_id;
  std::string month;
  std::uint32_t part = 0;
};

// One accepted part: its document text, the gzip text when the partitioner
// already had to compress it, the rows [first, end) it carries and its
// number.
struct DocumentPart {
  std::string text;
  std::optional<std::vector<std::uint8_t>> gzip;
  std::size_t first = 0;
  std::size_t end = 0;
  std::uint32_t part = 0;
};

// {"schema":1,"month":"...","part":N} and
// {"schema":1,"accountId":"...","month":"...","part":N}.
void write_partition_key(std::string& out, const PartitionKey& key);
void write_account_partition_key(std::string& out, const AccountPartitionKey& key);

// The header without its closing brace, ',"rows":[', the rows joined by
// commas, "]}".
[[nodiscard]] CodecResult<std::string> assemble_partition_text(const PartitionKey& key,
                                                               std::span<const std::string> rows);

// Rows are grouped greedily so that a group's rows (each counted with its
// comma) stay within json_budget; each group is then accepted as it is when
// its text is at least 1 KiB below the payload limit (blob budget minus the
// seal overhead), else when its gzip fits, else halved (first half first) and
// retried; a single row that does not fit fails the whole document. No rows
// gives one empty part 0.
[[nodiscard]] CodecResult<std::vector<DocumentPart>> partition_rows(std::span<const std::string> rows,
                                                                    std::size_t json_budget,
                                                                    std::size_t blob_budget,
                                                                    std::string_view month);
[[nodiscard]] CodecResult<std::vector<DocumentPart>> partition_trade_rows(std::span<const std::string> rows,
                                                                          std::size_t json_budget,
                                                                          std::size_t blob_budget,
                                                                          const core::Uuid& account_id,
                                                                          std::string_view month);

}  // namespace kavro::sync_model
