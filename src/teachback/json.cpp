// JSON forms of the teach-back records: the strict input readers for what an
// agent sends, and the store documents' readers and writers.
#include <initializer_list>

#include "base/json.h"
#include "base/json_fields.h"
#include "teachback/teachback.h"

namespace kelpyard::teachback {

namespace {

using json::Fields;
using json::Value;

// A record arrives as an object or as an array of its field values in
// declaration order; trailing optional fields may be left off the array.
Result<Value> record_object(const Value& v, std::string_view name, std::initializer_list<std::string_view> fields,
                            size_t required) {
  // Anything but an array passes through untouched, so a wrong type such as a string is left for
  // the field reader to judge.
  if (!v.is_array()) return v;
  // An array may be short only by its optional tail. For CapsuleEvidence, with one required field
  // of two, lengths 1 and 2 pass, while 0 and 3 fail before a value is read.
  if (v.size() < required || v.size() > fields.size())
    return failf("invalid length {}, expected struct {} with {} elements", v.size(), name, fields.size());
  Value obj = Value::object();
  size_t i = 0;
  for (auto f : fields) {
    // Fields past the end of a short array stay out of the object, so they read as absent rather
    // than as null.
    if (i >= v.size()) break;
    obj[std::string(f)] = v[i++];
  }
  return obj;
}

Result<Fields> fields_of(const Value& obj, std::string_view name, std::initializer_list<std::string_view> fields,
                         bool deny_unknown) {
  return Fields::of(obj, name, fields, deny_unknown);
}

// Declares both the rebuilt object and its field reader in the caller's scope, which keeps the
// object alive while the reader is in use. It expands to two statements, so it can't be the body
// of an unbraced if. The field list serves both the array mapping and the reader, so the two agree
// on the names.
#define TB_FIELDS(var, src, name, required, deny, ...)                                      \
  Value var##_obj = KY_TRY(record_object(src, name, {__VA_ARGS__}, required));              \
  Fields var = KY_TRY(fields_of(var##_obj, name, {__VA_ARGS__}, deny))

// Readers of agent input pass true for the deny flag, which asks for unknown fields to be refused.
// The readers of stored forms below pass false.
Result<CapsuleEvidence> evidence_from(const Value& v) {
  TB_FIELDS(f, v, "CapsuleEvidence", 1, true, "path", "symbol");
  CapsuleEvidence e;
  e.path = KY_TRY(f.str("path"));
  e.symbol = KY_TRY(f.opt_str("symbol"));
  return e;
}

// In array form position alone decides the meaning: the second value is the claim and the third
// the common confusion. Reordering the list would silently change what such input means, while
// object input would still read the same.
Result<TeachingCapsule> capsule_from(const Value& v) {
  TB_FIELDS(f, v, "TeachingCapsule", 5, true, "concept", "claim", "common_confusion", "why_it_matters", "evidence");
  TeachingCapsule c;
  c.concept_ = KY_TRY(f.str("concept"));
  c.claim = KY_TRY(f.str("claim"));
  c.common_confusion = KY_TRY(f.str("common_confusion"));
  c.why_it_matters = KY_TRY(f.str("why_it_matters"));
  const Value* ev = KY_TRY(f.list("evidence", false));
  // The first bad evidence entry fails the whole capsule; a partly filled one is not returned.
  for (const auto& e : *ev) c.evidence.push_back(KY_TRY(evidence_from(e)));
  return c;
}

Result<StoredEvidence> stored_evidence_from(const Value& v) {
  TB_FIELDS(f, v, "StoredEvidence", 1, false, "path", "symbol", "sha256");
  StoredEvidence e;
  e.path = KY_TRY(f.str("path"));
  e.symbol = KY_TRY(f.opt_str("symbol"));
  e.sha256 = KY_TRY(f.str("sha256"));
  return e;
}

// Differs from the agent's form by the id and revision in front and by the hash in the evidence.
// Neither comes from the agent: its reader has no such fields.
Result<StoredCapsule> stored_capsule_from(const Value& v) {
  TB_FIELDS(f, v, "StoredCapsule", 7, false, "id", "revision", "concept", "claim", "common_confusion",
            "why_it_matters", "evidence");
  StoredCapsule c;
  c.id = KY_TRY(f.str("id"));
  c.revision = KY_TRY(f.u<uint32_t>("revision"));
  c.concept_ = KY_TRY(f.str("concept"));
  c.claim = KY_TRY(f.str("claim"));
  c.common_confusion = KY_TRY(f.str("common_confusion"));
  c.why_it_matters = KY_TRY(f.str("why_it_matters"));
  const Value* ev = KY_TRY(f.list("evidence", false));
  for (const auto& e : *ev) c.evidence.push_back(KY_TRY(stored_evidence_from(e)));
  return c;
}

// An absent value becomes an explicit null, so a stored evidence entry has its symbol key whether
// or not a symbol was given.
json::Ordered opt(const std::optional<std::string>& s) { return s ? json::Ordered(*s) : json::Ordered(nullptr); }

}  // namespace

// Checks shape and types only. The version number is carried through as read, and the limits on
// counts and lengths are not applied here.
Result<CapsuleBatch> batch_from_json(const Value& v) {
  TB_FIELDS(f, v, "CapsuleBatch", 2, true, "schema_version", "capsules");
  CapsuleBatch b;
  b.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  const Value* caps = KY_TRY(f.list("capsules", false));
  for (const auto& c : *caps) b.capsules.push_back(KY_TRY(capsule_from(c)));
  return b;
}

Result<CapsuleBatch> batch_from_text(std::string_view text) {
  Value v = KY_TRY(json::parse(text));
  return batch_from_json(v);
}

Result<TeachingRequestInput> request_from_json(const Value& v) {
  TB_FIELDS(f, v, "TeachingRequestInput", 0, true, "schema_version");
  TeachingRequestInput in;
  // No field is required, so {} and [] are both valid and leave the version at the struct's own
  // default.
  if (f.get("schema_version")) in.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  return in;
}

Result<TeachingRequestInput> request_from_text(std::string_view text) {
  Value v = KY_TRY(json::parse(text));
  return request_from_json(v);
}

// Accepts a registry of whatever version; find_repository and ensure_repository compare the number
// before they use the entries.
Result<Registry> registry_from_json(const Value& v) {
  TB_FIELDS(f, v, "Registry", 2, false, "schema_version", "entries");
  Registry r;
  r.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  const Value* entries = KY_TRY(f.value("entries"));
  // Unlike the records, this map has no fixed field names, so an array can't stand in for it.
  if (!entries->is_object())
    return failf("invalid type: {}, expected a map", json::describe(*entries));
  for (auto it = entries->begin(); it != entries->end(); ++it)
    r.entries[it.key()] = KY_TRY(json::as_string(it.value()));
  return r;
}

// Doesn't judge the version or the repository id. submit_in_dir compares both with what it expects
// before it changes a store.
Result<CapsuleStore> store_from_json(const Value& v) {
  TB_FIELDS(f, v, "CapsuleStore", 4, false, "schema_version", "repository_id", "pack_version", "capsules");
  CapsuleStore s;
  s.schema_version = KY_TRY(f.u<uint16_t>("schema_version"));
  s.repository_id = KY_TRY(f.str("repository_id"));
  s.pack_version = KY_TRY(f.u<uint32_t>("pack_version"));
  const Value* caps = KY_TRY(f.list("capsules", false));
  for (const auto& c : *caps) s.capsules.push_back(KY_TRY(stored_capsule_from(c)));
  return s;
}

// Must stay in step with registry_from_json: a key renamed here alone would make the next read of
// the saved file fail.
json::Ordered to_ordered(const Registry& r) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = r.schema_version;
  json::Ordered entries = json::Ordered::object();
  for (const auto& [k, id] : r.entries) entries[k] = id;  // std::map: ascending byte order
  o["entries"] = std::move(entries);
  return o;
}

// Capsules are written in the order they have in the vector, which submit_in_dir has sorted by id,
// so an unchanged set gives the same text again.
json::Ordered to_ordered(const CapsuleStore& s) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = s.schema_version;
  o["repository_id"] = s.repository_id;
  o["pack_version"] = s.pack_version;
  json::Ordered caps = json::Ordered::array();
  for (const auto& c : s.capsules) {
    json::Ordered co = json::Ordered::object();
    co["id"] = c.id;
    co["revision"] = c.revision;
    co["concept"] = c.concept_;
    co["claim"] = c.claim;
    co["common_confusion"] = c.common_confusion;
    co["why_it_matters"] = c.why_it_matters;
    json::Ordered ev = json::Ordered::array();
    for (const auto& e : c.evidence) {
      json::Ordered eo = json::Ordered::object();
      eo["path"] = e.path;
      eo["symbol"] = opt(e.symbol);
      eo["sha256"] = e.sha256;
      ev.push_back(std::move(eo));
    }
    co["evidence"] = std::move(ev);
    caps.push_back(std::move(co));
  }
  o["capsules"] = std::move(caps);
  return o;
}

namespace {
json::Ordered privacy_json(const PrivacyReceipt& p) {
  json::Ordered o = json::Ordered::object();
  o["storage"] = p.storage;
  o["network_used"] = p.network_used;
  o["source_text_retained"] = p.source_text_retained;
  o["cloud_sync_allowed"] = p.cloud_sync_allowed;
  return o;
}
}  // namespace

// Serves as the result of the get_teaching_request tool. The limits are nested in an object of
// their own, so an agent can read them without parsing the instructions.
json::Ordered to_ordered(const TeachingRequestOutput& r) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = r.schema_version;
  o["confidence"] = r.confidence;
  o["instructions"] = r.instructions;
  json::Ordered l = json::Ordered::object();
  l["max_capsules"] = r.limits.max_capsules;
  l["max_evidence_per_capsule"] = r.limits.max_evidence_per_capsule;
  l["concept_chars"] = r.limits.concept_chars;
  l["claim_chars"] = r.limits.claim_chars;
  l["common_confusion_chars"] = r.limits.common_confusion_chars;
  l["why_it_matters_chars"] = r.limits.why_it_matters_chars;
  o["limits"] = std::move(l);
  o["privacy"] = privacy_json(r.privacy);
  return o;
}

json::Ordered to_ordered(const ValidationOutput& r) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = r.schema_version;
  o["ok"] = r.ok;
  o["accepted"] = r.accepted;
  o["confidence"] = r.confidence;
  o["privacy"] = privacy_json(r.privacy);
  return o;
}

// The counts cover different sets. If a store of 5 gets one identical, one altered and one new
// capsule, accepted is 2, unchanged 1 and stored 6, while fresh_questions may be lower than stored
// because stale capsules give no question.
json::Ordered to_ordered(const SubmitOutput& r) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = r.schema_version;
  o["ok"] = r.ok;
  o["repository_id"] = r.repository_id;
  o["accepted"] = r.accepted;
  o["unchanged"] = r.unchanged;
  o["stored"] = r.stored;
  o["fresh_questions"] = r.fresh_questions;
  o["pack_path"] = r.pack_path;
  o["confidence"] = r.confidence;
  o["privacy"] = privacy_json(r.privacy);
  return o;
}

json::Ordered to_ordered(const StatusOutput& r) {
  json::Ordered o = json::Ordered::object();
  o["schema_version"] = r.schema_version;
  o["configured"] = r.configured;
  // Left out altogether when unknown, unlike the evidence symbol, which is written as null.
  if (r.repository_id) o["repository_id"] = *r.repository_id;
  o["stored"] = r.stored;
  o["fresh"] = r.fresh;
  o["stale"] = r.stale;
  o["confidence"] = r.confidence;
  o["privacy"] = privacy_json(r.privacy);
  return o;
}

}  // namespace kelpyard::teachback
