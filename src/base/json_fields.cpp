/*
 * Reads typed fields out of parsed JSON records and, when a position index is given, ends its
 * errors with the place in the text. A checked record becomes a light view that borrows the object
 * and the index; its getters look a key up and pass the value to the free conversions, which word
 * the errors. The index is built by lexing the text a second time beside the parsed tree, and is
 * keyed by the address of each node. Text and tree must therefore outlive the index and the views,
 * and the tree must stay unchanged in place.
 */
#include "base/json_fields.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_lexer.h"

namespace kelpyard::json {

namespace {
// "one of `a`, `b`", whatever the count.
std::string one_of(std::span<const std::string_view> names) {
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the wording of the key-order readers.
std::string a_or_b(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  return one_of(names);
}

std::string after(const Positions* pos, const Value& v) { return pos ? pos->after(&v) : std::string(); }

// The index of `name` in `names`, or "unknown variant" naming `expected`.
Result<size_t> variant_index(const std::string& name, std::span<const std::string_view> names,
                             std::string (*expected)(std::span<const std::string_view>), const Value& v,
                             const Positions* pos) {
  // The result is the place in `names`, so callers depend on the order in which they list them.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return failf("unknown variant `{}`, expected {}{}", name, expected(names), after(pos, v));
}
}  // namespace

// ---- positions

// Reads the text again with the parser's own lexer, in step with the parsed
// value, so a position can never disagree with where the parser would stop.
struct Positions::Indexer : Lexer {
  explicit Indexer(Positions& p) : Lexer(p.text_), p_(p) {}

  // Reads one value at the cursor; `v` is what the parser made of it, or null
  // where the document no longer holds it (an earlier duplicate key), which
  // is read but not noted. The text parsed, so a failure only stops the index.
  bool value(const Value* v) {
    switch (peek()) {
      case Token::Null:
        if (!literal("null")) return false;
        break;
      case Token::Bool: {
        bool b;
        if (!boolean(b)) return false;
        break;
      }
      case Token::Number: {
        std::string_view text;
        bool is_int;
        if (!number(text, is_int)) return false;
        break;
      }
      case Token::String: {
        std::string scratch;
        std::string_view text;
        if (!string(scratch, text)) return false;
        break;
      }
      case Token::Array: {
        // An earlier duplicate can differ in kind from the value that was kept: in {"a":[1],"a":5}
        // the list is read while `v` is the number 5. Dropping `v` stops its items from being
        // matched against the wrong node.
        if (v && !v->is_array()) v = nullptr;
        size_t n = 0;
        bool ok = items([&] {
          const Value* e = v && n < v->size() ? &(*v)[n] : nullptr;
          ++n;
          return value(e);
        });
        if (!ok) return false;
        break;
      }
      case Token::Object: {
        if (v && !v->is_object()) v = nullptr;
        // Carries the node from the key callback to the value callback; `members` calls them in
        // that order for each member.
        const Value* child = nullptr;
        bool ok = members(
            [&](std::string_view name) {
              child = nullptr;
              if (v) {
                std::string key(name);
                auto it = v->find(key);
                if (it != v->end()) child = &*it;
                // The key callback runs before the colon is read, so the cursor is still just past
                // the quote. In {"a":1} it stands at 4 and 3 is stored, which is later reported as
                // column 4.
                p_.key_end_[{v, std::move(key)}] = i_ - 1;  // its closing quote
              }
              return true;
            },
            [&] { return value(child); });
        if (!ok) return false;
        break;
      }
      default: return false;
    }
    // Each case leaves the cursor one past the value, before any white space that follows. A
    // repeated key finds the same node again, so its later occurrence overwrites the end noted
    // here.
    if (v) p_.end_[v] = i_ - 1;
    return true;
  }

  Positions& p_;
};

Positions Positions::index(std::string_view text, const Value& root) {
  Positions p;
  // Must be set before the Indexer is built, because its Lexer base copies this view.
  p.text_ = text;
  Indexer(p).value(&root);
  return p;
}

// `last` is a zero-based offset while the lexer wants a count of bytes read, hence the + 1.
std::string Positions::where(size_t last) const { return Lexer::where(text_, last + 1); }

std::string Positions::after(const Value* v) const {
  // Looked up by address, not by content: a copy of an indexed value gets no position.
  auto it = end_.find(v);
  return it == end_.end() ? std::string() : where(it->second);
}

std::string Positions::after_key(const Value* object, std::string_view key) const {
  auto it = key_end_.find({object, std::string(key)});
  return it == key_end_.end() ? std::string() : where(it->second);
}

// ---- fields

Result<Fields> Fields::of(const Value& v, std::string_view record_name,
                          std::initializer_list<std::string_view> known, bool deny_unknown, const Positions* pos) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, fmt::format("struct {}", record_name), pos));
  Fields f;
  f.obj_ = &v;
  f.pos_ = pos;
  if (deny_unknown) {
    // Keys come in sorted order, so with several unknown ones the smallest is reported: "b" for
    // {"z":1,"b":2}, though "z" stands first in the text.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (std::find(known.begin(), known.end(), it.key()) == known.end())
        return std::unexpected(f.unknown(it.key(), one_of(std::vector<std::string_view>(known))));
    }
  }
  return f;
}

Error Fields::missing(std::string_view key) const {
  return Error(fmt::format("missing field `{}`{}", key, after(pos_, *obj_)));
}

Error Fields::unknown(std::string_view key, std::string_view expected) const {
  return Error(fmt::format("unknown field `{}`, expected {}{}", key, expected,
                           pos_ ? pos_->after_key(obj_, key) : ""));
}

// Null pointer only for an absent key; an explicit JSON null yields a pointer to that null value.
const Value* Fields::get(std::string_view key) const {
  auto it = obj_->find(std::string(key));
  return it == obj_->end() ? nullptr : &*it;
}

Result<const Value*> Fields::value(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  return v;
}

bool Fields::present(std::string_view key) const {
  const Value* v = get(key);
  return v && !v->is_null();
}

Status Fields::read_in_key_order(std::span<const Field> fields) const {
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == it.key(); });
    if (field == fields.end()) {
      std::vector<std::string_view> names;
      for (const auto& f : fields) names.push_back(f.name);
      return std::unexpected(unknown(it.key(), a_or_b(names)));
    }
    KY_TRY_VOID(field->read(it.value()));
  }
  // Absence is all that is tested here: a required key holding null has already gone to its
  // reader, which decides whether null is acceptable.
  for (const auto& f : fields)
    if (f.required && !get(f.name)) return std::unexpected(missing(f.name));
  return {};
}

Error invalid_type(const Value& v, std::string_view expected, const Positions* pos) {
  return Error(fmt::format("invalid type: {}, expected {}{}", describe(v), expected, after(pos, v)));
}

Result<std::string> as_string(const Value& v, const Positions* pos) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", pos));
  return v.get<std::string>();
}

Result<uint64_t> as_uint(const Value& v, uint64_t max, std::string_view type_label, const Positions* pos) {
  // Only a value stored as unsigned passes, which is how the parser stores non-negative integers.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > max) return failf("invalid value: integer `{}`, expected {}{}", u, type_label, after(pos, v));
    return u;
  }
  // An integer of the wrong range is an "invalid value", anything else an "invalid type". For u8,
  // -5 takes this branch and 1.5 the one below.
  if (v.is_number_integer() || is_big_integer(v))
    return failf("invalid value: {}, expected {}{}", describe(v), type_label, after(pos, v));
  return std::unexpected(invalid_type(v, type_label, pos));
}

Result<double> as_f64(const Value& v, const Positions* pos) {
  // Tested before the signed case because nlohmann's is_number_integer is also true for unsigned
  // values, and those above the int64 range would turn negative there. Integers beyond 2^53 may be
  // rounded.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return std::unexpected(invalid_type(v, "f64", pos));
}

Result<const Value*> as_sequence(const Value& v, const Positions* pos) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", pos));
  return &v;
}

Result<size_t> as_variant(const Value& v, std::span<const std::string_view> names, const Positions* pos) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::unexpected(invalid_type(v, "variant identifier", pos));
  }
  return variant_index(name, names, one_of, v, pos);
}

Result<size_t> as_enum(const Value& v, std::span<const std::string_view> names, std::string_view enum_name,
                       const Positions* pos) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, fmt::format("enum {}", enum_name), pos));
  return variant_index(v.get_ref<const std::string&>(), names, a_or_b, v, pos);
}

Result<std::string> Fields::str(std::string_view key) const {
  return as_string(*KY_TRY(value(key)), pos_);
}

Result<std::optional<std::string>> Fields::opt_str(std::string_view key) const {
  const Value* v = get(key);
  // Absent and null both give an empty optional, while "" is a present, empty string.
  if (!v || v->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(KY_TRY(as_string(*v, pos_)));
}

Result<bool> Fields::boolean(std::string_view key) const {
  const Value* v = KY_TRY(value(key));
  if (!v->is_boolean()) return std::unexpected(invalid_type(*v, "a boolean", pos_));
  return v->get<bool>();
}

Result<const Value*> Fields::list(std::string_view key, bool default_empty) const {
  // Static because callers receive a pointer to it, which must stay valid after the return.
  static const Value kEmpty = Value::array();
  const Value* v = get(key);
  if (!v) {
    // The default covers a missing key only; an explicit null goes on to as_sequence and is
    // refused.
    if (default_empty) return &kEmpty;
    return std::unexpected(missing(key));
  }
  return as_sequence(*v, pos_);
}

Result<std::vector<std::string>> Fields::str_list(std::string_view key) const {
  const Value* arr = KY_TRY(list(key, false));
  std::vector<std::string> out;
  // The first element that is not a string ends the read, and the error points at that element,
  // not at the list.
  for (const auto& e : *arr) out.push_back(KY_TRY(as_string(e, pos_)));
  return out;
}

}  // namespace kelpyard::json
