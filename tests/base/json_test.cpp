/*
 * Pins down the exact text that JSON values are written as and the exact messages that bad JSON
 * gets. Text goes through parse into a Value tree; Positions::index then takes that same text and
 * tree, so that errors from Fields and the as_ readers can end in a line and column. Expected
 * strings are compared whole, which makes any change of wording or column fail here.
 */
#include "base/json.h"
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <span>

namespace kelpyard::json {
namespace {

TEST(JsonFloat, ShortestRoundTripWithPointZero) {
  struct Case { double v; const char* text; };
  // Plain notation still serves 1e-5 and 1e15, while 1e-7 and 1e16 take an exponent and no ".0".
  // NaN and infinity have no JSON number, so they become null.
  const Case cases[] = {
      {42.0, "42.0"},       {0.1, "0.1"},       {-2.5, "-2.5"},     {1e-5, "0.00001"},
      {1e-7, "1e-7"},       {1.5e-7, "1.5e-7"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.25e17, "1.25e17"}, {0.0, "0.0"},     {-0.0, "-0.0"},
      {123.456, "123.456"}, {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.v), c.text) << c.text;
    // null cannot be read back as a double. The sign of -0.0 rests on the text check above,
    // because -0.0 == 0.0 holds.
    if (std::string(c.text) != "null") {
      auto back = parse(format_float(c.v));
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->get<double>(), c.v) << c.text;
    }
  }
}

TEST(JsonDump, CompactAndPrettyKeepKeyOrderRules) {
  // Ordered keeps keys as inserted, whereas Value sorts them: zeta is first here and last below.
  Ordered rec;
  rec["zeta"] = 1;
  rec["alpha"] = 2.0;
  EXPECT_EQ(dump_compact(rec), R"({"zeta":1,"alpha":2.0})");
  Value free = {{"zeta", 1}, {"alpha", Value::array({1, "x"})}, {"empty", Value::object()}};
  EXPECT_EQ(dump_compact(free), R"({"alpha":[1,"x"],"empty":{},"zeta":1})");
  EXPECT_EQ(dump_pretty(free), "{\n  \"alpha\": [\n    1,\n    \"x\"\n  ],\n  \"empty\": {},\n  \"zeta\": 1\n}");
}

TEST(JsonDump, EscapesControlsAndReplacesInvalidUtf8) {
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD (EF BF BD); the valid é after it passes
  // unescaped.
  Value v = std::string("a\"b\\c\n\x01\xff" "é");
  EXPECT_EQ(dump_compact(v), "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD" "é\"");
}

TEST(JsonParse, ErrorsNamePositions) {
  struct Case { const char* text; const char* error; };
  // Columns count from 1 and name the byte that settled the error: in {"a":1,"a":2} the second key
  // closes at byte 10. At end of input it is the last byte read, so [1,2 gives 4 and empty text
  // gives 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\n  \"a\" 1}", "expected `:` at line 2 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

// Record errors place a value at its last byte, counted as the parser counts.
TEST(JsonPositions, PlaceValuesAndKeysAtTheirLastByte) {
  const std::string text = "{\n  \"n\": [true, {\"k\": \"x\"}], \"u\\u0062\": [\"\xC3\xA9\", 12345]\n}";
  auto root = parse(text);
  ASSERT_TRUE(root) << root.error().message();
  const auto pos = Positions::index(text, *root);
  const Value& n = (*root)["n"];
  const Value& ub = (*root)["ub"];
  EXPECT_EQ(pos.after(&n[0]), " at line 2 column 12");
  EXPECT_EQ(pos.after(&n[1]["k"]), " at line 2 column 23");
  EXPECT_EQ(pos.after(&n[1]), " at line 2 column 24");
  EXPECT_EQ(pos.after(&n), " at line 2 column 25");
  EXPECT_EQ(pos.after_key(&n[1], "k"), " at line 2 column 18");
  EXPECT_EQ(pos.after_key(&*root, "ub"), " at line 2 column 36");  // an escaped key, its closing quote
  EXPECT_EQ(pos.after(&ub[0]), " at line 2 column 43");             // columns count bytes
  EXPECT_EQ(pos.after(&ub[1]), " at line 2 column 50");
  EXPECT_EQ(pos.after(&*root), " at line 3 column 1");
  EXPECT_EQ(pos.after_key(&*root, "zz"), "");
  // A value outside the indexed tree has no place; like the missing key above, it gives an empty
  // suffix instead of failing.
  const Value stranger = 1;
  EXPECT_EQ(pos.after(&stranger), "");

  // Where a key repeats, the value kept is the last one, and so is its place.
  const std::string dup = R"({"a": [1], "a": 7})";
  // Duplicates are refused by default, so the option must be off to get this far. The dropped [1]
  // is still in the text, and indexing has to pass over it though the tree has no node for it.
  auto d = parse(dup, {.reject_duplicate_keys = false});
  ASSERT_TRUE(d) << d.error().message();
  const auto dpos = Positions::index(dup, *d);
  EXPECT_EQ(dpos.after(&(*d)["a"]), " at line 1 column 17");
  EXPECT_EQ(dpos.after_key(&*d, "a"), " at line 1 column 14");
  EXPECT_EQ(dpos.after(&*d), " at line 1 column 18");
}

TEST(JsonParse, IntegersKeepTheirRange) {
  auto v = parse(R"({"neg":-5,"big":18446744073709551615,"huge":340282366920938463463374607431768211455,"f":1.5})");
  ASSERT_TRUE(v);
  // is_number_integer is true for unsigned numbers too, so the second test is what shows that -5
  // is held as signed.
  ASSERT_TRUE((*v)["neg"].is_number_integer() && !(*v)["neg"].is_number_unsigned());
  EXPECT_EQ((*v)["neg"].get<int64_t>(), -5);
  ASSERT_TRUE((*v)["big"].is_number_unsigned());
  EXPECT_EQ((*v)["big"].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  auto fields = Fields::of(*v, "Numbers", {}, false);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields->u<uint64_t>("big"), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(fields->u<uint64_t>("neg"));
  EXPECT_FALSE(fields->u<uint64_t>("huge"));
  // huge is 2^128 - 1: too wide for u<uint64_t>, yet exact in 128 bits. One more is refused rather
  // than wrapped to 0.
  auto huge = as_u128((*v)["huge"]);
  ASSERT_TRUE(huge);
  EXPECT_EQ(*huge, ~static_cast<unsigned __int128>(0));
  EXPECT_EQ(dump_compact((*v)["huge"]), "340282366920938463463374607431768211455");
  EXPECT_FALSE(as_u128(big_integer("340282366920938463463374607431768211456")));
  EXPECT_FALSE(fields->u<uint64_t>("missing"));
  EXPECT_EQ(fields->u<uint64_t>("missing").error().message(), "missing field `missing`");
}

// Reading in key order: the first bad key in the text wins, whether unknown or
// of the wrong type; absent fields come last, in the fields' own order. Lists
// of two read "`a` or `b`" there, while the checked-upfront reading keeps
// "one of" for any count.
TEST(JsonFields, KeyOrderReadingReportsTheFirstBadKey) {
  // known is how many entries of all, from the front, the reader gets.
  struct Case { const char* text; size_t known; const char* error; };  // error "": read
  // In {"b":300,"zz":1} the 300 ending at byte 8 is reported, not zz. In {"b":1} both a and c are
  // absent; a is named, being listed first, at the closing brace. b may be absent because its
  // entry says false.
  const Case cases[] = {
      {R"({"b":2,"a":"x"})", 2, ""},
      {R"({"a":"x"})", 2, ""},
      {R"({"b":300,"zz":1})", 2, "invalid value: integer `300`, expected u8 at line 1 column 8"},
      {R"({"a":"x","aa":1,"b":300})", 2, "unknown field `aa`, expected `a` or `b` at line 1 column 13"},
      {R"({"c":1})", 1, "unknown field `c`, expected `a` at line 1 column 4"},
      {R"({"d":1})", 3, "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 4"},
      {R"({"b":1})", 3, "missing field `a` at line 1 column 7"},
      {R"({"a":"x"})", 3, "missing field `c` at line 1 column 9"},
      {R"({"c":null,"a":1})", 3, "invalid type: integer `1`, expected a string at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    const auto pos = Positions::index(c.text, *v);
    auto f = Fields::of(*v, "Rec", {}, false, &pos);
    ASSERT_TRUE(f) << c.text;
    std::optional<std::string> a;
    std::optional<uint8_t> b;
    const Fields::Field all[]{
        {"a", true, [&](const Value& x) -> Status { a = KY_TRY(as_string(x, &pos)); return {}; }},
        {"b", false, [&](const Value& x) -> Status { b = KY_TRY(as_unsigned<uint8_t>(x, &pos)); return {}; }},
        {"c", true, [](const Value&) -> Status { return {}; }},
    };
    auto r = f->read_in_key_order(std::span(all, c.known));
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.text;
    if (r) {
      EXPECT_EQ(a, "x") << c.text;
    }
  }
  // With true, Fields::of itself refuses unknown keys, before any field is read. It gets no
  // Positions here, so the message carries no place.
  auto upfront = Fields::of(*parse(R"({"c":1})"), "Rec", {"a", "b"}, true);
  ASSERT_FALSE(upfront);
  EXPECT_EQ(upfront.error().message(), "unknown field `c`, expected one of `a`, `b`");
}

// Enumerations: as_variant takes a string or {"name": null}; as_enum a string
// alone, naming the enumeration when it gets anything else.
TEST(JsonFields, EnumAndVariantWording) {
  constexpr std::array<std::string_view, 2> names{"x", "y"};
  struct Case { const char* text; const char* variant; const char* enumeration; };  // "1": index 1
  const Case cases[] = {
      {R"("y")", "1", "1"},
      {R"({"y":null})", "1", "invalid type: a map, expected enum XY"},
      {R"("z")", "unknown variant `z`, expected one of `x`, `y`", "unknown variant `z`, expected `x` or `y`"},
      {"5", "invalid type: integer `5`, expected variant identifier", "invalid type: integer `5`, expected enum XY"},
  };
  auto said = [](const Result<size_t>& r) { return r ? std::to_string(*r) : r.error().message(); };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(said(as_variant(*v, names)), c.variant) << c.text;
    EXPECT_EQ(said(as_enum(*v, names, "XY")), c.enumeration) << c.text;
  }
}

TEST(JsonParse, EscapesAndSurrogates) {
  // The raw literal leaves the escapes for parse to decode. The surrogates join as 0x10000 + (0x3D
  // << 10) + 0x200 = U+1F600; a low one alone is refused.
  auto v = parse(R"("\u00e9\ud83d\ude00\n")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get<std::string>(), "é😀\n");
  EXPECT_FALSE(parse(R"("\udc00")"));
}

TEST(JsonParse, OrderedKeepsFileOrder) {
  auto v = parse_ordered(R"({"b":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_compact(*v), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace kelpyard::json
