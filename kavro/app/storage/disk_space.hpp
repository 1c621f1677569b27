// Giving disk space back after large writes and deletions.
//
// A long write transaction leaves the write-ahead log as large as what it
// wrote, and deleted rows leave free pages inside the database file: both
// stay on disk until something hands them back. Each step here holds the
// writer only briefly, so a day note or another short write passes between
// them; none of them changes what is stored.
#pragma once

namespace kavro::app {

class AppContext;

// Once the write-ahead log has grown past kLargeWriteLog (a large write),
// checkpoints it and cuts it back to nothing; a smaller log is left to the
// automatic checkpoints. A reader in the middle of a long read leaves it as
// it is (the next call cuts it): the writer never waits for readers long.
inline constexpr unsigned long long kLargeWriteLog = 16ull << 20;
void truncate_write_log(AppContext& ctx);

// After rows were deleted (an undone import, a deleted account): the free
// pages go back to the system, a few megabytes per writer hold, then the log
// is cut back. A database made before free pages could be given back this
// way is compacted once, when at least half of it is free (cheap then: the
// live half is what is copied).
void reclaim_free_pages(AppContext& ctx);

}  // namespace kavro::app
