// What each statement file told of its own, given to folders whose imports
// kept only the account's latest: the figures of the snapshots it reported,
// and its word that nothing was open.
#pragma once

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// The code of schema step 24, in its transaction (schema/v24.sql says what
// the tables hold):
//  - each snapshot's stored figures are kept as those of the newest batch
//    surely linked to it: the file imported last among those still imported
//    wrote them (the figures of an earlier file of the same time, which the
//    later one overwrote, are gone), and as those of each other batch of
//    that same file;
//  - a statement batch that saved no positions, whose own snapshot at its
//    report time (a Flex statement: on its last day) has a floating P&L of
//    zero or an equity equal to its balance, and while the account's rebuilt
//    trades hold none still open from before that time, said nothing was
//    open; where it is then the account's latest statement, its imported
//    positions are none.
// A statement without a snapshot of its own, or whose figures another file
// overwrote, tells nothing and is left as it is.
[[nodiscard]] DbResult<void> keep_statement_figures(Connection& conn);

}  // namespace kavro::db
