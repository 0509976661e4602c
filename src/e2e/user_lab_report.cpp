/*
 * Turns the events of a run into capture names, plain ASCII captures and the three report files.
 * The text builders only read their arguments and return strings; write_user_lab_artifacts calls
 * them in turn, computing the summary once so that the JSON summary, the Markdown and the final
 * verdict agree on the counts. Capture paths inside the events are relative to the output
 * directory, which is where the Markdown is written, so its links resolve from there. A failed
 * step becomes an error only after the files have been written.
 */
#include "e2e/user_lab_report.h"

#include <algorithm>

#include <fmt/core.h>

#include "e2e/capture.h"
#include "base/json.h"
#include "base/unicode.h"

namespace kelpyard::e2e {

std::string user_lab_slug(std::string_view scenario) {
  std::string slug;
  for (char c : scenario) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) {
      // Setting bit 0x20 lowers an ASCII capital, 'F' (0x46) to 'f' (0x66), and leaves a small
      // letter as it is because the bit is already set.
      slug.push_back(static_cast<char>(u | 0x20));
    } else if (u >= '0' && u <= '9') {
      slug.push_back(c);
    } else if (slug.empty() || slug.back() != '-') {
      // Each byte of a multi-byte character lands here too; the run of them
      // collapses into one "-" all the same.
      slug.push_back('-');
    }
  }
  size_t begin = slug.find_first_not_of('-');
  // An empty scenario, or one without letters and digits, gives an empty slug, and the stem then
  // ends in its "-".
  if (begin == std::string::npos) return {};
  size_t end = slug.find_last_not_of('-');
  // For "-find-games-" begin is 1 and end is 10, so ten characters are kept: "find-games".
  return slug.substr(begin, end - begin + 1);
}

std::string user_lab_stem(size_t step, std::string_view scenario) {
  // Three digits are a minimum width, not a limit: 7 becomes "007" and 1000 stays "1000".
  return fmt::format("{:03}-{}", step, user_lab_slug(scenario));
}

namespace {

// The replacement can be longer than one character, such as "clock", so columns to the right of it
// may shift in the ASCII capture. The views point to string literals and stay valid after the
// return.
std::string_view ascii_for(char32_t cp) {
  switch (cp) {
    case U'\u00D7': case U'\u2715': case U'\u2716': return "x";
    case U'\u2022': case U'\u25CF': case U'\u26A1': return "*";
    case U'\u2039': case U'\u2190': case U'\u25C0': case U'\u25C2': return "<";
    case U'\u203A': case U'\u2192': case U'\u25B6': case U'\u25B8': return ">";
    case U'\u2191': return "^";
    case U'\u2193': case U'\u2713': case U'\u2714': return "v";
    case U'\u2500': case U'\u2501': case U'\u2550': return "-";
    case U'\u2502': case U'\u2503': case U'\u2551': return "|";
    case U'\u250C': case U'\u2510': case U'\u2514': case U'\u2518': case U'\u251C': case U'\u2524':
    case U'\u252C': case U'\u2534': case U'\u253C': case U'\u2554': case U'\u2557': case U'\u255A':
    case U'\u255D': case U'\u2560': case U'\u2563': case U'\u2566': case U'\u2569': case U'\u256C':
      return "+";
    case U'\u2593': return "#";
    case U'\u2591': return ".";
    case U'\u2592': return ":";
    case U'\u23F1': case U'\u23F2': return "clock";
    case U'\U0001F525': return "fire";
    default: break;
  }
  if (cp >= U'\u2588' && cp <= U'\u258F') return "#";
  static constexpr std::string_view kWhite[] = {"K", "Q", "R", "B", "N", "P"};
  static constexpr std::string_view kBlack[] = {"k", "q", "r", "b", "n", "p"};
  // The chess symbols are consecutive, king to pawn, in the same order as the tables. U+265B minus
  // U+265A is 1, which picks "q" for the black queen.
  if (cp >= U'\u2654' && cp <= U'\u2659') return kWhite[cp - U'\u2654'];
  if (cp >= U'\u265A' && cp <= U'\u265F') return kBlack[cp - U'\u265A'];
  if (cp >= U'\U0001F551' && cp <= U'\U0001F567') return "clock";
  return "?";
}

json::Ordered event_json(const UserLabEvent& e) {
  json::Ordered o = json::Ordered::object();
  o["scenario"] = e.scenario;
  o["step"] = static_cast<uint64_t>(e.step);
  o["task"] = e.task;
  o["action"] = e.action;
  o["expected"] = e.expected;
  o["actual"] = e.actual;
  o["passed"] = e.passed;
  o["severity"] = static_cast<uint64_t>(e.severity);
  o["capture_txt"] = e.capture_txt;
  o["capture_ascii"] = e.capture_ascii;
  o["capture_svg"] = e.capture_svg;
  o["notes"] = e.notes;
  return o;
}

std::string capture_links(const UserLabEvent& e) {
  // The numbered placeholders use each path twice, once as the link text and once as its target.
  return fmt::format("[{0}]({0}) / [{1}]({1}) / [{2}]({2})", e.capture_txt, e.capture_ascii, e.capture_svg);
}

}  // namespace

std::string ascii_transliteration(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Decoding first gives one replacement per character instead of one per byte: a three-byte box
  // line becomes a single "|". Control characters other than tab, line feed and carriage return go
  // through ascii_for too, so an escape becomes "?".
  for (char32_t cp : unicode::decode(text)) {
    if (cp == U'\t' || cp == U'\n' || cp == U'\r' || (cp >= 0x20 && cp <= 0x7E)) {
      out.push_back(static_cast<char>(cp));
    } else {
      out.append(ascii_for(cp));
    }
  }
  return out;
}

UserLabSummary summarize_user_lab(const std::vector<UserLabEvent>& events) {
  UserLabSummary s;
  s.total_steps = events.size();
  for (const auto& e : events) {
    if (e.passed) ++s.passed_steps;
    else ++s.failed_steps;
    // Passed steps count here as well. A fallback that succeeds is recorded with severity 2, so a
    // run's maximum can be above 0 even for steps that passed.
    s.max_severity = std::max(s.max_severity, e.severity);
  }
  // These are fixed names and patterns, the same for an empty run; they have to be kept in step
  // with the names used in observe and write_user_lab_artifacts.
  s.artifacts = {"user-lab.md",
                 "friction-log.json",
                 "summary.json",
                 "user-lab-captures/*.txt",
                 "user-lab-captures/*.ascii.txt",
                 "user-lab-captures/*.svg"};
  return s;
}

std::string friction_log_json(const std::vector<UserLabEvent>& events) {
  json::Ordered arr = json::Ordered::array();
  // The events keep their recorded order, and a run without events gives an empty array.
  for (const auto& e : events) arr.push_back(event_json(e));
  return json::dump_pretty(arr);
}

std::string summary_json(const UserLabSummary& s) {
  json::Ordered o = json::Ordered::object();
  o["total_steps"] = static_cast<uint64_t>(s.total_steps);
  o["passed_steps"] = static_cast<uint64_t>(s.passed_steps);
  o["failed_steps"] = static_cast<uint64_t>(s.failed_steps);
  o["max_severity"] = static_cast<uint64_t>(s.max_severity);
  o["artifacts"] = s.artifacts;
  return json::dump_pretty(o);
}

std::string user_lab_markdown(const std::vector<UserLabEvent>& events, const UserLabSummary& s) {
  std::string md;
  auto line = [&md](std::string_view text = {}) {
    md.append(text);
    md.push_back('\n');
  };
  line("# KelpYard User Lab");
  line();
  line("Synthetic first-time-user exploration. The lab sees only tmux captures and uses visible "
       "keyboard/mouse affordances.");
  line();
  line(fmt::format("- Steps: {}", s.total_steps));
  line(fmt::format("- Passed: {}", s.passed_steps));
  line(fmt::format("- Failed: {}", s.failed_steps));
  line(fmt::format("- Max friction severity: {}", s.max_severity));
  line();
  line("## Friction Scale");
  line();
  line(kFrictionScale);
  line();
  line("## Golden Loop Captures");
  line();
  for (std::string_view scenario : kGoldenLoopScenarios) {
    // The search runs backwards to find the latest event of a scenario. "typing-first-play" is
    // recorded once for starting and again for completing the sprint, and the link goes to the
    // completion.
    auto it = std::find_if(events.rbegin(), events.rend(),
                           [&](const UserLabEvent& e) { return e.scenario == scenario; });
    // A scenario that was never reached is left out of the list without a placeholder.
    if (it == events.rend()) continue;
    line(fmt::format("- `{}`: {}", scenario, capture_links(*it)));
  }
  line();
  line("## Events");
  line();
  for (const auto& e : events) {
    line(fmt::format("### {}. {}", e.step, e.scenario));
    line();
    line(fmt::format("- Scenario: `{}`", e.scenario));
    line(fmt::format("- Task: {}", e.task));
    line(fmt::format("- Action: {}", e.action));
    line(fmt::format("- Expected: {}", e.expected));
    line(fmt::format("- Actual: {}", e.actual));
    line(fmt::format("- Result: {} (severity {})", e.passed ? "pass" : "fail", e.severity));
    line(fmt::format("- Capture: {}", capture_links(e)));
    if (!e.notes.empty()) {
      line("- Notes:");
      for (const auto& note : e.notes) line(fmt::format("  - {}", note));
    }
    line();
  }
  return md;
}

Status write_user_lab_file(const fs::path& path, std::string_view content) { return write_artifact(path, content); }

Status write_user_lab_artifacts(const fs::path& output_dir, const std::vector<UserLabEvent>& events) {
  KY_TRY_VOID(write_user_lab_file(output_dir / "friction-log.json", friction_log_json(events)));
  UserLabSummary summary = summarize_user_lab(events);
  KY_TRY_VOID(write_user_lab_file(output_dir / "summary.json", summary_json(summary)));
  fs::path report = output_dir / "user-lab.md";
  KY_TRY_VOID(write_user_lab_file(report, user_lab_markdown(events, summary)));
  // The check comes last so that the report named in the error already exists when the caller
  // reads the message.
  if (summary.failed_steps != 0)
    return failf("user-lab found {} failed step(s); see {}", summary.failed_steps, report.string());
  return {};
}

}  // namespace kelpyard::e2e
