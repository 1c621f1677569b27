// The balance and equity snapshots of statement files imported before each
// batch kept its own, given back to the files that reported them.
#pragma once

#include <string_view>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// The code of schema step 20, in its transaction: adds
// import_batches.reported_from/to and import_batch_snapshots.certain
// (schema/v20.sql says what they hold), then relinks.
//
// A MetaTrader statement reports one snapshot, at its report time; a Flex
// statement one per day of its period. Links an import made itself are kept
// as they are. Links that cannot all be true are decided again:
//  - MetaTrader: a statement linked to several snapshots (the links step gave
//    every old statement all of them), one linked to none while its account
//    has statement snapshots (the earlier relink took a copy's link away), or
//    one whose report time, read from the positions it saved, is not its
//    snapshot's time. Its snapshot is the one at its report time; else the
//    one its rows can only be (the latest ending rows at or before a
//    snapshot take it, where one statement's rows end there).
//  - Flex: statements of one account linked to exactly the same snapshots
//    (all of them). A snapshot goes to each statement whose days hold it.
// Where nothing tells, the snapshot is linked, not certain, to each file
// that may have reported it: undoing any of them takes it back.
// The report time read from saved positions is recorded with the batches.
[[nodiscard]] DbResult<void> relink_statement_snapshots(Connection& conn);

// The code of schema step 21, in its transaction, for folders whose links
// step 20 kept where nothing stored tells which file reported a snapshot:
//  - MetaTrader statements with no report time kept whose rows end at the
//    same time, each linked to one snapshot against the order of their
//    imports (an earlier relink paired them by that order alone);
//  - Flex statements with no period kept, linked to the very same
//    snapshots, whose rows span the same days.
// Each of those snapshots is linked, not certain, to each of those files,
// so undoing any of them takes it back. Links of a statement whose report
// time or period is kept, and links already not certain, stay as they are.
[[nodiscard]] DbResult<void> unlink_untold_statement_snapshots(Connection& conn);

// Adds `column` (declared `decl`) to `table` unless the table has it already:
// a step that adds columns may run on a folder an older copy of its tables
// was written back into.
[[nodiscard]] DbResult<void> add_column(Connection& c, std::string_view table, std::string_view column,
                                        std::string_view decl);

}  // namespace kavro::db
