// The JSON lexing that every reader shares: the strict generic reader
// (json::parse), the results-file reader that fills ActivityResult straight
// from the text, the backup queue's check of a line that builds nothing, and
// the telemetry log's reader of wait changes.
// One copy, so all accept exactly the same syntax and word their errors the
// same way ("expected `,` or `]` at line 1 column 7").
//
// A reader derives from Lexer, keeps the cursor where the grammar needs it and
// calls the pieces below; each returns false after recording its error, which
// take_error hands over. Positions count as an editor does: the line and the
// column of the last byte read (column 0 before the first byte of a line).
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace kelpyard::json {

// What the next value is, judged by its first byte.
enum class Token { Null, Bool, Number, String, Array, Object, End, Bad };

// What follows an item of a list or a member of an object.
enum class Next { Item, Close, Failed };

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  size_t pos() const { return i_; }
  Error take_error() { return std::move(err_); }

  // ---- errors

  // " at line L column C" once the first `upto` bytes of `text` are read.
  static std::string where(std::string_view text, size_t upto) {
    size_t line = 1, col = 0;
    for (size_t k = 0; k < upto && k < text.size(); ++k) {
      if (text[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return fmt::format(" at line {} column {}", line, col);
  }

  bool fail_at(std::string_view msg, size_t upto) {
    err_ = Error(fmt::format("{}{}", msg, where(s_, upto)));
    return false;
  }
  // An error after the bytes read so far.
  bool fail_here(std::string_view msg) { return fail_at(msg, i_); }
  // An error about the byte at the cursor (which counts as read).
  bool fail_peek(std::string_view msg) { return fail_at(msg, i_ + 1); }
  bool fail_eof(std::string_view what) { return fail_at(fmt::format("EOF while parsing {}", what), s_.size()); }

  // ---- tokens

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++i_;
    }
  }

  bool at_end() {
    skip_ws();
    return i_ >= s_.size();
  }

  // Skips white space and classifies the next value.
  Token peek() {
    skip_ws();
    if (i_ >= s_.size()) return Token::End;
    char c = s_[i_];
    switch (c) {
      case 'n': return Token::Null;
      case 't':
      case 'f': return Token::Bool;
      case '"': return Token::String;
      case '[': return Token::Array;
      case '{': return Token::Object;
      default: return c == '-' || (c >= '0' && c <= '9') ? Token::Number : Token::Bad;
    }
  }

  bool literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return fail_at("EOF while parsing a value", s_.size());
      if (s_[i_ + k] != word[k]) return fail_at("expected ident", i_ + k + 1);
    }
    i_ += word.size();
    return true;
  }

  // true or false, the cursor on its first letter.
  bool boolean(bool& out) {
    out = s_[i_] == 't';
    return literal(out ? "true" : "false");
  }

  // Scans a number with the cursor on its first byte; `is_int` tells whether it
  // has neither fraction nor exponent. The text is left for the caller to convert.
  bool number(std::string_view& text, bool& is_int) {
    size_t start = i_;
    is_int = true;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return fail_eof("a value");
    if (s_[i_] == '0') {
      ++i_;
      if (digit_here()) return fail_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      skip_digits();
    } else {
      return fail_peek("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      is_int = false;
      ++i_;
      if (!digits_after()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_int = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits_after()) return false;
    }
    text = s_.substr(start, i_ - start);
    return true;
  }

  // A number's text as a finite double; anything else is out of range.
  bool finite_double(std::string_view text, double& out) {
    auto r = strings::from_chars_double(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || !std::isfinite(out)) return fail_here("number out of range");
    return true;
  }

  // Reads a string with the cursor on its opening quote. Without escapes
  // `view` points into the text and `scratch` is untouched; otherwise
  // `scratch` holds the decoded text and `view` points at it.
  bool string(std::string& scratch, std::string_view& view) {
    ++i_;
    size_t run = i_;
    bool escaped = false;
    while (true) {
      // Plain ASCII runs are the common case (a local cursor stays in a register).
      size_t i = skip_plain_words(i_);
      const size_t n = s_.size();
      while (i < n) {
        unsigned char c = static_cast<unsigned char>(s_[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i;
      }
      i_ = i;
      if (i_ >= s_.size()) return fail_eof("a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (escaped) {
          scratch.append(s_.substr(run, i_ - run));
          view = scratch;
        } else {
          view = s_.substr(run, i_ - run);
        }
        ++i_;
        return true;
      }
      if (c < 0x20) return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        size_t len = unicode::utf8_sequence_length(s_.substr(i_));
        if (len == 0) return fail_peek("invalid unicode code point");
        i_ += len;
        continue;
      }
      if (!escaped) {
        scratch.clear();
        escaped = true;
      }
      scratch.append(s_.substr(run, i_ - run));
      if (!escape(scratch)) return false;
      run = i_;
    }
  }

  // ---- containers

  // After an item or member: white space, then a comma (and no closing
  // bracket straight after it) or the closing bracket.
  Next after_item(char close, std::string_view what) {
    skip_ws();
    if (i_ >= s_.size()) {
      fail_eof(what);
      return Next::Failed;
    }
    if (s_[i_] == ',') {
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == close) {
        fail_peek("trailing comma");
        return Next::Failed;
      }
      return Next::Item;
    }
    if (s_[i_] == close) {
      ++i_;
      return Next::Close;
    }
    fail_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    return Next::Failed;
  }

  // The items of a list, the cursor on its "[": `item()` reads one item.
  template <typename F>
  bool items(F&& item) {
    ++i_;
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("a list");
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      if (!item()) return false;
      switch (after_item(']', "a list")) {
        case Next::Item: continue;
        case Next::Close: return true;
        case Next::Failed: return false;
      }
    }
  }

  // The members of an object, the cursor on its "{": `key(name)` sees each
  // key before its colon (and may refuse it), `value()` reads its value.
  template <typename K, typename V>
  bool members(K&& key, V&& value) {
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    std::string key_buf;
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("an object");
      if (s_[i_] != '"') return fail_peek("key must be a string");
      std::string_view name;
      if (!string(key_buf, name)) return false;
      if (!key(name)) return false;
      if (!colon()) return false;
      if (!value()) return false;
      switch (after_item('}', "an object")) {
        case Next::Item: continue;
        case Next::Close: return true;
        case Next::Failed: return false;
      }
    }
  }

  // ---- values read past

  // json::parse's recursion limit: a value nested deeper is refused.
  static constexpr int kDeepest = 128;

  // The keys of one object so far, to refuse a repeated one as json::parse
  // does (decoded, so "a" and "\u0061" are the same key). A key without
  // escapes is a view of the text; a decoded one is kept here.
  class SeenKeys {
   public:
    explicit SeenKeys(std::string_view text) : text_(text) {}
    // False when the key was seen before.
    bool add(std::string_view key) {
      for (std::string_view seen : seen_)
        if (seen == key) return false;
      const std::less<const char*> before;
      if (before(key.data(), text_.data()) || !before(key.data(), text_.data() + text_.size())) {
        decoded_.emplace_front(key);
        key = decoded_.front();
      }
      seen_.push_back(key);
      return true;
    }
    std::string_view last() const { return seen_.back(); }

   private:
    std::string_view text_;
    std::vector<std::string_view> seen_;
    std::forward_list<std::string> decoded_;  // never moves what it holds
  };

  // Reads past any value at `depth`, building nothing, and fails where
  // json::parse would fail on it: the depth limit, a key twice in an object,
  // a fraction or exponent that does not fit a double (integers of any size
  // are kept).
  bool skip_value(int depth) {
    if (depth > kDeepest) return fail_peek("recursion limit exceeded");
    switch (peek()) {
      case Token::Null: return literal("null");
      case Token::Bool: {
        bool b = false;
        return boolean(b);
      }
      case Token::String: {
        std::string scratch;
        std::string_view text;
        return string(scratch, text);
      }
      case Token::Number: {
        std::string_view text;
        bool is_int = false;
        double d = 0;
        return number(text, is_int) && (is_int || finite_double(text, d));
      }
      case Token::Array: return items([&] { return skip_value(depth + 1); });
      case Token::Object: {
        SeenKeys keys(s_);
        return members(
            [&](std::string_view name) { return keys.add(name) || fail_here(fmt::format("duplicate field `{}`", name)); },
            [&] { return skip_value(depth + 1); });
      }
      case Token::End: return fail_eof("a value");
      case Token::Bad: break;
    }
    return fail_peek("expected value");
  }

  // White space, then the colon between a key and its value.
  bool colon() {
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("an object");
    if (s_[i_] != ':') return fail_peek("expected `:`");
    ++i_;
    return true;
  }

 protected:
  std::string_view s_;
  size_t i_ = 0;
  Error err_;

 private:
  bool digit_here() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  void skip_digits() {
    while (digit_here()) ++i_;
  }
  // At least one digit after a "." or an exponent sign.
  bool digits_after() {
    if (i_ >= s_.size()) return fail_eof("a value");
    if (!digit_here()) return fail_peek("invalid number");
    skip_digits();
    return true;
  }

  // Skips eight bytes at a time while none is a quote, a backslash, a control
  // character or non-ASCII; returns where the byte-wise scan goes on.
  size_t skip_plain_words(size_t i) const {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHighs = 0x8080808080808080ULL;
      // Flags every byte of v that is zero; a byte above a flagged one may be
      // flagged falsely, so only the lowest flag is trusted.
      auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
      while (i + 8 <= s_.size()) {
        uint64_t x;
        std::memcpy(&x, s_.data() + i, 8);
        uint64_t special = ((x - kOnes * 0x20) & ~x & kHighs) | zero_bytes(x ^ (kOnes * '"')) |
                           zero_bytes(x ^ (kOnes * '\\')) | (x & kHighs);
        if (special) return i + static_cast<size_t>(__builtin_ctzll(special)) / 8;
        i += 8;
      }
    }
    return i;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_eof("a string");
      int h = hexval(s_[i_]);
      if (h < 0) return fail_peek("invalid escape");
      cp = cp * 16 + static_cast<uint32_t>(h);
      ++i_;
    }
    return true;
  }

  // One escape, the cursor on its backslash; the decoded text goes to `out`.
  bool escape(std::string& out) {
    ++i_;
    if (i_ >= s_.size()) return fail_eof("a string");
    switch (s_[i_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail_here("invalid escape");
    }
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return fail_here("unexpected end of hex escape");
      i_ += 2;
      uint32_t lo;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    unicode::append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }
};

}  // namespace kelpyard::json
