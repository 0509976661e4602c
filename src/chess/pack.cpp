/*
 * Reads puzzle packs from JSON, checks them and writes them back. Loading runs in a fixed order:
 * file text, JSON document, puzzles field by field, then validate_puzzles over the whole list, so
 * a caller of load_puzzle_pack receives only puzzles whose solutions can be played. The parser
 * checks shapes and types, while the validator checks content and needs no JSON, which lets it
 * serve puzzles from other sources too. Each stage stops at the first problem, and most errors
 * name the field, puzzle or path.
 */
#include "chess/puzzles.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/core.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "chess/detail.h"
#include "chess/session.h"

namespace kelpyard::chess_puzzle {

using detail::ceil_half;

Status validate_puzzles(std::string_view label, const std::vector<MatePuzzle>& puzzles) {
  if (puzzles.empty()) return failf("{} has no puzzles", label);
  // A set keeps a pack of many thousand puzzles linear to check.
  std::unordered_set<std::string_view> seen;
  seen.reserve(puzzles.size());
  // Pack texts reach the screen and error messages: no control characters,
  // as deck files and profiles already require.
  auto controlled = [](std::string_view t) {
    // Newline and tab are tested by name, so both are refused whatever has_control_characters
    // makes of them.
    return strings::has_control_characters(t) || t.find_first_of("\n\t") != std::string_view::npos;
  };
  for (const MatePuzzle& p : puzzles) {
    bool bad = controlled(p.id) || controlled(p.fen) || controlled(p.side) || controlled(p.answer_san) ||
               controlled(p.hint);
    for (const auto& m : p.solution_moves) bad = bad || controlled(m);
    for (const auto& t : p.themes) bad = bad || controlled(t);
    // A blank id is reported before the control characters found above, because the later messages
    // use the id to name the puzzle.
    if (strings::is_blank(p.id)) return failf("{} contains puzzle with empty id", label);
    // This id may itself hold the control characters, so it is made printable here. The messages
    // below can print it as it is.
    if (bad) return failf("{} puzzle {} must not contain control characters", label, strings::terminal_safe(p.id));
    if (!seen.insert(p.id).second) return failf("{} has duplicate puzzle id {}", label, p.id);
    if (strings::is_blank(p.fen)) return failf("{} puzzle {} has empty FEN", label, p.id);
    if (strings::is_blank(p.answer_san) && p.solution_moves.empty())
      return failf("{} puzzle {} has empty answer", label, p.id);
    std::vector<std::string> line = puzzle_solution_moves(p);
    // Every other move is the user's, beginning with the first: 5 or 6 moves make 3 user moves and
    // pass, 7 make 4 and are refused.
    uint64_t user_moves = ceil_half(line.size());
    if (user_moves < 1 || user_moves > 3)
      return failf("{} puzzle {} has {} user moves; expected 1 to 3", label, p.id, user_moves);
    auto invalid = [&](Error cause) {
      return fail(std::move(cause).context(fmt::format("{} puzzle {} has invalid solution", label, p.id)));
    };
    auto pos = Position::from_fen(p.fen);
    if (!pos) return invalid(Error("bad FEN"));
    // Each move is read on the position left by the ones before it. What is checked is that the
    // line can be played, not that it ends in mate, so opening lines pass as well.
    for (const auto& text : line) {
      auto m = parse_move(*pos, text);
      if (!m) return invalid(m.error());
      pos->play_unchecked(*m);
    }
  }
  return {};
}

namespace {

using json::Value;

Error field_error(std::string_view field, std::string msg) {
  return Error(fmt::format("puzzle field `{}`: {}", field, msg));
}

Result<std::string> read_string(const Value& v, std::string_view field) {
  if (!v.is_string()) return fail(field_error(field, fmt::format("expected a string, found {}", json::type_name(v))));
  return v.get<std::string>();
}

Result<std::vector<std::string>> read_strings(const Value& v, std::string_view field) {
  if (!v.is_array()) return fail(field_error(field, fmt::format("expected a sequence, found {}", json::type_name(v))));
  std::vector<std::string> out;
  // An error in an item carries the name of the whole field, not the item's index.
  for (const auto& item : v) out.push_back(KY_TRY(read_string(item, field)));
  return out;
}

Result<std::optional<uint16_t>> read_rating(const Value& v) {
  if (v.is_null()) return std::optional<uint16_t>();
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= 65535) return std::optional<uint16_t>(uint16_t(n));
    return fail(field_error("rating", fmt::format("{} is out of range for an unsigned 16-bit integer", n)));
  }
  // Unsigned values have all returned above, so this catches negatives: -5 is reported as out of
  // range, while 12.5 falls through to "expected an integer".
  if (v.is_number_integer())
    return fail(field_error("rating", fmt::format("{} is out of range for an unsigned 16-bit integer", v.get<int64_t>())));
  return fail(field_error("rating", fmt::format("expected an integer, found {}", json::type_name(v))));
}

Result<MatePuzzle> read_puzzle(const Value& v) {
  MatePuzzle p;
  static constexpr const char* kFields[] = {"id",   "fen",           "side",   "answer_san",
                                            "hint", "solution_moves", "rating", "themes"};
  if (v.is_object()) {
    auto get = [&](const char* key) -> const Value* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    // Checked up front, because the reads below dereference get() for these four without a test.
    // Keys that are not known are ignored.
    for (const char* required : {"id", "fen", "side", "hint"})
      if (!get(required)) return failf("missing field `{}`", required);
    p.id = KY_TRY(read_string(*get("id"), "id"));
    p.fen = KY_TRY(read_string(*get("fen"), "fen"));
    p.side = KY_TRY(read_string(*get("side"), "side"));
    // May be absent from an object; validate_puzzles later asks for either an answer or a move
    // list.
    if (auto* a = get("answer_san")) p.answer_san = KY_TRY(read_string(*a, "answer_san"));
    p.hint = KY_TRY(read_string(*get("hint"), "hint"));
    if (auto* s = get("solution_moves")) p.solution_moves = KY_TRY(read_strings(*s, "solution_moves"));
    if (auto* r = get("rating")) p.rating = KY_TRY(read_rating(*r));
    if (auto* t = get("themes")) p.themes = KY_TRY(read_strings(*t, "themes"));
    return p;
  }
  if (v.is_array()) {
    // Values in field order; the trailing ones with defaults may be left out.
    size_t n = v.size();
    if (n < 5) return failf("invalid length {}, expected at least 5 puzzle values", n);
    if (n > 8) return failf("invalid length {}, expected at most 8 puzzle values", n);
    // Nothing but the position tells the fields apart here, so an unused answer_san still needs an
    // empty string in its place.
    p.id = KY_TRY(read_string(v[0], kFields[0]));
    p.fen = KY_TRY(read_string(v[1], kFields[1]));
    p.side = KY_TRY(read_string(v[2], kFields[2]));
    p.answer_san = KY_TRY(read_string(v[3], kFields[3]));
    p.hint = KY_TRY(read_string(v[4], kFields[4]));
    // Each length test guards its own index: 6 values fill solution_moves and leave rating and
    // themes at their defaults.
    if (n > 5) p.solution_moves = KY_TRY(read_strings(v[5], kFields[5]));
    if (n > 6) p.rating = KY_TRY(read_rating(v[6]));
    if (n > 7) p.themes = KY_TRY(read_strings(v[7], kFields[7]));
    return p;
  }
  return failf("expected a puzzle object, found {}", json::type_name(v));
}

}  // namespace

Result<PuzzlePack> parse_puzzle_pack(std::string_view text) {
  Value doc = KY_TRY(json::parse(text));
  // Points into `doc`, which therefore has to outlive the loop below.
  const Value* list = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("puzzles");
    if (it == doc.end()) return fail("missing field `puzzles`");
    list = &*it;
  } else if (doc.is_array()) {
    // The array form of a pack has the puzzle list as its single value, so a bare list of two
    // puzzles is refused here.
    if (doc.size() != 1) return failf("invalid length {}, expected a pack of 1 value", doc.size());
    list = &doc[0];
  } else {
    return failf("expected a puzzle pack object, found {}", json::type_name(doc));
  }
  if (!list->is_array()) return failf("field `puzzles`: expected a sequence, found {}", json::type_name(*list));
  PuzzlePack pack;
  for (size_t i = 0; i < list->size(); ++i) {
    auto p = read_puzzle((*list)[i]);
    // Counted from 1 for the reader: the first entry is "puzzle 1".
    if (!p) return fail(std::move(p.error()).context(fmt::format("puzzle {}", i + 1)));
    pack.puzzles.push_back(std::move(*p));
  }
  return pack;
}

std::string puzzle_pack_json(const std::vector<MatePuzzle>& puzzles) {
  // The ordered type keeps keys as inserted, so the output follows the same field order that
  // read_puzzle uses for arrays.
  json::Ordered list = json::Ordered::array();
  for (const MatePuzzle& p : puzzles) {
    json::Ordered o = json::Ordered::object();
    o["id"] = p.id;
    o["fen"] = p.fen;
    o["side"] = p.side;
    o["answer_san"] = p.answer_san;
    o["hint"] = p.hint;
    o["solution_moves"] = p.solution_moves;
    // A missing rating is written as null, which read_rating turns back into no rating.
    o["rating"] = p.rating ? json::Ordered(*p.rating) : json::Ordered(nullptr);
    o["themes"] = p.themes;
    list.push_back(std::move(o));
  }
  json::Ordered doc = json::Ordered::object();
  doc["puzzles"] = std::move(list);
  return json::dump_pretty(doc);
}

Result<std::vector<MatePuzzle>> load_puzzle_pack(const std::string& path) {
  auto text = files::read_file(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read puzzle pack {}", path)));
  // A view into `text`, from which leading UTF-8 byte order marks are cut, even repeated ones,
  // before the JSON parser sees it.
  std::string_view body = *text;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto pack = parse_puzzle_pack(body);
  if (!pack) return fail(std::move(pack.error()).context(fmt::format("failed to parse puzzle pack {}", path)));
  // The path serves as the label, so content errors name the file as well.
  KY_TRY_VOID(validate_puzzles(path, pack->puzzles));
  return std::move(pack->puzzles);
}


}  // namespace kelpyard::chess_puzzle
