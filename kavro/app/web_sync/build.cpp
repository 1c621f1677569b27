/*
 * Builds the web copy as labelled document parts, either in full or by reusing parts of the last
 * build. run_web_copy_build chooses the way from the memo kept in the context, runs a Builder
 * inside one read transaction and stores the new memo. In a full run the order of steps matters:
 * the accounts decide which trades are published, the trades give the months the journal is filed
 * under, and the currencies and earliest time gathered on the way select the exchange rates. A
 * partial run takes trades, balances, instruments and rates from the memo but reads journal, day
 * notes and account list again. If a reused part differs from what was published, that run is
 * dropped and a full one follows.
 */
#include "kavro/app/web_sync/build.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "kavro/app/context.hpp"
#include "kavro/app/demo/demo.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/db/repo/web_sync.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/web.hpp"

namespace kavro::app::web_sync {

namespace {

constexpr std::string_view kLog = "[kavro_app::web_sync::build]";
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kFxLookBackMs = 2'678'400'000;  // 31 days
constexpr std::int32_t kCalendarYearLimit = 32'767;

// Rounds towards minus infinity, where C++ division rounds towards zero. One millisecond before
// 1970 gives -1 / 86400000 = 0 with a remainder, which is corrected to day -1; without this both
// sides of the epoch would share day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool in_calendar(std::int64_t utc_ms) {
  // Days beyond the representable years would overflow the civil conversion.
  constexpr std::int64_t kLimitDays = static_cast<std::int64_t>(kCalendarYearLimit) * 366;
  // The coarse limit of 32767 * 366 = 11992722 days only keeps the conversion in range. It lies
  // beyond the last allowed year, so the year itself is checked afterwards.
  const std::int64_t days = floor_div(utc_ms, kDayMs);
  if (days > kLimitDays || days < -kLimitDays) return false;
  const auto d = core::civil_from_days(days);
  return d.year >= -kCalendarYearLimit && d.year <= kCalendarYearLimit;
}

std::string year_text(std::int32_t year) {
  // Widened to 64 bits before negating, since the lowest 32-bit value has no positive counterpart.
  // The padding goes in before the sign: 987 gives "0987" and -5 gives "-0005".
  std::string digits = std::to_string(year < 0 ? -static_cast<std::int64_t>(year) : year);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return (year < 0 ? "-" : "") + digits;
}

// Takes the result by value so that the rows can be moved out of it, and turns a database error
// into the AppError the build steps return.
template <class T>
std::expected<T, AppError> db_or(db::DbResult<T> r) {
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return std::move(*r);
}

bool is_capital_flow(core::LedgerKind k) {
  using K = core::LedgerKind;
  // A kind added to the enum later falls to the default and stays out of the flows in the balances
  // documents until it is listed here.
  switch (k) {
    case K::Deposit:
    case K::Withdrawal:
    case K::TransferIn:
    case K::TransferOut:
    case K::Payout:
    case K::ChallengeFee:
    case K::ChallengeRefund:
      return true;
    default:
      return false;
  }
}

// The text of the journal columns a trade row reads, per trade key
// (strategy, setup, rating, mistakes, tags as SQL literals, so equal texts
// are equal values).
std::expected<std::map<std::string, std::string, std::less<>>, AppError> journal_trade_columns(db::Connection& conn) {
  // quote() also keeps an empty column from turning the whole concatenation into NULL, and the
  // quoted literals keep the separating commas apart from commas inside a text.
  auto rows = db_or(conn.query_map(
      "SELECT trade_key, quote(strategy) || ',' || quote(setup) || ',' || quote(rating) || ',' || quote(mistakes) || "
      "',' || quote(tags) FROM journal_entries",
      [](const db::Statement& r) -> db::DbResult<std::pair<std::string, std::string>> {
        KAVRO_TRY(std::string key, r.col_text(0));
        KAVRO_TRY(std::string columns, r.col_text(1));
        return std::pair{std::move(key), std::move(columns)};
      }));
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::string, std::less<>> out;
  for (auto& [key, columns] : *rows) out.emplace(std::move(key), std::move(columns));
  return out;
}

// A part as the memo keeps it: everything but the payload.
WebPart without_payload(const WebPart& p) { return {p.label, p.sha256, std::nullopt, p.rows, p.kind}; }

}  // namespace

// The first and last closing month of an account's published trades, as month_key_utc writes them.
// Open trades raise the count but not the span, so an account with open trades alone has neither
// `from` nor `to`.
struct AccountTradeSpan {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::uint32_t trades = 0;
};

// The trades of one account and one month, with "open" as the month of trades not yet closed. The
// ids keep the order of the full build's sort, so rewrite_group can write the rows again without
// sorting.
struct TradeGroupMemo {
  core::Uuid account;
  std::string month;
  std::vector<std::int64_t> trade_ids;  // in row order
  std::vector<WebPart> parts;           // without payload
};

// The part of a build that comes from the trades history alone and stays
// as it is while the history mark stands still; memos share it.
struct HistoryMemo {
  std::vector<db::Account> accounts;
  std::unordered_set<core::Uuid> published;
  std::unordered_map<core::Uuid, AccountTradeSpan> summaries;
  std::uint64_t trade_count = 0;
  std::set<std::pair<core::Uuid, std::int64_t>> pairs;  // (account, instrument) of the published trades
  // The number is an index into BuildMemo::groups, so the groups must keep their order from one
  // partial build to the next.
  std::unordered_map<std::string, std::uint32_t> group_of_key;  // trade key -> its trades group
  std::vector<WebPart> parts;  // balances, instruments, rates; without payload
};

// What a build read and made, for the next build of the same context: the
// parts that come from the trades history (trades groups, balances,
// instruments, rates) with the marks of their inputs. The next build reuses
// them while the history mark, the settings and the journal columns the
// trades rows read say nothing changed, and rebuilds only the groups whose
// trades' journal columns changed.
struct BuildMemo {
  std::uint64_t history = 0;
  core::AppSettings settings;
  bool include_demo = false;
  std::shared_ptr<const HistoryMemo> base;
  std::vector<TradeGroupMemo> groups;  // in label order
  std::map<std::string, std::string, std::less<>> journal_columns;
};

namespace {

// Makes one copy and is then spent, as run() moves the parts and images out. Without a previous
// memo it runs in full. The connection, settings, hash list and previous memo are held by
// reference or pointer and must outlive it.
class Builder {
 public:
  Builder(db::Connection& conn, const core::AppSettings& settings, KnownDigests known, bool include_demo,
          std::vector<WebImageHash>& new_hashes, std::uint64_t history, const BuildMemo* previous)
      : conn_(conn), settings_(settings), include_demo_(include_demo), new_hashes_(new_hashes), previous_(previous) {
    list_.known_digests = std::move(known);
    memo_ = std::make_shared<BuildMemo>();
    // History mark, settings and demo choice are the stamps run_web_copy_build compares before it
    // lets a later build start from this memo.
    memo_->history = history;
    memo_->settings = settings;
    memo_->include_demo = include_demo;
  }

  // Set after a partial run that found a reused part whose payload the
  // publication needs (no longer what was published): the caller builds in
  // full.
  [[nodiscard]] bool needs_full() const { return needs_full_; }
  // Callable only on an expiring Builder because it gives the memo away. The memo is complete only
  // after run() succeeded and needs_full() is false.
  [[nodiscard]] std::shared_ptr<const BuildMemo> memo() && { return std::move(memo_); }
  // How many trades groups a partial run wrote afresh.
  [[nodiscard]] std::size_t rebuilt_groups() const { return rebuilt_groups_; }

  std::expected<WebBuild, AppError> run() {
    const bool partial = previous_ != nullptr;
    if (partial) {
      take_history();
      if (auto r = trades_partial(); !r) return std::unexpected(r.error());
      // An empty build is no error here: the caller must ask needs_full() before it uses the
      // result.
      if (needs_full_) return WebBuild{};
    } else {
      if (auto r = accounts(); !r) return std::unexpected(r.error());
      if (auto r = trades(); !r) return std::unexpected(r.error());
      // The trade rows are already written at this point. The texts are recorded so that the next
      // build can tell which trades' columns changed.
      auto columns = journal_trade_columns(conn_);
      if (!columns) return std::unexpected(columns.error());
      memo_->journal_columns = std::move(*columns);
    }
    if (auto r = journal(); !r) return std::unexpected(r.error());
    if (auto r = days(); !r) return std::unexpected(r.error());
    if (auto r = accounts_document(); !r) return std::unexpected(r.error());
    if (auto r = write_settings_document(list_, "meta/settings", web_settings_view(settings_)); !r) {
      return std::unexpected(r.error());
    }
    if (partial) {
      for (const auto& p : previous_->base->parts) reuse(p);
      // Shared and not copied: a chain of partial builds keeps pointing at the history read by the
      // last full one.
      memo_->base = previous_->base;
      if (needs_full_) return WebBuild{};
    } else {
      // balances() and fx() can append several parts, so the start is noted and the whole range
      // behind it goes into the history memo.
      const std::size_t first = list_.parts.size();
      if (auto r = balances(); !r) return std::unexpected(r.error());
      if (auto r = instruments(); !r) return std::unexpected(r.error());
      if (auto r = fx(); !r) return std::unexpected(r.error());
      for (std::size_t i = first; i < list_.parts.size(); ++i) base_->parts.push_back(without_payload(list_.parts[i]));
      // Copied, because the account summaries of the result below still read these members; only
      // then is base_ itself given away.
      base_->accounts = accounts_;
      base_->published = published_;
      base_->summaries = summaries_;
      base_->trade_count = trade_count_;
      memo_->base = std::move(base_);
    }
    WebBuild out;
    out.parts = std::move(list_.parts);
    // The steps appended their parts in the order of the work, so the result is brought into label
    // order here.
    std::stable_sort(out.parts.begin(), out.parts.end(),
                     [](const WebPart& a, const WebPart& b) { return a.label < b.label; });
    for (auto& [label, ref] : images_) out.images.push_back(std::move(ref));
    for (const auto& a : accounts_) {
      const AccountTradeSpan& s = summaries_[a.id];
      out.accounts.push_back({a.id, s.from, s.to, s.trades});
    }
    out.trade_count = trade_count_;
    out.reused_parts = reused_;
    return out;
  }

 private:
  void lower_earliest(std::int64_t t) { earliest_ = earliest_ ? std::min(*earliest_, t) : t; }
  void remember(const std::optional<std::string>& currency) {
    if (currency) currencies_.insert(*currency);
  }

  // A part whose inputs did not change, as it was last built; a partial run
  // cannot give it a payload, so one that differs from what was published
  // asks for a full build.
  void reuse(const WebPart& part) {
    // A label that was never published counts like a changed digest: in both cases the publication
    // needs the payload, which the memo does not keep.
    const auto known = list_.known_digests.find(part.label);
    if (known == list_.known_digests.end() || known->second != part.sha256) needs_full_ = true;
    list_.parts.push_back(part);
    ++reused_;
  }

  // The history of the last build, which the history mark says is current.
  void take_history() {
    // Copied because the memo is shared and const, while run() still indexes summaries_ with [].
    const HistoryMemo& h = *previous_->base;
    accounts_ = h.accounts;
    published_ = h.published;
    summaries_ = h.summaries;
    trade_count_ = h.trade_count;
  }

  // The month of a published trade, none when the trade is not published.
  std::optional<std::string_view> month_of(const std::string& key) const {
    // A partial run never fills month_by_key_, so it goes from the key to the group index and from
    // there to the group's month. The view points into the memo or the map, and the caller copies
    // it.
    if (previous_ != nullptr) {
      const auto it = previous_->base->group_of_key.find(key);
      if (it == previous_->base->group_of_key.end()) return std::nullopt;
      return std::string_view(previous_->groups[it->second].month);
    }
    const auto it = month_by_key_.find(key);
    if (it == month_by_key_.end()) return std::nullopt;
    return std::string_view(it->second);
  }

  // The row of one trade: its legs, the executions they name among those
  // found by `execution`, its costs among the ledger rows found by `ledger`,
  // its realisations.
  template <class FindExecution, class FindLedger>
  std::expected<std::string, AppError> trade_row_json(const db::Trade& t, std::span<const db::TradeRealization> realized,
                                                      FindExecution&& execution, FindLedger&& ledger) {
    auto legs = db_or(db::trade_legs(conn_, t.id));
    if (!legs) return std::unexpected(legs.error());
    // Several legs can name the same execution. The set lists it once and puts the executions in
    // rising id order, whatever order the legs have.
    std::set<std::int64_t> execution_ids;
    for (const auto& l : *legs) {
      remember(l.fee_asset);
      execution_ids.insert(l.execution_id);
    }
    TradeRow row;
    for (std::int64_t id : execution_ids) {
      const db::StoredExecution* e = execution(id);
      // An execution the lookup does not know is left out of the row, while the leg that names it
      // stays.
      if (e == nullptr) continue;
      remember(e->fee_asset);
      remember(e->pnl_asset);
      row.executions.push_back(e);
    }
    auto ledger_ids = db_or(db::trade_ledger_ids(conn_, t.id));
    if (!ledger_ids) return std::unexpected(ledger_ids.error());
    for (std::int64_t id : *ledger_ids) {
      auto found = ledger(id);
      if (!found) return std::unexpected(found.error());
      if (*found == nullptr) continue;
      currencies_.insert((*found)->asset);
      row.costs.push_back(*found);
    }
    // Time and then id settle the order, so the same costs give the same text and with it the same
    // digest, however the database returned their ids.
    std::stable_sort(row.costs.begin(), row.costs.end(), [](const auto* a, const auto* b) {
      return a->time != b->time ? a->time < b->time : a->id < b->id;
    });
    row.realizations = realized;
    row.legs = *legs;
    db::Trade published = t;
    // The published id comes from the trade key alone and so does not depend on the database row
    // number. The lookups above need the real id, which is why only a copy is changed.
    published.id = static_cast<std::int64_t>(sync_model::web_trade_id(t.key));
    // `row` points at this local copy and at executions and ledger rows owned elsewhere, so the
    // text has to be written before the function returns.
    row.trade = &published;
    std::string json;
    json.reserve(1024);
    write_trade_row(json, row);
    return json;
  }

  // The trades groups of the last build, rewritten only where a trade's
  // journal columns changed (a note added, edited or removed).
  std::expected<void, AppError> trades_partial() {
    auto columns = journal_trade_columns(conn_);
    if (!columns) return std::unexpected(columns.error());
    std::set<std::uint32_t> dirty;
    // Journal entries without a published trade have no group and are ignored here; journal()
    // deals with them.
    const auto touch = [&](const std::string& key) {
      const auto g = previous_->base->group_of_key.find(key);
      if (g != previous_->base->group_of_key.end()) dirty.insert(g->second);
    };
    const auto& before = previous_->journal_columns;
    // Finds added and changed entries. If only the rating of a trade in group 4 changed, `dirty`
    // becomes {4} and the other groups are reused. Edits to journal fields outside the compared
    // columns leave the groups alone and show up through journal().
    for (const auto& [key, text] : *columns) {
      const auto b = before.find(key);
      if (b == before.end() || b->second != text) touch(key);
    }
    // Removed entries appear only in the old map, so they need this second pass.
    for (const auto& [key, text] : before) {
      if (!columns->contains(key)) touch(key);
    }
    memo_->journal_columns = std::move(*columns);
    memo_->groups.reserve(previous_->groups.size());
    // Reused and rewritten groups are pushed in their old order, which keeps the indexes in the
    // shared group_of_key right for the new memo.
    for (std::uint32_t i = 0; i < previous_->groups.size(); ++i) {
      const TradeGroupMemo& g = previous_->groups[i];
      if (!dirty.contains(i)) {
        for (const auto& p : g.parts) reuse(p);
        memo_->groups.push_back(g);
        continue;
      }
      auto again = rewrite_group(g);
      if (!again) return std::unexpected(again.error());
      // Set by rewrite_group or by an earlier reuse(). Returning success without a value is
      // enough, as run() checks the flag next.
      if (needs_full_) return {};
      memo_->groups.push_back(std::move(*again));
      ++rebuilt_groups_;
    }
    return {};
  }

  // One trades group read again: the same trades (the history did not
  // change), their rows written as the full build writes them.
  std::expected<TradeGroupMemo, AppError> rewrite_group(const TradeGroupMemo& g) {
    auto found = db_or(db::trades_by_ids(conn_, g.trade_ids));
    if (!found) return std::unexpected(found.error());
    std::unordered_map<std::int64_t, db::Trade> by_id;
    // Looked up by id because the rows are written by walking g.trade_ids, so the order in which
    // the query returns the trades does not matter.
    for (auto& t : *found) by_id.emplace(t.id, std::move(t));
    auto realizations = db_or(db::trade_realizations(conn_, g.trade_ids));
    if (!realizations) return std::unexpected(realizations.error());
    std::unordered_map<std::int64_t, std::vector<db::TradeRealization>> realized;
    for (auto& r : *realizations) realized[r.trade_id].push_back(std::move(r));
    // The legs are read here just to learn which executions to load in one call; trade_row_json
    // reads them again for the row itself.
    std::vector<std::int64_t> execution_ids;
    for (std::int64_t id : g.trade_ids) {
      auto legs = db_or(db::trade_legs(conn_, id));
      if (!legs) return std::unexpected(legs.error());
      for (const auto& l : *legs) execution_ids.push_back(l.execution_id);
    }
    auto loaded = db_or(db::execution_by_id(conn_, execution_ids));
    if (!loaded) return std::unexpected(loaded.error());
    std::unordered_map<std::int64_t, db::StoredExecution> executions;
    for (auto& e : *loaded) {
      // As the full build: only the fills of a published trade's (account, instrument).
      if (previous_->base->pairs.contains({e.account_id, e.instrument_id})) executions.emplace(e.id, std::move(e));
    }
    const auto execution = [&](std::int64_t id) -> const db::StoredExecution* {
      const auto it = executions.find(id);
      return it == executions.end() ? nullptr : &it->second;
    };
    // The group's account first; the other published accounts only for a
    // cost not found there, as the full build looks costs up among them all.
    std::set<core::Uuid> ledger_read;
    // The insert marks the account before the query, so a second call for it returns at once.
    // ledger_by_id_ outlives this group, and emplace leaves rows loaded for an earlier group in
    // place, along with pointers to them.
    const auto read_ledger = [&](const core::Uuid& account) -> std::expected<void, AppError> {
      if (!ledger_read.insert(account).second) return {};
      auto rows = db_or(db::ledger_range(conn_, account, std::nullopt, std::nullopt));
      if (!rows) return std::unexpected(rows.error());
      for (auto& l : *rows) ledger_by_id_.emplace(l.id, std::move(l));
      return {};
    };
    if (auto r = read_ledger(g.account); !r) return std::unexpected(r.error());
    // A row's costs are held as pointers into ledger_by_id_ while further lookups may load more
    // accounts. That works because unordered_map does not move its elements when it grows.
    const auto ledger = [&](std::int64_t id) -> std::expected<const db::StoredLedgerEntry*, AppError> {
      auto it = ledger_by_id_.find(id);
      if (it == ledger_by_id_.end()) {
        for (const auto& a : accounts_) {
          if (auto r = read_ledger(a.id); !r) return std::unexpected(r.error());
        }
        // Searched again because loading rows may have rehashed the map and made the iterator
        // invalid. If the id is still missing, the result is null and the cost is left out of the
        // row.
        it = ledger_by_id_.find(id);
      }
      return it == ledger_by_id_.end() ? nullptr : &it->second;
    };
    std::vector<std::string> rows;
    rows.reserve(g.trade_ids.size());
    const std::vector<db::TradeRealization> none;
    for (std::int64_t id : g.trade_ids) {
      const auto t = by_id.find(id);
      if (t == by_id.end() || t->second.account_id != g.account) {
        needs_full_ = true;  // the history moved after all
        return TradeGroupMemo{};
      }
      const auto r = realized.find(id);
      auto json = trade_row_json(t->second,
                                 r == realized.end() ? std::span<const db::TradeRealization>(none)
                                                     : std::span<const db::TradeRealization>(r->second),
                                 execution, ledger);
      if (!json) return std::unexpected(json.error());
      rows.push_back(std::move(*json));
    }
    // The parts appended from here on belong to this group, however many the writer adds; the memo
    // keeps them without payload.
    const std::size_t first = list_.parts.size();
    if (auto r = write_trades_documents(list_, g.account, g.month, rows); !r) return std::unexpected(r.error());
    TradeGroupMemo out{g.account, g.month, g.trade_ids, {}};
    for (std::size_t i = first; i < list_.parts.size(); ++i) out.parts.push_back(without_payload(list_.parts[i]));
    return out;
  }

  std::expected<void, AppError> accounts() {
    auto all = db_or(db::accounts_list(conn_, true));
    if (!all) return std::unexpected(all.error());
    for (auto& a : *all) {
      if (!include_demo_ && a.provider == core::ProviderId::Demo) continue;
      published_.insert(a.id);
      // Creates an empty entry, so an account without trades is still reported, with a count of 0.
      summaries_[a.id];
      accounts_.push_back(std::move(a));
    }
    return {};
  }

  std::expected<void, AppError> trades() {
    core::TradeFilter filter;
    filter.include_archived = true;
    filter.include_demo = include_demo_;
    auto all = db_or(db::trades_matching(conn_, filter, core::TimeZone::utc()));
    if (!all) return std::unexpected(all.error());
    std::vector<db::Trade> kept;
    for (auto& t : *all) {
      // published_ has the last word on which trades count, so the summaries, groups and journal
      // months below cover published accounts only.
      if (published_.contains(t.account_id)) kept.push_back(std::move(t));
    }
    trade_count_ = kept.size();
    // Within an account, trades go by closing time, or by opening time while open, and then by
    // key. This order carries over to the rows of each group, so the same trades yield the same
    // documents.
    std::stable_sort(kept.begin(), kept.end(), [](const db::Trade& a, const db::Trade& b) {
      if (a.account_id != b.account_id) return a.account_id.bytes() < b.account_id.bytes();
      const std::int64_t ta = a.close_time.value_or(a.open_time);
      const std::int64_t tb = b.close_time.value_or(b.open_time);
      if (ta != tb) return ta < tb;
      return a.key < b.key;
    });

    std::vector<std::int64_t> ids;
    ids.reserve(kept.size());
    for (const auto& t : kept) ids.push_back(t.id);
    auto realizations = db_or(db::trade_realizations(conn_, ids));
    if (!realizations) return std::unexpected(realizations.error());
    std::unordered_map<std::int64_t, std::vector<db::TradeRealization>> by_trade;
    for (auto& r : *realizations) by_trade[r.trade_id].push_back(std::move(r));

    // A reference into the history memo: the pairs collected here limit the loading below and
    // later tell rewrite_group which executions a full run would have found.
    std::set<std::pair<core::Uuid, std::int64_t>>& pairs = base_->pairs;
    for (const auto& t : kept) pairs.insert({t.account_id, t.instrument_id});
    std::unordered_map<std::int64_t, db::StoredExecution> executions;
    for (const auto& [account, instrument] : pairs) {
      auto list = db_or(db::executions_for_instrument(conn_, account, instrument));
      if (!list) return std::unexpected(list.error());
      for (auto& e : *list) executions.emplace(e.id, std::move(e));
    }

    for (const auto& a : accounts_) {
      auto rows = db_or(db::ledger_range(conn_, a.id, std::nullopt, std::nullopt));
      if (!rows) return std::unexpected(rows.error());
      // Copied by id first, for the costs of trades, and only then moved as a whole into the
      // per-account map, from which balances() takes the capital flows.
      for (const auto& l : *rows) ledger_by_id_.emplace(l.id, l);
      ledger_by_account_[a.id] = std::move(*rows);
    }
    const auto execution = [&](std::int64_t id) -> const db::StoredExecution* {
      const auto it = executions.find(id);
      return it == executions.end() ? nullptr : &it->second;
    };
    // Cannot fail, as the ledgers of the published accounts are already loaded. The result type
    // only matches the lookup of rewrite_group, which may have to read.
    const auto ledger = [&](std::int64_t id) -> std::expected<const db::StoredLedgerEntry*, AppError> {
      const auto it = ledger_by_id_.find(id);
      return it == ledger_by_id_.end() ? nullptr : &it->second;
    };

    // (account text, month) -> rows and their trade ids; the lower-case UUID
    // text sorts as its bytes.
    struct Group {
      core::Uuid account;
      std::vector<std::string> rows;
      std::vector<std::int64_t> ids;
      // Views into the keys of `kept`, which must stay untouched until group_of_key has copied
      // them below.
      std::vector<std::string_view> keys;
    };
    std::map<std::pair<std::string, std::string>, Group> groups;
    const std::vector<db::TradeRealization> none;
    for (const auto& t : kept) {
      // A trade closed in March 2024 UTC goes to "2024-03". One that is not closed, or has no
      // closing time, goes to "open".
      const std::string month =
          (t.status == core::TradeStatus::Closed && t.close_time) ? month_key_utc(*t.close_time) : "open";
      AccountTradeSpan& s = summaries_[t.account_id];
      ++s.trades;
      if (month != "open") {
        // Zero padding lets text comparison stand in for date order among four-digit years:
        // "2024-09" sorts before "2024-10".
        if (!s.from || month < *s.from) s.from = month;
        if (!s.to || month > *s.to) s.to = month;
      }
      // Open trades are recorded too, so journal() files their entries under "open" and does not
      // take them for unpublished.
      month_by_key_[t.key] = month;
      // This line and the next two collect input for later steps: instruments() needs the ids,
      // fx() the currencies and the earliest time.
      instrument_ids_.insert(t.instrument_id);
      currencies_.insert(t.pnl_currency);
      lower_earliest(t.open_time);
      const auto found = by_trade.find(t.id);
      auto json = trade_row_json(t,
                                 found == by_trade.end() ? std::span<const db::TradeRealization>(none)
                                                         : std::span<const db::TradeRealization>(found->second),
                                 execution, ledger);
      if (!json) return std::unexpected(json.error());
      auto& group = groups[{t.account_id.to_string(), month}];
      group.account = t.account_id;
      group.rows.push_back(std::move(*json));
      group.ids.push_back(t.id);
      group.keys.push_back(t.key);
    }
    memo_->groups.reserve(groups.size());
    for (auto& [key, group] : groups) {
      const std::size_t first = list_.parts.size();
      if (auto r = write_trades_documents(list_, group.account, key.second, group.rows); !r) return r;
      TradeGroupMemo g{group.account, key.second, std::move(group.ids), {}};
      for (std::size_t i = first; i < list_.parts.size(); ++i) g.parts.push_back(without_payload(list_.parts[i]));
      // Taken before the push, so it is the position this group is about to get.
      const auto index = static_cast<std::uint32_t>(memo_->groups.size());
      for (const std::string_view k : group.keys) base_->group_of_key.emplace(std::string(k), index);
      memo_->groups.push_back(std::move(g));
    }
    return {};
  }

  std::expected<std::vector<ImageRef>, AppError> collect_attachment_images(
      std::string_view source, std::span<const db::JournalAttachment> attachments) {
    std::vector<ImageRef> out;
    for (const auto& a : attachments) {
      // A stored hash saves loading the image. Only without one are the bytes read and hashed.
      auto stored = db_or(db::web_sync_image_hash(conn_, source, a.id));
      if (!stored) return std::unexpected(stored.error());
      std::string sha;
      if (*stored) {
        sha = **stored;
      } else {
        auto data = db_or(source == "journal" ? db::journal_attachment_data(conn_, a.id)
                                              : db::day_attachment_data(conn_, a.id));
        if (!data) return std::unexpected(data.error());
        sha = sync_model::blob_sha256_hex(data->second);
        // Only noted, since the build works on a reader connection; run_web_copy_build stores the
        // hashes once the snapshot is closed.
        new_hashes_.push_back({std::string(source), a.id, sha});
      }
      std::string label = "attach/" + sha;
      // Equal images have equal hashes and so share one label. The first attachment met becomes
      // the source to read the bytes from, while each note keeps its own reference with its own
      // id.
      if (!images_.contains(label)) images_.emplace(label, WebImageRef{label, std::string(source), a.id});
      out.push_back({a.id, std::move(sha)});
    }
    return out;
  }

  std::expected<void, AppError> journal() {
    auto entries = db_or(db::journal_entries_list(conn_));
    if (!entries) return std::unexpected(entries.error());
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> groups;
    for (const auto& [entry, orphan] : *entries) {
      std::string key;
      // Orphans share one group because they have no trade to take a month from.
      if (orphan) {
        key = "orphans";
      } else {
        const auto month = month_of(entry.trade_key);
        if (!month) continue;  // its trade is not published
        key = *month;
      }
      auto images = collect_attachment_images("journal", entry.attachments);
      if (!images) return std::unexpected(images.error());
      std::string json;
      write_journal_row(json, entry, orphan, *images);
      groups[key].emplace_back(entry.trade_key, std::move(json));
    }
    for (auto& [key, rows] : groups) {
      // Sorted by trade key, so the documents do not depend on the order in which the database
      // lists the entries.
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::string> texts;
      texts.reserve(rows.size());
      for (auto& r : rows) texts.push_back(std::move(r.second));
      if (auto r = write_journal_documents(list_, key, texts); !r) return r;
    }
    return {};
  }

  std::expected<void, AppError> days() {
    std::set<std::string, std::less<>> demo_days;
    // Without demo data, the days listed as demo notes are collected first so that the loop below
    // can skip them.
    if (!include_demo_) {
      auto listed = db_or(demo::read_demo_day_notes(conn_));
      if (!listed) return std::unexpected(listed.error());
      demo_days.insert(listed->begin(), listed->end());
    }
    // As text, these bounds enclose all days written as YYYY-MM-DD with a four-digit year.
    auto keys = db_or(db::day_notes_in_range(conn_, "0000-00-00", "9999-99-99"));
    if (!keys) return std::unexpected(keys.error());
    std::map<std::string, std::vector<std::string>> months;
    for (const auto& day : *keys) {
      // The month is the first seven characters, "2024-03" for "2024-03-15"; a shorter key has no
      // complete month and is skipped.
      if (demo_days.contains(day) || day.size() < 7) continue;
      auto note = db_or(db::day_note_load(conn_, day));
      if (!note) return std::unexpected(note.error());
      if (!*note) continue;
      auto images = collect_attachment_images("day", (*note)->attachments);
      if (!images) return std::unexpected(images.error());
      std::string json;
      write_day_row(json, **note, *images);
      months[day.substr(0, 7)].push_back(std::move(json));
    }
    for (const auto& [month, rows] : months) {
      if (auto r = write_day_documents(list_, month, rows); !r) return r;
    }
    return {};
  }

  std::expected<void, AppError> accounts_document() {
    AccountsDocument doc;
    auto groups = db_or(db::account_groups_list(conn_));
    if (!groups) return std::unexpected(groups.error());
    for (auto& g : *groups) {
      WebAccountGroup wg{g.id, std::move(g.name), {}, std::move(g.color)};
      for (const auto& id : g.account_ids) {
        // Ids of unpublished accounts are taken out of the group, and a group left with none is
        // dropped below together with its name.
        if (published_.contains(id)) wg.account_ids.push_back(id);
      }
      if (!wg.account_ids.empty()) doc.groups.push_back(std::move(wg));
    }
    auto strategies = db_or(db::strategies_with_counts(conn_));
    if (!strategies) return std::unexpected(strategies.error());
    for (auto& [name, count] : *strategies) doc.strategies.push_back(std::move(name));
    for (const auto& a : accounts_) {
      // Counts in a full run only, where fx() follows; a partial run reuses the rates.
      currencies_.insert(a.base_currency);
      doc.accounts.push_back(sync_model::web_account_from_account(a));
    }
    return write_accounts_document(list_, "meta/accounts", doc, static_cast<std::uint32_t>(accounts_.size()));
  }

  std::expected<void, AppError> balances() {
    for (const auto& a : accounts_) {
      BalancesDocument doc;
      doc.account_id = a.id;
      auto equity = db_or(db::equity_snapshots_range(conn_, a.id, std::nullopt, std::nullopt));
      if (!equity) return std::unexpected(equity.error());
      for (auto& s : *equity) {
        // Keeps the last snapshot of each UTC day: 10:00 and 18:00 on one day and 09:00 on the
        // next leave 18:00 and 09:00. Only the last kept point is compared, so this relies on the
        // snapshots coming in time order.
        if (!doc.equity.empty() && floor_div(doc.equity.back().time, kDayMs) == floor_div(s.time, kDayMs)) {
          doc.equity.back() = std::move(s);
        } else {
          doc.equity.push_back(std::move(s));
        }
      }
      for (const auto& s : doc.equity) currencies_.insert(s.currency);
      // The last kept point, as the copy has always lowered it.
      if (!doc.equity.empty()) lower_earliest(doc.equity.back().time);

      const core::Uuid ids[] = {a.id};
      auto positions = db_or(db::open_positions_list(conn_, ids));
      if (!positions) return std::unexpected(positions.error());
      doc.positions = std::move(*positions);
      // A fixed order keeps the document the same when the same positions come back in another
      // order.
      std::stable_sort(doc.positions.begin(), doc.positions.end(), [](const auto& x, const auto& y) {
        if (x.instrument_id != y.instrument_id) return x.instrument_id < y.instrument_id;
        if (x.position.position_external_id != y.position.position_external_id) {
          return x.position.position_external_id < y.position.position_external_id;  // absent first
        }
        return x.position.opened_at < y.position.opened_at;
      });
      for (const auto& p : doc.positions) {
        instrument_ids_.insert(p.instrument_id);
        remember(p.position.pnl_asset);
      }
      // Filled by trades(), which therefore has to run first; otherwise [] would yield an empty
      // list and the flows would be missing.
      for (const auto& l : ledger_by_account_[a.id]) {
        if (!is_capital_flow(l.kind)) continue;
        currencies_.insert(l.asset);
        lower_earliest(l.time);
        doc.flows.push_back(strip_ledger_entry(l));
      }
      auto warnings = db_or(db::reconstruction_warnings_list(conn_, a.id));
      if (!warnings) return std::unexpected(warnings.error());
      for (auto& [instrument, w] : *warnings) doc.warnings.push_back({a.id, instrument, std::move(w)});
      const auto rows = doc.equity.size() + doc.positions.size() + doc.flows.size() + doc.warnings.size();
      if (auto r = write_balances_document(list_, "meta/balances/" + a.id.to_string(), doc,
                                           static_cast<std::uint32_t>(rows));
          !r) {
        return r;
      }
    }
    return {};
  }

  std::expected<void, AppError> instruments() {
    InstrumentsDocument doc;
    // The set holds the instruments of trades and open positions, which is why balances() runs
    // before this step. The currencies remembered here are needed by fx(), which runs after it.
    for (std::int64_t id : instrument_ids_) {
      auto i = db_or(db::instrument_by_id(conn_, id));
      if (!i) return std::unexpected(i.error());
      remember(i->base);
      remember(i->quote);
      remember(i->settle);
      doc.instruments.push_back(std::move(*i));
    }
    const auto rows = static_cast<std::uint32_t>(doc.instruments.size());
    return write_instruments_document(list_, "meta/instruments", doc, rows);
  }

  std::expected<void, AppError> fx() {
    // No time was recorded, so there is no published trade, equity point or capital flow to
    // convert, and no rate document is written.
    if (!earliest_) return {};
    // These and the reference currency are added to the currencies met in the data; a rate is kept
    // below only when both its sides are in the set.
    for (const char* c : {"USD", "EUR", "GBP", "CHF", "JPY", "AUD", "CAD", "USDT", "USDC", "BTC"}) {
      currencies_.insert(c);
    }
    currencies_.insert(settings_.reference_currency);
    std::optional<std::string> cutoff;
    // The first test keeps the subtraction from overflowing, the second makes sure the day can be
    // written as a date. If either fails there is no cutoff and rates of all dates stay. An
    // earliest time on 2024-03-15 gives the cutoff 2024-02-13.
    if (*earliest_ >= std::numeric_limits<std::int64_t>::min() + kFxLookBackMs &&
        in_calendar(*earliest_ - kFxLookBackMs)) {
      cutoff = utc_date_string(*earliest_ - kFxLookBackMs);
    }
    auto rates = db_or(db::fx_rates_all(conn_));
    if (!rates) return std::unexpected(rates.error());
    // One document per year, so a new rate changes only the document of its own year.
    std::map<std::int64_t, std::vector<db::FxRate>> years;
    for (auto& r : *rates) {
      // Dates are compared as text; a rate from the cutoff day itself is kept.
      if (cutoff && r.date < *cutoff) continue;
      if (!currencies_.contains(r.base) || !currencies_.contains(r.quote)) continue;
      std::int64_t year = 0;
      if (!leading_year(r.date, year)) continue;
      years[year].push_back(std::move(r));
    }
    for (auto& [year, list] : years) {
      // The source comes last in the key, so two sources for the same pair and day also have a
      // fixed order.
      std::stable_sort(list.begin(), list.end(), [](const db::FxRate& a, const db::FxRate& b) {
        return std::tie(a.base, a.quote, a.date, a.source) < std::tie(b.base, b.quote, b.date, b.source);
      });
      FxYearDocument doc{year, std::move(list)};
      const auto rows = static_cast<std::uint32_t>(doc.rates.size());
      if (auto r = write_fx_document(list_, fx_label(year), doc, rows); !r) return r;
    }
    return {};
  }

  // The first four characters read as a signed decimal integer.
  static bool leading_year(std::string_view date, std::int64_t& year) {
    if (date.size() < 4) return false;
    std::string_view head = date.substr(0, 4);
    bool negative = false;
    if (head.front() == '-' || head.front() == '+') {
      negative = head.front() == '-';
      head.remove_prefix(1);
    }
    if (head.empty()) return false;
    // At most four digits remain, so the value cannot overflow. "2024-01-05" gives 2024; a leading
    // sign takes up one of the four characters.
    std::int64_t v = 0;
    for (char c : head) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    year = negative ? -v : v;
    return true;
  }

  db::Connection& conn_;
  const core::AppSettings& settings_;
  bool include_demo_;
  std::vector<WebImageHash>& new_hashes_;
  // Null in a full run. Otherwise the caller owns the memo and keeps it alive for the whole run.
  const BuildMemo* previous_;
  std::shared_ptr<BuildMemo> memo_;
  std::shared_ptr<HistoryMemo> base_ = std::make_shared<HistoryMemo>();  // filled by a full run
  bool needs_full_ = false;
  std::size_t rebuilt_groups_ = 0;
  std::uint32_t reused_ = 0;
  PartList list_;
  std::vector<db::Account> accounts_;
  std::unordered_set<core::Uuid> published_;
  std::unordered_map<core::Uuid, AccountTradeSpan> summaries_;
  std::unordered_map<std::string, std::string> month_by_key_;
  // Holds the ledgers of the published accounts in a full run; a partial run fills it only as far
  // as rewritten groups ask.
  std::unordered_map<std::int64_t, db::StoredLedgerEntry> ledger_by_id_;
  std::unordered_map<core::Uuid, std::vector<db::StoredLedgerEntry>> ledger_by_account_;
  std::set<std::int64_t> instrument_ids_;
  std::set<std::string, std::less<>> currencies_;
  // Keyed by label, which holds the hash, so each distinct image is listed once and in label
  // order.
  std::map<std::string, WebImageRef> images_;
  // The earliest time seen so far, unset while there is none; it decides how far back fx() goes.
  std::optional<std::int64_t> earliest_;
  std::uint64_t trade_count_ = 0;
};

}  // namespace

std::string month_key_utc(std::int64_t utc_ms) {
  // A time outside the calendar range gets a fixed month instead of failing. Otherwise 0 gives
  // "1970-01" and -1 gives "1969-12", thanks to floor_div.
  if (!in_calendar(utc_ms)) return "0000-00";
  const auto d = core::civil_from_days(floor_div(utc_ms, kDayMs));
  std::string out = year_text(d.year);
  out.push_back('-');
  if (d.month < 10) out.push_back('0');
  out += std::to_string(d.month);
  return out;
}

// Clears the external ids and the free-text description before an entry is published. The entry is
// taken by value, so the loaded ledger row keeps them.
db::StoredLedgerEntry strip_ledger_entry(db::StoredLedgerEntry entry) {
  entry.external_id.clear();
  entry.related_execution_external_id.reset();
  entry.related_position_external_id.reset();
  entry.description.reset();
  return entry;
}

// Runs in full and drops the memo, hence the history mark of 0. It opens no transaction and does
// not store the new hashes; both are left to the caller.
std::expected<WebBuild, AppError> build_web_copy(db::Connection& conn, const core::AppSettings& settings,
                                                 KnownDigests known_digests, bool include_demo,
                                                 std::vector<WebImageHash>& new_hashes) {
  return Builder(conn, settings, std::move(known_digests), include_demo, new_hashes, 0, nullptr).run();
}

std::expected<WebBuild, AppError> run_web_copy_build(AppContext& ctx, KnownDigests known_digests, bool include_demo) {
  // Taken once, so the memo check, both builders and the new memo's stamp see the same settings.
  const core::AppSettings settings = app_settings_snapshot(ctx);
  // Read before the snapshot opens: a change raises the mark after its
  // commit, so a memo stamped with it never claims more than it read.
  const std::uint64_t history = ctx.web_history_version.load();
  std::shared_ptr<const BuildMemo> previous;
  {
    // The lock covers only the copy of the pointer. The build runs without it, and the local
    // shared_ptr keeps the memo alive even if another build replaces it meanwhile.
    std::lock_guard lock(ctx.web_build_memo_mutex);
    previous = ctx.web_build_memo;
  }
  // Nothing published (a first or full publication) needs every payload.
  const bool reuse = previous != nullptr && previous->history == history && previous->settings == settings &&
                     previous->include_demo == include_demo && !known_digests.empty();
  std::vector<WebImageHash> new_hashes;
  std::shared_ptr<const BuildMemo> made;
  auto built = ctx.with_reader([&](db::Connection& conn) -> std::expected<WebBuild, AppError> {
    // One read transaction: every document of the copy comes from the same
    // state of the database even while a sync writes, and the many small
    // reads skip taking and dropping a snapshot each.
    auto snapshot = db::Transaction::begin(conn);
    if (!snapshot) return std::unexpected(AppError::from_db(snapshot.error()));
    std::optional<WebBuild> b;
    if (reuse) {
      // known_digests is copied here because a full run may still need it; that one may take it
      // over.
      Builder partial(conn, settings, known_digests, include_demo, new_hashes, history, previous.get());
      auto r = partial.run();
      if (!r) return r;
      if (!partial.needs_full()) {
        spdlog::debug("{} web copy built from the last build: trades groups rebuilt={}", kLog,
                      partial.rebuilt_groups());
        b = std::move(*r);
        made = std::move(partial).memo();
      } else {
        // The full run meets the same attachments again, so hashes noted by the abandoned run
        // would otherwise be listed twice.
        new_hashes.clear();
      }
    }
    if (!b) {
      // Runs in the same snapshot as the abandoned partial run, so the history mark read above
      // still fits.
      Builder full(conn, settings, std::move(known_digests), include_demo, new_hashes, history, nullptr);
      auto r = full.run();
      if (!r) return r;
      b = std::move(*r);
      made = std::move(full).memo();
    }
    if (auto end = snapshot->commit(); !end) return std::unexpected(AppError::from_db(end.error()));
    return std::move(*b);
  });
  {
    std::lock_guard lock(ctx.web_build_memo_mutex);
    // A failed build also clears the old memo, so the next one runs in full.
    ctx.web_build_memo = built ? made : nullptr;
  }
  if (!built) return built;
  if (!new_hashes.empty()) {
    // Written only after the reader has finished. An error here fails the call although the memo
    // is already stored; the next build computes the hashes it does not find recorded.
    auto recorded = ctx.with_writer([&](db::Connection& conn) { return record_web_sync_image(conn, new_hashes); });
    if (!recorded) return std::unexpected(AppError::from_db(recorded.error()));
  }
  return built;
}

}  // namespace kavro::app::web_sync
