// The manifest and phone-edit readers.
#include <gtest/gtest.h>

#include "kavro/sync_model/edit_op.hpp"
#include "kavro/sync_model/manifest.hpp"

namespace kavro::sync_model {
namespace {

using e2e::text_bytes;

// A valid blob of kind days with schema 1, spliced as it stands into manifest_text. FormatCheck
// starts from it and breaks one property at a time, so it has to pass check_manifest_format
// unchanged.
const char* kBlob =
    R"({"id":"dx802x8g79j333z37chmth77hva","gen":3,"label":"days/2024-05","kind":"days","schema":1,"rows":2,"sha256":"00","size":99})";
const char* kAccount = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","from":"2024-01","to":null,"trades":4})";

// Builds a readable manifest around kBlob and kAccount. extra_first lands right after the opening
// brace and must bring its own trailing comma; generation is pasted as a raw token, so malformed
// numbers can be tried too. With no extra_first the text starts {"v":1, which puts the digit of v
// at index 5; the replace(5, 1, ...) cases below depend on that offset.
std::string manifest_text(std::string_view extra_first = "", std::string_view generation = "7") {
  return std::string("{") + std::string(extra_first) + R"("v":1,"generation":)" + std::string(generation) +
         R"(,"adkVersion":2,"publisher":"pc","createdAt":-5,"schemas":{"trades":1},"blobs":[)" + kBlob +
         R"(],"accounts":[)" + kAccount + "]}";
}

// Writes a manifest, checks pieces of the text, then reads it back and compares the whole record.
// The quotes in publisher make the round trip cover string escaping, and the upper-case UUID shows
// that ids are written in lower case.
TEST(SyncManifest, WriterAndRoundTrip) {
  Manifest m;
  m.generation = 9;
  m.adk_version = 1;
  m.publisher = "pc_\"x\"";
  m.schemas = current_schemas();
  ManifestAccount a;
  a.id = *core::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  m.accounts.push_back(a);
  std::string text = manifest_to_json(m);
  EXPECT_TRUE(text.starts_with(R"({"v":1,"generation":9,)")) << text;
  // The schemas come out in ascending key order, so this match also pins the order.
  EXPECT_NE(text.find(R"("schemas":{"attach":1,"days":1,"journal":1,"meta":1,"trades":1})"), std::string::npos);
  // Unset from and to are written as null rather than left out.
  EXPECT_NE(text.find(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","from":null,"to":null,"trades":0})"),
            std::string::npos);
  // Proves the output is compact. It works only because no value set above contains a space or a
  // line break; a publisher with a space would break it.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  auto back = manifest_from_json(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
}

// Each row gives a text and the expected start of its error. Rows with several things missing also
// pin which one is named: without schemas and accounts, schemas is reported because it comes first
// in field order.
TEST(SyncManifest, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // prefix of the message; nullptr: reads
  } cases[] = {
      {"plain", manifest_text(), nullptr},
      {"unknown key skipped", manifest_text(R"("note":{"deep":[[[[{"x":1}]]]]},)"), nullptr},
      {"white space after", manifest_text() + " \n\t\r", nullptr},
      {"trailing character", manifest_text() + " x", "trailing characters"},
      {"v 1.0", manifest_text().replace(5, 1, "1.0"), "invalid type: floating point `1.0`, expected u16"},
      {"v 70000", manifest_text().replace(5, 1, "70000"), "invalid value: integer `70000`, expected u16"},
      {"generation -1", manifest_text("", "-1"), "invalid value: integer `-1`, expected u64"},
      {"generation 1e3", manifest_text("", "1e3"), "invalid type: floating point"},
      {"generation u64 max", manifest_text("", "18446744073709551615"), nullptr},
      {"generation twice", manifest_text(R"("generation":7,)"), "duplicate field `generation`"},
      {"leading zero", manifest_text("", "07"), nullptr /* set below */},
      {"positional", R"([1,7,2,"pc",0,{},[],[]])", nullptr},
      {"positional 7", R"([1,7,2,"pc",0,{},[]])", "invalid length 7, expected struct Manifest with 8 elements"},
      {"missing schemas first", R"({"v":1,"generation":7,"adkVersion":2,"publisher":"p","createdAt":0,"blobs":[]})",
       "missing field `schemas`"},
      {"string", R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest"},
      {"bad uuid", manifest_text().replace(manifest_text().find("0f8f"), 4, "zzzz"), "UUID parsing failed: "},
      {"from absent", std::string(R"({"v":1,"generation":1,"adkVersion":1,"publisher":"","createdAt":0,"schemas":{},"blobs":[],"accounts":[{"id":"0f8fad5bd9cb469fa16570867728950e","trades":1}]})"), nullptr},
      {"trades absent", std::string(R"({"v":1,"generation":1,"adkVersion":1,"publisher":"","createdAt":0,"schemas":{},"blobs":[],"accounts":[{"id":"0f8fad5bd9cb469fa16570867728950e"}]})"), "missing field `trades`"},
  };
  for (auto& c : cases) {
    auto r = manifest_from_json(c.text);
    // Handled ahead of the nullptr test, since nullptr would otherwise mean that the text reads.
    // Only the failure is pinned here, not its message.
    if (std::string_view(c.name) == "leading zero") {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().display());
    } else {
      // ASSERT rather than EXPECT: the lines below call r.error(), which must not be touched when
      // r holds a value.
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().display().starts_with(c.error)) << c.name << ": " << r.error().display();
      // Every reader error must also carry its position, whatever its message.
      EXPECT_NE(r.error().display().find(" at line "), std::string::npos) << c.name;
    }
  }
  // A schema name given twice keeps the last value, so days ends as 4. That differs from a
  // repeated manifest field, which fails as in the "generation twice" row.
  auto twice = manifest_from_json(R"({"v":1,"generation":1,"adkVersion":1,"publisher":"","createdAt":0,)"
                                  R"("schemas":{"days":1,"days":4},"blobs":[],"accounts":[]})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->schemas.at("days"), 4);
  // Half a megabyte of nesting in an unknown key neither overflows nor counts.
  std::string deep = "{\"x\":" + std::string(512 * 1024, '[') + std::string(512 * 1024, ']') + "," +
                     manifest_text().substr(1);
  // substr(1) dropped the opening brace of the normal manifest, so its fields follow x inside the
  // same object and are still read after the 524288 nested arrays have been skipped.
  EXPECT_TRUE(manifest_from_json(deep));
  // The same depth with no closing brackets: skipping must notice that the text ends and fail, not
  // accept the value.
  std::string open_deep = "{\"x\":" + std::string(512 * 1024, '[');
  EXPECT_FALSE(manifest_from_json(open_deep));
}

TEST(SyncManifest, FormatCheck) {
  auto m = manifest_from_json(manifest_text());
  ASSERT_TRUE(m);
  EXPECT_TRUE(check_manifest_format(*m));
  // Applies one change to a fresh copy of the parsed manifest and returns "ok" or the error text,
  // so no check sees the changes of another.
  auto with = [&](auto f) {
    Manifest x = *m;
    f(x);
    auto r = check_manifest_format(x);
    return r ? std::string("ok") : r.error().display();
  };
  // Both the format and a kind are wrong; the format is what gets reported, so it is checked
  // before the blobs.
  EXPECT_EQ(with([](Manifest& x) { x.v = 2; x.blobs[0].kind = "bad"; }), "unsupported manifest format 2");
  EXPECT_EQ(with([](Manifest& x) { x.blobs.clear(); }), "ok");
  // Kinds are matched with case: Trades is not trades.
  EXPECT_EQ(with([](Manifest& x) { x.blobs[0].kind = "Trades"; }), "unsupported kind Trades");
  // The label still begins with days/, yet the schema is what gets reported.
  EXPECT_EQ(with([](Manifest& x) { x.blobs[0].kind = "trades"; x.blobs[0].schema = 2; }), "unsupported trades schema 2");
  // Kind journal with schema 1 is accepted, but a days/2024-05 label does not fit it.
  EXPECT_EQ(with([](Manifest& x) { x.blobs[0].kind = "journal"; }), "invalid label");
  // snapshot passes although current_schemas(), as the writer test shows it, has no such entry.
  EXPECT_EQ(with([](Manifest& x) {
              x.blobs[0].kind = "snapshot";
              x.blobs[0].label = "snapshot/overview";
            }),
            "ok");
  // Blobs are checked in list order. The copy is taken before the changes, then blob 0 gets a bad
  // schema and blob 1 a bad kind; the error of blob 0 wins.
  EXPECT_EQ(with([](Manifest& x) {
              x.blobs.push_back(x.blobs[0]);
              x.blobs[0].schema = 3;
              x.blobs[1].kind = "nope";
            }),
            "unsupported days schema 3");
}

CodecResult<EditOp> read(std::string_view s) { return edit_op_from_json(text_bytes(s)); }

// Covers the object and positional forms, then the duplicate rules. Every expected error starts
// with "json: ", because edit_op_from_json wraps each reader failure in that kind.
TEST(SyncEditOp, ReaderRules) {
  auto ok = read(R"({"v":1,"op":"journal.set","key":"k1","at":5,"fields":{"rating":{"value":4,"base":4.0}}})");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_FALSE(ok->from);
  const auto& f = ok->fields.at("rating");
  // 4 must stay an integer and 4.0 a double, or the text written below would not match the input's
  // spelling.
  EXPECT_TRUE(f.value.as_number()->is_integer());
  EXPECT_FALSE(f.base.as_number()->is_integer());
  // The input had no from, but the writer always adds it as null.
  EXPECT_EQ(edit_op_to_json(*ok),
            R"({"v":1,"op":"journal.set","key":"k1","at":5,"fields":{"rating":{"value":4,"base":4.0}},"from":null})");

  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"from null", R"({"v":1,"op":"","key":"","at":-1,"fields":{},"from":null})", nullptr},
      {"from 5", R"({"v":1,"op":"","key":"","at":0,"fields":{},"from":5})", "json: invalid type: integer `5`, expected a string"},
      {"base missing", R"({"v":1,"op":"","key":"","at":0,"fields":{"notes":{"value":null}}})", "json: missing field `base`"},
      {"third key dropped", R"({"v":1,"op":"","key":"","at":0,"fields":{"notes":{"value":null,"base":[1,{"a":2}],"x":[[[]]]}}})", nullptr},
      {"at 1.7e12", R"({"v":1,"op":"","key":"","at":1.7e12,"fields":{}})", "json: invalid type: floating point"},
      {"v 65536", R"({"v":65536,"op":"","key":"","at":0,"fields":{}})", "json: invalid value: integer `65536`, expected u16"},
      {"fields array", R"({"v":1,"op":"","key":"","at":0,"fields":[{"value":1,"base":1}]})", "json: invalid type: sequence, expected a map"},
      {"at twice", R"({"v":1,"op":"","key":"","at":0,"at":0,"fields":{}})", "json: duplicate field `at`"},
      {"op null", R"({"v":1,"op":null,"key":"","at":0,"fields":{}})", "json: invalid type: null, expected a string"},
      {"missing v first", R"({"op":"x","fields":{}})", "json: missing field `v`"},
      {"line break after", "{\"v\":1,\"op\":\"\",\"key\":\"\",\"at\":0,\"fields\":{}}\n", nullptr},
      {"second document", R"({"v":1,"op":"","key":"","at":0,"fields":{}} {})", "json: trailing characters"},
      {"positional", R"([1,"day.set","2024-01-01",0,{"plan":[null,"x"]},null])", nullptr},
      {"positional 5", R"([1,"day.set","2024-01-01",0,{}])", "json: invalid length 5, expected struct EditOp with 6 elements"},
      {"1e400", R"({"v":1,"op":"","key":"","at":0,"fields":{"notes":{"value":1e400,"base":null}}})", "json: "},
      {"not utf8", "{\"v\":1,\"op\":\"\xc3\x28\"}", "json: payload is not UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().display());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().display().starts_with(c.error)) << c.name << ": " << r.error().display();
    }
  }
  // Unlike at or v, a field name repeated inside fields is no error: the second edit replaces the
  // first.
  auto last = read(R"({"v":1,"op":"","key":"","at":0,"fields":{"notes":{"value":"a","base":null},"notes":{"value":"b","base":null}}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last->fields.at("notes").value.as_string(), "b");
  // The same holds for members inside a value: a is read as 1, then ends as 2.
  auto members = read(R"({"v":1,"op":"","key":"","at":0,"fields":{"notes":{"value":{"a":1,"a":2},"base":null}}})");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->fields.at("notes").value.find("a")->as_number()->u, 2u);
}

// Pins the exact nesting limit for values that are kept, and that skipped values are exempt from
// it.
TEST(SyncEditOp, DepthCountsReadValuesOnly) {
  // EditOp 1, fields 2, FieldEdit 3: a value's containers start at level 4.
  auto nested = [](int levels) {
    // With n arrays the innermost one sits at level 3 + n: 124 arrays end at 127 and read, 125
    // would reach 128 and fail.
    return R"({"v":1,"op":"","key":"","at":0,"fields":{"notes":{"base":null,"value":)" +
           std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') +
           "}}}";
  };
  EXPECT_TRUE(read(nested(124)));
  auto over = read(nested(125));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().display().starts_with("json: recursion limit exceeded")) << over.error().display();
  // Nesting under the unknown key x goes through the skipping path, which does not count levels,
  // so 524288 arrays are accepted.
  std::string skipped = R"({"x":)" + std::string(512 * 1024, '[') + std::string(512 * 1024, ']') +
                        R"(,"v":1,"op":"","key":"","at":0,"fields":{}})";
  EXPECT_TRUE(read(skipped));
}

}  // namespace
}  // namespace kavro::sync_model
