#include "kavro/db/statement_snapshots.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kavro::db {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

enum class Family { MetaTrader, Flex };

// One statement: the batches of one file (same hash) in one account.
struct StatementFile {
  std::string account;
  Family family = Family::MetaTrader;
  std::vector<std::int64_t> batches;
  std::optional<std::int64_t> rows_first;
  std::optional<std::int64_t> rows_last;
  std::vector<std::int64_t> position_times;
  std::optional<std::int64_t> reported_from;
  std::optional<std::int64_t> reported_to;
  std::set<std::int64_t> links;  // snapshot ids, of any of its batches
};

// The days a statement's rows and saved positions cover, where it has rows.
std::optional<std::pair<std::int64_t, std::int64_t>> rows_span(const StatementFile& st) {
  if (!st.rows_first || !st.rows_last) return std::nullopt;
  std::int64_t hi = *st.rows_last + kDayMs - 1;
  for (std::int64_t t : st.position_times) hi = std::max(hi, t);
  return std::pair{*st.rows_first, hi};
}

struct Snapshot {
  std::string account;
  std::int64_t time = 0;
  std::set<std::size_t> statements;  // linked to them
  bool elsewhere = false;            // also linked to a batch that is no statement, or of the other kind
};

// The links a decided statement gets: snapshot id → certain.
using Decided = std::map<std::int64_t, bool>;

struct Folder {
  std::vector<StatementFile> statements;
  std::map<std::int64_t, std::size_t> statement_of_batch;
  std::map<std::int64_t, Snapshot> snapshots;  // official_report only
};

DbResult<Folder> load(Connection& c) {
  Folder f;
  std::map<std::tuple<std::string, int, std::string>, std::size_t> by_file;
  KAVRO_TRY(auto batches,
            c.query_map(
                "SELECT id, account_id, importer, file_hash, reported_from, reported_to FROM import_batches "
                "WHERE importer IN ('mt4-statement', 'mt5-report', 'ibkr-flex-xml') ORDER BY id",
                [](const Statement& r)
                    -> DbResult<std::tuple<std::int64_t, std::string, std::string, std::string,
                                           std::optional<std::int64_t>, std::optional<std::int64_t>>> {
                  KAVRO_TRY(auto id, r.col_i64(0));
                  KAVRO_TRY(auto account, r.col_text(1));
                  KAVRO_TRY(auto importer, r.col_text(2));
                  KAVRO_TRY(auto hash, r.col_text(3));
                  KAVRO_TRY(auto from, r.col_opt_i64(4));
                  KAVRO_TRY(auto to, r.col_opt_i64(5));
                  return std::tuple{id, std::move(account), std::move(importer), std::move(hash), from, to};
                }));
  for (auto& [id, account, importer, hash, from, to] : batches) {
    const Family family = importer == "ibkr-flex-xml" ? Family::Flex : Family::MetaTrader;
    const auto key = std::tuple{account, static_cast<int>(family), hash};
    auto it = by_file.find(key);
    if (it == by_file.end()) {
      it = by_file.emplace(key, f.statements.size()).first;
      StatementFile s;
      s.account = account;
      s.family = family;
      f.statements.push_back(std::move(s));
    }
    StatementFile& s = f.statements[it->second];
    s.batches.push_back(id);
    if (from && to) {
      s.reported_from = s.reported_from ? std::min(*s.reported_from, *from) : *from;
      s.reported_to = s.reported_to ? std::max(*s.reported_to, *to) : *to;
    }
    f.statement_of_batch.emplace(id, it->second);
  }
  if (f.statements.empty()) return f;

  // The rows each batch stored or holds: their first and last time.
  KAVRO_TRY(auto spans,
            c.query_map("SELECT r.batch, min(r.time), max(r.time) FROM ("
                        "SELECT e.import_batch_id AS batch, e.time FROM executions e WHERE e.import_batch_id IS NOT NULL "
                        "UNION ALL SELECT h.batch_id, e.time FROM import_batch_holds h JOIN executions e "
                        "ON e.id = h.row_id WHERE h.kind = 'e' "
                        "UNION ALL SELECT g.import_batch_id, g.time FROM ledger g WHERE g.import_batch_id IS NOT NULL "
                        "UNION ALL SELECT h.batch_id, g.time FROM import_batch_holds h JOIN ledger g "
                        "ON g.id = h.row_id WHERE h.kind = 'l') r GROUP BY r.batch",
                        [](const Statement& r) -> DbResult<std::tuple<std::int64_t, std::int64_t, std::int64_t>> {
                          KAVRO_TRY(auto batch, r.col_i64(0));
                          KAVRO_TRY(auto first, r.col_i64(1));
                          KAVRO_TRY(auto last, r.col_i64(2));
                          return std::tuple{batch, first, last};
                        }));
  for (const auto& [batch, first, last] : spans) {
    auto it = f.statement_of_batch.find(batch);
    if (it == f.statement_of_batch.end()) continue;
    StatementFile& s = f.statements[it->second];
    s.rows_first = s.rows_first ? std::min(*s.rows_first, first) : first;
    s.rows_last = s.rows_last ? std::max(*s.rows_last, last) : last;
  }
  KAVRO_TRY(auto positions, c.query_map("SELECT batch_id, updated_at FROM import_batch_positions",
                                        [](const Statement& r) -> DbResult<std::pair<std::int64_t, std::int64_t>> {
                                          KAVRO_TRY(auto batch, r.col_i64(0));
                                          KAVRO_TRY(auto at, r.col_i64(1));
                                          return std::pair{batch, at};
                                        }));
  for (const auto& [batch, at] : positions) {
    auto it = f.statement_of_batch.find(batch);
    if (it != f.statement_of_batch.end()) f.statements[it->second].position_times.push_back(at);
  }
  KAVRO_TRY(auto snapshots,
            c.query_map("SELECT id, account_id, time FROM equity_snapshots WHERE source = 'official_report'",
                        [](const Statement& r) -> DbResult<std::tuple<std::int64_t, std::string, std::int64_t>> {
                          KAVRO_TRY(auto id, r.col_i64(0));
                          KAVRO_TRY(auto account, r.col_text(1));
                          KAVRO_TRY(auto time, r.col_i64(2));
                          return std::tuple{id, std::move(account), time};
                        }));
  for (auto& [id, account, time] : snapshots) {
    Snapshot s;
    s.account = std::move(account);
    s.time = time;
    f.snapshots.emplace(id, std::move(s));
  }
  KAVRO_TRY(auto links, c.query_map("SELECT batch_id, snapshot_id FROM import_batch_snapshots",
                                    [](const Statement& r) -> DbResult<std::pair<std::int64_t, std::int64_t>> {
                                      KAVRO_TRY(auto batch, r.col_i64(0));
                                      KAVRO_TRY(auto snapshot, r.col_i64(1));
                                      return std::pair{batch, snapshot};
                                    }));
  for (const auto& [batch, snapshot] : links) {
    auto snap = f.snapshots.find(snapshot);
    if (snap == f.snapshots.end()) continue;
    auto it = f.statement_of_batch.find(batch);
    if (it == f.statement_of_batch.end()) {
      snap->second.elsewhere = true;
      continue;
    }
    f.statements[it->second].links.insert(snapshot);
    snap->second.statements.insert(it->second);
  }
  for (auto& [id, snap] : f.snapshots) {
    std::set<Family> families;
    for (std::size_t s : snap.statements) families.insert(f.statements[s].family);
    if (families.size() > 1) snap.elsewhere = true;
  }
  return f;
}

// The MetaTrader statements of one account whose links cannot all be true,
// decided again. `decided` gets an entry for each of them.
void decide_metatrader(const Folder& f, const std::vector<std::size_t>& statements,
                       std::map<std::size_t, Decided>& decided, std::map<std::size_t, std::int64_t>& report_times) {
  if (statements.empty()) return;
  const std::string& account = f.statements[statements.front()].account;
  // The snapshots a statement of this account may have reported: linked to
  // its MetaTrader statements only, or to no batch at all.
  std::map<std::int64_t, std::int64_t> pool_at;  // time → snapshot id
  for (const auto& [id, snap] : f.snapshots) {
    if (snap.account != account || snap.elsewhere) continue;
    const bool ours = std::all_of(snap.statements.begin(), snap.statements.end(),
                                  [&](std::size_t s) { return f.statements[s].family == Family::MetaTrader; });
    if (ours) pool_at.emplace(snap.time, id);
  }
  if (pool_at.empty()) return;
  auto in_pool = [&](std::int64_t id) {
    auto it = f.snapshots.find(id);
    return it != f.snapshots.end() && pool_at.contains(it->second.time) && pool_at.at(it->second.time) == id;
  };

  // A statement's report time, where its stored rows state it: the time of
  // the positions it saved (a statement's open positions carry its report
  // time), or the one recorded, when a snapshot lies there.
  std::map<std::size_t, std::int64_t> report_time;
  for (std::size_t s : statements) {
    const StatementFile& st = f.statements[s];
    std::set<std::int64_t> times;
    for (std::int64_t t : st.position_times) {
      if (pool_at.contains(t)) times.insert(t);
    }
    if (st.reported_from && st.reported_from == st.reported_to && pool_at.contains(*st.reported_from)) {
      times = {*st.reported_from};
    }
    if (times.size() == 1) report_time.emplace(s, *times.begin());
  }
  report_times.insert(report_time.begin(), report_time.end());

  // Which statements' links are in question.
  std::vector<std::size_t> open;
  for (std::size_t s : statements) {
    const StatementFile& st = f.statements[s];
    std::set<std::int64_t> mine;
    for (std::int64_t id : st.links) {
      if (in_pool(id)) mine.insert(id);
    }
    if (mine.size() != st.links.size()) continue;  // a link to what another kind of file delivered: left alone
    const auto t = report_time.find(s);
    const bool wrong_time = t != report_time.end() && mine != std::set<std::int64_t>{pool_at.at(t->second)};
    // A statement reports at or after the last of its rows.
    const bool too_early = mine.size() == 1 && st.rows_last && f.snapshots.at(*mine.begin()).time < *st.rows_last;
    if (mine.size() >= 2 || mine.empty() || wrong_time || too_early) open.push_back(s);
  }
  if (open.empty()) return;
  std::set<std::int64_t> known_times;
  for (const auto& [s, t] : report_time) known_times.insert(t);

  // The snapshots each open statement may have reported.
  std::map<std::size_t, std::set<std::int64_t>> candidates;
  for (std::size_t s : open) {
    const StatementFile& st = f.statements[s];
    std::set<std::int64_t> c;
    if (auto t = report_time.find(s); t != report_time.end()) {
      c.insert(pool_at.at(t->second));
    } else {
      // Linked to several: one of them; linked to none: any of the account's.
      std::set<std::int64_t> base;
      if (!st.links.empty()) {
        base = st.links;
      } else {
        for (const auto& [time, id] : pool_at) base.insert(id);
      }
      // A statement reports at or after the last of its rows.
      for (std::int64_t id : base) {
        if (!st.rows_last || f.snapshots.at(id).time >= *st.rows_last) c.insert(id);
      }
      // Not one that another statement's report time names, while others remain.
      std::set<std::int64_t> unclaimed;
      for (std::int64_t id : c) {
        if (!known_times.contains(f.snapshots.at(id).time)) unclaimed.insert(id);
      }
      if (!unclaimed.empty()) c = std::move(unclaimed);
    }
    candidates.emplace(s, std::move(c));
  }

  // For each snapshot, the open statements without a report time that may
  // have reported it, and the latest end of their rows.
  std::map<std::int64_t, std::vector<std::size_t>> contenders;
  for (std::size_t s : open) {
    if (report_time.contains(s)) continue;
    for (std::int64_t id : candidates.at(s)) contenders[id].push_back(s);
  }
  auto last_of = [&](std::size_t s) { return f.statements[s].rows_last.value_or(INT64_MIN); };
  for (std::size_t s : open) {
    Decided& out = decided[s];
    const auto& c = candidates.at(s);
    if (c.empty()) continue;
    if (report_time.contains(s) || c.size() == 1) {
      out.emplace(*c.begin(), true);
      continue;
    }
    // The snapshots whose latest ending rows are this statement's.
    std::vector<std::int64_t> chosen;
    bool alone = true;
    for (std::int64_t id : c) {
      std::int64_t latest = INT64_MIN;
      for (std::size_t o : contenders[id]) latest = std::max(latest, last_of(o));
      if (last_of(s) != latest) continue;
      chosen.push_back(id);
      for (std::size_t o : contenders[id]) {
        if (o != s && last_of(o) == latest) alone = false;
      }
    }
    if (chosen.size() == 1 && alone) {
      out.emplace(chosen.front(), true);
      continue;
    }
    // Nothing tells: each one it may have reported, not certain.
    for (std::int64_t id : chosen.empty() ? std::vector<std::int64_t>(c.begin(), c.end()) : chosen) {
      out.emplace(id, false);
    }
  }
}

// Flex statements of one account that the links step gave the very same
// snapshots, decided again by the days their files hold.
void decide_flex(const Folder& f, const std::vector<std::size_t>& statements,
                 std::map<std::size_t, Decided>& decided) {
  std::map<std::set<std::int64_t>, std::vector<std::size_t>> by_links;
  for (std::size_t s : statements) {
    if (!f.statements[s].links.empty()) by_links[f.statements[s].links].push_back(s);
  }
  // From the start of its first row's day... to the end of its last row's
  // day or of the day its positions were reported; the recorded period
  // where there is one.
  auto span = [&](std::size_t s) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    const StatementFile& st = f.statements[s];
    if (st.reported_from && st.reported_to) return std::pair{*st.reported_from, *st.reported_to};
    return rows_span(st);
  };
  for (const auto& [links, group] : by_links) {
    if (group.size() < 2) continue;
    bool any_snapshot_elsewhere = false;
    for (std::int64_t id : links) any_snapshot_elsewhere |= f.snapshots.at(id).elsewhere;
    if (any_snapshot_elsewhere) continue;
    std::set<std::optional<std::pair<std::int64_t, std::int64_t>>> spans;
    for (std::size_t s : group) spans.insert(span(s));
    if (spans.size() < 2 || spans.contains(std::nullopt)) continue;  // nothing tells them apart
    for (std::size_t s : group) decided[s];
    for (std::int64_t id : links) {
      const std::int64_t t = f.snapshots.at(id).time;
      std::vector<std::size_t> holders;
      for (std::size_t s : group) {
        auto sp = span(s);
        if (sp->first <= t && t <= sp->second) holders.push_back(s);
      }
      if (!holders.empty()) {
        for (std::size_t s : holders) decided[s].emplace(id, true);
        continue;
      }
      // A day no file's rows reach: the statement ending last before it and
      // the one starting first after it may both hold it.
      std::optional<std::int64_t> before;
      std::optional<std::int64_t> after;
      for (std::size_t s : group) {
        auto sp = span(s);
        if (sp->second < t) before = std::max(before.value_or(INT64_MIN), sp->second);
        if (sp->first > t) after = std::min(after.value_or(INT64_MAX), sp->first);
      }
      for (std::size_t s : group) {
        auto sp = span(s);
        if ((before && sp->second == *before) || (after && sp->first == *after)) decided[s].emplace(id, false);
      }
    }
  }
}

}  // namespace

DbResult<void> add_column(Connection& c, std::string_view table, std::string_view column, std::string_view decl) {
  KAVRO_TRY(auto has, c.query_row("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2",
                                  [](const Statement& r) { return r.col_i64(0); }, table, column));
  if (has > 0) return {};
  return c.execute_batch("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                         std::string(decl));
}

DbResult<void> relink_statement_snapshots(Connection& conn) {
  KAVRO_TRY_VOID(add_column(conn, "import_batches", "reported_from", "INTEGER"));
  KAVRO_TRY_VOID(add_column(conn, "import_batches", "reported_to", "INTEGER"));
  KAVRO_TRY_VOID(add_column(conn, "import_batch_snapshots", "certain", "INTEGER NOT NULL DEFAULT 1"));
  KAVRO_TRY(Folder f, load(conn));
  std::map<std::pair<std::string, int>, std::vector<std::size_t>> by_account;
  for (std::size_t s = 0; s < f.statements.size(); ++s) {
    by_account[{f.statements[s].account, static_cast<int>(f.statements[s].family)}].push_back(s);
  }
  std::map<std::size_t, Decided> decided;
  std::map<std::size_t, std::int64_t> report_times;
  for (const auto& [key, statements] : by_account) {
    if (static_cast<Family>(key.second) == Family::MetaTrader) {
      decide_metatrader(f, statements, decided, report_times);
    } else {
      decide_flex(f, statements, decided);
    }
  }

  // A snapshot only decided statements were linked to, that none of them
  // takes now, stays with each of them, not certain: it came from one of them.
  std::set<std::int64_t> taken;
  for (const auto& [s, links] : decided) {
    for (const auto& [id, certain] : links) taken.insert(id);
  }
  std::map<std::int64_t, std::vector<std::size_t>> left;
  for (const auto& [id, snap] : f.snapshots) {
    if (snap.statements.empty() || taken.contains(id)) continue;
    const bool kept = std::any_of(snap.statements.begin(), snap.statements.end(),
                                  [&](std::size_t s) { return !decided.contains(s); });
    if (!kept) left[id].assign(snap.statements.begin(), snap.statements.end());
  }
  for (const auto& [id, statements] : left) {
    std::vector<std::size_t> ended;
    for (std::size_t s : statements) {
      const auto& last = f.statements[s].rows_last;
      if (!last || *last <= f.snapshots.at(id).time) ended.push_back(s);
    }
    for (std::size_t s : ended.empty() ? statements : ended) decided[s].emplace(id, false);
  }

  for (const auto& [s, links] : decided) {
    for (std::int64_t batch : f.statements[s].batches) {
      KAVRO_TRY_VOID(conn.execute("DELETE FROM import_batch_snapshots WHERE batch_id = ?1", batch));
      for (const auto& [id, certain] : links) {
        KAVRO_TRY_VOID(conn.execute(
            "INSERT OR REPLACE INTO import_batch_snapshots (batch_id, snapshot_id, certain) VALUES (?1, ?2, ?3)",
            batch, id, std::int64_t{certain ? 1 : 0}));
      }
    }
  }

  // The report time a MetaTrader statement's saved positions state, kept
  // with its batches as an import keeps it now.
  for (const auto& [s, t] : report_times) {
    if (f.statements[s].reported_from) continue;
    for (std::int64_t batch : f.statements[s].batches) {
      KAVRO_TRY_VOID(conn.execute("UPDATE import_batches SET reported_from = ?2, reported_to = ?2 WHERE id = ?1",
                                  batch, t));
    }
  }
  return {};
}

namespace {

// The statements of one account and kind whose snapshots nothing stored
// tells apart, with the snapshots any of them is linked to: each of those
// snapshots goes to each of them, not certain.
struct Untold {
  std::vector<std::size_t> statements;
  std::set<std::int64_t> snapshots;
};

// (batch, snapshot) → whether the link is certain.
using Certainty = std::map<std::pair<std::int64_t, std::int64_t>, bool>;

// Whether every batch of the statement is linked as certain to each of its
// snapshots (a link the map does not hold counts as certain).
bool linked_certainly(const StatementFile& st, const Certainty& certain) {
  return std::ranges::all_of(st.batches, [&](std::int64_t b) {
    return std::ranges::all_of(st.links, [&](std::int64_t id) {
      auto it = certain.find({b, id});
      return it == certain.end() || it->second;
    });
  });
}

// MetaTrader statements whose rows end at the same time, no report time
// kept, each linked (certainly) to one snapshot of its own. Links an import
// made follow the order of the imports: a later import never reports a
// snapshot stored before an earlier one's (snapshot ids only grow). Links
// against that order were given by a relink that paired such statements by
// the order of their imports alone, so nothing tells which file reported
// which snapshot.
void untold_metatrader(const Folder& f, const std::vector<std::size_t>& statements, const Certainty& certain,
                       std::vector<Untold>& out) {
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::size_t>>> by_end;  // rows end → (first batch, statement)
  for (std::size_t s : statements) {
    const StatementFile& st = f.statements[s];
    if (st.reported_from || !st.rows_last || st.links.size() != 1) continue;
    const std::int64_t id = *st.links.begin();
    const Snapshot& snap = f.snapshots.at(id);
    if (snap.elsewhere || snap.statements.size() != 1 || snap.time < *st.rows_last) continue;
    if (linked_certainly(st, certain)) by_end[*st.rows_last].emplace_back(st.batches.front(), s);
  }
  for (auto& [end, tied] : by_end) {
    if (tied.size() < 2) continue;
    std::sort(tied.begin(), tied.end());
    bool against_imports = false;
    for (std::size_t i = 1; i < tied.size(); ++i) {
      const std::int64_t earlier = *f.statements[tied[i - 1].second].links.begin();
      const std::int64_t later = *f.statements[tied[i].second].links.begin();
      against_imports |= earlier > later;
    }
    if (!against_imports) continue;
    Untold u;
    for (const auto& [first, s] : tied) {
      u.statements.push_back(s);
      u.snapshots.insert(*f.statements[s].links.begin());
    }
    out.push_back(std::move(u));
  }
}

// Flex statements with no period kept, linked (certainly) to the very same
// snapshots, whose rows span the same days: any of them may have reported
// any of those snapshots.
void untold_flex(const Folder& f, const std::vector<std::size_t>& statements, const Certainty& certain,
                 std::vector<Untold>& out) {
  std::map<std::set<std::int64_t>, std::vector<std::size_t>> by_links;
  for (std::size_t s : statements) {
    const StatementFile& st = f.statements[s];
    if (st.reported_from || st.links.empty()) continue;
    if (linked_certainly(st, certain)) by_links[st.links].push_back(s);
  }
  for (const auto& [links, group] : by_links) {
    if (group.size() < 2) continue;
    std::set<std::optional<std::pair<std::int64_t, std::int64_t>>> spans;
    for (std::size_t s : group) spans.insert(rows_span(f.statements[s]));
    if (spans.size() > 1 && !spans.contains(std::nullopt)) continue;  // their days tell them apart
    out.push_back({group, links});
  }
}

}  // namespace

DbResult<void> unlink_untold_statement_snapshots(Connection& conn) {
  KAVRO_TRY(Folder f, load(conn));
  if (f.statements.empty()) return {};
  KAVRO_TRY(auto rows, conn.query_map("SELECT batch_id, snapshot_id, certain FROM import_batch_snapshots",
                                      [](const Statement& r) -> DbResult<std::tuple<std::int64_t, std::int64_t, bool>> {
                                        KAVRO_TRY(auto batch, r.col_i64(0));
                                        KAVRO_TRY(auto snapshot, r.col_i64(1));
                                        KAVRO_TRY(auto sure, r.col_i64(2));
                                        return std::tuple{batch, snapshot, sure != 0};
                                      }));
  Certainty certain;
  for (const auto& [batch, snapshot, sure] : rows) certain.emplace(std::pair{batch, snapshot}, sure);
  std::map<std::pair<std::string, Family>, std::vector<std::size_t>> by_account;
  for (std::size_t s = 0; s < f.statements.size(); ++s) {
    by_account[{f.statements[s].account, f.statements[s].family}].push_back(s);
  }
  std::vector<Untold> untold;
  for (const auto& [key, statements] : by_account) {
    if (key.second == Family::MetaTrader) {
      untold_metatrader(f, statements, certain, untold);
    } else {
      untold_flex(f, statements, certain, untold);
    }
  }
  for (const Untold& u : untold) {
    for (std::size_t s : u.statements) {
      for (std::int64_t batch : f.statements[s].batches) {
        for (std::int64_t id : u.snapshots) {
          KAVRO_TRY_VOID(conn.execute(
              "INSERT OR REPLACE INTO import_batch_snapshots (batch_id, snapshot_id, certain) VALUES (?1, ?2, 0)",
              batch, id));
        }
      }
    }
  }
  return {};
}

}  // namespace kavro::db
