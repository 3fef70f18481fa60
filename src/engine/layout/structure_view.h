#pragma once
// The structure grid's layout, one record for the whole app
// ("ui.structure_view"), and the two small view reads of the table view.

#include <string>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connections/ui_prefs.h"
#include "engine/store/settings_patch.h"

namespace vesk::engine {

struct EngineState;

struct StructureWidth {
  std::string key;
  float width = 0;

  friend bool operator==(const StructureWidth&, const StructureWidth&) = default;
};

struct StructureView {
  std::vector<std::string> pinned{"name"};
  std::vector<std::string> hidden;
  std::vector<StructureWidth> widths;

  friend bool operator==(const StructureView&, const StructureView&) = default;
};

// Only known keys, each once; "name" never hidden and nothing pinned that is
// hidden; widths for main-grid or section column keys ("indexes.3", 0 to
// 15), clamped into 64 to 640 and rounded, a later width for a key replacing
// the earlier one in place, at most 64 of them.
StructureView normalise_structure_view(StructureView view);

// The stored view, normalised; anything unreadable gives the default view.
StructureView load_structure_view(const EngineState& engine);
// Stores the normal form under the view layout lock and answers it.
core::Result<StructureView> save_structure_view(const EngineState& engine, StructureView view);

// The compact stored form, members in field order.
std::string structure_view_json(const StructureView& view);

// The panel of the table view, from the sidebar preferences; their defaults
// when none are stored or they cannot be read.
struct PanelPrefs {
  PanelPlace place = PanelPlace::Bottom;
  float bottom_h = 300;
  float right_w = 440;
  bool collapsed = true;

  friend bool operator==(const PanelPrefs&, const PanelPrefs&) = default;
};
PanelPrefs get_ui_prefs(const EngineState& engine);
// "bottom" or "right": the word of the wire, unlike the stored one.
std::string_view panel_place_wire_word(PanelPlace place);

// The copy settings, read afresh from the stored settings document so a
// change made by another process shows.
struct CopySettings {
  CopyDelimiter delimiter = CopyDelimiter::Comma;
  CopyNullText null_text = CopyNullText::Empty;
  NullDisplay null_display = NullDisplay::Null;

  friend bool operator==(const CopySettings&, const CopySettings&) = default;
};
CopySettings get_copy_settings(const EngineState& engine);

}  // namespace vesk::engine
