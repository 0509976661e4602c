#include "base/unicode.h"
#include "base/hook_path.h"
#include "base/strings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace kelpyard::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at p (n > 0 bytes available). Returns the number of
// bytes consumed; an ill-formed sequence yields U+FFFD and consumes its maximal
// subpart (the longest prefix of a well-formed sequence, at least one byte), as
// the Unicode standard recommends for replacement.
size_t decode_one(const unsigned char* p, size_t n, char32_t& cp, bool& ok) {
  unsigned char b0 = p[0];
  ok = true;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ok = false;
    cp = kReplacement;
    return 1;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) break;
    unsigned char b = p[i];
    if (i == 1 ? (b < lo || b > hi) : !is_cont(b)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) {
    ok = false;
    cp = kReplacement;
    return i;
  }
  return need + 1;
}

bool in_range(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

unsigned compute_width(char32_t cp) {
  if (cp < 0x20 || in_range(cp, 0x7F, 0x9F)) return 0;
  if (cp > 0x10FFFF) return 1;
  int8_t gc = u_charType(static_cast<UChar32>(cp));
  switch (gc) {
    case U_NON_SPACING_MARK:  // includes the variation selectors
    case U_ENCLOSING_MARK:
      return 0;
    case U_FORMAT_CHAR:
      // Zero-width joiners, marks and the like. Two kinds are drawn with a
      // glyph, and terminal width tables count them 1: the soft hyphen, and
      // the signs that stand before a number (U+0600 ARABIC NUMBER SIGN...).
      if (cp == 0xAD || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_PREPENDED_CONCATENATION_MARK)) return 1;
      return 0;
    case U_CONTROL_CHAR:
      return 0;
    default:
      break;
  }
  // Hangul medial vowels and final consonants join the leading consonant
  // before them into one wide syllable.
  if (in_range(cp, 0x1160, 0x11FF) || in_range(cp, 0xD7B0, 0xD7FF)) return 0;
  int eaw = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

// Widths are looked up for every cell drawn, so they are cached per page of
// 256 code points, each page filled from ICU on first use.
constexpr size_t kPageBits = 8;
constexpr size_t kPages = (0x110000 >> kPageBits);

struct WidthPage {
  std::array<uint8_t, 1u << kPageBits> w;
};

std::array<std::atomic<const WidthPage*>, kPages>& pages() {
  static std::array<std::atomic<const WidthPage*>, kPages> p{};
  return p;
}

const WidthPage* load_page(size_t index) {
  auto& slot = pages()[index];
  const WidthPage* page = slot.load(std::memory_order_acquire);
  if (page) return page;
  auto fresh = std::make_unique<WidthPage>();
  char32_t base = static_cast<char32_t>(index << kPageBits);
  for (size_t i = 0; i < fresh->w.size(); ++i) fresh->w[i] = static_cast<uint8_t>(compute_width(base + static_cast<char32_t>(i)));
  const WidthPage* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
  return expected;  // another thread filled it first
}

}  // namespace

unsigned codepoint_width(char32_t cp) {
  if (cp < 0x7F) return cp < 0x20 ? 0 : 1;
  if (cp > 0x10FFFF) return 1;
  return load_page(cp >> kPageBits)->w[cp & ((1u << kPageBits) - 1)];
}

size_t text_width(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  size_t i = 0, width = 0;
  while (i < n) {
    // Eight printable ASCII bytes at a time: no high bit, no byte below 0x20,
    // no 0x7F.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
      uint64_t below_space = (w - 0x20 * kOnes) & ~w;
      uint64_t x = w ^ (0x7F * kOnes);
      uint64_t is_del = (x - kOnes) & ~x;
      if (((w | below_space | is_del) & kHigh) == 0) {
        width += 8;
        i += 8;
        continue;
      }
    }
    unsigned char b = p[i];
    if (b < 0x80) {
      width += (b >= 0x20 && b != 0x7F);
      ++i;
      continue;
    }
    char32_t cp;
    bool ok;
    i += decode_one(p + i, n - i, cp, ok);
    width += codepoint_width(cp);
  }
  return width;
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    char32_t cp;
    bool ok;
    i += decode_one(p + i, n - i, cp, ok);
    out.push_back(cp);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  if (cp > 0x10FFFF || in_range(cp, 0xD800, 0xDFFF)) cp = kReplacement;
  append_utf8(out, cp);
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) out += encode(cp);
  return out;
}

size_t char_count(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size(), i = 0, count = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
    } else {
      char32_t cp;
      bool ok;
      i += decode_one(p + i, n - i, cp, ok);
    }
    ++count;
  }
  return count;
}

size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  char32_t cp;
  bool ok;
  size_t len = decode_one(reinterpret_cast<const unsigned char*>(s.data()), s.size(), cp, ok);
  return ok ? len : 0;
}

KY_HOOK_PATH bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    bool ok;
    i += decode_one(p + i, n - i, cp, ok);
    if (!ok) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    char32_t cp;
    bool ok;
    size_t len = decode_one(p + i, n - i, cp, ok);
    if (ok) out.append(bytes.substr(i, len));
    else out += "\xEF\xBF\xBD";
    i += len;
  }
  return out;
}

namespace {

// Cluster boundaries as byte offsets, ending with the text's size.
template <typename F>
void for_each_grapheme(std::string_view utf8, F&& f) {
  if (utf8.empty()) return;
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    // In ASCII only CR LF joins into one cluster.
    for (size_t i = 0; i < utf8.size();) {
      size_t len = (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? 2 : 1;
      f(i, len);
      i += len;
    }
    return;
  }
  // The ICU iterator is costly to create, so each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> iter;
  UErrorCode status = U_ZERO_ERROR;
  if (!iter) {
    iter.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iter.reset();
  }
  UText* text = nullptr;
  if (iter) {
    status = U_ZERO_ERROR;
    text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_SUCCESS(status)) iter->setText(text, status);
  }
  if (!iter || U_FAILURE(status)) {
    // Without ICU's rules, fall back to code points.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
      char32_t cp;
      bool ok;
      size_t len = decode_one(p + i, utf8.size() - i, cp, ok);
      f(i, len);
      i += len;
    }
    if (text) utext_close(text);
    return;
  }
  int32_t start = iter->first();
  for (int32_t end = iter->next(); end != icu::BreakIterator::DONE; end = iter->next()) {
    f(static_cast<size_t>(start), static_cast<size_t>(end - start));
    start = end;
  }
  // Detach the iterator from the text before closing it.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  iter->setText(empty, status);
  utext_close(text);
  utext_close(empty);
}

}  // namespace

// Ill-formed bytes are replaced first, so ICU's boundaries and ours agree.
std::vector<std::string> graphemes(std::string_view utf8) {
  std::vector<std::string> out;
  if (is_valid_utf8(utf8)) {
    for_each_grapheme(utf8, [&](size_t pos, size_t len) { out.emplace_back(utf8.substr(pos, len)); });
  } else {
    std::string clean = sanitize_utf8(utf8);
    for_each_grapheme(clean, [&](size_t pos, size_t len) { out.emplace_back(clean.substr(pos, len)); });
  }
  return out;
}

size_t grapheme_count(std::string_view utf8) {
  size_t count = 0;
  if (is_valid_utf8(utf8)) {
    for_each_grapheme(utf8, [&](size_t, size_t) { ++count; });
  } else {
    std::string clean = sanitize_utf8(utf8);
    for_each_grapheme(clean, [&](size_t, size_t) { ++count; });
  }
  return count;
}

void append_grapheme_ends(std::string_view utf8, size_t base, std::vector<size_t>& ends) {
  for_each_grapheme(utf8, [&](size_t pos, size_t len) { ends.push_back(base + pos + len); });
}

unsigned grapheme_width(std::string_view cluster) {
  unsigned widest = 0;
  bool emoji_presentation = false;
  unsigned regional_indicators = 0;
  for (char32_t cp : decode(cluster)) {
    widest = std::max(widest, codepoint_width(cp));
    if (cp == 0xFE0F) emoji_presentation = true;
    if (cp >= 0x1F1E6 && cp <= 0x1F1FF) ++regional_indicators;
  }
  // A narrow character asked to show as an emoji ("\u2764\uFE0F"), and a
  // flag (two regional indicators), take two columns.
  if (widest == 1 && (emoji_presentation || regional_indicators >= 2)) return 2;
  return widest;
}

size_t display_width(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return text_width(utf8);
  size_t width = 0;
  for (const std::string& g : graphemes(utf8)) width += grapheme_width(g);
  return width;
}

namespace {
// ASCII's White_Space characters: tab, line feed, vertical tab, form feed,
// carriage return and space. Checked here because text is mostly ASCII.
bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return ascii_white_space(static_cast<unsigned char>(cp));
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}
bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }
bool is_control(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR; }

std::string trim(std::string_view utf8) { return std::string(strings::trim_white_space(utf8)); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace kelpyard::unicode
