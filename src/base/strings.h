// The small helpers every module reaches for, one copy each: saturating
// arithmetic, unsigned decimal parsing, substring and list membership, blank
// tests and trimming.
#pragma once

#include <charconv>
#include <concepts>
#include <initializer_list>
#include <limits>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

namespace kelpyard::strings {

// a - b, or 0 when b is larger: widths and counts never wrap around.
template <std::unsigned_integral T>
constexpr T saturating_sub(T a, T b) {
  return a > b ? a - b : T{0};
}

// a + b, held at the type's largest value (or, for a signed type going down,
// its smallest) instead of wrapping around. The type is the first operand's.
template <std::integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T sum{};
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  if constexpr (std::is_signed_v<T>)
    if (b < 0) return std::numeric_limits<T>::min();
  return std::numeric_limits<T>::max();
}

// Whether an unsigned decimal may start with one "+", as the standard
// library's integer readers allow.
enum class LeadingPlus : bool { refused, allowed };

// Decimal digits only (no space, no minus; one leading "+" when allowed) that
// fit in T; nothing for anything else, the empty text included.
template <std::unsigned_integral T>
inline std::optional<T> parse_unsigned(std::string_view text, LeadingPlus plus = LeadingPlus::refused) {
  if (plus == LeadingPlus::allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of one hexadecimal digit (either case); -1 for anything else.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A UUID in one of its four usual text forms (32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or that form behind
// "urn:uuid:"), digits in either case, rewritten hyphenated and lower-case;
// none for anything else.
std::optional<std::string> canonical_uuid(std::string_view text);

// Whether `part` occurs anywhere in `text`.
constexpr bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether `list` (any range) holds an element equal to `value`.
template <typename List, typename T>
constexpr bool list_contains(const List& list, const T& value) {
  for (const auto& item : list)
    if (item == value) return true;
  return false;
}
template <typename T, typename U>
constexpr bool list_contains(std::initializer_list<T> list, const U& value) {
  for (const auto& item : list)
    if (item == value) return true;
  return false;
}

// Unicode White_Space (all 25 code points), decoded by hand rather than through
// ICU: `kelpyard hook-event` trims with these on every agent event and its
// start-up stays light. Ill-formed UTF-8 is never white space.
std::string_view trim_white_space(std::string_view utf8);
// The same, at one end only.
std::string_view trim_white_space_start(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);
// Empty, or nothing but White_Space.
bool is_blank(std::string_view utf8);

// ASCII white space only (tab, line feed, vertical tab, form feed, carriage
// return, space), for formats and tools that know no other.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::string_view trim_ascii_space(std::string_view s);
// The words of `s`: the runs between ASCII white space, none of them empty.
std::vector<std::string_view> split_ascii_space(std::string_view s);

// The text as it may be printed to a terminal: every control character but
// the newline and the tab (C0, DEL, and C1 in UTF-8) becomes "?", so a file or
// folder name can never move the cursor, set a title or switch modes.
std::string terminal_safe(std::string_view text);
// Whether the text holds a character terminal_safe would replace.
bool has_control_characters(std::string_view text);
// UTF-8 text of at most `max_bytes`, cut back to a whole character and
// followed by "..." when it was longer.
std::string shorten(std::string_view text, size_t max_bytes);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The text as XML or SVG character data or an attribute value: `&`, `<`, `>`
// and `"` escaped, nothing else changed.
std::string escape_xml(std::string_view text);

// A double from decimal text as std::from_chars reads it (optional '-',
// digits, fraction, exponent; "inf", "infinity" and "nan" in any case; no
// blanks, '+' or hexadecimal), with its range errors: a number too large, or
// one not zero that rounds to zero. Through strtod in the C locale, for
// standard libraries that lack from_chars for double.
std::from_chars_result from_chars_double_c(const char* first, const char* last, double& out);

inline std::from_chars_result from_chars_double(const char* first, const char* last, double& out) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, out);
#else
  return from_chars_double_c(first, last, out);
#endif
}

}  // namespace kelpyard::strings
