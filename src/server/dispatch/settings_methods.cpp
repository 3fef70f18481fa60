// Settings, preferences, the last session and the theme. A patch is
// checked whole before the engine sees it, and every failure of the two
// patches is answered "refused" with its message alone, so the owner reads
// one sentence and nothing was stored.

#include <string>
#include <utility>

#include "engine/connections/prefs_changes.h"
#include "engine/sessions/last_session.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/settings/patch_checks.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/settings_patch.h"
#include "engine/themes/theme_payload.h"
#include "server/dispatch/prefs_patch.h"
#include "server/dispatch/workspace_methods.h"
#include "server/params/prefs_patch_dto.h"
#include "server/params/settings_patch_params.h"
#include "server/params/workspace_lookup_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/settings_replies.h"
#include "server/wire/shell_replies.h"
#include "server/wire/theme_replies.h"

namespace vesk::server {

namespace {

MethodResult refused(std::string message) { return std::unexpected(ErrorDto::refused(std::move(message))); }

MethodResult get_settings(const engine::EngineState& engine) {
  engine::SettingsCopy copy = engine::settings_copy_for_reply(engine);
  return to_reply_value(SettingsResult{copy.revision, std::move(copy.settings)});
}

MethodResult patch_settings(const engine::EngineContext& engine, const engine::SettingsPatchDto& patch) {
  if (auto failure = engine::check_appearance_patch(patch)) return refused(std::move(*failure));
  auto applied = engine::apply_settings_patch(engine, engine::settings_patch_to_json(patch));
  if (!applied) return refused(std::move(applied.error().message));
  return to_reply_value(SettingsResult{applied->revision, std::move(applied->settings)});
}

MethodResult get_prefs(const engine::EngineContext& engine) {
  engine::PublishedPrefs published = engine::cached_ui_prefs(engine);
  return to_reply_value(PrefsResult{published.rev, std::move(published.prefs)});
}

MethodResult patch_prefs(const engine::EngineContext& engine, const params::PrefsPatchDto& patch) {
  if (auto failure = check_prefs_patch(patch)) return refused(std::move(*failure));
  auto applied = engine::apply_prefs_patch(engine, base::json::Value(prefs_patch_to_json(patch)));
  if (!applied) return refused(std::move(applied.error().message));
  return to_reply_value(PrefsResult{applied->rev, std::move(applied->prefs)});
}

}  // namespace

bool answers_settings_method(Method method) {
  switch (method) {
    case Method::getSettings:
    case Method::patchSettings:
    case Method::getPrefs:
    case Method::getLastSession:
    case Method::patchPrefs:
    case Method::getTheme:
      return true;
    default:
      return false;
  }
}

MethodResult settings_method(UiRequest& request, const ArmContext& context) {
  const engine::EngineContext& engine = context.engine;
  switch (request.method()) {
    case Method::getSettings:
      return get_settings(*engine);
    case Method::patchSettings:
      return patch_settings(engine, request.params<engine::SettingsPatchDto>());
    case Method::getPrefs:
      return get_prefs(engine);
    case Method::getLastSession:
      return to_reply_value(engine::read_last_session(*engine->store));
    case Method::patchPrefs:
      return patch_prefs(engine, request.params<params::PrefsPatchDto>());
    case Method::getTheme: {
      // Absent means a light system.
      const bool system_dark = request.params<params::GetThemeParams>().system_dark.value_or(false);
      return theme_payload_reply(engine::theme_payload(*engine, system_dark));
    }
    default:
      return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
