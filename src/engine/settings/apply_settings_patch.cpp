/*
 * Applies a partial JSON document to the stored settings and spreads the outcome.
 * apply_settings_patch holds the settings mutex from start to end; inside the store's update
 * callback the patch is merged, read into a Settings record, tested by check_ranges, normalised
 * and read again, and a failed reading or check ends the update. Only after that are the cache,
 * the connect timeout, the relock interval and the revision touched, and the push sent. The limits
 * apply to what the patch names, so a stored value outside them does not block a change elsewhere.
 */
#include "engine/settings/apply_settings_patch.h"

#include <string>
#include <vector>

#include "base/json/number_format.h"
#include "core/timeout/connect_timeout.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/json_merge_patch.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace {

using base::json::Value;

constexpr std::string_view kKey = "ui.settings";

// The member at /section/member of the patch, null included.
const Value* patch_member(const Value& patch, std::string_view section, std::string_view member) {
  // as_object needs an object, which apply_settings_patch has tested for; a section that is null
  // or a scalar counts as having no members.
  const Value* holder = patch.as_object().find(section);
  if (!holder || !holder->is_object()) return nullptr;
  return holder->as_object().find(member);
}

// Shortest decimal text, without a fraction on whole values ("11", "10.5").
std::string number_text(float value) {
  std::string text = base::json::format_f32(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}
// to_string promotes a std::uint8_t to int, so a tab size of 3 prints as "3" and not as a
// character.
std::string number_text(std::integral auto value) { return std::to_string(value); }

// Both bounds are inclusive. Callers name T so that the value and the literals share one type:
// ui_zoom 210 gives "appearance.ui_zoom must be between 50 and 200, not 210".
template <class T>
std::optional<std::string> out_of_range(std::string_view name, T value, T low, T high) {
  if (value >= low && value <= high) return std::nullopt;
  return std::string(name) + " must be between " + number_text(low) + " and " + number_text(high) + ", not " +
         number_text(value);
}

// The limits a patch must keep, each tested only when the patch holds the
// member, on the value as read; the first failure wins.
std::optional<std::string> check_ranges(const Value& patch, const Settings& s) {
  auto given = [&](std::string_view section, std::string_view member) {
    return patch_member(patch, section, member) != nullptr;
  };
  // For optional members: a null in the patch is no number and skips the limit, where given would
  // count it as present.
  auto number_given = [&](std::string_view section, std::string_view member) {
    const Value* v = patch_member(patch, section, member);
    return v && v->is_number();
  };
  std::optional<std::string> failed;
  if (!failed && given("safety", "agent_approval_timeout_secs")) {
    failed = out_of_range<std::uint32_t>("safety.agent_approval_timeout_secs", s.safety.agent_approval_timeout_secs,
                                         30, 3600);
  }
  if (!failed && given("appearance", "ui_zoom")) {
    failed = out_of_range<std::uint16_t>("appearance.ui_zoom", s.appearance.ui_zoom, 50, 200);
  }
  if (!failed && given("appearance", "text_size")) {
    failed = out_of_range<float>("appearance.text_size", s.appearance.text_size, 11, 16);
  }
  if (!failed && number_given("appearance", "editor_text_size") && s.appearance.editor_text_size) {
    failed = out_of_range<float>("appearance.editor_text_size", *s.appearance.editor_text_size, 11, 16);
  }
  if (!failed && given("appearance", "contrast")) {
    failed = out_of_range<int>("appearance.contrast", s.appearance.contrast, -2, 2);
  }
  if (!failed && given("appearance", "motion_ms")) {
    failed = out_of_range<std::uint32_t>("appearance.motion_ms", s.appearance.motion_ms, 0, 400);
  }
  if (!failed && given("tables", "page_size")) {
    failed = out_of_range<std::uint32_t>("tables.page_size", s.tables.page_size, 50, 5000);
  }
  if (!failed && given("editor", "tab_size") && s.editor.tab_size != 2 && s.editor.tab_size != 4) {
    failed = "editor.tab_size must be 2 or 4, not " + number_text(s.editor.tab_size);
  }
  if (!failed && number_given("editor", "query_timeout_secs") && s.editor.query_timeout_secs) {
    failed = out_of_range<std::uint32_t>("editor.query_timeout_secs", *s.editor.query_timeout_secs, 1, 86400);
  }
  if (!failed && given("connections", "timeout_secs") && s.connections.timeout_secs < 1) {
    failed = "connections.timeout_secs must be at least 1";
  }
  if (!failed && number_given("safety", "relock_minutes") && s.safety.relock_minutes &&
      *s.safety.relock_minutes < 1) {
    failed = "safety.relock_minutes must be at least 1, or null for never";
  }
  return failed;
}

// An older document whose reopen_tabs was false keeps starting where it did,
// now said explicitly.
void normalise_general(Value& document, const Value& patch, StartOn start_on) {
  base::json::Object& root = document.as_object();
  Value* general = root.find("general");
  if (!general) general = &root.set("general", base::json::Object{});
  // A non-object general section is refused by the reading that follows.
  if (!general->is_object()) return;
  // While reopen_tabs is false, a read turns last_tabs into connections. Stored
  // {"general":{"reopen_tabs":false}} loads as Connections; a patch to page_size then writes
  // reopen_tabs true and start_on "connections", which reads back the same. Setting the switch
  // alone would bring back LastTabs.
  general->as_object().set("reopen_tabs", true);
  if (!patch_member(patch, "general", "start_on")) general->as_object().set("start_on", start_on_word(start_on));
}

core::VeskError refused(std::string message) { return core::VeskError::other(std::move(message)); }

}  // namespace

std::optional<std::chrono::seconds> relock_interval_of(const Settings& settings) {
  if (!settings.safety.relock_minutes) return std::nullopt;
  // Widened before the multiplication, as a large 32-bit minute count times 60 would wrap; 10
  // minutes give 600 seconds.
  return std::chrono::seconds(std::uint64_t{*settings.safety.relock_minutes} * 60);
}

void set_relock_interval(const EngineContext& engine, std::optional<std::chrono::seconds> interval) {
  // Stored first: rearm_relock_timer gets only the engine and a handle, so the new interval has to
  // be in place before it runs.
  engine->sessions->store_relock_interval(interval ? SessionsRegistry::RelockInterval(*interval) : std::nullopt);
  std::vector<std::uint64_t> unlocked;
  {
    auto& table = engine->sessions->handles();
    std::lock_guard guard(table.mutex);
    for (const auto& [handle, record] : table.records) {
      if (record.lock.if_unlocked()) unlocked.push_back(handle);
    }
  }
  // Runs after the table mutex is released, from copied handle numbers, since a record may change
  // or go once the lock is dropped.
  for (std::uint64_t handle : unlocked) rearm_relock_timer(engine, handle);
}

core::Result<SettingsPatchResult> apply_settings_patch(const EngineContext& engine, const Value& patch) {
  std::lock_guard guard(engine->settings->mutex);
  // Taken before the merge, with the older reopen_tabs switch already applied by load_settings.
  const StartOn start_on = load_settings(*engine->store).general.start_on;

  if (!patch.is_object()) return std::unexpected(refused("A patch is a JSON object"));
  // Read, merged and written in one write transaction: another process's
  // change to the document in between is never lost under this one.
  std::optional<Settings> settings;
  auto stored = ui_state_update_json(
      *engine->store, kKey, [&](std::optional<Value> document) -> std::expected<std::optional<Value>, std::string> {
        // Without a stored object the patch is merged into an empty one, so members it leaves out
        // read as defaults.
        if (!document || !document->is_object()) document = Value(base::json::Object{});
        Value merged = merge_json_patch(std::move(*document), patch);
        // The whole merged document is read, so a wrong type already stored refuses the patch too,
        // unless the patch replaces it.
        auto read = read_settings(merged);
        if (!read) return std::unexpected(std::move(read.error()));
        if (auto failed = check_ranges(patch, *read)) return std::unexpected(std::move(*failed));
        normalise_general(merged, patch, start_on);
        // Read again so that the result is what the next load will see, not the state before
        // normalisation.
        auto normalised = read_settings(merged);
        if (!normalised) return std::unexpected(std::move(normalised.error()));
        settings = std::move(*normalised);
        return std::optional<Value>(std::move(merged));
      });
  if (!stored) return std::unexpected(refused(std::move(stored.error())));

  Settings& cached = engine->settings->value;
  // The document has been written even when nothing changed; the caller then gets the current
  // revision and no push goes out.
  if (*settings == cached) return SettingsPatchResult{engine->settings->revision.load(), std::move(*settings)};

  const Settings old = std::exchange(cached, settings->clone());
  if (old.connections.timeout_secs != cached.connections.timeout_secs ||
      old.safety.relock_minutes != cached.safety.relock_minutes) {
    core::set_connect_timeout_nanos(std::uint64_t{cached.connections.timeout_secs} * 1'000'000'000ULL);
    set_relock_interval(engine, relock_interval_of(cached));
  }
  // fetch_add returns the old number, hence the + 1. The mutex is still held, so pushes are sent
  // in revision order.
  const std::uint64_t revision = engine->settings->revision.fetch_add(1) + 1;
  engine->shell->push.send(EnginePush{SettingsPush{revision, cached.clone()}});
  return SettingsPatchResult{revision, std::move(*settings)};
}

}  // namespace vesk::engine
