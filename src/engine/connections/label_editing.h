#pragma once
// Creating, renaming and deleting labels: the write side of "labels" and
// the clean-up of "labels.assigned" when a label goes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connections/labels.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The most labels of the owner's own the app keeps and one "labels" reply
// lists: with names of the longest (200 characters, each as much as six
// bytes of JSON) the reply stays within one socket frame. A document
// written elsewhere with more is read and written whole, and listed up to
// this count in stored order.
inline constexpr std::size_t max_owner_labels = 8000;

struct SaveLabelParams {
  std::string id;  // blank: a new label
  std::string name;
  LabelRules rules;
  std::optional<LabelColor> color;
};

// Writes the whole "labels" document; a failure reads "Could not save the
// labels: " and the store's text.
core::Result<void> write_labels_doc(Store& store, const std::vector<Label>& labels);

// Saves a new label ("l-" and a random UUID) or changes one, the built-in
// ones included. Names are unique up to the case of ASCII letters. Saving
// the Prod label keeps `open_prod_read_only` equal to its read-only rule.
// Blocking.
core::Result<Label> save_label(const EngineContext& engine, SaveLabelParams params);

// Deletes an owner's label and every assignment of it. Blocking.
core::Result<void> delete_label(const EngineContext& engine, std::string_view id);

// Brings the environment of every session in the registry up to date with
// the labels and publishes each key's state again.
void refresh_label_sessions(const EngineState& engine);

}  // namespace vesk::engine
