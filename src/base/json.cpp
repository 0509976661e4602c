/*
 * Turns JSON text into nlohmann values and values back into text, for both `Value` and `Ordered`
 * through shared templates. Reading runs through `Parser`, which recurses over the tokens its
 * `Lexer` base recognises; writing runs through `write`, which leans on `quote` and `format_float`
 * for the scalars. The two sides share one convention: an integer too large for 64 bits is held as
 * a tagged binary value whose bytes are its decimal digits. Code that looks at a value's type has
 * to ask `is_big_integer` as well, as the typed helpers at the end do.
 */
#include "base/json.h"

#include "base/json_lexer.h"
#include "base/unicode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>


namespace kelpyard::json {

namespace {
// Invalid bytes become U+FFFD, one for each, so a dump never fails or emits broken text.
std::string replace_invalid_utf8(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // A length of 0 marks a byte that starts no valid sequence. Only that byte is skipped, so
    // decoding picks up again at the very next one: "a\xFFb" keeps both letters around one U+FFFD.
    size_t len = unicode::utf8_sequence_length(s.substr(i));
    if (len == 0) { o += "\xEF\xBF\xBD"; ++i; }
    else { o.append(s.substr(i, len)); i += len; }
  }
  return o;
}
}  // namespace

// ---------------------------------------------------------------- writing

std::string format_float(double d) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(d)) return "null";
  // -0.0 compares equal to 0, so only the sign bit can tell the two apart.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits and exponent, then laid out the way people
  // read numbers: plain decimals for moderate exponents, scientific otherwise.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  auto epos = s.find('e');
  std::string mant = s.substr(0, epos);
  // The exponent text carries a sign and at least two digits, such as "+02"; stoi accepts both.
  int exp = std::stoi(s.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int n = static_cast<int>(digits.size());
  // For 123.45 the text is "1.2345e+02": the digits are "12345", n is 5 and kk is 3, so the point
  // goes after the third digit.
  int kk = exp + 1;  // position of the decimal point relative to the digits
  std::string out;
  if (n <= kk && kk <= 16) {
    // A whole number: 1500 has digits "15" and kk 4, so two zeros are added to give "1500.0". The
    // ".0" keeps it recognisable as a float.
    out = digits + std::string(kk - n, '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    out = digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (-5 < kk && kk <= 0) {
    // 0.00012 has digits "12" and kk -3, hence three zeros after the point. The smallest exponent
    // laid out this way is -5; 0.000001 becomes "1e-6".
    out = "0." + std::string(-kk, '0') + digits;
  } else if (n == 1) {
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    // The exponent is rebuilt from kk, which drops the plus sign and the padding: "1.5e-07" comes
    // out as "1.5e-7".
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return neg ? "-" + out : out;
}

// Returns the text with its surrounding quotes. Only quotes, backslashes and control characters
// are escaped; other characters, non-ASCII ones included, are copied as UTF-8.
std::string quote(std::string_view raw) {
  std::string s = unicode::is_valid_utf8(raw) ? std::string(raw) : replace_invalid_utf8(raw);
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative
  // and pass the `c < 0x20` test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Appends `v` to `out`, calling itself for nested values. An `indent` of 0 means compact output
// without any line breaks; otherwise it is the number of spaces per level, and `depth` is the
// level of `v` itself.
template <typename J>
void write(const J& v, std::string& out, int indent, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded: out += "null"; break;
    case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::detail::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
    case nlohmann::detail::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
    case nlohmann::detail::value_t::number_float: out += format_float(v.template get<double>()); break;
    case nlohmann::detail::value_t::string: out += quote(v.template get_ref<const std::string&>()); break;
    case nlohmann::detail::value_t::binary: {
      const auto& b = v.get_binary();
      out.append(b.begin(), b.end());  // a big integer's digits (see big_integer)
      break;
    }
    case nlohmann::detail::value_t::array: {
      if (v.empty()) { out += "[]"; break; }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        write(e, out, indent, depth + 1);
      }
      // Back to the container's own level, so the closing bracket lines up with the line that
      // opened it.
      if (indent) newline(depth);
      out += ']';
      break;
    }
    case nlohmann::detail::value_t::object: {
      if (v.empty()) { out += "{}"; break; }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        out += quote(it.key());
        out += indent ? ": " : ":";
        write(it.value(), out, indent, depth + 1);
      }
      if (indent) newline(depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string dump_compact(const Value& v) { std::string o; write(v, o, 0, 0); return o; }
std::string dump_compact(const Ordered& v) { std::string o; write(v, o, 0, 0); return o; }
std::string dump_pretty(const Value& v) { std::string o; write(v, o, 2, 0); return o; }
std::string dump_pretty(const Ordered& v) { std::string o; write(v, o, 2, 0); return o; }

// ---------------------------------------------------------------- big integers

namespace {
// Sets big integers apart from any other binary value; `make_big` writes it and `is_big_integer`
// looks for it.
constexpr uint64_t kBigIntSubtype = 0xb1;

// Collects the digits from the lowest up and reverses them at the end. Zero needs its own case, as
// the loop would yield an empty string.
std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return {s.rbegin(), s.rend()};
}
}  // namespace

template <typename J>
static J make_big(const std::string& digits) {
  J j = J::binary(std::vector<uint8_t>(digits.begin(), digits.end()), kBigIntSubtype);
  return j;
}

// The digits are not checked here, and `write` later emits them as they are, so the caller must
// pass a plain decimal integer.
Value big_integer(std::string_view digits) { return make_big<Value>(std::string(digits)); }

// Whatever fits 64 bits becomes an ordinary unsigned number; the tagged form starts at
// 18446744073709551616.
Value u128_value(unsigned __int128 v) {
  if (v <= std::numeric_limits<uint64_t>::max()) return Value(static_cast<uint64_t>(v));
  return make_big<Value>(u128_to_string(v));
}
Ordered u128_ordered(unsigned __int128 v) {
  if (v <= std::numeric_limits<uint64_t>::max()) return Ordered(static_cast<uint64_t>(v));
  return make_big<Ordered>(u128_to_string(v));
}

bool is_big_integer(const Value& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kBigIntSubtype;
}
// nlohmann's `is_number_integer` is true for signed and unsigned numbers alike.
bool is_integer(const Value& v) { return v.is_number_integer() || is_big_integer(v); }

// Gives nullopt for negative numbers, for values that are not integers (floats included) and for
// those above the 128-bit maximum.
std::optional<unsigned __int128> as_u128(const Value& v) {
  // Must come before the signed test, which also accepts unsigned numbers: read as int64_t, one
  // above the signed maximum would look negative.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  if (!is_big_integer(v)) return std::nullopt;
  const auto& b = v.get_binary();
  // The largest 128-bit value has 39 digits, so anything longer cannot fit.
  if (b.empty() || b[0] == '-' || b.size() > 39) return std::nullopt;
  unsigned __int128 r = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (uint8_t c : b) {
    unsigned d = c - '0';
    // Tests before multiplying, since unsigned overflow would wrap silently. The maximum ends in
    // 5: with the other digits already in r, a last digit of 5 passes, while 6 lowers the quotient
    // by one and is refused.
    if (r > (max - d) / 10) return std::nullopt;
    r = r * 10 + d;
  }
  return r;
}

// ---------------------------------------------------------------- reading

namespace {

// Recursive descent over one text. Each method returns false on failure, and the callers pass that
// straight up to `parse`, which collects the error with `take_error`.
template <typename J>
class Parser : Lexer {
 public:
  Parser(std::string_view text, ParseOptions opts) : Lexer(text), opts_(opts) {}

  Result<J> parse() {
    skip_ws();
    J v;
    if (!value(v, 0)) return std::unexpected(take_error());
    // Whitespace may follow the value, but nothing else, so "1 2" is an error.
    skip_ws();
    if (i_ < s_.size()) {
      ++i_;
      fail_here("trailing characters");
      return std::unexpected(take_error());
    }
    return v;
  }

 private:
  ParseOptions opts_;

  bool value(J& out, int depth) {
    // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
    // stack. `array` and `object` pass depth + 1 for what they contain.
    if (depth > kDeepest) return fail_peek("recursion limit exceeded");
    switch (peek()) {
      case Token::Null: out = J(nullptr); return literal("null");
      case Token::Bool: {
        bool b;
        if (!boolean(b)) return false;
        out = J(b);
        return true;
      }
      case Token::String: {
        std::string scratch;
        std::string_view text;
        if (!string(scratch, text)) return false;
        // The text may lie in `scratch` or elsewhere; equal data pointers mean it is in `scratch`,
        // which can then be moved instead of copied.
        out = text.data() == scratch.data() ? J(std::move(scratch)) : J(std::string(text));
        return true;
      }
      case Token::Array: return array(out, depth);
      case Token::Object: return object(out, depth);
      case Token::Number: return number_value(out);
      case Token::End: return fail_eof("a value");
      case Token::Bad: break;
    }
    return fail_peek("expected value");
  }

  bool number_value(J& out) {
    std::string_view text;
    bool is_int;
    if (!number(text, is_int)) return false;
    if (!is_int) {
      double d;
      if (!finite_double(text, d)) return false;
      out = J(d);
      return true;
    }
    // Only negative numbers are stored as signed; 5 becomes an unsigned number. Either conversion
    // failing, as for 18446744073709551616 or -9223372036854775809, falls through to the digits
    // below.
    if (text[0] == '-') {
      int64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc()) {
        out = J(v);
        return true;
      }
    } else {
      uint64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc()) {
        out = J(v);
        return true;
      }
    }
    // Outside 64 bits: keep the exact digits so 128-bit fields can read them.
    out = make_big<J>(std::string(text));
    return true;
  }

  bool array(J& out, int depth) {
    out = J::array();
    return items([&] {
      skip_ws();
      // Caught here so that input ending inside a list is reported as such; `value` would say "a
      // value" instead.
      if (i_ >= s_.size()) return fail_eof("a list");
      J e;
      if (!value(e, depth + 1)) return false;
      out.push_back(std::move(e));
      return true;
    });
  }

  bool object(J& out, int depth) {
    out = J::object();
    // Carries the name from the first callback to the second. Nested objects have a `key` of their
    // own in their own call, so reading the value cannot overwrite this one.
    std::string key;
    return members(
        [&](std::string_view name) {
          key.assign(name);
          if (opts_.reject_duplicate_keys && out.contains(key))
            return fail_here(fmt::format("duplicate field `{}`", key));
          return true;
        },
        [&] {
          skip_ws();
          J v;
          if (!value(v, depth + 1)) return false;
          // Without `reject_duplicate_keys` the last one wins: {"a":1,"a":2} yields 2.
          out[key] = std::move(v);
          return true;
        });
  }
};

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions opts) { return Parser<Value>(text, opts).parse(); }
Result<Ordered> parse_ordered(std::string_view text, ParseOptions opts) {
  return Parser<Ordered>(text, opts).parse();
}

// ---------------------------------------------------------------- typed access

std::string_view type_name(const Value& v) {
  // Asked first, because a big integer's stored type is binary and would otherwise end in the
  // default "value".
  if (is_big_integer(v)) return "integer";
  switch (v.type()) {
    case nlohmann::detail::value_t::null: return "null";
    case nlohmann::detail::value_t::boolean: return "boolean";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned: return "integer";
    case nlohmann::detail::value_t::number_float: return "floating point";
    case nlohmann::detail::value_t::string: return "string";
    case nlohmann::detail::value_t::array: return "sequence";
    case nlohmann::detail::value_t::object: return "map";
    default: return "value";
  }
}

// Like `type_name`, but scalars show their content: a string appears quoted and escaped, a number
// between backticks.
std::string describe(const Value& v) {
  if (v.is_string()) return fmt::format("string {}", quote(v.get_ref<const std::string&>()));
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
  // Before the signed case, which would match unsigned numbers too and print the large ones as
  // negative.
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", format_float(v.get<double>()));
  if (is_big_integer(v)) {
    const auto& b = v.get_binary();
    return fmt::format("integer `{}`", std::string(b.begin(), b.end()));
  }
  if (v.is_null()) return "null";
  if (v.is_array()) return "a sequence";
  if (v.is_object()) return "a map";
  return "a value";
}

// A key whose value is null counts as present; a value that is not an object has no keys.
bool has(const Value& obj, std::string_view key) {
  return obj.is_object() && obj.find(std::string(key)) != obj.end();
}


}  // namespace kelpyard::json
