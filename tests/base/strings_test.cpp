/*
 * Checks the text and number helpers against tables of edge cases, mostly limits, malformed UTF-8
 * and near misses. Related functions are run on the same row, so that trimming, blankness and
 * control detection cannot drift apart. Two tests use an independent reference instead of fixed
 * answers: the Unicode database for white space, and std::from_chars for reading doubles. The
 * static_assert lines also require the saturating arithmetic to work at compile time.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace kelpyard::strings {
namespace {

TEST(Strings, SaturatingSubtraction) {
  struct Case {
    uint64_t a, b, want;
  };
  for (const Case& c : {Case{5, 3, 2}, Case{3, 5, 0}, Case{4, 4, 0}, Case{0, UINT64_MAX, 0}, Case{UINT64_MAX, 1, UINT64_MAX - 1}})
    EXPECT_EQ(saturating_sub(c.a, c.b), c.want) << c.a << " - " << c.b;
  // In int, 1 - 2 would be -1; the result has to stop at 0 in the operands' own type.
  static_assert(saturating_sub<uint16_t>(1, 2) == 0);
  static_assert(saturating_sub(size_t{7}, size_t{2}) == 5);
}

TEST(Strings, SaturatingAdditionStopsAtTheTypesLimits) {
  struct Case {
    uint64_t a, b, want;
  };
  for (const Case& c : {Case{2, 3, 5}, Case{UINT64_MAX - 1, 1, UINT64_MAX}, Case{UINT64_MAX, UINT64_MAX, UINT64_MAX},
                        Case{UINT64_MAX, 0, UINT64_MAX}})
    EXPECT_EQ(saturating_add(c.a, c.b), c.want) << c.a << " + " << c.b;
  // The first operand's type holds the sum, also with a plain literal beside it.
  static_assert(saturating_add(uint32_t{UINT32_MAX - 2}, 5) == UINT32_MAX);
  static_assert(saturating_add(uint32_t{7}, 5) == 12);
  // Signed overflow is not allowed in a constant expression, so this would not compile if the sum
  // were formed first and checked afterwards.
  static_assert(saturating_add<int64_t>(INT64_MAX - 1, 2) == INT64_MAX);
  static_assert(saturating_add<int64_t>(INT64_MIN + 1, -2) == INT64_MIN);
  static_assert(saturating_add<int64_t>(-5, 3) == -2);
  // 32000 + 1000 = 33000 fits in int, so the limit has to come from int16_t itself.
  static_assert(saturating_add<int16_t>(32000, 1000) == 32767);
  static_assert(saturating_add<int16_t>(-32000, -1000) == -32768);
}

TEST(Strings, UnsignedDecimalsAreDigitsInRange) {
  struct Case {
    std::string_view text;
    // Expected results without and with LeadingPlus::allowed. Only "+12" differs: one plus is
    // accepted, and digits must follow it.
    std::optional<uint16_t> refused_plus, allowed_plus;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {"007", 7, 7},
      {"65536", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"+12", std::nullopt, 12},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_unsigned<uint16_t>(c.text), c.refused_plus) << "'" << c.text << "'";
    EXPECT_EQ(parse_unsigned<uint16_t>(c.text, LeadingPlus::allowed), c.allowed_plus) << "'" << c.text << "'";
  }
  EXPECT_EQ(parse_unsigned<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned<uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(Strings, Membership) {
  EXPECT_TRUE(contains("approval needed now", "approval needed"));
  EXPECT_TRUE(contains("anything", ""));
  EXPECT_FALSE(contains("idle", "idle "));
  constexpr std::array<std::string_view, 3> names = {"a", "bc", "d"};
  EXPECT_TRUE(list_contains(names, "bc"));
  EXPECT_FALSE(list_contains(names, "b"));
  EXPECT_TRUE(list_contains(std::vector<int>{1, 2, 3}, 3));
  EXPECT_TRUE(list_contains({"x", "y"}, std::string_view("y")));
  EXPECT_FALSE(list_contains({"x", "y"}, std::string_view("z")));
}

TEST(Strings, TrimmingWhiteSpace) {
  struct Case {
    std::string in, unicode_trimmed, ascii_trimmed, start_trimmed, end_trimmed;
  };
  // Start and end trimming use the Unicode set, so they remove a no-break space that the ASCII
  // trim keeps. The cut-off sequences E2 80 and C2 must survive whole. In the last row U+2000 sits
  // inside plain spaces: the ASCII trim stops at it, the Unicode one goes on to w.
  const Case cases[] = {
      {"", "", "", "", ""},
      {" \t\r\n\v\fa b\f\v\n\r\t ", "a b", "a b", "a b\f\v\n\r\t ", " \t\r\n\v\fa b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x\xE3\x80\x80", "x\xE3\x80\x80", "\xC2\xA0x"},  // NBSP, ideographic space
      {"\xE2\x80\xAF\xE1\x9A\x80 y \xE2\x81\x9F\xC2\x85", "y", "\xE2\x80\xAF\xE1\x9A\x80 y \xE2\x81\x9F\xC2\x85",
       "y \xE2\x81\x9F\xC2\x85", "\xE2\x80\xAF\xE1\x9A\x80 y"},
      {"\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z"},  // zero-width space is not White_Space
      {"\xA0 q \x85", "\xA0 q \x85", "\xA0 q \x85", "\xA0 q \x85", "\xA0 q \x85"},  // lone bytes are never white space
      {"\xE2\x80 \xC2", "\xE2\x80 \xC2", "\xE2\x80 \xC2", "\xE2\x80 \xC2", "\xE2\x80 \xC2"},
      {" \xE2\x80\x80w\xE2\x80\x80 ", "w", "\xE2\x80\x80w\xE2\x80\x80", "w\xE2\x80\x80 ", " \xE2\x80\x80w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.unicode_trimmed) << c.in;
    EXPECT_EQ(unicode::trim(c.in), c.unicode_trimmed) << c.in;
    EXPECT_EQ(trim_ascii_space(c.in), c.ascii_trimmed) << c.in;
    EXPECT_EQ(trim_white_space_start(c.in), c.start_trimmed) << c.in;
    EXPECT_EQ(trim_white_space_end(c.in), c.end_trimmed) << c.in;
    EXPECT_EQ(is_blank(c.in), c.unicode_trimmed.empty()) << c.in;
  }
}

// Words part at ASCII white space only: a no-break space or a lone high byte
// stays inside its word.
TEST(Strings, SplittingAtAsciiSpace) {
  struct Case {
    std::string in;
    std::vector<std::string_view> words;
  };
  // Runs of separators give no empty words. The literal is split after \xA0 because b is a hex
  // digit and would join the escape.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"e2e4", {"e2e4"}},
      {"  e2e4 e7e5\t\tg1f3\r\n", {"e2e4", "e7e5", "g1f3"}},
      {"a\xC2\xA0" "b c", {"a\xC2\xA0" "b", "c"}},
      {"\xA0 x\x85", {"\xA0", "x\x85"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ascii_space(c.in), c.words) << c.in;
}

// The hand decoding agrees with the Unicode database on every code point.
TEST(Strings, BlankMeansUnicodeWhiteSpace) {
  int white = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters and have no UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    unicode::append_utf8(s, cp);
    bool want = unicode::is_white_space(cp);
    white += want;
    ASSERT_EQ(is_blank(s), want) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(is_blank("x" + s), false);
    const std::string around = s + "x" + s;
    ASSERT_EQ(trim_white_space(around), want ? std::string_view("x") : std::string_view(around))
        << std::hex << static_cast<uint32_t>(cp);
  }
  // Guards the reference itself: if is_white_space and is_blank both answered false throughout,
  // the loop would still pass.
  EXPECT_EQ(white, 25);
}

TEST(Strings, TerminalSafeReplacesEveryControlButNewlineAndTab) {
  struct Case {
    std::string_view in, out;
    bool controlled;
  };
  // Each control character becomes one question mark, even a C1 control that takes two bytes, and
  // the rest of an escape sequence stays as text. U+00A0 also starts with C2, so the second byte
  // has to decide.
  const Case cases[] = {
      {"plain text, ünïcödé ✓", "plain text, ünïcödé ✓", false},
      {"two\nlines\tand a tab", "two\nlines\tand a tab", false},
      {"\x1b]0;pwned\x07" "folder", "?]0;pwned?folder", true},  // an OSC title
      {"\x1b[2J\r\b\x7f", "?[2J???", true},
      {"c1 \xc2\x9b" "31m and \xc2\x85", "c1 ?31m and ?", true},  // CSI and NEL in UTF-8
      {"\xc2\xa0nbsp stays", "\xc2\xa0nbsp stays", false},        // U+00A0 is printable
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_safe(c.in), c.out) << c.in;
    EXPECT_EQ(has_control_characters(c.in), c.controlled) << c.in;
  }
}

TEST(Strings, ShortenCutsBetweenWholeCharacters) {
  struct Case {
    std::string_view in;
    // A limit in bytes that leaves out the dots: "longer" at 5 gives 8 bytes. For an é pair at 3
    // the cut moves back to 2, and for a lone euro sign at 2 it moves back to 0, leaving just the
    // dots.
    size_t max;
    std::string_view out;
  };
  const Case cases[] = {
      {"short", 5, "short"},
      {"longer", 5, "longe..."},
      {"a\u20ac\u20ac", 3, "a..."},   // the limit falls inside the first euro sign
      {"\u00e9\u00e9", 3, "\u00e9..."},  // and inside the second of two 2-byte letters
      {"\u20ac", 2, "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten(c.in, c.max), c.out) << c.in << " at " << c.max;
}

TEST(Strings, XmlEscapesMarkupButNotApostrophes) {
  EXPECT_EQ(escape_xml("a<b & \"c\" > d's"), "a&lt;b &amp; &quot;c&quot; &gt; d's");
  // Existing entities are escaped again, and an ampersand produced by escaping must not be:
  // replacing & after < would turn "<" into "&amp;lt;".
  EXPECT_EQ(escape_xml("&lt; &amp;"), "&amp;lt; &amp;amp;");
}

#if defined(__cpp_lib_to_chars)
// The stand-in for standard libraries without from_chars for double reads
// what this one's from_chars reads, stops where it stops and fails as it does.
TEST(Strings, DoubleFallbackAgreesWithFromChars) {
  // The long decimals sit at rounding borders: the one ending in 159e308 overflows where 157e308
  // is the largest double, and the two near 2.47e-324 lie on either side of half the smallest
  // subnormal.
  for (std::string_view text :
       {"0", "-0", "1.5", "-12.25e3", "1e5", "1E+5", "1e-5", ".5", "5.", "0.1", "123456789012345678901234567890",
        "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "-1e400", "1e-400", "4.9e-324",
        "2.4703282292062328e-324", "2.4703282292062327e-324", "0e999", "1e", "1e+", "1e5x", "12abc", "1.2.3",
        "0x10", "inf", "-Infinity", "infinit", "NaN", "", "-", ".", "+1", " 1", "abc", "e5"}) {
    SCOPED_TRACE(text);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars leaves its output alone on failure, so the 42 exposes a fallback that writes
    // anyway.
    double want = 42, got = 42;
    const auto w = std::from_chars(first, last, want);
    const auto g = from_chars_double_c(first, last, got);
    EXPECT_EQ(g.ec, w.ec);
    // The stopping point counts as well: "1e5x" ends after 3 characters, and "1e" after 1, since
    // an exponent without digits is not taken.
    EXPECT_EQ(g.ptr - first, w.ptr - first);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Comparing bits tells -0 from 0, which == would not; NaN is handled apart because its bits
      // may differ.
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << got << " vs " << want;
    }
  }
}
#endif

}  // namespace
}  // namespace kelpyard::strings
