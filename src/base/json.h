// JSON for the whole program. Two value kinds from nlohmann: `Value` keeps object
// keys sorted (free-form objects: reports, request bodies, settings files) and
// `Ordered` keeps insertion order (records written field by field in declaration
// order). Output goes through our own writer so floats and escapes are stable:
// shortest round-trip floats with ".0" on whole values, non-finite as null,
// invalid UTF-8 replaced with U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_fwd.h"

namespace kelpyard::json {

// One line, no spaces: {"a":1,"b":[1,2]}
std::string dump_compact(const Value& v);
std::string dump_compact(const Ordered& v);
// Two-space indent, "key": value, no trailing newline (callers add it where the
// file format ends in one).
std::string dump_pretty(const Value& v);
std::string dump_pretty(const Ordered& v);

// Shortest text that reads back as the same double: "42.0", "0.1", "1e-7",
// "1.5e16"; "null" for NaN and infinities.
std::string format_float(double d);
// A JSON string literal with its quotes, escaping quotes, backslashes and
// control characters; non-ASCII stays as UTF-8.
std::string quote(std::string_view s);

struct ParseOptions {
  // Refuse an object that names one key twice ("duplicate key `k` at line L column C").
  bool reject_duplicate_keys = true;
};

// Strict reader: the whole text must be one JSON value (whitespace around it
// allowed, nothing after it). Integers keep their type: negative ones as
// int64, non-negative as uint64; integers outside both ranges are an error;
// numbers with a fraction or exponent are doubles. Errors read like
// "expected value at line 1 column 1".
Result<Value> parse(std::string_view text, ParseOptions opts = {});
Result<Ordered> parse_ordered(std::string_view text, ParseOptions opts = {});

// Integers beyond 64 bits (128-bit fields such as durations) are kept as their
// exact decimal digits in a binary value with a private subtype; the writer
// prints the digits and as_u128 reads them back.
Value big_integer(std::string_view digits);
Value u128_value(unsigned __int128 v);
Ordered u128_ordered(unsigned __int128 v);
bool is_big_integer(const Value& v);
// Any integer, 64-bit or bigger.
bool is_integer(const Value& v);
// A non-negative integer that fits 128 bits.
std::optional<unsigned __int128> as_u128(const Value& v);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "a sequence", "a map": how type errors name a value.
std::string describe(const Value& v);

// True when `obj` is an object with the key. Typed field reading is
// json::Fields (base/json_fields.h).
bool has(const Value& obj, std::string_view key);

// Type name as the error messages use it: "null", "boolean", "integer",
// "floating point", "string", "sequence", "map".
std::string_view type_name(const Value& v);

}  // namespace kelpyard::json
