/*
 * Parses one document and looks up a table of pointers in it, comparing the printed form of each
 * value found, or expecting null where the table has an empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/pointer.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::core::json {
namespace {

// The example document of RFC 6901 section 5, plus nesting for steps.
constexpr std::string_view kDoc =
    R"({"foo":["bar","baz"],"":0,"a/b":1,"c%d":2,"e^f":3,"g|h":4,"i\\j":5,"k\"l":6," ":7,"m~n":8,)"
    R"("choices":[{"message":{"tool_calls":[{"function":{"name":"x"}}]}}]})";

TEST(JsonPointer, NamesWhatTheRfcSays) {
  const auto doc = parse(kDoc);
  ASSERT_TRUE(doc.has_value());
  struct Case {
    std::string_view pointer;
    std::string_view found;  // printed; empty: names nothing
  };
  // Backslashes here are C++ escapes, while in the raw string kDoc they are JSON escapes, so /i\\j
  // in this table and i\\j in the document both mean a key with one backslash.
  const Case cases[] = {
      {"/foo", R"(["bar","baz"])"},
      {"/foo/0", R"("bar")"},
      {"/foo/1", R"("baz")"},
      {"/", "0"},
      {"/a~1b", "1"},
      {"/c%d", "2"},
      {"/e^f", "3"},
      {"/g|h", "4"},
      {"/i\\j", "5"},
      {"/k\"l", "6"},
      {"/ ", "7"},
      {"/m~0n", "8"},
      {"/choices/0/message/tool_calls/0/function/name", R"("x")"},
      {"/foo/2", ""},
      {"/foo/-", ""},
      {"/foo/01", ""},
      {"/foo/+1", ""},
      {"/foo/0/x", ""},
      {"/missing", ""},
      {"foo", ""},
      {"/m~2n", ""},
      {"/m~", ""},
      {"/choices/0/message/tool_calls/1/function", ""},
  };
  for (const Case& c : cases) {
    const Value* v = find_pointer(*doc, c.pointer);
    if (c.found.empty()) {
      EXPECT_EQ(v, nullptr) << c.pointer;
    } else {
      ASSERT_NE(v, nullptr) << c.pointer;
      EXPECT_EQ(to_text(*v), c.found) << c.pointer;
    }
  }
  // Compares addresses: the empty pointer gives the root itself, not an equal value elsewhere.
  EXPECT_EQ(find_pointer(*doc, ""), &*doc);
}

}  // namespace
}  // namespace kavro::core::json
