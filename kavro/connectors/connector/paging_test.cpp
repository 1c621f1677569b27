/*
 * Checks the paging helpers that turn stored cursor JSON into sync progress and back. Stored text
 * goes through json() into a reader, and the tests compare the resulting state, the windows it
 * yields or the JSON written from it. The pager tests drive a loop in which next_window hands out
 * a time range and finish_window records it before the next one is asked for. Times are plain
 * integers passed in as arguments, so no result depends on the clock.
 */
#include "kavro/connectors/connector/paging.hpp"

#include <gtest/gtest.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors {
namespace {

// Calling value() on a failed parse throws, so a typo in a test's JSON fails that test at once
// instead of looking like a refused record.
Value json(std::string_view text) { return core::json::parse(text).value(); }

// Each stored text goes through two readers with different demands. The window reader accepts
// missing fields but refuses a mistyped one: 5.0 is not an integer, -1 is out of range for an
// unsigned count, and 4294967296 is one more than 32 bits hold. The cursor reader needs all four
// of its fields, so the row without history_from fails, while the unknown field x is ignored.
TEST(Paging, StrictReadersRefuseMistypedOrMissingFields) {
  const struct {
    const char* stored;
    bool window_ok;
    bool cursor_ok;
  } cases[] = {
      {R"({"newest":5,"oldest":1,"done":"yes"})", false, false},
      {R"({"newest":5})", true, false},
      {R"({"newest":5.0})", false, false},
      {R"({"empty":-1})", false, false},
      {R"({"empty":4294967296})", false, false},
      {R"({"last_deal":1,"last_order":2,"last_close":3})", true, false},
      {R"({"last_deal":1,"last_order":2,"last_close":3,"history_from":4,"x":"ignored"})", true, true},
      {R"([1,2,3,4])", false, true},  // array form: done would be 3
      {R"("text")", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_state_from_json(json(c.stored)).has_value(), c.window_ok) << c.stored;
    EXPECT_EQ(cursor_from_value(json(c.stored)).has_value(), c.cursor_ok) << c.stored;
  }
  // Fields absent from the record take their defaults, so a record with just the two bounds is
  // still an open walk.
  auto s = window_state_from_json(json(R"({"newest":5,"oldest":1})")).value();
  EXPECT_EQ(s.empty, 0u);
  EXPECT_FALSE(s.floor);
  EXPECT_FALSE(s.done);
}

TEST(Paging, RecordsRoundTripAndSeenSetWritesKeysAscending) {
  // The input lists b before a, so the expected text shows that the order comes from the set and
  // not from the stored record.
  SeenSet set = seen_set_from_value(json(R"({"items":{"b":2,"a":1}})")).value();
  EXPECT_EQ(core::json::to_text(seen_set_to_json(set)), R"({"items":{"a":1,"b":2}})");
  // ETH appears twice in the array and once in the set; a repeated asset is merged, not refused.
  Discovery d = discovery_from_value(json(R"({"assets":["ETH","BTC","ETH"],"probed":{"x":3}})")).value();
  EXPECT_EQ(d.assets, (std::set<std::string>{"BTC", "ETH"}));
  EXPECT_EQ(discovery_from_value(discovery_to_json(d)).value(), d);
  // Ids are text: a null reads as no id, while the bare number 100 below is refused rather than
  // converted.
  IdState id = id_state_from_value(json(R"({"newest":"100","oldest":null})")).value();
  EXPECT_EQ(id.newest, "100");
  EXPECT_EQ(id_state_from_value(id_state_to_json(id)).value(), id);
  EXPECT_FALSE(id_state_from_value(json(R"({"newest":100})")));
  // The values are positional: newest, oldest, done, empty, floor. None is a default, so a field
  // lost in writing or reading would break the equality.
  WindowState w{10, 2, true, 3, 1};
  EXPECT_EQ(window_state_from_json(window_state_to_json(w)).value(), w);
}

// Covers how a pager starts from a stored record, the requested floor and the current time. With
// an overlap of 100, a stored newest of 9000 gives a forward start of 8900, unless the floor is
// higher, as with 8950. One mistyped field discards the whole record, so its newest is not used
// either. A requested floor of 1000 below the stored 3000 clears done and the empty count, while a
// floor equal to the stored one leaves both as they were.
TEST(Paging, WindowPagerStart) {
  const std::int64_t now = 10'000;
  const struct {
    const char* name;
    std::optional<const char*> stored;
    bool fresh;
    std::int64_t floor;
    WindowState state;
    bool forward;
    std::int64_t forward_from;
  } cases[] = {
      {"nothing stored", std::nullopt, false, 0, {now, now, false, 0, std::nullopt}, false, 0},
      {"unreadable", R"({"newest":9000,"done":"x"})", false, 0, {now, now, false, 0, std::nullopt}, false, 0},
      {"fresh", R"({"newest":9000})", true, 0, {now, now, false, 0, std::nullopt}, false, 0},
      {"no newest keeps floor", R"({"oldest":5,"floor":7})", false, 0, {now, now, false, 0, 7}, false, 0},
      {"resume forward with overlap", R"({"newest":9000,"oldest":4000})", false, 0, {9000, 4000, false, 0, std::nullopt},
       true, 8900},
      {"forward start not below floor", R"({"newest":9000,"oldest":4000})", false, 8950,
       {9000, 4000, false, 0, std::nullopt}, true, 8950},
      {"earlier floor reopens", R"({"newest":9000,"oldest":3000,"done":true,"empty":6,"floor":3000})", false, 1000,
       {9000, 3000, false, 0, 3000}, true, 8900},
      {"same floor stays done", R"({"newest":9000,"oldest":3000,"done":true,"empty":6,"floor":3000})", false, 3000,
       {9000, 3000, true, 6, 3000}, true, 8900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> stored;
    if (c.stored) stored = json(*c.stored);
    WindowPager p = window_state_from_value(stored, "k", c.floor, now, 1000, 100, false, 0, c.fresh);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.forward, c.forward);
    // forward_from is compared just where a forward walk is expected; the 0 in the other rows is a
    // filler.
    if (c.forward) {
      EXPECT_EQ(p.forward_from, c.forward_from);
    }
  }
}

// Forward windows start at the stored newest, 8000, and are 1500 long; the second is cut at now,
// giving 9500 to 10000. The walk then turns back from the stored oldest, 6000, and one step of
// 1500 lands on the floor of 4500, which ends it.
TEST(Paging, WindowPagerWalksForwardThenBackToTheFloor) {
  WindowPager p = window_state_from_value(json(R"({"newest":8000,"oldest":6000})"), "k", 4500, 10'000, 1500, 0,
                                          false, 0, false);
  std::vector<Window> seen;
  while (auto w = p.next_window()) {
    seen.push_back(*w);
    // finish_window moves the state that next_window reads, so it has to run for each window
    // before the next is requested.
    p.finish_window(*w, true);
  }
  using D = WindowDirection;
  const std::vector<Window> expected{{8000, 9500, D::Forward}, {9500, 10'000, D::Forward},
                                     {4500, 6000, D::Backward}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(p.state.done);
  EXPECT_EQ(p.state.floor, 4500);
  EXPECT_EQ(p.state.newest, 10'000);
  EXPECT_EQ(p.state.oldest, 4500);
}

// Each window is reported as having no records. Six steps of 1000 back from 100000 reach 94000,
// and the walk is then done although the floor of 0 is far below.
TEST(Paging, SixEmptyBackwardWindowsEndTheWalk) {
  WindowPager p = window_state_from_value(std::nullopt, "k", 0, 100'000, 1000, 0, true, 6, false);
  int windows = 0;
  while (auto w = p.next_window()) {
    ++windows;
    p.finish_window(*w, false);
  }
  EXPECT_EQ(windows, 6);
  EXPECT_TRUE(p.state.done);
  EXPECT_EQ(p.state.floor, 0);
  EXPECT_EQ(p.state.oldest, 94'000);
}

// Covers a resumable run. A run starting at 500, below the floor of 600, is dropped, and the next
// start is 1000 less the overlap of 100, so 900. With done_until 650 the same sum gives 550, which
// is raised to 600 and flagged as clamped. A run starting at 700 is above the floor and keeps its
// cursor.
TEST(Paging, WindowRunResumeAndAdvance) {
  WindowRun dropped = window_run_from_json(json(R"({"done_until":1000,"run":{"start":500,"end":900,"cursor":"c"}})"),
                                           600, false, 100);
  EXPECT_FALSE(dropped.run);
  EXPECT_EQ(dropped.next_start, 900);
  EXPECT_FALSE(dropped.clamped);
  WindowRun clamped = window_run_from_json(json(R"({"done_until":650})"), 600, false, 100);
  EXPECT_EQ(clamped.next_start, 600);
  EXPECT_TRUE(clamped.clamped);
  WindowRun resumed = window_run_from_json(json(R"({"done_until":1000,"run":{"start":700,"end":900,"cursor":"c"}})"),
                                           600, false, 100);
  // An assertion, since the steps after it need a live run to advance.
  ASSERT_TRUE(resumed.run);
  EXPECT_EQ(resumed.cursor, "c");
  EXPECT_EQ(resumed.next_start, 900);
  EXPECT_FALSE(window_run_from_json(json(R"({"run":{"start":700,"end":900}})"), 600, true, 0).run);

  // A new cursor continues; the same cursor ends the run instead of looping.
  Value v = window_run_to_json(resumed, std::string("d"));
  EXPECT_EQ(core::json::to_text(v), R"({"done_until":1000,"run":{"cursor":"d","end":900,"start":700}})");
  // The call above already changed resumed, whose cursor is now d. Passing d again shows no
  // progress, so the run closes and done_until becomes 900, the end the run had.
  v = window_run_to_json(resumed, std::string("d"));
  EXPECT_EQ(core::json::to_text(v), R"({"done_until":900,"run":null})");
  EXPECT_FALSE(resumed.run);
  EXPECT_EQ(resumed.next_start, 900);
}

// A field counts when it is an integer or text holding a whole one, with an optional sign.
// Fractions, booleans, a lone minus, empty text and a value past the 64-bit range give no value,
// just like a missing field or key.
TEST(Paging, CursorFieldI64) {
  test::RecordingSink sink;
  sink.cursors.insert_or_assign("k", json(R"({"n":42,"t":"42","f":4.2,"m":"-","b":true,"e":"","o":"99999999999999999999","neg":"-7"})"));
  const struct {
    const char* field;
    std::optional<std::int64_t> expected;
  } cases[] = {{"n", 42}, {"t", 42}, {"f", std::nullopt}, {"m", std::nullopt}, {"b", std::nullopt},
               {"e", std::nullopt}, {"o", std::nullopt}, {"neg", -7}, {"missing", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(cursor_field_i64(sink, "k", c.field), c.expected) << c.field;
  EXPECT_EQ(cursor_field_i64(sink, "other", "n"), std::nullopt);
}

TEST(Paging, QueryAndJsonBuilders) {
  // The largest unsigned 64-bit value would come out negative if it passed through a signed type
  // on its way to text.
  EXPECT_EQ(query_pair_u64("limit", 18446744073709551615ULL), (QueryPair{"limit", "18446744073709551615"}));
  EXPECT_EQ(query_pair_display("symbol", "BTCUSDT"), (QueryPair{"symbol", "BTCUSDT"}));
  EXPECT_EQ(bybit_withdraw_type_pair(), (QueryPair{"withdrawType", "2"}));
  const std::int64_t ids[] = {3, -1};
  EXPECT_EQ(core::json::to_text(json_array_from_i64s(ids)), "[3,-1]");
}

}  // namespace
}  // namespace kavro::connectors
