/*
 * Stored label documents are parsed strictly here and merged with the four built-in labels into
 * the list the rest of the engine reads. Parsing is all or nothing: one bad entry makes the whole
 * document read as empty, and the built-in labels then apply with their defaults. Nothing is
 * cached in this code, so each lookup by id or assignment reads the store again and sees the
 * latest write. Assignments are kept apart from labels and joined to them only through the label
 * id.
 */
#include "engine/connections/labels.h"

#include <array>
#include <utility>

#include "base/json/value.h"
#include "base/text/white_space.h"
#include "engine/state/engine_state.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

// Both tables are indexed by the enum's numeric value, and the parsers cast the index back, so
// their order must match the enums: LabelColor::Red is 2 and gives "Red". The texts are also what
// is stored, so changing one makes documents that hold the old text unreadable.
constexpr std::array<std::string_view, 8> color_texts = {"Green", "Amber", "Red", "Blue", "Purple", "Pink", "Teal", "Slate"};
constexpr std::array<std::string_view, 3> drop_texts = {"always", "setting", "never"};

// A known member given twice makes the document unreadable, as any other
// fault of it does.
const json::Value* member(const json::Object& object, std::string_view key, bool& bad) {
  // `bad` is only ever set, never cleared, so a caller can look up several members in a row and
  // test it once at the end.
  for (const json::Member& m : object) {
    if (m.key() != key) continue;
    if (m.repeated()) bad = true;
    return &m.value;
  }
  return nullptr;
}

// A missing flag leaves `out` at its default and counts as success; a member of another type, null
// included, fails.
bool read_flag(const json::Object& object, std::string_view key, bool& out) {
  bool bad = false;
  const json::Value* v = member(object, key, bad);
  if (bad) return false;
  if (!v) return true;
  if (!v->is_bool()) return false;
  out = v->as_bool();
  return true;
}

// Members left out take the LabelRules defaults, not those of a built-in label. A stored "prod"
// entry with empty rules therefore has every flag off and drop "setting".
std::optional<LabelRules> read_rules(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (!object) return std::nullopt;
  LabelRules rules;
  bool ok = read_flag(*object, "read_only", rules.read_only) && read_flag(*object, "ask_unlock", rules.ask_unlock) &&
            read_flag(*object, "ask_opaque", rules.ask_opaque) && read_flag(*object, "type_name", rules.type_name) &&
            read_flag(*object, "strict_tls", rules.strict_tls) && read_flag(*object, "no_redirect", rules.no_redirect) &&
            read_flag(*object, "warning", rules.warning);
  if (!ok) return std::nullopt;
  bool bad = false;
  if (const json::Value* drop = member(*object, "drop", bad)) {
    if (!drop->is_string()) return std::nullopt;
    auto rule = parse_label_drop_rule(drop->as_string());
    if (!rule) return std::nullopt;
    rules.drop = *rule;
  }
  // Tested after the block because a repeated "drop" with a valid text would otherwise get
  // through.
  if (bad) return std::nullopt;
  return rules;
}

// The id, name and rules are required. A color may be missing or null, both meaning none, but an
// unknown color text refuses the entry.
std::optional<Label> read_label(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (!object) return std::nullopt;
  bool bad = false;
  const json::Value* id = member(*object, "id", bad);
  const json::Value* name = member(*object, "name", bad);
  const json::Value* color = member(*object, "color", bad);
  const json::Value* rules = member(*object, "rules", bad);
  if (bad || !id || !id->is_string() || !name || !name->is_string() || !rules) return std::nullopt;
  Label label;
  label.id = std::string(id->as_string());
  label.name = std::string(name->as_string());
  if (color && !color->is_null()) {
    if (!color->is_string()) return std::nullopt;
    label.color = parse_label_color(color->as_string());
    if (!label.color) return std::nullopt;
  }
  auto read = read_rules(*rules);
  if (!read) return std::nullopt;
  label.rules = *read;
  return label;
}

// QA gets no color and the default rules. Of Prod's rules only read-only depends on the setting;
// the others are fixed until a stored entry replaces them.
Label builtin_label(Environment env, bool open_prod_read_only) {
  Label label;
  label.id = std::string(environment_text(env));
  label.name = std::string(environment_display_name(env));
  label.builtin = true;
  switch (env) {
    case Environment::Dev:
      label.color = LabelColor::Green;
      break;
    case Environment::Qa:
      break;
    case Environment::Prod:
      label.rules = LabelRules{.read_only = open_prod_read_only,
                               .ask_unlock = true,
                               .drop = LabelDropRule::Always,
                               .ask_opaque = true,
                               .type_name = true,
                               .strict_tls = true,
                               .no_redirect = true,
                               .warning = true};
      break;
    case Environment::Local:
      label.rules.drop = LabelDropRule::Never;
      break;
  }
  return label;
}

}  // namespace

std::string_view label_color_text(LabelColor color) { return color_texts[static_cast<std::size_t>(color)]; }

// The match is exact and case-sensitive: "Red" parses, "red" does not.
std::optional<LabelColor> parse_label_color(std::string_view text) {
  for (std::size_t i = 0; i < color_texts.size(); ++i) {
    if (color_texts[i] == text) return static_cast<LabelColor>(i);
  }
  return std::nullopt;
}

std::string_view label_drop_rule_text(LabelDropRule rule) { return drop_texts[static_cast<std::size_t>(rule)]; }

std::optional<LabelDropRule> parse_label_drop_rule(std::string_view text) {
  for (std::size_t i = 0; i < drop_texts.size(); ++i) {
    if (drop_texts[i] == text) return static_cast<LabelDropRule>(i);
  }
  return std::nullopt;
}

bool is_builtin_label_id(std::string_view id) { return parse_environment_text(id).has_value(); }

std::string label_assignment_key(std::string_view connection_key, std::string_view database) {
  // Without an "@", find gives npos and the whole key is the id. The database inside the key is
  // ignored in favor of the argument: "c1@sales" with " hr " gives "c1", U+001F, "hr".
  const std::string_view id = connection_key.substr(0, connection_key.find('@'));
  std::string key(id);
  key.push_back('\x1f');
  key.append(base::trim_white_space(database));
  return key;
}

std::vector<Label> read_labels_doc(Store& store) {
  auto stored = ui_state_get(store, "labels");
  if (!stored || !*stored || !(*stored)->is_array()) return {};
  std::vector<Label> labels;
  for (const json::Value& entry : (*stored)->as_array()) {
    auto label = read_label(entry);
    // Entries already read are thrown away too, so a caller gets the full document or nothing.
    if (!label) return {};
    labels.push_back(std::move(*label));
  }
  return labels;
}

// A stored entry replaces the name, rules and color of its built-in label together. With the
// setting on and a stored "prod" entry whose read-only flag is off, Prod comes out not read-only.
std::vector<Label> load_labels(const EngineState& engine) {
  std::vector<Label> stored = read_labels_doc(*engine.store);
  const bool prod_read_only = current_settings(engine).safety.open_prod_read_only;
  std::vector<Label> labels;
  labels.reserve(stored.size() + 4);
  for (Environment env : {Environment::Dev, Environment::Qa, Environment::Prod, Environment::Local}) {
    Label label = builtin_label(env, prod_read_only);
    for (const Label& entry : stored) {
      if (entry.id != label.id) continue;
      label.name = entry.name;
      label.rules = entry.rules;
      label.color = entry.color;
      // The first stored entry with the id wins if there are several.
      break;
    }
    labels.push_back(std::move(label));
  }
  // Moving from `stored` is fine only now, since the loop above searches it once for each
  // environment.
  for (Label& entry : stored) {
    if (!is_builtin_label_id(entry.id)) labels.push_back(std::move(entry));
  }
  return labels;
}

std::optional<Label> find_label_by_id(const EngineState& engine, std::string_view id) {
  for (Label& label : load_labels(engine)) {
    // The list is a temporary that lives until the loop ends, so the match is moved out rather
    // than copied.
    if (label.id == id) return std::move(label);
  }
  return std::nullopt;
}

LabelAssignments read_label_assignments(Store& store) {
  auto stored = ui_state_get(store, "labels.assigned");
  if (!stored || !*stored || !(*stored)->is_object()) return {};
  LabelAssignments assignments;
  for (const json::Member& m : (*stored)->as_object()) {
    if (!m.value.is_string()) return {};
    // A key that comes twice keeps its last value here, whereas a repeated known member in a label
    // refuses the document.
    assignments.insert_or_assign(std::string(m.key()), std::string(m.value.as_string()));
  }
  return assignments;
}

std::optional<std::string> assigned_label_of(const EngineState& engine, std::string_view connection_key,
                                             std::string_view database) {
  LabelAssignments assignments = read_label_assignments(*engine.store);
  auto it = assignments.find(label_assignment_key(connection_key, database));
  if (it == assignments.end()) return std::nullopt;
  return std::move(it->second);
}

// An assignment may name a label that no longer exists; it then counts as the default rules and
// raises no error.
LabelRules label_rules_by_id(const EngineState& engine, const std::optional<std::string>& id) {
  if (!id) return {};
  auto label = find_label_by_id(engine, *id);
  return label ? label->rules : LabelRules{};
}

}  // namespace vesk::engine
