/*
 * Turns JSON deck files into validated typing prompts or quiz questions. The text is read,
 * stripped of leading byte order marks, parsed, mapped to a DeckFile and validated before it is
 * converted for play. Quiz loading and whole-file validation go through read_pack_or_deck, which
 * hands question packs to their own parser, while typing decks take the plain read_deck path. No
 * state is kept between calls, and the first fault found ends the work and travels back as a
 * Result or Status.
 */
#include "drills/decks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/unicode.h"

namespace kelpyard::decks {

namespace {

using json::Fields;
using json::Value;

// The position found here is cast straight to typing::Difficulty, so the order must stay that of
// the enum: "medium" is index 1 and has to be the enum's value 1.
constexpr std::array<std::string_view, 3> kDifficulties = {"easy", "medium", "hard"};

// Puts the path into either reader's error, so callers pass a read failure on without naming the
// file again.
Result<std::string> read_text(const fs::path& path, DeckSource source) {
  auto text = [&]() -> Result<std::string> {
    if (source == DeckSource::named) return question_pack::read_user_text_file(path);
    return question_pack::read_regular_text_file(path);
  }();
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read deck {}", display_path(path))));
  return std::move(*text);
}

// Checks shape only. Ids, text lengths and the answer's range are left to the validators, so the
// result may have both lists filled or both empty. `pos` is null on the first attempt and set only
// when a failed read is repeated for a better message.
Result<DeckFile> read_deck_value(const Value& v, const json::Positions* pos) {
  auto f = KY_TRY(Fields::of(v, "DeckFile", {}, false, pos));
  DeckFile d;
  d.kind = KY_TRY(f.opt_str("kind"));
  d.deck_id = KY_TRY(f.opt_str("deck_id"));
  for (const auto& p : *KY_TRY(f.list("prompts", true))) {
    auto pf = KY_TRY(Fields::of(p, "TypingPromptFile", {}, false, pos));
    TypingPromptFile tp;
    tp.id = KY_TRY(pf.str("id"));
    tp.text = KY_TRY(pf.str("text"));
    // Without this key the prompt keeps Easy, the struct's default.
    if (const Value* dv = pf.get("difficulty"))
      tp.difficulty = static_cast<typing::Difficulty>(KY_TRY(json::as_variant(*dv, kDifficulties, pos)));
    d.prompts.push_back(std::move(tp));
  }
  for (const auto& q : *KY_TRY(f.list("questions", true))) {
    auto qf = KY_TRY(Fields::of(q, "QuizQuestionFile", {}, false, pos));
    QuizQuestionFile qq;
    qq.id = KY_TRY(qf.str("id"));
    qq.question = KY_TRY(qf.str("question"));
    qq.choices = KY_TRY(qf.str_list("choices"));
    qq.answer = KY_TRY(qf.u<uint64_t>("answer"));
    // A missing explanation stays empty here, and validate_quiz_deck then refuses the deck,
    // because it requires text in that field.
    if (qf.get("explanation")) qq.explanation = KY_TRY(qf.str("explanation"));
    d.questions.push_back(std::move(qq));
  }
  return d;
}

// Two choices clash when they differ only in ASCII case or outer white space: " Paris" and "paris"
// give the same key.
std::string choice_key(std::string_view s) { return unicode::ascii_lower(unicode::trim(s)); }

}  // namespace

std::string display_path(const fs::path& p) { return unicode::sanitize_utf8(p.string()); }

// These are the same two words validate_kind accepts in a deck's "kind" field.
std::string_view to_string(DeckKind k) { return k == DeckKind::Typing ? "typing" : "quiz"; }

Result<DeckFile> parse_deck(std::string_view text) {
  // Parsing and indexing must both use this stripped view, or the positions in an error would not
  // line up with the parsed value.
  const std::string_view body = question_pack::strip_boms(text);
  const auto value = KY_TRY(json::parse(body));
  // The first read goes without positions, so a good deck never pays for indexing.
  if (auto read = read_deck_value(value, nullptr)) return read;
  // Read again with the text indexed, so the error says where the fault is.
  const json::Positions pos = json::Positions::index(body, value);
  return read_deck_value(value, &pos);
}

Result<DeckFile> read_deck(const fs::path& path, DeckSource source) {
  auto text = KY_TRY(read_text(path, source));
  auto deck = parse_deck(text);
  // Only parse errors need the path added, since read_text has already put it in its own.
  if (!deck) return fail(std::move(deck.error()).context(fmt::format("failed to parse deck {}", display_path(path))));
  return deck;
}

namespace {

// A deck file read and parsed once: a question pack (it names its origin and
// privacy) or a plain deck. Large decks are mostly JSON parsing, so the text
// is never read or parsed twice on the way to a deck.
struct PackOrDeck {
  // When this is set, `deck` is left empty, so callers must test `pack` first.
  std::optional<question_pack::QuestionPack> pack;
  DeckFile deck;
};

Result<PackOrDeck> read_pack_or_deck(const fs::path& path, DeckSource source) {
  auto text = KY_TRY(read_text(path, source));
  const std::string_view body = question_pack::strip_boms(text);
  auto value = json::parse(body);
  if (!value) return fail(std::move(value.error()).context(fmt::format("failed to parse deck {}", display_path(path))));
  PackOrDeck out;
  // Both keys are needed: a file with "origin" alone is read as a plain deck. Only their presence
  // counts here, and their values are left to the pack parser.
  if (value->is_object() && value->contains("origin") && value->contains("privacy")) {
    out.pack = KY_TRY(question_pack::QuestionPack::parse(text, display_path(path)));
    return out;
  }
  auto deck = read_deck_value(*value, nullptr);
  if (!deck) {
    // Read again with the text indexed, so the error says where the fault is.
    const json::Positions pos = json::Positions::index(body, *value);
    deck = read_deck_value(*value, &pos);
  }
  if (!deck) return fail(std::move(deck.error()).context(fmt::format("failed to parse deck {}", display_path(path))));
  out.deck = std::move(*deck);
  return out;
}

}  // namespace

// A plain deck must still read without error to give "nothing": a malformed one comes back as a
// failure, not as an empty optional.
Result<std::optional<question_pack::QuestionPack>> try_load_question_pack(const fs::path& path, DeckSource source) {
  return KY_TRY(read_pack_or_deck(path, source)).pack;
}

Status validate_id(const fs::path& path, std::string_view id) {
  // The empty test has to come first, as it guards id[0]. The first character must be a letter or
  // digit, so "2-a" passes while "-a" and "A1" fail.
  bool ok = !id.empty() && id.size() <= 96 && ((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= '0' && id[0] <= '9'));
  for (char c : id)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
  if (!ok)
    return failf("{} contains an invalid id; use lowercase ASCII letters, digits, '.', '_' or '-'", display_path(path));
  return {};
}

Status validate_single_line_text(std::string_view label, std::string_view text, size_t limit) {
  if (unicode::trim(text).empty()) return failf("{} must not be empty", label);
  // The whole text counts, outer white space included, and in characters, not bytes: "é" uses one
  // of the limit though it takes two bytes.
  size_t n = unicode::char_count(text);
  if (n > limit) return failf("{} is too long ({} > {})", label, n, limit);
  // One pass over the bytes of valid UTF-8: C0 controls and DEL are single
  // bytes, C1 controls are 0xC2 followed by 0x80 to 0x9F.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // U+0085 is C2 85 and is refused, while U+00A0 is C2 A0 and passes. The bounds test keeps the
    // look-ahead inside the text when C2 is the last byte.
    const bool c1 = b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (b <= 0x1F || b == 0x7F || c1) return failf("{} must not contain control characters", label);
  }
  return {};
}

// The kind is optional and only cross-checked: `expected` comes from the caller, and a deck that
// declares nothing passes.
Status validate_kind(const fs::path& path, const DeckFile& deck, DeckKind expected) {
  if (!deck.kind) return {};
  const std::string& k = *deck.kind;
  if (k == "quiz" || k == "typing") {
    DeckKind declared = k == "quiz" ? DeckKind::Quiz : DeckKind::Typing;
    if (declared == expected) return {};
    return failf("{} kind is {}, but content validates as {}", display_path(path), k, to_string(expected));
  }
  return failf("{} has unknown deck kind {}", display_path(path), k);
}

// Stops at the first fault. It does not look at `prompts`; only validate_deck_file refuses a deck
// with both lists filled.
Status validate_quiz_deck(const fs::path& path, const DeckFile& deck) {
  KY_TRY_VOID(validate_kind(path, deck, DeckKind::Quiz));
  std::string p = display_path(path);
  if (deck.questions.empty()) return failf("{} has no questions", p);
  if (deck.deck_id) KY_TRY_VOID(validate_id(path, *deck.deck_id));
  // The set holds views into the deck's own ids, so the deck must not change while it is in use.
  std::unordered_set<std::string_view> seen;  // linear in the deck's size
  seen.reserve(deck.questions.size());
  for (size_t i = 0; i < deck.questions.size(); ++i) {
    const auto& q = deck.questions[i];
    // The id is checked before it goes into any label, so the messages below carry only plain
    // ASCII ids.
    KY_TRY_VOID(validate_id(path, q.id));
    std::string label = fmt::format("{} question {}", p, q.id);
    KY_TRY_VOID(validate_single_line_text(label, q.question, 96));
    KY_TRY_VOID(validate_single_line_text(fmt::format("{} explanation", label), q.explanation, 160));
    if (q.choices.size() < 2 || q.choices.size() > 4)
      return failf("{} question {} must have two to four choices", p, q.id);
    // The index counts from zero: with three choices, 0 to 2 pass and 3 fails.
    if (q.answer >= q.choices.size()) return failf("{} question {} answer index {} is out of range", p, q.id, q.answer);
    // A linear search is enough, as the check above allows at most four choices.
    std::vector<std::string> keys;
    for (const auto& c : q.choices) {
      KY_TRY_VOID(validate_single_line_text(fmt::format("{} choice", label), c, 96));
      std::string key = choice_key(c);
      if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return failf("{} has duplicate choice text", label);
      keys.push_back(std::move(key));
    }
    if (!seen.insert(q.id).second) return failf("{} has duplicate question id {}", p, q.id);
  }
  return {};
}

// Follows the quiz checks with a limit of 150 characters for the text. The deck id is not
// examined, and load_typing_deck does not use it.
Status validate_typing_deck(const fs::path& path, const DeckFile& deck) {
  KY_TRY_VOID(validate_kind(path, deck, DeckKind::Typing));
  std::string p = display_path(path);
  if (deck.prompts.empty()) return failf("{} has no prompts", p);
  std::unordered_set<std::string_view> seen;  // linear in the deck's size
  seen.reserve(deck.prompts.size());
  for (size_t i = 0; i < deck.prompts.size(); ++i) {
    const auto& pr = deck.prompts[i];
    KY_TRY_VOID(validate_id(path, pr.id));
    KY_TRY_VOID(validate_single_line_text(fmt::format("{} prompt {}", p, pr.id), pr.text, 150));
    if (!seen.insert(pr.id).second) return failf("{} has duplicate prompt id {}", p, pr.id);
  }
  return {};
}

Result<std::vector<quiz::QuizQuestion>> load_quiz_deck(const fs::path& path, DeckSource source) {
  auto read = KY_TRY(read_pack_or_deck(path, source));
  // A pack makes its own questions, so the fixed values below apply to plain decks only.
  if (read.pack) return std::move(*read.pack).into_quiz_questions();
  DeckFile& deck = read.deck;
  KY_TRY_VOID(validate_quiz_deck(path, deck));
  std::string label = deck.deck_id.value_or("custom");
  std::vector<quiz::QuizQuestion> out;
  const size_t n = deck.questions.size();
  for (size_t i = 0; i < n; ++i) {
    // Strings are moved out of the deck, which is local and already validated. Validation must
    // stay before this loop.
    auto& q = deck.questions[i];
    quiz::QuizQuestion qq;
    qq.id = std::move(q.id);
    qq.source_label = label;
    qq.prompt = std::move(q.question);
    qq.choices = std::move(q.choices);
    qq.explanation = std::move(q.explanation);
    qq.skill_tags = {"custom"};
    qq.answer_index = static_cast<size_t>(q.answer);
    // Numbered from one in file order: a deck of three gives 1, 2 and 3, each with a total of 3.
    qq.number = i + 1;
    qq.total = n;
    // A plain deck has no fields for time, privacy or difficulty, so each of its questions gets
    // these same values.
    qq.duration_seconds = 30;
    qq.privacy = question_pack::PackPrivacy::LocalOnly;
    qq.difficulty = typing::Difficulty::Easy;
    out.push_back(std::move(qq));
  }
  return out;
}

Result<std::vector<typing::TypingPrompt>> load_typing_deck(const fs::path& path, DeckSource source) {
  auto deck = KY_TRY(read_deck(path, source));
  KY_TRY_VOID(validate_typing_deck(path, deck));
  std::vector<typing::TypingPrompt> out;
  for (auto& p : deck.prompts) out.push_back({std::move(p.id), std::move(p.text), p.difficulty});
  return out;
}

Result<DeckValidation> validate_deck_file(const fs::path& path, DeckSource source) {
  auto read = KY_TRY(read_pack_or_deck(path, source));
  // No validator runs here because the pack was validated when it was parsed.
  if (read.pack) return DeckValidation{path, DeckKind::Quiz, read.pack->questions.size()};
  const DeckFile& deck = read.deck;
  // Equal answers mean both lists are empty or both are filled, and either case is refused. Past
  // this point exactly one list has items, and it decides the kind.
  if (deck.prompts.empty() == deck.questions.empty())
    return fail("deck must contain either nonempty prompts or nonempty questions, not both");
  if (!deck.prompts.empty()) {
    KY_TRY_VOID(validate_typing_deck(path, deck));
    return DeckValidation{path, DeckKind::Typing, deck.prompts.size()};
  }
  KY_TRY_VOID(validate_quiz_deck(path, deck));
  return DeckValidation{path, DeckKind::Quiz, deck.questions.size()};
}

Result<std::vector<fs::path>> json_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(Error(files::os_error(ec.value())).context(fmt::format("failed to read {}", display_path(dir))));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(files::os_error(ec.value()));
    // The test is on the name alone and minds case: "a.JSON" is left out, while a folder called
    // "a.json" is listed and refused later by the folder reader.
    const auto name = it->path().filename().string();
    // ".json" alone is a hidden name without an extension.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) out.push_back(it->path());
  }
  // A failed increment makes the iterator equal to the end, which stops the loop as if the listing
  // were complete. This test tells the two apart.
  if (ec) return fail(files::os_error(ec.value()));
  // Directory order is unspecified, so sorting keeps listings and reports the same from run to
  // run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kelpyard::decks
