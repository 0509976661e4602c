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
}  // namespace

Result<Fields> Fields::of(const Value& v, std::string_view record_name,
                          std::initializer_list<std::string_view> known, bool deny_unknown) {
  if (!v.is_object()) return failf("invalid type: {}, expected struct {}", describe(v), record_name);
  if (deny_unknown) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (std::find(known.begin(), known.end(), it.key()) == known.end())
        return failf("unknown field `{}`, expected one of {}", it.key(),
                     one_of(std::vector<std::string_view>(known)));
    }
  }
  Fields f;
  f.obj_ = &v;
  return f;
}

const Value* Fields::get(std::string_view key) const {
  auto it = obj_->find(std::string(key));
  return it == obj_->end() ? nullptr : &*it;
}

bool Fields::present(std::string_view key) const {
  const Value* v = get(key);
  return v && !v->is_null();
}

Result<std::string> as_string(const Value& v) {
  if (!v.is_string()) return failf("invalid type: {}, expected a string", describe(v));
  return v.get<std::string>();
}

Result<uint64_t> as_uint(const Value& v, uint64_t max, std::string_view type_label) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > max) return failf("invalid value: integer `{}`, expected {}", u, type_label);
    return u;
  }
  if (v.is_number_integer() || is_big_integer(v))
    return failf("invalid value: {}, expected {}", describe(v), type_label);
  return failf("invalid type: {}, expected {}", describe(v), type_label);
}

Result<size_t> as_variant(const Value& v, const std::vector<std::string_view>& names) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return failf("invalid type: {}, expected variant identifier", describe(v));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return failf("unknown variant `{}`, expected one of {}", name, one_of(names));
}

Result<std::string> Fields::str(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return failf("missing field `{}`", key);
  return as_string(*v);
}

Result<std::optional<std::string>> Fields::opt_str(std::string_view key) const {
  const Value* v = get(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(KY_TRY(as_string(*v)));
}

Result<bool> Fields::boolean(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return failf("missing field `{}`", key);
  if (!v->is_boolean()) return failf("invalid type: {}, expected a boolean", describe(*v));
  return v->get<bool>();
}

Result<uint64_t> Fields::uint(std::string_view key, uint64_t max, std::string_view type_label) const {
  const Value* v = get(key);
  if (!v) return failf("missing field `{}`", key);
  return as_uint(*v, max, type_label);
}

Result<const Value*> Fields::list(std::string_view key, bool default_empty) const {
  static const Value kEmpty = Value::array();
  const Value* v = get(key);
  if (!v) {
    if (default_empty) return &kEmpty;
    return failf("missing field `{}`", key);
  }
  if (!v->is_array()) return failf("invalid type: {}, expected a sequence", describe(*v));
  return v;
}

Result<std::vector<std::string>> Fields::str_list(std::string_view key) const {
  const Value* arr = KY_TRY(list(key, false));
  std::vector<std::string> out;
  for (const auto& e : *arr) out.push_back(KY_TRY(as_string(e)));
  return out;
}

}  // namespace kelpyard::json
