#include "kavro/app/storage/disk_space.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/core/result.hpp"

namespace kavro::app {

namespace {

// Pages handed back per writer hold: 8 MiB of 4 KiB pages, a few tens of
// milliseconds.
constexpr std::int64_t kPagesPerStep = 2048;
// How long the checkpoint waits for readers to move to the newest snapshot.
constexpr std::int64_t kCheckpointWaitMs = 250;
// A database compacted whole only when this much of it is free.
constexpr std::int64_t kCompactMinFreeBytes = 16ll << 20;
// PRAGMA auto_vacuum values.
constexpr std::int64_t kAutoVacuumIncremental = 2;

db::DbResult<std::int64_t> pragma_int(db::Connection& c, const char* name) {
  return c.query_row(std::string("PRAGMA ") + name, [](const db::Statement& r) { return r.col_i64(0); });
}

void cut_write_log(AppContext& ctx) {
  auto done = ctx.with_writer([](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(const std::int64_t wait, pragma_int(c, "busy_timeout"));
    auto ran = c.execute_batch("PRAGMA busy_timeout = " + std::to_string(kCheckpointWaitMs) +
                               "; PRAGMA wal_checkpoint(TRUNCATE);");
    auto restored = c.execute_batch("PRAGMA busy_timeout = " + std::to_string(wait));
    if (!ran) return ran;
    return restored;
  });
  if (!done) spdlog::warn("[kavro_app::storage] write-ahead log not cut back: {}", done.error().display());
}

}  // namespace

void truncate_write_log(AppContext& ctx) {
  std::error_code ec;
  const auto log_bytes = std::filesystem::file_size(ctx.pool().path().native() + "-wal", ec);
  if (ec || log_bytes < kLargeWriteLog) return;
  cut_write_log(ctx);
}

void reclaim_free_pages(AppContext& ctx) {
  auto mode = ctx.with_writer([](db::Connection& c) { return pragma_int(c, "auto_vacuum"); });
  if (!mode) {
    spdlog::warn("[kavro_app::storage] free pages not reclaimed: {}", mode.error().display());
    return;
  }
  if (*mode == kAutoVacuumIncremental) {
    for (;;) {
      if (ctx.shutting_down.load(std::memory_order_acquire)) break;
      auto step = ctx.with_writer([](db::Connection& c) -> db::DbResult<bool> {
        KAVRO_TRY(const std::int64_t free_pages, pragma_int(c, "freelist_count"));
        if (free_pages == 0) return false;
        KAVRO_TRY_VOID(c.execute_batch("PRAGMA incremental_vacuum(" + std::to_string(kPagesPerStep) + ")"));
        return free_pages > kPagesPerStep;
      });
      if (!step) {
        spdlog::warn("[kavro_app::storage] free pages not reclaimed: {}", step.error().display());
        break;
      }
      if (!*step) break;
    }
  } else {
    // auto_vacuum changes only with a VACUUM: the one that compacts the file
    // also lets the next deletions give their pages back a step at a time.
    const auto started = std::chrono::steady_clock::now();
    auto compacted = ctx.with_writer([](db::Connection& c) -> db::DbResult<bool> {
      KAVRO_TRY(const std::int64_t free_pages, pragma_int(c, "freelist_count"));
      KAVRO_TRY(const std::int64_t pages, pragma_int(c, "page_count"));
      KAVRO_TRY(const std::int64_t page_size, pragma_int(c, "page_size"));
      if (free_pages * page_size < kCompactMinFreeBytes || free_pages * 2 < pages) return false;
      KAVRO_TRY_VOID(c.execute_batch("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;"));
      return true;
    });
    if (!compacted) {
      spdlog::warn("[kavro_app::storage] database not compacted: {}", compacted.error().display());
    } else if (*compacted) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      spdlog::info("[kavro_app::storage] database compacted in {} ms; freed pages are given back from now on",
                   ms.count());
    }
  }
  cut_write_log(ctx);
}

}  // namespace kavro::app
