// A gitignore-syntax matcher for the exclusion files that evidence checks
// honour: comments, blank lines, "!" negation, trailing "/" for directories,
// anchoring by a leading or inner "/", "*", "?", "**" and character classes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/unicode.h"
#include "teachback/teachback.h"

namespace kelpyard::teachback {

namespace {

struct Rule {
  std::string glob;  // matched against the whole relative path when anchored, else the last component
  bool negated = false;
  bool dir_only = false;
  bool anchored = false;
};

// Reads one code point at `i`, advancing `i`.
char32_t next_cp(std::string_view s, size_t& i) {
  size_t n = unicode::utf8_sequence_length(s.substr(i));
  if (n == 0) n = 1;
  auto cps = unicode::decode(s.substr(i, n));
  i += n;
  return cps.empty() ? static_cast<unsigned char>(s[i - n]) : cps[0];
}

// Checks a glob's syntax; a message when it cannot be used.
std::optional<std::string> glob_problem(std::string_view g) {
  for (size_t i = 0; i < g.size(); ++i) {
    if (g[i] == '\\') {
      if (i + 1 >= g.size()) return "dangling escape";
      ++i;
    } else if (g[i] == '[') {
      size_t j = i + 1;
      if (j < g.size() && (g[j] == '!' || g[j] == '^')) ++j;
      if (j < g.size() && g[j] == ']') ++j;
      char32_t prev = 0;
      bool have_prev = false;
      bool closed = false;
      while (j < g.size()) {
        if (g[j] == ']') { closed = true; break; }
        if (g[j] == '-' && have_prev && j + 1 < g.size() && g[j + 1] != ']') {
          ++j;
          size_t k = j;
          char32_t hi = next_cp(g, k);
          if (hi < prev) return "invalid character range";
          j = k;
          have_prev = false;
          continue;
        }
        size_t k = j;
        prev = next_cp(g, k);
        have_prev = true;
        j = k;
      }
      if (!closed) return "unclosed character class";
      i = j;
    }
  }
  return std::nullopt;
}

// Matches one character class starting at g[pi] == '['; sets `end` past it.
bool class_matches(std::string_view g, size_t pi, char32_t c, size_t& end) {
  size_t j = pi + 1;
  bool neg = false;
  if (j < g.size() && (g[j] == '!' || g[j] == '^')) { neg = true; ++j; }
  bool hit = false;
  bool first = true;
  while (j < g.size() && (g[j] != ']' || first)) {
    first = false;
    size_t k = j;
    char32_t lo = next_cp(g, k);
    if (k + 1 < g.size() && g[k] == '-' && g[k + 1] != ']') {
      size_t m = k + 1;
      char32_t hi = next_cp(g, m);
      if (c >= lo && c <= hi) hit = true;
      j = m;
    } else {
      if (c == lo) hit = true;
      j = k;
    }
  }
  end = j + 1;
  return hit != neg;
}

// Runs the glob as a set of positions over the path, one byte offset at a
// time, so every (glob position, path offset) pair is visited at most once:
// time grows with the product of the two lengths, however many stars the glob
// holds. A backtracking matcher takes exponential time on "*a*a*a*a*a*b".
//
// The glob's steps: "*" (a run of them) matches any bytes but "/"; "**" as a
// whole segment followed by "/" matches zero or more whole directories, and
// at the end everything below; "?" and a class match one character but "/";
// "\" makes the next byte literal.
bool glob_match(std::string_view g, std::string_view t) {
  const size_t positions = g.size() + 1;
  // No step consumes more than one UTF-8 sequence, so five offsets are live.
  constexpr size_t kRing = 5;
  // `at`: the glob positions reached at an offset; `scan`: the "**/" steps
  // still looking for the "/" that ends a directory.
  std::vector<std::vector<uint8_t>> at(kRing, std::vector<uint8_t>(positions, 0));
  std::vector<std::vector<uint8_t>> scan(kRing, std::vector<uint8_t>(positions, 0));
  at[0][0] = 1;
  for (size_t ti = 0; ti <= t.size(); ++ti) {
    auto& row = at[ti % kRing];
    auto& scanning = scan[ti % kRing];
    auto& next_row = at[(ti + 1) % kRing];
    auto& next_scanning = scan[(ti + 1) % kRing];
    const bool more = ti < t.size();
    // Steps that consume nothing lead to a later glob position, so one pass in
    // increasing order sees them all.
    for (size_t pi = 0; pi < positions; ++pi) {
      if (row[pi]) {
        if (pi == g.size()) {
          if (!more) return true;
        } else if (g[pi] == '*') {
          bool starts_segment = pi == 0 || g[pi - 1] == '/';
          if (pi + 1 < g.size() && g[pi + 1] == '*' && starts_segment && (pi + 2 == g.size() || g[pi + 2] == '/')) {
            if (pi + 2 == g.size()) return true;  // trailing "**": everything below
            row[pi + 3] = 1;                      // "**/": no directory
            scanning[pi] = 1;                     // or some whole directories
          } else {
            size_t np = pi;
            while (np < g.size() && g[np] == '*') ++np;
            row[np] = 1;
            if (more && t[ti] != '/') next_row[pi] = 1;
          }
        } else if (more) {
          const char c = g[pi];
          if (c == '?' || c == '[') {
            if (t[ti] != '/') {
              size_t after = ti;
              char32_t tc = next_cp(t, after);
              size_t end = pi + 1;
              if (c == '?' || class_matches(g, pi, tc, end)) at[after % kRing][end] = 1;
            }
          } else {
            size_t lit = c == '\\' ? pi + 1 : pi;
            if (g[lit] == t[ti]) next_row[lit + 1] = 1;
          }
        }
      }
      if (scanning[pi] && more) {
        if (t[ti] == '/') next_row[pi + 3] = 1;
        next_scanning[pi] = 1;
      }
    }
    std::fill(row.begin(), row.end(), 0);
    std::fill(scanning.begin(), scanning.end(), 0);
  }
  return false;
}

Result<std::vector<Rule>> parse_rules(std::string_view text, const fs::path& file) {
  if (!unicode::is_valid_utf8(text)) return fail(fmt::format("{}: file is not valid UTF-8", file.string()));
  std::vector<Rule> rules;
  std::istringstream in{std::string(text)};
  std::string line;
  size_t lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces go unless escaped.
    while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.pop_back();
    if (line.empty()) continue;
    Rule r;
    std::string_view p = line;
    if (p[0] == '!') { r.negated = true; p.remove_prefix(1); }
    else if (p.starts_with("\\!") || p.starts_with("\\#")) p.remove_prefix(1);
    if (!p.empty() && p.back() == '/' && !(p.size() >= 2 && p[p.size() - 2] == '\\')) {
      r.dir_only = true;
      p.remove_suffix(1);
    }
    if (p.empty()) continue;
    if (p.find('/') != std::string_view::npos) r.anchored = true;
    if (p[0] == '/') p.remove_prefix(1);
    r.glob = std::string(p);
    if (auto problem = glob_problem(r.glob))
      return fail(fmt::format("{}: line {}: {}: {}", file.string(), lineno, *problem, line));
    rules.push_back(std::move(r));
  }
  return rules;
}

std::optional<bool> decide(const std::vector<Rule>& rules, std::string_view rel, bool is_dir) {
  std::string_view name = rel;
  if (auto slash = rel.rfind('/'); slash != std::string_view::npos) name = rel.substr(slash + 1);
  std::optional<bool> verdict;  // true: ignored, false: re-included
  for (const auto& r : rules) {
    if (r.dir_only && !is_dir) continue;
    bool hit = r.anchored ? glob_match(r.glob, rel) : glob_match(r.glob, name);
    if (hit) verdict = !r.negated;
  }
  return verdict;
}

}  // namespace

Result<IgnoreMatch> ignore_text_matches(std::string_view text, const fs::path& ignore_file, std::string_view relative) {
  auto rules = parse_rules(text, ignore_file);
  if (!rules) return fail(std::move(rules.error()).context("failed to parse repository ignore rules"));
  std::string rel(relative);
  while (rel.starts_with("./")) rel.erase(0, 2);
  if (auto v = decide(*rules, rel, false)) return *v ? IgnoreMatch::Ignored : IgnoreMatch::Reincluded;
  std::string parent = rel;
  while (true) {
    auto slash = parent.rfind('/');
    if (slash == std::string::npos) break;
    parent.resize(slash);
    if (parent.empty()) break;
    if (auto v = decide(*rules, parent, true)) return *v ? IgnoreMatch::Ignored : IgnoreMatch::Reincluded;
  }
  return IgnoreMatch::NoMatch;
}

}  // namespace kelpyard::teachback
