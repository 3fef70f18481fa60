#pragma once
// Labels: what kind of database something is and which safety rules apply.
// Four are built in (one per environment); the owner adds more. Stored in
// "labels" (the owner's labels and overrides of the built-in ones) and
// "labels.assigned" (assignment key to label id).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/connections/environment.h"

namespace vesk::engine {

struct EngineState;
class Store;

enum class LabelColor : std::uint8_t { Green, Amber, Red, Blue, Purple, Pink, Teal, Slate };
enum class LabelDropRule : std::uint8_t { Always, Setting, Never };

std::string_view label_color_text(LabelColor color);
std::optional<LabelColor> parse_label_color(std::string_view text);
std::string_view label_drop_rule_text(LabelDropRule rule);
std::optional<LabelDropRule> parse_label_drop_rule(std::string_view text);

// The default rules: every flag off, drop "setting".
struct LabelRules {
  bool read_only = false;
  bool ask_unlock = false;
  LabelDropRule drop = LabelDropRule::Setting;
  bool ask_opaque = false;
  bool type_name = false;
  bool strict_tls = false;
  bool no_redirect = false;
  bool warning = false;

  friend bool operator==(const LabelRules&, const LabelRules&) = default;
};

struct Label {
  std::string id;
  std::string name;
  std::optional<LabelColor> color;
  LabelRules rules;
  bool builtin = false;  // derived when loaded, never stored

  friend bool operator==(const Label&, const Label&) = default;
};

// Assignment key to label id.
using LabelAssignments = std::unordered_map<std::string, std::string>;

// Whether `id` is one of "dev", "qa", "prod", "local" (case-sensitive).
bool is_builtin_label_id(std::string_view id);

// The connection id (the key up to its first "@"), U+001F, and the database
// name trimmed of Unicode white space.
std::string label_assignment_key(std::string_view connection_key, std::string_view database);

// The stored "labels" document, every `builtin` false; anything unreadable
// reads as empty.
std::vector<Label> read_labels_doc(Store& store);
// The four built-in labels first (Dev, QA, Prod, Local, Prod's read-only
// rule following `open_prod_read_only` unless a stored entry overrides the
// label), then the owner's labels in stored order.
std::vector<Label> load_labels(const EngineState& engine);
std::optional<Label> find_label_by_id(const EngineState& engine, std::string_view id);
// "labels.assigned"; anything unreadable reads as none.
LabelAssignments read_label_assignments(Store& store);
std::optional<std::string> assigned_label_of(const EngineState& engine, std::string_view connection_key,
                                             std::string_view database);
// The default rules for no id or an id no label has.
LabelRules label_rules_by_id(const EngineState& engine, const std::optional<std::string>& id);

}  // namespace vesk::engine
