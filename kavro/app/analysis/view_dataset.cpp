#include "kavro/app/analysis/view_dataset.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <thread>

#include "kavro/app/cancel.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/core/error.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/core/tz_names.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/engine/parallel.hpp"

namespace kavro::app {

namespace detail {
std::atomic<std::uint64_t> g_analysis_reader_uses{0};
}

std::uint64_t analysis_reader_uses() { return detail::g_analysis_reader_uses.load(std::memory_order_relaxed); }

std::expected<core::TimeZone, AppError> parse_timezone_among(std::span<const std::string_view> names,
                                                             std::string_view name) {
  if (!std::binary_search(names.begin(), names.end(), name)) {
    return std::unexpected(AppError::invalid_input(core::CoreError::invalid_timezone(std::string(name)).display()));
  }
  auto zone = core::TimeZone::from_name(name);
  if (!zone) return std::unexpected(AppError::invalid_input(zone.error().display()));
  return *zone;
}

std::expected<core::TimeZone, AppError> parse_timezone(std::string_view name) {
  return parse_timezone_among(core::timezone_names(), name);
}

namespace {
// The realisations of the trades (any order, repeats allowed): grouped by
// ascending trade id whichever way the repository reads them.
db::DbResult<std::vector<db::TradeRealization>> realizations_of(db::Connection& conn,
                                                                std::span<const std::int64_t> trade_ids) {
  std::vector<std::int64_t> ids(trade_ids.begin(), trade_ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return db::trade_realizations(conn, ids);
}

// The instrument every row names, each read once, and all accounts.
template <class Rows, class InstrumentOf>
db::DbResult<void> add_instruments_and_accounts(db::Connection& conn, const Rows& rows, InstrumentOf instrument_of,
                                                LoadedRealizations& out) {
  for (const auto& t : rows) {
    const std::int64_t id = instrument_of(t);
    if (out.instruments.contains(id)) continue;
    auto inst = db::instrument_by_id(conn, id);
    if (!inst) return std::unexpected(inst.error());
    out.instruments.emplace(id, std::move(*inst));
  }
  auto accounts = db::accounts_list(conn, true);
  if (!accounts) return std::unexpected(accounts.error());
  out.accounts = std::move(*accounts);
  return {};
}
}  // namespace

db::DbResult<LoadedRealizations> load_trade_realizations(db::Connection& conn, std::span<const std::int64_t> trade_ids,
                                                         std::span<const db::Trade> rows) {
  LoadedRealizations out;
  auto parts = realizations_of(conn, trade_ids);
  if (!parts) return std::unexpected(parts.error());
  out.rows = std::move(*parts);
  auto rest = add_instruments_and_accounts(conn, rows, [](const db::Trade& t) { return t.instrument_id; }, out);
  if (!rest) return std::unexpected(rest.error());
  return out;
}

namespace {
void insert_view_dataset_locked(AppContext& ctx, std::string key, std::uint64_t version, SharedViewDataset dataset) {
  auto& entries = ctx.view_cache;
  std::erase_if(entries, [&](const ViewDatasetEntry& e) { return e.version != version; });
  if (entries.size() >= kViewCacheEntries) entries.erase(entries.begin());
  entries.push_back(ViewDatasetEntry{std::move(key), version, std::move(dataset)});
}

// What a dataset depends on beyond its view: the two settings it reads.
struct DatasetSettings {
  bool demo_mode = false;
  bool stablecoin_parity = true;
};

DatasetSettings dataset_settings(const AppContext& ctx) {
  return ctx.settings.read([](const core::AppSettings& s) { return DatasetSettings{s.demo_mode, s.stablecoin_parity}; });
}

std::string dataset_key(const core::ViewContext& view, const DatasetSettings& settings) {
  std::string key = core::serialize_view_context(view);
  key += settings.demo_mode ? "|demo" : "|nodemo";
  key += settings.stablecoin_parity ? "|parity" : "|noparity";
  return key;
}
}  // namespace

void cache_view_dataset(AppContext& ctx, const core::ViewContext& view, SharedViewDataset dataset) {
  std::string key = dataset_key(view, dataset_settings(ctx));
  std::lock_guard lock(ctx.view_cache_mutex);
  insert_view_dataset_locked(ctx, std::move(key), ctx.trade_data_version.load(), std::move(dataset));
}

std::size_t view_cache_size(AppContext& ctx) {
  std::lock_guard lock(ctx.view_cache_mutex);
  return ctx.view_cache.size();
}

namespace {

// From this many stored trades the view's rows are read in parts, each on a
// reader of its own: decoding the rows, not finding them, is most of a long
// read.
constexpr std::int64_t kSplitReadFrom = 20'000;
constexpr std::int64_t kReadParts = 3;  // the readers the pool opens

// A whole-history read leaves its reader's page cache full of pages the
// next such read will not find there (the history is larger than the
// cache): they are handed back rather than held while the program idles.
void release_page_cache(db::Connection& c) { (void)c.execute_batch("PRAGMA shrink_memory"); }

// The view's rows as read, in parts, with their realisations when the
// parts read them too.
struct ViewRows {
  std::vector<std::vector<db::ViewTradeRow>> parts;
  std::optional<std::vector<db::TradeRealization>> realizations;  // grouped by ascending trade id
};

db::DbResult<ViewRows> read_view_rows(AppContext& ctx, const core::TradeFilter& filter, const core::TimeZone& zone) {
  const auto whole = [&]() -> db::DbResult<ViewRows> {
    auto rows = analysis_read(ctx, [&](db::Connection& c) {
      auto read = db::view_rows_matching(c, filter, zone);
      release_page_cache(c);
      return read;
    });
    if (!rows) return std::unexpected(rows.error());
    ViewRows out;
    out.parts.push_back(std::move(*rows));
    return out;
  };
  const std::uint64_t version = ctx.trade_data_version.load();
  auto span = analysis_read(ctx, [](db::Connection& c) { return db::trade_id_span(c); });
  if (!span) return std::unexpected(span.error());
  const std::int64_t parts = std::min<std::int64_t>(kReadParts, std::max(1U, std::thread::hardware_concurrency()));
  if (span->count < kSplitReadFrom || parts < 2) return whole();

  // Equal row-id ranges, each part's trades and then their realisations on
  // one reader; the parts stay apart (the dataset's order is worked out
  // over them, no row is moved).
  const std::int64_t width = (span->last - span->first) / parts + 1;
  const auto range = [&](std::int64_t k) {
    const std::int64_t first = span->first + k * width;
    return db::TradeIdRange{first, std::min(span->last, first + width - 1)};
  };
  const auto room = static_cast<std::size_t>(std::min(span->count, width));
  struct Part {
    std::vector<db::ViewTradeRow> rows;
    std::vector<db::TradeRealization> realizations;
  };
  const auto read = [&](std::int64_t k) {
    return analysis_read(ctx, [&](db::Connection& c) -> db::DbResult<Part> {
      Part part;
      KAVRO_TRY(part.rows, db::view_rows_matching_in_range(c, filter, zone, range(k), room));
      std::vector<std::int64_t> ids;
      ids.reserve(part.rows.size());
      for (const db::ViewTradeRow& t : part.rows) ids.push_back(t.id);
      std::sort(ids.begin(), ids.end());
      KAVRO_TRY(part.realizations, db::trade_realizations_in_range(c, ids, range(k)));
      release_page_cache(c);
      return part;
    });
  };
  std::vector<db::DbResult<Part>> got(static_cast<std::size_t>(parts));
  engine::run_pieces(
      got.size(), [&](std::size_t k) { got[k] = read(static_cast<std::int64_t>(k)); }, {},
      static_cast<unsigned>(parts - 1));
  ViewRows out;
  std::size_t realized = 0;
  for (auto& part : got) {
    if (!part) return std::unexpected(part.error());
    realized += part->realizations.size();
  }
  // The parts were read on separate connections: a write in between could
  // have split a change across them, so the read is done again as one.
  if (ctx.trade_data_version.load() != version) return whole();
  out.realizations.emplace().reserve(realized);
  for (auto& part : got) {
    out.parts.push_back(std::move(part->rows));
    out.realizations->insert(out.realizations->end(), part->realizations.begin(), part->realizations.end());
    std::vector<db::TradeRealization>().swap(part->realizations);
  }
  return out;
}

using LoadResult = std::expected<SharedViewDataset, AppError>;

AppError cancelled_error() { return AppError(code::kCancelled, kRequestCancelled); }

LoadResult load_fresh(AppContext& ctx, const core::ViewContext& view, const core::TimeZone& zone,
                      const DatasetSettings& settings) {
  core::ViewContext effective = view;
  effective.filter.include_demo = settings.demo_mode;

  auto rows = read_view_rows(ctx, effective.filter, zone);
  if (!rows) return std::unexpected(AppError::from_db(rows.error()));
  if (request_cancelled()) return std::unexpected(cancelled_error());
  std::vector<db::ViewTradeRow*> ordered;
  {
    const auto order = db::close_then_id_order(rows->parts);
    ordered.reserve(order.size());
    for (const auto& [part, at] : order) ordered.push_back(&rows->parts[part][at]);
  }
  auto loaded = analysis_read(ctx, [&](db::Connection& c) -> db::DbResult<LoadedRealizations> {
    LoadedRealizations out;
    if (rows->realizations) {
      out.rows = std::move(*rows->realizations);
    } else {
      std::vector<std::int64_t> ids;
      ids.reserve(ordered.size());
      for (const db::ViewTradeRow* t : ordered) ids.push_back(t->id);
      KAVRO_TRY(out.rows, realizations_of(c, ids));
    }
    KAVRO_TRY_VOID(add_instruments_and_accounts(
        c, ordered, [](const db::ViewTradeRow* t) { return t->instrument_id; }, out));
    if (!rows->realizations) release_page_cache(c);
    return out;
  });
  if (!loaded) return std::unexpected(AppError::from_db(loaded.error()));
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  fx->stablecoin_parity = settings.stablecoin_parity;  // the value the cache key names
  if (request_cancelled()) return std::unexpected(cancelled_error());

  capital::ViewDataset dataset = capital::assemble_view_dataset(
      effective, ordered, loaded->instruments, loaded->rows, std::move(loaded->accounts), *fx,
      [&ctx](std::span<const std::int64_t> wanted) {
        return analysis_read(ctx, [&](db::Connection& c) { return db::trades_by_ids(c, wanted); });
      });
  std::vector<db::ViewTradeRow*>().swap(ordered);
  rows->parts.clear();
  // The rows, the realisations and the readers' parts were spread over the
  // arenas of several threads: once freed, hand those pages back.
  std::vector<db::TradeRealization>().swap(loaded->rows);
  core::release_free_heap();
  return std::make_shared<const capital::ViewDataset>(std::move(dataset));
}

}  // namespace

// One load under way: its key and version, and its result once it ends.
struct ViewDatasetLoad {
  std::string key;
  std::uint64_t version = 0;
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<LoadResult> result;  // set once, under mutex
};

namespace {

// How often a request waiting for another's load asks whether its own page
// is still there.
constexpr auto kWaitCheck = std::chrono::milliseconds(20);

// Ends a load: its result cached (when it is a dataset) and the load taken
// off the list in one step, so a request never finds neither; then every
// waiter is woken. Runs however the leader leaves, an exception included.
class LoadLeader {
 public:
  LoadLeader(AppContext& ctx, std::shared_ptr<ViewDatasetLoad> load) : ctx_(ctx), load_(std::move(load)) {}
  LoadLeader(const LoadLeader&) = delete;
  LoadLeader& operator=(const LoadLeader&) = delete;
  ~LoadLeader() {
    if (!finished_) finish(std::unexpected(AppError::internal("caricamento dei dati interrotto")));
  }
  LoadResult finish(LoadResult r) {
    finished_ = true;
    // A load stopped part way (a read interrupted for a caller that has
    // gone) is no dataset: its waiters load for themselves.
    if (core::should_abandon()) r = std::unexpected(cancelled_error());
    {
      std::lock_guard lock(ctx_.view_cache_mutex);
      if (r) insert_view_dataset_locked(ctx_, load_->key, load_->version, *r);
      std::erase(ctx_.view_loads, load_);
    }
    {
      std::lock_guard lock(load_->mutex);
      load_->result = r;
    }
    load_->ended.notify_all();
    return r;
  }

 private:
  AppContext& ctx_;
  std::shared_ptr<ViewDatasetLoad> load_;
  bool finished_ = false;
};

}  // namespace

std::expected<SharedViewDataset, AppError> load_view_dataset(AppContext& ctx, const core::ViewContext& view) {
  const DatasetSettings settings = dataset_settings(ctx);
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  const std::string key = dataset_key(view, settings);
  for (;;) {
    const std::uint64_t version = ctx.trade_data_version.load();
    std::shared_ptr<ViewDatasetLoad> load;
    bool lead = false;
    {
      std::lock_guard lock(ctx.view_cache_mutex);
      for (const ViewDatasetEntry& e : ctx.view_cache) {
        if (e.version == version && e.view_key == key) {
          return std::static_pointer_cast<const capital::ViewDataset>(e.dataset);
        }
      }
      for (const auto& l : ctx.view_loads) {
        if (l->version == version && l->key == key) load = l;
      }
      if (!load) {
        load = std::make_shared<ViewDatasetLoad>();
        load->key = key;
        load->version = version;
        ctx.view_loads.push_back(load);
        lead = true;
      }
    }
    if (lead) {
      LoadLeader leader(ctx, load);
      // Cancellation points: before each read and before the conversion. A
      // dataset nobody waits for is not loaded (nor cached).
      if (request_cancelled()) return leader.finish(std::unexpected(cancelled_error()));
      // Trades a stopped program left unbuilt are built before they are
      // analysed (a failure leaves the stored trades to show); a rebuild
      // raises the version, so the load starts again under the new one.
      if (auto rebuilt = rebuild_due_accounts(ctx); rebuilt && *rebuilt > 0) {
        (void)leader.finish(std::unexpected(cancelled_error()));
        continue;
      }
      return leader.finish(load_fresh(ctx, view, *zone, settings));
    }
    std::optional<LoadResult> got;
    while (!got) {
      {
        std::unique_lock lock(load->mutex);
        if (load->ended.wait_for(lock, kWaitCheck, [&] { return load->result.has_value(); })) got = load->result;
      }
      if (!got && request_cancelled()) return std::unexpected(cancelled_error());
    }
    // The leader's page went away before its load ended: load for this one.
    if (!*got && got->error().code() == code::kCancelled) continue;
    return std::move(*got);
  }
}

}  // namespace kavro::app
