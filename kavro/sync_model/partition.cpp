#include "kavro/sync_model/partition.hpp"

#include <vector>

namespace kavro::sync_model {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_month(std::string_view s) {
  return s.size() == 7 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == '-' &&
         is_digit(s[5]) && is_digit(s[6]);
}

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
  for (;;) {
    std::size_t next = rest.find('/');
    seg.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  const std::size_t n = seg.size();
  if (kind == "days") {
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

}  // namespace kavro::sync_model
