/*
 * Loads and saves the structure grid's layout, and reads the panel and copy preferences. Stored
 * JSON is first read strictly by shape, then normalise_structure_view drops unknown keys and
 * limits the widths. Saving runs the same normalising before writing, so callers get the same form
 * whether they load or save. The strict reader rejects a record as a whole, while the normaliser
 * discards single entries.
 */
#include "engine/layout/structure_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "base/json/read.h"
#include "base/json/writer.h"
#include "engine/layout/stored_view_value.h"
#include "engine/layout/view_layout_lock.h"
#include "engine/settings/settings.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

using base::json::Value;

constexpr std::string_view kKey = "ui.structure_view";
constexpr std::size_t kMaxWidths = 64;
constexpr std::array<std::string_view, 5> kMainKeys{"key", "name", "type", "notNull", "default"};
// These are the main keys without "name", which is how "name" stays visible whatever a request
// asks for.
constexpr std::array<std::string_view, 4> kHideable{"key", "type", "notNull", "default"};
constexpr std::array<std::string_view, 6> kSections{"keys",        "columns",      "indexes", "triggers",
                                                    "constraints", "relationships"};

bool one_of(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// A section word, a full stop and decimal digits only, at most 15.
bool section_column_key(std::string_view key) {
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos || !one_of(kSections, key.substr(0, dot))) return false;
  const std::string_view digits = key.substr(dot + 1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::size_t significant = digits.find_first_not_of('0');
  // Only zeros means column 0, so "indexes.0" and "indexes.000" both pass.
  if (significant == std::string_view::npos) return true;
  const std::string_view value = digits.substr(significant);
  // The length is tested first, so std::stoi sees at most two digits and cannot overflow. Leading
  // zeros do not count: "indexes.007" passes as 7, while "indexes.16" and "indexes.100" fail.
  return value.size() <= 2 && std::stoi(std::string(value)) <= 15;
}

// Takes a pair in an array or an object with "key" and "width". Whether the key is known and the
// width finite is left to normalise_structure_view.
std::optional<StructureWidth> read_width(const Value& v) {
  const Value* key = nullptr;
  const Value* width = nullptr;
  if (const auto* pair = v.if_array()) {
    if (pair->size() != 2) return std::nullopt;
    key = &(*pair)[0];
    width = &(*pair)[1];
  } else if (const auto* object = v.if_object()) {
    for (const auto& member : *object) {
      if (member.repeated() && (member.key() == "key" || member.key() == "width")) return std::nullopt;
    }
    key = object->find("key");
    width = object->find("width");
  }
  if (!key || !width || !key->is_string()) return std::nullopt;
  auto number = base::json::read_f32(*width, base::json::Route::Held);
  if (!number) return std::nullopt;
  return StructureWidth{std::string(key->as_string()), *number};
}

// One unreadable entry fails the list, and with it the whole stored view in read_structure_view.
std::optional<std::vector<StructureWidth>> read_widths(const Value& v) {
  const auto* list = v.if_array();
  if (!list) return std::nullopt;
  std::vector<StructureWidth> out;
  for (const Value& item : *list) {
    auto width = read_width(item);
    if (!width) return std::nullopt;
    out.push_back(std::move(*width));
  }
  return out;
}

// In the object form a missing member keeps the default from StructureView, so a record without
// "pinned" still pins "name". A member that is present but of the wrong shape makes the whole
// record none. The array form needs all three parts.
std::optional<StructureView> read_structure_view(const Value& v) {
  StructureView view;
  const Value* pinned = nullptr;
  const Value* hidden = nullptr;
  const Value* widths = nullptr;
  if (const auto* list = v.if_array()) {
    if (list->size() != 3) return std::nullopt;
    pinned = &(*list)[0];
    hidden = &(*list)[1];
    widths = &(*list)[2];
  } else if (const auto* object = v.if_object()) {
    for (const auto& member : *object) {
      // Only the three known members are held to appearing once; others are ignored, repeated or
      // not.
      if (member.repeated() && one_of(std::array<std::string_view, 3>{"pinned", "hidden", "widths"}, member.key())) {
        return std::nullopt;
      }
    }
    pinned = object->find("pinned");
    hidden = object->find("hidden");
    widths = object->find("widths");
  } else {
    return std::nullopt;
  }
  if (pinned) {
    auto read = read_string_list(pinned);
    if (!read) return std::nullopt;
    view.pinned = std::move(*read);
  }
  if (hidden) {
    auto read = read_string_list(hidden);
    if (!read) return std::nullopt;
    view.hidden = std::move(*read);
  }
  if (widths) {
    auto read = read_widths(*widths);
    if (!read) return std::nullopt;
    view.widths = std::move(*read);
  }
  return view;
}

}  // namespace

StructureView normalise_structure_view(StructureView view) {
  StructureView out;
  // A new StructureView starts with "name" pinned. Without clearing it, a caller that had unpinned
  // everything would get "name" back.
  out.pinned.clear();
  // Hidden keys must be settled before the pinned ones, because the next loop refuses to pin
  // whatever ended up hidden here. A key listed in both is therefore hidden.
  for (auto& key : view.hidden) {
    if (one_of(kHideable, key) && !contains(out.hidden, key)) out.hidden.push_back(std::move(key));
  }
  for (auto& key : view.pinned) {
    if (one_of(kMainKeys, key) && !contains(out.hidden, key) && !contains(out.pinned, key)) {
      out.pinned.push_back(std::move(key));
    }
  }
  for (auto& entry : view.widths) {
    if (!(one_of(kMainKeys, entry.key) || section_column_key(entry.key)) || !std::isfinite(entry.width)) continue;
    // Clamping comes before rounding; the bounds are whole numbers, so rounding cannot leave the
    // range. A width of 700.4 becomes 640 and 99.6 becomes 100.
    const float width = std::round(std::clamp(entry.width, 64.0f, 640.0f));
    // The widths type 100, name 10, type 300 give type 300 and name 64, in that order. Once the
    // list is full, new keys are dropped but keys already in it can still change.
    auto kept = std::ranges::find(out.widths, entry.key, &StructureWidth::key);
    if (kept != out.widths.end()) {
      kept->width = width;
    } else if (out.widths.size() < kMaxWidths) {
      out.widths.push_back(StructureWidth{std::move(entry.key), width});
    }
  }
  return out;
}

// Writes the widths as objects with "key" and "width", one of the two forms read_width takes. The
// text is only as valid as the view passed in, so normalise before storing.
std::string structure_view_json(const StructureView& view) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object().key("pinned").begin_array();
  for (const auto& key : view.pinned) w.string(key);
  w.end_array().key("hidden").begin_array();
  for (const auto& key : view.hidden) w.string(key);
  w.end_array().key("widths").begin_array();
  for (const auto& entry : view.widths) w.begin_object().key("key").string(entry.key).key("width").f32(entry.width).end_object();
  w.end_array().end_object();
  return out;
}

// A missing, malformed or wrongly shaped record gives the default view with "name" pinned. A
// readable record with an empty pinned list stays without pins.
StructureView load_structure_view(const EngineState& engine) {
  auto stored = read_view_value(engine, kKey);
  auto view = stored ? read_structure_view(*stored) : std::nullopt;
  return view ? normalise_structure_view(std::move(*view)) : StructureView{};
}

core::Result<StructureView> save_structure_view(const EngineState& engine, StructureView view) {
  StructureView normal = normalise_structure_view(std::move(view));
  const std::string text = structure_view_json(normal);
  // Normalising and serialising are done before the lock is taken. write_view_value then takes the
  // store's lock inside this one, and that order must hold everywhere to avoid a deadlock.
  std::lock_guard guard(view_layout_lock());
  if (auto written = write_view_value(engine, kKey, text); !written) return std::unexpected(std::move(written.error()));
  return normal;
}

PanelPrefs get_ui_prefs(const EngineState& engine) {
  auto read = read_ui_prefs(*engine.store);
  // A failed read and an absent record are separate cases, and both give the defaults.
  if (!read || !*read) return PanelPrefs{};
  const UiPrefs& prefs = **read;
  return PanelPrefs{prefs.panel_place, prefs.panel_bottom_h, prefs.panel_right_w, prefs.panel_collapsed};
}

std::string_view panel_place_wire_word(PanelPlace place) { return place == PanelPlace::Right ? "right" : "bottom"; }

CopySettings get_copy_settings(const EngineState& engine) {
  const Settings settings = load_settings(*engine.store);
  return CopySettings{settings.tables.copy_delimiter, settings.tables.copy_null_text, settings.tables.null_display};
}

}  // namespace vesk::engine
