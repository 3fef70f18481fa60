/*
 * Each change to a label runs as read, change, write of the whole "labels" document while the
 * registry's saved-state lock is held, so two edits that take the lock cannot overwrite each
 * other. Validation happens under the same lock, against the merged view from load_labels, while
 * the write works on the stored entries alone. Once the lock's block has ended, the sessions and
 * the saved connections are refreshed so that the new rules take effect. A failed write returns
 * early and skips that refresh.
 */
#include "engine/connections/label_editing.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/value.h"
#include "base/text/random_uuid.h"
#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/label_assignment.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/store_refusal.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

core::VeskError no_such_label() { return core::VeskError(core::ErrorKind::NotFound, "There is no label with that id"); }

json::Value rules_json(const LabelRules& rules) {
  return json::Object{{"read_only", rules.read_only},
                      {"ask_unlock", rules.ask_unlock},
                      {"drop", label_drop_rule_text(rules.drop)},
                      {"ask_opaque", rules.ask_opaque},
                      {"type_name", rules.type_name},
                      {"strict_tls", rules.strict_tls},
                      {"no_redirect", rules.no_redirect},
                      {"warning", rules.warning}};
}

// `builtin` is left out on purpose: it is worked out from the id on loading. A label without a
// color is written with an explicit null, which read_label takes the same way as a missing member.
json::Value label_json(const Label& label) {
  return json::Object{{"id", label.id},
                      {"name", label.name},
                      {"color", label.color ? json::Value(label_color_text(*label.color)) : json::Value(nullptr)},
                      {"rules", rules_json(label.rules)}};
}

}  // namespace

// Replaces the document as a whole, so the caller passes every entry that is to survive, not just
// the changed one.
core::Result<void> write_labels_doc(Store& store, const std::vector<Label>& labels) {
  json::Array entries;
  entries.reserve(labels.size());
  for (const Label& label : labels) entries.push_back(label_json(label));
  if (auto written = ui_state_put_json(store, "labels", json::Value(std::move(entries))); !written) {
    return std::unexpected(engine_error_from_state_error(written.error(), "Could not save the labels: "));
  }
  return {};
}

// The stored name is the trimmed one, and a name of white space alone is refused before the lock
// is taken.
core::Result<Label> save_label(const EngineContext& engine, SaveLabelParams params) {
  const std::string name(base::trim_white_space(params.name));
  if (name.empty()) return std::unexpected(core::VeskError::other("Give the label a name"));
  Label label;
  {
    // Held from the first read to the write, so the id, name and count checks still hold when the
    // document is replaced.
    auto held = engine->sessions->lock_saved_state();
    const std::vector<Label> labels = load_labels(*engine);
    std::string id;
    if (!base::trim_white_space(params.id).empty()) {
      // Looked up as given: an id with spaces around it is another id.
      if (std::ranges::none_of(labels, [&](const Label& l) { return l.id == params.id; })) {
        return std::unexpected(no_such_label());
      }
      id = params.id;
    } else {
      // The prefix keeps a generated id from ever equalling a built-in one such as "prod".
      id = "l-" + base::new_random_uuid();
    }
    // The merged list holds the built-in labels even when nothing is stored for them, so a new
    // label named "prod" collides with the built-in "Prod". Skipping the label's own id lets
    // "Staging" be renamed to "staging".
    for (const Label& other : labels) {
      if (other.id != id && core::ascii_iequals(other.name, name)) {
        return std::unexpected(core::VeskError::other("Another label has that name"));
      }
    }
    label = Label{id, name, params.color, params.rules, is_builtin_label_id(id)};
    // The stored entries are read apart from the merged list: writing the merged one would turn
    // all four built-in defaults into stored overrides.
    std::vector<Label> stored = read_labels_doc(*engine->store);
    auto same = std::ranges::find_if(stored, [&](const Label& l) { return l.id == id; });
    if (same != stored.end()) {
      *same = label;
    } else {
      // Only adding an owner's label counts against the limit. With 8000 of them stored, changing
      // one still works, and so does the first override of "qa", which makes 8001 entries; another
      // new label is refused.
      if (!label.builtin && static_cast<std::size_t>(std::ranges::count_if(stored, [](const Label& l) {
                              return !is_builtin_label_id(l.id);
                            })) >= max_owner_labels) {
        return std::unexpected(core::VeskError::other(
            fmt::format("There are {} labels, as many as VESK keeps. Delete one before adding another.",
                        max_owner_labels)));
      }
      stored.push_back(label);
    }
    if (auto written = write_labels_doc(*engine->store, stored); !written) return std::unexpected(written.error());
  }
  // The label is already saved here, so the result of the settings change is dropped and cannot
  // turn the save into a failure. Comparing first avoids a patch that changes nothing.
  if (label.id == "prod" && current_settings(*engine).safety.open_prod_read_only != label.rules.read_only) {
    const json::Value patch = json::Object{{"safety", json::Object{{"open_prod_read_only", label.rules.read_only}}}};
    (void)apply_settings_patch(engine, patch);
  }
  refresh_label_sessions(*engine);
  refresh_saved_connections(*engine);
  return label;
}

core::Result<void> delete_label(const EngineContext& engine, std::string_view id) {
  if (is_builtin_label_id(id)) {
    return std::unexpected(core::VeskError::other("Dev, QA, Prod and Local can be renamed but not deleted"));
  }
  {
    auto held = engine->sessions->lock_saved_state();
    std::vector<Label> stored = read_labels_doc(*engine->store);
    if (std::erase_if(stored, [&](const Label& l) { return l.id == id; }) == 0) {
      return std::unexpected(no_such_label());
    }
    if (auto written = write_labels_doc(*engine->store, stored); !written) return std::unexpected(written.error());
    // The assignments are cleaned under the same lock hold, so no other holder can assign the
    // label between the two writes.
    LabelAssignments assignments = read_label_assignments(*engine->store);
    std::erase_if(assignments, [&](const auto& entry) { return entry.second == id; });
    if (auto written = write_label_assignments(*engine->store, assignments); !written) {
      return std::unexpected(written.error());
    }
  }
  refresh_label_sessions(*engine);
  refresh_saved_connections(*engine);
  return {};
}

// The environments are brought up to date before the key is published, so that the published state
// is drawn from the new labels.
void refresh_label_sessions(const EngineState& engine) {
  for (const auto& [key, state] : engine.sessions->list_connection_states()) {
    refresh_session_envs(engine, key);
    engine.sessions->republish_connection_state(key);
  }
}

}  // namespace vesk::engine
