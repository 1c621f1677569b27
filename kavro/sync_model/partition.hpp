// Blob labels, kinds and ids. A label says in structured text what a blob
// holds (trades/ACCOUNT/MONTH[/PART], journal/KEY[/PART], days/MONTH[/PART],
// meta/..., snapshot/overview, attach/HASH); it lives only inside the sealed
// manifest. The service sees only the blob id, an HMAC of the label under
// the id subkey.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kavro/core/uuid.hpp"
#include "kavro/e2e/keys.hpp"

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

}  // namespace kavro::sync_model
