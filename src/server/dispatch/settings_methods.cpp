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
#include "server/dispatch/task_await.h"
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

base::Async<MethodResult> settings_method(UiRequest request, ArmContext context) {
  engine::EngineContext engine = context.engine;
  switch (request.method()) {
    case Method::getSettings:
      co_return get_settings(*engine);
    // The three below read or write the state store, whose lock a busy
    // writer may hold for seconds: they wait on the blocking pool, never on
    // a runtime thread.
    case Method::patchSettings: {
      auto call = [engine, patch = request.params<engine::SettingsPatchDto>()] { return patch_settings(engine, patch); };
      co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
    }
    case Method::getLastSession: {
      auto call = [engine]() -> MethodResult { return to_reply_value(engine::read_last_session(*engine->store)); };
      co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
    }
    case Method::patchPrefs: {
      auto call = [engine, patch = request.params<params::PrefsPatchDto>()] { return patch_prefs(engine, patch); };
      co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
    }
    case Method::getPrefs:
      co_return get_prefs(engine);
    case Method::getTheme: {
      // Absent means a light system.
      const bool system_dark = request.params<params::GetThemeParams>().system_dark.value_or(false);
      co_return theme_payload_reply(engine::theme_payload(*engine, system_dark));
    }
    default:
      co_return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
