/*
 * Text helpers that trim and split on white space, escape, join and shorten text, replace control
 * characters for a terminal, and read doubles and UUIDs. The functions that trim or split return
 * views into the caller's bytes, so those bytes must outlive the result, while the ones that
 * rewrite text build a new string. Unicode trimming at both ends rests on one decoder, and the
 * terminal rewrite and its check share one control-character test, so each pair agrees. The only
 * state kept between calls is a C locale made on first use.
 */
#include "base/strings.h"

#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/hook_path.h"

namespace kelpyard::strings {

namespace {

// The length of the White_Space character that starts at s[i], or 0.
KY_HOOK_PATH size_t white_space_len_at(std::string_view s, size_t i) {
  // Reading past the end gives 0, which no test below accepts, so a character cut off by the end
  // of the text is not white space.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the White_Space character that ends s, or 0.
KY_HOOK_PATH size_t white_space_len_before(std::string_view s) {
  // Three bytes is the longest form the decoder knows. For U+3000 (E3 80 80) the tries at one and
  // two bytes start on 0x80, which begins no match, and the third returns 3.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    size_t at = s.size() - len;
    if (white_space_len_at(s, at) == len) return len;
  }
  return 0;
}

}  // namespace

KY_HOOK_PATH std::string_view trim_white_space_start(std::string_view utf8) {
  while (size_t n = white_space_len_at(utf8, 0)) utf8.remove_prefix(n);
  return utf8;
}

KY_HOOK_PATH std::string_view trim_white_space_end(std::string_view utf8) {
  while (size_t n = white_space_len_before(utf8)) utf8.remove_suffix(n);
  return utf8;
}

KY_HOOK_PATH std::string_view trim_white_space(std::string_view utf8) {
  return trim_white_space_end(trim_white_space_start(utf8));
}

KY_HOOK_PATH bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_ascii_space(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    // After trailing blanks `start` equals `i`, and this test keeps an empty word out.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // One pass over the input, so the `&` of an entity just written is not escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

namespace {

// The length of the control character at `i` (0 when there is none): one byte
// for C0 and DEL, two for a C1 character in UTF-8 (0xC2 0x80 to 0xC2 0x9F).
size_t control_at(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return 1;
  if (b == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string shorten(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[cut] is in range because the text is longer than `max_bytes`. Stepping back over
  // continuation bytes lands on the start of a character: "aé" (3 bytes) at a limit of 2 is cut to
  // 1 and gives "a...". The dots come on top of the limit.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = control_at(text, i)) {
      out += '?';
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool has_control_characters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (control_at(text, i)) return true;
  return false;
}

std::from_chars_result from_chars_double_c(const char* first, const char* last, double& out) {
  // The longest prefix in from_chars's form, copied so strtod sees no more.
  const char* p = first;
  if (p != last && *p == '-') ++p;
  // Matches without regard to case and moves `p` only when the whole word fits.
  auto word = [&](std::string_view w) {
    if (static_cast<size_t>(last - p) < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if ((p[k] | 0x20) != w[k]) return false;
    p += w.size();
    return true;
  };
  auto digits = [&] {
    const char* start = p;
    while (p != last && *p >= '0' && *p <= '9') ++p;
    return p != start;
  };
  // "infinity" is tried before "inf", or the longer word would be consumed only in part.
  const bool named = word("infinity") || word("inf") || word("nan");
  if (!named) {
    bool any = digits();
    if (p != last && *p == '.') {
      ++p;
      // digits() comes first so that it runs even when `any` is already true. "1." and ".5" pass,
      // a lone "." does not.
      any = digits() || any;
    }
    if (!any) return {first, std::errc::invalid_argument};
    if (p != last && (*p == 'e' || *p == 'E')) {
      const char* mark = p++;
      if (p != last && (*p == '+' || *p == '-')) ++p;
      if (!digits()) p = mark;  // "1e" is the number 1 followed by "e"
    }
  }
  // From "0x10" only "0" is copied, so strtod cannot read it as hexadecimal.
  const std::string text(first, p);
  // Made once and kept, so the decimal point is "." whatever locale the process has set.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  // strtod leaves errno alone on success, so an older ERANGE would make a plain "0" look out of
  // range.
  errno = 0;
  char* end = nullptr;
  const double v = ::strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size()) return {first, std::errc::invalid_argument};
  // strtod also says ERANGE for a subnormal result, which from_chars takes.
  if ((v == 0 && errno == ERANGE) || (std::isinf(v) && !named)) return {p, std::errc::result_out_of_range};
  // Both kinds of error return earlier and leave `out` as the caller had it.
  out = v;
  return {p, std::errc()};
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  else if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  // Only the bare form is written without hyphens.
  const bool hyphenated = body.size() == 36;
  // The pointer comparison fails once "urn:uuid:" has been removed, so 32 bare digits behind that
  // prefix are refused.
  if (!(hyphenated || (body.size() == 32 && body.data() == text.data()))) return std::nullopt;
  std::string out;
  out.reserve(36);
  std::size_t digits = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      if (body[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_digit_value(body[i]);
    if (v < 0) return std::nullopt;
    // Hyphens are placed by digits written, not by input position, so both forms share this step:
    // input places 8, 13, 18 and 23 correspond to 8, 12, 16 and 20 digits.
    if (digits == 8 || digits == 12 || digits == 16 || digits == 20) out += '-';
    out += "0123456789abcdef"[v];
    ++digits;
  }
  return out;
}

}  // namespace kelpyard::strings
