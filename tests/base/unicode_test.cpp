/*
 * Pins down how UTF-8 text is decoded, measured in terminal columns, split into grapheme clusters,
 * trimmed and recased, mostly through tables of input and expected result. Widths are checked in
 * layers: one code point, then the sum over a string's code points, then one width per cluster, so
 * a joined emoji measures differently in the last two. Ill-formed bytes become U+FFFD where text
 * is decoded or split, while trimming leaves them as they are. One test also runs the width lookup
 * from several threads at once.
 */
#include "base/unicode.h"

#include <thread>

#include <gtest/gtest.h>

using namespace kelpyard::unicode;

TEST(CodepointWidth, FollowsTheTerminalWidthTable) {
  struct Case {
    char32_t cp;
    unsigned want;
    const char* what;
  } cases[] = {
      {U'a', 1, "printable ASCII"},
      {U' ', 1, "space"},
      {U'~', 1, "tilde"},
      {0x00, 0, "NUL"},
      {U'\t', 0, "tab is a C0 control"},
      {0x1B, 0, "escape"},
      {0x7F, 0, "delete"},
      {0x80, 0, "first C1 control"},
      {0x85, 0, "next line (C1)"},
      {0x9F, 0, "last C1 control"},
      {0xA0, 1, "no-break space"},
      {0xE9, 1, "e acute"},
      {0x0301, 0, "combining acute (Mn)"},
      {0x20DD, 0, "combining enclosing circle (Me)"},
      {0x0903, 1, "Devanagari visarga is a spacing mark (Mc)"},
      {0x200B, 0, "zero width space"},
      {0x200D, 0, "zero width joiner"},
      {0x2060, 0, "word joiner"},
      {0xFEFF, 0, "byte order mark"},
      {0x00AD, 1, "soft hyphen shows as a hyphen"},
      {0x0600, 1, "Arabic number sign is a visible format character"},
      {0x110BD, 1, "Kaithi number sign"},
      {0x061C, 0, "Arabic letter mark"},
      {0x202E, 0, "right-to-left override"},
      {0xFE0F, 0, "variation selector 16"},
      {0xFE00, 0, "variation selector 1"},
      {0xE0100, 0, "variation selector 17"},
      {0x1160, 0, "Hangul medial vowel filler"},
      {0x11A8, 0, "Hangul final consonant"},
      {0x1100, 2, "Hangul leading consonant"},
      {0xAC00, 2, "Hangul syllable"},
      {0x4E2D, 2, "CJK ideograph"},
      {0x3000, 2, "ideographic space"},
      {0xFF21, 2, "fullwidth A"},
      {0xFF61, 1, "halfwidth ideographic full stop"},
      {0x1F600, 2, "emoji with emoji presentation"},
      {0x1F1EB, 1, "regional indicator (neutral)"},
      {0x2764, 1, "heavy black heart (text presentation)"},
      {0x20000, 2, "CJK extension B"},
      {0x3FFFD, 2, "unassigned in the ideographic plane"},
      {0x03B1, 1, "Greek alpha is ambiguous: 1"},
      {0x2500, 1, "box drawing (ambiguous)"},
      {0x2588, 1, "full block (ambiguous)"},
      {0xE000, 1, "private use"},
      {0xFFFD, 1, "replacement character"},
      {0x10FFFF, 1, "last code point"},
      {0x110000, 1, "beyond Unicode"},
  };
  for (const auto& c : cases) EXPECT_EQ(codepoint_width(c.cp), c.want) << c.what;
}

TEST(CodepointWidth, ConcurrentFirstUseAgrees) {
  // Pages of the width cache are filled on first use from several threads.
  std::vector<std::thread> threads;
  // Sized before the first thread starts and not resized later, so each thread can write its own
  // element through the captured reference without a lock. The sums are read after the joins.
  std::vector<size_t> sums(4);
  for (size_t t = 0; t < sums.size(); ++t)
    threads.emplace_back([&, t] {
      size_t sum = 0;
      // The threads walk the same code points in the same order, which makes them likely to need
      // the same cache page at the same time.
      for (char32_t cp = 0x3000; cp < 0x9000; ++cp) sum += codepoint_width(cp);
      sums[t] = sum;
    });
  for (auto& t : threads) t.join();
  // This compares the threads with each other, not with a fixed total; the widths themselves are
  // pinned by the table above.
  for (size_t s : sums) EXPECT_EQ(s, sums[0]);
}

TEST(TextWidth, SumsEachCharacterAlone) {
  struct Case {
    std::string text;
    // Counted in columns, not bytes: the two ideographs followed by ab take eight bytes and 2 + 2
    // + 1 + 1 = 6 columns.
    size_t want;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"a\tb\n", 2},
      {"\x1b[31mred", 7},               // the escape byte counts 0, the rest is text
      {"e\xCC\x81", 1},                 // e + combining acute
      {"\xE4\xB8\xAD\xE6\x96\x87" "ab", 6},  // 中文ab
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 4},  // man ZWJ woman: no joining
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 1},  // heart + VS16: 1 + 0
      {"\xC2\x85", 0},                  // C1 control
      {"\xFF" "a", 2},                  // ill-formed byte counts as U+FFFD
      {"\xE2\x94\x80\xE2\x94\x82", 2},  // ─│
  };
  for (const auto& c : cases) EXPECT_EQ(text_width(c.text), c.want) << c.text;
}

TEST(TextWidth, AgreesWithPerCharacterWidthsAtEveryOffset) {
  // ASCII runs are measured several bytes at a time; an odd character at any
  // position in a run must still count its own width.
  const std::string odd[] = {std::string(1, '\0'), "\x1f", "\x7f", "\t", " ", "~", "\xC2\x85",
                             "\xC3\xA9", "\xE4\xB8\xAD", "\xCC\x81", "\xFF"};
  for (const auto& o : odd) {
    for (size_t pos = 0; pos <= 20; ++pos) {
      // Twenty letters are split around the odd piece, so it starts at each offset from 0 to 20
      // while the text keeps its length. Each letter counts 1, so the expected width is 20 plus
      // that of the odd piece.
      std::string text = std::string(pos, 'a') + o + std::string(20 - pos, 'b');
      size_t want = 0;
      for (char32_t cp : decode(text)) want += codepoint_width(cp);
      EXPECT_EQ(text_width(text), want) << "at " << pos;
    }
  }
}

// One replacement covers the longest run that could still begin a valid sequence. E2 82 is a
// cut-off character and gives one U+FFFD; in E0 80 80 the second byte already rules out a valid
// sequence, so the three bytes give one each.
TEST(Utf8, DecodeReplacesMaximalSubparts) {
  struct Case {
    std::string bytes;
    std::u32string want;
  } cases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"\xC3\xA9", U"\u00E9"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xC3", U"\uFFFD"},
      {"\xE2\x82", U"\uFFFD"},                       // truncated 3-byte sequence: one replacement
      {"\xE2\x82" "A", U"\uFFFDA"},
      {"\xF0\x9F\x98" "A", U"\uFFFDA"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                 // overlong
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},       // overlong 3-byte
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},       // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80" "a", U"\uFFFDa"},                      // stray continuation
      {"\xFF\xFE", U"\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.want) << c.bytes;
    // Characters are counted after replacement, so the surrogate bytes ED A0 80 count as 3.
    EXPECT_EQ(char_count(c.bytes), c.want.size()) << c.bytes;
    // Validity is inferred from the expected text, so a new case must not contain a genuine U+FFFD
    // in its input: that is valid UTF-8, yet it would be taken for a replacement here.
    bool clean = c.want.find(U'\uFFFD') == std::u32string::npos;
    EXPECT_EQ(is_valid_utf8(c.bytes), clean) << c.bytes;
    // Sanitizing must equal decoding and encoding again: E2 82 41 becomes EF BF BD 41.
    EXPECT_EQ(sanitize_utf8(c.bytes), encode(c.want)) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.bytes)));
  }
}

TEST(Utf8, EncodeRoundTripsAndReplacesNonScalars) {
  // The values sit on the borders between encoded lengths: 7FF is the last two-byte code point,
  // 800 and FFFF are the first and last of three bytes, and 10000 and 10FFFF the first and last of
  // four.
  for (char32_t cp : {U'\0', U'A', char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF), char32_t(0x10000),
                      char32_t(0x10FFFF)}) {
    EXPECT_EQ(decode(encode(cp)), std::u32string(1, cp));
  }
  EXPECT_EQ(encode(U'\u00E9'), "\xC3\xA9");
  // Surrogates and values above U+10FFFF have no UTF-8 form, so both come out as the three bytes
  // of U+FFFD.
  EXPECT_EQ(encode(char32_t(0xD800)), "\xEF\xBF\xBD");
  EXPECT_EQ(encode(char32_t(0x110000)), "\xEF\xBF\xBD");
  EXPECT_EQ(encode(U"a\u4E2D\U0001F600"), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// Order matters to the splitting: CR LF is one cluster but LF CR is two, and four regional
// indicators in a row pair up from the left into two flags.
TEST(Graphemes, ExtendedClusters) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\n\r", {"\n", "\r"}},
      {"e\xCC\x81x", {"e\xCC\x81", "x"}},
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}},  // family
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
       {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}},  // two flags
      {"\xE1\x84\x80\xE1\x85\xA1!", {"\xE1\x84\x80\xE1\x85\xA1", "!"}},  // conjoining jamo
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}},  // skin tone
      {"a\xFF" "b", {"a", "\xEF\xBF\xBD", "b"}},  // ill-formed byte replaced
  };
  for (const auto& c : cases) {
    // Clusters carry the replaced text, so joining them need not give the input back: the three
    // bytes a, FF, b return as five.
    EXPECT_EQ(graphemes(c.text), c.want) << c.text;
    EXPECT_EQ(grapheme_count(c.text), c.want.size()) << c.text;
  }
}

// A grapheme cluster is drawn as one glyph, so it is measured once: a joined
// emoji family is two columns, not the sum of its four faces.
TEST(DisplayWidth, MeasuresEachGraphemeOnce) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                             "\xF0\x9F\x91\xA6";  // man, woman, girl, boy
  // Emoji presentation makes a cluster wide even on a narrow base. The heart with VS16 sums to 1 +
  // 0 in text_width but measures 2 here, and so does the keycap built on the digit 1.
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"", 0},
      {"Nora", 4},
      {"a\tb", 2},                                           // controls take no column
      {"e\xCC\x81", 1},                                      // combining acute
      {"\xE5\xBC\xA0", 2},                                   // CJK ideograph
      {family, 2},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},               // thumbs up, skin tone
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},               // a flag
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                       // heart with emoji presentation
      {"1\xEF\xB8\x8F\xE2\x83\xA3", 2},                      // keycap one
      {"\xE1\x84\x80\xE1\x85\xA1", 2},                       // conjoining jamo syllable
      {"Nora " + family + " x", 9},
  };
  // In the last row Nora takes 4, each of the two spaces 1, the family 2 and x 1, which makes 9.
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.want) << c.text;
  EXPECT_EQ(grapheme_width(family), 2u);
  // Four faces of width 2 and three joiners of width 0 make 8.
  EXPECT_EQ(text_width(family), 8u);  // the per-character sum stays available
}

TEST(Properties, WhiteSpaceAlphabeticControl) {
  for (char32_t cp : {U' ', U'\t', U'\n', char32_t(0x0B), char32_t(0x85), char32_t(0xA0), char32_t(0x2003),
                      char32_t(0x2028), char32_t(0x3000)})
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  // A zero or blank appearance is not enough: these lack the White_Space property, which is also
  // why trim keeps U+200B.
  for (char32_t cp : {U'a', char32_t(0x200B), char32_t(0xFEFF), char32_t(0x180E)})
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);

  // Alphabetic is wider than the letter categories: U+0345 is a combining mark and U+2160 a Roman
  // numeral, yet both have the property, unlike the combining acute U+0301 below.
  for (char32_t cp : {U'a', U'Z', char32_t(0xE9), char32_t(0x4E2D), char32_t(0x0345), char32_t(0x2160)})
    EXPECT_TRUE(is_alphabetic(cp)) << std::hex << static_cast<uint32_t>(cp);
  for (char32_t cp : {U'1', U'-', U' ', char32_t(0x0301), char32_t(0x1F600)})
    EXPECT_FALSE(is_alphabetic(cp)) << std::hex << static_cast<uint32_t>(cp);

  for (char32_t cp : {char32_t(0), char32_t(0x1F), char32_t(0x7F), char32_t(0x80), char32_t(0x9F)})
    EXPECT_TRUE(is_control(cp)) << std::hex << static_cast<uint32_t>(cp);
  // Zero width does not imply control: U+200B measures 0 but is a format character.
  for (char32_t cp : {U' ', char32_t(0xA0), char32_t(0xAD), char32_t(0x200B)})
    EXPECT_FALSE(is_control(cp)) << std::hex << static_cast<uint32_t>(cp);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {" \t\xE3\x80\x80hi there\xC2\xA0\n", "hi there"},  // ideographic space, no-break space
      {"\xE2\x80\x8B" "x\xE2\x80\x8B", "\xE2\x80\x8B" "x\xE2\x80\x8B"},  // zero width space is not White_Space
      {" \xFF ", "\xFF"},  // ill-formed bytes are kept as they are
      {"\v\f\rx\x1C\x1F", "x\x1C\x1F"},  // information separators are not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

// Bytes from 0x80 up must pass through unchanged, because altering one byte of a multi-byte
// character would turn it into another character or break it.
TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("HeLLo-World_9"), "hello-world_9");
  EXPECT_EQ(ascii_upper("HeLLo-World_9"), "HELLO-WORLD_9");
  // Non-ASCII letters keep their bytes: "ÀÉ" and "àé" stay as written.
  EXPECT_EQ(ascii_lower("\xC3\x80\xC3\x89Z"), "\xC3\x80\xC3\x89z");
  EXPECT_EQ(ascii_upper("\xC3\xA0\xC3\xA9z"), "\xC3\xA0\xC3\xA9Z");
  EXPECT_EQ(ascii_lower("I\xC4\xB0"), "i\xC4\xB0");  // no Turkish dotted-I folding
}
