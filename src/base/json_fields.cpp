#include "base/json_fields.h"

#include <algorithm>

namespace kelpyard::json {

namespace {
std::string one_of(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string after(const Positions* pos, const Value& v) { return pos ? pos->after(&v) : std::string(); }
}  // namespace

// ---- positions

Positions Positions::index(std::string_view text, const Value& root) {
  Positions p;
  p.text_ = text;
  p.scan(root, p.skip_ws(0));
  return p;
}

size_t Positions::skip_ws(size_t i) const {
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
  return i;
}

size_t Positions::string_end(size_t i) const {
  for (++i; i < text_.size(); ++i) {
    if (text_[i] == '\\') ++i;
    else if (text_[i] == '"') return i;
  }
  return text_.size();
}

// Walks the text of `v` from offset `i` (its first byte) in step with the
// parsed value and returns the offset just past it. The text parsed, so it is
// well formed; a mismatch only stops the indexing early.
size_t Positions::scan(const Value& v, size_t i) {
  if (i >= text_.size()) return i;
  size_t last = i;
  if (text_[i] == '{' && v.is_object()) {
    i = skip_ws(i + 1);
    while (i < text_.size() && text_[i] == '"') {
      size_t close = string_end(i);
      std::string_view raw = text_.substr(i + 1, close - i - 1);
      std::string key(raw);
      if (raw.find('\\') != std::string_view::npos) {
        auto k = parse(text_.substr(i, close - i + 1));
        if (k && k->is_string()) key = k->get<std::string>();
      }
      i = skip_ws(close + 1);  // at ':'
      i = skip_ws(i + 1);
      auto it = v.find(key);
      if (it == v.end()) return text_.size();
      key_end_[{&v, key}] = close;
      i = skip_ws(scan(*it, i));
      if (i < text_.size() && text_[i] == ',') i = skip_ws(i + 1);
    }
    last = i;  // the closing brace
  } else if (text_[i] == '[' && v.is_array()) {
    i = skip_ws(i + 1);
    for (const auto& e : v) {
      i = skip_ws(scan(e, i));
      if (i < text_.size() && text_[i] == ',') i = skip_ws(i + 1);
    }
    last = i;  // the closing bracket
  } else if (text_[i] == '"') {
    last = string_end(i);
  } else {
    while (last + 1 < text_.size() && std::string_view(",]} \t\r\n").find(text_[last + 1]) == std::string_view::npos)
      ++last;
  }
  end_[&v] = last;
  return last + 1;
}

std::string Positions::where(size_t last) const {
  size_t line = 1, col = 0;
  for (size_t k = 0; k <= last && k < text_.size(); ++k) {
    if (text_[k] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

std::string Positions::after(const Value* v) const {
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
  if (!v.is_object())
    return failf("invalid type: {}, expected struct {}{}", describe(v), record_name, after(pos, v));
  if (deny_unknown) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (std::find(known.begin(), known.end(), it.key()) == known.end())
        return failf("unknown field `{}`, expected one of {}{}", it.key(),
                     one_of(std::vector<std::string_view>(known)), pos ? pos->after_key(&v, it.key()) : "");
    }
  }
  Fields f;
  f.obj_ = &v;
  f.pos_ = pos;
  return f;
}

Error Fields::missing(std::string_view key) const {
  return Error(fmt::format("missing field `{}`{}", key, after(pos_, *obj_)));
}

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

Result<std::string> as_string(const Value& v, const Positions* pos) {
  if (!v.is_string()) return failf("invalid type: {}, expected a string{}", describe(v), after(pos, v));
  return v.get<std::string>();
}

Result<uint64_t> as_uint(const Value& v, uint64_t max, std::string_view type_label, const Positions* pos) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > max) return failf("invalid value: integer `{}`, expected {}{}", u, type_label, after(pos, v));
    return u;
  }
  if (v.is_number_integer() || is_big_integer(v))
    return failf("invalid value: {}, expected {}{}", describe(v), type_label, after(pos, v));
  return failf("invalid type: {}, expected {}{}", describe(v), type_label, after(pos, v));
}

Result<size_t> as_variant(const Value& v, const std::vector<std::string_view>& names, const Positions* pos) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return failf("invalid type: {}, expected variant identifier{}", describe(v), after(pos, v));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return failf("unknown variant `{}`, expected one of {}{}", name, one_of(names), after(pos, v));
}

Result<std::string> Fields::str(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  return as_string(*v, pos_);
}

Result<std::optional<std::string>> Fields::opt_str(std::string_view key) const {
  const Value* v = get(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(KY_TRY(as_string(*v, pos_)));
}

Result<bool> Fields::boolean(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_boolean()) return failf("invalid type: {}, expected a boolean{}", describe(*v), after(pos_, *v));
  return v->get<bool>();
}

Result<uint64_t> Fields::uint(std::string_view key, uint64_t max, std::string_view type_label) const {
  const Value* v = get(key);
  if (!v) return std::unexpected(missing(key));
  return as_uint(*v, max, type_label, pos_);
}

Result<const Value*> Fields::list(std::string_view key, bool default_empty) const {
  static const Value kEmpty = Value::array();
  const Value* v = get(key);
  if (!v) {
    if (default_empty) return &kEmpty;
    return std::unexpected(missing(key));
  }
  if (!v->is_array()) return failf("invalid type: {}, expected a sequence{}", describe(*v), after(pos_, *v));
  return v;
}

Result<std::vector<std::string>> Fields::str_list(std::string_view key) const {
  const Value* arr = KY_TRY(list(key, false));
  std::vector<std::string> out;
  for (const auto& e : *arr) out.push_back(KY_TRY(as_string(e, pos_)));
  return out;
}

}  // namespace kelpyard::json
