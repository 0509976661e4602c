// Unicode facts the text rules need, from ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelpyard::unicode {

// Display columns of one code point: 0 for C0/C1 controls (U+0000..U+001F,
// U+007F..U+009F), combining marks, format characters and variation selectors;
// 2 for East Asian Wide and Fullwidth; 1 for everything else (ambiguous included).
unsigned codepoint_width(char32_t cp);
// Sum of codepoint_width over the text (no clustering).
size_t text_width(std::string_view utf8);

// Decodes UTF-8 to code points; invalid bytes become U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(char32_t cp);
std::string encode(std::u32string_view cps);
// Number of code points.
size_t char_count(std::string_view utf8);

// Well-formed UTF-8 throughout: no overlong forms, surrogates, values beyond
// U+10FFFF or cut-short sequences. ASCII runs are checked eight bytes at a time.
bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed sequence at the start of `s` (1 to 4), or 0 when
// `s` is empty or starts with an ill-formed one.
size_t utf8_sequence_length(std::string_view s);
// Appends the UTF-8 form of a Unicode scalar value (callers pass valid ones).
void append_utf8(std::string& out, char32_t cp);
// Invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Extended grapheme clusters (UAX #29), as byte substrings of the text (of the
// sanitized text when it holds ill-formed UTF-8).
std::vector<std::string> graphemes(std::string_view utf8);
size_t grapheme_count(std::string_view utf8);
// Appends to `ends` where each grapheme cluster of `utf8` ends, as byte
// offsets plus `base`. For text that grows at its end: clusters before the
// last one never change when text is appended, so segmenting again from the
// last cluster's start keeps the whole text's boundaries.
void append_grapheme_ends(std::string_view utf8, size_t base, std::vector<size_t>& ends);
// Display columns of one grapheme cluster, drawn as one glyph: its widest code
// point, so a joined emoji sequence (a family) or a base with combining marks
// is measured once; 2 for a flag and for a narrow character with the emoji
// presentation selector U+FE0F.
unsigned grapheme_width(std::string_view cluster);
// Sum of grapheme_width over the text's grapheme clusters.
size_t display_width(std::string_view utf8);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_control(char32_t cp);  // general category Cc
// Removes leading and trailing White_Space code points.
std::string trim(std::string_view utf8);
// ASCII-only lower/upper casing; other bytes untouched.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace kelpyard::unicode
