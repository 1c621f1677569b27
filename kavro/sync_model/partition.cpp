/*
 * Checks and builds blob labels, and cuts a list of finished JSON rows into numbered document
 * texts that are small enough to seal. label_kind splits a label at its slashes and tests the
 * pieces with the small predicates, while the label builders only join text. For a document, rows
 * are first grouped by raw size; cut then takes the groups from a queue, gives each a header with
 * the next number, and keeps, compresses or halves it. Parts come out in row order because halves
 * go back to the front of that queue.
 */
#include "kavro/sync_model/partition.hpp"

#include <deque>
#include <vector>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::sync_model {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_month(std::string_view s) {
  return s.size() == 7 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == '-' &&
         is_digit(s[5]) && is_digit(s[6]);
}

// Accepts 1 to 999999. Part 0 has no spelling here because with_part leaves it out, so
// "days/2024-05/0" is refused instead of being a second name for "days/2024-05".
bool is_part(std::string_view s) {
  if (s.empty() || s.size() > 6 || s[0] == '0') return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool is_year(std::string_view s) {
  return s.size() == 4 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]);
}

// Upper-case digits are refused, so one digest cannot appear under two spellings.
bool is_hash(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

bool is_account(std::string_view s) { return core::Uuid::parse(s).has_value(); }

}  // namespace

BlobKind label_kind(std::string_view label) noexcept {
  if (label.empty() || label.size() > 200) return 0;
  if (label.size() > 5 && label.starts_with("kavro/")) return 0;
  for (char c : label) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) return 0;
  }
  std::size_t slash = label.find('/');
  if (slash == std::string_view::npos) return 0;
  std::string_view kind = label.substr(0, slash);
  std::vector<std::string_view> seg;
  std::string_view rest = label.substr(slash + 1);
  // Empty pieces are kept: "days/2024-05/" gives "2024-05" and "", and "days//1" gives "" and "1",
  // which the piece checks then refuse. At least one piece is pushed, so seg[0] exists for the
  // tests below.
  for (;;) {
    std::size_t next = rest.find('/');
    seg.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  const std::size_t n = seg.size();
  if (kind == "days") {
    // The count is tested before seg[1] is read; swapping the conditions would index past the end
    // for a label without a part.
    if ((n == 1 || n == 2) && is_month(seg[0]) && (n == 1 || is_part(seg[1]))) return kBlobDays;
    return 0;
  }
  if (kind == "meta") {
    if (n == 1 && (seg[0] == "instruments" || seg[0] == "accounts" || seg[0] == "settings")) return kBlobMeta;
    if (n == 2 && seg[0] == "balances" && is_account(seg[1])) return kBlobMeta;
    if (n == 2 && seg[0] == "fx" && is_year(seg[1])) return kBlobMeta;
    return 0;
  }
  if (kind == "trades") {
    if ((n == 2 || n == 3) && is_account(seg[0]) && (is_month(seg[1]) || seg[1] == "open") &&
        (n == 2 || is_part(seg[2]))) {
      return kBlobTrades;
    }
    return 0;
  }
  if (kind == "attach") return (n == 1 && is_hash(seg[0])) ? kBlobAttach : 0;
  if (kind == "journal") {
    if ((n == 1 || n == 2) && (is_month(seg[0]) || seg[0] == "orphans" || seg[0] == "open") &&
        (n == 1 || is_part(seg[1]))) {
      return kBlobJournal;
    }
    return 0;
  }
  if (kind == "snapshot") return (n == 1 && seg[0] == "overview") ? kBlobSnapshot : 0;
  return 0;
}

namespace {
// std::to_string writes no leading zero, as is_part requires, but a part above 999999 would give a
// label that label_kind refuses.
std::string with_part(std::string s, std::uint32_t part) {
  if (part != 0) {
    s.push_back('/');
    s += std::to_string(part);
  }
  return s;
}
}  // namespace

std::string days_label(std::string_view month, std::uint32_t part) {
  return with_part("days/" + std::string(month), part);
}

std::string trades_label(const core::Uuid& account, std::string_view month, std::uint32_t part) {
  return with_part("trades/" + account.to_string() + "/" + std::string(month), part);
}

std::string journal_label(std::string_view key, std::uint32_t part) {
  return with_part("journal/" + std::string(key), part);
}


void write_partition_key(std::string& out, const PartitionKey& key) {
  core::json::ObjectWriter w(out);
  core::json::write_u32_field(w, "schema", key.schema);
  core::json::write_string_field(w, "month", key.month);
  core::json::write_u32_field(w, "part", key.part);
  w.close();
}

void write_account_partition_key(std::string& out, const AccountPartitionKey& key) {
  core::json::ObjectWriter w(out);
  core::json::write_u32_field(w, "schema", key.schema);
  core::json::write_uuid_field(w, "accountId", key.account_id);
  core::json::write_string_field(w, "month", key.month);
  core::json::write_u32_field(w, "part", key.part);
  w.close();
}

namespace {

struct Range {
  std::size_t first;
  std::size_t end;
};

// Rows are copied in unparsed, so they must already be JSON values. Header {"schema":1} with rows
// 1 and [2] gives {"schema":1,"rows":[1,[2]]}; the header {} gets no comma before "rows".
CodecResult<std::string> assemble(std::string_view header, std::span<const std::string> rows, Range r) {
  if (header.empty() || header.front() != '{' || header.back() != '}') {
    return std::unexpected(CodecError::json("payload header is not an object"));
  }
  // The text around the rows adds 10 bytes to the header, so 16 spare bytes make the reservation
  // large enough for the whole result.
  std::size_t size = header.size() + 16;
  for (std::size_t i = r.first; i < r.end; ++i) size += rows[i].size() + 1;
  std::string text;
  text.reserve(size);
  text.append(header.substr(0, header.size() - 1));
  if (header.size() > 2) text.push_back(',');
  text.append("\"rows\":[");
  for (std::size_t i = r.first; i < r.end; ++i) {
    if (i != r.first) text.push_back(',');
    text.append(rows[i]);
  }
  text.append("]}");
  return text;
}

// With row sizes 9, 9, 9 and budget 20, each counts as 10: two make exactly 20 and stay together,
// the third would make 30 and starts a new group. The i > start test lets an oversized row form
// its own group instead of closing an empty one. No rows give the single range [0, 0).
std::vector<Range> group_by_budget(std::span<const std::string> rows, std::size_t budget) {
  std::vector<Range> groups;
  std::size_t start = 0;
  std::size_t sum = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t len = rows[i].size() + 1;
    if (i > start && sum + len > budget) {
      groups.push_back({start, i});
      start = i;
      sum = 0;
    }
    sum += len;
  }
  groups.push_back({start, rows.size()});
  return groups;
}

template <class WriteHeader>
CodecResult<std::vector<DocumentPart>> cut(std::span<const std::string> rows, std::size_t json_budget,
                                           std::size_t blob_budget, WriteHeader&& write_header) {
  // Both sizes are unsigned, so a budget below the overhead would wrap to a huge limit without
  // this test.
  const std::size_t limit = blob_budget < kSealOverhead ? 0 : blob_budget - kSealOverhead;
  const auto groups = group_by_budget(rows, json_budget);
  std::deque<Range> queue(groups.begin(), groups.end());
  std::vector<DocumentPart> parts;
  std::uint32_t number = 0;
  std::string header;
  while (!queue.empty()) {
    const Range r = queue.front();
    queue.pop_front();
    header.clear();
    header.reserve(128);
    // The number advances only when a part is accepted, so a group that is halved passes its
    // number on to its first half and the numbering has no gaps.
    write_header(header, number);
    auto text = assemble(header, rows, r);
    if (!text) return std::unexpected(std::move(text.error()));
    // The slack is added to the text size because limit - 1024 would wrap for a small limit. The
    // gzip member stays empty on this path.
    if (text->size() + 1024 <= limit) {
      parts.push_back({std::move(*text), std::nullopt, r.first, r.end, number++});
      continue;
    }
    auto gz = gzip_compress(Bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    if (gz.size() <= limit) {
      parts.push_back({std::move(*text), std::move(gz), r.first, r.end, number++});
      continue;
    }
    // Parts accepted earlier are dropped with this error. The test also stops an empty range whose
    // header alone does not fit.
    if (r.end - r.first < 2) return std::unexpected(CodecError::too_large("a single row does not fit a blob"));
    // Rows [0, 5) split at 2 into [0, 2) and [2, 5). Two or more rows leave both halves non-empty,
    // so the halving ends. The second half is pushed first, which puts the first half at the
    // front.
    const std::size_t mid = r.first + (r.end - r.first) / 2;
    queue.push_front({mid, r.end});
    queue.push_front({r.first, mid});
  }
  return parts;
}

}  // namespace

CodecResult<std::string> assemble_partition_text(const PartitionKey& key, std::span<const std::string> rows) {
  std::string header;
  header.reserve(128);
  write_partition_key(header, key);
  return assemble(header, rows, {0, rows.size()});
}

CodecResult<std::vector<DocumentPart>> partition_rows(std::span<const std::string> rows, std::size_t json_budget,
                                                      std::size_t blob_budget, std::string_view month) {
  PartitionKey key{1, std::string(month), 0};
  // The lambda changes the one local key through a reference, which is valid because cut calls it
  // only before returning.
  return cut(rows, json_budget, blob_budget, [&](std::string& out, std::uint32_t part) {
    key.part = part;
    write_partition_key(out, key);
  });
}

CodecResult<std::vector<DocumentPart>> partition_trade_rows(std::span<const std::string> rows,
                                                            std::size_t json_budget, std::size_t blob_budget,
                                                            const core::Uuid& account_id, std::string_view month) {
  AccountPartitionKey key{1, account_id, std::string(month), 0};
  return cut(rows, json_budget, blob_budget, [&](std::string& out, std::uint32_t part) {
    key.part = part;
    write_account_partition_key(out, key);
  });
}

}  // namespace kavro::sync_model
