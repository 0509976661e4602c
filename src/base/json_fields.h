// Typed reading of JSON records with the reader's usual messages
// ("missing field `k`", "unknown field `k`, expected one of `a`, `b`",
// "invalid type: integer `5`, expected a string"), for record readers that
// must refuse what they don't understand.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace kelpyard::json {

// Where each value of a parsed document ends in its text, so record errors can
// say " at line L column C" like the parser's own errors do (the line and
// column of the value's last byte; for a missing field, the object's closing
// brace; for an unknown field, its key's closing quote).
class Positions {
 public:
  // `root` must be the value `parse` made of exactly this `text`.
  static Positions index(std::string_view text, const Value& root);
  // " at line L column C", or "" for a value the index does not know.
  std::string after(const Value* v) const;
  std::string after_key(const Value* object, std::string_view key) const;

 private:
  struct Indexer;
  std::string where(size_t last) const;

  std::string_view text_;
  std::unordered_map<const Value*, size_t> end_;
  std::map<std::pair<const Value*, std::string>, size_t> key_end_;
};

namespace detail {
template <typename T>
constexpr std::string_view unsigned_label() {
  if constexpr (sizeof(T) == 1) return "u8";
  else if constexpr (sizeof(T) == 2) return "u16";
  else if constexpr (sizeof(T) == 4) return "u32";
  else return "u64";
}
}  // namespace detail

class Fields {
 public:
  // Fails unless `v` is an object ("invalid type: ..., expected struct {name}").
  // With `deny_unknown`, a key outside `known` is an error.
  // `pos`, when given, places each error in the text.
  static Result<Fields> of(const Value& v, std::string_view record_name,
                           std::initializer_list<std::string_view> known, bool deny_unknown,
                           const Positions* pos = nullptr);

  // Present and not null.
  bool present(std::string_view key) const;
  const Value* get(std::string_view key) const;
  // A required value of any type ("missing field `k`" when absent).
  Result<const Value*> value(std::string_view key) const;

  Result<std::string> str(std::string_view key) const;
  Result<std::optional<std::string>> opt_str(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::vector<std::string>> str_list(std::string_view key) const;
  // An element list; a missing key is an error unless `default_empty`.
  Result<const Value*> list(std::string_view key, bool default_empty) const;

  // A required unsigned integer that fits T ("invalid value: integer `300`, expected u8").
  template <typename T>
  Result<T> u(std::string_view key) const;

  // One field of a record read in key order; `read` gets its value.
  struct Field {
    std::string_view name;
    bool required;
    std::function<Status(const Value&)> read;
  };
  // Reads the record one key at a time in the document's (byte) order, so the
  // first error is that of the first bad key: a key outside `fields` is
  // refused, naming the fields as "`a`", "`a` or `b`" or "one of `a`, `b`,
  // `c`"; any other key goes to its field's reader. Only then is a required
  // field found absent, the first in the order of `fields`.
  Status read_in_key_order(std::span<const Field> fields) const;

 private:
  Error missing(std::string_view key) const;
  Error unknown(std::string_view key, std::string_view expected) const;
  const Value* obj_ = nullptr;
  const Positions* pos_ = nullptr;
};

// Value-level conversions with the same messages.
// "invalid type: {what v is}, expected {expected}".
Error invalid_type(const Value& v, std::string_view expected, const Positions* pos = nullptr);
Result<std::string> as_string(const Value& v, const Positions* pos = nullptr);
Result<uint64_t> as_uint(const Value& v, uint64_t max, std::string_view type_label, const Positions* pos = nullptr);
// A non-negative integer that fits T, named "u8" ... "u64" in errors.
template <typename T>
Result<T> as_unsigned(const Value& v, const Positions* pos = nullptr) {
  static_assert(std::is_unsigned_v<T>);
  auto r = KY_TRY(as_uint(v, std::numeric_limits<T>::max(), detail::unsigned_label<T>(), pos));
  return static_cast<T>(r);
}
template <typename T>
Result<T> Fields::u(std::string_view key) const {
  return as_unsigned<T>(*KY_TRY(value(key)), pos_);
}

// Any number ("expected f64" otherwise).
Result<double> as_f64(const Value& v, const Positions* pos = nullptr);
// An array ("expected a sequence" otherwise).
Result<const Value*> as_sequence(const Value& v, const Positions* pos = nullptr);
// An enumeration: the exact string, or a one-key object {"value": null}.
// Errors list the expected names: "unknown variant `x`, expected one of `a`, `b`".
Result<size_t> as_variant(const Value& v, std::span<const std::string_view> names,
                          const Positions* pos = nullptr);
// A closed set named by a string alone, for records read in key order:
// "invalid type: a map, expected enum {enum_name}", and the names listed as
// there: "unknown variant `x`, expected `a` or `b`".
Result<size_t> as_enum(const Value& v, std::span<const std::string_view> names, std::string_view enum_name,
                       const Positions* pos = nullptr);

}  // namespace kelpyard::json
