// The trade explorer's query: filter conditions, sort keys, pages and the
// query of all matching trades.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <variant>
#include <limits>
#include <string>
#include <utility>

#include "kavro/core/white_space.hpp"
#include "kavro/db/codec.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {

namespace {

class WhereBuilder {
 public:
  // Appends a parameter and returns its placeholder.
  std::string param(SqlValue v) {
    out.params.push_back(std::move(v));
    return "?" + std::to_string(out.params.size());
  }
  template <typename Range, typename F>
  std::string list(const Range& items, F&& to_value) {
    std::string s;
    for (const auto& item : items) {
      if (!s.empty()) s += ',';
      s += param(to_value(item));
    }
    return s;
  }
  TradeWhere out;
};

// SQLite's upper() changes only ASCII letters, so the parameter compared with
// upper(t.symbol) must be upper-cased by the same rule or a non-ASCII symbol
// could never match its own text.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string like_pattern(std::string_view text) {
  std::string p = "%";
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

SqlValue text_value(std::string_view s) { return std::string(s); }

// Which trades the window on close time selects: those placed at their close
// or at their open (one condition, what trade_filter_where gives), or only
// the trades with a close time, or only those without one.
enum class WindowPart { Both, Closed, Open };

bool close_time_window(const core::TradeFilter& f) {
  return f.time_basis != core::DayBasis::OpenTime && (f.from || f.to);
}

DbResult<TradeWhere> filter_where(Connection& conn, const core::TradeFilter& f, WindowPart part);

}  // namespace

DbResult<TradeWhere> trade_filter_where(Connection& conn, const core::TradeFilter& f) {
  return filter_where(conn, f, WindowPart::Both);
}

DbResult<void> bind_sql_values(Statement& st, std::span<const SqlValue> params) {
  int index = 0;
  for (const SqlValue& v : params) {
    ++index;
    DbResult<void> r;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      r = st.bind_i64(index, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      r = st.bind_f64(index, *d);
    } else {
      r = st.bind_text(index, std::get<std::string>(v));
    }
    if (!r) return r;
  }
  return {};
}

namespace {

DbResult<TradeWhere> filter_where(Connection& conn, const core::TradeFilter& f, WindowPart part) {
  WhereBuilder b;
  auto& conds = b.out.conditions;

  // 1. Accounts left out: archived and demo ones unless asked for.
  if (!f.include_archived || !f.include_demo) {
    std::string which;
    if (!f.include_archived) which = "archived = 1";
    if (!f.include_demo) which += which.empty() ? "is_demo = 1" : " OR is_demo = 1";
    KAVRO_TRY(Statement st, conn.prepare("SELECT id FROM accounts WHERE " + which));
    std::vector<std::string> ids;
    for (;;) {
      KAVRO_TRY(bool row, st.step());
      if (!row) break;
      KAVRO_TRY(std::string id, st.col_text(0));
      ids.push_back(std::move(id));
    }
    if (!ids.empty()) conds.push_back("t.account_id NOT IN (" + b.list(ids, text_value) + ")");
  }

  // 2. Accounts and groups, one condition for both.
  if (!f.account_ids.empty() || !f.group_ids.empty()) {
    std::string c = "(";
    if (!f.account_ids.empty()) {
      c += "t.account_id IN (" +
           b.list(f.account_ids, [](const core::Uuid& u) -> SqlValue { return u.to_string(); }) + ")";
    }
    if (!f.group_ids.empty()) {
      if (!f.account_ids.empty()) c += " OR ";
      c += "t.account_id IN (SELECT account_id FROM account_group_members WHERE group_id IN (" +
           b.list(f.group_ids, [](std::int64_t g) -> SqlValue { return g; }) + "))";
    }
    conds.push_back(c + ")");
  }

  auto codes = [&](const auto& items, std::string_view column) {
    if (items.empty()) return;
    conds.push_back(std::string(column) + " IN (" +
                    b.list(items, [](auto v) -> SqlValue { return std::string(core::as_str(v)); }) + ")");
  };
  codes(f.providers, "a.provider");
  codes(f.account_kinds, "a.kind");
  codes(f.markets, "t.market");
  codes(f.asset_classes, "t.asset_class");

  if (!f.symbols.empty()) {
    conds.push_back("upper(t.symbol) IN (" +
                    b.list(f.symbols, [](const std::string& s) -> SqlValue { return ascii_upper(s); }) + ")");
  }
  if (!f.strategies.empty()) conds.push_back("j.strategy IN (" + b.list(f.strategies, text_value) + ")");
  if (!f.tags.empty()) {
    conds.push_back("EXISTS (SELECT 1 FROM trade_tags tt WHERE tt.trade_key = t.key AND tt.tag IN (" +
                    b.list(f.tags, text_value) + "))");
  }
  if (!f.mistakes.empty()) {
    conds.push_back("EXISTS (SELECT 1 FROM json_each(j.mistakes) jm WHERE jm.value IN (" +
                    b.list(f.mistakes, text_value) + "))");
  }
  if (f.has_journal) conds.push_back(*f.has_journal ? "j.trade_key IS NOT NULL" : "j.trade_key IS NULL");
  if (f.min_rating) conds.push_back("j.rating >= " + b.param(std::int64_t{*f.min_rating}));
  if (f.direction) conds.push_back("t.direction = " + b.param(std::string(core::as_str(*f.direction))));
  if (f.outcome) conds.push_back("t.outcome = " + b.param(std::string(core::as_str(*f.outcome))));
  if (f.outcome_manual) conds.push_back(*f.outcome_manual ? "t.outcome_manual = 1" : "t.outcome_manual = 0");
  if (f.be_stop) conds.push_back(*f.be_stop ? "t.be_stop = 1" : "t.be_stop = 0");
  if (f.status) conds.push_back("t.status = " + b.param(std::string(core::as_str(*f.status))));

  // An absent basis, like close_time and realization, places a closed trade
  // at its close and an open one at its open. That window is written as two
  // ranges, one on close_time and one on open_time for the trades without a
  // close, because no index can serve coalesce(close_time, open_time):
  // ix_trades_account_close and ix_trades_account_open serve one each, where
  // the single expression made SQLite read every trade of the account.
  if (f.time_basis == core::DayBasis::OpenTime) {
    if (f.from) conds.push_back("t.open_time >= " + b.param(*f.from));
    if (f.to) conds.push_back("t.open_time < " + b.param(*f.to));
  } else if (f.from || f.to) {
    const std::string from = f.from ? b.param(*f.from) : std::string();
    const std::string to = f.to ? b.param(*f.to) : std::string();
    auto range = [&](std::string_view column) {
      std::string r;
      if (f.from) r.append(column).append(" >= ").append(from);
      if (f.from && f.to) r += " AND ";
      if (f.to) r.append(column).append(" < ").append(to);
      return r;
    };
    switch (part) {
      case WindowPart::Both:
        conds.push_back("((" + range("t.close_time") + ") OR (t.close_time IS NULL AND " + range("t.open_time") + "))");
        break;
      case WindowPart::Closed: conds.push_back("(" + range("t.close_time") + ")"); break;
      case WindowPart::Open:
        // The unary plus keeps open_time off the index choice, so the few
        // trades without a close are found by (account_id, close_time IS
        // NULL) instead of the whole window's open-time range.
        conds.push_back("(t.close_time IS NULL AND " + range("+t.open_time") + ")");
        break;
    }
  }
  if (f.min_duration_ms) conds.push_back("t.duration_ms >= " + b.param(*f.min_duration_ms));
  if (f.max_duration_ms) conds.push_back("t.duration_ms <= " + b.param(*f.max_duration_ms));
  if (f.min_pnl) conds.push_back("t.net_pnl_f >= " + b.param(f.min_pnl->to_double()));
  if (f.max_pnl) conds.push_back("t.net_pnl_f <= " + b.param(f.max_pnl->to_double()));
  if (f.min_fees) conds.push_back("t.fees_f >= " + b.param(f.min_fees->to_double()));
  if (f.max_fees) conds.push_back("t.fees_f <= " + b.param(f.max_fees->to_double()));

  if (f.text) {
    const std::string_view trimmed = core::trim_white_space(*f.text);
    if (!trimmed.empty()) {
      const std::string p = b.param(like_pattern(trimmed));
      static constexpr std::array<std::string_view, 7> kColumns = {
          "t.symbol", "a.name", "j.notes", "j.strategy", "j.setup", "j.tags", "t.position_external_id"};
      std::string c = "(";
      for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (i > 0) c += " OR ";
        c.append(kColumns[i]).append(" LIKE ").append(p).append(" ESCAPE '\\'");
      }
      conds.push_back(c + ")");
    }
  }
  return std::move(b.out);
}

}  // namespace

// ---- sort keys

namespace {

struct SortKeyInfo {
  SortKey key;
  std::string_view name;
  std::string_view alias;  // empty when none
  std::string_view sql;
};

constexpr std::array<SortKeyInfo, 20> kSortKeys = {{
    {SortKey::OpenTime, "openTime", "", "t.open_time"},
    {SortKey::CloseTime, "closeTime", "", "coalesce(t.close_time, 9223372036854775807)"},
    {SortKey::NetPnl, "netPnl", "", "t.net_pnl_f"},
    {SortKey::Symbol, "symbol", "", "t.symbol"},
    {SortKey::Account, "account", "accountName", "a.name"},
    {SortKey::Duration, "duration", "durationMs", "t.duration_ms"},
    {SortKey::RMultiple, "rMultiple", "", "t.r_multiple_f"},
    {SortKey::Fees, "fees", "", "t.fees_f"},
    {SortKey::Direction, "direction", "", "t.direction"},
    {SortKey::GrossPnl, "grossPnl", "", "CAST(t.gross_pnl AS REAL)"},
    {SortKey::ReturnPct, "returnPct", "", "CAST(t.return_pct AS REAL)"},
    {SortKey::Market, "market", "", "t.market"},
    {SortKey::AssetClass, "assetClass", "", "t.asset_class"},
    {SortKey::Provider, "provider", "", "a.provider"},
    {SortKey::EntryQty, "entryQty", "volume", "CAST(t.entry_qty AS REAL)"},
    {SortKey::Leverage, "leverage", "", "CAST(t.leverage AS REAL)"},
    {SortKey::Outcome, "outcome", "", "t.outcome"},
    {SortKey::Status, "status", "", "t.status"},
    {SortKey::Quality, "quality", "", "t.quality"},
    {SortKey::Strategy, "strategy", "", "j.strategy"},
}};

constexpr std::string_view kNarrowFrom = "FROM trades t";
constexpr std::string_view kJoinedFrom =
    "FROM trades t JOIN accounts a ON a.id = t.account_id LEFT JOIN journal_entries j ON j.trade_key = t.key";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the text names a column of a or j (the alias at the start of a name).
bool needs_join(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] == 'a' || text[i] == 'j') && text[i + 1] == '.' && (i == 0 || !is_name_char(text[i - 1]))) {
      return true;
    }
  }
  return false;
}

bool needs_time_filter(const core::TradeFilter& f) {
  return f.hour_from || f.hour_to || !f.weekdays.empty() || !f.sessions.empty();
}

std::string where_text(const TradeWhere& w) {
  std::string s;
  for (const std::string& c : w.conditions) {
    s += s.empty() ? "WHERE " : " AND ";
    s += c;
  }
  return s;
}

// SQLite reads LIMIT and OFFSET as signed 64-bit integers; larger values mean
// "all" and "past the end" anyway.
std::uint64_t clamp_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::min(v, kMax);
}

}  // namespace

DbResult<SortKey> sort_key_from_str(std::string_view name) {
  for (const SortKeyInfo& k : kSortKeys) {
    if (name == k.name || (!k.alias.empty() && name == k.alias)) return k.key;
  }
  return std::unexpected(DbError::constraint("ordinamento non supportato: " + std::string(name)));
}

std::string_view sort_key_sql(SortKey key) { return kSortKeys[static_cast<std::size_t>(key)].sql; }

namespace {

std::string_view from_for(const std::string& where, std::string_view order) {
  return needs_join(where) || needs_join(order) ? kJoinedFrom : kNarrowFrom;
}

std::string statement(std::string_view select, std::string_view from, const std::string& where) {
  std::string sql(select);
  sql.append(" ").append(from);
  if (!where.empty()) sql.append(" ").append(where);
  return sql;
}

DbResult<std::int64_t> count_of(Connection& conn, const PageStatement& st) {
  KAVRO_TRY(auto c, conn.prepare_cached(st.sql));
  KAVRO_TRY_VOID(bind_sql_values(*c, st.params));
  KAVRO_TRY(bool row, c->step());
  if (!row) return std::unexpected(DbError::no_row());
  return c->col_i64(0);
}

// The page of the close-time order out of its two parts: the trades with a
// close time in (close_time, id) order and those without one in id order,
// whose key is the largest integer. The parts are read side by side and
// merged as far as the page reaches.
DbResult<std::vector<std::int64_t>> merged_ids(Connection& conn, const PageStatement& closed,
                                               const PageStatement& open, bool descending, std::uint64_t offset,
                                               std::uint64_t limit) {
  KAVRO_TRY(auto a, conn.prepare_cached(closed.sql));
  KAVRO_TRY_VOID(bind_sql_values(*a, closed.params));
  KAVRO_TRY(auto b, conn.prepare_cached(open.sql));
  KAVRO_TRY_VOID(bind_sql_values(*b, open.params));
  struct Head {
    bool row = false;
    std::int64_t key = 0;
    std::int64_t id = 0;
  };
  auto next_closed = [&]() -> DbResult<Head> {
    KAVRO_TRY(bool row, a->step());
    if (!row) return Head{};
    KAVRO_TRY(std::int64_t id, a->col_i64(0));
    KAVRO_TRY(std::int64_t key, a->col_i64(1));
    return Head{true, key, id};
  };
  auto next_open = [&]() -> DbResult<Head> {
    KAVRO_TRY(bool row, b->step());
    if (!row) return Head{};
    KAVRO_TRY(std::int64_t id, b->col_i64(0));
    return Head{true, std::numeric_limits<std::int64_t>::max(), id};
  };
  KAVRO_TRY(Head x, next_closed());
  KAVRO_TRY(Head y, next_open());
  std::vector<std::int64_t> ids;
  std::uint64_t skip = offset;
  while (ids.size() < limit && (x.row || y.row)) {
    bool take_closed = x.row;
    if (x.row && y.row) {
      const auto kx = std::pair{x.key, x.id}, ky = std::pair{y.key, y.id};
      take_closed = descending ? kx > ky : kx < ky;
    }
    const std::int64_t id = take_closed ? x.id : y.id;
    if (skip > 0) {
      --skip;
    } else {
      ids.push_back(id);
    }
    if (take_closed) {
      KAVRO_TRY(x, next_closed());
    } else {
      KAVRO_TRY(y, next_open());
    }
  }
  return ids;
}

// How deep a close-time page of a view without a window is still read as
// its two parts merged (see trades_page_plan).
constexpr std::uint64_t kMergedCloseReach = 100'000;

}  // namespace

DbResult<PagePlan> trades_page_plan(Connection& conn, const core::TradeFilter& filter, SortKey key, bool descending,
                                    std::uint64_t offset, std::uint64_t limit) {
  const std::string_view dir = descending ? "DESC" : "ASC";
  std::string order(sort_key_sql(key));
  order.append(" ").append(dir).append(", t.id ").append(dir);
  const std::string page_tail = " LIMIT " + std::to_string(clamp_i64(limit)) + " OFFSET " +
                                std::to_string(clamp_i64(offset));
  PagePlan plan;
  const std::uint64_t reach = clamp_i64(clamp_i64(offset) + clamp_i64(limit));
  const std::string reach_tail = " LIMIT " + std::to_string(reach);
  if (!close_time_window(filter)) {
    KAVRO_TRY(TradeWhere w, trade_filter_where(conn, filter));
    const std::string where = where_text(w);
    const std::string_view from = from_for(where, order);
    plan.counts.push_back({statement("SELECT count(*)", from, where), w.params});
    if (key != SortKey::CloseTime || reach > kMergedCloseReach) {
      plan.ids.push_back({statement("SELECT t.id", from, where) + " ORDER BY " + order + page_tail, w.params});
      return plan;
    }
    // The close-time order as its two parts, the closed trades in (close_time,
    // id) order through an index on close_time and the open ones by id, read
    // only as far as the page reaches: sorting coalesce(close_time, …) would
    // read every trade the filter selects (all of an account's, for one).
    // Past kMergedCloseReach rows one sort is cheaper than walking them.
    const auto with = [&](std::string_view condition) {
      TradeWhere part = w;
      part.conditions.emplace_back(condition);
      return where_text(part);
    };
    plan.ids.push_back({statement("SELECT t.id, t.close_time", from, with("t.close_time IS NOT NULL")) +
                            " ORDER BY t.close_time " + std::string(dir) + ", t.id " + std::string(dir) + reach_tail,
                        w.params});
    plan.ids.push_back({statement("SELECT t.id", from, with("t.close_time IS NULL")) + " ORDER BY t.id " +
                            std::string(dir) + reach_tail,
                        w.params});
    return plan;
  }
  // A window on close time: the trades with a close time and those without
  // one are counted apart, each through its own index range, since SQLite
  // otherwise looks up the row of every trade opened in the window to see
  // whether it lacks a close. The close-time order is read the same way, in
  // index order, as far as the page goes; other orders sort the window.
  KAVRO_TRY(TradeWhere closed, filter_where(conn, filter, WindowPart::Closed));
  KAVRO_TRY(TradeWhere open, filter_where(conn, filter, WindowPart::Open));
  const std::string closed_where = where_text(closed);
  const std::string open_where = where_text(open);
  const std::string_view from = from_for(closed_where, order);
  plan.counts.push_back({statement("SELECT count(*)", from, closed_where), closed.params});
  plan.counts.push_back({statement("SELECT count(*)", from, open_where), open.params});
  if (key == SortKey::CloseTime) {
    plan.ids.push_back({statement("SELECT t.id, t.close_time", from, closed_where) + " ORDER BY t.close_time " +
                            std::string(dir) + ", t.id " + std::string(dir) + reach_tail,
                        closed.params});
    plan.ids.push_back({statement("SELECT t.id", from, open_where) + " ORDER BY t.id " + std::string(dir) + reach_tail,
                        open.params});
  } else {
    KAVRO_TRY(TradeWhere w, trade_filter_where(conn, filter));
    const std::string where = where_text(w);
    plan.ids.push_back(
        {statement("SELECT t.id", from_for(where, order), where) + " ORDER BY " + order + page_tail, w.params});
  }
  return plan;
}

DbResult<std::optional<std::string>> trades_page_total_key(Connection& conn, const core::TradeFilter& filter) {
  if (needs_time_filter(filter)) return std::optional<std::string>{};
  // The counts do not depend on the order or the page.
  KAVRO_TRY(PagePlan plan, trades_page_plan(conn, filter, SortKey::OpenTime, false, 0, 0));
  std::string key;
  for (const PageStatement& c : plan.counts) {
    key += c.sql;
    for (const SqlValue& v : c.params) {
      key += '\x1f';
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        key += "i" + std::to_string(*i);
      } else if (const auto* d = std::get_if<double>(&v)) {
        key += "d" + std::to_string(std::bit_cast<std::uint64_t>(*d));
      } else {
        const std::string& t = std::get<std::string>(v);
        key += "s" + std::to_string(t.size()) + ":" + t;
      }
    }
    key += '\x1e';
  }
  return std::optional<std::string>(std::move(key));
}

DbResult<std::int64_t> trades_page_total(Connection& conn, const core::TradeFilter& filter) {
  KAVRO_TRY(PagePlan plan, trades_page_plan(conn, filter, SortKey::OpenTime, false, 0, 0));
  std::int64_t total = 0;
  for (const PageStatement& c : plan.counts) {
    KAVRO_TRY(std::int64_t n, count_of(conn, c));
    total += n;
  }
  return total;
}

DbResult<TradePage> trades_page(Connection& conn, const core::TradeFilter& filter, const core::TimeZone& zone,
                                SortKey key, bool descending, std::uint64_t offset, std::uint64_t limit,
                                std::optional<std::int64_t> known_total) {
  TradePage page;
  std::vector<std::int64_t> ids;
  if (!needs_time_filter(filter)) {
    KAVRO_TRY(PagePlan plan, trades_page_plan(conn, filter, key, descending, offset, limit));
    if (known_total) {
      page.total = *known_total;
    } else {
      for (const PageStatement& c : plan.counts) {
        KAVRO_TRY(std::int64_t n, count_of(conn, c));
        page.total += n;
      }
    }
    if (plan.ids.size() == 2) {
      KAVRO_TRY(ids, merged_ids(conn, plan.ids[0], plan.ids[1], descending, offset, limit));
    } else {
      KAVRO_TRY(auto st, conn.prepare_cached(plan.ids[0].sql));
      KAVRO_TRY_VOID(bind_sql_values(*st, plan.ids[0].params));
      for (;;) {
        KAVRO_TRY(bool row, st->step());
        if (!row) break;
        KAVRO_TRY(std::int64_t id, st->col_i64(0));
        ids.push_back(id);
      }
    }
  } else {
    KAVRO_TRY(TradeWhere w, trade_filter_where(conn, filter));
    const std::string where = where_text(w);
    const std::string_view dir = descending ? "DESC" : "ASC";
    std::string order(sort_key_sql(key));
    order.append(" ").append(dir).append(", t.id ").append(dir);
    std::vector<std::int64_t> kept;
    {
      KAVRO_TRY(auto st, conn.prepare_cached(statement("SELECT t.id, t.open_time", from_for(where, order), where) +
                                              " ORDER BY " + order));
      KAVRO_TRY_VOID(bind_sql_values(*st, w.params));
      for (;;) {
        KAVRO_TRY(bool row, st->step());
        if (!row) break;
        KAVRO_TRY(std::int64_t open_time, st->col_i64(1));
        if (!filter.matches_time(zone, open_time)) continue;
        KAVRO_TRY(std::int64_t id, st->col_i64(0));
        kept.push_back(id);
      }
    }
    page.total = static_cast<std::int64_t>(kept.size());
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(offset, kept.size()));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kept.size() - first));
    ids.assign(kept.begin() + static_cast<std::ptrdiff_t>(first),
               kept.begin() + static_cast<std::ptrdiff_t>(first + count));
  }
  KAVRO_TRY(page.trades, trades_by_ids(conn, ids));
  return page;
}

namespace {

// Orders by coalesce(close_time, open_time), then id. A trade row is close to
// a kilobyte, so the keys are sorted and each row is then moved once, along
// the cycles of the permutation, instead of many times inside the sort.
void sort_by_close_then_id(std::vector<Trade>& trades) {
  struct Key {
    std::int64_t time;
    std::int64_t id;
    std::size_t at;
  };
  const std::size_t n = trades.size();
  std::vector<Key> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back({trades[i].close_time.value_or(trades[i].open_time), trades[i].id, i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.id != b.id) return a.id < b.id;
    return a.at < b.at;
  });
  // Position k takes the row now at keys[k].at.
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (keys[start].at == start) continue;
    Trade held = std::move(trades[start]);
    std::size_t k = start;
    for (;;) {
      const std::size_t from = keys[k].at;
      if (from == start) {
        trades[k] = std::move(held);
        break;
      }
      trades[k] = std::move(trades[from]);
      placed[from] = true;
      k = from;
    }
  }
}

}  // namespace

namespace {

// The columns of a ViewTradeRow, in its order, and their reading.
constexpr std::string_view kViewRowSelect =
    "t.id, t.key, t.account_id, t.instrument_id, t.symbol, t.market, t.asset_class, t.direction, t.status, "
    "t.open_time, t.close_time, t.entry_qty, t.avg_entry, t.contract_size, t.gross_pnl, t.commission, t.funding, "
    "t.swap, t.other_fees, t.net_pnl, t.pnl_currency, t.return_pct, t.risk_amount, t.r_multiple, t.outcome, "
    "t.be_stop, t.quality, t.quality_notes, a.provider, a.kind, j.strategy, j.tags "
    "FROM trades t JOIN accounts a ON a.id = t.account_id LEFT JOIN journal_entries j ON j.trade_key = t.key";

DbResult<ViewTradeRow> read_view_row(const Statement& row) {
  ViewTradeRow t;
  KAVRO_TRY(t.id, row.col_i64(0));
  KAVRO_TRY(t.key, row.col_text(1));
  KAVRO_TRY(t.account_id, row_account_id_at(row, 2));
  KAVRO_TRY(t.instrument_id, row.col_i64(3));
  KAVRO_TRY(t.symbol, row.col_text(4));
  KAVRO_TRY(t.market, row_market_at(row, 5));
  KAVRO_TRY(t.asset_class, row_asset_class_at(row, 6));
  KAVRO_TRY(t.direction, row_direction_at(row, 7));
  KAVRO_TRY(t.status, row_trade_status_at(row, 8));
  KAVRO_TRY(t.open_time, row.col_i64(9));
  KAVRO_TRY(t.close_time, row.col_opt_i64(10));
  KAVRO_TRY(t.entry_qty, row_decimal_at(row, 11));
  KAVRO_TRY(t.avg_entry, row_decimal_at(row, 12));
  KAVRO_TRY(t.contract_size, row_decimal_at(row, 13));
  KAVRO_TRY(t.gross_pnl, row_opt_decimal_at(row, 14));
  KAVRO_TRY(t.commission, row_decimal_at(row, 15));
  KAVRO_TRY(t.funding, row_decimal_at(row, 16));
  KAVRO_TRY(t.swap, row_decimal_at(row, 17));
  KAVRO_TRY(t.other_fees, row_decimal_at(row, 18));
  KAVRO_TRY(t.net_pnl, row_opt_decimal_at(row, 19));
  KAVRO_TRY(t.pnl_currency, row.col_text(20));
  KAVRO_TRY(t.return_pct, row_opt_decimal_at(row, 21));
  KAVRO_TRY(t.risk_amount, row_opt_decimal_at(row, 22));
  KAVRO_TRY(t.r_multiple, row_opt_decimal_at(row, 23));
  KAVRO_TRY(t.outcome, row_opt_outcome(row, 24));
  {
    KAVRO_TRY(std::int64_t be_stop, row.col_i64(25));
    t.be_stop = be_stop != 0;
  }
  KAVRO_TRY(t.quality, row_quality_at(row, 26));
  KAVRO_TRY(t.quality_notes, row_string_list_at(row, 27));
  KAVRO_TRY(t.provider, row_provider_at(row, 28));
  KAVRO_TRY(t.account_kind, row_account_kind_at(row, 29));
  KAVRO_TRY(t.strategy, row.col_opt_text(30));
  KAVRO_TRY(t.tags, string_list_column(row, 31));
  return t;
}

// The matching rows of one select list, unsorted; with a range, only row
// ids inside it.
template <class Row, class Read>
DbResult<std::vector<Row>> read_matching(Connection& conn, const core::TradeFilter& filter, const core::TimeZone& zone,
                                         std::optional<TradeIdRange> range, std::size_t room, std::string_view select,
                                         const Read& read) {
  KAVRO_TRY(TradeWhere w, trade_filter_where(conn, filter));
  if (range) {
    w.params.emplace_back(range->first);
    const std::string first = "?" + std::to_string(w.params.size());
    w.params.emplace_back(range->last);
    w.conditions.push_back("t.id BETWEEN " + first + " AND ?" + std::to_string(w.params.size()));
  }
  std::string sql = "SELECT ";
  sql.append(select);
  const std::string where = where_text(w);
  if (!where.empty()) sql.append(" ").append(where);
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(bind_sql_values(*st, w.params));
  const auto decode = read(*st);
  const bool post = needs_time_filter(filter);
  std::vector<Row> out;
  out.reserve(room);
  for (;;) {
    KAVRO_TRY(bool row, st->step());
    if (!row) break;
    KAVRO_TRY(Row t, decode(*st));
    if (post && !filter.matches_time(zone, t.open_time)) continue;
    out.push_back(std::move(t));
  }
  return out;
}

DbResult<std::vector<Trade>> read_trades(Connection& conn, const core::TradeFilter& filter, const core::TimeZone& zone,
                                         std::optional<TradeIdRange> range, std::size_t room) {
  return read_matching<Trade>(conn, filter, zone, range, room, trade_row_select(), [](const Statement& st) {
    return [reader = TradeRowReader(column_index_map(st))](const Statement& row) { return reader.read(row); };
  });
}

DbResult<std::vector<ViewTradeRow>> read_view_rows(Connection& conn, const core::TradeFilter& filter,
                                                   const core::TimeZone& zone, std::optional<TradeIdRange> range,
                                                   std::size_t room) {
  return read_matching<ViewTradeRow>(conn, filter, zone, range, room, kViewRowSelect,
                                     [](const Statement&) { return read_view_row; });
}


}  // namespace

DbResult<std::vector<Trade>> trades_matching(Connection& conn, const core::TradeFilter& filter,
                                             const core::TimeZone& zone) {
  // Room for every stored trade, counted on the smallest index: growing the
  // list instead would move each row once or twice more. Pages the view does
  // not fill are never touched.
  KAVRO_TRY(std::int64_t stored, trades_count(conn));
  KAVRO_TRY(std::vector<Trade> out,
            read_trades(conn, filter, zone, std::nullopt, static_cast<std::size_t>(std::max<std::int64_t>(stored, 0))));
  sort_by_close_then_id(out);
  return out;
}

DbResult<std::vector<ViewTradeRow>> view_rows_matching(Connection& conn, const core::TradeFilter& filter,
                                                       const core::TimeZone& zone) {
  KAVRO_TRY(std::int64_t stored, trades_count(conn));
  return read_view_rows(conn, filter, zone, std::nullopt, static_cast<std::size_t>(std::max<std::int64_t>(stored, 0)));
}

DbResult<TradeIdSpan> trade_id_span(Connection& conn) {
  // Three statements: each alone is answered from one index or the row-id
  // tree's ends, together they would scan the table.
  TradeIdSpan span;
  KAVRO_TRY(span.count, trades_count(conn));
  const auto bound = [](const Statement& s) { return s.col_opt_i64(0); };
  KAVRO_TRY(std::optional<std::int64_t> first, conn.query_row("SELECT min(id) FROM trades", bound));
  KAVRO_TRY(std::optional<std::int64_t> last, conn.query_row("SELECT max(id) FROM trades", bound));
  span.first = first.value_or(0);
  span.last = last.value_or(-1);
  return span;
}

DbResult<std::vector<Trade>> trades_matching_in_range(Connection& conn, const core::TradeFilter& filter,
                                                      const core::TimeZone& zone, TradeIdRange range,
                                                      std::size_t room) {
  return read_trades(conn, filter, zone, range, room);
}

DbResult<std::vector<ViewTradeRow>> view_rows_matching_in_range(Connection& conn, const core::TradeFilter& filter,
                                                                const core::TimeZone& zone, TradeIdRange range,
                                                                std::size_t room) {
  return read_view_rows(conn, filter, zone, range, room);
}

void sort_trades_by_close_then_id(std::vector<Trade>& trades) { sort_by_close_then_id(trades); }
std::vector<std::pair<std::uint32_t, std::uint32_t>> close_then_id_order(std::span<const std::vector<ViewTradeRow>> parts) {
  // The keys are sorted, not the rows: a row stays where it was read.
  struct Key {
    std::int64_t time;
    std::int64_t id;
    std::uint32_t part;
    std::uint32_t at;
  };
  std::vector<Key> keys;
  std::size_t n = 0;
  for (const auto& p : parts) n += p.size();
  keys.reserve(n);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    for (std::size_t i = 0; i < parts[k].size(); ++i) {
      const ViewTradeRow& r = parts[k][i];
      keys.push_back({r.close_time.value_or(r.open_time), r.id, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i)});
    }
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.id != b.id) return a.id < b.id;
    if (a.part != b.part) return a.part < b.part;
    return a.at < b.at;
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(n);
  for (const Key& k : keys) out.emplace_back(k.part, k.at);
  return out;
}

DbResult<std::vector<Trade>> trades_for_rule_evaluation(Connection& conn, const core::Uuid& account) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "SELECT t.id, t.status, t.open_time, t.close_time, t.max_qty, t.net_pnl, t.pnl_currency, "
                         "t.quality FROM trades t WHERE t.account_id = ?1 "
                         "ORDER BY coalesce(t.close_time, t.open_time), t.id"));
  KAVRO_TRY_VOID(st->bind_text(1, account.to_string()));
  std::vector<Trade> out;
  for (;;) {
    KAVRO_TRY(bool row, st->step());
    if (!row) break;
    Trade& t = out.emplace_back();
    t.account_id = account;
    KAVRO_TRY(t.id, st->col_i64(0));
    KAVRO_TRY(t.status, row_trade_status_at(*st, 1));
    KAVRO_TRY(t.open_time, st->col_i64(2));
    KAVRO_TRY(t.close_time, st->col_opt_i64(3));
    KAVRO_TRY(t.max_qty, row_decimal_at(*st, 4));
    KAVRO_TRY(t.net_pnl, row_opt_decimal_at(*st, 5));
    KAVRO_TRY(t.pnl_currency, st->col_text(6));
    KAVRO_TRY(t.quality, row_quality_at(*st, 7));
  }
  return out;
}

}  // namespace kavro::db
