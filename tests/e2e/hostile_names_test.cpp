// Names from outside (the data directory's path, a deck file's name, a puzzle
// pack's path, the agent's settings folder, a refused argument) carrying
// terminal control sequences: every command prints them, and none of the
// sequences reaches the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// Sets the window title (OSC), paints red (CSI), clears the screen (C1 CSI in
// UTF-8) and deletes (DEL), around a marker that shows the name was printed.
const std::string kHostile = "x\x1b]0;pwned\x07\x1b[31m\xc2\x9b" "2J\x7fy";

// The first control character (other than newline and tab) in the text.
std::optional<size_t> control_at(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) return i;
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return i;
  }
  return std::nullopt;
}

TEST(HostileNames, NoCommandPassesControlSequencesToTheTerminal) {
  const std::string table =
      R"({"name":"Friday Night 1/2","game":"texas_holdem","stakes":"1/2 live","max_players":6,)"
      R"("effective_stack_bb":100,"default_open_size_bb":3,"players":[{"name":"Bob"}]})";
  const std::string pack =
      R"({"schema_version":1,"puzzles":[{"id":"p1","fen":"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1",)"
      R"("side":"white","answer_san":"Rd8#","solution_moves":["d1d8"],"hint":"back rank","themes":["mateIn1"]}]})";
  struct Case {
    std::vector<std::string> args;
    int status;  // -1: whatever the checks of this machine make it
  };
  const std::vector<Case> cases = {
      {{"config", "path"}, 0},
      {{"stats", "reset"}, 0},
      {{"stats"}, 0},
      {{"poker", "init"}, 0},
      {{"poker", "import", "friday.json"}, 0},
      {{"poker", "validate"}, 1},
      {{"decks", "list"}, 0},
      {{"decks", "validate", "decks"}, 1},
      {{"chess", "validate", "pack" + kHostile + ".json"}, 0},
      {{"support-bundle"}, 0},
      {{"doctor", "--agent", "claude"}, -1},
      {{"uninstall", "--dry-run", "--remove-data", "--keep-binary"}, 1},
      {{"init", "claude", "--allow-dev-path"}, 0},
      {{"hooks"}, 0},
      {{"lichess", "status"}, 0},
      {{"lichess", "logout"}, 0},
      {{"teachback", "submit", "--input", "missing" + kHostile + ".json"}, 1},
      {{"no-such-command" + kHostile}, 2},
  };
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    Sandbox sb;
    const fs::path data = sb.root / ("data" + kHostile);
    sb.env["KELPYARD_DATA_DIR"] = data.string();
    sb.env["CLAUDE_CONFIG_DIR"] = (sb.root / ("claude" + kHostile)).string();
    write_file(sb.home / "friday.json", table);
    write_file(sb.home / ("pack" + kHostile + ".json"), pack);
    write_file(data / "decks" / ("deck" + kHostile + ".json"), "{\"kind\":\"nonsense" + kHostile + "\"}");
    write_file(sb.home / "decks" / ("deck" + kHostile + ".json"), "{\"kind\":\"nonsense" + kHostile + "\"}");
    write_file(data / "lichess_token", "lip_secret\n");
    if (c.args == std::vector<std::string>{"poker", "validate"})
      write_file(data / "poker" / "tables" / ("t" + kHostile + ".json"), "{");
    const auto r = run_kelpyard(sb, c.args);
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << name << "\n" << r.out << r.err;
    }
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("pwned"), std::string::npos) << name << " did not print the name:\n" << all;
    if (auto at = control_at(all)) ADD_FAILURE() << name << " printed a control character at " << *at << ":\n" << all;
  }
}

}  // namespace
}  // namespace kelpyard::testing
