/*
 * Reads question-pack JSON into checked in-memory packs, writes packs back as JSON, and turns them
 * into quiz questions. Text passes through strip_boms and json::parse, then the read_* functions
 * settle shape and types, and QuestionPack::validate applies the content rules;
 * QuestionPack::parse runs both stages, so load, official_catalog and deck_questions go on only
 * with a pack that passed. The name tables tie both directions together: reading casts a table
 * index to an enum and writing indexes the table by that enum, so their orders have to agree. The
 * first error stops the work and travels up, gaining the pack's label on the way.
 */
#include "drills/question_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/embedded.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/strings.h"

namespace kelpyard::question_pack {

namespace {

// Constant tables, not vectors: nothing of this file runs at process start.
constexpr std::array<std::string_view, 4> kOrigins = {"official", "community", "personal", "codebase"};
// Position 0 is public and 1 is local_only, matching PackPrivacy's explicit values. Swapping them
// would make a local_only pack read as public.
constexpr std::array<std::string_view, 2> kPrivacies = {"public", "local_only"};
// Same order as SourceKind: "standard" is the third entry, index 2, which is SourceKind::Standard.
constexpr std::array<std::string_view, 6> kSourceKinds = {"documentation", "textbook",   "standard",
                                                          "editorial",     "local_file", "local_repository"};
constexpr std::array<std::string_view, 1> kQuestionKinds = {"multiple_choice"};
// Used by position with typing::Difficulty in read_question and again in to_json, so a reordering
// here has to follow that enum.
constexpr std::array<std::string_view, 3> kDifficulties = {"easy", "medium", "hard"};

using json::Fields;
using json::Value;


// Tests decoded code points, not bytes, because UTF-8 continuation bytes overlap the 0x80 to 0x9F
// range: "À" is C3 80 and would be refused by a byte test. Tab and newline count as controls too.
bool has_control(std::string_view s) {
  for (char32_t c : unicode::decode(s))
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

// ---- reading

Result<LicenseInfo> read_license(const Value& v, const json::Positions* pos) {
  auto f = KY_TRY(Fields::of(v, "LicenseInfo", {"name", "spdx", "url"}, true, pos));
  LicenseInfo l;
  l.name = KY_TRY(f.str("name"));
  // Either identifier may be absent at this stage; validate_license later insists that one of the
  // two is non-empty.
  l.spdx = KY_TRY(f.opt_str("spdx"));
  l.url = KY_TRY(f.opt_str("url"));
  return l;
}

Result<PackSource> read_source(const Value& v, const json::Positions* pos) {
  auto f = KY_TRY(Fields::of(v, "PackSource", {"id", "kind", "title", "url", "license", "reference_only"}, true, pos));
  PackSource s;
  s.id = KY_TRY(f.str("id"));
  s.kind = static_cast<SourceKind>(KY_TRY(json::as_variant(*KY_TRY(f.value("kind")), kSourceKinds, pos)));
  s.title = KY_TRY(f.str("title"));
  s.url = KY_TRY(f.opt_str("url"));
  // Without the key the optional stays empty, and likewise reference_only below keeps its default
  // of false.
  if (f.present("license")) s.license = KY_TRY(read_license(*KY_TRY(f.value("license")), pos));
  if (f.present("reference_only")) s.reference_only = KY_TRY(f.boolean("reference_only"));
  return s;
}

// Settles shape and types only. A revision of 0 or a correct_choice_id that matches no choice
// still reads, and is refused later by PackQuestion::validate.
Result<PackQuestion> read_question(const Value& v, const json::Positions* pos) {
  auto f = KY_TRY(Fields::of(v, "PackQuestion",
                             {"type", "id", "revision", "prompt", "choices", "correct_choice_id", "explanation",
                              "difficulty", "duration_seconds", "skill_tags", "evidence"},
                             true, pos));
  PackQuestion q;
  q.type = static_cast<QuestionKind>(KY_TRY(json::as_variant(*KY_TRY(f.value("type")), kQuestionKinds, pos)));
  q.id = KY_TRY(f.str("id"));
  q.revision = KY_TRY(f.u<uint32_t>("revision"));
  q.prompt = KY_TRY(f.str("prompt"));
  for (const auto& c : *KY_TRY(f.list("choices", false))) {
    auto cf = KY_TRY(Fields::of(c, "PackChoice", {"id", "text"}, true, pos));
    q.choices.push_back({KY_TRY(cf.str("id")), KY_TRY(cf.str("text"))});
  }
  q.correct_choice_id = KY_TRY(f.str("correct_choice_id"));
  q.explanation = KY_TRY(f.str("explanation"));
  q.difficulty = static_cast<typing::Difficulty>(KY_TRY(json::as_variant(*KY_TRY(f.value("difficulty")), kDifficulties, pos)));
  q.duration_seconds = KY_TRY(f.u<uint16_t>("duration_seconds"));
  for (const auto& t : *KY_TRY(f.list("skill_tags", true))) q.skill_tags.push_back(KY_TRY(json::as_string(t, pos)));
  for (const auto& e : *KY_TRY(f.list("evidence", false))) {
    auto ef = KY_TRY(Fields::of(e, "EvidenceRef", {"source_id", "locator", "note"}, true, pos));
    q.evidence.push_back({KY_TRY(ef.str("source_id")), KY_TRY(ef.str("locator")), KY_TRY(ef.opt_str("note"))});
  }
  return q;
}

// `pos` may be null, as it is on parse's first attempt. It is handed down to the nested readers so
// that a fault deep inside a question can be located as well. Values are not judged here: a
// schema_version of 2 is read as a number and refused in validate.
Result<QuestionPack> read_pack(const Value& v, const json::Positions* pos) {
  auto f = KY_TRY(Fields::of(v, "QuestionPack",
                             {"schema_version", "id", "version", "title", "short_title", "description", "origin",
                              "privacy", "license", "authors", "skill_tags", "sources", "questions"},
                             true, pos));
  QuestionPack p;
  p.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  p.id = KY_TRY(f.str("id"));
  p.version = KY_TRY(f.u<uint32_t>("version"));
  p.title = KY_TRY(f.str("title"));
  p.short_title = KY_TRY(f.str("short_title"));
  p.description = KY_TRY(f.str("description"));
  p.origin = static_cast<PackOrigin>(KY_TRY(json::as_variant(*KY_TRY(f.value("origin")), kOrigins, pos)));
  p.privacy = static_cast<PackPrivacy>(KY_TRY(json::as_variant(*KY_TRY(f.value("privacy")), kPrivacies, pos)));
  p.license = KY_TRY(read_license(*KY_TRY(f.value("license")), pos));
  p.authors = KY_TRY(f.str_list("authors"));
  for (const auto& t : *KY_TRY(f.list("skill_tags", true))) p.skill_tags.push_back(KY_TRY(json::as_string(t, pos)));
  for (const auto& s : *KY_TRY(f.list("sources", false))) p.sources.push_back(KY_TRY(read_source(s, pos)));
  for (const auto& q : *KY_TRY(f.list("questions", false))) p.questions.push_back(KY_TRY(read_question(q, pos)));
  return p;
}

// The form in which choice texts are compared, so that " Git " and "git" count as the same answer.
// Only ASCII letters are folded; "É" and "é" stay different.
std::string lower_ascii_trimmed(std::string_view s) { return unicode::ascii_lower(unicode::trim(s)); }

}  // namespace

// These overloads index without a bounds check, so the value must be a declared enumerator. The
// views point at string literals and stay valid for the whole run.
std::string_view to_string(PackOrigin v) { return kOrigins[static_cast<size_t>(v)]; }
std::string_view to_string(PackPrivacy v) { return kPrivacies[static_cast<size_t>(v)]; }
std::string_view to_string(SourceKind v) { return kSourceKinds[static_cast<size_t>(v)]; }
std::string_view to_string(QuestionKind v) { return kQuestionKinds[static_cast<size_t>(v)]; }

Result<std::string> read_regular_text_file(const std::filesystem::path& path) {
  auto bytes = files::read_regular_file(path);
  // Rebuilds the error from its root alone and drops outer context, so that the caller's own
  // message can name the file without repeating it.
  if (!bytes) return fail(Error(bytes.error().root()));
  if (!unicode::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// A directory counts as special too. A failed stat gives false, so a missing path is not mistaken
// for a device or FIFO.
bool is_special_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Returns a view into the caller's buffer, which has to outlive it. Text shorter than three bytes
// is harmless: substr just yields what is there, the comparison fails and the loop ends.
std::string_view strip_boms(std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

Result<std::string> read_user_text_file(const std::filesystem::path& path) {
  const files::Fd file = KY_TRY(files::open_user_file(path));
  // A borrowed number: `file` remains the owner and must stay in scope for the reads and the fstat
  // below.
  const int fd = file.get();
  std::string out;
  char buf[65536];
  while (true) {
    // A read may return fewer bytes than asked for, so only a return of 0 ends the loop.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that arrives before any data is not a failure; the read is simply tried again.
      if (errno == EINTR) continue;
      return fail(files::os_error(errno));
    }
    if (n == 0) break;
    // A deck or pack is small; a huge file is a mistake, not something to load.
    if (out.size() + static_cast<size_t>(n) > files::kDefaultReadCap)
      return failf("file is larger than {} bytes", files::kDefaultReadCap);
    out.append(buf, static_cast<size_t>(n));
  }
  // A FIFO or device that gave nothing (no writer ever came) is named for
  // what it is, not read as an empty document.
  if (struct stat st {}; out.empty() && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) return fail("not a regular file");
  // Checked once on the whole text, since a multi-byte character may be split between two reads
  // and neither half would be valid alone. An empty regular file passes and gives an empty string.
  if (!unicode::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

// ---- shared rules

Status validate_id(std::string_view name, std::string_view value) {
  // The checks sit in a lambda so that each failure gives the same message. An id has 1 to 96
  // bytes and starts with a letter or digit: "git.2" passes, ".git" and "Git" do not. As '/' is
  // refused, the "pack/question" ids built in into_quiz_questions split in just one way.
  auto ok = [&] {
    if (value.empty() || value.size() > 96) return false;
    char first = value[0];
    if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) return false;
    for (char c : value)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
    return true;
  };
  if (!ok()) return failf("{} id must use lowercase ASCII letters, digits, '.', '_' or '-'", name);
  return {};
}

Status validate_text(std::string_view name, std::string_view value, size_t limit) {
  if (strings::is_blank(value)) return failf("{} must not be empty", name);
  // The limit counts characters, not bytes, and is inclusive: with a limit of 96, a prompt of 96
  // characters passes and one of 97 reports "97 > 96".
  size_t n = unicode::char_count(value);
  if (n > limit) return failf("{} is too long ({} > {})", name, n, limit);
  if (has_control(value)) return failf("{} must not contain control characters", name);
  return {};
}

Status validate_tags(std::string_view name, const std::vector<std::string>& tags) {
  if (tags.empty()) return failf("{} must include at least one skill tag", name);
  for (size_t i = 0; i < tags.size(); ++i) {
    KY_TRY_VOID(validate_id("skill tag", tags[i]));
    // Compares with the earlier tags only, so the second occurrence is the one reported. Exact
    // comparison is enough because validate_id has already refused capitals.
    for (size_t j = 0; j < i; ++j)
      if (tags[j] == tags[i]) return failf("{} has duplicate skill tag {}", name, tags[i]);
  }
  return {};
}

Status validate_license(std::string_view name, const LicenseInfo& license) {
  KY_TRY_VOID(validate_text(fmt::format("{} license name", name), license.name, 120));
  bool spdx = license.spdx && !license.spdx->empty();
  bool url = license.url && !license.url->empty();
  if (!spdx && !url) return failf("{} license must include an SPDX identifier or URL", name);
  return {};
}

// ---- validation

Status PackQuestion::validate(const std::set<std::string>& source_ids) const {
  // The question's own id is not checked here; QuestionPack::validate runs validate_id on it
  // before calling this, so the messages can quote it.
  if (revision == 0) return failf("question {} revision must be at least 1", id);
  KY_TRY_VOID(validate_text("question prompt", prompt, 96));
  KY_TRY_VOID(validate_text("question explanation", explanation, 160));
  // Four is also the number of choices QuizSession::handle_key gives direct keys to (a to d, 1 to
  // 4).
  if (choices.size() < 2 || choices.size() > 4) return failf("question {} must have two to four choices", id);
  for (size_t i = 0; i < choices.size(); ++i) {
    KY_TRY_VOID(validate_id("choice", choices[i].id));
    KY_TRY_VOID(validate_text("choice text", choices[i].text, 96));
    // Unique ids ensure that correct_choice_id can match one choice at most; the search further
    // down makes sure that it matches one.
    for (size_t j = 0; j < i; ++j) {
      if (choices[j].id == choices[i].id) return failf("question {} has duplicate choice id {}", id, choices[i].id);
    }
    // Runs after the id pass, so a choice that repeats both id and text is reported for its id.
    // Two texts that differ only in ASCII case or outer spaces would leave the user guessing which
    // one is right.
    for (size_t j = 0; j < i; ++j) {
      if (lower_ascii_trimmed(choices[j].text) == lower_ascii_trimmed(choices[i].text))
        return failf("question {} has duplicate choice text", id);
    }
  }
  bool found = false;
  for (const auto& c : choices) found = found || c.id == correct_choice_id;
  if (!found) return failf("question {} correct_choice_id {} does not exist", id, correct_choice_id);
  // Both ends are included: 5 and 120 pass, 4 and 121 do not.
  if (duration_seconds < 5 || duration_seconds > 120) return failf("question {} duration_seconds must be 5..=120", id);
  KY_TRY_VOID(validate_tags(fmt::format("question {}", id), skill_tags));
  if (evidence.empty()) return failf("question {} must include evidence", id);
  for (const auto& e : evidence) {
    if (!source_ids.count(e.source_id)) return failf("question {} references unknown source {}", id, e.source_id);
    KY_TRY_VOID(validate_text("evidence locator", e.locator, 160));
    // A missing note is fine, but one that is present must hold text, because validate_text
    // refuses blanks.
    if (e.note) KY_TRY_VOID(validate_text("evidence note", *e.note, 240));
  }
  return {};
}

Status QuestionPack::validate() const {
  // Checked before everything else, so a pack of another schema is reported as such and not for
  // some rule of this one.
  if (schema_version != 1) return failf("unsupported schema_version {}; expected {}", schema_version, 1);
  KY_TRY_VOID(validate_id("pack", id));
  if (version == 0) return fail("pack version must be at least 1");
  KY_TRY_VOID(validate_text("pack title", title, 80));
  KY_TRY_VOID(validate_text("pack short_title", short_title, 24));
  KY_TRY_VOID(validate_text("pack description", description, 240));
  bool author = false;
  // One author with text is enough; blank entries beside it are tolerated.
  for (const auto& a : authors) author = author || !strings::is_blank(a);
  if (!author) return fail("pack authors must contain at least one nonempty author");
  KY_TRY_VOID(validate_license("pack", license));
  KY_TRY_VOID(validate_tags("pack", skill_tags));
  // Origin limits privacy at two points: codebase packs stay local_only and official ones are
  // public. Community and personal packs may be either.
  if (origin == PackOrigin::Codebase && privacy == PackPrivacy::Public) return fail("codebase packs must be local_only");
  if (origin == PackOrigin::Official && privacy == PackPrivacy::LocalOnly) return fail("official packs must be public");
  if (sources.empty()) return fail("pack must declare at least one source");
  // Filled completely before the questions are looked at, because each piece of evidence is looked
  // up in it.
  std::set<std::string> source_ids;
  for (const auto& s : sources) {
    KY_TRY_VOID(validate_id("source", s.id));
    KY_TRY_VOID(validate_text("source title", s.title, 160));
    if (source_ids.count(s.id)) return failf("duplicate source id {}", s.id);
    source_ids.insert(s.id);
    // A public pack has to cite sources that other people can reach, so local files and
    // repositories are refused and a URL is required. A local_only pack skips both checks.
    if (privacy == PackPrivacy::Public) {
      if (s.kind == SourceKind::LocalFile || s.kind == SourceKind::LocalRepository)
        return fail("local sources are allowed only in local_only packs");
      if (!s.url || s.url->empty()) return failf("public source {} must include a URL", s.id);
    }
    if (s.license) KY_TRY_VOID(validate_license("source", *s.license));
  }
  if (questions.empty()) return fail("pack must contain at least one question");
  std::set<std::string> question_ids;
  for (const auto& q : questions) {
    // Has to come before q.validate, which puts the id into its messages without checking it.
    KY_TRY_VOID(validate_id("question", q.id));
    if (question_ids.count(q.id)) return failf("duplicate question id {}", q.id);
    question_ids.insert(q.id);
    KY_TRY_VOID(q.validate(source_ids));
  }
  return {};
}

Result<QuestionPack> QuestionPack::parse(std::string_view text, std::string_view label) {
  const std::string_view body = strip_boms(text);
  // The lambda gives KY_TRY a scope to return from, so JSON syntax errors and shape errors both
  // come out as `pack` and get the same "failed to parse" context below.
  auto pack = [&]() -> Result<QuestionPack> {
    const auto value = KY_TRY(json::parse(body));
    // The first attempt runs without positions, so a good pack never pays for building the index.
    if (auto read = read_pack(value, nullptr)) return read;
    // Read again with the text indexed, so the error says where the fault is.
    const json::Positions pos = json::Positions::index(body, value);
    return read_pack(value, &pos);
  }();
  if (!pack) return fail(std::move(pack.error()).context(fmt::format("failed to parse question pack {}", label)));
  // Separate wording from the failure above: here the document was readable but broke a content
  // rule.
  if (auto ok = pack->validate(); !ok)
    return fail(std::move(ok.error()).context(fmt::format("invalid question pack {}", label)));
  return pack;
}

Result<QuestionPack> QuestionPack::load(const std::filesystem::path& path) {
  // File names need not be valid UTF-8, so the label is a cleaned copy for messages only; the file
  // itself is opened by the original path.
  std::string label = unicode::sanitize_utf8(path.string());
  auto text = read_user_text_file(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read question pack {}", label)));
  // No context is added here, since parse already puts the label into its errors.
  return parse(*text, label);
}

// Callable only on an rvalue, because the texts are moved out of the pack, which should not be
// used afterwards. An empty pack would give an empty list, but validation rules that out.
std::vector<quiz::QuizQuestion> QuestionPack::into_quiz_questions() && {
  std::vector<quiz::QuizQuestion> out;
  const size_t n = questions.size();
  for (size_t i = 0; i < n; ++i) {
    auto& q = questions[i];
    quiz::QuizQuestion qq;
    // The pack id keeps equal question ids in different packs apart: pack "git" with question "q1"
    // gives "git/q1".
    qq.id = fmt::format("{}/{}", id, q.id);
    // Copied, not moved, because each question of the pack needs it.
    qq.source_label = short_title;
    qq.prompt = std::move(q.prompt);
    for (size_t c = 0; c < q.choices.size(); ++c) {
      // Turns the answer's id into its position. Without a match answer_index would keep its
      // default of 0 and mark the first choice as correct, which is why the pack has to be
      // validated first.
      if (q.choices[c].id == q.correct_choice_id) qq.answer_index = c;
      qq.choices.push_back(std::move(q.choices[c].text));
    }
    qq.explanation = std::move(q.explanation);
    qq.skill_tags = std::move(q.skill_tags);
    qq.number = i + 1;
    qq.total = n;
    qq.duration_seconds = q.duration_seconds;
    // Carried into every question because QuizSession::result derives its local_only flag from it.
    qq.privacy = privacy;
    qq.difficulty = q.difficulty;
    out.push_back(std::move(qq));
  }
  return out;
}

// ---- written form

namespace {
// An absent value is written as null and not left out, so the written keys are the same for each
// pack.
json::Ordered opt(const std::optional<std::string>& s) { return s ? json::Ordered(*s) : json::Ordered(nullptr); }

json::Ordered license_json(const LicenseInfo& l) {
  json::Ordered o = json::Ordered::object();
  o["name"] = l.name;
  o["spdx"] = opt(l.spdx);
  o["url"] = opt(l.url);
  return o;
}
}  // namespace

// Keys are written in the order of the assignments, which is the order of the key lists in the
// read_* functions; a new field belongs in both places. Nothing is validated here.
std::string QuestionPack::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = schema_version;
  o["id"] = id;
  o["version"] = version;
  o["title"] = title;
  o["short_title"] = short_title;
  o["description"] = description;
  o["origin"] = std::string(to_string(origin));
  o["privacy"] = std::string(to_string(privacy));
  o["license"] = license_json(license);
  o["authors"] = authors;
  o["skill_tags"] = skill_tags;
  json::Ordered srcs = json::Ordered::array();
  for (const auto& s : sources) {
    json::Ordered so = json::Ordered::object();
    so["id"] = s.id;
    so["kind"] = std::string(to_string(s.kind));
    so["title"] = s.title;
    so["url"] = opt(s.url);
    so["license"] = s.license ? license_json(*s.license) : json::Ordered(nullptr);
    so["reference_only"] = s.reference_only;
    srcs.push_back(std::move(so));
  }
  o["sources"] = std::move(srcs);
  json::Ordered qs = json::Ordered::array();
  for (const auto& q : questions) {
    json::Ordered qo = json::Ordered::object();
    qo["type"] = std::string(to_string(q.type));
    qo["id"] = q.id;
    qo["revision"] = q.revision;
    qo["prompt"] = q.prompt;
    json::Ordered cs = json::Ordered::array();
    for (const auto& c : q.choices) {
      json::Ordered co = json::Ordered::object();
      co["id"] = c.id;
      co["text"] = c.text;
      cs.push_back(std::move(co));
    }
    qo["choices"] = std::move(cs);
    qo["correct_choice_id"] = q.correct_choice_id;
    qo["explanation"] = q.explanation;
    qo["difficulty"] = std::string(kDifficulties[static_cast<size_t>(q.difficulty)]);
    qo["duration_seconds"] = q.duration_seconds;
    qo["skill_tags"] = q.skill_tags;
    json::Ordered ev = json::Ordered::array();
    for (const auto& e : q.evidence) {
      json::Ordered eo = json::Ordered::object();
      eo["source_id"] = e.source_id;
      eo["locator"] = e.locator;
      eo["note"] = opt(e.note);
      ev.push_back(std::move(eo));
    }
    qo["evidence"] = std::move(ev);
    qs.push_back(std::move(qo));
  }
  o["questions"] = std::move(qs);
  return json::dump_pretty(o) + "\n";
}

// ---- official packs

OfficialPackText official_pack_text(cli::QuizDeckArg deck) {
  struct Row {
    const char* file;
    const char* label;
  };
  // Rows follow the order of cli::QuizDeckArg, because the deck's value is used as the index. A
  // new deck needs its row here at the same position and an entry in official_catalog's list.
  static constexpr Row kRows[] = {
      {"packs/codex.json", "embedded agent workflow pack"},
      {"packs/git.json", "embedded Git pack"},
      {"packs/ferrite.json", "embedded Ferrite pack"},
      {"packs/physics.json", "embedded mechanics pack"},
      {"packs/circuits.json", "embedded circuits pack"},
  };
  const Row& row = kRows[static_cast<size_t>(deck)];
  auto text = embedded::find(row.file);
  // A file that is not embedded becomes empty text. That is not JSON, so the parse that follows
  // fails under this row's label.
  return {text.value_or(std::string_view()), row.label};
}

Result<std::vector<OfficialPackSummary>> official_catalog() {
  std::vector<OfficialPackSummary> out;
  for (auto deck : {cli::QuizDeckArg::Codex, cli::QuizDeckArg::Git, cli::QuizDeckArg::Ferrite,
                    cli::QuizDeckArg::Physics, cli::QuizDeckArg::Circuits}) {
    auto [text, label] = official_pack_text(deck);
    // Each pack is parsed and validated in full just to be summarised, and the first one that
    // fails ends the catalogue with its error.
    auto pack = KY_TRY(QuestionPack::parse(text, label));
    out.push_back({pack.id, pack.title, pack.questions.size(), pack.version, pack.privacy});
  }
  return out;
}

}  // namespace kelpyard::question_pack

namespace kelpyard::quiz {

std::vector<QuizQuestion> deck_questions(cli::QuizDeckArg deck) {
  auto [text, label] = question_pack::official_pack_text(deck);
  auto pack = question_pack::QuestionPack::parse(text, label);
  // The return type has no room for an error, so a broken pack ends the process here.
  if (!pack) {
    std::fprintf(stderr, "embedded official question pack must validate\n");
    std::abort();
  }
  // The move is needed to call the rvalue-only conversion; `pack` is not touched again.
  return std::move(*pack).into_quiz_questions();
}

}  // namespace kelpyard::quiz
