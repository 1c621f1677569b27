// What each statement file told of its own, given to folders whose imports
// kept only the account's latest: the figures of the snapshots it reported,
// and its word that nothing was open.
#pragma once

#include <cstdint>
#include <optional>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// The code of schema step 24, in its transaction (schema/v24.sql says what
// the tables hold): each snapshot's stored figures are kept as those of the
// newest batch surely linked to it: the file imported last among those still
// imported wrote them (the figures of an earlier file of the same time, which
// the later one overwrote, are gone), and as those of each other batch of
// that same file. A statement without a snapshot of its own, or whose figures
// another file overwrote, tells nothing and is left as it is.
[[nodiscard]] DbResult<void> keep_statement_figures(Connection& conn);

// Whether a statement batch's own figures say nothing was open, and as of
// when: its snapshot at its report time (a Flex statement: on its last day)
// has a floating P&L of zero, or, where that is not stated, an equity equal
// to its balance. None for a batch that is no statement or has no such
// snapshot. The word stands only while the account's trades leave nothing
// open at that time (import_batch_nothing_open's `by_figures`); the import
// and the schema step judge by this one rule.
[[nodiscard]] DbResult<std::optional<std::int64_t>> statement_nothing_open_by_figures(Connection& conn,
                                                                                     std::int64_t batch_id);

// The code of schema step 25, in its transaction (schema/v25.sql says why):
//  - import_batch_nothing_open gets `by_figures`; a word kept there while
//    the account's trades hold a trade open at its time could only have come
//    from the statement's figures, and becomes such a word;
//  - statement batches that listed no positions and whose own figures say
//    nothing was open get that word (statement_nothing_open_by_figures);
//  - a MetaTrader statement that kept no report time, whose positions and
//    word took the import's clock, is taken as of the latest time its own
//    rows show;
//  - accounts with an instrument of their own at the stand-in contract size
//    and a closed trade whose entry the fills do not hold whole are rebuilt
//    at the next start, so the size is read from the complete trades;
//  - every account with imported positions or such words shows those of its
//    latest statement.
[[nodiscard]] DbResult<void> statements_follow_their_rows(Connection& conn);

}  // namespace kavro::db
