/*
 * Stores the rule sets of an account as numbered versions, each kept as JSON in its own row. An
 * insert validates the rules, takes the next version number and returns the stored copy with its
 * id. Reads return the versions in rising order, and the latest is simply the last of them.
 */
#include "kavro/db/repo/prop.hpp"

#include "kavro/core/time.hpp"

namespace kavro::db {

namespace {

// Reads one or two digits at i and moves i past them; no digit at all is a failure. A third digit
// is left for the caller, whose next check then refuses it.
bool take_two_digits(std::string_view text, std::size_t& i, int& value) {
  std::size_t n = 0;
  value = 0;
  while (i < text.size() && n < 2 && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    ++i;
    ++n;
  }
  return n > 0;
}

}  // namespace

// Leading zeros are optional, so 9:05 and 7:5 are accepted. 24:00 fails on the range and 12:345 on
// the digit left over.
bool is_reset_time(std::string_view text) {
  std::size_t i = 0;
  int hour = 0;
  int minute = 0;
  // The length test must stand before text[i++], or a text that ends after the hour would be read
  // past its end.
  if (!take_two_digits(text, i, hour) || i >= text.size() || text[i++] != ':') return false;
  if (!take_two_digits(text, i, minute) || i != text.size()) return false;
  return hour <= 23 && minute <= 59;
}

DbResult<core::PropRuleSet> prop_rule_set_insert(Connection& conn, const core::PropRuleSet& rules) {
  if (!rules.nominal_capital.is_positive()) {
    return std::unexpected(DbError::constraint("il capitale nominale deve essere positivo"));
  }
  if (auto zone = core::TimeZone::from_name(rules.daily_reset_timezone); !zone) {
    return std::unexpected(DbError::constraint(zone.error().display()));
  }
  if (!is_reset_time(rules.daily_reset_time)) {
    return std::unexpected(DbError::constraint("orario di reset non valido (HH:MM)"));
  }
  const std::string account = rules.account_id.to_string();
  // Versions are counted per account and start at 1, because max() over no rows is NULL and
  // coalesce turns it into 0.
  KAVRO_TRY(std::int64_t next, conn.query_row(
                                   "SELECT coalesce(max(version), 0) + 1 FROM prop_rule_sets WHERE account_id = ?1",
                                   [](const Statement& r) { return r.col_i64(0); }, account));
  core::PropRuleSet stored = rules;
  // The number is set before the JSON is built so that the text and the version column agree. Any
  // version the caller passed is ignored.
  stored.version = static_cast<std::uint32_t>(next);
  const std::string text = core::prop_rule_set_to_json(stored);
  KAVRO_TRY_VOID(conn.execute(
      "INSERT INTO prop_rule_sets(account_id, version, valid_from, rules, created_at) VALUES (?1,?2,?3,?4,?5)",
      account, next, stored.valid_from, text, core::now_ms()));
  // Read directly after the insert, since another insert on this connection would change it. The
  // JSON was built earlier and does not hold this id.
  stored.id = conn.last_insert_rowid();
  return stored;
}

DbResult<std::vector<core::PropRuleSet>> prop_rule_sets_list(Connection& conn, const core::Uuid& account_id) {
  return conn.query_map(
      "SELECT id, rules FROM prop_rule_sets WHERE account_id = ?1 ORDER BY version",
      [](const Statement& r) -> DbResult<core::PropRuleSet> {
        KAVRO_TRY(std::int64_t id, r.col_i64(0));
        KAVRO_TRY(std::string text, r.col_text(1));
        auto rules = core::prop_rule_set_from_json(text);
        if (!rules) return std::unexpected(DbError::serialization(rules.error().display()));
        // The row's id replaces whatever the JSON says, because the text was written before the id
        // existed.
        rules->id = id;
        return std::move(*rules);
      },
      account_id.to_string());
}

DbResult<std::optional<core::PropRuleSet>> prop_rule_set_latest(Connection& conn, const core::Uuid& account_id) {
  KAVRO_TRY(std::vector<core::PropRuleSet> all, prop_rule_sets_list(conn, account_id));
  if (all.empty()) return std::nullopt;
  // The list is sorted by version, so the last element is the newest. An account without rules
  // gives nullopt, not an error.
  return std::move(all.back());
}

}  // namespace kavro::db
